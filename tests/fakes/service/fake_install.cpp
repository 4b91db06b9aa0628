#include "fake_install.h"

#include "platform/files.h"
#include "platform/process.h"
#include "temp_folder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <thread>

namespace tessivane::fakes {
namespace {

namespace fs = std::filesystem;

// The pid plus a process-wide counter keep image names apart across instances and test processes,
// so killing by image name does not reach another install's processes.
std::string unique_image() {
  static std::atomic<int> counter{0};
  return "tessivane-service-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

// Parses a decimal number at the start of the file. Returns nullopt when the file is missing or
// does not begin with digits.
std::optional<std::uint32_t> read_pid(const fs::path& file) {
  auto text = platform::read_file(file);
  if (!text) return std::nullopt;
  std::uint32_t pid = 0;
  auto [p, ec] = std::from_chars(text->data(), text->data() + text->size(), pid);
  if (ec != std::errc{}) return std::nullopt;
  return pid;
}

// A hard link avoids copying the binary. If linking fails, for example across file systems, the
// binary is copied instead, and a failed copy throws.
void install_binary(const fs::path& dest) {
  std::error_code ec;
  fs::create_hard_link(FakeServiceInstall::service_binary(), dest, ec);
  if (ec) fs::copy_file(FakeServiceInstall::service_binary(), dest, fs::copy_options::overwrite_existing);
}

}  // namespace

fs::path FakeServiceInstall::service_binary() { return TESSIVANE_FAKE_SERVICE_BINARY; }
fs::path FakeServiceInstall::launcher_template() { return TESSIVANE_FAKE_LAUNCHER_TEMPLATE; }

FakeServiceInstall::FakeServiceInstall() : root_(make_private_dir("tessivane-svc")) {
  fs::path install = root_ / "install";
  fs::create_directories(install);
  fs::create_directories(root_ / "data");
  settings_.exe_path = install / "tessivane-panel";
  settings_.data_dir = root_ / "data";
  settings_.autostart_dir = root_ / "autostart";
  settings_.service_port = free_port();
  settings_.service_image = unique_image();
  settings_.support_url = "http://127.0.0.1:1";
  install_binary(install / settings_.service_image);

  std::ifstream in(launcher_template());
  std::string launcher((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Replaces every "@IMAGE@" (7 characters) with the image name. The search restarts from the
  // start each time.
  for (std::size_t at; (at = launcher.find("@IMAGE@")) != std::string::npos;)
    launcher.replace(at, 7, settings_.service_image);
  std::ofstream(install / "tessivane-service-hidden.sh") << launcher;
  configure();
}

FakeServiceInstall::~FakeServiceInstall() {
  (void)platform::kill_image_processes(settings_.service_image);
  std::error_code ec;
  fs::remove_all(root_, ec);
}

// try_emplace adds host, port and data_dir only when the caller did not give them, so a test can
// override any of them. The file is rewritten whole, with keys in std::map's sorted order.
void FakeServiceInstall::configure(std::map<std::string, std::string> keys) {
  keys.try_emplace("host", settings_.service_host);
  keys.try_emplace("port", std::to_string(settings_.service_port));
  keys.try_emplace("data_dir", data_dir().string());
  std::ofstream out(install_dir() / "fake-service.conf");
  for (const auto& [key, value] : keys) out << key << "=" << value << "\n";
}

void FakeServiceInstall::write_launcher(const std::string& body) {
  std::ofstream(install_dir() / "tessivane-service-hidden.sh") << "#!/bin/sh\n" << body << "\n";
}

std::uint32_t FakeServiceInstall::spawn_service_directly() {
  // Starts the binary from the install directory with no arguments, without the launcher. Throws
  // with the launch error when it cannot start.
  platform::LaunchSpec spec{install_dir() / settings_.service_image, {}, install_dir(), {}, -1};
  auto pid = platform::start_detached(spec);
  if (!pid) throw std::runtime_error("cannot start the stand-in: " + pid.error());
  platform::release_child(*pid);
  return *pid;
}

std::optional<std::uint32_t> FakeServiceInstall::service_pid() const {
  return read_pid(install_dir() / "fake-service.pid");
}

std::optional<std::uint32_t> FakeServiceInstall::child_pid() const {
  return read_pid(install_dir() / "child.pid");
}

// A process counts as gone when its /proc stat file is unreadable or its state is Z, an exited
// process not yet reaped. The state sits two characters past the last ')', because the name in
// parentheses may hold spaces: "123 (svc) Z ..." gives Z. Polls every 20 ms until the deadline.
bool FakeServiceInstall::wait_gone(std::uint32_t pid, int limit_ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
  for (;;) {
    auto text = platform::read_file("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return true;
    auto close = text->rfind(')');
    if (close != std::string::npos && close + 2 < text->size() && (*text)[close + 2] == 'Z') return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

namespace {

// The low end of the range the system takes local ports of outgoing connections from.
int ephemeral_low() {
  std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0;
  // Falls back to 32768 when the file cannot be read or its low end is at or below 1024.
  return range >> low && low > 1024 ? low : 32768;
}

// Binds 127.0.0.1:`port` (0: any) and answers the port bound, or 0 when it is taken.
std::uint16_t try_bind(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  socklen_t len = sizeof addr;
  // The socket is closed again at once, so the port is only known to have been free at that
  // moment.
  bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
               getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
  ::close(fd);
  return bound ? ntohs(addr.sin_port) : 0;
}

}  // namespace

// A port below the ephemeral range (and above the panel's own 18321, which the desktop tests'
// panels use): a stand-in service restarted on it must find it free again, and while it is down
// any of the suite's many outgoing loopback connections could otherwise take it as their local
// port.
std::uint16_t FakeServiceInstall::free_port() {
  static std::mutex mutex;
  // The generator is shared by every caller and used only under the mutex, since std::mt19937 must
  // not be used from several threads at once.
  static std::mt19937 pick{std::random_device{}()};
  int low = std::min(ephemeral_low(), 65536);
  std::lock_guard lock(mutex);
  // Picks from min(20000, low-1) up to low-1; with the usual low of 32768 that is 20000 to 32767.
  // Clamping low to 65536 keeps low-1 a valid 16-bit port.
  std::uniform_int_distribution<int> below(std::min(20000, low - 1), low - 1);
  // Up to 100 random tries. If all are taken, the system picks the port, which may then lie in the
  // ephemeral range.
  for (int attempt = 0; attempt < 100; ++attempt)
    if (std::uint16_t port = try_bind(static_cast<std::uint16_t>(below(pick)))) return port;
  return try_bind(0);
}

}  // namespace tessivane::fakes
