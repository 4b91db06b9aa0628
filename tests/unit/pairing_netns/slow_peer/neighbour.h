#pragma once
// Runs the slow-peer program (slow_peer.cpp) as a neighbour on the LAN of a private network
// namespace: a process of its own, so that its sockets do not count against the descriptor
// limit of the process under test. It ends, through its standard input, when this object goes.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace tessivane::fakes {

// Spawns `args` (the program first) with its standard input and output on the pipe ends given
// (-1 keeps the caller's); -1 when it cannot start.
inline pid_t spawn_program(std::vector<std::string> args, int input, int output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (input >= 0) posix_spawn_file_actions_adddup2(&actions, input, 0);
  if (output >= 0) posix_spawn_file_actions_adddup2(&actions, output, 1);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Gives the namespace's veth end `device` the addresses `prefix` + first ... + (first+count-1),
// each in the /24 of the LAN.
inline bool add_lan_addresses(const std::string& prefix, int first, int count, const std::string& device = "pv0") {
  std::string command = "printf 'addr add " + prefix + "%d/24 dev " + device + "\\n' $(seq " + std::to_string(first) +
                        " " + std::to_string(first + count - 1) + ") | ip -batch -";
  return std::system(command.c_str()) == 0;
}

class LanNeighbour {
 public:
  LanNeighbour() = default;
  LanNeighbour(const LanNeighbour&) = delete;
  LanNeighbour& operator=(const LanNeighbour&) = delete;
  ~LanNeighbour() {
    if (input_ >= 0) ::close(input_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }

  // Starts `program` with `args` and waits until it has opened all its connections.
  bool start(const std::string& program, std::vector<std::string> args) {
    if (program.empty() || pid_ > 0) return false;
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return false;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return false;
    }
    args.insert(args.begin(), program);
    pid_ = spawn_program(std::move(args), in[0], out[1]);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    char line[16] = {};
    bool ready = pid_ > 0 && ::read(out[0], line, sizeof line - 1) > 0 && std::string_view(line).starts_with("ready");
    ::close(out[0]);
    return ready;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

}  // namespace tessivane::fakes
