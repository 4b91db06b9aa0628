// Peak memory of the Telegram reply reader, as a scripted run (not Google Benchmark). Each case
// runs in a child process of its own: it builds one reply body, resets the kernel's peak-RSS
// mark (/proc/self/clear_refs), reads the body and reports how far the peak rose above the RSS
// it had with the body in memory, as a multiple of the body size. The bodies are of the largest
// size that the client accepts, in the shapes that cost a reader the most per byte.
//
// A second set of cases runs a whole getUpdates call against the loopback stand-in Telegram, so
// that the client's receive buffer is counted as well: the figure is the rise over the RSS
// before the call, the stand-in serving from the parent process. The 8 MiB case is a reply that
// the client must refuse.
#include "telegram/client.h"
#include "telegram/reply.h"

#include "fake_telegram.h"
#include "process_memory.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace tessivane;

constexpr std::size_t kLargestAccepted = 4u << 20;

using bench::reset_peak;
using bench::status_kib;

// `items` repeated (comma-separated) inside `head` ... `tail`, up to `size` bytes in all.
std::string body_of(const std::string& head, const std::string& item, const std::string& tail,
                    std::size_t size) {
  std::string body = head;
  while (body.size() + item.size() + 1 + tail.size() <= size) {
    if (body.size() > head.size()) body += ',';
    body += item;
  }
  body += tail;
  return body;
}

struct Case {
  const char* name;
  std::function<std::string()> body;
};

const std::string kMessage =
    R"({"update_id":1,"message":{"message_id":7,"from":{"id":5,"is_bot":false,"first_name":"A"},)"
    R"("chat":{"id":5,"type":"private"},"date":1,"text":"/start abcdefghijkl"}})";

std::vector<Case> reader_cases() {
  auto n = kLargestAccepted;
  return {
      {"unknown key holding [0,0,...]", [n] { return body_of(R"({"ok":true,"x":[)", "0", "]}", n); }},
      {"unknown key holding [{},{},...]", [n] { return body_of(R"({"ok":true,"x":[)", "{}", "]}", n); }},
      {"result of bare updates", [n] { return body_of(R"({"ok":true,"result":[)", R"({"update_id":1})", "]}", n); }},
      {"result of message updates", [n] { return body_of(R"({"ok":true,"result":[)", kMessage, "]}", n); }},
      {"result of [0,0,...] (unreadable)", [n] { return body_of(R"({"ok":true,"result":[)", "0", "]}", n); }},
  };
}

// Runs `work` in a child; answers the rise of the peak RSS in KiB (or -1).
long child_peak_rise(const std::function<long()>& work) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    long rise = work();
    (void)!write(pipe_fds[1], &rise, sizeof rise);
    _exit(0);
  }
  close(pipe_fds[1]);
  long rise = -1;
  if (read(pipe_fds[0], &rise, sizeof rise) != sizeof rise) rise = -1;
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return rise;
}

void run_reader_cases() {
  std::printf("reader alone, body %zu bytes:\n", kLargestAccepted);
  for (const Case& c : reader_cases()) {
    long rise = child_peak_rise([&] {
      std::string body = c.body();
      if (!reset_peak()) return -1L;
      long before = status_kib("VmRSS");
      bool readable = telegram::read_get_updates_reply(body).has_value();
      long peak = status_kib("VmHWM");
      std::fprintf(stderr, "  (%s: %s)\n", c.name, readable ? "read" : "refused");
      return peak - before;
    });
    std::printf("  %-36s peak rise %7ld KiB = %5.1fx the body\n", c.name, rise,
                rise * 1024.0 / static_cast<double>(kLargestAccepted));
  }
}

void run_call_cases() {
  struct CallCase {
    const char* name;
    std::size_t size;
  };
  const CallCase cases[] = {{"largest accepted, message updates", kLargestAccepted},
                            {"8 MiB of message updates", 8u << 20}};
  std::printf("whole getUpdates call through the loopback stand-in:\n");
  for (const CallCase& c : cases) {
    // The stand-in serves from this process; only the call runs in the measured child.
    fakes::FakeTelegram fake;
    fake.script("getUpdates",
                fakes::HttpReply{200, "", body_of(R"({"ok":true,"result":[)", kMessage, "]}", c.size)});
    Settings settings;
    settings.telegram_api = fake.endpoint();
    long rise = child_peak_rise([&] {
      if (!reset_peak()) return -1L;
      long before = status_kib("VmRSS");
      auto reply = telegram::get_updates(settings, "1:T", 0, 1);
      long peak = status_kib("VmHWM");
      std::fprintf(stderr, "  (%s: %s)\n", c.name,
                   reply ? ("read, " + std::to_string((*reply)->size()) + " updates").c_str()
                         : reply.error().c_str());
      return peak - before;
    });
    std::printf("  %-36s peak rise %7ld KiB = %5.1fx the body\n", c.name, rise,
                rise * 1024.0 / static_cast<double>(c.size));
  }
}

}  // namespace

int main() {
  run_reader_cases();
  run_call_cases();
  return 0;
}
