#pragma once
// A private install folder for one test: the stand-in service under an image name of its own
// (parallel tests never see each other's processes), its launcher, a data folder, an autostart
// folder, a free port, and Settings pointing at all of them.

#include "core/settings.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace tessivane::fakes {

class FakeServiceInstall {
 public:
  FakeServiceInstall();
  ~FakeServiceInstall();  // kills every process of this install's image, removes the folder
  FakeServiceInstall(const FakeServiceInstall&) = delete;
  FakeServiceInstall& operator=(const FakeServiceInstall&) = delete;

  Settings& settings() { return settings_; }
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path install_dir() const { return settings_.install_dir(); }
  std::filesystem::path data_dir() const { return *settings_.data_dir; }

  // Writes fake-service.conf (host, port and data_dir are added unless given).
  void configure(std::map<std::string, std::string> keys = {});
  // Replaces the launcher with a script of the given body (after "#!/bin/sh").
  void write_launcher(const std::string& body);

  // Starts the stand-in directly, not through the launcher (an orphan without PID file).
  std::uint32_t spawn_service_directly();
  // The stand-in's own record of its PID (fake-service.pid), or of its sleeping child.
  std::optional<std::uint32_t> service_pid() const;
  std::optional<std::uint32_t> child_pid() const;

  // Waits until `pid` is gone (or a zombie); false after `limit_ms`.
  static bool wait_gone(std::uint32_t pid, int limit_ms);
  static std::uint16_t free_port();
  // The stand-in binary and the launcher template of this build.
  static std::filesystem::path service_binary();
  static std::filesystem::path launcher_template();

 private:
  std::filesystem::path root_;
  Settings settings_;
};

}  // namespace tessivane::fakes
