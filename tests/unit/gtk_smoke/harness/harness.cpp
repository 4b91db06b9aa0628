// A stand-in panel on the GTK shell: the product's configuration (window, policy, permissions,
// icon) with either the product's page or the bridge-check page, a stub command handler, the
// panel's close-to-tray rule and a tray with the panel's menu. Every observation is one JSON line
// on stdout, read by the GTK tests and the smoke script.
//
//   tessivane-gtk-harness --page product|check [--scenario page|message-box] [--restart-once]
//                         [--navigate PATH] [--try-leaving URL] [--open URL] [--hold COMMAND]

#include "config/context.h"
#include "config/embedded_assets.h"
#include "shell/gtk/gtk_shell.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessivane::test {
// Runs a GTK shell from a generated context built on either the embedded product assets or the
// check page, and sends every command, window event and setup step through one Harness object by
// way of the shell's hooks. Every observation goes out as one JSON line under a shared mutex, so
// lines from detached answering threads and from the GTK thread never interleave. Setup builds the
// tray and its menu before it opens message boxes or navigates. A close hides the main window
// until the exit item sets the quitting flag, and a first-run restart is passed on through
// TESSIVANE_HARNESS_RUN.
shell::AssetTable gtk_check_page();
}

namespace {

using tessivane::shell::Json;
namespace shell = tessivane::shell;

std::mutex out_mutex;
// An indent of -1 keeps each record on one line. The replace handler writes invalid UTF-8 as a
// replacement character instead of throwing, and endl flushes so a reader sees each line as soon
// as it is said.
void say(const Json& line) {
  std::lock_guard lock(out_mutex);
  std::cout << line.dump(-1, ' ', false, Json::error_handler_t::replace) << std::endl;
}

struct Options {
  std::string page = "product";
  std::string scenario = "page";
  bool restart_once = false;
  std::string leave_to;         // a foreign page the check page tries to navigate to
  std::string navigate;         // path the window is sent to during setup, e.g. "/?tab=logs"
  std::string open;             // an address the check page opens with the system's handler
  std::string hold;             // a command that is never answered while the harness runs
};

// A flag that takes a value is only read when an argument follows it, unknown arguments are
// skipped, and a repeated flag keeps its last value.
Options parse(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--page" && i + 1 < argc) options.page = argv[++i];
    else if (arg == "--scenario" && i + 1 < argc) options.scenario = argv[++i];
    else if (arg == "--restart-once") options.restart_once = true;
    else if (arg == "--try-leaving" && i + 1 < argc) options.leave_to = argv[++i];
    else if (arg == "--navigate" && i + 1 < argc) options.navigate = argv[++i];
    else if (arg == "--open" && i + 1 < argc) options.open = argv[++i];
    else if (arg == "--hold" && i + 1 < argc) options.hold = argv[++i];
  }
  return options;
}

// An unset variable counts as run 1; text that atoi cannot read gives 0.
int run_number() {
  const char* run = std::getenv("TESSIVANE_HARNESS_RUN");
  return run ? std::atoi(run) : 1;
}

// The responder and value are captured by copy, so the detached thread answers after `delay` even
// once the call itself is gone.
void answer_later(shell::Responder responder, std::chrono::milliseconds delay, Json value) {
  std::thread([=] {
    std::this_thread::sleep_for(delay);
    responder.answer(value);
  }).detach();
}

class Harness {
 public:
  Harness(shell::GtkShell& shell, Options options) : shell_(shell), options_(std::move(options)) {}

