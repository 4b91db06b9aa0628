// CPU of the real panel's window left alone, view by view: every tab, the pairing card's states
// (the QR code, a failed start), the first-run wizard (its welcome and its pairing step), and the
// busy states with endless animations that the real backend ends within seconds (the card's
// start, a health check, a service start), which the stand-in panel holds open. Run it as it is:
//
//   build/bench/bench_gtk_idle_views [--panel NAME=PATH]... [--harness NAME=PATH]... [--runs N]
//       [--settle S] [--span S] [--only CASE]... [--shots DIR]
//
// It re-runs itself inside a private network namespace of its own (loopback and a veth pair
// holding 192.168.77.10/24, so the pairing page binds there and nothing leaves the machine), on a
// virtual display of its own (tests/unit/gtk_smoke/run-under-x.sh). Every case starts the panel
// afresh on a private install folder (scripts/prepare-install.sh: the stand-in service beside
// it, not started), with the .env and the start tab the case needs, does the one click the case
// needs (xdotool), waits SETTLE s (default 10) and then counts the CPU time of the panel and every
// process it started (the WebKit web and network processes) over SPAN s (default 10), as a share of
// one core. --panel may be given several times to compare builds (default: this build's panel).
//
// Time: about SETTLE + SPAN + 10 s per case and panel; the defaults take about 8 min a panel.

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "launch.h"
#include "process_tree.h"
#include "temp_folder.h"
#include "x_screen.h"

namespace {

namespace fs = std::filesystem;
namespace x = tessivane::test::x;
namespace bench = tessivane::bench;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr const char* kInside = "TESSIVANE_IDLE_VIEWS_INSIDE";
constexpr const char* kNetwork =
    "ip link set lo up && ip link add tsv0 type veth peer name tsv1 && "
    "ip addr add 192.168.77.10/24 dev tsv0 && ip link set tsv0 up && ip link set tsv1 up";
constexpr const char* kToken = "TELEGRAM_BOT_TOKEN=123456:bench-token\n";

enum class Click { none, get_started, header_start };

struct Case {
  const char* name;
  const char* tab;
  std::string env;  // the .env text; empty: no .env at all
  bool lan = true;  // false: no LAN address, so the pairing card cannot start
  Click click = Click::none;
  // Not empty: the case runs the stand-in panel (the GTK shell with the product's page and a stub
  // backend, tests/unit/gtk_smoke/harness) with these options, to hold a command unanswered.
  std::vector<std::string> harness = {};
};

// The stand-in panel's options: the product's page on `tab`, `command` never answered.
std::vector<std::string> stub(const char* tab, const char* command) {
  return {"--page", "product", "--navigate", std::string("/?tab=") + tab, "--hold", command};
}

const std::vector<Case>& cases() {
  static const std::vector<Case> all{
      {"dashboard", "dashboard", std::string("SETUP_COMPLETE=1\n") + kToken},
      {"config", "config", std::string("SETUP_COMPLETE=1\n") + kToken},
      {"logs", "logs", std::string("SETUP_COMPLETE=1\n") + kToken},
      {"hooks", "hooks", std::string("SETUP_COMPLETE=1\n") + kToken},
      {"diagnostics", "diagnostics", std::string("SETUP_COMPLETE=1\n") + kToken},
      {"help", "help", std::string("SETUP_COMPLETE=1\n") + kToken},
      {"config card QR", "config", "SETUP_COMPLETE=1\n"},
      {"config card failed", "config", "SETUP_COMPLETE=1\n", false},
      {"wizard welcome", "dashboard", ""},
      {"wizard card QR", "dashboard", "", true, Click::get_started},
      // Busy states that the real backend ends within seconds, held open by the stand-in panel.
      {"card starting (stub)", "config", "", true, Click::none, stub("config", "start_pairing")},
      {"diagnostics running (stub)", "diagnostics", "", true, Click::none,
       stub("diagnostics", "refresh_health_checks")},
      {"dashboard starting (stub)", "dashboard", "", true, Click::header_start, stub("dashboard", "start_service")},
  };
  return all;
}

struct Options {
  std::vector<std::pair<std::string, std::string>> panels;  // name, path
  std::map<std::string, std::string> harnesses;             // name, path of its stand-in panel
  std::vector<std::string> only;
  std::string shots;  // a folder for a screenshot of each case, as PPM
  int runs = 1, settle = 10, span = 10;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--runs" && has_value)
      options.runs = std::atoi(argv[++i]);
    else if (arg == "--settle" && has_value)
      options.settle = std::atoi(argv[++i]);
    else if (arg == "--span" && has_value)
      options.span = std::atoi(argv[++i]);
    else if (arg == "--only" && has_value)
      options.only.emplace_back(argv[++i]);
    else if (arg == "--shots" && has_value)
      options.shots = argv[++i];
    else if ((arg == "--panel" || arg == "--harness") && has_value) {
      std::string value = argv[++i];
      auto equals = value.find('=');
      if (equals == std::string::npos || equals == 0) return std::nullopt;
      if (arg == "--panel")
        options.panels.emplace_back(value.substr(0, equals), value.substr(equals + 1));
      else
        options.harnesses[value.substr(0, equals)] = value.substr(equals + 1);
    } else {
      return std::nullopt;
    }
  }
  if (options.runs < 1 || options.settle < 0 || options.span < 1) return std::nullopt;
  if (options.panels.empty()) options.panels.emplace_back("panel", TESSIVANE_PANEL);
  return options;
}

