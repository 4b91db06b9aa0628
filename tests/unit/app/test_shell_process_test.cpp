// The test shell program itself: its first lines, /ipc, the served page with and without the
// page bridge over HTTP, the framing that every answer forbids.
#include "../assets/fixture.h"
#include "config/embedded_assets.h"
#include "config/security.h"
#include "fake_install.h"
#include "test_shell_child.h"
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <csignal>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using TestShellProcess = tessivane::test::TestShellChild;

// A POST the way a program that holds the run's secret sends it.
std::string post(const TestShellProcess& shell, const std::string& path, const std::string& body,
                 const std::string& token) {
  return "curl -s -m 20 -X POST -H 'Content-Type: application/json' -H 'X-Tessivane-Token: " + token + "' " +
         shell.base + path + " -d '" + body + "'";
}

std::string post(const TestShellProcess& shell, const std::string& path, const std::string& body) {
  return post(shell, path, body, shell.token);
}

std::string run(const std::string& command) {
  std::string result;
  FILE* p = popen(command.c_str(), "r");
  char buf[4096];
  for (std::size_t n; p && (n = fread(buf, 1, sizeof buf, p)) > 0;) result.append(buf, n);
  if (p) pclose(p);
  return result;
}

struct Served {
  std::string policy;  // the page's Content-Security-Policy header, empty when there is none
  std::string body;
};

// The one that every answer carries beside the page's own.
constexpr std::string_view kNoFramesPolicy = "frame-ancestors 'none'";

Served get(const std::string& url) {
  const std::string raw = run("curl -s -i '" + url + "'");
  const auto end = raw.find("\r\n\r\n");
  if (end == std::string::npos) return {};
  Served served{"", raw.substr(end + 4)};
  const std::string name = "\r\nContent-Security-Policy: ";
  for (auto at = raw.find(name); at < end; at = raw.find(name, at)) {
    at += name.size();
    std::string policy = raw.substr(at, raw.find("\r\n", at) - at);
    if (policy != kNoFramesPolicy) served.policy = std::move(policy);
  }
  return served;
}

