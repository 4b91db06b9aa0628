// The panel's own window with the pairing card on screen (the Configuration view of a .env
// without a bot token): keys typed at a brisk pace and a click that follows them at once land
// where they were meant, because the card's endless glow leaves the page's thread free. The card
// starts a pairing run, which binds a LAN address, so the test re-runs itself inside a private
// network namespace (loopback and a veth pair holding 192.168.77.10/24) on a virtual display of
// its own (run-under-x.sh, a screen taller than the view's column).

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Status, True, ...) stay out of the headers above.
#include "launch.h"
#include "x_screen.h"

namespace {

namespace fs = std::filesystem;
namespace x = tessivane::test::x;
using namespace std::chrono_literals;

constexpr const char* kInside = "TESSIVANE_PAIRING_TYPING_INSIDE";
constexpr const char* kNetwork =
    "ip link set lo up && ip link add tpt0 type veth peer name tpt1 && "
    "ip addr add 192.168.77.10/24 dev tpt0 && ip link set tpt0 up && ip link set tpt1 up";
constexpr int kWidth = 900, kTallHeight = 1500;

int run(const std::string& command) { return std::system(command.c_str()); }

// The panel on an install folder of its own whose .env marks the first-run setup as done and
// holds no bot token, so the Configuration view shows the pairing card.
class Install {
 public:
  Install() : root_(fs::temp_directory_path() / ("tessivane-typing-" + std::to_string(getpid()))) {
    fs::remove_all(root_);
    for (const char* folder : {"install", "data", "config"}) fs::create_directories(root_ / folder);
    std::error_code not_linked;
    fs::create_hard_link(TESSIVANE_PANEL, panel(), not_linked);
    if (not_linked) fs::copy_file(TESSIVANE_PANEL, panel());
    std::ofstream(root_ / "install/.env") << "SETUP_COMPLETE=1\n";
  }
  ~Install() { fs::remove_all(root_); }
  Install(const Install&) = delete;
  Install& operator=(const Install&) = delete;

