"""The arguments of whiteListDown and the rule that one download runs at a time."""

from __future__ import annotations

import pytest

from simulator import Camera
from support import (BEGIN, DOWNLOAD, END, LOOP, TASK, count_text, download, expect_log, received, records,
                     start_download, texts, wait_end)

ADDRESS = "ServerIp:{}  ServerPort:{} ServerUri:{} ResultUri:{}"


def test_arguments_are_logged_in_order_and_the_addresses_after_them(camera: Camera) -> None:
    download(camera, 0)
    lines = [(record.level, record.text) for record in records(camera, LOOP)]
    assert lines[2:-1] == [("INFO", text) for text in (
        "cameraCode:C1", "taskID:T1", "totalNum:0", "sqbh:S1", "datatime:D1", "securityCode:K1",
        "taskURL:https://127.0.0.1:8443/platform/whiteList",
        "taskResultURL:https://127.0.0.1:8443/platform/whiteListResult",
        "ServerIp:127.0.0.1  ServerPort:8443 ServerUri:/platform/whiteList ResultUri:/platform/whiteListResult")]
    assert lines[-1] == ("INFO", "SendJsonMsg head: 280 body :24.")


@pytest.mark.parametrize("task_url, result_url, logged", [
    ("https://host/a/b?c=d#e", "https://other/r", ("host", 443, "/a/b", "/r")),
    ("http://host/a", "https://other:99/r?x", ("host", 80, "/a", "/r")),
    ("https://host:1234/a", "/only/path", ("host", 1234, "/a", "/only/path")),
    ("https://user:secret@host:1234/a", "https://h/r", ("host", 1234, "/a", "/r")),
    ("HTTPS://host/a", "https://h/r", ("host", 443, "/a", "/r")),
    ("https://[::1]:1234/a", "https://h/r", ("::1", 1234, "/a", "/r")),
])
def test_urls_are_split_into_server_port_and_paths(camera: Camera, task_url: str, result_url: str,
                                                   logged: tuple[str, int, str, str]) -> None:
    download(camera, 0, taskURL=task_url, taskResultURL=result_url)
    assert ADDRESS.format(*logged) in texts(camera, LOOP)


def test_result_goes_to_the_server_of_the_task(camera: Camera) -> None:
    platform = camera.platform
    download(camera, 1, taskResultURL=f"https://127.0.0.1:{platform.second_port}{platform.result_path}?a=b")
    assert [(request.port, request.target) for request in platform.requests] == [
        (platform.port, platform.task_path), (platform.port, platform.result_path)]


def test_explicit_port_of_the_task_is_used_for_both(camera: Camera) -> None:
    platform = camera.platform
    download(camera, 1, taskURL=f"https://127.0.0.1:{platform.second_port}{platform.task_path}")
    assert [request.port for request in platform.requests] == [platform.second_port] * 2


def test_query_and_fragment_are_not_sent(camera: Camera) -> None:
    platform = camera.platform
    download(camera, 1, taskURL=f"https://127.0.0.1:{platform.port}{platform.task_path}?a=b#c")
    assert platform.requests[0].request_line == f"POST {platform.task_path} HTTP/1.1"


def test_user_in_the_url_goes_nowhere(camera: Camera) -> None:
    platform = camera.platform
    download(camera, 1, taskURL=f"https://user:secret@127.0.0.1:{platform.port}{platform.task_path}")
    assert all(b"secret" not in request.raw for request in platform.requests)
    assert len(platform.reports) == 1


def test_ipv6_address_is_reached(camera: Camera) -> None:
    platform = camera.platform
    download(camera, 1, taskURL=f"https://[::1]:{platform.port}{platform.task_path}")
    assert len(platform.reports) == 1
    assert platform.requests[0].header("Host") == f"[::1]:{platform.port}"


def test_number_of_records_as_text_of_digits_is_taken(camera: Camera) -> None:
    download(camera, 1, totalNum="31")
    assert [request.json()["offset"] for request in camera.platform.requests
            if request.target == camera.platform.task_path] == [30, 1]


