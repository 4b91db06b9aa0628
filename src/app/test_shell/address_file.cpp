#include "app/test_shell/address_file.h"

#include "app/test_shell/request_guard.h"
#include "pairing/pages.h"
#include "platform/files.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tessivane::app {

namespace {

// Kept where a signal handler may read it: no allocation happens there.
char removal_path[PATH_MAX] = {};

std::string octal_mode(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
  return text;
}

std::string system_error(const std::string& what) { return what + ": " + platform::error_text(errno); }

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// The folder opened without following a link at its name, and only when it is the user's alone:
// anyone else who may enter it could swap the file for a page of their own.
std::expected<int, std::string> open_private_folder(const std::string& folder) {
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return std::unexpected(system_error("cannot open the folder " + folder));
  struct stat info {};
  std::string refusal;
  if (fstat(fd, &info) != 0)
    refusal = system_error("cannot read the folder " + folder);
  else if (info.st_uid != geteuid())
    refusal = "the folder " + folder + " belongs to another user";
  else if ((info.st_mode & 077) != 0)
    refusal = "the folder " + folder + " is open to other users (mode " + octal_mode(info.st_mode) + ")";
  if (refusal.empty()) return fd;
  close(fd);
  return std::unexpected(refusal);
}

std::string absolute_variable(const char* name) {
  const char* value = std::getenv(name);
  return value && value[0] == '/' ? value : "";
}

// The runtime folder when one is set (a relative one counts as unset, as for every reader of it);
// else a folder of our own in the temporary folder, made if it is missing.
std::expected<std::string, std::string> folder_for_the_file() {
  if (std::string runtime = absolute_variable("XDG_RUNTIME_DIR"); !runtime.empty()) return runtime;
  std::string temporary = absolute_variable("TMPDIR");
  if (temporary.empty()) temporary = "/tmp";
  std::string own = temporary + "/tessivane-" + std::to_string(geteuid());
  if (mkdir(own.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(system_error("cannot make " + own));
  return own;
}

// A new file of a random name in the folder, or nothing where the name is taken.
std::expected<std::string, std::string> write_new_file(int folder, const std::string& text) {
  const std::string name = "tessivane-panel-" + make_secret().substr(0, 16) + ".html";
  int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0 && errno == EEXIST) return "";
  if (fd < 0) return std::unexpected(system_error("cannot create " + name));
  Descriptor file(fd);
  if (!platform::write_all(fd, text)) {
    std::string error = system_error("cannot write " + name);
    unlinkat(folder, name.c_str(), 0);
    return std::unexpected(error);
  }
  return name;
}

extern "C" void remove_and_end(int signal_number) {
  if (removal_path[0] != '\0') unlink(removal_path);
  // The handler was reset to the default on entry: the signal ends the process once it returns.
  raise(signal_number);
}

}  // namespace

std::string address_file_page(std::string_view address) {
  const std::string to = pairing::html_escape(address);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" +
         to +
         "\">\n<title>Tessivane</title></head>\n"
         "<body><p>Opening the Tessivane panel. If it does not open, <a href=\"" +
         to + "\">open it here</a>.</p></body></html>\n";
}

std::expected<std::string, std::string> write_address_file(std::string_view address) {
  auto folder = folder_for_the_file();
  if (!folder) return std::unexpected(folder.error());
  auto opened = open_private_folder(*folder);
  if (!opened) return std::unexpected(opened.error());
  Descriptor folder_fd(*opened);
  const std::string page = address_file_page(address);
  for (int tries = 0; tries < 8; ++tries) {
    auto name = write_new_file(folder_fd.get(), page);
    if (!name) return std::unexpected(name.error());
    if (!name->empty()) return *folder + "/" + *name;
  }
  return std::unexpected("every name tried in " + *folder + " was taken");
}

void remove_address_file_at_exit(const std::string& path) {
  if (path.size() >= sizeof removal_path) return;
  std::memcpy(removal_path, path.c_str(), path.size() + 1);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction current {};
    // A signal that the shell was started to ignore (as `nohup` does) stays ignored.
    if (sigaction(signal_number, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
    struct sigaction removal {};
    removal.sa_handler = remove_and_end;
    removal.sa_flags = SA_RESETHAND;
    sigemptyset(&removal.sa_mask);
    sigaction(signal_number, &removal, nullptr);
  }
}

void remove_address_file() {
  if (removal_path[0] != '\0') unlink(removal_path);
}

}  // namespace tessivane::app
