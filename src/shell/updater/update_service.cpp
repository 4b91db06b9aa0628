#include "shell/updater/update_service.h"

#include "http/client.h"
#include "platform/files.h"
#include "platform/process.h"
#include "shell/updater/manifest.h"
#include "shell/updater/texts.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>

namespace tessivane::updater {
namespace fs = std::filesystem;

std::vector<std::string> installer_arguments(config::InstallMode mode) {
  switch (mode) {
    case config::InstallMode::quiet: return {"--quiet"};
    case config::InstallMode::passive: return {"--passive"};
    case config::InstallMode::basicUi: break;
  }
  return {};
}

std::expected<std::shared_ptr<UpdateService>, std::string> UpdateService::create(shell::Shell& shell,
                                                                                  UpdaterOptions options) {
  if (options.endpoint.empty()) return std::unexpected(texts::bad_setup("no update endpoint"));
  if (!options.endpoint.starts_with("https://") && !options.endpoint.starts_with("http://"))
    return std::unexpected(texts::bad_setup("the update endpoint is not an http(s) URL: " + options.endpoint));
  auto key = parse_public_key(options.pubkey);
  if (!key) return std::unexpected(texts::bad_public_key(key.error()));
  auto current = config::parse_semver(options.current_version);
  if (!current)
    return std::unexpected(texts::bad_setup("the running version is not a semantic version: " + options.current_version));
  if (options.platform.empty()) options.platform = std::string(kPlatformKey);
  return std::shared_ptr<UpdateService>(new UpdateService(shell, std::move(options), *key, *current));
}

std::expected<std::optional<Update>, std::string> UpdateService::check() {
  http::Request request;
  request.url = options_.endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = options_.manifest_timeout;
  auto reply = http::perform(request);
  if (!reply) return std::unexpected(texts::manifest_unreachable(reply.error()));
  if (reply->status == 204) return std::nullopt;  // the server's way of saying "nothing new"
  if (reply->status != 200) return std::unexpected(texts::manifest_status(reply->status, reply->reason));
  auto manifest = parse_manifest(reply->body, options_.platform);
  if (!manifest) return std::unexpected(manifest.error());
  if (compare_versions(manifest->semver, current_) <= 0) return std::nullopt;
  if (manifest->url.empty())
    return std::unexpected(texts::bad_manifest("no package for " + options_.platform));
  Update update{0,
                options_.current_version,
                manifest->version,
                manifest->pub_date,
                manifest->notes,
                manifest->url,
                manifest->signature};
  std::lock_guard lock(mutex_);
  update.rid = next_rid_++;
  updates_.emplace(update.rid, update);
  return update;
}

std::optional<Update> UpdateService::find_update(std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = updates_.find(rid);
  if (it == updates_.end()) return std::nullopt;
  return it->second;
}

// The package goes into a fresh folder that only this user can enter, so nobody else can swap
// the file between its signature check and its start.
std::expected<fs::path, std::string> UpdateService::make_private_folder() const {
  std::error_code ec;
  fs::path root = options_.download_root.empty() ? fs::temp_directory_path(ec) : options_.download_root;
  if (ec) return std::unexpected(texts::download_failed("no temporary folder: " + ec.message()));
  std::string pattern = (root / "tessivane-update-XXXXXX").string();
  if (!::mkdtemp(pattern.data()))
    return std::unexpected(texts::download_failed("cannot create a folder in " + root.string() + ": " +
                                                  platform::error_text(errno)));
  return fs::path(pattern);
}

std::expected<VerifiedPackage, std::string> UpdateService::download(const Update& update,
                                                                    const DownloadEvents& events,
                                                                    const std::atomic<bool>* abort) {
  auto folder = make_private_folder();
  if (!folder) return std::unexpected(folder.error());
  const fs::path file = *folder / "installer";
  auto failed = [&](std::string text) -> std::expected<VerifiedPackage, std::string> {
    std::error_code ignored;
    fs::remove_all(*folder, ignored);
    return std::unexpected(std::move(text));
  };
  if (auto fetched = download_to_file(update.url, file, events, abort); !fetched)
    return failed(texts::download_failed(fetched.error()));
  if (auto verified = verify_package(key_, update.signature, file, update.version); !verified)
    return failed(verified.error());
  if (::chmod(file.c_str(), 0700) != 0)
    return failed(texts::installer_failed("cannot make the package executable: " + platform::error_text(errno)));
  VerifiedPackage package(file, update.version);
  std::lock_guard lock(mutex_);
  downloads_.insert_or_assign(update.rid, package);
  return package;
}

std::optional<VerifiedPackage> UpdateService::downloaded(std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = downloads_.find(rid);
  if (it == downloads_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> UpdateService::install(const VerifiedPackage& package) {
  platform::LaunchSpec spec{package.file(), installer_arguments(options_.install_mode), package.file().parent_path(),
                            {}, -1};
  auto pid = platform::start_detached(spec);
  if (!pid) return std::unexpected(texts::installer_failed(pid.error()));
  platform::release_child(*pid);
  shell_.exit(0);
  return {};
}

std::expected<void, std::string> UpdateService::download_and_install(const Update& update,
                                                                     const DownloadEvents& events) {
  auto package = download(update, events);
  if (!package) return std::unexpected(package.error());
  return install(*package);
}

}  // namespace tessivane::updater
