/*
 * Drives the service's lifecycle from the panel. start refuses if a live PID file or a stray
 * process of the service image exists. It then runs the launcher script detached, with an emptied
 * stderr log, and polls for the PID file the service writes. stop, force_kill, status and restart
 * read that same file and check each PID against the process table, deleting the file once it
 * names no live process of the image. Every path derives from exe_dir, and every wait is a sleep
 * on the calling thread.
 */
#include "service/control.h"

#include "core/text.h"
#include "platform/files.h"
#include "platform/process.h"
#include "platform/tcp.h"
#include "service/diagnosis.h"
#include "service/paths.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace tessivane::service {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Five looks 100 ms apart: an orphan must be seen for about 400 ms before start refuses.
constexpr int kGuardChecks = 5;
constexpr int kPidPolls = 80;
constexpr auto kPollPause = 100ms;
// Time the service gets to exit after the shutdown request before its process tree is killed.
constexpr auto kShutdownGrace = 2s;

// An error while checking counts as absent, so an unreadable path is reported as missing.
bool has_metadata(const fs::path& path) {
  std::error_code ec;
  return fs::exists(path, ec) && !ec;
}

// The launcher child: released to a reaper on every road out of start() unless it was seen to
// end (the panel never waits for it, and must not leave a zombie behind).
class Launcher {
 public:
  explicit Launcher(std::uint32_t pid) : pid_(pid) {}
  Launcher(const Launcher&) = delete;
  Launcher& operator=(const Launcher&) = delete;
  // Releases the child unless exit_detail set reaped_, so each return out of launch after the
  // start leaves no child unhandled.
  ~Launcher() {
    if (!reaped_) platform::release_child(pid_);
  }
  // Polls the child once without blocking; an ended child yields its exit code, e.g. "wscript
  // exit=1".
  std::string exit_detail() {
    auto ended = platform::poll_child_exit(pid_);
    if (!ended) {
      reaped_ = true;  // no longer ours to wait for
      return "wscript still running";
    }
    if (!*ended) return "wscript still running";
    reaped_ = true;
    return "wscript exit=" + std::to_string(**ended);
  }

 private:
  std::uint32_t pid_;
  bool reaped_ = false;
};

// Closes its descriptor on scope exit; -1 marks none.
struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

std::string orphan_text(const Settings& s) {
  const std::string& image = s.service_image;
  return "Service is already running (" + image +
         " found, but PID file is missing or stale). Use Task Manager to terminate " + image +
         ", or restart Windows.";
}

// True when all checks find a process of the image although no live PID file names it.
bool orphan_found(const Settings& s) {
  // A failed query or any check that sees no such process gives false, so only five sightings in a
  // row block the start.
  for (int check = 0; check < kGuardChecks; ++check) {
    if (check > 0) std::this_thread::sleep_for(kPollPause);
    auto found = platform::any_process_of_image(s.service_image);
    if (!found || !*found) return false;
  }
  return true;
}

// Steps before the launch: an existing PID file, the orphan guard.
std::expected<void, std::string> check_not_running(const Settings& s) {
  // A read or parse error aborts the start instead of risking a second instance.
  auto pid = read_pid_file(s);
  if (!pid) return std::unexpected(pid.error());
  if (*pid) {
    if (is_service_running(s, **pid)) return std::unexpected(std::string("Service is already running"));
    // A PID file naming a dead or foreign process is stale and removed before launching.
    if (auto removed = remove_pid_file(s); !removed) return removed;
  }
  if (orphan_found(s)) return std::unexpected(orphan_text(s));
  return {};
}

