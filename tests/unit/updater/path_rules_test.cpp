// The rules of the whole update path beyond the size bounds: what a reply's head and trailers may
// take, which transfer codings are taken, the pace and deadline of a package, where a loopback
// http path may go on to, and a check without a temporary folder.
#include "eventually.h"
#include "http/client.h"
#include "update_path_fixture.h"

#include <cstdlib>
#include <future>

namespace tessivane::updater {
namespace {

using namespace std::chrono_literals;

class UpdatePathRules : public UpdatePathTest {};

// Trailer lines after a chunked body, which the HTTP library would keep without end, and a
// transfer coding it would undo without weighing what it writes.
TEST_F(UpdatePathRules, EndlessTrailersAndForeignCodingsEndTheExchange) {
  const std::string too_much = "reply head and trailers larger than " + std::to_string(http::kMaxHeadBytes) + " bytes";
  const std::string gzip = "reply with the transfer coding \"gzip\" refused: only chunked is taken";
  struct Case {
    const char* name;
    FakeUpdateServer::Transport transport;
    StreamedPackage reply;
    std::string cause;
  };
  auto trailers = [](std::string line) {
    return StreamedPackage{.content_length = std::nullopt,
                           .bytes = 100,
                           .transfer_coding = "chunked",
                           .trailer_bytes = UINT64_MAX,
                           .trailer_line = line};
  };
  const Case cases[] = {
      {"5-byte trailer lines", FakeUpdateServer::Transport::http, trailers("a:b\r\n"), too_much},
      {"57-byte trailer lines", FakeUpdateServer::Transport::http, trailers("x-t:" + std::string(51, 'v') + "\r\n"),
       too_much},
      {"trailers over https", FakeUpdateServer::Transport::https, trailers("a:b\r\n"), too_much},
      {"gzip on the wire", FakeUpdateServer::Transport::http,
       StreamedPackage{.content_length = std::nullopt, .bytes = 100, .transfer_coding = "gzip, chunked"}, gzip},
  };
  for (const Case& c : cases) {
    FakeUpdateServer host(c.transport);
    // The manifest first: the same reply where the check expects it.
    UpdaterOptions o = options(host);
    o.endpoint = host.package_url("update.json");
    host.serve_package_reply(c.reply);
    auto checked = service(o)->check();
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error(), "Could not fetch the update manifest: " + c.cause) << c.name;

    offer(host, host.package_url(kPackageName));
    auto updater = service(options(host));
    auto downloaded = updater->download(offered(*updater));
    ASSERT_FALSE(downloaded) << c.name;
    EXPECT_EQ(downloaded.error(), "Could not download the update: " + c.cause) << c.name;
    EXPECT_EQ(folders(), 0u) << c.name;
    EXPECT_TRUE(eventually([&] { return host.open_package_streams() == 0; })) << c.name << ": the panel never hung up";
    EXPECT_LE(host.package_bytes_sent(), 2 * (http::kMaxHeadBytes + kInFlightSlack)) << c.name;
  }
}

// The pace is an average from the start: neither a steady trickle nor bursts between long pauses
// keep a download alive, and either ends it at the grace's end. The test's own figures (4 KiB/s
// after 2 s) stand for the product's.
TEST_F(UpdatePathRules, ADownloadBelowItsPaceEndsWhateverItsRhythm) {
  struct Case {
    const char* name;
    StreamedPackage package;
  };
  const Case cases[] = {
      {"a steady trickle above 1 KiB/s", {std::nullopt, UINT64_MAX, 110, 50ms}},  // 2,200 B/s
      {"bursts between long pauses", {std::nullopt, UINT64_MAX, 16 << 10, 5s}},
  };
  for (const Case& c : cases) {
    FakeUpdateServer server;
    offer(server, server.package_url(kPackageName));
    server.serve_package_reply(c.package);
    UpdaterOptions o = options(server);
    o.package.pace = {.min_bytes_per_second = 4096, .grace = 2s};
    auto updater = service(o);
    const Update update = offered(*updater);
    auto running = std::async(std::launch::async, [&] { return updater->download(update); });
    if (running.wait_for(60s) != std::future_status::ready) updater->end();  // lets the test fail, not hang
    auto downloaded = running.get();
    ASSERT_FALSE(downloaded) << c.name;
    EXPECT_EQ(downloaded.error(),
              "Could not download the update: the download fell below an average of 4096 bytes a second")
        << c.name;
    EXPECT_EQ(folders(), 0u) << c.name;
  }
}

// The product's own pace and time: a package of real size over a slowish line is still taken.
TEST_F(UpdatePathRules, AGoodLineClearsThePackagesPace) {
  FakeUpdateServer server;
  constexpr std::uint64_t kSize = 20 << 20;
  offer(server, server.package_url(kPackageName));
  server.serve_package_reply(StreamedPackage{kSize, kSize, 64 << 10, 125ms});  // 512 KiB/s
  auto updater = service(options(server));
  auto downloaded = updater->download(offered(*updater));
  ASSERT_FALSE(downloaded);
  // The body arrived whole: only its signature (made for another file) refuses it.
  EXPECT_TRUE(downloaded.error().starts_with("Update signature rejected: ")) << downloaded.error();
  EXPECT_EQ(server.package_bytes_sent(), kSize);
}

// The pace is owed only once its grace is over: a server slow to answer, then quick, is kept.
TEST_F(UpdatePathRules, ASlowFirstAnswerWithinTheGraceIsKept) {
  FakeUpdateServer server;
  constexpr std::uint64_t kSize = 1 << 20;
  offer(server, server.package_url(kPackageName));
  server.serve_package_reply(StreamedPackage{.content_length = kSize, .bytes = kSize, .delay = 2s});
  UpdaterOptions o = options(server);
  o.package.pace = {.min_bytes_per_second = 4096, .grace = 5s};
  auto updater = service(o);
  auto downloaded = updater->download(offered(*updater));
  ASSERT_FALSE(downloaded);
  // The body arrived whole: only its signature (made for another file) refuses it.
  EXPECT_TRUE(downloaded.error().starts_with("Update signature rejected: ")) << downloaded.error();
  EXPECT_EQ(server.package_bytes_sent(), kSize);
}

// Past the deadline a download ends, however well it keeps its pace.
TEST_F(UpdatePathRules, ADownloadEndsAtItsDeadline) {
  FakeUpdateServer server;
  offer(server, server.package_url(kPackageName));
  server.serve_package_reply(StreamedPackage{std::nullopt, UINT64_MAX, 4096, 100ms});
  UpdaterOptions o = options(server);
  o.package.deadline = 2s;
  auto updater = service(o);
  auto downloaded = updater->download(offered(*updater));
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "Could not download the update: the download did not end within 2 seconds");
  EXPECT_EQ(folders(), 0u);
}

