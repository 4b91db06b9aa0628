#pragma once
// Starting the programs under test for the GTK tests: a child with extra environment variables
// and its output where the test wants it, or a shell command line (xdotool, unshare).

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace tessivane::test {

struct Output {
  int stdout_fd = -1;       // dup'ed onto the child's standard output; -1: inherited
  std::string stderr_path;  // the child's standard error goes to this file; empty: inherited
};

// Runs `args` (the program's path first) with `env_extra` set over the inherited environment.
inline pid_t spawn_program(const std::vector<std::string>& args,
                           const std::vector<std::string>& env_extra, const Output& output = {}) {
  std::vector<std::string> env_text(env_extra);
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  std::vector<char*> envp, argv;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_text(args);
  for (auto& a : arg_text) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (output.stdout_fd >= 0)
    posix_spawn_file_actions_adddup2(&actions, output.stdout_fd, STDOUT_FILENO);
  if (!output.stderr_path.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, output.stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (failed) throw std::runtime_error("cannot start " + args.front());
  return pid;
}

// Runs a shell command line; answers its status as std::system does.
inline int run(const std::string& command) { return std::system(command.c_str()); }

}  // namespace tessivane::test
