// What the servers on the update path may do to the panel: send too much, send too slowly, step
// down to plain http, hand over another signed file, and what the panel leaves behind. Against
// the stand-in update server (over http and over https with a test certificate) and packages
// signed by the real minisign tool.
#include "eventually.h"
#include "update_path_fixture.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <future>
#include <thread>

namespace tessivane::updater {
namespace {

using namespace std::chrono_literals;

class UpdateBounds : public UpdatePathTest {};

TEST_F(UpdateBounds, OversizedRepliesAreRefusedOnceTheyPassTheBound) {
  FakeUpdateServer server;
  // Notes that fill the manifest to the brim still reach the page whole.
  const std::string notes(kMaxManifestBytes - 2000, 'n');
  server.serve_manifest(
      server.manifest_for("2.4.0", server.package_url(kPackageName), keys_.sign(package_, kComment), notes));
  auto near = service(options(server))->check();
  ASSERT_TRUE(near && *near) << (near ? "nothing offered" : near.error());
  EXPECT_EQ((*near)->body, notes);

  server.serve_manifest(server.manifest_for("2.4.0", server.package_url(kPackageName), keys_.sign(package_, kComment),
                                            std::string(kMaxManifestBytes, 'n')));
  auto over = service(options(server))->check();
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "Could not fetch the update manifest: reply body larger than 1048576 bytes");

  struct Case {
    const char* name;
    StreamedPackage package;
    std::uint64_t bound;
    std::uint64_t most_sent;  // body bytes the server gets out before the panel hangs up
  };
  constexpr std::uint64_t kSmall = 4 << 20;  // the test's own bound, so the endless body stays cheap
  const Case cases[] = {
      // Refused on the head alone: next to nothing of the body is ever taken.
      {"announces more than the bound", {kMaxPackageBytes + 1}, kMaxPackageBytes, kInFlightSlack},
      {"no length, without end", {std::nullopt}, kSmall, kSmall + kInFlightSlack},
      {"a false length, without end", {kSmall / 2}, kSmall, kSmall + kInFlightSlack},
      // At the bound is still within it.
      {"announced at the bound", {kSmall, kSmall}, kSmall, kSmall},
      {"no length, ending at the bound", {std::nullopt, kSmall}, kSmall, kSmall},
  };
  for (const Case& c : cases) {
    FakeUpdateServer host;
    offer(host, host.package_url(kPackageName));
    host.serve_package_reply(c.package);
    UpdaterOptions o = options(host);
    o.package.max_bytes = c.bound;
    auto updater = service(o);
    auto downloaded = updater->download(offered(*updater));
    ASSERT_FALSE(downloaded) << c.name;
    if (c.package.bytes <= c.bound || (c.package.content_length && *c.package.content_length < c.bound)) {
      // The body ends within the bound, so the signature is what refuses it.
      EXPECT_TRUE(downloaded.error().starts_with("Update signature rejected: ")) << downloaded.error();
    } else {
      EXPECT_EQ(downloaded.error(), "Could not download the update: " + package_too_large(c.bound)) << c.name;
    }
    EXPECT_EQ(folders(), 0u) << c.name;
    EXPECT_TRUE(eventually([&] { return host.open_package_streams() == 0; })) << c.name << ": the panel never hung up";
    EXPECT_LE(host.package_bytes_sent(), c.most_sent) << c.name;
  }
}

// The panel's end stops a download in flight and takes its partial file with it.
TEST_F(UpdateBounds, TheEndOfThePanelAbortsADownloadInFlight) {
  FakeUpdateServer server;
  offer(server, server.package_url(kPackageName));
  server.serve_package_reply(StreamedPackage{std::nullopt, UINT64_MAX, 4096, 100ms});
  auto updater = service(options(server));
  const Update update = offered(*updater);
  auto running = std::async(std::launch::async, [&] { return updater->download(update); });
  ASSERT_TRUE(eventually([&] { return server.package_bytes_sent() > 0 && folders() == 1; }));
  updater->end();
  EXPECT_EQ(folders(), 0u);
  ASSERT_EQ(running.wait_for(10s), std::future_status::ready);
  auto ended = running.get();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), "Could not download the update: aborted");
  // Asked after the end, a download never reaches the server.
  const std::size_t asked = server.requests().size();
  auto after = updater->download(update);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error(), "Could not download the update: aborted");
  EXPECT_EQ(server.requests().size(), asked);
  EXPECT_EQ(folders(), 0u);
}

TEST_F(UpdateBounds, AnHttpsPathNeverStepsDownToHttp) {
  FakeUpdateServer secure(FakeUpdateServer::Transport::https);
  FakeUpdateServer plain;
  plain.serve_package(package_);

  // Trusted through the setting alone, the stand-in's certificate carries the whole update.
  offer(secure, secure.package_url(kPackageName));
  secure.serve_package(package_);
  auto updater = service(options(secure));
  auto downloaded = updater->download(offered(*updater));
  ASSERT_TRUE(downloaded) << downloaded.error();
  UpdaterOptions untrusted = options(secure);
  untrusted.ca_file.clear();
  auto refused = service(untrusted)->check();
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("Could not fetch the update manifest: ")) << refused.error();

  offer(secure, plain.package_url(kPackageName));
  auto stepped_down = service(options(secure))->check();
  ASSERT_FALSE(stepped_down);
  EXPECT_EQ(stepped_down.error(), "Invalid update manifest: the package address " + plain.package_url(kPackageName) +
                                      " is plain http, but the manifest came over https");

  offer(secure, secure.package_url(kPackageName));
  secure.serve_package_reply(fakes::Redirect{plain.package_url(kPackageName)});
  updater = service(options(secure));
  downloaded = updater->download(offered(*updater));
  ASSERT_FALSE(downloaded);
  EXPECT_TRUE(downloaded.error().starts_with(
      "Could not download the update: the update path started on https and may not leave it"))
      << downloaded.error();
  EXPECT_TRUE(plain.requests().empty());
}

