"""A platform of one's own behind camsim: the service sees what it would see without, and camsim understands it."""

from __future__ import annotations

import contextlib
import socket
import ssl
import struct
from collections.abc import Callable, Iterator

import pytest

from camsim_runs import Camsim, Up
from served import free_port, served
from simulator import Camera
from simulator.errors import CameraError
from simulator.journal import Journal
from simulator.messages.http import Close, Reset, Response, Send, Step, Wait, trickle
from simulator.peers.platform import Platform
from simulator.peers.real.address import address_of
from simulator.peers.real.gateway import Gateway
from simulator.peers.real.relay import Relay
from simulator.peers.real.response_reader import ResponseReader

PAGE = b'{"records": []}'
HEAD = b"HTTP/1.1 200 Fine\r\nX-b: 1\r\nx-A:2\r\nContent-Length: 15\r\n\r\n"
CHUNKED = b"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
INTERIM = b"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\n"
ODD_ANSWERS: dict[str, list[Step]] = {
    "with a length": [Send(HEAD + PAGE)],
    "behind interim answers": [Send(INTERIM), Send(HEAD), Send(PAGE)],
    "in chunks with extensions and trailers": [
        Send(CHUNKED + b"5;name=value\r\n" + PAGE[:5] + b"\r\n00A\r\n" + PAGE[5:] + b"\r\n0\r\nX-sum: 9\r\n\r\n")],
    "until the connection is closed": [Send(b"HTTP/1.1 200 OK\r\n\r\n" + PAGE), Close()],
    "without a body": [Send(b"HTTP/1.1 204 No Content\r\n\r\n")],
    "byte by byte": trickle(HEAD + PAGE, 1, 0.001),
    "cut off": [Send(HEAD + PAGE[:3]), Close()],
    "cut off without a farewell": [Send(HEAD + PAGE[:3]), Close(alert=False)],
    "until the connection breaks": [Send(b"HTTP/1.1 200 OK\r\n\r\n" + PAGE), Close(alert=False)],
    "reset": [Send(HEAD), Wait(0.1), Reset()],
    "no HTTP": [Send(b"\x00\x01 nothing that anybody knows"), Close()],
    "with a chunk that is none": [Send(CHUNKED + b"zz\r\n" + PAGE), Close()],
}


@contextlib.contextmanager
def gateway_to(port: int) -> Iterator[tuple[Gateway, int]]:
    """A gateway and the port that it listens on."""
    gateway = Gateway(Journal(), f"https://localhost:{port}/platform/whiteList")
    own = free_port()
    gateway.start([socket.create_server(("127.0.0.1", own))])
    try:
        yield gateway, own
    finally:
        gateway.stop()


def asked(port: int, seconds: float = 10.0) -> tuple[bytes, str]:
    """All that comes for a request, and how it ends: the server waits for the client, says farewell or does not.

    seconds  how long an answer that is not whole is waited for
    """
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
    context.maximum_version = ssl.TLSVersion.TLSv1_2
    context.options &= ~ssl.OP_IGNORE_UNEXPECTED_EOF
    came = b""
    with socket.create_connection(("127.0.0.1", port)) as plain, \
            context.wrap_socket(plain, suppress_ragged_eofs=False) as secured:
        secured.sendall(b"POST /platform/whiteList HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}")
        reader = ResponseReader()
        secured.settimeout(seconds)
        try:
            while data := secured.recv(65536):
                came += data
                reader.feed(data)
                secured.settimeout(0.3 if reader.whole else seconds)
            return came, "farewell"
        except TimeoutError:
            return came, "waits"
        except (ssl.SSLError, ConnectionResetError) as error:
            return came, "cut" if getattr(error, "reason", None) == "UNEXPECTED_EOF_WHILE_READING" else "reset"


@pytest.mark.parametrize("kind", ODD_ANSWERS)
def test_every_answer_comes_as_the_platform_gave_it(kind: str) -> None:
    with served() as platform, gateway_to(platform.port) as (gateway, own):
        platform.script("/platform/whiteList", ODD_ANSWERS[kind], ODD_ANSWERS[kind])
        assert asked(own) == asked(platform.port)
        assert gateway.requests[0].raw == platform.requests[0].raw == platform.requests[1].raw


