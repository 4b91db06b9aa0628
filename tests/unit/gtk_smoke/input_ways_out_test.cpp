// The window's input pacing gets out of every kind of trouble: a web process that stops
// answering, one that goes, a document that goes while motion waits for its frame. A view of the
// test's own with the window's input order (shell/gtk/input_order.h), real X input (XTEST), the
// web process stopped and killed by signal, and what the view's own handlers get, when, as the
// mark of what the input order handed on. Run by run-under-x.sh.

#include "shell/gtk/input_order.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ranges>
#include <memory>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib's macros (None, Status, True, ...) stay out of the headers above.
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

namespace {

namespace gtk = tessivane::shell::gtk;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough that an event it lets go cannot be taken for one the input order let go itself.
constexpr std::chrono::milliseconds kLongLimit = 60s;

// A page whose input the view takes (a field at the top) and that says what it heard. Given
// `holdFrame` (ms), its next press keeps the frame after it from being drawn for that long.
constexpr const char* kPage =
    "<body style='margin:0;height:100vh'><input id=f style='width:300px;height:40px;border:0'>"
    "<script>window.heard = []; for (const type of ['keydown', 'mousedown', 'wheel'])"
    " addEventListener(type, e => heard.push(type + ' ' + (type === 'keydown' ? e.key : e.button)));"
    " addEventListener('mousedown', () => { const ms = window.holdFrame; window.holdFrame = 0;"
    " if (ms) requestAnimationFrame(() => { for (const end = performance.now() + ms; performance.now() < end;); }); });"
    "</script>";

// Pumps the GTK loop until `done` or `limit`; whether it is done.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  for (auto deadline = Clock::now() + limit; !done(); std::this_thread::sleep_for(1ms)) {
    if (Clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }
  return true;
}

void pump_for(std::chrono::milliseconds time) {
  pump_until([] { return false; }, time);
}

// This process's web processes, by their names in /proc.
std::vector<pid_t> web_processes() {
  std::vector<pid_t> found;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, name, state;
    pid_t parent = 0;
    if (stat >> pid >> name >> state >> parent && parent == getpid() && name == "(WebKitWebProces)")
      found.push_back(std::stoi(pid));
  }
  return found;
}

// A window at the screen's top-left corner showing kPage with the input order in front of its
// view, and the events its view's own handlers got (the input order's word for "handed on").
class PacedView {
 public:
  explicit PacedView(std::chrono::milliseconds limit = gtk::kAnswerLimit) : display_(XOpenDisplay(nullptr)) {
    window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window_), 400, 300);
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    order_ = std::make_unique<gtk::InputOrder>(view_, limit);
    for (const char* signal : {"key-press-event", "button-press-event", "scroll-event"})
      g_signal_connect(view_, signal, G_CALLBACK(+[](GtkWidget*, GdkEvent* event, PacedView* self) {
                         self->got_.push_back({name_of(event), Clock::now()});
                         return FALSE;
                       }),
                       this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, PacedView* self) {
                       if (event == WEBKIT_LOAD_COMMITTED) ++self->committed_;
                       if (event == WEBKIT_LOAD_FINISHED) ++self->loaded_;
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    gtk_window_move(GTK_WINDOW(window_), 0, 0);
    gtk_widget_show_all(window_);
  }
  ~PacedView() {
    for (pid_t pid : web_processes()) kill(pid, SIGCONT);
    order_.reset();
    gtk_widget_destroy(window_);
    if (display_) XCloseDisplay(display_);
  }
  PacedView(const PacedView&) = delete;
  PacedView& operator=(const PacedView&) = delete;

  // The page has loaded and drawn, its field has the keyboard, nothing is on its way.
  bool ready() {
    if (!display_) return false;
    webkit_web_view_load_html(view_, kPage, "http://first.test/");
    if (!pump_until([&] { return loaded_ > 0 && gtk_widget_get_mapped(window_); }, 30s)) return false;
    XSetInputFocus(display_, gdk_x11_window_get_xid(gtk_widget_get_window(window_)), RevertToParent, CurrentTime);
    move(150, 20);
    click(1);
    pump_until([&] { return heard().size() >= 1; }, 10s);
    pump_for(300ms);
    got_.clear();
    return heard() == std::vector<std::string>{"mousedown 0"};
  }

  void move(int x, int y) { XTestFakeMotionEvent(display_, 0, x, y, CurrentTime), XFlush(display_); }
  void click(unsigned button) { press(button), release(button); }
  void press(unsigned button) { XTestFakeButtonEvent(display_, button, 1, CurrentTime), XFlush(display_); }
  void release(unsigned button) { XTestFakeButtonEvent(display_, button, 0, CurrentTime), XFlush(display_); }
  void type(char letter) {
    KeyCode code = XKeysymToKeycode(display_, static_cast<KeySym>(letter));
    XTestFakeKeyEvent(display_, code, 1, CurrentTime), XTestFakeKeyEvent(display_, code, 0, CurrentTime);
    XFlush(display_);
  }

  // What the view's handlers got, in order: "key a", "press 1", "scroll".
  std::vector<std::string> got() const {
    std::vector<std::string> names;
    for (const auto& [name, when] : got_) names.push_back(name);
    return names;
  }
  std::size_t got_count(const std::string& name) const { return std::ranges::count(got(), name); }
  // When the view's handlers got `name` first; nothing when they never did.
  std::optional<Clock::time_point> got_at(const std::string& name) const {
    for (const auto& [each, when] : got_)
      if (each == name) return when;
    return std::nullopt;
  }
  bool got_within(const std::string& name, std::chrono::milliseconds limit) {
    return pump_until([&] { return got_at(name).has_value(); }, limit);
  }

  // What the page heard, read from it (nothing while its web process is stopped).
  std::vector<std::string> heard() { return run_script("heard.join('\\n')"); }

  // Runs `script` in the page; the lines of its answer.
  std::vector<std::string> run_script(const char* script) {
    std::vector<std::string> out;
    bool done = false;
    struct Reply {
      std::vector<std::string>* out;
      bool* done;
    } reply{&out, &done};
    webkit_web_view_evaluate_javascript(
        view_, script, -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer data) {
          auto* reply = static_cast<Reply*>(data);
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr)) {
            char* text = jsc_value_to_string(value);
            for (std::string line; auto part : std::string_view(text) | std::views::split('\n'))
              if (line.assign(part.begin(), part.end()); !line.empty()) reply->out->push_back(line);
            g_free(text);
            g_object_unref(value);
          }
          *reply->done = true;
        },
        &reply);
    pump_until([&] { return done; }, 20s);
    return out;
  }

  void load_again() { webkit_web_view_load_html(view_, kPage, "http://first.test/"); }
  void hide() { gtk_widget_hide(window_); }
  void show() { gtk_widget_show(window_); }
  int committed() const { return committed_; }

 private:
  static std::string name_of(const GdkEvent* event) {
    if (event->type == GDK_KEY_PRESS)
      return std::string("key ") + static_cast<char>(gdk_keyval_to_unicode(event->key.keyval));
    if (event->type == GDK_SCROLL) return "scroll";
    return "press " + std::to_string(event->button.button);
  }

  Display* display_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<gtk::InputOrder> order_;
  std::vector<std::pair<std::string, Clock::time_point>> got_;
  int committed_ = 0, loaded_ = 0;
};

