#pragma once
// Process operations behind service control: find processes by image name, kill process trees,
// start a launcher detached from the panel and ask whether it has ended.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivane::platform {

// True when `pid` is a live (not zombie) process whose executable's file name is `image`.
bool is_process_of_image(std::uint32_t pid, std::string_view image);

// Whether any live process of `image` exists; an error when the process table cannot be read.
std::expected<bool, std::string> any_process_of_image(std::string_view image);

// Outcome of a forced kill, with the exit-code meanings of the system's kill tool:
// 0 every target was killed, 128 no target was found, anything else a failure described by
// `error_output`.
struct KillResult {
  int exit_code = 0;
  std::string error_output;
};
inline constexpr int kKillNotFound = 128;

// SIGKILL for `pid` and all its descendants. An error when the process table cannot be read.
std::expected<KillResult, std::string> kill_process_tree(std::uint32_t pid);

// SIGKILL for every live process of `image` and all their descendants.
std::expected<KillResult, std::string> kill_image_processes(std::string_view image);

struct LaunchSpec {
  std::filesystem::path program;
  std::vector<std::string> args;                // after the program itself
  std::filesystem::path working_dir;
  std::vector<std::string> removed_env;         // names dropped from the inherited environment
  int stderr_fd = -1;                           // where the child's standard error goes
};

// Starts `spec` in a new session (no controlling terminal). Standard input and output are
// inherited; no other descriptor of the panel reaches the child. Answers the child's PID.
std::expected<std::uint32_t, std::string> start_detached(const LaunchSpec& spec);

// Asks without waiting whether a child started by start_detached has ended. nullopt: still
// running; a value: its exit code (128 + signal number when a signal ended it); an error when
// the question cannot be answered.
std::expected<std::optional<int>, std::string> poll_child_exit(std::uint32_t pid);

// Hands the child to a background reaper, so that it leaves no zombie once it ends.
void release_child(std::uint32_t pid);

}  // namespace tessivane::platform
