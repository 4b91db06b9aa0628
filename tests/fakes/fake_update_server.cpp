#include "fake_update_server.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessivane::fakes {
namespace {

namespace fs = std::filesystem;

fs::path make_private_dir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/tessivane-keys-XXXXXX";
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

// Runs a program without a shell, its standard streams on /dev/null; throws unless it exits 0.
void run(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0), ::dup2(null, 1), ::dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {}
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " " + argv[1] + " failed (is minisign installed?)");
}

std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    std::uint32_t group = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<std::uint8_t>(bytes[i + 2]);
    out += kAlphabet[group >> 18 & 63];
    out += kAlphabet[group >> 12 & 63];
    out += i + 1 < bytes.size() ? kAlphabet[group >> 6 & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

MinisignKeys::MinisignKeys() : dir_(make_private_dir()) {
  run({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
}

MinisignKeys::~MinisignKeys() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

std::string MinisignKeys::public_key_base64() const { return base64(read_all(dir_ / "key.pub")); }

std::string MinisignKeys::sign(std::string_view data, const std::string& trusted_comment, bool legacy) const {
  static std::atomic<int> counter{0};
  const fs::path file = dir_ / ("data-" + std::to_string(counter++));
  std::ofstream(file, std::ios::binary) << data;
  std::vector<std::string> argv{"minisign", "-S", "-s", (dir_ / "key.sec").string(), "-m", file.string(),
                                "-x", file.string() + ".minisig", "-t", trusted_comment};
  if (legacy) argv.push_back("-l");
  run(argv);
  return read_all(file.string() + ".minisig");
}

FakeUpdateServer::FakeUpdateServer()
    : server_("127.0.0.1", 0, [this](const HttpRequest& request) { return reply_for(request); }) {}

std::string FakeUpdateServer::manifest_url() const {
  return "http://127.0.0.1:" + std::to_string(server_.port()) + "/update.json";
}

std::string FakeUpdateServer::package_url() const {
  return "http://127.0.0.1:" + std::to_string(server_.port()) + "/packages/tessivane-installer";
}

void FakeUpdateServer::serve_manifest_reply(HttpReply reply) {
  std::lock_guard lock(mutex_);
  manifest_ = std::move(reply);
}

void FakeUpdateServer::serve_manifest(const nlohmann::json& manifest) {
  serve_manifest_reply(HttpReply{200, "", manifest.dump()});
}

void FakeUpdateServer::serve_package_reply(HttpReply reply) {
  std::lock_guard lock(mutex_);
  package_ = std::move(reply);
}

void FakeUpdateServer::serve_package(std::string bytes) {
  serve_package_reply(HttpReply{200, "", std::move(bytes), "application/octet-stream"});
}

void FakeUpdateServer::publish(const std::string& version, std::string package_bytes, const std::string& minisig,
                               const std::string& notes) {
  serve_manifest({{"version", version},
                  {"notes", notes},
                  {"pub_date", "2026-12-01T10:00:00Z"},
                  {"platforms", {{"linux-x86_64", {{"url", package_url()}, {"signature", base64(minisig)}}}}}});
  serve_package(std::move(package_bytes));
}

std::vector<std::string> FakeUpdateServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

HttpReply FakeUpdateServer::reply_for(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  requests_.push_back(request.target);
  if (request.target == "/update.json") return manifest_;
  if (request.target == "/packages/tessivane-installer") return package_;
  return HttpReply{404, "", ""};
}

}  // namespace tessivane::fakes
