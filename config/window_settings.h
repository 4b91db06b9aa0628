#pragma once
// The settings of one window, as the shell creates it. Fields keep the shell's option names and
// their order; sizes are logical pixels. A default-constructed record holds the shell's own
// assumptions, so a window only states the fields in which it differs.
//
// One setting is fixed by the shell for every window and has no field here: the web view draws
// without hardware acceleration (WebKit's hardware-acceleration policy "never", set where the
// GTK shell creates the view). The page needs no GPU compositor, and the window's process tree
// is smaller and shows its first page sooner without one.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessivane::config {

enum class Theme { light, dark };
enum class TitleBarStyle { visible, transparent, overlay };
enum class ScrollBarStyle { standard, fluent_overlay };
enum class BackgroundThrottling { disabled, suspend, throttle };

struct LogicalPosition {
  double x = 0;
  double y = 0;
  bool operator==(const LogicalPosition&) const = default;
};

struct LogicalSize {
  double width = 0;
  double height = 0;
  bool operator==(const LogicalSize&) const = default;
};

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
  bool operator==(const Rgba&) const = default;
};

// Visual effects behind a transparent window (names of the platform's materials).
struct WindowEffects {
  std::vector<std::string> effects;
  std::optional<std::string> state;
  std::optional<double> radius;
  std::optional<Rgba> color;
  bool operator==(const WindowEffects&) const = default;
};

inline constexpr double kShellDefaultWidth = 800;
inline constexpr double kShellDefaultHeight = 600;
inline constexpr const char* kShellDefaultTitle = "Tessivane Shell";

struct WindowSettings {
  std::string label = "main";                                // 1
  bool create = true;                                        // 2
  std::string url = "index.html";                            // 3, relative to the app origin
  std::optional<std::string> userAgent;                      // 4
  bool dragDropEnabled = true;                               // 5
  bool center = false;                                       // 6
  std::optional<double> x;                                   // 7
  std::optional<double> y;                                   // 8
  double width = kShellDefaultWidth;                         // 9
  double height = kShellDefaultHeight;                       // 10
  std::optional<double> minWidth;                            // 11
  std::optional<double> minHeight;                           // 12
  std::optional<double> maxWidth;                            // 13
  std::optional<double> maxHeight;                           // 14
  std::optional<LogicalSize> preventOverflow;                // 15, margin kept from the screen edge
  bool resizable = true;                                     // 16
  bool maximizable = true;                                   // 17
  bool minimizable = true;                                   // 18
  bool closable = true;                                      // 19
  std::string title = kShellDefaultTitle;                    // 20
  bool fullscreen = false;                                   // 21
  bool focus = true;                                         // 22
  bool focusable = true;                                     // 23
  bool transparent = false;                                  // 24
  bool maximized = false;                                    // 25
  bool visible = true;                                       // 26
  bool decorations = true;                                   // 27
  bool alwaysOnBottom = false;                               // 28
  bool alwaysOnTop = false;                                  // 29
  bool visibleOnAllWorkspaces = false;                       // 30
  bool contentProtected = false;                             // 31
  bool skipTaskbar = false;                                  // 32
  std::optional<std::string> windowClassname;                // 33
  std::optional<Theme> theme;                                // 34, none: follows the system
  TitleBarStyle titleBarStyle = TitleBarStyle::visible;      // 35
  std::optional<LogicalPosition> trafficLightPosition;       // 36
  bool hiddenTitle = false;                                  // 37
  bool acceptFirstMouse = false;                             // 38
  std::optional<std::string> tabbingIdentifier;              // 39
  std::optional<std::string> additionalBrowserArgs;          // 40
  bool shadow = true;                                        // 41
  std::optional<WindowEffects> windowEffects;                // 42
  bool incognito = false;                                    // 43
  std::optional<std::string> parent;                         // 44, label of the parent window
  std::optional<std::string> proxyUrl;                       // 45
  bool zoomHotkeysEnabled = false;                           // 46
  bool browserExtensionsEnabled = false;                     // 47
  bool useHttpsScheme = false;                               // 48
  std::optional<bool> devtools;                              // 49, none: the shell decides
  std::optional<Rgba> backgroundColor;                       // 50
  std::optional<BackgroundThrottling> backgroundThrottling;  // 51
  bool javascriptDisabled = false;                           // 52
  bool allowLinkPreview = true;                              // 53
  bool disableInputAccessoryView = false;                    // 54
  std::optional<std::string> dataDirectory;                  // 55
  std::optional<std::array<std::uint8_t, 16>> dataStoreIdentifier;  // 56
  ScrollBarStyle scrollBarStyle = ScrollBarStyle::standard;  // 57

  bool operator==(const WindowSettings&) const = default;
};

}  // namespace tessivane::config
