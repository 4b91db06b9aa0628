// The "updater" command group through the shell's entry, as the page calls it, against the
// stand-in update server and packages signed by the real minisign tool.
#include "config/permissions.h"
#include "eventually.h"
#include "fake_update_server.h"
#include "shell/headless/headless_shell.h"
#include "shell/updater/plugin.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

namespace tessivane::updater {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using shell::Json;

// Callback id that `record` filters on; commands receive it as the channel argument
// "__CHANNEL__:42".
constexpr std::uint64_t kChannel = 42;

// Reads a whole file as bytes; a file that cannot be opened yields an empty string, which the
// polling checks rely on.
std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A headless shell whose messages go to `record` and whose exit requests land in `exit_code_`,
// with the update service registered on it against `server_` and signed by `keys_`.
class UpdaterPlugin : public ::testing::Test {
 protected:
  // The shell reports version 2.3.195, the same as `current_version` in `options()`.
  UpdaterPlugin()
      : shell_(
            shell::ShellConfig{&table_, nullptr, "2.3.195", "", std::nullopt, {}}, [this](const Json& m) { record(m); },
            [this](int code) { exit_code_ = code; }) {
    dir_ = fakes::make_private_dir("tessivane-upd");
    fs::create_directories(dir_ / "downloads");
  }
  ~UpdaterPlugin() override { fs::remove_all(dir_); }

  // Points the service at the fake server's manifest, trusts `keys_`, and downloads under the
  // fixture's private folder.
  UpdaterOptions options() {
    UpdaterOptions o;
    o.endpoint = server_.manifest_url();
    o.pubkey = keys_.public_key_base64();
    o.current_version = "2.3.195";
    o.download_root = dir_ / "downloads";
    return o;
  }
  // An ASSERT here ends the test before its body when registration fails.
  void SetUp() override { ASSERT_TRUE(register_update_service(shell_, runtime_, options())); }

  // Called from shell threads, hence the lock; messages without a `callback` default to 0 and so
  // never match `kChannel`.
  void record(const Json& message) {
    std::lock_guard lock(mutex_);
    if (message.value("callback", 0u) == kChannel) channel_.push_back(message["data"]);
  }
  // Returns a copy under the lock so callers can iterate while the shell keeps appending.
  std::vector<Json> channel() {
    std::lock_guard lock(mutex_);
    return channel_;
  }

  // The promise is shared so the responder may outlive this call. If the responder is destroyed
  // unanswered, the future throws `std::future_error`, which the download-and-install test
  // expects.
  std::future<shell::Answer> invoke_async(const std::string& name, Json args = Json::object()) {
    auto promise = std::make_shared<std::promise<shell::Answer>>();
    auto future = promise->get_future();
    shell::Call call;
    call.name = name;
    call.args = std::move(args);
    call.responder = shell::Responder([promise](shell::Answer a) { promise->set_value(std::move(a)); });
    shell_.invoke(std::move(call));
    return future;
  }
  // Turns a missing answer after 15 s into an error, so a stuck command fails the test rather than
  // hanging it.
  shell::Answer invoke(const std::string& name, Json args = Json::object()) {
    auto future = invoke_async(name, std::move(args));
    if (future.wait_for(15s) != std::future_status::ready) return std::unexpected(std::string("no answer"));
    return future.get();
  }

  // An installer that writes its arguments to a marker file, padded to span several chunks.
  std::string installer(std::size_t padding = 0) {
    // `printf '%s\n' "$@"` writes one argument per line, and a bare "\n" when there are none. The
    // padding comment only makes the package large enough to arrive in several chunks.
    return "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + marker().string() + "'\nexit 0\n# " + std::string(padding, 'x') +
           "\n";
  }
  fs::path marker() const { return dir_ / "installer-ran"; }
  // Throws if the check fails or answers null, so callers get a rid only for an offered update.
  std::uint64_t check_rid() {
    auto found = invoke("plugin:updater|check");
    if (!found || !found->is_object()) throw std::runtime_error("no update offered");
    return (*found)["rid"].get<std::uint64_t>();
  }
  bool downloads_empty() const { return fs::is_empty(dir_ / "downloads"); }

