// The health refresh and the support bundle against loopback stand-ins.
#include "diagnostics/log_lines.h"
#include "diagnostics/reports.h"
#include "diagnostics/support_bundle.h"
#include "http/client.h"
#include "service/control.h"

#include "fake_install.h"
#include "loopback_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>

namespace tessivane::diagnostics {
namespace {

namespace fs = std::filesystem;
using fakes::HttpReply;
using fakes::HttpRequest;
using fakes::LoopbackServer;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string numbered_lines(int count, const std::string& word = "line") {
  std::string text;
  for (int i = 1; i <= count; ++i) text += word + std::to_string(i) + "\n";
  return text;
}

TEST(RefreshHealthChecks, AnswersTheBodyOrNamesTheFailure) {
  fakes::FakeServiceInstall install;
  Settings& s = install.settings();
  EXPECT_EQ(refresh_health_checks(s).error(), "Service not running or diagnostics endpoint unavailable");

  int status = 200;
  std::string body = "not json \xFF";
  LoopbackServer server("127.0.0.1", 0, [&](const HttpRequest& r) {
    return r.target == "/diagnostics/health" ? HttpReply{status, "Custom", body} : HttpReply{404, "", ""};
  });
  s.service_port = server.port();
  EXPECT_EQ(refresh_health_checks(s), "not json \xEF\xBF\xBD");
  status = 503;
  EXPECT_EQ(refresh_health_checks(s).error(), "Service returned HTTP 503 Service Unavailable");
  status = 799;
  EXPECT_EQ(refresh_health_checks(s).error(), "Service returned HTTP 799 <unknown status code>");
}

TEST(RefreshHealthChecks, AsksTheStandInService) {
  fakes::FakeServiceInstall install;
  auto started = service::start(install.settings());
  ASSERT_TRUE(started) << started.error();
  auto report = refresh_health_checks(install.settings());
  ASSERT_TRUE(report) << report.error();
  EXPECT_EQ(nlohmann::json::parse(*report)["overallStatus"], "pass");
}

TEST(SupportBundle, LineSelection) {
  EXPECT_EQ(last_lines(numbered_lines(25), 200), numbered_lines(25).substr(0, numbered_lines(25).size() - 1));
  std::string tail = last_lines(numbered_lines(250), 200);
  EXPECT_TRUE(tail.starts_with("line51\n"));
  EXPECT_TRUE(tail.ends_with("\nline250"));
  std::string head = first_lines(numbered_lines(150), 100);
  EXPECT_TRUE(head.ends_with("\nline100"));
  EXPECT_EQ(last_lines("a\r\nb\r\n", 5), "a\nb");
  EXPECT_EQ(last_lines("", 5), "");
}

TEST(SupportBundle, CompactSortedAndFreeOfSecrets) {
  CollectedLogs logs;
  logs.service_log = "sent with token 123456:SECRETTOKENabc to the API";
  logs.error_log = "key sk-ant-0123456789 rejected";
  env::EnvMap env{{"TELEGRAM_BOT_TOKEN", "123456:SECRETTOKENabc"}, {"TELEGRAM_CHAT_ID", "777"},
                  {"TELEGRAM_ALLOWED_USERS", "1,2"},     {"ANTHROPIC_API_KEY", "sk-ant-0123456789"},
                  {"OPENAI_API_KEY", "sk-openai-xyz"},    {"CLAUDE_MODEL", ""},
                  {"VERSION", "2.3.1"},                   {"LOG_LEVEL", "debug"},
                  {"HOOK_EVENTS", "PreToolUse,Stop"},     {"EXECUTION_MODE", "local"}};
  std::string text = build_support_bundle(logs, env, {8, 15, 1700000000}, "null");
  for (const char* secret : {"SECRETTOKEN", "sk-ant-0123456789", "sk-openai-xyz", "TELEGRAM", "API_KEY"})
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  EXPECT_EQ(text.find(' ' + std::string("\"")), std::string::npos);  // compact: no blank before a token
  auto bundle = nlohmann::json::parse(text);
  std::vector<std::string> keys;
  for (auto it = bundle.begin(); it != bundle.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"activeModel", "arch", "bridgeStatus", "configSummary", "cpuCount",
                                            "crashReport", "errorLog", "executionMode", "healthReport",
                                            "hookEvents", "hooksEnabled", "platform", "ramGb", "serviceLog",
                                            "stderrLog", "stopStats", "uptimeSeconds", "version"}));
  EXPECT_EQ(bundle["serviceLog"], "sent with token <REDACTED> to the API");
  EXPECT_EQ(bundle["activeModel"], "");
  EXPECT_EQ(bundle["version"], "2.3.1");
  EXPECT_EQ(bundle["bridgeStatus"], "online");
  EXPECT_EQ(bundle["configSummary"], "BRIDGE=\nCOMMIT_REVIEW=\nEMBER=\nERROR_WATCH=\nLOG_LEVEL=debug");
  EXPECT_EQ(bundle["hooksEnabled"], "PreToolUse,Stop");
  EXPECT_EQ(bundle["cpuCount"], 8);
  EXPECT_EQ(bundle["ramGb"], 15);
  EXPECT_EQ(bundle["uptimeSeconds"], 1700000000);
  EXPECT_EQ(bundle["crashReport"], "null");
  EXPECT_EQ(bundle["platform"], "linux " + bundle["arch"].get<std::string>());
}

