#pragma once
// Every path, port, endpoint and limit that the panel's behaviour depends on reaches the code
// through this one object. The product fills it from its fixed constants (app/product_settings);
// tests and the test shell build their own with temporary folders, free ports and loopback fakes.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivane {

// The cause of a missing executable path when no read of it left its own error text behind
// (settings built by hand with the path cleared).
inline constexpr std::string_view kExePathUnknown = "the running executable's path is unknown";

struct Settings {
  // The running panel executable, read once at start-up. Empty when that read failed: then
  // `exe_path_error` keeps the system's error text, which every later "Failed to get exe path: "
  // answer carries.
  std::filesystem::path exe_path;
  std::string exe_path_error;
  // The folder that plays the part of APPDATA (the one holding `Tessivane/`); nullopt = not set.
  std::optional<std::filesystem::path> data_dir;
  // Folder of XDG autostart entries (start at login); empty when the environment names none.
  std::filesystem::path autostart_dir;

  // The background service's loopback HTTP API.
  std::string service_host = "127.0.0.1";
  std::uint16_t service_port = 18321;
  // Image name that identifies the service's processes (PID check, orphan guard, forced kill).
  // Tests give each stand-in its own name so that parallel runs never see each other's.
  std::string service_image = "tessivane-service";

  // Outside endpoints (base addresses without a trailing slash). The update service's endpoint
  // and key are not here: they are the application configuration's updater settings.
  std::string support_url;                       // the bundle is posted to support_url + "/support-log"
  std::string telegram_api = "https://api.telegram.org";
  std::string deep_link_host = "https://t.me";

  // Pairing limits; the product uses the values below, tests shorten them.
  std::chrono::milliseconds pairing_token_limit{120'000};   // phase 1: token must arrive
  std::chrono::milliseconds pairing_user_limit{120'000};    // phase 2: /start must arrive
  std::chrono::milliseconds pairing_server_limit{145'000};  // hard limit of the LAN page

  // The program that starts the uninstaller with administrator rights, given its path as the
  // only argument.
  std::filesystem::path elevate_program = "/usr/bin/pkexec";

  // The process's argument list as setup_app sees it (first element: the executable).
  std::vector<std::string> args;

  std::filesystem::path install_dir() const { return exe_path.parent_path(); }

  // The executable's path, or the system's error text of the failed start-up read.
  std::expected<std::filesystem::path, std::string> running_exe() const {
    if (!exe_path.empty()) return exe_path;
    return std::unexpected(exe_path_error.empty() ? std::string(kExePathUnknown) : exe_path_error);
  }
};

}  // namespace tessivane