// The manifest's own rule holds for the package and its redirects: from a loopback http manifest
// on to https or another loopback address only.
TEST_F(UpdatePathRules, ALoopbackHttpPathGoesOnOnlyToHttpsOrLoopback) {
  FakeUpdateServer plain;
  FakeUpdateServer secure(FakeUpdateServer::Transport::https);
  secure.serve_package(package_);
  UpdaterOptions o = options(plain);
  o.ca_file = secure.ca_file();

  const std::string away = "http://192.0.2.1/" + std::string(kPackageName);  // never connected to
  offer(plain, away);
  auto named_away = service(o)->check();
  ASSERT_FALSE(named_away);
  EXPECT_EQ(named_away.error(), "Invalid update manifest: the package address " + away +
                                    " is plain http, which is accepted only on a loopback address");

  offer(plain, secure.package_url(kPackageName));
  auto updater = service(o);
  auto downloaded = updater->download(offered(*updater));
  EXPECT_TRUE(downloaded) << downloaded.error();

  offer(plain, plain.package_url(kPackageName));
  plain.serve_package_reply(fakes::Redirect{away});
  updater = service(o);
  downloaded = updater->download(offered(*updater));
  ASSERT_FALSE(downloaded);
  EXPECT_EQ(downloaded.error(), "Could not download the update: the address " + away +
                                    " is plain http, which is accepted only on a loopback address");
  EXPECT_EQ(folders(), 1u);  // the package taken from https above, until its service ends
}

// Without a usable temporary folder the check still answers; only a download fails, saying why once.
TEST_F(UpdatePathRules, WithoutATemporaryFolderOnlyTheDownloadFails) {
  FakeUpdateServer server;
  offer(server, server.package_url(kPackageName));
  server.serve_package(package_);
  UpdaterOptions o = options(server);
  o.download_root.clear();
  const char* saved = std::getenv("TMPDIR");
  const std::string kept = saved ? saved : "";
  ::setenv("TMPDIR", (root_ / "missing").c_str(), 1);
  auto made = UpdateService::create(shell_, o);
  saved ? ::setenv("TMPDIR", kept.c_str(), 1) : ::unsetenv("TMPDIR");
  ASSERT_TRUE(made) << made.error();
  auto updater = *made;
  auto downloaded = updater->download(offered(*updater));
  ASSERT_FALSE(downloaded);
  EXPECT_TRUE(downloaded.error().starts_with("Could not download the update: no temporary folder: "))
      << downloaded.error();
  EXPECT_EQ(downloaded.error().find("Could not download the update: ", 1), std::string::npos) << downloaded.error();
}

}  // namespace
}  // namespace tessivane::updater