  // Returns false only for names it does not handle, leaving those to the shell. The hold check
  // comes first, so `--hold echo` makes echo calls wait forever instead of echoing.
  bool command(shell::Call& call) {
    say({{"event", "call"}, {"cmd", call.name}, {"local", call.local_origin}});
    const Json& a = call.args;
    if (call.name == options_.hold) held_.push_back(call.responder);  // its page waits on
    else if (call.name == "echo") call.responder.answer(a);
    else if (call.name == "fail") call.responder.answer(std::unexpected("boom: the stub failed"));
    else if (call.name == "bad_utf8") call.responder.answer(Json(std::string("a\xff" "b")));
    else if (call.name == "drop") return true;  // the responder dies unanswered
    else if (call.name == "slow")
      answer_later(call.responder, std::chrono::milliseconds(a.value("delayMs", 0)), a.value("i", -1));
    else if (call.name == "emit_ping") emit_pings(call.responder, a.value("count", 1));
    else if (call.name == "report") report(call);
    else if (call.name == "plan")
      call.responder.answer(Json{{"open", options_.open.empty() ? Json(false) : Json(options_.open)}});
    else if (call.name == "get_service_status")
      call.responder.answer(Json{{"running", false}, {"pid", nullptr}, {"uptime_secs", nullptr},
                                 {"version", nullptr}, {"sessions_today", nullptr},
                                 {"commits_reviewed", nullptr}, {"hooks_triggered", nullptr}});
    else if (call.name == "read_env_file") call.responder.answer(Json{{"SETUP_COMPLETE", "1"}});
    else if (call.name == "get_auto_start") call.responder.answer(false);
    else return false;
    return true;
  }

  // Only close requests are judged; every other event is allowed.
  shell::CloseDecision window_event(std::string_view label, shell::WindowEvent event) {
    if (event != shell::WindowEvent::close_requested) return shell::CloseDecision::allow;
    say({{"event", "close_requested"}, {"label", label}, {"quitting", quitting_.load()}});
    // Until the exit item sets quitting_, a close hides the window and refuses, so the panel lives
    // on in the tray. The hide's result is ignored.
    if (quitting_) return shell::CloseDecision::allow;
    (void)shell_.hide_window(label);
    return shell::CloseDecision::refuse;
  }

  // A tray that cannot be built ends setup with its error. The setup event is said only after the
  // tray and any navigation succeeded; for example `--navigate /?tab=logs` sends the window to the
  // app origin followed by "/?tab=logs".
  shell::Status setup() {
    auto tray = build_tray();
    if (!tray) return tray;
    if (options_.scenario == "message-box") ask_next(0);
    if (!options_.navigate.empty())
      if (auto sent = shell_.navigate_window("main", shell_.app_origin() + options_.navigate); !sent)
        return sent;
    say({{"event", "setup"}, {"origin", shell_.app_origin()}});
    return {};
  }

 private:
  // The pings go out with n from 0 to count-1, and the answer of null follows the last of them; a
  // count of 0 or less answers at once.
  void emit_pings(shell::Responder responder, int count) {
    std::thread([this, responder, count] {
      for (int n = 0; n < count; ++n) (void)shell_.emit_all("ping", Json{{"n", n}});
      responder.answer(nullptr);
    }).detach();
  }

  void report(shell::Call& call) {
    // With --restart-once, run 1 answers restart true and sets the variable to 2, so the next
    // process reads run 2 and answers false, which stops the loop after one restart.
    bool restart = options_.restart_once && run_number() == 1;
    say({{"event", "report"}, {"run", run_number()}, {"data", call.args}});
    if (restart) setenv("TESSIVANE_HARNESS_RUN", "2", 1);  // read by the restarted process
    call.responder.answer(Json{{"restart", restart}, {"leave", options_.leave_to}});
  }

  // Three boxes one after another: the test answers each with a different key.
  void ask_next(int index) {
    // Indexes 0 and 1 are yes/no boxes, index 2 is not, and the chain ends there.
    if (index == 3) return;
    shell::MessageBoxSpec spec{.title = "Question " + std::to_string(index),
                               .text = "Proceed? %s %n",  // a format text must stay plain text
                               .yes_no = index < 2};
    say({{"event", "box_open"}, {"index", index}});
    // The next box opens only from the previous box's callback, so at most one box is open at a
    // time.
    shell_.show_message_box(spec, [this, index](bool answer) {
      say({{"event", "box_closed"}, {"index", index}, {"answer", answer}});
      ask_next(index + 1);
    });
  }