int shell(const std::string& command) { return std::system(command.c_str()); }

// The programs' output goes nowhere: only the figures are printed.
tessivane::test::Output quiet() {
  static const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  return {.stdout_fd = null_fd, .stderr_path = "/dev/null"};
}

// One panel build on an install folder of its own, the stand-in service beside it.
class Install {
 public:
  Install(const fs::path& root, const std::string& name, const std::string& panel) : folder_(root / name) {
    ok_ = shell(std::string("'") + TESSIVANE_PREPARE_INSTALL + "' '" + TESSIVANE_BUILD_DIR + "' '" + folder_.string() +
                "' 18321 '" + panel + "' >/dev/null") == 0;
    fs::create_directories(folder_ / "config");
  }
  bool ok() const { return ok_; }

  // A clean start for `c`: its .env, no PID file or settings left over.
  void prepare(const Case& c) const {
    std::error_code error;
    fs::remove(folder_ / ".env", error);
    if (!c.env.empty()) std::ofstream(folder_ / ".env") << c.env;
    fs::remove_all(folder_ / "data/Tessivane/tessivane.pid", error);
    fs::remove_all(folder_ / "config", error);
    fs::create_directories(folder_ / "config");
  }
  pid_t start_panel(const Case& c) const {
    return tessivane::test::spawn_program(
        {(folder_ / "tessivane-panel").string(), std::string("--tab=") + c.tab},
        {"XDG_DATA_HOME=" + (folder_ / "data").string(), "XDG_CONFIG_HOME=" + (folder_ / "config").string()}, quiet());
  }

 private:
  fs::path folder_;
  bool ok_ = false;
};

void end_process(pid_t pid) {
  if (pid <= 0) return;
  for (pid_t each : bench::process_tree(pid)) kill(each, SIGKILL);
  waitpid(pid, nullptr, 0);
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

// The middle of the first row run of at least `length` pixels near `colour` in rows
// [top, bottom) of the shot.
std::optional<std::pair<int, int>> find_run(const x::Shot& shot, x::Rgb colour, int length, int top, int bottom) {
  for (int row = top; row < std::min(bottom, shot.height); ++row)
    for (int column = 0, run = 0; column < shot.width; ++column) {
      run = x::near(shot.at(column, row), colour, 16) ? run + 1 : 0;
      if (run == length) return std::pair{column - length / 2, row + 6};
    }
  return std::nullopt;
}

struct Screen {
  Display* display;
  Window window = 0;
  std::optional<x::Shot> shot() const { return x::grab(display, window, 4096, 4096); }
};

bool click_on(const Screen& screen, Click click) {
  auto shot = screen.shot();
  if (!shot) return false;
  std::optional<std::pair<int, int>> at;
  if (click == Click::get_started) at = find_run(*shot, {212, 175, 80}, 60, 0, shot->height);
  if (click == Click::header_start) at = find_run(*shot, {212, 175, 80}, 30, 0, 50);
  if (!at) return false;
  Window child;
  int left = 0, top = 0;
  XTranslateCoordinates(screen.display, screen.window, DefaultRootWindow(screen.display), 0, 0, &left, &top, &child);
  return shell("xdotool mousemove " + std::to_string(left + at->first) + " " + std::to_string(top + at->second) +
               " click 1") == 0;
}

// What the view shows, in a word, to tell a case that did not reach its state.
std::string looks(const x::Shot& shot) {
  long white = 0, red = 0;
  for (int row = x::kViewTop; row < shot.height; ++row)
    for (int column = 0; column < shot.width; ++column) {
      white += x::near(shot.at(column, row), {255, 255, 255}, 4);
      red += x::near(shot.at(column, row), {239, 83, 80}, 24);
    }
  return white > 15000 ? "QR shown" : red > 300 ? "red text" : "-";
}

void keep_shot(const x::Shot& shot, const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
  for (std::uint32_t pixel : shot.pixels) {
    x::Rgb p = x::rgb_of(pixel);
    out << static_cast<char>(p.r) << static_cast<char>(p.g) << static_cast<char>(p.b);
  }
}

struct Figure {
  double percent = -1;                       // of one core, the whole tree
  std::map<std::string, double> by_process;  // the same, by process name
  std::string shown;
};

// The tree's CPU time over the span, as a share of one core, in all and by process name.
Figure count(pid_t panel, int span) {
  auto tree = bench::process_tree(panel);
  std::map<pid_t, long> before;
  for (pid_t pid : tree) before[pid] = bench::cpu_ticks(pid);
  auto from = Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(span));
  double ticks = static_cast<double>(sysconf(_SC_CLK_TCK)) * std::chrono::duration<double>(Clock::now() - from).count();
  Figure figure;
  figure.percent = 0;
  for (pid_t pid : tree) {
    double share = 100.0 * static_cast<double>(bench::cpu_ticks(pid) - before[pid]) / ticks;
    figure.percent += share;
    figure.by_process[bench::process_name(pid)] += share;
  }
  return figure;
}