@pytest.mark.parametrize("step", [1, 2, 3, 7, 1000])
def test_end_of_an_answer_is_found_wherever_it_is_cut(step: int) -> None:
    whole = {kind: b"".join(one.data for one in steps if isinstance(one, Send))
             for kind, steps in ODD_ANSWERS.items() if kind in list(ODD_ANSWERS)[:3]}
    for kind, data in whole.items():
        reader, found = ResponseReader(), []
        for start in range(0, len(data), step):
            assert not reader.whole, kind
            found += reader.feed(data[start:start + step])
        assert reader.whole, kind
        assert (found[-1].status, found[-1].body) == (200, PAGE)
        assert b"".join(one.encode() for one in found) == data


def test_an_answer_that_is_not_whole_is_told() -> None:
    with served() as platform, gateway_to(platform.port) as (gateway, own):
        platform.script("/platform/whiteList", ODD_ANSWERS["cut off"], ODD_ANSWERS["reset"])
        asked(own)
        asked(own)
        cuts = gateway._journal.find("platform", "cut")
        assert [(event.received, event.reset) for event in cuts] == [(len(HEAD) + 3, False), (len(HEAD), True)]


def test_platform_that_goes_and_comes_back() -> None:
    port = free_port()
    with gateway_to(port) as (gateway, own):
        with pytest.raises(ConnectionRefusedError):
            asked(own)
        with served(port=port) as platform:
            gateway._journal.wait_for(lambda event: event.kind == "present")
            platform.script("/platform/whiteList", Response(body=PAGE))
            assert asked(own)[0].endswith(PAGE)
        gateway.task(1)  # what a command begins with
        with pytest.raises(ConnectionRefusedError):
            asked(own)
        assert [event.kind for event in gateway._journal.events if event.kind in ("absent", "present", "broken")] == [
            "absent", "present", "absent"]


def test_platform_that_goes_unseen_resets_one_connection() -> None:
    with served() as platform, gateway_to(platform.port) as (gateway, own):
        platform.stop()
        with socket.create_connection(("127.0.0.1", own)) as one, pytest.raises(ConnectionResetError):
            one.recv(1)
        gateway._journal.wait_for(lambda event: event.kind == "absent")
        assert "Connection refused" in gateway._journal.wait_for(lambda event: event.kind == "broken").error


def log_of_failure(make: Callable[[Journal], object], **changes: object) -> str:
    """What the service says of a download that fails."""
    with Camera(platform=make) as camera:
        camera.client.command("whiteListDown", camera.platform.task(1, **changes))
        return camera.wait_for_log("SendMsgAndRecvResponse err:").text


@pytest.mark.parametrize("kind", [Gateway, Relay])
def test_the_service_sees_a_refused_connection_as_such(kind: type) -> None:
    port = free_port()
    assert "Connection refused" in log_of_failure(lambda journal: kind(journal, f"https://localhost:{port}/x"))


def test_the_service_sees_a_handshake_that_fails_as_without_camsim() -> None:
    """TLS 1.3 alone: a camera is refused, and so is camsim."""
    def only_new(journal: Journal) -> Platform:
        platform = Platform(journal)
        platform.use_tls("1.3", "1.3")
        return platform
    with served() as platform:
        platform.use_tls("1.3", "1.3")
        gateways: list[Gateway] = []

        def make(journal: Journal) -> Gateway:
            gateways.append(Gateway(journal, f"https://localhost:{platform.port}/x"))
            return gateways[0]
        through = log_of_failure(make)
        found = gateways[0]._journal.find("platform", "unsecured")
        assert [event.error for event in found] == ["tlsv1 alert protocol version"]
    assert through == log_of_failure(only_new)
    assert "alert protocol version" in through


def test_a_handshake_that_hangs_ends_with_the_service() -> None:
    with socket.create_server(("127.0.0.1", 0)) as silent, gateway_to(silent.getsockname()[1]) as (gateway, own):
        with socket.create_connection(("127.0.0.1", own)):
            gateway._journal.wait_for(lambda event: event.kind == "accepted")
        event = gateway._journal.wait_for(lambda event: event.kind == "unsecured")
        assert event.error == "the handshake did not end in time"


