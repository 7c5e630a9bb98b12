#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "command_fixture.h"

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

TEST_F(DownWhiteTest, LogsItsArgumentsInOrderRepliesAndFillsTheRecordOfTheDownload)
{
    const auto& record = expectAccepted();
    std::vector<LogLine> expected = argumentLines();
    expected.push_back(info("ServerIp:%s  ServerPort:%d ServerUri:%s ResultUri:%s",
                            "ServerIp:platform  ServerPort:8443 ServerUri:/faces/page ResultUri:/faces/result"));
    expected.push_back(replied());
    EXPECT_EQ(loggedBy(LOG_FILE), expected);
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
    m_subSystem.m_bDownloading = true;
    m_arguments = {};
    EXPECT_FALSE(handle());
    expectReply(77, 409);
    EXPECT_EQ(loggedBy(LOG_FILE), (std::vector<LogLine>{info("not allowed,is downloading  white now"), replied()}));
}

/** While it lives, this process gets no new descriptor. */
class NoFreeDescriptor
{
public:
    NoFreeDescriptor()
    {
        EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &m_before), 0);
        // The lowest free number; all below are in use.
        const int next = dup(STDIN_FILENO);
        close(next);
        const rlimit full = {static_cast<rlim_t>(next), m_before.rlim_max};
        EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &full), 0);
    }
    ~NoFreeDescriptor() { EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &m_before), 0); }
    NoFreeDescriptor(const NoFreeDescriptor&) = delete;
    NoFreeDescriptor& operator=(const NoFreeDescriptor&) = delete;

private:
    rlimit m_before = {};
};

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
    /** Refused when this argument's turn came: what was read before it is logged, nothing after it. */
    void expectRefusedAtItsTurn(const std::string& reason)
    {
        std::vector<LogLine> before = argumentLines();
        before.resize(GetParam());
        EXPECT_EQ(expectRefused(reason), before);
    }
};

TEST_P(ArgumentTest, MustBeThereAndOfItsType)
{
    const std::string& key = KEYS[GetParam()];
    m_arguments.erase(key);
    expectRefusedAtItsTurn("Can not extract empty value.");
    std::vector<std::pair<std::string, std::string>> wrongValues = {
        {"null", "Can not extract empty value."}, {R"({"a":1})", ""}, {R"(["C1"])", ""}};
    if (key == "totalNum") {
        wrongValues.insert(wrongValues.end(), {{R"("no number")", ""}, {"-1", ""}, {"1e30", ""}, {"-0.5e9", ""}});
    } else {
        wrongValues.insert(wrongValues.end(),
                           {{"5", "Can not convert "}, {"true", "Can not convert "}, {"1.5", "Can not convert "}});
    }
    for (const auto& [value, reason] : wrongValues) {
        SCOPED_TRACE(value);
        m_arguments[key] = value;
        expectRefusedAtItsTurn(reason);
    }
}

INSTANTIATE_TEST_SUITE_P(DownWhiteTest, ArgumentTest, testing::Range(std::size_t{0}, std::size_t{8}),
                         [](const auto& parameter) { return KEYS[parameter.param]; });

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