TEST(SupportBundle, DefaultsWithoutEnv) {
  auto bundle = nlohmann::json::parse(build_support_bundle({}, {{"VERSION", ""}}, {}, "null"));
  EXPECT_EQ(bundle["version"], "unknown");
  EXPECT_EQ(bundle["activeModel"], "sonnet");
  EXPECT_EQ(bundle["bridgeStatus"], "offline");
  EXPECT_EQ(bundle["configSummary"], "BRIDGE=\nCOMMIT_REVIEW=\nEMBER=\nERROR_WATCH=\nLOG_LEVEL=");
  EXPECT_EQ(bundle["executionMode"], "");
}

TEST(SupportBundle, ReplyFieldsAreTakenOnlyWhenStrings) {
  CollectedLogs logs = parse_collected_logs(R"({"serviceLog":"s","errorLog":7,"stopStats":"x","other":"y"})");
  EXPECT_EQ(logs.service_log, "s");
  EXPECT_EQ(logs.error_log, "");
  EXPECT_EQ(logs.stop_stats, "x");
  EXPECT_EQ(parse_collected_logs("[1]").service_log, "");
  EXPECT_EQ(parse_collected_logs("nope").service_log, "");
}

TEST(SupportBundle, ReplyThatIsNotOneJsonValueFillsNoField) {
  using namespace std::string_literals;
  for (const std::string& body :
       {"{\"serviceLog\":\"x\",\"stopStats\":\"y\"}\0junk"s, "{\"serviceLog\":\"x\",\"stopStats\":\"y\"}\0"s,
        "\xEF\xBB\xBF{\"serviceLog\":\"x\",\"stopStats\":\"y\"}"s}) {
    CollectedLogs logs = parse_collected_logs(body);
    EXPECT_EQ(logs.service_log, "") << testing::PrintToString(body);
    EXPECT_EQ(logs.stop_stats, "") << testing::PrintToString(body);
  }
}

class SupportUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    settings().service_port = server.port();
    settings().support_url = "http://127.0.0.1:" + std::to_string(server.port()) + "/api";
  }
  Settings& settings() { return install.settings(); }
  fs::path local_logs() { return install.install_dir() / "logs"; }
  nlohmann::json uploaded() {
    std::lock_guard lock(m);
    return uploads.empty() ? nlohmann::json() : nlohmann::json::parse(uploads.back());
  }

  fakes::FakeServiceInstall install;
  std::mutex m;
  std::vector<std::string> uploads;
  std::string collect_body;
  int collect_status = 200;
  int upload_status = 200;
  LoopbackServer server{"127.0.0.1", 0, [this](const HttpRequest& r) {
                          std::lock_guard lock(m);
                          if (r.method == "GET" && r.target == "/logs/collect")
                            return HttpReply{collect_status, "", collect_body};
                          if (r.method == "POST" && r.target == "/api/support-log" &&
                              r.header("Content-Type") == "application/json") {
                            uploads.push_back(r.body);
                            return HttpReply{upload_status, "", ""};
                          }
                          return HttpReply{404, "", ""};
                        }};
};

TEST_F(SupportUploadTest, ServiceLogsAreSentAsTheServiceGaveThem) {
  collect_body = R"({"serviceLog":"svc","errorLog":"err","hookEvents":"h","stderrLog":"","healthReport":"{}","stopStats":"st"})";
  write(local_logs() / "tessivane.log", "local, unused\n");
  EXPECT_EQ(send_support_logs(settings()), "Logs submitted successfully");
  auto bundle = uploaded();
  EXPECT_EQ(bundle["serviceLog"], "svc");
  EXPECT_EQ(bundle["errorLog"], "err");
  EXPECT_EQ(bundle["stopStats"], "st");
  EXPECT_EQ(bundle["stderrLog"], "");
}

