// Stand-in for the background service, for tests: a real process with the PID file, the log
// lines and the loopback HTTP API that the panel relies on, plus switches for misbehaviour.
//
// It reads `fake-service.conf` beside its own executable: `key=value` lines, `#` comments.
// Values may use the escapes \n \r \t \e (ESC), \0 (NUL, for replies with a NUL-tailed body)
// and \\.
//
//   host=127.0.0.1        address to serve on
//   port=18321            port to serve on
//   start=normal          normal: write tessivane.pid and serve
//                         exit: write `stderr`, exit with `exit_code` (no PID file)
//                         pid-then-die: write `stderr`, exit with `exit_code`; a helper writes
//                                       the dead process's PID to tessivane.pid afterwards
//                         no-pid: serve without ever writing tessivane.pid
//   stderr=TEXT           written to standard error at start
//   exit_code=1           exit code for start=exit and start=pid-then-die
//   pid_delay_ms=0        pause before tessivane.pid is written
//   shutdown=obey         obey: POST /shutdown ends the process 100 ms later; ignore: it does not
//   child=0               1: fork a child process (same image) that only sleeps; its PID goes
//                         to child.pid
//   delay_ms=0            pause before every reply but /shutdown's
//   body_stall_ms=0       >0: send those replies' status and headers, then hold the body back
// shutdown, delay_ms, body_stall_ms and the keys below are read again at each request.
//   version=9.9.9  sessions_today=3  commits_reviewed=5  hooks_triggered=8
//                         fields of the default /health body
//   health_status=200      health_body=JSON             replace the /health reply
//   diagnostics_status=200 diagnostics_body=TEXT        replace the /diagnostics/health reply
//   collect_status=200     collect_body=JSON            replace the /logs/collect reply
//   data_dir=PATH         the data folder: a few lines go to PATH/Tessivane/logs/service.log
//
// Whatever the start mode, its own PID goes to fake-service.pid so that tests can clean up.
#include "../http/loopback_server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

namespace fs = std::filesystem;
using tessivane::fakes::HttpReply;
using tessivane::fakes::HttpRequest;

namespace {

using Config = std::map<std::string, std::string>;

std::string unescape(const std::string& raw) {
  std::string out;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] != '\\' || i + 1 == raw.size()) {
      out += raw[i];
      continue;
    }
    char c = raw[++i];
    out += c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c == 'e' ? '\x1b' : c == '0' ? '\0' : c;
  }
  return out;
}

Config load_config(const fs::path& file) {
  Config config;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    auto eq = line.find('=');
    if (eq != std::string::npos) config[line.substr(0, eq)] = unescape(line.substr(eq + 1));
  }
  return config;
}

std::string get(const Config& c, const std::string& key, const std::string& fallback) {
  auto it = c.find(key);
  return it == c.end() ? fallback : it->second;
}

int get_int(const Config& c, const std::string& key, int fallback) {
  return std::atoi(get(c, key, std::to_string(fallback)).c_str());
}

void write_file(const fs::path& path, const std::string& text) {
  fs::path tmp = path;
  tmp += ".part";
  std::ofstream(tmp) << text;
  fs::rename(tmp, path);
}

void log_line(const Config& c, const std::string& line) {
  std::string data_dir = get(c, "data_dir", "");
  if (data_dir.empty()) return;
  fs::path logs = fs::path(data_dir) / "Tessivane" / "logs";
  std::error_code ec;
  fs::create_directories(logs, ec);
  std::ofstream(logs / "service.log", std::ios::app) << line << "\n";
}

// The process dies first; a helper then names it in the PID file, so that the panel can only
// ever find a PID that no longer runs.
[[noreturn]] void write_pid_then_die(const fs::path& dir, int code) {
  pid_t self = getpid();
  if (fork() == 0) {
    for (int i = 0; i < 2000 && getppid() == self; ++i) usleep(1000);
    write_file(dir / "tessivane.pid", std::to_string(self) + "\n");
    _exit(0);
  }
  _exit(code);
}

pid_t spawn_sleeping_child(const fs::path& dir) {
  pid_t child = fork();
  if (child == 0) {
    for (;;) pause();
  }
  write_file(dir / "child.pid", std::to_string(child) + "\n");
  return child;
}

