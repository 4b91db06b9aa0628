// Start-up, memory and idle figures of the real panel (tessivane-panel) beside a bare WebKitGTK
// window showing the same page through the same native bridge (gtk_bare_page). Run it on a
// virtual display of its own:
//
//   tests/unit/gtk_smoke/run-under-x.sh build/bench/bench_gtk_shell [--runs N] [--late S]
//       [--hidden S] [--panel NAME=PATH]...
//
// Each panel runs on a private install folder made by scripts/prepare-install.sh: a copy of the
// panel with the stand-in service beside it (not started), a .env that marks the first-run setup
// as done, and private data and autostart folders. The display has a system tray (the GTK tests'
// XEmbed tray host, tessivane-x-tray) for the whole run, so that a close hides the panel's window
// to the tray as on a desktop with one: the hidden figures are those of the window in the tray.
// --panel may be given several times to compare builds of the panel in one run (the default is
// this build's panel, named "panel").
//
// One run starts every program once, one after another, the order turning by one each run, so
// that a change in the machine's load meets all alike; RUNS runs (default 5). For each start:
// - first render: from the spawn until the window's 900 x 55 header strip shows the page's
//   header (its gold Start button on the header's near-black); only that strip is read from the
//   X server (about 0.2 ms a probe), every 5 ms;
// - memory 10 s and LATE s (default 60) after the spawn: RSS and PSS summed over the program and
//   every descendant (the web and network processes), from /proc/PID/smaps_rollup;
// - idle CPU of the same process tree with the window shown (from 10 s to LATE s) and then,
//   after a close request hid it, over HIDDEN s (default 20); the page keeps polling the service
//   status every 5 s, as in the panel.
// Every figure of a panel is also given as its ratio to the bare window's figure of the same run
// (median, min and max over the runs), with the load average at each start.
//
// Time: about LATE + HIDDEN + 5 s per start, so the defaults take 5 x 2 x 85 s, about 14 min,
// plus one warm-up start of each program; `--runs 1 --late 12 --hidden 5` takes about a minute.

#include "process_tree.h"
#include "temp_folder.h"
#include "x_screen.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace x = tessivane::test::x;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using tessivane::bench::cpu_ticks;
using tessivane::bench::process_tree;
using tessivane::bench::read_proc_file;

constexpr int kEarlySeconds = 10;

struct Program {
  std::string name;
  std::vector<std::string> argv;
  std::vector<std::string> env;  // added to the bench's own environment
};