// The service's reply has a bound of its own, above the default one that other replies have.
TEST_F(SupportUploadTest, AServiceReplyPastTheDefaultBoundIsStillTaken) {
  const std::string log((std::size_t{9} << 20), 'l');
  collect_body = nlohmann::json{{"serviceLog", log}}.dump();
  ASSERT_GT(collect_body.size(), http::kDefaultMaxBody);
  write(local_logs() / "tessivane.log", "local, unused\n");
  EXPECT_EQ(send_support_logs(settings()), "Logs submitted successfully");
  EXPECT_EQ(uploaded()["serviceLog"], log);
}

TEST_F(SupportUploadTest, LocalFilesStandInWhenTheServiceGivesNoServiceLog) {
  collect_body = R"({"serviceLog":"","errorLog":"from service","stopStats":"kept"})";
  write(local_logs() / "tessivane.log", numbered_lines(250));
  write(local_logs() / "service-stderr.log", "stderr line\n");
  write(local_logs() / "error-2024-01.log", "older error\n");
  write(local_logs() / "error-2024-02.log", "newer error\n");
  write(local_logs() / "error.log", "plain error log\n");
  fs::path diagnostics = install.data_dir() / "Tessivane" / "diagnostics";
  write(diagnostics / "health-report.json", numbered_lines(150, "h"));
  write(diagnostics / "hook-events.jsonl", numbered_lines(60, "e"));
  write(diagnostics / "crash-1.json", "{\"crash\":1}");
  std::ofstream(install.install_dir() / ".env") << "VERSION=1.0\nTELEGRAM_BOT_TOKEN=99:secretsecret\n";

  EXPECT_EQ(send_support_logs(settings()), "Logs submitted successfully");
  auto bundle = uploaded();
  EXPECT_TRUE(bundle["serviceLog"].get<std::string>().starts_with("line51\n"));
  EXPECT_EQ(bundle["bridgeStatus"], "online");
  EXPECT_EQ(bundle["stderrLog"], "stderr line");
  EXPECT_EQ(bundle["errorLog"], "newer error");
  EXPECT_TRUE(bundle["healthReport"].get<std::string>().ends_with("\nh100"));
  EXPECT_TRUE(bundle["hookEvents"].get<std::string>().starts_with("e11\n"));
  EXPECT_EQ(bundle["stopStats"], "kept");
  EXPECT_EQ(bundle["crashReport"], "{\"crash\":1}");
  EXPECT_EQ(bundle["version"], "1.0");
  EXPECT_EQ(bundle.dump().find("secretsecret"), std::string::npos);

  fs::remove(local_logs() / "error-2024-01.log");
  fs::remove(local_logs() / "error-2024-02.log");
  EXPECT_EQ(send_support_logs(settings()), "Logs submitted successfully");
  EXPECT_EQ(uploaded()["errorLog"], "plain error log");

  // More lines than the error log keeps: exactly its last 100.
  write(local_logs() / "error-2025.log", numbered_lines(250, "err"));
  EXPECT_EQ(send_support_logs(settings()), "Logs submitted successfully");
  std::string last_hundred = numbered_lines(250, "err").substr(numbered_lines(150, "err").size());
  last_hundred.pop_back();
  ASSERT_TRUE(last_hundred.starts_with("err151\n"));
  EXPECT_EQ(uploaded()["errorLog"], last_hundred);
}

TEST_F(SupportUploadTest, ANulTailedReplyLeavesTheFieldsToTheLocalFiles) {
  collect_body = std::string(R"({"serviceLog":"svc","stopStats":"st"})") + '\0' + "junk";
  write(local_logs() / "tessivane.log", "local line\n");
  EXPECT_EQ(send_support_logs(settings()), "Logs submitted successfully");
  auto bundle = uploaded();
  EXPECT_EQ(bundle["serviceLog"], "local line");
  EXPECT_EQ(bundle["stopStats"], "");
}

TEST_F(SupportUploadTest, ServiceDownAndNoLocalFilesGivesAnOfflineBundle) {
  collect_status = 503;
  collect_body = R"({"serviceLog":"ignored on an error status"})";
  EXPECT_EQ(send_support_logs(settings()), "Logs submitted successfully");
  auto bundle = uploaded();
  EXPECT_EQ(bundle["bridgeStatus"], "offline");
  EXPECT_EQ(bundle["serviceLog"], "");
  EXPECT_EQ(bundle["crashReport"], "null");
  EXPECT_EQ(bundle["version"], "unknown");
}