pid_t start_harness(const std::string& program, const Case& c) {
  std::vector<std::string> args{program};
  args.insert(args.end(), c.harness.begin(), c.harness.end());
  return tessivane::test::spawn_program(args, {}, quiet());
}

std::optional<Figure> measure(Display* display, const Install& install, const std::string& harness, const Case& c,
                              const Options& options) {
  install.prepare(c);
  std::string address = c.lan ? "replace 192.168.77.10/24" : "flush";
  if (shell("ip addr " + address + " dev tsv0") != 0) return std::nullopt;
  pid_t panel = c.harness.empty() ? install.start_panel(c) : start_harness(harness, c);
  Screen screen{display};
  for (auto deadline = Clock::now() + 30s; !screen.window && Clock::now() < deadline;)
    if (!(screen.window = x::window_of(display, panel))) std::this_thread::sleep_for(100ms);
  std::optional<Figure> figure;
  // Past the page's first render, its first status poll and the pairing card's start.
  if (screen.window) std::this_thread::sleep_for(8s);
  if (!screen.window)
    std::fprintf(stderr, "%s: the panel's window did not show within 30 s\n", c.name);
  else if (c.click != Click::none && !click_on(screen, c.click))
    std::fprintf(stderr, "%s: nothing to click on the screen\n", c.name);
  else {
    std::this_thread::sleep_for(std::chrono::seconds(options.settle));
    figure = count(panel, options.span);
    if (auto shot = screen.shot()) {
      figure->shown = looks(*shot);
      if (!options.shots.empty()) keep_shot(*shot, fs::path(options.shots) / (std::string(c.name) + ".ppm"));
    }
  }
  end_process(panel);
  return figure;
}

void print(const std::string& panel, const Case& c, int run, const Figure& f) {
  std::printf("%-8s run %d  %-22s %6.2f %%  (", panel.c_str(), run, c.name, f.percent);
  const char* gap = "";
  for (const auto& [name, share] : f.by_process) {
    std::printf("%s%s %.2f", gap, name.c_str(), share);
    gap = ", ";
  }
  std::printf(")  [%s]\n", f.shown.c_str());
  std::fflush(stdout);
}

std::string harness_of(const Options& options, const std::string& panel) {
  auto found = options.harnesses.find(panel);
  return found == options.harnesses.end() ? TESSIVANE_GTK_HARNESS : found->second;
}

bool wanted(const Options& options, const Case& c) {
  if (options.only.empty()) return true;
  for (const auto& name : options.only)
    if (name == c.name) return true;
  return false;
}

// Re-runs this program inside a network namespace of its own, on a display of its own.
int run_inside(int argc, char** argv) {
  std::string command = std::string(kInside) + "=1 unshare -n sh -c '" + kNetwork + " && exec \"$0\" \"$@\"' '" +
                        TESSIVANE_RUN_UNDER_X + "' /proc/" + std::to_string(getpid()) + "/exe";
  for (int i = 1; i < argc; ++i) command += std::string(" '") + argv[i] + "'";
  int status = shell(command);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: %s [--panel NAME=PATH]... [--runs N] [--settle S] [--span S] "
                 "[--harness NAME=PATH]... [--only CASE]... [--shots DIR]\n",
                 argv[0]);
    return 2;
  }
  if (!std::getenv(kInside)) return run_inside(argc, argv);
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display\n");
    return 1;
  }
  x::tolerate_vanished_windows();
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const fs::path root = tessivane::fakes::make_private_dir("tessivane-idle-views");
  std::vector<std::pair<std::string, Install>> installs;
  for (const auto& [name, path] : options->panels) {
    installs.emplace_back(name, Install(root, name, path));
    if (!installs.back().second.ok()) return 1;
  }
  std::printf(
      "CPU of the panel's process tree over %d s, %d s after the view settled, "
      "as %% of one core\n",
      options->span, options->settle);
  for (int run = 1; run <= options->runs; ++run)
    for (const Case& c : cases())
      for (const auto& [name, install] : installs)
        if (wanted(*options, c))
          if (auto figure = measure(display, install, harness_of(*options, name), c, *options))
            print(name, c, run, *figure);
  std::error_code error;
  fs::remove_all(root, error);
  return 0;
}