std::string default_health(const Config& c) {
  return "{\"version\":\"" + get(c, "version", "9.9.9") + "\",\"sessionsToday\":" + get(c, "sessions_today", "3") +
         ",\"commitsReviewed\":" + get(c, "commits_reviewed", "5") + ",\"hooksTriggered\":" +
         get(c, "hooks_triggered", "8") + ",\"uptime\":12}";
}

std::string default_diagnostics() {
  return R"({"overallStatus":"pass","summary":{"pass":1,"warn":0,"fail":0},"version":"9.9.9",)"
         R"("timestamp":"2024-01-01T00:00:00Z","totalDurationMs":3,"checks":[{"id":"env","name":"Configuration",)"
         R"("status":"pass","message":"ok","suggestedFix":null,"durationMs":1}]})";
}

std::string default_collect() {
  return R"({"serviceLog":"[info] stand-in service log","errorLog":"","hookEvents":"","stderrLog":"",)"
         R"("healthReport":"{}","stopStats":"stops=0"})";
}

HttpReply configured(const Config& c, const std::string& name, std::string fallback_body) {
  HttpReply reply;
  reply.status = get_int(c, name + "_status", 200);
  reply.body = get(c, name + "_body", std::move(fallback_body));
  reply.delay = std::chrono::milliseconds(get_int(c, "delay_ms", 0));
  reply.stall = std::chrono::milliseconds(get_int(c, "body_stall_ms", 0));
  if (reply.stall.count() > 0) reply.truncate_body_at = 0;
  return reply;
}

HttpReply route(const fs::path& dir, const HttpRequest& request, pid_t child) {
  Config c = load_config(dir / "fake-service.conf");  // tests may change the replies meanwhile
  if (request.method == "POST" && request.target == "/shutdown") {
    log_line(c, "[info] shutdown requested");
    if (get(c, "shutdown", "obey") == "obey") {
      std::thread([child] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (child > 0) kill(child, SIGKILL);
        _exit(0);
      }).detach();
    }
    return HttpReply{200, "", "{\"ok\":true}"};
  }
  if (request.method == "GET" && request.target == "/health") return configured(c, "health", default_health(c));
  if (request.method == "GET" && request.target == "/diagnostics/health")
    return configured(c, "diagnostics", default_diagnostics());
  if (request.method == "GET" && request.target == "/logs/collect")
    return configured(c, "collect", default_collect());
  return HttpReply{404, "", "{\"error\":\"not found\"}"};
}

}  // namespace

int main() {
  std::error_code ec;
  fs::path dir = fs::read_symlink("/proc/self/exe", ec).parent_path();
  Config c = load_config(dir / "fake-service.conf");
  write_file(dir / "fake-service.pid", std::to_string(getpid()) + "\n");
  log_line(c, "[info] stand-in service starting (pid " + std::to_string(getpid()) + ")");
  std::cerr << get(c, "stderr", "") << std::flush;

  std::string mode = get(c, "start", "normal");
  int exit_code = get_int(c, "exit_code", 1);
  if (mode == "exit") return exit_code;
  if (mode == "pid-then-die") write_pid_then_die(dir, exit_code);

  pid_t child = get(c, "child", "0") == "1" ? spawn_sleeping_child(dir) : -1;
  try {
    tessivane::fakes::LoopbackServer server(get(c, "host", "127.0.0.1"),
                                            static_cast<std::uint16_t>(get_int(c, "port", 18321)),
                                            [&dir, child](const HttpRequest& r) { return route(dir, r, child); });
    if (mode != "no-pid") {
      std::this_thread::sleep_for(std::chrono::milliseconds(get_int(c, "pid_delay_ms", 0)));
      write_file(dir / "tessivane.pid", std::to_string(getpid()) + "\n");
    }
    log_line(c, "[info] stand-in service listening");
    for (;;) pause();
  } catch (const std::exception& e) {
    std::cerr << "error: " << e.what() << std::endl;
    if (child > 0) kill(child, SIGKILL);
    return 1;
  }
}