def test_an_answer_that_does_not_come_ends_with_the_service() -> None:
    with served() as platform, gateway_to(platform.port) as (gateway, own):
        platform.script("/platform/whiteList", None)
        assert asked(own, 0.3) == (b"", "waits")
        assert gateway._journal.wait_for(lambda event: event.kind == "unanswered").received == 0
        assert gateway._journal.find("platform", "broken") == []


def test_it_stops_at_once_while_an_answer_is_awaited() -> None:
    with served() as platform, gateway_to(platform.port) as (gateway, own):
        platform.script("/platform/whiteList", None)
        context = ssl._create_unverified_context()
        with socket.create_connection(("127.0.0.1", own)) as plain, context.wrap_socket(plain) as secured:
            secured.sendall(b"POST /platform/whiteList HTTP/1.1\r\n\r\n")
            platform._journal.wait_for(lambda event: event.kind == "request")
            gateway.stop()


@pytest.mark.parametrize("host, asked_host", [("127.0.0.1", "127.0.0.1"), ("::1", "::1"), ("127.0.0.2", "127.0.0.1")])
def test_addresses_reach_the_platform_under_their_own_name(host: str, asked_host: str) -> None:
    name = f"[{host}]" if ":" in host else host
    with served(host) as platform:
        with Camera(platform=lambda journal: Gateway(journal, f"https://{name}:{platform.port}/platform/whiteList")
                    ) as camera:
            assert camera.platform.host == asked_host
            assert camera.client.command("whiteListDown", camera.platform.task(1)).status == 200
            camera.wait_until(lambda: camera.platform.reports)
        assert {request.header("Host") for request in platform.requests} == {f"{name}:{platform.port}"}


def test_no_connection_of_a_good_download_is_called_broken() -> None:
    for kind in (Gateway, Relay):
        with served() as platform, Camera(platform=lambda journal: kind(
                journal, f"https://localhost:{platform.port}/platform/whiteList")) as camera:
            assert camera.client.command("whiteListDown", camera.platform.task(61)).status == 200
            camera.wait_until(lambda: len(platform.reports) == 3)
            camera.wait_for_log("CustomJsonPicDownloadTask End ")
            ended = "closed" if kind is Gateway else "relayed"
            camera.wait_until(lambda: len(camera.journal.find("platform", ended)) == 6)
            assert camera.journal.find("platform", "broken") == []


def test_a_client_that_resets_when_it_has_all_is_no_failure() -> None:
    with served() as platform, gateway_to(platform.port) as (gateway, own):
        context = ssl._create_unverified_context()
        with socket.create_connection(("127.0.0.1", own)) as plain, context.wrap_socket(plain) as secured:
            secured.sendall(b"POST /platform/whiteListResult HTTP/1.1\r\n\r\n")
            assert b'"ok"' in secured.recv(65536)
            secured.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        gateway._journal.wait_for(lambda event: event.kind == "closed")
        assert gateway._journal.find("platform", "broken") == []


# As a user sees it.

StartUp = Callable[..., Up]


def test_what_passes_is_decoded(camsim: Camsim, up: StartUp) -> None:
    with served() as platform:
        camera = up("--platform", f"https://localhost:{platform.port}/platform/whiteList")
        answer = camsim.json("send", "whiteListDown", "--faces", 31, "--wait")[0]
        assert answer["download"]["complete"] is True
        camera.stop()
    titles = [line.get("title", "") for line in camera.lines if line.get("kind") == "message"]
    assert [title.partition(",")[0] for title in titles if title.startswith("POST ")] == [
        "POST /platform/whiteList", "POST /platform/whiteListResult"] * 2
    assert sum(title.startswith("200, ") for title in titles) == 4
    texts = [line.get("text", "") for line in camera.lines]
    assert sum(text.startswith("serves records ") for text in texts) == 2
    told = [text for text in texts if text.startswith(f"the platform localhost:{platform.port} has TLSv1.2, ")]
    assert len(told) == 1
    assert "certificate CN=platform, issued by itself, until " in told[0]


