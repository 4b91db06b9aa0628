#pragma once
// The update service against the stand-in update server (over http, or https with a test
// certificate) and packages signed by the real minisign tool: what the tests of the update path
// share, with a folder of each test's own for the downloads.
#include "fake_update_server.h"
#include "temp_folder.h"
#include "shell/headless/headless_shell.h"
#include "shell/updater/update_service.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace tessivane::updater {

namespace fs = std::filesystem;
using fakes::FakeUpdateServer;
using fakes::StreamedPackage;

inline constexpr const char* kPackageName = "tessivane-2.4.0-linux-x86_64";
inline constexpr const char* kComment = "version:2.4.0 file:tessivane-2.4.0-linux-x86_64";
// What socket buffers on loopback may hold beyond what the panel took before it hung up.
inline constexpr std::uint64_t kInFlightSlack = 16 << 20;

class UpdatePathTest : public ::testing::Test {
 protected:
  UpdatePathTest() : root_(fakes::make_private_dir("tessivane-path-test")) {}
  ~UpdatePathTest() override { fs::remove_all(root_); }

  UpdaterOptions options(const FakeUpdateServer& server) const {
    UpdaterOptions o;
    o.endpoint = server.manifest_url();
    o.pubkey = keys_.public_key_base64();
    o.current_version = "2.3.195";
    o.download_root = root_;
    o.ca_file = server.ca_file();
    return o;
  }
  std::shared_ptr<UpdateService> service(UpdaterOptions o) {
    auto made = UpdateService::create(shell_, std::move(o));
    if (!made) throw std::runtime_error(made.error());
    return *made;
  }
  // The update that `server` offers, as a check finds it.
  Update offered(UpdateService& service) {
    auto found = service.check();
    if (!found || !*found) throw std::runtime_error(found ? "nothing offered" : found.error());
    return **found;
  }
  // Offers 2.4.0 at `url` with a package that `server` streams or serves.
  void offer(FakeUpdateServer& server, const std::string& url, const std::string& comment = kComment) {
    server.serve_manifest(server.manifest_for("2.4.0", url, keys_.sign(package_, comment)));
  }
  std::size_t folders() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(root_), fs::directory_iterator()));
  }

  const std::string package_ = "#!/bin/sh\nexit 0\n";
  fs::path root_;
  fakes::MinisignKeys keys_;
  shell::PermissionTable table_;
  shell::HeadlessShell shell_{shell::ShellConfig{&table_, nullptr, "2.3.195", "", std::nullopt, {}}, nullptr,
                              [](int) {}};
};

}  // namespace tessivane::updater
