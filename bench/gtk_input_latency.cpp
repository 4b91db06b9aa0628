// Key-to-screen and click-to-screen latency of the real panel's window, and keys lost or sent
// to the wrong field, with real X input (XTEST) and a probe that reads the screen back with a 2 ms
// pause between reads. Run it as it is:
//
//   build/bench/bench_gtk_input_latency [--panel NAME=PATH]... [--runs N] [--load quiet|busy|both]
//
// It re-runs itself on a virtual display of its own (tests/unit/gtk_smoke/run-under-x.sh, a screen
// taller than the Configuration view's column). Each panel (default: this build's; PATH is the
// panel's executable or a build folder holding it) starts on a private install folder whose .env
// holds a bot token, on the Configuration view with "Or enter manually" open, once for each load:
// quiet, and with one busy loop per core beside it (running only once the view's controls are
// found). The panels take turns run by run: each of RUNS runs (default 5) starts every panel in
// turn afresh and plays on it, in this order:
// - key to screen: 15 single keys, 200 ms apart, at the end of Chat ID's text: from each press to
//   its character drawn;
// - click to screen: 8 clicks on an enabled tick box: from each release to the box drawn toggled;
// - a click on a required hook's disabled box, a click into Chat ID, a key: that key's latency;
// - 30 keys into Chat ID at 5 ms a key, at once a click into Admin User IDs and 10 keys more: the
//   click's latency from its press to the focus drawn there, and what Save then writes of each;
// - keys lost: 600 keys at no delay, and 200 at 5 and at 20 ms a key, into an emptied Chat ID, at
//   once a click on Save: how many of them the saved field lacks.
// A key or change not shown within 5 s (the benchmark's own wait, kShowLimit) counts as 5000 ms and
// is marked. The sender and the probe
// (this program) run at nice -10 while they measure, as a keyboard does not wait for busy loops;
// the panel, its web processes and the X server run beside the loops at their priority. The load
// average is printed at the start and end of each load's runs.
//
// Time: about 50 s a run quiet, and a panel's start, so the defaults take some 10 min a panel.

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtk_input_window.h"

namespace {

namespace input = tessivane::bench::input;
using namespace std::chrono_literals;

constexpr const char* kInside = "TESSIVANE_INPUT_LATENCY_INSIDE";

struct Options {
  std::vector<std::pair<std::string, std::string>> panels;  // name, path
  std::vector<bool> loads;                                  // busy or not
  int runs = 5;
};

std::optional<Options> parse(int argc, char** argv) {
  Options options;
  std::string load = "both";
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    bool has_value = i + 1 < argc;
    if (arg == "--runs" && has_value)
      options.runs = std::atoi(argv[++i]);
    else if (arg == "--load" && has_value)
      load = argv[++i];
    else if (arg == "--panel" && has_value) {
      std::string value = argv[++i];
      auto equals = value.find('=');
      if (equals == std::string::npos || equals == 0) return std::nullopt;
      std::filesystem::path path = value.substr(equals + 1);
      if (std::filesystem::is_directory(path)) path /= "tessivane-panel";  // a build folder
      options.panels.emplace_back(value.substr(0, equals), path.string());
    } else {
      return std::nullopt;
    }
  }
  if (options.runs < 1 || (load != "quiet" && load != "busy" && load != "both")) return std::nullopt;
  if (load != "busy") options.loads.push_back(false);
  if (load != "quiet") options.loads.push_back(true);
  if (options.panels.empty()) options.panels.emplace_back("panel", TESSIVANE_PANEL);  // this build's
  return options;
}