// Signals every web process the view has now.
void signal_web_process(int signal) {
  for (pid_t pid : web_processes()) kill(pid, signal);
}

class GtkInputWaysOut : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

// Stopped, the web process answers nothing: a key, a click and the wheel after the first key wait
// here, the wheel included, and go on in the order they came once it answers again.
TEST_F(GtkInputWaysOut, InputWaitsForAStoppedWebProcessAndGoesOnInOrder) {
  PacedView view(kLongLimit);
  ASSERT_TRUE(view.ready()) << "the page did not load, or took no click";
  signal_web_process(SIGSTOP);
  view.type('a');
  ASSERT_TRUE(view.got_within("key a", 10s));
  view.type('b');
  view.click(1);
  view.click(4);  // the wheel
  pump_for(1s);
  EXPECT_EQ(view.got(), std::vector<std::string>{"key a"}) << "input went on past an unanswered key";
  signal_web_process(SIGCONT);
  ASSERT_TRUE(view.got_within("scroll", 20s));
  EXPECT_EQ(view.got(), (std::vector<std::string>{"key a", "key b", "press 1", "scroll"}));
  EXPECT_EQ(view.heard(),
            (std::vector<std::string>{"mousedown 0", "keydown a", "keydown b", "mousedown 0", "wheel 0"}));
}

// The window's own limit: a web process that answers nothing holds input up about 5 s, no more.
// 15 s leaves a loaded machine room; the first part says the input was held until then.
TEST_F(GtkInputWaysOut, AWebProcessThatAnswersNothingHoldsInputUpForTheAnswerLimitAlone) {
  PacedView view;
  ASSERT_TRUE(view.ready()) << "the page did not load, or took no click";
  signal_web_process(SIGSTOP);
  view.type('a');
  ASSERT_TRUE(view.got_within("key a", 10s));
  auto first = *view.got_at("key a");
  view.type('b');
  ASSERT_TRUE(view.got_within("key b", 15s)) << "the input order never gave up on the stopped web process";
  EXPECT_GE(*view.got_at("key b") - first, gtk::kAnswerLimit * 9 / 10) << "given up before the answer limit";
  signal_web_process(SIGCONT);
  EXPECT_TRUE(pump_until([&] { return view.heard().size() == 2; }, 20s)) << "keys lost once it answered again";
}

