#pragma once
// Command-line options of the test shell. They exist only here: the product binary takes its
// settings from its fixed constants. What no option sets is the panel's own (support host,
// endpoints, limits, image name and port), so that a caller who sets nothing meets what the panel
// meets; only the folders are the shell's: the install is the caller's, and the data and
// autostart folders are the caller's or none, never the user's own.

#include "app/panel/product_settings.h"
#include "core/settings.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tessivane::app {

struct TestShellOptions {
  Settings settings;
  std::uint16_t port = 0;
  std::optional<bool> message_box_answer;  // scripted answer of every message box
  // Put in place of the configuration's update endpoint and key (a loopback update server).
  std::optional<std::string> update_endpoint;
  std::optional<std::string> update_pubkey;
  // Serve the page with the bridge over HTTP inside it, for a browser that brings none.
  bool http_bridge = false;
};

// `argv` as main() has it; `panel` stands for the panel's settings (tests give their own).
std::expected<TestShellOptions, std::string> parse_test_shell_options(const std::vector<std::string>& argv,
                                                                      Settings panel = product_settings(0, nullptr));

inline constexpr const char* kTestShellUsage =
    "usage: tessivane-test-shell --install-dir DIR [--data-dir DIR] [--autostart-dir DIR] [--http-bridge]\n"
    "  [--service-port N] [--service-image NAME] [--support-url URL] [--port N] [--arg A]... [--telegram-api URL]\n"
    "  [--deep-link-host URL] [--update-endpoint URL] [--update-pubkey TEXT]\n"
    "  [--message-box-answer yes|no] [--pairing-token-limit-ms N] [--pairing-user-limit-ms N]\n"
    "  [--pairing-server-limit-ms N]\n"
    "Unset, the data folder is none, the autostart folder is DIR/autostart, and every other setting\n"
    "is the panel's own.\n";

}  // namespace tessivane::app
