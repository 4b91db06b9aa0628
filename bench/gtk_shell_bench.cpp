// Start-up, memory and idle figures of the GTK shell beside a bare WebKitGTK window showing the
// same page (gtk_bare_page). Run on a virtual display of its own:
//
//   tests/unit/gtk_smoke/run-under-x.sh build/bench/bench_gtk_shell [RUNS] [IDLE_SECONDS]
//
// - cold start to first rendered page: from the spawn until the screen shows the page's header
//   (its gold Start button on the header's near-black), polled every 5 ms from the X server;
//   median of RUNS (default 5);
// - memory once the page has settled (5 s after it rendered): resident set of the main process
//   and proportional set of the whole process tree (web and network processes included);
// - CPU of each whole process tree over the same IDLE_SECONDS (default 60), both running side by
//   side with their windows hidden; the page keeps polling the service status every 5 s, as in
//   the panel.

#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

pid_t spawn(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

void stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

bool near(unsigned long pixel, int r, int g, int b, int tolerance) {
  int pr = static_cast<int>((pixel >> 16) & 0xff), pg = static_cast<int>((pixel >> 8) & 0xff),
      pb = static_cast<int>(pixel & 0xff);
  return std::abs(pr - r) <= tolerance && std::abs(pg - g) <= tolerance && std::abs(pb - b) <= tolerance;
}

// The page's header is on screen: its gold button and its near-black background.
bool header_shown(Display* display) {
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return false;
  long gold = 0, dark = 0;
  for (int y = 0; y < attributes.height; y += 2)
    for (int x = 0; x < attributes.width; x += 2) {
      unsigned long p = XGetPixel(image, x, y);
      gold += near(p, 212, 175, 80, 16);
      dark += near(p, 18, 18, 30, 4);
    }
  XDestroyImage(image);
  return gold > 100 && dark > 10000;
}

std::optional<double> time_to_render(Display* display, pid_t pid, Clock::time_point start) {
  while (Clock::now() - start < 30s) {
    if (header_shown(display)) return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (waitpid(pid, nullptr, WNOHANG) == pid) return std::nullopt;
    std::this_thread::sleep_for(5ms);
  }
  return std::nullopt;
}

std::vector<pid_t> process_tree(pid_t root) {
  std::vector<std::pair<pid_t, pid_t>> parents;  // pid, ppid
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    pid_t pid = std::atoi(entry.path().filename().c_str());
    if (pid <= 0) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string state;
    pid_t ppid = 0;
    rest >> state >> ppid;
    parents.emplace_back(pid, ppid);
  }
  std::vector<pid_t> tree{root};
  for (std::size_t i = 0; i < tree.size(); ++i)
    for (auto [pid, ppid] : parents)
      if (ppid == tree[i]) tree.push_back(pid);
  return tree;
}

long kib_field(pid_t pid, const char* file, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + file);
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

long cpu_ticks(const std::vector<pid_t>& pids) {
  long total = 0;
  for (pid_t pid : pids) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 15; ++i) {
      rest >> field;
      if (i >= 14) total += std::atol(field.c_str());  // utime, stime
    }
  }
  return total;
}

void wait_screen_clear(Display* display) {
  auto start = Clock::now();
  while (header_shown(display) && Clock::now() - start < 10s) std::this_thread::sleep_for(20ms);
}

// The top-level window of process `pid` (GTK sets _NET_WM_PID); no window manager runs.
Window window_of(Display* display, pid_t pid) {
  Window root = DefaultRootWindow(display), parent, *children = nullptr, found = 0;
  unsigned count = 0;
  Atom pid_atom = XInternAtom(display, "_NET_WM_PID", False);
  XQueryTree(display, root, &root, &parent, &children, &count);
  for (unsigned i = 0; i < count && !found; ++i) {
    Atom type;
    int format;
    unsigned long items, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, children[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format,
                           &items, &after, &data) == Success && data && items == 1 &&
        static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
      XWindowAttributes attributes;
      XGetWindowAttributes(display, children[i], &attributes);
      if (attributes.map_state == IsViewable) found = children[i];
    }
    if (data) XFree(data);
  }
  if (children) XFree(children);
  return found;
}