// Connects nowhere: the endpoint is judged when the service is made.
TEST_F(UpdateBounds, PlainHttpEndpointsOnlyOnLoopback) {
  const std::pair<const char*, bool> cases[] = {
      {"http://127.0.0.1:1/update.json", true},          {"http://[::1]:1/update.json", true},
      {"http://localhost:1/update.json", true},          {"https://updates.example.net/update.json", true},
      {"http://updates.example.net/update.json", false}, {"http://192.168.1.20:8080/update.json", false},
      {"http://127.example.net/update.json", false},
  };
  for (auto [endpoint, accepted] : cases) {
    UpdaterOptions o;
    o.endpoint = endpoint;
    o.pubkey = keys_.public_key_base64();
    o.current_version = "2.3.195";
    o.download_root = root_;
    auto made = UpdateService::create(shell_, o);
    EXPECT_EQ(made.has_value(), accepted) << endpoint;
    if (!accepted && !made) {
      EXPECT_EQ(made.error(), "Update service not configured: the update endpoint " + std::string(endpoint) +
                                  " is plain http; http is accepted only on a loopback address");
    }
  }
}

TEST_F(UpdateBounds, ASignedFileNameMustBeThePackagesOwn) {
  FakeUpdateServer server;
  server.serve_package(package_);
  struct Case {
    std::string name;  // the last segment of the package's address, as the manifest gives it
    const char* comment;
    bool accepted;
  };
  const Case cases[] = {
      {"tessivane-2.4.0-windows-x86_64.exe", kComment, false},
      {"tessivane-2.4.0-linux-x86_64", "version:2.4.0 file:tessivane-2.4.0-windows-x86_64.exe", false},
      {"tessivane-2.4.0-linux-x86_64", kComment, true},
      {"tessivane-2.4.0-linux-x86_64?mirror=2", kComment, true},
      {"tessivane%2D2.4.0-linux-x86_64", kComment, true},
      {"tessivane-2.4.0-windows-x86_64.exe", "version:2.4.0", true},  // signed before the field existed
      {"tessivane-2.4.0-linux-x86_64",
       "version:2.4.0 file:tessivane-2.4.0-linux-x86_64 file:tessivane-2.4.0-windows-x86_64.exe", false},
  };
  for (const Case& c : cases) {
    offer(server, server.package_url(c.name), c.comment);
    auto updater = service(options(server));
    auto downloaded = updater->download(offered(*updater));
    EXPECT_EQ(downloaded.has_value(), c.accepted) << c.name << " / " << c.comment;
    if (!c.accepted && !downloaded) {
      EXPECT_TRUE(downloaded.error().starts_with("Update signature rejected: the package was signed as the file "))
          << downloaded.error();
    }
    updater->end();
    EXPECT_EQ(folders(), 0u) << c.name;
  }
}

TEST_F(UpdateBounds, NoDownloadIsLeftBehind) {
  FakeUpdateServer server;
  offer(server, server.package_url(kPackageName));
  server.serve_package(package_);

  // Folders that ended panels left go at the next start; a running panel's stay, whoever's
  // process it is. The other panel is a child that holds its folder as a panel does, until it
  // is killed.
  const fs::path left = root_ / "tessivane-update-a1b2c3";  // not held: its panel has ended
  const fs::path held = root_ / "tessivane-update-d4e5f6";
  fs::create_directories(left / "partial");
  fs::create_directories(held / "partial");
  // Other folders of the panel's in the same root (a shell's address, the tray's icons) are not
  // downloads, whoever holds them.
  const fs::path others[] = {root_ / "tessivane-address-x1y2z3", root_ / "tessivane-tray-icons-q7",
                             root_ / "tessivane-update"};
  for (const auto& other : others) fs::create_directories(other / "inside");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t other = ::fork();
  if (other == 0) {
    int fd = ::open(held.c_str(), O_RDONLY | O_DIRECTORY);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    ::pause();
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  auto updater = service(options(server));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(held));
  for (const auto& other : others) EXPECT_TRUE(fs::exists(other / "inside")) << other;
  for (const auto& other : others) fs::remove_all(other);
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::close(ready[0]), ::close(ready[1]);
  updater = service(options(server));
  EXPECT_FALSE(fs::exists(held));

  // A second download of the same update takes the first one's place.
  const Update update = offered(*updater);
  auto first = updater->download(update);
  auto second = updater->download(update);
  ASSERT_TRUE(first && second);
  EXPECT_EQ(folders(), 1u);
  EXPECT_FALSE(fs::exists(first->file()));
  EXPECT_EQ(updater->downloaded(update.rid)->file(), second->file());

  // The panel ends without installing: the package goes, and is no longer offered for install.
  updater->end();
  EXPECT_EQ(folders(), 0u);
  EXPECT_FALSE(updater->downloaded(update.rid));

  // An installer that cannot be started leaves its folder to go at the end like any other.
  updater = service(options(server));
  auto unstartable = updater->download(offered(*updater));
  ASSERT_TRUE(unstartable) << unstartable.error();
  fs::remove(unstartable->file());
  ASSERT_FALSE(updater->install(*unstartable));
  updater->end();
  EXPECT_EQ(folders(), 0u);

  // An installer that was started keeps its folder.
  updater = service(options(server));
  auto package = updater->download(offered(*updater));
  ASSERT_TRUE(package) << package.error();
  ASSERT_TRUE(updater->install(*package));
  updater->end();
  EXPECT_TRUE(fs::exists(package->file()));
}

}  // namespace
}  // namespace tessivane::updater
