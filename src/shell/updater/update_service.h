#pragma once
// The update service: asks the release manifest whether a newer version exists, downloads its
// package, checks the package's minisign signature against the configured key and runs only a
// verified package. The package is the installer program; it is started in the configured
// install mode (`installer_arguments`), after which the panel ends with exit code 0.
// Every operation blocks its caller; tasks run them on the blocking pool.
// What the servers on the path may send is bounded (manifest, package, pace, time), a path that
// starts on https stays there, one on a loopback http address goes on only to https or loopback,
// and no download outlives its use: a replaced, refused or uninstalled package's folder goes,
// and so do those that ended panels left.

#include "config/app_config.h"
#include "shell/shell.h"
#include "shell/updater/download.h"
#include "shell/updater/download_folders.h"
#include "shell/updater/minisign.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessivane::updater {

// The installer's switches for an install mode: "--quiet" (no interface of its own),
// "--passive" (progress only), none for its basic interface.
std::vector<std::string> installer_arguments(config::InstallMode mode);

// The most that a release manifest may hold; its notes are shown whole on the page.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;

struct UpdaterOptions {
  std::string endpoint;  // full address of the release manifest
  std::string pubkey;    // Base64 text of a minisign public-key file
  config::InstallMode install_mode = config::UpdaterSettings{}.installMode;
  std::string current_version;          // the running version
  std::string platform;                 // the manifest's package key; empty: kPlatformKey
  std::filesystem::path download_root;  // empty: the system's temporary folder
  std::chrono::milliseconds manifest_timeout{30'000};
  // PEM certificates trusted for the manifest and the package in place of the system's store.
  std::filesystem::path ca_file;
  PackageBounds package{};
};

// An update that a check found; `rid` is the handle the page passes back.
struct Update {
  std::uint64_t rid = 0;
  std::string current_version;
  std::string version;
  std::optional<std::string> date;
  std::string body;
  std::string url;
  std::string signature;  // .minisig text
};

// A downloaded package whose signature verified. Only the service makes these, so nothing else
// can be handed to install().
class VerifiedPackage {
 public:
  const std::filesystem::path& file() const { return file_; }
  const std::string& version() const { return version_; }

 private:
  friend class UpdateService;
  VerifiedPackage(std::filesystem::path file, std::string version)
      : file_(std::move(file)), version_(std::move(version)) {}
  std::filesystem::path file_;
  std::string version_;
};

class UpdateService {
 public:
  // Checks the options (endpoint, key, running version); a failure is the full error text.
  static std::expected<std::shared_ptr<UpdateService>, std::string> create(shell::Shell& shell, UpdaterOptions options);

  // nullopt when the manifest offers nothing newer than the running version.
  std::expected<std::optional<Update>, std::string> check();
  std::optional<Update> find_update(std::uint64_t rid) const;

  // Downloads and verifies; the package is kept for install_downloaded(update.rid).
  std::expected<VerifiedPackage, std::string> download(const Update& update, const DownloadEvents& events = {});
  std::optional<VerifiedPackage> downloaded(std::uint64_t rid) const;

  // Starts the installer, then asks the shell to end the panel with exit code 0.
  std::expected<void, std::string> install(const VerifiedPackage& package);
  std::expected<void, std::string> download_and_install(const Update& update, const DownloadEvents& events = {});

  // The panel is ending: downloads in flight stop ("aborted") and every package folder goes,
  // except that of an installer that was started. Later downloads are refused.
  void end();

 private:
  // What a folder of the service holds: a download still arriving, a verified package kept for
  // its update, or a started installer (whose folder stays).
  enum class Use { arriving, kept, installed };
  struct Held {
    DownloadFolder folder;
    Use use = Use::arriving;
    std::optional<VerifiedPackage> package{};  // once kept
    std::uint64_t rid = 0;
  };

  UpdateService(shell::Shell& shell, UpdaterOptions options, PublicKey key, config::SemVer current,
                std::expected<std::filesystem::path, std::string> root)
      : shell_(shell), options_(std::move(options)), key_(key), current_(std::move(current)), root_(std::move(root)) {}
  std::expected<std::filesystem::path, std::string> hold_new_folder();
  // Out of the service's hands, under its lock: the caller removes them once it has let go.
  std::vector<DownloadFolder> take_where(const std::function<bool(const std::filesystem::path&, const Held&)>& which);
  void remove_where(const std::function<bool(const std::filesystem::path&, const Held&)>& which);
  std::expected<VerifiedPackage, std::string> keep(std::uint64_t rid, VerifiedPackage package);
  void mark(const std::filesystem::path& folder, Use use);
  bool https_path() const { return options_.endpoint.starts_with("https://"); }
  http::Reach reach() const { return https_path() ? http::Reach::https_only : http::Reach::https_or_loopback_http; }

  shell::Shell& shell_;
  UpdaterOptions options_;
  PublicKey key_;
  config::SemVer current_;
  // Where downloads go; without a usable temporary folder only the download fails.
  std::expected<std::filesystem::path, std::string> root_;
  std::atomic<bool> ending_{false};
  mutable std::mutex mutex_;
  std::uint64_t next_rid_ = 1;
  std::map<std::uint64_t, Update> updates_;
  std::map<std::filesystem::path, Held> folders_;  // every folder this service made and still holds
};

}  // namespace tessivane::updater