void send_close_request(Display* display, Window window) {
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  XSendEvent(display, window, False, NoEventMask, &event);
  XFlush(display);
}

struct Figures {
  std::vector<double> start_ms;
  std::vector<long> rss_kib, pss_tree_kib;
};

void measure_once(Display* display, const std::vector<std::string>& program, Figures& figures) {
  wait_screen_clear(display);
  auto start = Clock::now();
  pid_t pid = spawn(program);
  auto ms = time_to_render(display, pid, start);
  if (!ms) {
    std::fprintf(stderr, "%s did not render\n", program[0].c_str());
    stop(pid);
    return;
  }
  figures.start_ms.push_back(*ms);
  std::this_thread::sleep_for(5s);
  figures.rss_kib.push_back(kib_field(pid, "status", "VmRSS:"));
  long pss = 0;
  for (pid_t p : process_tree(pid)) pss += kib_field(p, "smaps_rollup", "Pss:");
  figures.pss_tree_kib.push_back(pss);
  stop(pid);
}

template <class T>
T median(std::vector<T> values) {
  if (values.empty()) return T{};
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print(const char* name, const Figures& f) {
  std::printf("%-6s start to first rendered page: median %.0f ms (", name, median(f.start_ms));
  for (double ms : f.start_ms) std::printf(" %.0f", ms);
  std::printf(" ); settled: main RSS %.1f MiB, tree PSS %.1f MiB (medians)\n",
              median(f.rss_kib) / 1024.0, median(f.pss_tree_kib) / 1024.0);
}

// Both programs side by side over the same seconds, so that the machine's load meets both
// alike: the shell hidden by a close request (it hides to the tray), the bare window, which has
// no tray to hide to, unmapped.
std::pair<double, double> idle_cpu_percent(Display* display, const std::vector<std::string>& shell,
                                           const std::vector<std::string>& bare, int seconds) {
  wait_screen_clear(display);
  pid_t shell_pid = spawn(shell), bare_pid = spawn(bare);
  std::this_thread::sleep_for(10s);
  Window shell_window = window_of(display, shell_pid), bare_window = window_of(display, bare_pid);
  if (shell_window) send_close_request(display, shell_window);
  if (bare_window) XUnmapWindow(display, bare_window);
  XFlush(display);
  std::this_thread::sleep_for(3s);
  if (!shell_window || !bare_window || window_of(display, shell_pid) || window_of(display, bare_pid))
    std::fprintf(stderr, "a window did not hide\n");
  long shell_before = cpu_ticks(process_tree(shell_pid)), bare_before = cpu_ticks(process_tree(bare_pid));
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  long shell_after = cpu_ticks(process_tree(shell_pid)), bare_after = cpu_ticks(process_tree(bare_pid));
  stop(shell_pid);
  stop(bare_pid);
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK) * seconds);
  return {100.0 * static_cast<double>(shell_after - shell_before) / ticks,
          100.0 * static_cast<double>(bare_after - bare_before) / ticks};
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  int idle_seconds = argc > 2 ? std::atoi(argv[2]) : 60;
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "no display: run under tests/unit/gtk_smoke/run-under-x.sh\n");
    return 1;
  }
  const std::vector<std::string> shell{TESSIVANE_GTK_HARNESS, "--page", "product"};
  const std::vector<std::string> bare{TESSIVANE_GTK_BARE};
  Figures warm_up, shell_figures, bare_figures;
  measure_once(display, bare, warm_up);  // the file cache is warm for both from here on
  // Interleaved, so that a change in the machine's load meets both alike.
  for (int run = 0; run < runs; ++run) {
    measure_once(display, shell, shell_figures);
    measure_once(display, bare, bare_figures);
  }
  print("shell", shell_figures);
  print("bare", bare_figures);
  if (idle_seconds > 0) {
    auto [shell_idle, bare_idle] = idle_cpu_percent(display, shell, bare, idle_seconds);
    std::printf("idle with the window hidden, side by side over %d s: shell %.2f %%, bare %.2f %% "
                "of one CPU\n", idle_seconds, shell_idle, bare_idle);
  }
  XCloseDisplay(display);
  return 0;
}
