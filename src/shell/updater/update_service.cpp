#include "shell/updater/update_service.h"

#include "http/client.h"
#include "platform/files.h"
#include "platform/process.h"
#include "shell/updater/download_folders.h"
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
  // Whoever sits on a plain-http path could hold back, stall or bloat every update; only a
  // server on this very computer is spared TLS.
  if (options.endpoint.starts_with("http://") && !http::is_loopback_url(options.endpoint))
    return std::unexpected(texts::bad_setup("the update endpoint " + options.endpoint +
                                            " is plain http; http is accepted only on a loopback address"));
  auto key = parse_public_key(options.pubkey);
  if (!key) return std::unexpected(texts::bad_public_key(key.error()));
  auto current = config::parse_semver(options.current_version);
  if (!current)
    return std::unexpected(
        texts::bad_setup("the running version is not a semantic version: " + options.current_version));
  if (options.platform.empty()) options.platform = std::string(kPlatformKey);
  auto root = download_root(options.download_root);
  if (!root) return std::unexpected(texts::bad_setup(root.error()));
  remove_ended_download_folders(*root);
  return std::shared_ptr<UpdateService>(new UpdateService(shell, std::move(options), *key, *current, *root));
}

std::expected<std::optional<Update>, std::string> UpdateService::check() {
  http::Request request;
  request.url = options_.endpoint;
  request.headers = {{"Accept", "application/json"}};
  request.timeout = options_.manifest_timeout;
  request.max_body = kMaxManifestBytes;
  request.ca_file = options_.ca_file.string();
  auto reply = http::perform(request);
  if (!reply) return std::unexpected(texts::manifest_unreachable(reply.error()));
  if (reply->status == 204) return std::nullopt;  // the server's way of saying "nothing new"
  if (reply->status != 200) return std::unexpected(texts::manifest_status(reply->status, reply->reason));
  auto manifest = parse_manifest(reply->body, options_.platform);
  if (!manifest) return std::unexpected(manifest.error());
  if (compare_versions(manifest->semver, current_) <= 0) return std::nullopt;
  if (manifest->url.empty()) return std::unexpected(texts::bad_manifest("no package for " + options_.platform));
  if (https_path() && !manifest->url.starts_with("https://"))
    return std::unexpected(texts::bad_manifest("the package address " + manifest->url +
                                               " is plain http, but the manifest came over https"));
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

// The folder is known before anything is written to it, so that end() finds it.
std::expected<fs::path, std::string> UpdateService::start_download() {
  auto folder = make_download_folder(root_);
  if (!folder) return std::unexpected(folder.error());
  std::lock_guard lock(mutex_);
  if (ending_) {
    folder->remove();
    return std::unexpected(texts::download_failed("aborted"));
  }
  fs::path path = folder->path();
  folders_.emplace(path, std::move(*folder));
  return path;
}

// Out of the service's hands under its lock; the caller removes them without it.
std::vector<DownloadFolder> UpdateService::take_folders(const std::vector<fs::path>& paths) {
  std::vector<DownloadFolder> taken;
  for (const auto& path : paths)
    if (auto node = folders_.extract(path)) taken.push_back(std::move(node.mapped()));
  return taken;
}

void UpdateService::drop_download(const fs::path& folder) {
  std::vector<DownloadFolder> taken;
  {
    std::lock_guard lock(mutex_);
    taken = take_folders({folder});
  }
  for (auto& f : taken) f.remove();
}

// A second download of the same update takes the place of the first, whose folder goes.
std::expected<VerifiedPackage, std::string> UpdateService::keep_download(std::uint64_t rid, const fs::path& file,
                                                                         const std::string& version) {
  VerifiedPackage package(file, version);
  std::vector<DownloadFolder> taken;
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    ended = ending_;
    if (ended)
      taken = take_folders({file.parent_path()});
    else if (auto it = downloads_.find(rid); it != downloads_.end())
      taken = take_folders({it->second.file().parent_path()});
    if (!ended) downloads_.insert_or_assign(rid, package);
  }
  for (auto& f : taken) f.remove();
  if (ended) return std::unexpected(texts::download_failed("aborted"));
  return package;
}

std::expected<VerifiedPackage, std::string> UpdateService::download(const Update& update, const DownloadEvents& events,
                                                                    const std::atomic<bool>* abort) {
  auto folder = start_download();
  if (!folder) return std::unexpected(folder.error());
  const fs::path file = *folder / "installer";
  auto failed = [&](std::string text) -> std::expected<VerifiedPackage, std::string> {
    drop_download(*folder);
    return std::unexpected(std::move(text));
  };
  DownloadLimits limits{options_.max_package_bytes, options_.stall_limit, https_path(), options_.ca_file.string(),
                        [this, abort] { return ending_.load() || (abort && abort->load()); }};
  if (auto fetched = download_to_file(update.url, file, events, limits); !fetched)
    return failed(texts::download_failed(fetched.error()));
  auto verified = verify_package(key_, update.signature, file, update.version, package_file_name(update.url));
  if (!verified) return failed(verified.error());
  if (::chmod(file.c_str(), 0700) != 0)
    return failed(texts::installer_failed("cannot make the package executable: " + platform::error_text(errno)));
  return keep_download(update.rid, file, update.version);
}

std::optional<VerifiedPackage> UpdateService::downloaded(std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  auto it = downloads_.find(rid);
  if (it == downloads_.end()) return std::nullopt;
  return it->second;
}

std::expected<void, std::string> UpdateService::install(const VerifiedPackage& package) {
  const fs::path folder = package.file().parent_path();
  {
    // Marked first: the exit that follows the start must not take the running installer's folder.
    std::lock_guard lock(mutex_);
    installed_.insert(folder);
  }
  platform::LaunchSpec spec{package.file(), installer_arguments(options_.install_mode), folder, {}, -1};
  auto pid = platform::start_detached(spec);
  if (!pid) {
    std::lock_guard lock(mutex_);
    installed_.erase(folder);
    return std::unexpected(texts::installer_failed(pid.error()));
  }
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

void UpdateService::end() {
  std::vector<DownloadFolder> taken;
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
    std::vector<fs::path> paths;
    for (const auto& [path, folder] : folders_)
      if (!installed_.contains(path)) paths.push_back(path);
    taken = take_folders(paths);
    downloads_.clear();
  }
  for (auto& f : taken) f.remove();
}

}  // namespace tessivane::updater