def test_arguments_before_the_missing_one_are_logged_and_none_after_it(camera: Camera) -> None:
    assert camera.client.command("whiteListDown", camera.platform.task(1, sqbh=...)).status == 400
    camera.wait_for_log("DownWhiteHandler Err ")
    lines = texts(camera, LOOP)
    assert "totalNum:1" in lines
    assert not [text for text in lines if text.startswith(("datatime:", "securityCode:", "ServerIp:"))]


def test_further_arguments_are_ignored(camera: Camera) -> None:
    download(camera, 1, more={"a": []})
    assert len(camera.platform.reports) == 1


def test_total_of_0_runs_the_task_and_sends_nothing(camera: Camera) -> None:
    download(camera, 0)
    expect_log(camera, "INFO", TASK, BEGIN)
    expect_log(camera, "INFO", TASK, END)
    camera.wait_for_log("DownloadPictureTask runTask")
    assert camera.platform.connections == []
    received(camera, "itgt", 1037)
    assert [message.command for message in camera.itgt.received] == [1037]
    assert not camera.path("/tmp/mmcblk0/face_basic/faceLib").exists()


def test_second_download_is_answered_409_while_one_runs_and_disturbs_nothing(camera: Camera) -> None:
    platform = camera.platform
    camera.itgt.not_ready_answers = 1
    assert camera.client.command("whiteListDown", platform.task(31)).status == 200
    received(camera, "itgt", 7021)
    begin = len(camera.journal)
    other = platform.task(99, taskID="T2", cameraCode="C2", securityCode="K2", datatime="D2",
                          taskURL=f"https://127.0.0.1:{platform.second_port}/other")
    assert camera.client.command("whiteListDown", other).status == 409
    expect_log(camera, "INFO", LOOP, "not allowed,is downloading  white now")
    wait_end(camera)
    assert {request.json()["taskID"] for request in platform.requests} == {"T1"}
    assert {request.json()["cameraCode"] for request in platform.requests} == {"C1"}
    assert {request.port for request in platform.requests} == {platform.port}
    assert [request.json()["startIndex"] for request in platform.reports] == [0, 30]
    refusal = [event.record.text for event in camera.journal.events[begin:] if event.matches("service", "log")
               and event.record.path == LOOP]
    assert refusal[0] == "Process cmd:whiteListDown."
    assert refusal[2:] == ["not allowed,is downloading  white now", "SendJsonMsg head: 280 body :24."]


def test_busy_rule_comes_before_the_arguments(camera: Camera) -> None:
    camera.itgt.script(7020, None)
    start_download(camera)
    assert camera.client.command("whiteListDown", {}).status == 409
    assert count_text(camera, "DownWhiteHandler Err ") == count_text(camera, END) == 0


def test_other_commands_are_answered_while_a_download_runs(camera: Camera) -> None:
    camera.itgt.delay = 0.3
    start_download(camera)
    received(camera, "itgt", 7020)
    assert camera.client.command("faceNotHitDown", {"a": 1}).status == 200
    assert camera.client.command("whiteListClear", {"cameraCode": "C1"}).status == 200
    assert camera.client.command("nothing", {}).status == 400
    wait_end(camera)
    assert len(camera.platform.reports) == 1
    assert len(camera.faces.applied) == 3


def test_failed_command_does_not_change_what_the_next_one_asks_for(camera: Camera) -> None:
    download(camera, 1, taskID="T1")
    assert camera.client.command("whiteListDown", camera.platform.task(1, taskID="T2", taskURL=...)).status == 400
    download(camera, 1, taskID="T3")
    assert [request.json()["taskID"] for request in camera.platform.reports] == ["T1", "T3"]


def test_task_logs_begin_and_end_around_the_pages(camera: Camera) -> None:
    download(camera, 1)
    lines = [(record.path, record.text) for record in camera.service.log if record.path != LOOP]
    assert lines.index((TASK, BEGIN)) < lines.index((DOWNLOAD, " DownLoad Picture begin D1."))
    assert lines[-1] == (TASK, END)