  fs::path panel() const { return root_ / "install/tessivane-panel"; }
  pid_t start() const {
    return tessivane::test::spawn_program(
        {panel().string(), "--tab=config"},
        {"XDG_DATA_HOME=" + (root_ / "data").string(), "XDG_CONFIG_HOME=" + (root_ / "config").string()},
        {.stdout_fd = -1, .stderr_path = (root_ / "panel.err").string()});
  }
  std::string env_text() const {
    std::ifstream in(root_ / "install/.env");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::optional<std::string> env_value(const std::string& key) const {
    std::istringstream lines(env_text());
    for (std::string line; std::getline(lines, line);) {
      if (line.ends_with('\r')) line.pop_back();
      if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    return std::nullopt;
  }

 private:
  fs::path root_;
};

struct Point {
  int x = 0, y = 0;
};

struct Segment {
  int top = 0, bottom = 0;
  int centre() const { return (top + bottom) / 2; }
};

// The runs of at least 15 border-coloured pixels down column `column`, from row `from` on: the
// left edges of the fields there (their rounded corners left out).
std::vector<Segment> border_segments(const x::Shot& shot, int column, int from) {
  std::vector<Segment> segments;
  for (int row = from, start = -1; row <= shot.height; ++row) {
    bool border = row < shot.height && x::near(shot.at(column, row), {42, 42, 62}, 6);
    if (border && start < 0) start = row;
    if (border || start < 0) continue;
    if (row - start >= 15) segments.push_back({start, row - 1});
    start = -1;
  }
  return segments;
}

// Rows of the view where a run of `colour` at least `length` long starts at `left` (give or take
// a pixel or two), from `from` down.
std::vector<int> rows_of_runs(const x::Shot& shot, x::Rgb colour, int length, int left, int from) {
  std::vector<int> rows;
  for (int row = std::max(from, x::kViewTop); row < shot.height; ++row) {
    int start = left - 2;
    while (start <= left + 2 && !x::near(shot.at(start, row), colour, 6)) ++start;
    int end = start;
    while (end < shot.width && x::near(shot.at(end, row), colour, 6)) ++end;
    if (start <= left + 2 && end - start >= length) rows.push_back(row);
  }
  return rows;
}

// The top of the QR code's white box: the first row with 150 white pixels in a run.
std::optional<int> qr_top(const x::Shot& shot) {
  for (int row = x::kViewTop; row < shot.height; ++row)
    for (int column = 0, run = 0; column < shot.width; ++column) {
      run = x::near(shot.at(column, row), {255, 255, 255}, 2) ? run + 1 : 0;
      if (run == 150) return row;
    }
  return std::nullopt;
}

// The middle of the first run of at least `length` pixels of `colour` from row `from` down.
std::optional<Point> first_run(const x::Shot& shot, x::Rgb colour, int length, int from) {
  for (int row = from; row < shot.height; ++row)
    for (int column = 0, run = 0; column < shot.width; ++column) {
      run = x::near(shot.at(column, row), colour, 16) ? run + 1 : 0;
      if (run == length) return Point{column - length / 2, row};
    }
  return std::nullopt;
}

class Window {
 public:
  explicit Window(pid_t panel) : panel_(panel) {}
  ~Window() {
    kill(panel_, SIGKILL);
    waitpid(panel_, nullptr, 0);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // The window at the screen's top-left corner, the whole column tall, once its page shows.
  bool stretched() {
    if (!screen_.display() || !screen_.rendered_window(panel_)) return false;
    XMoveResizeWindow(screen_.display(), screen_.window(), 0, 0, kWidth, kTallHeight);
    XSync(screen_.display(), False);
    for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms))
      if (auto shot = screen_.shot(); shot && shot->height == kTallHeight) return true;
    return false;
  }
  std::optional<x::Shot> shot() { return screen_.shot(); }
  std::string at(Point p) const {
    ::Window child;
    int left = 0, top = 0;
    XTranslateCoordinates(screen_.display(), screen_.window(), DefaultRootWindow(screen_.display()), 0, 0, &left, &top,
                          &child);
    return "xdotool mousemove " + std::to_string(left + p.x) + " " + std::to_string(top + p.y);
  }
  ::Window id() const { return screen_.window(); }

 private:
  pid_t panel_;
  x::ProgramScreen screen_;
};

// The shot once the card shows its QR code, within 20 s.
std::optional<x::Shot> card_with_qr(Window& window) {
  for (int i = 0; i < 200; ++i, std::this_thread::sleep_for(100ms))
    if (auto shot = window.shot(); shot && qr_top(*shot)) return shot;
  return std::nullopt;
}

const x::Rgb kBgDark{10, 10, 20}, kGold{212, 175, 80};

TEST(PairingCardTyping, BriskKeysAndAClickLandInTheirOwnFields) {
  if (!std::getenv(kInside)) {
    if (run(std::string("unshare -n sh -c '") + kNetwork + "' 2>/dev/null") != 0)
      GTEST_SKIP() << "cannot make a private network namespace with a veth pair (needs unshare "
                      "and ip as root); the pairing card would bind the machine's LAN address";
    int status = run(std::string(kInside) + "=1 unshare -n sh -c '" + kNetwork +
                     " && exec \"$0\" \"$1\" --gtest_filter=PairingCardTyping.*' '" + TESSIVANE_RUN_UNDER_X +
                     "' /proc/" + std::to_string(getpid()) + "/exe");
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the test failed inside its namespace";
    return;
  }
  Install install;
  Window window(install.start());
  ASSERT_TRUE(window.stretched()) << "no display, or the page did not render";
  auto shot = card_with_qr(window);
  ASSERT_TRUE(shot) << "the pairing card shows no QR code";

  // "Or enter manually": the first box of the field colour across the section, below the QR.
  auto below_qr = *qr_top(*shot) + 210;
  auto details = rows_of_runs(*shot, kBgDark, 780, 41, below_qr);
  ASSERT_FALSE(details.empty()) << "no manual entry box below the card";
  ASSERT_EQ(run(window.at({60, details.front() + 10}) + " click 1"), 0);
  std::this_thread::sleep_for(1s);
  shot = window.shot();
  ASSERT_TRUE(shot);

  // Bot Token, Chat ID and Admin User IDs: the fields' left borders, one under the other.
  auto fields = border_segments(*shot, 48, details.front());
  ASSERT_GE(fields.size(), 3u) << "the manual entry box shows no Chat ID and Admin User IDs fields";
  Point chat{200, fields[1].centre()}, admin{200, fields[2].centre()};
  auto save = first_run(*shot, kGold, 120, fields[2].bottom);
  ASSERT_TRUE(save) << "no Save Configuration button under the fields";

  ASSERT_EQ(run("xdotool windowfocus --sync " + std::to_string(window.id())), 0);
  ASSERT_EQ(run(window.at(chat) + " click 1"), 0);
  std::this_thread::sleep_for(500ms);
  // One command: the click follows the last key at once, as a quick hand does.
  ASSERT_EQ(run("xdotool type --delay 30 123456789 && " + window.at(admin) + " click 1 && xdotool type --delay 30 987"),
            0);
  std::this_thread::sleep_for(1s);
  ASSERT_EQ(run(window.at({save->x, save->y + 4}) + " click 1"), 0);
  for (int i = 0; i < 100 && !install.env_value("TELEGRAM_CHAT_ID"); ++i) std::this_thread::sleep_for(100ms);
  EXPECT_EQ(install.env_value("TELEGRAM_CHAT_ID").value_or("(none)"), "123456789") << install.env_text();
  EXPECT_EQ(install.env_value("TELEGRAM_ALLOWED_USERS").value_or("(none)"), "987") << install.env_text();
}

}  // namespace
