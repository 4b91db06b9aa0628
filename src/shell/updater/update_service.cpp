/*
 * Runs the update cycle. create validates the options once, and check fetches the manifest and
 * records a newer release under a fresh rid. download fetches the package into a held folder and
 * verifies its signature. install starts the verified package as a detached installer and exits
 * the shell. mutex_ guards the shared state: the recorded updates, the next rid, and the folders
 * with their use, such as kept or installed. ending_ is set by end() and also handed to the
 * download as its abort flag. end() then removes every folder except one whose installer was
 * started.
 */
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

// basicUi runs the installer with no arguments; quiet and passive each pass one flag.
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
  // server on this very computer is spared TLS, on the whole path: the package and every
  // redirect are held to the same rule (check(), download()).
  if (options.endpoint.starts_with("http://") && !http::is_loopback_url(options.endpoint))
    return std::unexpected(texts::bad_setup("the update endpoint " + options.endpoint +
                                            " is plain http; http is accepted only on a loopback address"));
  // options.pubkey is the Base64 text of a whole minisign key file, as parse_public_key expects.
  auto key = parse_public_key(options.pubkey);
  if (!key) return std::unexpected(texts::bad_public_key(key.error()));
  auto current = config::parse_semver(options.current_version);
  if (!current)
    return std::unexpected(
        texts::bad_setup("the running version is not a semantic version: " + options.current_version));
  // An empty platform falls back to this build's package key.
  if (options.platform.empty()) options.platform = std::string(kPlatformKey);
  // Without a usable temporary folder the check still works; only a download fails, with its cause.
  auto root = download_root(options.download_root);
  // Only a root that was obtained is tidied. A failed root is kept as its error, and
  // hold_new_folder returns that error when a download starts.
  if (root) remove_ended_download_folders(*root);
  return std::shared_ptr<UpdateService>(new UpdateService(shell, std::move(options), *key, *current, std::move(root)));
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
  // A release that is not newer ends the check before the platform entry is looked at. So while
  // 2.4.0 runs, a 2.4.0 manifest with no package for this platform is no error; only newer
  // releases must carry one.
  if (compare_versions(manifest->semver, current_) <= 0) return std::nullopt;
  if (manifest->url.empty()) return std::unexpected(texts::bad_manifest("no package for " + options_.platform));
  // The package address must meet the same transport rule as the endpoint. The message says
  // whether it broke the manifest's https or the loopback-only rule for http.
  if (!http::reaches(reach(), manifest->url))
    return std::unexpected(texts::bad_manifest("the package address " + manifest->url +
                                               (https_path() ? " is plain http, but the manifest came over https"
                                                             : " is plain http, which is accepted only on a loopback "
                                                               "address")));
  // The rid 0 is a placeholder; the real rid is assigned under the lock below.
  Update update{0,
                options_.current_version,
                manifest->version,
                manifest->pub_date,
                manifest->notes,
                manifest->url,
                manifest->signature};
  std::lock_guard lock(mutex_);
  // Every successful check records a new Update under a new rid, even for a release recorded
  // before.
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
std::expected<fs::path, std::string> UpdateService::hold_new_folder() {
  // The root's error becomes this download's failure.
  if (!root_) return std::unexpected(root_.error());
  auto folder = make_download_folder(*root_);
  if (!folder) return std::unexpected(folder.error());
  std::lock_guard lock(mutex_);
  // If end() has begun, the new folder is removed at once, because end() may already have taken
  // every folder it knew of.
  if (ending_) {
    folder->remove();
    return std::unexpected(texts::download_failed("aborted"));
  }
  fs::path path = folder->path();
  folders_.emplace(path, Held{std::move(*folder)});
  return path;
}

// Must be called with mutex_ held. It moves matching folders out of folders_ so they can be
// removed after the lock is released.
std::vector<DownloadFolder> UpdateService::take_where(const std::function<bool(const fs::path&, const Held&)>& which) {
  std::vector<DownloadFolder> taken;
  for (auto it = folders_.begin(); it != folders_.end();) {
    if (which(it->first, it->second)) {
      taken.push_back(std::move(it->second.folder));
      it = folders_.erase(it);
    } else {
      ++it;
    }
  }
  return taken;
}