// The page and its policy as the panel serves them at the root of `origin`.
Served panel_page(const std::string& origin) {
  const auto response = tessivane::shell::serve_asset(tessivane::config::embedded_assets(), "/",
                                                      {tessivane::config::content_security_policy(), origin});
  Served served{"", response.body};
  for (const auto& [name, value] : response.headers)
    if (name == "Content-Security-Policy") served.policy = value;
  return served;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(TestShellProgram, AnswersCallsAndServesThePage) {
  tessivane::fakes::FakeServiceInstall install;
  TestShellProcess shell(install.settings());
  ASSERT_TRUE(shell.address.starts_with("listening on http://127.0.0.1:")) << shell.address;
  const std::string& base = shell.base;
  // The page's address stands alone on the next line, for a person to open; its token is a fresh
  // 256-bit secret of this run.
  EXPECT_EQ(shell.page, base + "/?token=" + shell.token);
  EXPECT_EQ(shell.token.size(), 64u);
  EXPECT_EQ(shell.token.find_first_not_of("0123456789abcdef"), std::string::npos) << shell.token;
  TestShellProcess other(install.settings());
  EXPECT_NE(other.token, shell.token);

  EXPECT_EQ(run(post(shell, "/ipc", R"({"cmd":"plugin:app|version","args":{}})")), R"({"ok":"2.3.195"})");
  EXPECT_EQ(run(post(shell, "/ipc", R"({"cmd":"nope","args":{}})")), R"({"error":"Command nope not found"})");
  // One run's secret opens no other run.
  EXPECT_EQ(run(post(shell, "/ipc", R"({"cmd":"plugin:app|version"})", other.token)),
            R"x({"error":"refused: missing or wrong token (open the address that the test shell printed)"})x");
  auto headers = run("curl -s -D - -o /dev/null " + base + "/?tab=logs");
  EXPECT_NE(headers.find("Content-Security-Policy: default-src 'self'"), std::string::npos) << headers;
  EXPECT_NE(headers.find("Content-Type: text/html"), std::string::npos) << headers;
  // The shell grants no other origin anything.
  EXPECT_EQ(headers.find("Access-Control-"), std::string::npos) << headers;

  // The tray and the close hook are driven over HTTP too.
  EXPECT_EQ(run(post(shell, "/tray", R"({"id":"start_stop"})")), "{}");
  std::string status;
  for (int i = 0; i < 100 && status.find("\"running\":true") == std::string::npos; ++i) {
    status = run(post(shell, "/ipc", R"({"cmd":"get_service_status"})"));
    usleep(100'000);
  }
  EXPECT_NE(status.find("\"running\":true"), std::string::npos) << status;
  EXPECT_EQ(run(post(shell, "/window-event", R"({"label":"main","event":"close-requested"})")),
            R"({"closed":false})");
}

// Without the option the page and its policy are the panel's, byte for byte. With it the page
// holds the bridge as the first element of its head, and its policy differs from the panel's
// only by that script's hash at the end of script-src.
TEST(TestShellProgram, ServesThePanelsPageOrThePageWithItsBridge) {
  tessivane::fakes::FakeServiceInstall install;
  TestShellProcess plain(install.settings());
  TestShellProcess bridged(install.settings(), {"--http-bridge"});
  ASSERT_FALSE(plain.base.empty());
  ASSERT_FALSE(bridged.base.empty()) << bridged.address;
  const Served panel = panel_page(plain.base);
  const std::string& panel_policy = panel.policy;
  ASSERT_FALSE(panel_policy.empty());

  const std::string source = read_file(TESSIVANE_SOURCE_DIR "/src/app/test_shell/http_bridge.js");
  ASSERT_FALSE(source.empty());
  const std::string script = "<script>" + source + "</script>";
  std::string bridged_policy = panel_policy;
  const auto script_src_end = bridged_policy.find(';', bridged_policy.find("script-src "));
  bridged_policy.insert(script_src_end, " " + tessivane::test::sha256_source(source));
  std::string bridged_page = panel.body;
  bridged_page.insert(bridged_page.find("<head>") + 6, script);

  for (const char* path : {"/", "/?tab=logs", "/index.html", "/assets/missing.js"}) {
    const Served as_panel = get(plain.base + path);
    EXPECT_EQ(as_panel.body, panel.body) << path;
    EXPECT_EQ(as_panel.policy, panel_policy) << path;
    const Served with_bridge = get(bridged.base + path);
    EXPECT_EQ(with_bridge.body, bridged_page) << path;
    EXPECT_EQ(with_bridge.policy, bridged_policy) << path;
  }
  const auto script_src_at = bridged_policy.find("script-src ");
  const std::string script_src =
      bridged_policy.substr(script_src_at, bridged_policy.find(';', script_src_at) - script_src_at);
  EXPECT_EQ(script_src.find("'unsafe-inline'"), std::string::npos) << script_src;

  // Files that are not pages are answered alike, without a policy.
  std::string script_key;
  for (const auto& entry : tessivane::config::embedded_assets().assets.entries)
    if (entry.key.ends_with(".js")) script_key = entry.key;
  const Served plain_script = get(plain.base + script_key);
  EXPECT_TRUE(plain_script.policy.empty());
  EXPECT_EQ(get(bridged.base + script_key).body, plain_script.body);
  EXPECT_FALSE(plain_script.body.empty());
}

// Every answer forbids framing, refusals and the never-ending event stream included; the page's
// own policy stays a header of its own, as it was.
TEST(TestShellProgram, NoAnswerMayBeFramed) {
  tessivane::fakes::FakeServiceInstall install;
  TestShellProcess shell(install.settings(), {"--http-bridge"});
  ASSERT_FALSE(shell.base.empty()) << shell.address;
  const std::string with_token = " -H 'X-Tessivane-Token: " + shell.token + "' ";
  const std::string ipc = " -X POST -d '{\"cmd\":\"plugin:app|version\"}' " + shell.base + "/ipc";
  struct Case {
    const char* what;
    std::string request;  // curl's arguments
    const char* status;
    int policies;  // Content-Security-Policy headers
  };
  std::string script_key;
  for (const auto& entry : tessivane::config::embedded_assets().assets.entries)
    if (entry.key.ends_with(".js")) script_key = entry.key;
  const std::vector<Case> cases = {
      {"page", shell.base + "/?tab=logs", "200", 2},
      {"unknown file: the page", shell.base + "/assets/missing.js", "200", 2},
      {"script", shell.base + script_key, "200", 1},
      {"target that is no path", "--request-target '*' " + shell.base, "400", 1},
      {"access", with_token + shell.base + "/access", "204", 1},
      {"access, no token", shell.base + "/access", "403", 1},
      {"call", with_token + "-H 'Content-Type: application/json'" + ipc, "200", 1},
      {"call, text/plain", with_token + "-H 'Content-Type: text/plain'" + ipc, "415", 1},
      {"event stream", "-m 3" + with_token + shell.base + "/events", "200", 1},
  };
  for (const auto& c : cases) {
    const std::string raw = run("curl -s -i " + c.request);
    const std::string head = raw.substr(0, raw.find("\r\n\r\n") + 2);
    const std::string seen = std::string(c.what) + "\n" + head;
    EXPECT_TRUE(head.starts_with(std::string("HTTP/1.1 ") + c.status)) << seen;
    EXPECT_NE(head.find("\r\nX-Frame-Options: DENY\r\n"), std::string::npos) << seen;
    EXPECT_NE(head.find("\r\nContent-Security-Policy: " + std::string(kNoFramesPolicy) + "\r\n"), std::string::npos)
        << seen;
    int policies = 0;
    for (auto at = head.find("\r\nContent-Security-Policy:"); at != std::string::npos;
         at = head.find("\r\nContent-Security-Policy:", at + 1))
      ++policies;
    EXPECT_EQ(policies, c.policies) << seen;
  }
}

// A local program that opens connections and never sends a request, kept up past the shell's
// open files: the shell keeps its place for the page and goes on answering calls.
TEST(TestShellProgram, ConnectionsThatNeverAskLeaveThePageItsPlace) {
  tessivane::fakes::FakeServiceInstall install;
  TestShellProcess shell(install.settings());
  ASSERT_FALSE(shell.base.empty()) << shell.address;
  const rlimit few{200, 200};
  ASSERT_EQ(prlimit(shell.pid, RLIMIT_NOFILE, &few, nullptr), 0);
  const auto port = static_cast<std::uint16_t>(std::stoi(shell.base.substr(shell.base.rfind(':') + 1)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> idle;
  for (int i = 0; i < 400; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    idle.push_back(fd);
  }
  usleep(300'000);
  EXPECT_EQ(run(post(shell, "/ipc", R"({"cmd":"plugin:app|version","args":{}})")), R"({"ok":"2.3.195"})");
  for (int fd : idle) close(fd);
}

}  // namespace