// The emptied stderr log that the launcher (and through it the service) writes to.
std::expected<int, std::string> open_stderr_log(const Settings& s) {
  auto dir = exe_dir(s);
  if (!dir) return std::unexpected(dir.error());
  fs::path logs = *dir / kLogsFolder;
  if (!has_metadata(logs)) {
    std::error_code ec;
    fs::create_directories(logs, ec);
    if (ec) return std::unexpected("Failed to create logs directory: " + ec.message());
  }
  // O_TRUNC empties the previous run's output so the diagnosis reads only this start.
  int fd = ::open((logs / kStderrLogName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return std::unexpected("Failed to create stderr log: " + platform::error_text(errno));
  return fd;
}

// A failed exe_dir or unreadable log passes nullopt, which immediate_exit_text answers with its
// generic message.
std::string diagnose_immediate_exit(const Settings& s) {
  std::optional<std::string> log;
  if (auto dir = exe_dir(s)) {
    if (auto text = platform::read_text_file(*dir / kLogsFolder / kStderrLogName)) log = *text;
  }
  return immediate_exit_text(log);
}

std::expected<ServiceStatus, std::string> wait_for_pid_file(const Settings& s, Launcher& launcher) {
  // Each round sleeps first; read or parse errors are treated like a missing file and polled
  // again.
  for (int poll = 0; poll < kPidPolls; ++poll) {
    std::this_thread::sleep_for(kPollPause);
    auto pid = read_pid_file(s);
    if (!pid || !*pid) continue;
    if (is_service_running(s, **pid)) return ServiceStatus{true, **pid, 0, {}, {}, {}, {}};
    if (auto removed = remove_pid_file(s); !removed) return std::unexpected(removed.error());
    // The file exists but its process has ended: the service wrote it and died, so the stderr log
    // explains why.
    return std::unexpected(diagnose_immediate_exit(s));
  }
  // exit_detail is asked only on timeout; on the other returns the Launcher destructor releases
  // the child.
  return std::unexpected("Service did not write its PID file within 8s (" + launcher.exit_detail() +
                         "). Check logs/service-stderr.log AND logs/vbs-launcher.log for startup errors.");
}

std::expected<ServiceStatus, std::string> launch(const Settings& s) {
  auto dir = exe_dir(s);
  if (!dir) return std::unexpected(dir.error());
  fs::path exe = *dir / s.service_image;
  if (!has_metadata(exe))
    return std::unexpected("Service executable not found: " + exe.string() + ". Re-install Tessivane to fix this.");
  auto log_fd = open_stderr_log(s);
  if (!log_fd) return std::unexpected(log_fd.error());
  Fd log{*log_fd};
  fs::path launcher_path = *dir / kLauncherName;
  if (!has_metadata(launcher_path))
    return std::unexpected("VBS launcher not found: " + launcher_path.string() + ". Re-install Tessivane to fix this.");
  // Any leftover file is removed (a failure is ignored) so a PID file seen while waiting normally
  // comes from this launch.
  auto pid_path = pid_file_path(s);
  if (!pid_path) return std::unexpected(pid_path.error());
  (void)platform::remove_file(*pid_path);

  platform::LaunchSpec spec{"/bin/sh", {launcher_path.string()}, *dir,
                            {"TELEGRAM_BOT_TOKEN", "TELEGRAM_CHAT_ID", "TELEGRAM_ALLOWED_USERS"},
                            log.fd};
  auto child = platform::start_detached(spec);
  if (!child) return std::unexpected("Failed to start service via VBS launcher: " + child.error());
  ::close(log.fd);
  log.fd = -1;
  Launcher launcher(*child);
  return wait_for_pid_file(s, launcher);
}

// Asks the service to end; every failure is ignored (the forced kill that follows decides).
void request_shutdown(const Settings& s) {
  std::string request = "POST /shutdown HTTP/1.1\r\nHost: " + s.service_host +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  (void)platform::send_and_close(s.service_host, s.service_port, request, 500ms, 500ms);
}

// Uptime is the PID file's age, truncated to whole seconds: written 90.7 s ago gives 90. A failed
// stat or a future time gives nullopt.
std::optional<std::uint64_t> pid_file_age_secs(const Settings& s) {
  auto path = pid_file_path(s);
  if (!path) return std::nullopt;
  std::error_code ec;
  auto modified = fs::last_write_time(*path, ec);
  if (ec) return std::nullopt;
  auto age = std::chrono::system_clock::now() - std::chrono::file_clock::to_sys(modified);
  if (age < decltype(age)::zero()) return std::nullopt;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(age).count());
}

}  // namespace

// Checks the image as well as liveness, so a reused PID of another program counts as not running.
bool is_service_running(const Settings& settings, std::uint32_t pid) {
  return platform::is_process_of_image(pid, settings.service_image);
}

std::expected<ServiceStatus, std::string> start(const Settings& settings) {
  if (auto ready = check_not_running(settings); !ready) return std::unexpected(ready.error());
  return launch(settings);
}

std::expected<void, std::string> stop(const Settings& settings) {
  auto pid = read_pid_file(settings);
  if (!pid) return std::unexpected(pid.error());
  // restart looks for "not be running" in this text to carry on.
  if (!*pid) return std::unexpected(std::string("No PID file found \u2014 service may not be running"));
  // Already gone: only the stale file is removed, which counts as stopped.
  if (!is_service_running(settings, **pid)) return remove_pid_file(settings);
  request_shutdown(settings);
  std::this_thread::sleep_for(kShutdownGrace);
  if (is_service_running(settings, **pid)) {
    auto killed = platform::kill_process_tree(**pid);
    if (!killed) return std::unexpected("taskkill spawn failed: " + killed.error());
    // Exit code 0 or kKillNotFound is success; any other code is an error only if the process
    // still runs afterwards.
    bool failed = killed->exit_code != 0 && killed->exit_code != platform::kKillNotFound;
    if (failed && is_service_running(settings, **pid))
      return std::unexpected("Failed to stop service (PID " + std::to_string(**pid) +
                             "): " + std::string(text::trim(killed->error_output)));
  }
  return remove_pid_file(settings);
}

std::expected<void, std::string> force_kill(const Settings& settings) {
  // Kills by image name, not PID, so it also ends processes no PID file records.
  auto killed = platform::kill_image_processes(settings.service_image);
  if (!killed) return std::unexpected("taskkill spawn failed: " + killed.error());
  // The file is removed only when it names a PID no longer running; read errors leave it alone and
  // a removal failure is ignored.
  if (auto pid = read_pid_file(settings); pid && *pid && !is_service_running(settings, **pid))
    (void)remove_pid_file(settings);
  if (killed->exit_code != 0 && killed->exit_code != platform::kKillNotFound)
    return std::unexpected("taskkill failed: " + std::string(text::trim(killed->error_output)));
  return {};
}

std::expected<ServiceStatus, std::string> status(const Settings& settings) {
  auto pid = read_pid_file(settings);
  if (!pid) return std::unexpected(pid.error());
  // No PID file: a default status with running false, not an error.
  if (!*pid) return ServiceStatus{};
  if (is_service_running(settings, **pid)) {
    ServiceStatus running;
    running.running = true;
    running.pid = **pid;
    running.uptime_secs = pid_file_age_secs(settings);
    return running;
  }
  // Removing a stale file is a side effect, so a status query can fail on a removal error.
  if (auto removed = remove_pid_file(settings); !removed) return std::unexpected(removed.error());
  return ServiceStatus{};
}

std::expected<ServiceStatus, std::string> restart(const Settings& settings) {
  // Any other stop error aborts; success and the no-PID-file case both go on to start, whose guard
  // still checks for orphans.
  if (auto stopped = stop(settings); !stopped && !text::contains(stopped.error(), "not be running"))
    return std::unexpected("Failed to stop before restart: " + stopped.error());
  return start(settings);
}

}  // namespace tessivane::service