void UpdateService::remove_where(const std::function<bool(const fs::path&, const Held&)>& which) {
  std::vector<DownloadFolder> taken;
  {
    std::lock_guard lock(mutex_);
    taken = take_where(which);
  }
  // Removal happens outside the lock, so file-system work does not block check, find_update or
  // downloaded.
  for (auto& f : taken) f.remove();
}

// A second download of the same update takes the place of the first, whose folder goes.
std::expected<VerifiedPackage, std::string> UpdateService::keep(std::uint64_t rid, VerifiedPackage package) {
  const fs::path folder = package.file().parent_path();
  std::vector<DownloadFolder> taken;
  bool ended = false;
  {
    std::lock_guard lock(mutex_);
    ended = ending_;
    // Once end() has begun, this package's own folder is taken and the download reports aborted
    // instead of being kept.
    if (ended) {
      taken = take_where([&](const fs::path& path, const Held&) { return path == folder; });
    } else {
      // Earlier kept folders of the same rid are taken, so downloaded() finds this package rather
      // than an older one.
      taken = take_where([&](const fs::path& path, const Held& held) {
        return path != folder && held.use == Use::kept && held.rid == rid;
      });
      // at() expects the folder that hold_new_folder registered for this download.
      Held& held = folders_.at(folder);
      held.use = Use::kept;
      held.package = package;
      held.rid = rid;
    }
  }
  for (auto& f : taken) f.remove();
  if (ended) return std::unexpected(texts::download_failed("aborted"));
  return package;
}

void UpdateService::mark(const fs::path& folder, Use use) {
  std::lock_guard lock(mutex_);
  if (auto it = folders_.find(folder); it != folders_.end()) it->second.use = use;
}

std::expected<VerifiedPackage, std::string> UpdateService::download(const Update& update,
                                                                    const DownloadEvents& events) {
  auto folder = hold_new_folder();
  if (!folder) return std::unexpected(folder.error());
  // The package is always saved as "installer" inside its own fresh folder.
  const fs::path file = *folder / "installer";
  // Every failure after the folder is held removes that folder again, so a failed download leaves
  // nothing behind.
  auto failed = [&](std::string text) -> std::expected<VerifiedPackage, std::string> {
    remove_where([&](const fs::path& path, const Held&) { return path == *folder; });
    return std::unexpected(std::move(text));
  };
  const PackageRequest request{
      .url = update.url,
      .file = file,
      .bounds = options_.package,
      .reach = reach(),
      .ca_file = options_.ca_file.string(),
      .abort = &ending_,
  };
  if (auto fetched = download_to_file(request, events); !fetched)
    return failed(texts::download_failed(fetched.error()));
  // The file name checked against the trusted comment is taken from the package address.
  auto verified = verify_package(key_, update.signature, file, update.version, package_file_name(update.url));
  if (!verified) return failed(verified.error());
  // 0700 lets only the owner read, write and run the installer.
  if (::chmod(file.c_str(), 0700) != 0)
    return failed(texts::installer_failed("cannot make the package executable: " + platform::error_text(errno)));
  return keep(update.rid, VerifiedPackage(file, update.version));
}

std::optional<VerifiedPackage> UpdateService::downloaded(std::uint64_t rid) const {
  std::lock_guard lock(mutex_);
  for (const auto& [path, held] : folders_)
    if (held.use == Use::kept && held.rid == rid) return held.package;
  return std::nullopt;
}

std::expected<void, std::string> UpdateService::install(const VerifiedPackage& package) {
  const fs::path folder = package.file().parent_path();
  // Marked first: the exit that follows the start must not take the running installer's folder.
  mark(folder, Use::installed);
  platform::LaunchSpec spec{package.file(), installer_arguments(options_.install_mode), folder, {}, -1};
  auto pid = platform::start_detached(spec);
  if (!pid) {
    mark(folder, Use::kept);  // no installer runs from it: it goes at the end like any other
    return std::unexpected(texts::installer_failed(pid.error()));
  }
  // The child is released before the exit, so the installer goes on running by itself.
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
  // The flag is set before removal, so a download that later holds a new folder or tries to keep
  // one gives up instead.
  ending_ = true;
  // The folder of a started installer is spared, since the installer runs from it.
  remove_where([](const fs::path&, const Held& held) { return held.use != Use::installed; });
}

}  // namespace tessivane::updater