// The web process killed while it holds a click's motion: the failed answer frees the lane, and
// the click after it goes on at once, not when the limit runs out.
TEST_F(GtkInputWaysOut, AWebProcessThatGoesLetsTheInputAfterItOn) {
  PacedView view(kLongLimit);
  ASSERT_TRUE(view.ready()) << "the page did not load, or took no click";
  signal_web_process(SIGSTOP);
  view.move(200, 100);  // motion: answered after the next frame
  pump_for(300ms);
  view.click(1);
  pump_for(500ms);
  ASSERT_FALSE(view.got_at("press 1")) << "the click went on past unanswered motion";
  signal_web_process(SIGKILL);
  EXPECT_TRUE(view.got_within("press 1", 10s)) << "the click waited for an answer that cannot come";
}

// A new document while motion waits for a frame of the old one, which never comes (its window is
// hidden before the web process, stopped until then, gets the motion): the new document's answer
// lets the click after the motion on once the window is back.
TEST_F(GtkInputWaysOut, ANewDocumentLetsTheInputThatWaitsForTheOldOnesFrameOn) {
  PacedView view(kLongLimit);
  ASSERT_TRUE(view.ready()) << "the page did not load, or took no click";
  signal_web_process(SIGSTOP);
  view.move(200, 100);
  pump_for(300ms);
  view.click(1);
  pump_for(500ms);
  ASSERT_FALSE(view.got_at("press 1")) << "the click went on past unanswered motion";
  view.hide();
  int before = view.committed();
  view.load_again();
  signal_web_process(SIGCONT);
  ASSERT_TRUE(pump_until([&] { return view.committed() > before; }, 30s)) << "the new document never came";
  // At once: well before WebKit itself fails the old document's script, once its garbage is
  // collected (some 5 s later here), and long before the limit.
  view.show();
  EXPECT_TRUE(view.got_within("press 1", 2s)) << "the click waited for a frame the old document never draws";
}

// A late answer to a request given up on frees nothing: the web process, stopped while it holds a
// click, answers nothing until pacing is given up; the motion that then goes on waits for a frame
// that the page holds back for a while. When the web process goes on, its answer to the click's
// request comes at once, and the click that waits behind the motion must not go on with it.
TEST_F(GtkInputWaysOut, ALateAnswerToAGivenUpRequestLetsNothingOn) {
  constexpr auto kLimit = 2s;
  PacedView view(kLimit);
  ASSERT_TRUE(view.ready()) << "the page did not load, or took no click";
  view.run_script("window.holdFrame = 5000; ''");
  pump_for(1s);  // past the double click time: the click below is one of its own, as is its request
  signal_web_process(SIGSTOP);
  view.click(1);
  ASSERT_TRUE(view.got_within("press 1", 10s));
  pump_for(kLimit + 1s);  // given up on
  view.move(200, 100);
  pump_for(300ms);
  view.click(1);
  pump_for(300ms);
  ASSERT_EQ(view.got_count("press 1"), 1u) << "the click went on past unanswered motion";
  auto resumed = Clock::now();
  signal_web_process(SIGCONT);
  // Held until the motion's own limit runs out (the frame comes later still).
  ASSERT_TRUE(pump_until([&] { return view.got_count("press 1") == 2; }, 20s)) << "the click never went on";
  EXPECT_GE(Clock::now() - resumed, 1s) << "the late answer let the click on";
}

// Input that waits while its window is hidden (to the tray) reaches the page once it is shown
// again: GTK gives a view off the screen no events.
TEST_F(GtkInputWaysOut, InputThatWaitsWhileTheWindowIsHiddenGoesOnOnceItIsShown) {
  PacedView view(kLongLimit);
  ASSERT_TRUE(view.ready()) << "the page did not load, or took no click";
  signal_web_process(SIGSTOP);
  view.type('a');
  view.type('b');
  ASSERT_TRUE(view.got_within("key a", 10s));
  view.hide();
  signal_web_process(SIGCONT);
  pump_for(1s);
  view.show();
  EXPECT_TRUE(pump_until([&] { return view.heard().size() == 3; }, 20s));
  EXPECT_EQ(view.heard(), (std::vector<std::string>{"mousedown 0", "keydown a", "keydown b"}));
}

// Keys typed fast where the page takes none (its body): WebKit hands each back to GTK once the
// web process is done with it, and each reaches the page once, in order, none held up.
TEST_F(GtkInputWaysOut, KeysThePageDoesNotTakeTypedFastReachItOnceEach) {
  PacedView view(kLongLimit);
  ASSERT_TRUE(view.ready()) << "the page did not load, or took no click";
  view.move(150, 200);
  view.click(1);
  ASSERT_TRUE(pump_until([&] { return view.heard().size() == 2; }, 10s)) << "the click on the body never came";
  const std::string keys = "abcabcxyzzy";
  for (char key : keys) view.type(key);
  std::vector<std::string> expected{"mousedown 0", "mousedown 0"};
  for (char key : keys) expected.push_back(std::string("keydown ") + key);
  EXPECT_TRUE(pump_until([&] { return view.heard().size() >= expected.size(); }, 10s)) << "keys were held or lost";
  pump_for(1s);  // a key sent twice would have come by now
  EXPECT_EQ(view.heard(), expected);
}

}  // namespace
