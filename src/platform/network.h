#pragma once
// Network facts and the firewall look-up that pairing needs of the system: every address of
// every network adapter, and running the firewall's rule query with its output captured.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace tessivane::platform {

struct AdapterAddress {
  std::string adapter;
  // IPv4 addresses as a number in host order (a.b.c.d = a << 24 | ...); nullopt for IPv6.
  std::optional<std::uint32_t> ipv4;
};

// Every address of every adapter the system reports, or the system's error text.
std::expected<std::vector<AdapterAddress>, std::string> adapter_addresses();

// A program run to its end with both outputs captured.
struct CapturedRun {
  int exit_code = 0;  // 128 + the signal number when a signal ended it
  std::string standard_output;
  std::string standard_error;
};

// Runs `program` (looked up on PATH when it has no slash) with `args`, no input, the panel's
// environment and working folder, and waits for it. An error when it cannot be started.
std::expected<CapturedRun, std::string> run_captured(const std::string& program,
                                                     const std::vector<std::string>& args);

// The system's firewall rule query for a rule name: the program and its arguments, or nullopt
// when the system offers no such query to an unprivileged program.
struct CommandLine {
  std::string program;
  std::vector<std::string> args;
};
std::optional<CommandLine> firewall_rule_query(const std::string& rule_name);

// True when `address` is written as a loopback address: IPv4 in 127.0.0.0/8 as four decimal
// numbers, or IPv6 ::1 (without brackets). A name is never one, whatever it starts with.
bool is_loopback_address(const std::string& address);

}  // namespace tessivane::platform