  shell::Status build_tray() {
    auto start_stop = shell_.make_menu_item("start_stop", "Start Tessivane", true);
    auto open_panel = shell_.make_menu_item("open_panel", "Open Config Panel", true);
    auto updates = shell_.make_menu_item("check_updates", "Check for Updates", true);
    auto exit = shell_.make_menu_item("exit", "Exit", true);
    auto menu = shell_.make_menu({*start_stop, *open_panel, shell::Separator{}, *updates, *exit});
    if (!menu) return std::unexpected(menu.error());
    // The start/stop item is kept so the menu handler can change its label later.
    std::shared_ptr<shell::MenuItem> toggle = *start_stop;
    return shell_.build_tray(shell::TrayOptions{
        .icon = shell_.default_window_icon(),
        .tooltip = "Tessivane",
        .menu = *menu,
        .on_menu = [this, toggle](const std::string& id) { on_menu(id, toggle); },
        .on_icon = [this](const shell::TrayIconEvent& event) { on_icon(event); },
    });
  }

  void on_menu(const std::string& id, std::shared_ptr<shell::MenuItem> toggle) {
    say({{"event", "menu"}, {"id", id}});
    if (id == "exit") {
      // The flag is set before the exit starts, so the close requests that exit causes are allowed
      // instead of hidden.
      quitting_ = true;
      std::thread([this] { shell_.exit(0); }).detach();  // as the panel's exit task does
    } else if (id == "open_panel") {
      show_main();
    } else if (id == "start_stop") {
      // The label only ever changes to "Stop Tessivane"; nothing switches it back.
      std::thread([toggle] { (void)toggle->set_text("Stop Tessivane"); }).detach();
    }
  }

  void on_icon(const shell::TrayIconEvent& event) {
    auto* click = std::get_if<shell::TrayClick>(&event);
    if (!click) return;
    bool up = click->state == shell::ButtonState::up;
    say({{"event", "icon"}, {"left", click->button == shell::MouseButton::left}, {"up", up}});
    // Only a left-button release shows the window; presses and other buttons are only reported.
    if (click->button == shell::MouseButton::left && up) show_main();
  }

  // Shows, un-minimises, then focuses, so a window that was hidden or minimised comes forward
  // either way; each step's result is ignored.
  void show_main() {
    (void)shell_.show_window("main");
    (void)shell_.unminimize_window("main");
    (void)shell_.focus_window("main");
  }

  shell::GtkShell& shell_;
  Options options_;
  std::atomic<bool> quitting_{false};
  // Used without a lock because command runs on the GTK thread only.
  std::vector<shell::Responder> held_;  // GTK thread only
};

// Copies the RGBA bytes into the shell's own icon.
shell::Icon to_icon(const tessivane::config::Image& image) {
  return shell::Icon{image.width, image.height, {image.rgba.begin(), image.rgba.end()}};
}

}  // namespace

int main(int argc, char** argv) {
  Options options = parse(argc, argv);
  auto context = tessivane::config::generate_context(
      options.page == "check" ? tessivane::test::gtk_check_page() : tessivane::config::embedded_assets());
  shell::ShellConfig config{
      .permissions = &context.permissions,
      .assets = context.assets.get(),
      .version = context.config.version,
      .csp = context.config.app.security.csp,
      .default_icon = context.default_window_icon ? std::optional(to_icon(*context.default_window_icon))
                                                  : std::nullopt,
      .plugins = {},  // the harness registers no update service
  };
  shell::GtkShell shell(std::move(config), context.config.main_window());
  Harness harness(shell, options);
  // The hooks hold harness by reference, which stays valid because harness lives in main until run
  // returns.
  shell.set_hooks(shell::Hooks{
      .command_handler = [&](shell::Call& call) { return harness.command(call); },
      .window_event = [&](std::string_view l, shell::WindowEvent e) { return harness.window_event(l, e); },
      .setup = [&] { return harness.setup(); },
  });
  std::vector<std::string> args(argv, argv + argc);
  say({{"event", "started"}, {"pid", getpid()}, {"run", run_number()}, {"args", args}});
  auto ran = shell.run();
  // A failed run is printed to stderr and ends with code 1; the exit event is said in both cases.
  if (!ran) std::cerr << "[harness] " << ran.error() << '\n';
  int code = ran ? *ran : 1;
  say({{"event", "exit"}, {"code", code}});
  return code;
}