pid_t spawn(const Program& program) {
  std::vector<std::string> env_text(program.env);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp, argv;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args(program.argv);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data())) {
    std::fprintf(stderr, "%s: cannot start %s: %s\n", program.name.c_str(), argv[0],
                 std::strerror(error));
    pid = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

long kib_field(const std::string& text, const char* field) {
  auto at = text.find(std::string("\n") + field);
  return at == std::string::npos ? 0 : std::atol(text.c_str() + at + 1 + std::strlen(field));
}

struct Memory {
  long rss_kib = 0, pss_kib = 0;
};

Memory tree_memory(pid_t root) {
  Memory memory;
  for (pid_t pid : process_tree(root)) {
    std::string rollup = "\n" + read_proc_file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    memory.rss_kib += kib_field(rollup, "Rss:");
    memory.pss_kib += kib_field(rollup, "Pss:");
  }
  return memory;
}

std::string load_average() {
  std::istringstream in(read_proc_file("/proc/loadavg"));
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

bool exited(pid_t pid, Clock::duration limit) {
  auto deadline = Clock::now() + limit;
  do {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(20ms);
  } while (Clock::now() < deadline);
  return false;
}

// The XEmbed tray host, its lines in `lines`, once it holds the tray's selection; -1 when it did
// not start within 10 s.
pid_t start_tray_host(const fs::path& lines) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, lines.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {const_cast<char*>(TESSIVANE_X_TRAY), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  for (int i = 0; pid > 0 && i < 200; ++i, std::this_thread::sleep_for(50ms))
    if (read_proc_file(lines).starts_with("ready")) return pid;
  if (pid > 0) kill(pid, SIGKILL), waitpid(pid, nullptr, 0);
  return -1;
}

// Ends the program and whatever it started. The bench is a subreaper, so descendants that
// outlive their parent come back to it and are reaped here too.
void stop_tree(Display* display, pid_t pid) {
  std::vector<pid_t> tree = process_tree(pid);
  kill(pid, SIGTERM);
  if (!exited(pid, 5s)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  for (std::size_t i = 1; i < tree.size(); ++i)
    if (!exited(tree[i], 3s) && kill(tree[i], 0) == 0) {
      kill(tree[i], SIGKILL);
      exited(tree[i], 2s);
    }
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
  // The server has let go of the program's window before the next one starts.
  for (int i = 0; i < 250 && x::window_of(display, pid); ++i) std::this_thread::sleep_for(20ms);
}

struct Sample {
  double render_ms = 0;
  Memory early, late;
  double cpu_shown = 0, cpu_hidden = 0;  // % of one CPU
  std::string load;
};

struct Options {
  int runs = 5;
  int late = 60;
  int hidden = 20;
  std::vector<std::pair<std::string, std::string>> panels;  // name, path
};

double cpu_percent(long ticks, Clock::duration span) {
  double seconds = std::chrono::duration<double>(span).count();
  return 100.0 * static_cast<double>(ticks) / (static_cast<double>(sysconf(_SC_CLK_TCK)) * seconds);
}

std::optional<Sample> measure(Display* display, const Program& program, const Options& options) {
  Sample sample;
  sample.load = load_average();
  XSync(display, False);
  auto start = Clock::now();
  pid_t pid = spawn(program);
  if (pid < 0) return std::nullopt;
  Window window = 0;
  bool rendered = false;
  while (!rendered && Clock::now() - start < 30s && waitpid(pid, nullptr, WNOHANG) != pid) {
    if (!window) window = x::window_of(display, pid);
    if (window)
      if (auto strip = x::grab(display, window, x::kHeaderStripWidth, x::kHeaderStripHeight))
        rendered = x::header_shown(*strip);
    if (!rendered) std::this_thread::sleep_for(5ms);
  }
  if (!rendered) {
    std::fprintf(stderr, "%s did not render within 30 s\n", program.name.c_str());
    stop_tree(display, pid);
    return std::nullopt;
  }
  sample.render_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();

  std::this_thread::sleep_until(start + std::chrono::seconds(kEarlySeconds));
  sample.early = tree_memory(pid);
  auto shown_from = Clock::now();
  long shown_before = cpu_ticks(process_tree(pid));
  std::this_thread::sleep_until(start + std::chrono::seconds(options.late));
  sample.late = tree_memory(pid);
  sample.cpu_shown = cpu_percent(cpu_ticks(process_tree(pid)) - shown_before, Clock::now() - shown_from);

  x::send_close_request(display, window);
  for (int i = 0; i < 250 && x::window_of(display, pid); ++i) std::this_thread::sleep_for(20ms);
  if (x::window_of(display, pid)) {
    std::fprintf(stderr, "%s: the close request did not hide the window\n", program.name.c_str());
    stop_tree(display, pid);
    return std::nullopt;
  }
  std::this_thread::sleep_for(2s);
  auto hidden_from = Clock::now();
  long hidden_before = cpu_ticks(process_tree(pid));
  std::this_thread::sleep_for(std::chrono::seconds(options.hidden));
  sample.cpu_hidden =
      cpu_percent(cpu_ticks(process_tree(pid)) - hidden_before, Clock::now() - hidden_from);
  stop_tree(display, pid);
  return sample;
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

struct Figure {
  const char* name;
  double (*of)(const Sample&);
};

const Figure kFigures[] = {
    {"first render, ms", [](const Sample& s) { return s.render_ms; }},
    {"tree RSS at 10 s, MiB", [](const Sample& s) { return mib(s.early.rss_kib); }},
    {"tree PSS at 10 s, MiB", [](const Sample& s) { return mib(s.early.pss_kib); }},
    {"tree RSS late, MiB", [](const Sample& s) { return mib(s.late.rss_kib); }},
    {"tree PSS late, MiB", [](const Sample& s) { return mib(s.late.pss_kib); }},
    {"idle CPU shown, %", [](const Sample& s) { return s.cpu_shown; }},
    {"idle CPU hidden, %", [](const Sample& s) { return s.cpu_hidden; }},
};

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

void print_sample(int run, const std::string& name, const Sample& s) {
  std::printf("run %d %-8s render %6.0f ms | RSS %6.1f/%6.1f MiB | PSS %6.1f/%6.1f MiB | CPU shown "
              "%5.2f %% hidden %5.2f %% | load %s\n",
              run, name.c_str(), s.render_ms, mib(s.early.rss_kib), mib(s.late.rss_kib),
              mib(s.early.pss_kib), mib(s.late.pss_kib), s.cpu_shown, s.cpu_hidden, s.load.c_str());
  std::fflush(stdout);
}

// Per figure: the median of each program, and each panel's ratio to the bare window within the
// same run (median, min, max over the runs in which both measured).
void print_summary(const std::vector<Program>& programs,
                   const std::vector<std::vector<std::optional<Sample>>>& samples, int late) {
  const std::size_t bare = programs.size() - 1;
  std::printf("\nmedians over the runs (late = %d s after the spawn)\n%-24s", late, "");
  for (const auto& p : programs) std::printf("%12s", p.name.c_str());
  for (std::size_t i = 0; i < bare; ++i) std::printf("   %s/bare median [min, max]", programs[i].name.c_str());
  std::printf("\n");
  for (const Figure& figure : kFigures) {
    std::printf("%-24s", figure.name);
    for (std::size_t p = 0; p < programs.size(); ++p) {
      std::vector<double> values;
      for (const auto& s : samples[p])
        if (s) values.push_back(figure.of(*s));
      std::printf("%12.2f", median(values));
    }
    for (std::size_t p = 0; p < bare; ++p) {
      std::vector<double> ratios;
      for (std::size_t run = 0; run < samples[p].size(); ++run)
        if (samples[p][run] && samples[bare][run] && figure.of(*samples[bare][run]) > 0)
          ratios.push_back(figure.of(*samples[p][run]) / figure.of(*samples[bare][run]));
      if (ratios.empty()) {
        std::printf("   %-28s", "-");
        continue;
      }
      auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
      std::printf("   %.2fx [%.2f, %.2f] n=%zu", median(ratios), *low, *high, ratios.size());
    }
    std::printf("\n");
  }
}

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--runs" && has_value) options.runs = std::atoi(argv[++i]);
    else if (arg == "--late" && has_value) options.late = std::atoi(argv[++i]);
    else if (arg == "--hidden" && has_value) options.hidden = std::atoi(argv[++i]);
    else if (arg == "--panel" && has_value) {
      std::string value = argv[++i];
      auto equals = value.find('=');
      if (equals == std::string::npos || equals == 0) return std::nullopt;
      options.panels.emplace_back(value.substr(0, equals), value.substr(equals + 1));
    } else {
      return std::nullopt;
    }
  }
  if (options.runs < 1 || options.late <= kEarlySeconds || options.hidden < 1) return std::nullopt;
  if (options.panels.empty()) options.panels.emplace_back("panel", TESSIVANE_PANEL);
  return options;
}

// A private install folder for one panel build: prepare-install.sh puts the stand-in service
// beside it, the copied panel finds it there (its install folder is its executable's folder).
std::optional<Program> install_panel(const fs::path& root, const std::string& name,
                                     const fs::path& panel) {
  fs::path install = root / name;
  std::string command = std::string("'") + TESSIVANE_PREPARE_INSTALL + "' '" + TESSIVANE_BUILD_DIR +
                        "' '" + install.string() + "' >/dev/null";
  std::error_code error;
  if (std::system(command.c_str()) != 0 || !fs::copy_file(panel, install / "tessivane-panel", error)) {
    std::fprintf(stderr, "cannot prepare an install folder for %s (%s)\n", panel.c_str(),
                 error.message().c_str());
    return std::nullopt;
  }
  std::ofstream(install / ".env") << "SETUP_COMPLETE=1\n";
  fs::create_directories(install / "config", error);
  return Program{name,
                 {(install / "tessivane-panel").string()},
                 {"XDG_DATA_HOME=" + (install / "data").string(),
                  "XDG_CONFIG_HOME=" + (install / "config").string()}};
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--runs N] [--late SECONDS>10] [--hidden SECONDS] "
                 "[--panel NAME=PATH]...\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display: run under tests/unit/gtk_smoke/run-under-x.sh\n");
    return 1;
  }
  x::tolerate_vanished_windows();
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  const fs::path root = tessivane::fakes::make_private_dir("tessivane-gtk-bench");
  pid_t tray = start_tray_host(root / "tray.lines");
  if (tray < 0) {
    std::fprintf(stderr, "the tray host %s did not start\n", TESSIVANE_X_TRAY);
    return 1;
  }
  std::vector<Program> programs;
  for (const auto& [name, path] : options->panels) {
    auto program = install_panel(root, name, path);
    if (!program) return 1;
    programs.push_back(*program);
  }
  programs.push_back(Program{"bare", {TESSIVANE_GTK_BARE}, {}});

  Options warm = *options;
  warm.late = kEarlySeconds + 1;
  warm.hidden = 1;
  for (const auto& program : programs) measure(display, program, warm);  // file cache warm for all

  const auto runs = static_cast<std::size_t>(options->runs);
  std::vector<std::vector<std::optional<Sample>>> samples(
      programs.size(), std::vector<std::optional<Sample>>(runs));
  for (std::size_t run = 0; run < runs; ++run)
    for (std::size_t k = 0; k < programs.size(); ++k) {
      std::size_t p = (k + run) % programs.size();
      samples[p][run] = measure(display, programs[p], *options);
      if (samples[p][run]) print_sample(static_cast<int>(run) + 1, programs[p].name, *samples[p][run]);
    }
  print_summary(programs, samples, options->late);
  kill(tray, SIGTERM);
  waitpid(tray, nullptr, 0);
  XCloseDisplay(display);
  std::error_code error;
  fs::remove_all(root, error);
  return 0;
}