  shell::PermissionTable table_ = config::make_permission_table();
  std::mutex mutex_;
  std::vector<Json> channel_;
  // -100 marks that the shell was never asked to exit; tests compare against it to prove no
  // installer ran.
  std::atomic<int> exit_code_{-100};
  fs::path dir_;
  fakes::MinisignKeys keys_;
  fakes::FakeUpdateServer server_;
  shell::HeadlessShell shell_;
  runtime::Runtime runtime_;  // last: its pools end before anything they use
};

// The install mode of the configuration's entry, not a fixed one, picks the installer's switches.
TEST_F(UpdaterPlugin, TheConfiguredInstallModeReachesTheInstaller) {
  // The trusted comment names both the version and the package file.
  server_.publish("2.4.0", installer(), keys_.sign(installer(), "version:2.4.0 file:tessivane-2.4.0-linux-x86_64"));
  struct Case {
    config::InstallMode mode;
    const char* arguments;  // as the installer printed them, one a line
  };
  // Passive and quiet each add one switch, while basicUi passes none, so the installer prints an
  // empty line.
  for (const Case& c : {Case{config::InstallMode::passive, "--passive\n"}, Case{config::InstallMode::basicUi, "\n"},
                        Case{config::InstallMode::quiet, "--quiet\n"}}) {
    fs::remove(marker());
    // Options come from a configuration entry through `updater_options`, not from the fixture, so
    // the mode is read from configuration.
    auto options =
        updater_options(config::to_json({{server_.manifest_url()}, keys_.public_key_base64(), c.mode}), "2.3.195");
    ASSERT_TRUE(options) << options.error();
    options->download_root = dir_ / "downloads";
    // Each case has its own shell, so its exit code is separate from the fixture's.
    std::atomic<int> exited{-1};
    shell::HeadlessShell shell(shell::ShellConfig{&table_, nullptr, "2.3.195", "", std::nullopt, {}}, nullptr,
                               [&](int code) { exited = code; });
    auto service = UpdateService::create(shell, *options);
    ASSERT_TRUE(service) << service.error();
    auto update = (*service)->check();
    ASSERT_TRUE(update && *update) << (update ? "nothing newer" : update.error());
    auto installed = (*service)->download_and_install(**update);
    ASSERT_TRUE(installed) << installed.error();
    EXPECT_EQ(exited, 0);
    // The installer may still be writing, so the test waits until the marker holds text.
    ASSERT_TRUE(eventually([&] { return fs::exists(marker()) && !read_file(marker()).empty(); }));
    EXPECT_EQ(read_file(marker()), c.arguments) << config::install_mode_name(c.mode);
  }
}

TEST_F(UpdaterPlugin, CheckAnswersNullWhenNothingIsNewer) {
  // Equal, older, a pre-release of the current version and an older major must all answer null.
  for (const char* version : {"2.3.195", "2.3.194", "2.3.195-rc.1", "1.9.0"}) {
    server_.serve_manifest({{"version", version}, {"platforms", Json::object()}});
    auto answer = invoke("plugin:updater|check");
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_TRUE(answer->is_null()) << version;
  }
  // A 204 with an empty body also means nothing newer.
  server_.serve_manifest_reply({204, "", ""});
  auto answer = invoke("plugin:updater|check");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE(answer->is_null());
}

TEST_F(UpdaterPlugin, CheckAnswersTheRecordThatTheUpdateBoxReads) {
  server_.publish("2.4.0", installer(), keys_.sign(installer(), "version:2.4.0"), "Faster pairing");
  auto answer = invoke("plugin:updater|check");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_TRUE((*answer)["rid"].is_number_unsigned());
  EXPECT_EQ((*answer)["currentVersion"], "2.3.195");
  EXPECT_EQ((*answer)["version"], "2.4.0");
  EXPECT_EQ((*answer)["date"], "2026-12-01T10:00:00Z");
  EXPECT_EQ((*answer)["body"], "Faster pairing");
  // A check fetches only the manifest, never the package.
  EXPECT_EQ(server_.requests(), std::vector<std::string>{"/update.json"});
  // Each check hands out a handle of its own.
  EXPECT_NE(invoke("plugin:updater|check").value()["rid"], (*answer)["rid"]);
}

TEST_F(UpdaterPlugin, CheckFailuresAreClearTexts) {
  // A newer release offering a package only for another platform must fail with "no package for
  // linux-x86_64".
  Json newer_without_package = {{"version", "2.4.0"}, {"platforms", {{"windows-x86_64", Json::object()}}}};
  struct Case {
    fakes::HttpReply reply;
    std::string error;
  };
  for (const Case& c :
       {Case{{500, "", "oops"}, "The update server answered HTTP 500 Internal Server Error"},
        Case{{404, "", ""}, "The update server answered HTTP 404 Not Found"},
        Case{{200, "", "<html>"}, "Invalid update manifest: the reply is not JSON"},
        Case{{200, "", newer_without_package.dump()}, "Invalid update manifest: no package for linux-x86_64"}}) {
    server_.serve_manifest_reply(c.reply);
    auto answer = invoke("plugin:updater|check");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
}

// The service set up from the configuration the shell was given: its updater entry.
TEST(UpdaterSetup, UnreachableServerAndBadConfigurationAreTheErrorOfEveryUse) {
  shell::PermissionTable table = config::make_permission_table();
  fakes::MinisignKeys keys;
  // The configured service downloads into the temporary folder and sweeps it at start: a private one.
  const fs::path temporary = fakes::make_private_dir("tessivane-setup");
  // TMPDIR is replaced by a private folder, so the sweep at start touches nothing else.
  const std::string previous = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
  ::setenv("TMPDIR", temporary.c_str(), 1);
  // The destructor restores TMPDIR even when an ASSERT returns early; an empty previous value is
  // restored as unset.
  struct Restore {
    std::string previous;
    fs::path temporary;
    ~Restore() {
      if (previous.empty())
        ::unsetenv("TMPDIR");
      else
        ::setenv("TMPDIR", previous.c_str(), 1);
      fs::remove_all(temporary);
    }
  } restore{previous, temporary};
  // Wraps an updater configuration in the plugins object the shell receives.
  auto entry = [&](std::vector<std::string> endpoints, std::string pubkey) {
    return Json{{"updater", config::to_json({std::move(endpoints), std::move(pubkey), config::InstallMode::quiet})}};
  };
  Json no_mode = entry({"http://127.0.0.1:1/update.json"}, keys.public_key_base64());
  // A `windows` object without `installMode` is refused with the list of allowed modes.
  no_mode["updater"]["windows"] = Json::object();
  Json bad_endpoints = entry({}, keys.public_key_base64());
  // `endpoints` given as one string instead of a list.
  bad_endpoints["updater"]["endpoints"] = "http://127.0.0.1:1/update.json";
  struct Case {
    Json plugins;
    std::string error;
  };
  for (const Case& c :
       {Case{entry({"http://127.0.0.1:1/update.json"}, keys.public_key_base64()),
             "Could not fetch the update manifest: "},
        Case{entry({"http://127.0.0.1:1/update.json"}, "not-a-key"), "Invalid update public key: not Base64 text"},
        Case{entry({}, keys.public_key_base64()), "Update service not configured: no update endpoint"},
        Case{Json(), "Update service not configured: the configuration has no updater entry"},
        Case{Json{{"updater", "quiet"}}, "Update service not configured: the updater entry is not an object"},
        Case{bad_endpoints, "Update service not configured: `endpoints` is not a list of addresses"},
        Case{no_mode, "Update service not configured: `windows.installMode` is not one of basicUi, passive, quiet"}}) {
    shell::HeadlessShell shell(shell::ShellConfig{&table, nullptr, "2.3.195", "", std::nullopt, c.plugins}, nullptr,
                               nullptr);
    runtime::Runtime runtime;
    // Registration succeeds even with a bad configuration; the error surfaces at each use, and a
    // second registration is refused.
    ASSERT_TRUE(register_update_service(shell, runtime));
    EXPECT_FALSE(register_update_service(shell, runtime));  // once only
    std::promise<shell::Answer> answered;
    shell::Call call;
    call.name = "plugin:updater|check";
    call.responder = shell::Responder([&](shell::Answer a) { answered.set_value(std::move(a)); });
    shell.invoke(std::move(call));
    auto answer = answered.get_future().get();
    ASSERT_FALSE(answer);
    // Compared as a prefix because the fetch failure has a variable tail.
    EXPECT_EQ(answer.error().rfind(c.error, 0), 0u) << answer.error();
    // When the service itself is unavailable, its error must be the same text the command
    // answered.
    if (auto service = update_service(shell); !service) {
      EXPECT_EQ(service.error(), answer.error());
    }
  }
}

TEST_F(UpdaterPlugin, DownloadAndInstallReportsProgressThenRunsTheVerifiedInstaller) {
  // 300,000 padding bytes so progress arrives in several chunks.
  const std::string package = installer(300'000);
  server_.publish("2.4.0", package, keys_.sign(package, "version:2.4.0 file:tessivane-2.4.0-linux-x86_64"));
  auto pending = invoke_async("plugin:updater|download_and_install",
                              {{"rid", check_rid()}, {"onEvent", "__CHANNEL__:" + std::to_string(kChannel)}});
  // After a verified install the shell is asked to exit with code 0.
  ASSERT_TRUE(eventually([&] { return exit_code_ == 0; }));
  ASSERT_TRUE(eventually([&] { return fs::exists(marker()) && !read_file(marker()).empty(); }));
  EXPECT_EQ(read_file(marker()), "--quiet\n");

  // The final channel message carries `end`, so waiting for it means every event has arrived.
  ASSERT_TRUE(eventually([&] { return !channel().empty() && channel().back().contains("end"); }));
  auto messages = channel();
  ASSERT_GE(messages.size(), 4u);  // Started, at least two chunks, Finished, end
  std::uint64_t sum = 0;
  // Each message's `index` equals its position; the last is only the end marker.
  for (std::size_t i = 0; i < messages.size(); ++i) {
    EXPECT_EQ(messages[i]["index"], i);
    if (i + 1 == messages.size()) break;
    const Json& m = messages[i]["message"];
    // The first message is Started with the full length, the second to last is Finished, and every
    // other one is Progress, whose `chunkLength` values must sum to the package size.
    if (i == 0) {
      EXPECT_EQ(m, (Json{{"event", "Started"}, {"data", {{"contentLength", package.size()}}}}));
    } else if (i + 2 == messages.size()) {
      EXPECT_EQ(m, (Json{{"event", "Finished"}}));
    } else {
      EXPECT_EQ(m["event"], "Progress");
      sum += m.at("data").at("chunkLength").get<std::uint64_t>();
    }
  }
  EXPECT_EQ(sum, package.size());
  EXPECT_EQ(messages.back(), (Json{{"index", messages.size() - 1}, {"end", true}}));

  // The package sat in a folder of its own that nobody else may enter.
  auto folder = fs::directory_iterator(dir_ / "downloads")->path();
  // The download folder's permission bits must be exactly owner-only.
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  // The panel is ending: the page gets no answer and so never asks for a restart (the task
  // drops its responder unanswered).
  ASSERT_EQ(pending.wait_for(5s), std::future_status::ready);
  // A dropped responder breaks the promise, so `get` throws instead of returning an answer.
  EXPECT_THROW(pending.get(), std::future_error);
}

TEST_F(UpdaterPlugin, RefusedPackagesAreNeverRun) {
  const std::string package = installer();
  struct Case {
    const char* name;
    std::string served;
    std::string signature;
    fakes::HttpReply reply;
    std::string error;
  };
  // Tampered appends a line after signing, legacy signs with the older signature form, and the
  // next case's trusted comment names another version. The last serves a 404 for the package.
  const std::vector<Case> cases = {
      {"tampered",
       package + "rm -rf ~\n",
       keys_.sign(package, "version:2.4.0"),
       {},
       "Update signature rejected: the package does not match its signature"},
      {"legacy",
       package,
       keys_.sign(package, "version:2.4.0", true),
       {},
       "Update signature rejected: legacy Ed signature"},
      {"older release's signature",
       package,
       keys_.sign(package, "version:2.3.100"),
       {},
       "Update signature rejected: the trusted comment \"version:2.3.100\" does not name the offered version 2.4.0"},
      {"missing package",
       package,
       keys_.sign(package, "version:2.4.0"),
       {404, "", ""},
       "Could not download the update: HTTP 404 Not Found"},
  };
  for (const Case& c : cases) {
    {
      std::lock_guard lock(mutex_);
      channel_.clear();
    }
    server_.publish("2.4.0", c.served, c.signature);
    // Cases whose reply status is not 200 replace the package response with that reply.
    if (c.reply.status != 200) server_.serve_package_reply(c.reply);
    auto answer = invoke("plugin:updater|download_and_install",
                         {{"rid", check_rid()}, {"onEvent", "__CHANNEL__:" + std::to_string(kChannel)}});
    ASSERT_FALSE(answer) << c.name;
    EXPECT_EQ(answer.error().rfind(c.error, 0), 0u) << c.name << ": " << answer.error();
    // A refused package leaves no exit request, no marker and no download folder, yet its channel
    // still ends.
    EXPECT_EQ(exit_code_, -100) << c.name;
    EXPECT_FALSE(fs::exists(marker())) << c.name;
    EXPECT_TRUE(downloads_empty()) << c.name;  // a refused package is deleted
    ASSERT_FALSE(channel().empty()) << c.name;
    EXPECT_TRUE(channel().back().contains("end")) << c.name;
  }
}

// The panel ends with a download in flight: it stops, and its partial file goes with its folder.
TEST_F(UpdaterPlugin, EndingThePanelStopsADownloadInFlight) {
  // The published package is empty, but the streamed reply overrides it with an endless body of
  // 4096 bytes every 50 ms.
  server_.publish("2.4.0", "", keys_.sign("", "version:2.4.0"));
  server_.serve_package_reply(fakes::StreamedPackage{std::nullopt, UINT64_MAX, 4096, 50ms});
  auto pending = invoke_async("plugin:updater|download",
                              {{"rid", check_rid()}, {"onEvent", "__CHANNEL__:" + std::to_string(kChannel)}});
  // Waits until bytes are flowing and the download folder exists before ending.
  ASSERT_TRUE(eventually([&] { return server_.package_bytes_sent() > 0 && !downloads_empty(); }));
  // Ending removes the folder before returning, so it is checked at once.
  end_downloads(shell_);
  EXPECT_TRUE(downloads_empty());
  const bool ended = pending.wait_for(10s) == std::future_status::ready;
  if (!ended) (*update_service(shell_))->end();  // lets the test fail, not hang
  ASSERT_TRUE(ended);
  auto answer = pending.get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Could not download the update: aborted");
}

// A length of 0 is a length: the page is told 0, not that none was given.
TEST_F(UpdaterPlugin, AnEmptyPackageAnnouncesALengthOfZero) {
  // An empty package is published, so Started must carry a `contentLength` of 0.
  server_.publish("2.4.0", "", keys_.sign("", "version:2.4.0"));
  (void)invoke("plugin:updater|download",
               {{"rid", check_rid()}, {"onEvent", "__CHANNEL__:" + std::to_string(kChannel)}});
  ASSERT_FALSE(channel().empty());
  EXPECT_EQ(channel().front()["message"], (Json{{"event", "Started"}, {"data", {{"contentLength", 0}}}}));
}

TEST_F(UpdaterPlugin, DownloadThenInstallAndTheirArgumentErrors) {
  const std::string package = installer();
  server_.publish("2.4.0", package, keys_.sign(package, "version:2.4.0"));
  const std::uint64_t rid = check_rid();
  const std::string channel_arg = "__CHANNEL__:" + std::to_string(kChannel);

  // Install before download names the rid; an unknown rid asks for a check; a missing `rid` or
  // `onEvent` is an argument error; an unknown command is refused by the permission table.
  EXPECT_EQ(invoke("plugin:updater|install", {{"rid", rid}}).error(),
            "The update with resource id " + std::to_string(rid) + " has not been downloaded");
  EXPECT_EQ(invoke("plugin:updater|install", {{"rid", 999}}).error(),
            "No update with resource id 999: check for updates first");
  EXPECT_EQ(invoke("plugin:updater|install", Json::object()).error(),
            "invalid args `rid` for command `install`: expected a resource id");
  EXPECT_EQ(invoke("plugin:updater|download_and_install", {{"rid", rid}}).error(),
            "invalid args `onEvent` for command `download_and_install`: expected a channel");
  EXPECT_EQ(invoke("plugin:updater|nothing").error(), "Command plugin:updater|nothing not allowed by ACL");

  // A plain download answers null and neither runs the installer nor asks the shell to exit.
  auto downloaded = invoke("plugin:updater|download", {{"rid", rid}, {"onEvent", channel_arg}});
  ASSERT_TRUE(downloaded) << downloaded.error();
  EXPECT_TRUE(downloaded->is_null());
  EXPECT_EQ(exit_code_, -100);
  EXPECT_FALSE(fs::exists(marker()));

  // Install is started without waiting, because the shell exits rather than answering; success is
  // read from the exit code and the marker.
  invoke_async("plugin:updater|install", {{"rid", rid}});
  ASSERT_TRUE(eventually([&] { return exit_code_ == 0; }));
  EXPECT_TRUE(eventually([&] { return fs::exists(marker()) && read_file(marker()) == "--quiet\n"; }));
}

}  // namespace
}  // namespace tessivane::updater