@pytest.mark.parametrize("fault, served_pages", [
    ("platform.status=404", 1), ("platform.truncated", 1), ("platform.chunked=100", 1), ("platform.late=0.1", 1),
    ("platform.body=garbage", 1), ("platform.silent", 0), ("platform.refuses", 0), ("platform.redirect", 0),
    ("platform.tls=1.3", 0)])
def test_faults_work_before_a_platform_of_ones_own(fault: str, served_pages: int, camsim: Camsim, up: StartUp) -> None:
    fails = fault.partition("=")[0] not in ("platform.chunked", "platform.late")
    with served() as platform:
        up("--platform", f"https://localhost:{platform.port}/platform/whiteList", "--fault", fault)
        assert camsim.run("send", "whiteListDown", "--faces", 1, "--wait").returncode == (7 if fails else 0)
        pages = [request for request in platform.requests if request.target == platform.task_path]
        assert len(pages) == served_pages
        assert camsim.run("fault", "all", "off").returncode == 0
        assert camsim.run("send", "whiteListDown", "--faces", 1, "--wait").returncode == 0


def test_transparent_is_byte_for_byte(camsim: Camsim, up: StartUp) -> None:
    with served() as platform:
        camera = up("--platform", f"https://localhost:{platform.port}/platform/whiteList", "--transparent")
        assert camsim.run("send", "whiteListDown", "--faces", 1, "--wait").returncode == 0
        done = camsim.run("fault", "platform.silent")
        assert (done.returncode, "the platform is not played here" in done.stderr) == (1, True)
        camera.stop()
        assert {connection.server_name for connection in platform.connections if connection.requests} == {"localhost"}
    assert sum("to the platform, " in line.get("text", "") for line in camera.lines) == 2
    assert not any(line.get("title", "").startswith("POST ") for line in camera.lines)


@pytest.mark.parametrize("url, text", [
    ("http://localhost:9443/x", "write https://HOST:PORT/PATH"), ("localhost:9443", "write https://HOST:PORT/PATH"),
    ("https://", "write https://HOST:PORT/PATH"), ("https://localhost:0/x", "write https://HOST:PORT/PATH"),
    ("https://localhost:70000/x", "out of range"), ("https://local host/x", "write https://HOST:PORT/PATH"),
    ("https://[::1/x", "Invalid IPv6 URL"), ("https://localhost/a b", "write other than printable ASCII as %XX"),
    ("https://localhost/ü", "write other than printable ASCII as %XX"),
    ("https://me:secret@localhost:9443/x", "leave out what stands before @"),
    ("https://localhost:9443/x?site=7", "leave out what stands from ? or # on"),
    ("https://localhost:9443/x#a", "leave out what stands from ? or # on")])
def test_urls_that_a_camera_cannot_be_given_are_refused(url: str, text: str, camsim: Camsim) -> None:
    for words in (("up",), ("fleet", 1)):
        done = camsim.run(*words, "--platform", url)
        assert (done.returncode, text in done.stderr) == (2, True), done.stderr
    with pytest.raises(CameraError):
        address_of(url)


@pytest.mark.parametrize("words, text", [
    (["--transparent"], "--transparent is of no use without --platform URL"),
    (["--result-path", "/x"], "--result-path is of no use without --platform URL"),
    (["--platform", "https://localhost/x", "--result-path", "x"], "--result-path begins with /")])
def test_other_wrong_words_about_a_platform(words: list[str], text: str, camsim: Camsim) -> None:
    done = camsim.run("up", *words)
    assert (done.returncode, text in done.stderr) == (2, True)


def test_usual_ports_and_names() -> None:
    address = address_of("https://192.0.2.7")
    assert (address.port, address.asked_host, address.real, address.server_name) == (
        443, "127.0.0.1", "192.0.2.7", None)
    address = address_of("https://Gate.example.:8443/a/b", "/r")
    assert (address.host, address.asked, address.server_name) == (
        "gate.example.", "gate.example.:8443", "gate.example")
    assert address.task(3, {"taskID": "T9"})["taskResultURL"] == "https://gate.example.:8443/r"
