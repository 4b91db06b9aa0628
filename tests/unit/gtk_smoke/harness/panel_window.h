#pragma once
// The panel's own window on the virtual display, for the GTK tests that type into its page and read
// it back from the screen: a private install folder (the panel's executable beside a .env of the
// test's choosing), the running panel, shots of its window once they have settled, clicks, and
// finders of the Configuration view's controls by their look. The test target defines
// TESSIVANE_PANEL (the panel's executable) and TESSIVANE_ARTIFACTS (where shots are kept).

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

// Last: Xlib's macros (None, Status, True, ...) stay out of the headers above.
#include "launch.h"
#include "x_screen.h"

namespace tessivane::test::panel {

namespace fs = std::filesystem;

inline constexpr int kWidth = 900, kTallHeight = 1500;

// The panel's install folder is its executable's folder (a link to or a copy of `executable`),
// with .env beside it. The folder lives under the temporary folder, named after `name` and the
// test's process.
class Install {
 public:
  explicit Install(std::string env_text, const std::string& name = "tessivane-panel-window",
                   const fs::path& executable = TESSIVANE_PANEL)
      : root_(fs::temp_directory_path() / (name + "-" + std::to_string(getpid()))), env_text_(std::move(env_text)) {
    fs::remove_all(root_);
    for (const char* folder : {"install", "data", "config"}) fs::create_directories(root_ / folder);
    std::error_code not_linked;
    fs::create_hard_link(executable, panel(), not_linked);
    if (not_linked) fs::copy_file(executable, panel());
    rewrite_env();
  }
  ~Install() { fs::remove_all(root_); }
  Install(const Install&) = delete;
  Install& operator=(const Install&) = delete;

