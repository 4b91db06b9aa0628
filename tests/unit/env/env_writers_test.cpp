// Writers of one .env that do not share a process: two test shells saving at once, two installs
// whose .env links into one folder, and a folder link re-pointed in the middle of a save.
#include "env/env_file.h"

#include "../app/test_shell_child.h"
#include "fake_install.h"
#include "platform/files.h"
#include "platform/folder.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tessivane::env {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A test shell on an install, reached over one kept-alive connection. It presents the shell's
// per-run secret when the page's address carries one, and names its body as JSON.
class Shell {
 public:
  explicit Shell(const Settings& settings) : child_(settings) {
    port_ = child_.port();
    token_ = child_.token;
    connect_to_shell();
  }
  ~Shell() {
    if (socket_ >= 0) close(socket_);
  }
  bool connected() const { return socket_ >= 0; }

  // POST /ipc; the answer's body, or a text that says what went wrong.
  std::string call(const std::string& body) {
    std::string request = "POST /ipc HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                          "\r\nContent-Type: application/json\r\nX-Tessivane-Token: " + token_ +
                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    if (send(socket_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size()))
      return "<send failed>";
    std::size_t head_end;
    while ((head_end = received_.find("\r\n\r\n")) == std::string::npos)
      if (!receive()) return "<no answer>";
    const std::string name = "\r\nContent-Length: ";
    const auto at = received_.find(name);
    if (at == std::string::npos || at > head_end) return "<no length>";
    const std::size_t length = std::stoul(received_.substr(at + name.size()));
    while (received_.size() < head_end + 4 + length)
      if (!receive()) return "<short body>";
    std::string answer = received_.substr(head_end + 4, length);
    received_.erase(0, head_end + 4 + length);
    return answer;
  }

 private:
  void connect_to_shell() {
    if (port_ == 0) return;
    socket_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    timeval limit{30, 0};  // a shell that stops answering fails the test instead of hanging it
    setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      close(socket_);
      socket_ = -1;
    }
  }
  bool receive() {
    char buffer[4096];
    ssize_t n = recv(socket_, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    received_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  test::TestShellChild child_;
  int socket_ = -1;
  int port_ = 0;
  std::string token_;
  std::string received_;
};

constexpr int kSaves = 200;

// Save `round` of writer `who`: a key of its own for this save, and its latest round.
std::string save_body(const std::string& who, int round) {
  const std::string n = std::to_string(round);
  return R"({"cmd":"write_env_file","args":{"entries":{")" + who + "_" + n + R"(":")" + n + R"(",")" + who +
         R"(_LAST":")" + n + R"("}}})";
}

// What a reader saw go wrong while the saves ran; empty when nothing did.
struct ReaderLog {
  int reads = 0;
  std::string first_fault;
};

// Reads .env as the panel does, again and again until `done`: every read must hold the seed
// line and at least the keys of the read before, since the saves only ever add keys.
ReaderLog read_until(const Settings& settings, const std::atomic<bool>& done) {
  ReaderLog log;
  std::size_t keys_before = 0;
  while (!done && log.first_fault.empty()) {
    auto map = read_env_file(settings);
    ++log.reads;
    if (!map) {
      log.first_fault = "read failed: " + map.error();
    } else if (!map->contains("SEED")) {
      log.first_fault = "a read without the seed line, " + std::to_string(map->size()) + " keys";
    } else if (map->size() < keys_before) {
      log.first_fault = "a read lost lines, " + std::to_string(map->size()) + " keys after " +
                        std::to_string(keys_before);
    }
    if (map) keys_before = std::max(keys_before, map->size());
  }
  return log;
}

// Two shells, one on each of `first` and `second` (which may be one install), each saving its
// own keys into the one file `shared` while a reader watches that file through `first`.
void expect_two_writers_lose_nothing(const Settings& first, const Settings& second, const fs::path& shared) {
  std::ofstream(shared, std::ios::binary) << "# shared\nSEED=1\n";
  Shell a(first), b(second);
  ASSERT_TRUE(a.connected() && b.connected());
  std::atomic<bool> done = false;
  // Every save is made even after one fails, so that saves undone by another show as well.
  std::string faults[2];
  auto writer = [](Shell& shell, std::string who, std::string& fault) {
    for (int round = 0; round < kSaves; ++round)
      if (auto answer = shell.call(save_body(who, round)); answer != R"({"ok":null})" && fault.empty())
        fault = who + " save " + std::to_string(round) + ": " + answer;
  };
  ReaderLog reader;
  std::thread watching([&] { reader = read_until(first, done); });
  std::thread writing_a(writer, std::ref(a), "A", std::ref(faults[0]));
  std::thread writing_b(writer, std::ref(b), "B", std::ref(faults[1]));
  writing_a.join();
  writing_b.join();
  done = true;
  watching.join();

  EXPECT_EQ(faults[0], "");
  EXPECT_EQ(faults[1], "");
  EXPECT_EQ(reader.first_fault, "") << "after " << reader.reads << " reads";
  EXPECT_GT(reader.reads, 1) << "the reader never watched the saves";
  auto text = platform::read_text_file(shared);
  ASSERT_TRUE(text) << text.error().message;
  EXPECT_TRUE(text->starts_with("# shared\r\nSEED=1\r\n")) << text->substr(0, 40);
  const EnvMap map = parse_env_text(*text);
  for (const std::string who : {"A", "B"}) {
    EXPECT_EQ(map.contains(who + "_LAST") ? map.at(who + "_LAST") : "<missing>", std::to_string(kSaves - 1));
    std::string lost;
    for (int round = 0; round < kSaves; ++round)
      if (auto key = who + "_" + std::to_string(round); !map.contains(key)) lost += " " + key;
    EXPECT_EQ(lost, "") << "lost saves";
  }
  EXPECT_EQ(map.size(), 1u + 2 * (kSaves + 1)) << "keys in the file";
  EXPECT_FALSE(fs::exists(shared.parent_path() / ".env.tmp"));
}