// About 50 MB of log lines with `end` as line end: a block of filler lines repeated (quick to
// build), then numbered lines, more than any field keeps. One non-ASCII character a line.
struct LargeLog {
  LargeLog(std::string word, const std::string& end) : word(std::move(word)) {
    std::string block;
    while (block.size() < (64u << 10)) block += "filler line \xE2\x80\x94 nothing to see" + end;
    text.reserve(kSize + (64u << 10));
    while (text.size() < kSize) text += block;
    for (int i = 1; i <= kNumbered; ++i) text += line(i) + end;
  }
  std::string line(int i) const { return word + " " + std::to_string(i) + " handled in 12 ms \xE2\x80\x94 ok"; }
  std::string last(int n) const {
    std::string out;
    for (int i = kNumbered - n + 1; i <= kNumbered; ++i) out += (out.empty() ? "" : "\n") + line(i);
    return out;
  }
  static constexpr std::size_t kSize = 50'000'000;
  static constexpr int kNumbered = 300;
  std::string word;
  std::string text;
};

TEST_F(SupportUploadTest, LargeLocalLogsGiveTheirLastLines) {
  collect_status = 503;
  LargeLog service("service", "\n"), stderr_log("stderr", "\r\n"), hooks("{\"hook\":1}", "\n");
  write(local_logs() / "tessivane.log", service.text);
  write(local_logs() / "service-stderr.log", stderr_log.text);
  write(install.data_dir() / "Tessivane" / "diagnostics" / "hook-events.jsonl", hooks.text);
  EXPECT_EQ(send_support_logs(settings()), "Logs submitted successfully");
  auto bundle = uploaded();
  EXPECT_EQ(bundle["serviceLog"], service.last(200));
  EXPECT_EQ(bundle["stderrLog"], stderr_log.last(200));
  EXPECT_EQ(bundle["hookEvents"], hooks.last(50));
  EXPECT_EQ(bundle["bridgeStatus"], "online");
}

// A reader that waited on a FIFO would hold the call for good: fail the run instead.
std::expected<std::string, std::string> send_within_seconds(const Settings& settings, int seconds) {
  auto done = std::make_shared<std::promise<std::expected<std::string, std::string>>>();
  auto answer = done->get_future();
  std::thread([settings, done] { done->set_value(send_support_logs(settings)); }).detach();
  if (answer.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready) {
    std::fprintf(stderr, "send_support_logs gave no answer within %d s\n", seconds);
    std::abort();
  }
  return answer.get();
}

TEST_F(SupportUploadTest, UnreadableLocalFilesKeepTheFieldsAsTheyWere) {
  collect_body = R"({"serviceLog":"","stderrLog":"svc stderr","errorLog":"svc error",)"
                 R"("hookEvents":"svc hooks","healthReport":"svc health"})";
  LargeLog service("service", "\n");
  service.text[100] = '\xFF';
  write(local_logs() / "tessivane.log", service.text);
  ASSERT_EQ(::mkfifo((local_logs() / "service-stderr.log").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", local_logs() / "error-2024.log");
  fs::path diagnostics = install.data_dir() / "Tessivane" / "diagnostics";
  std::string health = numbered_lines(150, "h");
  health.insert(health.find("h140"), "\xC0\xAF");  // an overlong "/", well past the lines kept
  write(diagnostics / "health-report.json", health);
  write(diagnostics / "hook-events.jsonl", numbered_lines(10, "e") + "cut \xF0\x9F\x98");

  EXPECT_EQ(send_within_seconds(settings(), 10), "Logs submitted successfully");
  auto bundle = uploaded();
  const std::pair<const char*, const char*> kept[] = {
      {"serviceLog", ""},           {"bridgeStatus", "offline"},     {"stderrLog", "svc stderr"},
      {"errorLog", "svc error"},    {"healthReport", "svc health"},  {"hookEvents", "svc hooks"}};
  for (auto [key, value] : kept) EXPECT_EQ(bundle[key], value) << key;
}

TEST_F(SupportUploadTest, UploadFailuresAreNamed) {
  upload_status = 500;
  EXPECT_EQ(send_support_logs(settings()).error(), "Submission failed (HTTP 500)");
  settings().support_url = "http://127.0.0.1:" + std::to_string(fakes::FakeServiceInstall::free_port());
  auto refused = send_support_logs(settings());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Failed to send: ")) << refused.error();
}

}  // namespace
}  // namespace tessivane::diagnostics
