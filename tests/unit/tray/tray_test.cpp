// The tray menu, its icon hook and the service toggle and Exit actions against the stand-in
// service.
#include "tray_fixture.h"

#include "app/tray_actions.h"
#include "app/window_events.h"

namespace tessivane::app::testing {
namespace {

using Items = std::vector<std::pair<std::string, std::string>>;

TEST_F(TrayTest, MenuTooltipAndIconAsBuilt) {
  start_panel();
  // The ids and their order, with "-" as the separator, are what the tray menu is expected to
  // hold.
  EXPECT_EQ(shell_.tray_items(), (Items{{"start_stop", "Start Tessivane"},
                                        {"open_panel", "Open Config Panel"},
                                        {"-", ""},
                                        {"check_updates", "Check for Updates"},
                                        {"exit", "Exit"}}));
  ASSERT_TRUE(shell_.built);
  EXPECT_EQ(shell_.built->tooltip, "Tessivane");
  ASSERT_TRUE(shell_.built->icon);
  // The tray icon must carry the same pixel bytes as the icon given in the ShellConfig.
  EXPECT_EQ(shell_.built->icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

TEST_F(TrayTest, EachFailingStepNamesItself) {
  struct Case {
    const char* step;
    const char* error;
  };
  for (const Case& c : {Case{"item", "Failed to create menu item: no items left"},
                        Case{"separator", "Failed to create separator: no separators"},
                        Case{"menu", "Failed to create tray menu: no menus"},
                        Case{"tray", "Failed to build tray icon: no notification area"}}) {
    // Each case replaces the previous failure, so only the named step fails on that pass.
    shell_.fail_at = c.step;
    auto tray = create_tray(app_);
    ASSERT_FALSE(tray) << c.step;
    EXPECT_EQ(tray.error(), c.error);
  }
  // None of the four failed attempts may leave a tray behind.
  EXPECT_FALSE(shell_.tray_built());
}

TEST_F(TrayTest, WithoutADefaultIconTheTrayHasNone) {
  // This shell gets no default icon and no callbacks. It still shares the fixture's permission
  // table and runtime.
  RecordingShell bare(shell::ShellConfig{&table_, nullptr, "2.3.195", "", std::nullopt, {}}, nullptr, nullptr);
  App app{bare, runtime_, settings()};
  ASSERT_TRUE(create_tray(app));
  ASSERT_TRUE(bare.built);
  EXPECT_FALSE(bare.built->icon);
}

TEST_F(TrayTest, OnlyALeftButtonReleaseOrOpenPanelShowsTheWindow) {
  start_panel();
  auto hidden = [&] { return !shell_.window("main")->visible; };
  ASSERT_TRUE(shell_.hide_window("main"));
  // A left press, a right or middle release, a double click and a pointer event must all leave the
  // window hidden.
  for (const shell::TrayIconEvent& ignored :
       {shell::TrayIconEvent{shell::TrayClick{shell::MouseButton::left, shell::ButtonState::down}},
        shell::TrayIconEvent{shell::TrayClick{shell::MouseButton::right, shell::ButtonState::up}},
        shell::TrayIconEvent{shell::TrayClick{shell::MouseButton::middle, shell::ButtonState::up}},
        shell::TrayIconEvent{shell::TrayDoubleClick{}}, shell::TrayIconEvent{shell::TrayPointer{}}}) {
    shell_.tray_icon_event(ignored);
    EXPECT_TRUE(hidden());
  }
  // Choosing an unknown id must do nothing, and so must choosing an item by its label.
  shell_.choose_tray_item("no_such_item");
  shell_.choose_tray_item("Open Config Panel");  // a text is not an id
  EXPECT_TRUE(hidden());

  // Only a left-button release shows the window and gives it focus.
  shell_.tray_icon_event(shell::TrayClick{shell::MouseButton::left, shell::ButtonState::up});
  EXPECT_TRUE(shell_.window("main")->visible);
  EXPECT_TRUE(shell_.window("main")->focused);

  ASSERT_TRUE(shell_.hide_window("main"));
  // Open Config Panel also leaves the window shown, focused and not minimised.
  shell_.choose_tray_item("open_panel");
  EXPECT_TRUE(shell_.window("main")->visible);
  EXPECT_TRUE(shell_.window("main")->focused);
  EXPECT_FALSE(shell_.window("main")->minimized);
}

// A hidden window comes back only through the icon, so the close hides it only while a tray shows
// the icon, and minimises it (still in the task list) while none does.
TEST_F(TrayTest, CloseHidesOnlyWhileATrayShowsTheIcon) {
  // The flag outlives a single test, and the Exit test sets it, so it is cleared here first.
  quit_requested = false;
  auto close = [&] { return handle_window_event(app_, "main", shell::WindowEvent::close_requested); };
  struct Step {
    const char* desktop;
    bool built, host, visible, minimized;
  };
  // Steps run in order: before any tray, with a host, with the host gone, and with the host back.
  for (const Step& step :
       {Step{"tray not built yet", false, true, true, true}, Step{"tray host present", true, true, false, false},
        Step{"tray host gone", true, false, true, true}, Step{"tray host back", true, true, false, false}}) {
    // The tray is built once, at the first step that needs it, and later steps only switch the
    // host on or off.
    if (step.built && !shell_.tray_built()) start_panel();
    shell_.set_tray_host(step.host);
    // Shown again before each close so every step starts from a visible window. The close request
    // is refused in all four steps.
    show_main_window(app_);
    EXPECT_EQ(close(), shell::CloseDecision::refuse) << step.desktop;
    EXPECT_EQ(shell_.window("main")->visible, step.visible) << step.desktop;
    EXPECT_EQ(shell_.window("main")->minimized, step.minimized) << step.desktop;
  }
}

TEST_F(TrayTest, StartStopTogglesTheServiceAndTellsThePage) {
  start_panel();
  shell_.choose_tray_item("start_stop");
  // The toggle finishes later, so the test waits for the event count instead of checking the
  // service straight away.
  ASSERT_TRUE(eventually([&] { return events_named(kServiceStateChanged) == 1; }));
  EXPECT_TRUE(service_pid());
  EXPECT_EQ(item_text("start_stop"), "Stop Tessivane");

  shell_.choose_tray_item("start_stop");
  ASSERT_TRUE(eventually([&] { return events_named(kServiceStateChanged) == 2; }));
  EXPECT_FALSE(service_pid());
  EXPECT_EQ(item_text("start_stop"), "Start Tessivane");
}

TEST_F(TrayTest, AFailedToggleIsReportedAndStillTellsThePage) {
  start_panel();
  // Replaces the launcher with a script that exits with code 3, so starting the service fails.
  install_.write_launcher("exit 3");
  ::testing::internal::CaptureStderr();
  shell_.choose_tray_item("start_stop");
  bool emitted = eventually([&] { return events_named(kServiceStateChanged) == 1; });
  // Stderr capture is ended before the ASSERT, so a timeout cannot return from the test with
  // capture still on.
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(emitted);
  EXPECT_NE(err.find("Tray: service toggle failed: "), std::string::npos) << err;
  EXPECT_EQ(item_text("start_stop"), "Start Tessivane");  // unchanged: nothing was started
  EXPECT_FALSE(service_pid());
}

TEST_F(TrayTest, ExitStopsTheServiceThenEndsWithZero) {
  start_panel();
  // The service is running before Exit, so the test can check that Exit stops it.
  const std::uint32_t pid = start_service();
  shell_.choose_tray_item("exit");
  EXPECT_TRUE(quit_requested.load());  // set before the task has begun its stop
  // Exit's stop runs as a task, so the test waits for the exit callback to receive 0.
  ASSERT_TRUE(eventually([&] { return exit_code_ == 0; }));
  EXPECT_FALSE(service_pid());
  // The process itself must be gone, not only the service reporting it as stopped.
  EXPECT_TRUE(fakes::FakeServiceInstall::wait_gone(pid, 2000));
}

}  // namespace
}  // namespace tessivane::app::testing