TEST(EnvWriters, TwoShellsOnOneInstallLoseNoSave) {
  fakes::FakeServiceInstall install;
  expect_two_writers_lose_nothing(install.settings(), install.settings(), install.install_dir() / ".env");
}

// Both installs read and write the one file in the dotfiles folder: they take turns there, and
// each link stays a link.
TEST(EnvWriters, TwoInstallsLinkedIntoOneFolderLoseNoSave) {
  fakes::FakeServiceInstall first, second;
  const fs::path dotfiles = first.root() / "dotfiles";
  fs::create_directories(dotfiles);
  for (auto* install : {&first, &second}) fs::create_symlink(dotfiles / "env", install->install_dir() / ".env");
  expect_two_writers_lose_nothing(first.settings(), second.settings(), dotfiles / "env");
  for (auto* install : {&first, &second}) {
    EXPECT_TRUE(fs::is_symlink(install->install_dir() / ".env"));
    EXPECT_FALSE(fs::exists(install->install_dir() / ".env.tmp"));
  }
}

// Descriptors of this process open on `folder`.
int descriptors_on(const fs::path& folder) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
    std::error_code unreadable;
    if (fs::read_symlink(entry.path(), unreadable) == folder) ++count;
  }
  return count;
}

// Swaps a link for one to `to` in one step, as a dotfiles tool would.
void repoint(const fs::path& link, const fs::path& to) {
  const fs::path fresh = link.string() + ".new";
  fs::create_symlink(to, fresh);
  fs::rename(fresh, link);
}

// .env links through the folder link `dots` (to dot-a) to dot-a/env. The test holds dot-a's
// lock while a save waits for it with the folder already open, changes where the names lead,
// then lets the save go on. The save keeps to one file: it neither reads one file and replaces
// another, nor replaces a link by a file; a file that turned into a link is followed afresh.
TEST(EnvWriters, ASaveKeepsToOneFileWhileLinksMove) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> change;
    std::map<std::string, std::string> texts;  // by path under the install's root
    std::vector<std::string> links;            // paths that are links afterwards
  };
  const Case cases[] = {
      {"the folder link is re-pointed",
       [](const fs::path& root) { repoint(root / "dots", "dot-b"); },
       {{"dot-a/env", "ORIGIN=a\r\nNEW=1\r\n"}, {"dot-b/env", "ORIGIN=b\n"}, {"dot-c/env", "ORIGIN=c\n"}},
       {"dots"}},
      {"the file turns into a link",
       [](const fs::path& root) { repoint(root / "dot-a" / "env", "../dot-c/env"); },
       {{"dot-b/env", "ORIGIN=b\n"}, {"dot-c/env", "ORIGIN=c\r\nNEW=1\r\n"}},
       {"dots", "dot-a/env"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fakes::FakeServiceInstall install;
    const fs::path root = install.root();
    for (const char* x : {"a", "b", "c"}) {
      fs::create_directories(root / ("dot-" + std::string(x)));
      std::ofstream(root / ("dot-" + std::string(x)) / "env", std::ios::binary) << "ORIGIN=" << x << "\n";
    }
    fs::create_symlink("dot-a", root / "dots");
    fs::create_symlink(root / "dots" / "env", install.install_dir() / ".env");
    const fs::path held = fs::canonical(root / "dot-a");
    auto opened = platform::Folder::open(held);
    ASSERT_TRUE(opened && opened->lock_exclusive(1s));
    std::optional<platform::Folder> holder(std::move(*opened));

    std::expected<void, std::string> saved = std::unexpected(std::string("not run"));
    std::thread saving([&] { saved = write_env_file(install.settings(), {{"NEW", "1"}}); });
    bool waiting = false;
    for (int i = 0; i < 1000 && !(waiting = descriptors_on(held) >= 2); ++i) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(waiting) << "the save never opened the folder";
    c.change(root);
    holder.reset();
    saving.join();

    ASSERT_TRUE(saved) << saved.error();
    for (const auto& [path, text] : c.texts)
      EXPECT_EQ(platform::read_file(root / path).value_or("<missing>"), text) << path;
    for (const auto& path : c.links) EXPECT_TRUE(fs::is_symlink(root / path)) << path;
  }
}

}  // namespace
}  // namespace tessivane::env