// One busy loop on each core, gone with this object (or with this program).
class BusyLoops {
 public:
  BusyLoops() {
    for (long i = 0; i < sysconf(_SC_NPROCESSORS_ONLN); ++i) {
      pid_t pid = fork();
      if (pid == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
      }
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoops() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  // Stopped while a panel starts, so that its start-up is the same under either load.
  void pause() {
    for (pid_t pid : pids_) kill(pid, SIGSTOP);
  }
  void resume() {
    for (pid_t pid : pids_) kill(pid, SIGCONT);
  }
  BusyLoops(const BusyLoops&) = delete;
  BusyLoops& operator=(const BusyLoops&) = delete;

 private:
  std::vector<pid_t> pids_;
};

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

void play(input::PanelWindow& window, input::Figures& figures, int run) {
  auto seed = static_cast<std::uint32_t>(run * 7919 + 1);
  window.keys_to_screen(figures, 15);
  window.clicks_to_screen(figures, 8);
  window.key_after_disabled_click(figures);
  window.click_right_after_keys(figures, seed);
  window.keys_lost(figures, 600, 0ms, seed + 2);
  window.keys_lost(figures, 200, 5ms, seed + 3);
  window.keys_lost(figures, 200, 20ms, seed + 4);
}

double median_of(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t half = values.size() / 2;
  return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// A row for each series: its median and worst, and how many stalled 200 ms or more (a latency)
// or were nothing at all (a count).
void print(const std::string& panel, bool busy, const input::Figures& figures) {
  for (const auto& [name, series] : figures.all()) {
    if (series.values.empty()) continue;
    const auto& v = series.values;
    std::printf("%-8s %-5s %-44s %4zu %9.1f %9.1f", panel.c_str(), busy ? "busy" : "quiet", name.c_str(), v.size(),
                median_of(v), *std::max_element(v.begin(), v.end()));
    if (series.count)
      std::printf("  none in %ld", std::count(v.begin(), v.end(), 0.0));
    else
      std::printf("  %ld >= 200 ms", std::count_if(v.begin(), v.end(), [](double ms) { return ms >= 200; }));
    if (series.missed) std::printf(", %d never shown", series.missed);
    std::printf("\n");
  }
  std::fflush(stdout);
}

// One run of one panel, from its start to its end; false when its view could not be used. The
// loops, when there are any, run only while it plays.
bool measure_run(const std::string& name, const std::string& path, BusyLoops* loops, input::Figures& figures, int run) {
  input::PanelWindow window(name, path);
  if (!window.ready()) {
    std::fprintf(stderr, "%s: the panel's Configuration view did not show its controls\n", name.c_str());
    return false;
  }
  if (loops) loops->resume(), std::this_thread::sleep_for(3s);
  setpriority(PRIO_PROCESS, 0, -10);
  play(window, figures, run);
  setpriority(PRIO_PROCESS, 0, 0);
  if (loops) loops->pause();
  return true;
}

// Every panel under one load, run by run: each run plays every panel in turn, so that what the
// machine does meanwhile falls on all of them alike.
int measure(const Options& options, bool busy) {
  std::optional<BusyLoops> loops;
  if (busy) loops.emplace(), loops->pause();
  std::vector<input::Figures> figures(options.panels.size());
  std::string load_before = load_average();
  int failed = 0;
  for (int run = 0; run < options.runs; ++run) {
    for (std::size_t i = 0; i < options.panels.size(); ++i) {
      const auto& [name, path] = options.panels[i];
      failed += !measure_run(name, path, loops ? &*loops : nullptr, figures[i], run);
    }
    std::fprintf(stderr, "  %s: run %d of %d done\n", busy ? "busy" : "quiet", run + 1, options.runs);
  }
  std::printf("%-5s load average %s at the start, %s at the end\n", busy ? "busy" : "quiet", load_before.c_str(),
              load_average().c_str());
  for (std::size_t i = 0; i < options.panels.size(); ++i) print(options.panels[i].first, busy, figures[i]);
  return failed;
}

int run_inside(int argc, char** argv) {
  std::string command = std::string("TESSIVANE_X_SCREEN=") + input::kScreenSize + " " + kInside + "=1 '" +
                        TESSIVANE_RUN_UNDER_X + "' /proc/" + std::to_string(getpid()) + "/exe";
  for (int i = 1; i < argc; ++i) command += std::string(" '") + argv[i] + "'";
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--panel NAME=PATH]... [--runs N] [--load quiet|busy|both]\n", argv[0]);
    return 2;
  }
  if (!std::getenv(kInside)) return run_inside(argc, argv);
  XInitThreads();
  tessivane::test::x::tolerate_vanished_windows();
  std::printf("%d runs; ms unless named a count; median and worst of every value of the runs\n", options->runs);
  std::printf("%-8s %-5s %-44s %4s %9s %9s\n", "panel", "load", "what", "n", "median", "worst");
  int failed = 0;
  for (bool busy : options->loads) failed += measure(*options, busy);
  return failed ? 1 : 0;
}
