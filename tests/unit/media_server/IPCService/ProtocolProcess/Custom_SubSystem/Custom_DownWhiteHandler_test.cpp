#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "command_fixture.h"
#include "no_free_descriptor.h"

namespace {

constexpr char LOG_FILE[] = "Custom_JsonMsgLoop";
constexpr char DOWNLOAD_ENDED[] = "CustomJsonPicDownloadTask End ";

/** The whiteListDown command. Its downloads are of no records, so that nothing but the command is at work. */
class DownWhiteTest : public CommandTest
{
protected:
    /** The arguments as JSON text by their keys; a test changes what it wants. */
    std::map<std::string, std::string> m_arguments = {
        {"cameraCode", R"("C1")"},
        {"taskID", R"("T1")"},
        {"totalNum", "0"},
        {"sqbh", R"("Q1")"},
        {"datatime", R"("D1")"},
        {"securityCode", R"("S1")"},
        {"taskURL", R"("https://platform:8443/faces/page?x=1#top")"},
        {"taskResultURL", R"("https://elsewhere:1/faces/result?y=2")"},
    };

    bool handle()
    {
        std::string json = "{";
        for (const auto& [key, value] : m_arguments) {
            json += (json.size() > 1 ? ",\"" : "\"") + key + "\":" + value;
        }
        auto info = arguments(json + "}");
        CapturedLog::clear();
        std::uint32_t tag = 77;
        return m_loop->DownWhiteHandler(info, tag);
    }

    /** The command is accepted and its download runs. */
    const IPCService::MetaDataGW::DownloadTaskParam& expectAccepted()
    {
        EXPECT_TRUE(handle());
        expectReply(77, 200);
        EXPECT_TRUE(CapturedLog::waitForFormat(DOWNLOAD_ENDED));
        EXPECT_TRUE(eventually([this] { return !IPCService::MetaDataGW::isBusy(m_subSystem.m_bDownloading); }));
        EXPECT_EQ(countLogged(LOG_FILE, "DownWhiteHandler Err %s "), 0);
        return m_subSystem.m_downloadTask.m_downloadTaskParam;
    }

    /** The command is refused for that reason, and no download runs. @return the lines before the error line */
    std::vector<LogLine> expectRefused(const std::string& reason)
    {
        EXPECT_FALSE(handle());
        expectReply(77, 400);
        EXPECT_FALSE(m_client.hasDatagram());
        EXPECT_FALSE(IPCService::MetaDataGW::isBusy(m_subSystem.m_bDownloading));
        EXPECT_EQ(countLogged("Custom_JsonPicDownloadTask", "CustomJsonPicDownloadTask Begin "), 0);
        const std::string text = firstLogged(LOG_FILE, "DownWhiteHandler Err %s ");
        EXPECT_NE(text.find(reason), std::string::npos) << text;
        EXPECT_EQ(text.substr(0, 21), "DownWhiteHandler Err ");
        EXPECT_EQ(text.back(), ' ');
        std::vector<LogLine> lines = loggedBy(LOG_FILE);
        EXPECT_GE(lines.size(), 2U);
        EXPECT_EQ(lines[lines.size() - 2], error("DownWhiteHandler Err %s ", text));
        EXPECT_EQ(lines.back(), replied());
        lines.resize(lines.size() - 2);
        return lines;
    }
};

/** What is logged while the arguments are read, in this order. */
std::vector<LogLine> argumentLines()
{
    return {info("cameraCode:%s", "cameraCode:C1"),
            info("taskID:%s", "taskID:T1"),
            info("totalNum:%d", "totalNum:0"),
            info("sqbh:%s", "sqbh:Q1"),
            info("datatime:%s", "datatime:D1"),
            info("securityCode:%s", "securityCode:S1"),
            info("taskURL:%s", "taskURL:https://platform:8443/faces/page?x=1#top"),
            info("taskResultURL:%s", "taskResultURL:https://elsewhere:1/faces/result?y=2")};
}

TEST_F(DownWhiteTest, LogsItsArgumentsInOrderAndReplies)
{
    expectAccepted();
    std::vector<LogLine> expected = argumentLines();
    expected.push_back(info("ServerIp:%s  ServerPort:%d ServerUri:%s ResultUri:%s",
                            "ServerIp:platform  ServerPort:8443 ServerUri:/faces/page ResultUri:/faces/result"));
    expected.push_back(replied());
    EXPECT_EQ(loggedBy(LOG_FILE), expected);
}

TEST_F(DownWhiteTest, FillsTheRecordOfTheDownload)
{
    const auto& record = expectAccepted();
    EXPECT_EQ(record.ServerIp, "platform");
    EXPECT_EQ(record.ServerPort, 8443);
    EXPECT_EQ(record.ServerUri, "/faces/page");
    EXPECT_EQ(record.ResultUri, "/faces/result");
    EXPECT_EQ(record.securityCode, "S1");
    EXPECT_EQ(record.cameraCode, "C1");
    EXPECT_EQ(record.taskID, "T1");
    EXPECT_EQ(record.totalNum, 0U);
    EXPECT_EQ(record.sqbh, "Q1");
    EXPECT_EQ(record.datatime, "D1");
}

TEST_F(DownWhiteTest, IsRefusedWhileADownloadRuns)
{
    expectAccepted();
    m_subSystem.m_bDownloading = true;
    m_arguments = {};
    EXPECT_FALSE(handle());
    expectReply(77, 409);
    EXPECT_EQ(loggedBy(LOG_FILE), (std::vector<LogLine>{info("not allowed,is downloading  white now"), replied()}));
    EXPECT_TRUE(IPCService::MetaDataGW::isBusy(m_subSystem.m_bDownloading));
    EXPECT_EQ(m_subSystem.m_downloadTask.m_downloadTaskParam.taskID, "T1");
    EXPECT_EQ(countLogged("Custom_JsonPicDownloadTask", "CustomJsonPicDownloadTask Begin "), 0);
}

TEST_F(DownWhiteTest, IsAcceptedAgainAfterADownload)
{
    expectAccepted();
    m_arguments["taskID"] = R"("T2")";
    EXPECT_EQ(expectAccepted().taskID, "T2");
}

TEST_F(DownWhiteTest, IsAcceptedAfterARefusedOne)
{
    m_arguments["taskID"] = "5";
    expectRefused("");
    m_arguments["taskID"] = R"("T2")";
    EXPECT_EQ(expectAccepted().taskID, "T2");
}

TEST_F(DownWhiteTest, WithoutAFreeDescriptorIsRefusedAndLeavesNoBusyMark)
{
    {
        const NoFreeDescriptor none;
        EXPECT_EQ(expectRefused("").size(), 9U);
    }
    expectAccepted();
}

/** Every argument, in the order in which they are read. */
const std::vector<std::string> KEYS = {"cameraCode", "taskID",       "totalNum", "sqbh",
                                       "datatime",   "securityCode", "taskURL",  "taskResultURL"};

class ArgumentTest : public DownWhiteTest, public testing::WithParamInterface<std::size_t>
{
protected:
    std::string key() const { return KEYS[GetParam()]; }

    /** Refused when this argument's turn came: what was read before it is logged, nothing after it. */
    void expectRefusedAtItsTurn(const std::string& reason)
    {
        std::vector<LogLine> before = argumentLines();
        before.resize(GetParam());
        EXPECT_EQ(expectRefused(reason), before);
    }
};

TEST_P(ArgumentTest, MustNotBeMissing)
{
    m_arguments.erase(key());
    expectRefusedAtItsTurn("Can not extract empty value.");
}

TEST_P(ArgumentTest, MustNotBeNull)
{
    m_arguments[key()] = "null";
    expectRefusedAtItsTurn("Can not extract empty value.");
}

TEST_P(ArgumentTest, MustNotBeAnObjectOrAnArray)
{
    for (const char* wrong : {R"({"a":1})", R"(["C1"])"}) {
        m_arguments[key()] = wrong;
        expectRefusedAtItsTurn("");
    }
}

TEST_P(ArgumentTest, IsTakenStrictlyWhenItIsText)
{
    if (key() == "totalNum") {
        m_arguments[key()] = R"("no number")";
        expectRefusedAtItsTurn("");
        return;
    }
    for (const char* wrong : {"5", "true", "1.5"}) {
        m_arguments[key()] = wrong;
        expectRefusedAtItsTurn("Can not convert ");
    }
}

INSTANTIATE_TEST_SUITE_P(DownWhiteTest, ArgumentTest, testing::Range(std::size_t{0}, std::size_t{8}),
                         [](const auto& parameter) { return KEYS[parameter.param]; });

TEST_F(DownWhiteTest, EmptyTextsAreTexts)
{
    for (const char* key : {"cameraCode", "taskID", "sqbh", "datatime", "securityCode"}) {
        m_arguments[key] = R"("")";
    }
    const auto& record = expectAccepted();
    EXPECT_EQ(record.cameraCode + record.taskID + record.sqbh + record.datatime + record.securityCode, "");
}

TEST_F(DownWhiteTest, LongTextsAreKeptWhole)
{
    const std::string text(100000, 'x');
    for (const char* key : {"cameraCode", "taskID", "sqbh", "datatime", "securityCode"}) {
        m_arguments[key] = "\"" + text + "\"";
    }
    const auto& record = expectAccepted();
    EXPECT_TRUE(record.cameraCode == text && record.taskID == text && record.sqbh == text && record.datatime == text &&
                record.securityCode == text);
}

TEST_F(DownWhiteTest, UnknownArgumentsAreIgnored)
{
    m_arguments["more"] = R"({"of":["this"]})";
    expectAccepted();
}

TEST_F(DownWhiteTest, TextOfDigitsIsANumber)
{
    m_arguments["totalNum"] = R"("0")";
    EXPECT_EQ(expectAccepted().totalNum, 0U);
}

class WrongNumberTest : public DownWhiteTest, public testing::WithParamInterface<const char*>
{
};

TEST_P(WrongNumberTest, IsRefused)
{
    m_arguments["totalNum"] = GetParam();
    EXPECT_EQ(expectRefused("").size(), 2U);
}

INSTANTIATE_TEST_SUITE_P(DownWhiteTest, WrongNumberTest,
                         testing::Values("-1", "4294967296", "9223372036854775807", R"("-1")", R"("")", R"("x")",
                                         R"("4294967296")", "1e30", "-0.5e9"));

/** A task URL and what becomes of it. */
struct UrlCase
{
    std::string url;
    std::string host;
    int port;
    std::string path;
};

class UrlTest : public DownWhiteTest, public testing::WithParamInterface<UrlCase>
{
};

TEST_P(UrlTest, IsSplit)
{
    m_arguments["taskURL"] = "\"" + GetParam().url + "\"";
    const auto& record = expectAccepted();
    EXPECT_EQ(record.ServerIp, GetParam().host);
    EXPECT_EQ(record.ServerPort, GetParam().port);
    EXPECT_EQ(record.ServerUri, GetParam().path);
    EXPECT_EQ(record.ResultUri, "/faces/result");
}

INSTANTIATE_TEST_SUITE_P(DownWhiteTest, UrlTest,
                         testing::Values(UrlCase{"https://platform/page?x=1", "platform", 443, "/page"},
                                         UrlCase{"http://platform/page", "platform", 80, "/page"},
                                         UrlCase{"https://platform:8443/page", "platform", 8443, "/page"},
                                         UrlCase{"https://platform:1/page", "platform", 1, "/page"},
                                         UrlCase{"https://platform:65535/page", "platform", 65535, "/page"},
                                         UrlCase{"https://192.168.1.2/page", "192.168.1.2", 443, "/page"},
                                         UrlCase{"https://[::1]:8443/page", "::1", 8443, "/page"},
                                         UrlCase{"https://user:secret@platform:8443/page", "platform", 8443, "/page"},
                                         UrlCase{"https://platform/page#part", "platform", 443, "/page"},
                                         UrlCase{"https://platform/page?to=/other#/third", "platform", 443, "/page"},
                                         UrlCase{"https://platform", "platform", 443, ""},
                                         UrlCase{"https://platform/", "platform", 443, "/"},
                                         UrlCase{"https://!\xC2\x80~/page", "!\xC2\x80~", 443, "/page"},
                                         UrlCase{"https://platform?x=1", "platform", 443, ""},
                                         UrlCase{"https://platform/a%20b", "platform", 443, "/a b"},
                                         UrlCase{"https://platform/a%3Fb%23c", "platform", 443, "/a%3Fb%23c"},
                                         UrlCase{"https://platform/a%0D%0AHost:%20b", "platform", 443, "/a\r\nHost: b"},
                                         UrlCase{"https://platform/a/../b/", "platform", 443, "/a/../b/"}));

class WrongUrlTest : public DownWhiteTest, public testing::WithParamInterface<const char*>
{
};

TEST_P(WrongUrlTest, IsRefused)
{
    m_arguments["taskURL"] = "\"" + std::string(GetParam()) + "\"";
    EXPECT_EQ(expectRefused("").size(), 8U);
}

INSTANTIATE_TEST_SUITE_P(DownWhiteTest, WrongUrlTest,
                         testing::Values("", "/page", "page", "https://", "https:///page", "https://:8443/page",
                                         "https://platform:0/page", "https://platform:65536/page",
                                         "https://platform:99999999999/page", "https://platform:port/page",
                                         "https://platform:-1/page", "https://[::1/page", "https://platform/a%zz",
                                         "https://plat form/page",
                                         "https://plat\x7F"
                                         "form/page",
                                         R"(https://127.0.0.1\r\nX-Evil:8443/page)"));

TEST_F(DownWhiteTest, OnlyThePathOfTheResultUrlIsUsed)
{
    m_arguments["taskResultURL"] = R"("http://user@elsewhere:99/a%20b?x=1#y")";
    const auto& record = expectAccepted();
    EXPECT_EQ(record.ServerIp, "platform");
    EXPECT_EQ(record.ServerPort, 8443);
    EXPECT_EQ(record.ResultUri, "/a b");
}

TEST_F(DownWhiteTest, WrongResultUrlIsRefused)
{
    m_arguments["taskResultURL"] = R"("https://elsewhere:port/result")";
    EXPECT_EQ(expectRefused("").size(), 8U);
}

}  // namespace