  fs::path panel() const { return root_ / "install/tessivane-panel"; }
  std::vector<std::string> environment() const {
    return {"XDG_DATA_HOME=" + (root_ / "data").string(),
            "XDG_CONFIG_HOME=" + (root_ / "config").string()};
  }
  std::string errors_path() const { return (root_ / "panel.err").string(); }
  // Puts back the .env the install started with, so that the next save is the only writer of the
  // keys the file then lacks.
  void rewrite_env() const { std::ofstream(root_ / "install/.env") << env_text_; }
  std::string env_text() const {
    std::ifstream in(root_ / "install/.env");
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  std::optional<std::string> env_value(const std::string& key) const {
    std::istringstream lines(env_text());
    for (std::string line; std::getline(lines, line);) {
      if (line.ends_with('\r')) line.pop_back();  // the file's lines end in CR LF
      if (line.starts_with(key + "=")) return line.substr(key.size() + 1);
    }
    return std::nullopt;
  }

 private:
  fs::path root_;
  std::string env_text_;
};

class Panel {
 public:
  Panel(const Install& install, const std::string& tab)
      : pid_(spawn_program({install.panel().string(), "--tab=" + tab}, install.environment(),
                           {.stdout_fd = -1, .stderr_path = install.errors_path()})) {}
  ~Panel() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Panel(const Panel&) = delete;
  Panel& operator=(const Panel&) = delete;
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_;
};

using tessivane::test::run;

// A screenshot for whoever reads the outcome, as a PPM file among the test artifacts.
inline void keep_shot(const x::Shot& shot, const std::string& name) {
  fs::create_directories(TESSIVANE_ARTIFACTS);
  std::ofstream out(fs::path(TESSIVANE_ARTIFACTS) / (name + ".ppm"), std::ios::binary);
  out << "P6\n" << shot.width << " " << shot.height << "\n255\n";
  for (std::uint32_t pixel : shot.pixels) {
    x::Rgb p = x::rgb_of(pixel);
    out << static_cast<char>(p.r) << static_cast<char>(p.g) << static_cast<char>(p.b);
  }
}

// What the window shows once it has settled: two shots half a second apart that agree.
inline std::optional<x::Shot> settled(x::ProgramScreen& screen) {
  using namespace std::chrono_literals;
  std::optional<x::Shot> last;
  for (int i = 0; i < 40; ++i, std::this_thread::sleep_for(500ms)) {
    auto shot = screen.shot();
    if (shot && last && shot->width == last->width && shot->pixels == last->pixels) return shot;
    last = std::move(shot);
  }
  return std::nullopt;
}

// Moves the panel's window to the screen's top-left corner, `height` tall, once its page shows;
// answers whether the window took that size. False without a display.
inline bool stretch(x::ProgramScreen& screen, const Panel& panel, int height) {
  using namespace std::chrono_literals;
  if (!screen.display() || !screen.rendered_window(panel.pid())) return false;
  XMoveResizeWindow(screen.display(), screen.window(), 0, 0, kWidth, static_cast<unsigned>(height));
  XSync(screen.display(), False);
  for (int i = 0; i < 100; ++i, std::this_thread::sleep_for(50ms))
    if (auto shot = screen.shot(); shot && shot->height == height) return true;
  return false;
}

// The stretched window once its page has settled; nothing without a display. A page with an
// endless animation never settles: stretch() alone suits it.
inline std::optional<x::Shot> stretched_window(x::ProgramScreen& screen, const Panel& panel, int height) {
  if (!stretch(screen, panel, height)) return std::nullopt;
  return settled(screen);
}

struct Rect {
  int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;  // inclusive
  void add(int column, int row) {
    left = std::min(left, column), right = std::max(right, column);
    top = std::min(top, row), bottom = std::max(bottom, row);
  }
  int centre_x() const { return (left + right) / 2; }
  int centre_y() const { return (top + bottom) / 2; }
};

inline std::vector<std::uint32_t> crop(const x::Shot& shot, const Rect& rect) {
  std::vector<std::uint32_t> pixels;
  for (int row = rect.top; row <= rect.bottom; ++row)
    for (int column = rect.left; column <= rect.right; ++column)
      pixels.push_back(shot.at(column, row));
  return pixels;
}

inline bool field_background(std::uint32_t pixel) {
  return x::near(pixel, {10, 10, 20}, 3);  // --bg-dark
}

// The inside of the first field that a row from `from_row` down crosses, at least `min_width` wide
// and starting at or right of `from_column`. A field's inside is --bg-dark framed by its border;
// the view's own --bg-dark between the cards reaches the window's edges.
inline std::optional<Rect> field_at(const x::Shot& shot, int from_row, int from_column,
                                    int min_width) {
  for (int row = std::max(from_row, x::kViewTop); row < shot.height; ++row)
    for (int column = std::max(from_column, 1), start = -1; column <= shot.width; ++column) {
      bool inside = column < shot.width && field_background(shot.at(column, row));
      if (inside && start < 0) start = column;
      if (inside || start < 0) continue;
      if (column - start >= min_width && column < shot.width &&
          !field_background(shot.at(start - 1, row))) {
        Rect field{start, row, column - 1, row};
        while (field.bottom + 1 < shot.height &&
               field_background(shot.at(start + 2, field.bottom + 1)))
          ++field.bottom;
        return field;
      }
      start = -1;
    }
  return std::nullopt;
}

// "Max File Size (MB)", the right one of the Logging row's two fields: the only field of the column
// that starts right of the middle.
inline std::optional<Rect> max_file_size_field(const x::Shot& shot) {
  return field_at(shot, x::kViewTop, shot.width / 2, 300);
}

// "Approval Timeout (sec)", the Advanced card's field across the column, under the Logging row.
inline std::optional<Rect> approval_timeout_field(const x::Shot& shot, const Rect& max_file_size) {
  return field_at(shot, max_file_size.bottom + 2, 1, shot.width * 3 / 4);
}

// The action row's "Save": the lowest gold button of the view, a point inside it.
inline std::optional<std::pair<int, int>> lowest_gold_button(const x::Shot& shot) {
  for (int row = shot.height - 1; row >= x::kViewTop; --row)
    for (int column = 0, run = 0; column < shot.width; ++column) {
      run = x::near(shot.at(column, row), {212, 175, 80}, 16) ? run + 1 : 0;
      if (run == 40) return std::pair{column - 20, row - 10};
    }
  return std::nullopt;
}

// The Configuration view stretched to `height` once it has settled filled in: both number fields
// and Save on the screen. A busy machine's page can rest a while on a view whose fields have not
// come yet, which settled() alone would take for the view.
inline std::optional<x::Shot> configuration_shown(x::ProgramScreen& screen, const Panel& panel, int height) {
  if (!stretch(screen, panel, height)) return std::nullopt;
  for (int i = 0; i < 10; ++i) {
    auto shot = settled(screen);
    auto max_size = shot ? max_file_size_field(*shot) : std::nullopt;
    if (max_size && approval_timeout_field(*shot, *max_size) && lowest_gold_button(*shot)) return shot;
  }
  return std::nullopt;
}

// The xdotool command that moves the pointer to a point of the window, for a command line that
// chains it with others.
inline std::string pointer_to(const x::ProgramScreen& screen, int column, int row) {
  Window child;
  int left = 0, top = 0;
  XTranslateCoordinates(screen.display(), screen.window(), DefaultRootWindow(screen.display()), 0,
                        0, &left, &top, &child);
  return "xdotool mousemove " + std::to_string(left + column) + " " + std::to_string(top + row);
}

// Clicks a point of the window; answers xdotool's exit status.
inline int click(const x::ProgramScreen& screen, int column, int row) {
  return run(pointer_to(screen, column, row) + " click 1");
}

// Clicks Save at `save` and waits until .env holds the keys a save writes; answers whether it does.
// The file must lack HOOK_EVENTS before (Install::rewrite_env).
inline bool click_save(const Install& install, const x::ProgramScreen& screen,
                       std::pair<int, int> save) {
  using namespace std::chrono_literals;
  click(screen, save.first, save.second);
  for (int i = 0; i < 100 && !install.env_text().contains("HOOK_EVENTS="); ++i)
    std::this_thread::sleep_for(100ms);
  return install.env_text().contains("HOOK_EVENTS=");
}

}  // namespace tessivane::test::panel
