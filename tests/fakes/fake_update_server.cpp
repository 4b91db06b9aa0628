/*
 * Runs the scripted download host and the minisign helper its manifests are signed with. One
 * acceptor thread polls the loopback socket and starts a thread for each connection. That thread
 * reads only the request target, records it, and copies the current manifest and package scripts
 * under the mutex. It then answers from those copies, so a test that rescripts leaves a reply
 * already in flight unchanged. Streaming and sleeping loops check stopping_, which lets the
 * destructor's joins end.
 */
#include "fake_update_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessivane::fakes {
namespace {

namespace fs = std::filesystem;

// Binding port 0 lets the kernel pick a free port. getsockname then reads it back into `port` in
// host order.
int listen_on_loopback(std::uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 64) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
    throw std::runtime_error("update server: cannot listen on loopback");
  port = ntohs(address.sin_port);
  return fd;
}

// The target of the request line, once the head is in; empty for a broken request.
std::string read_target(Connection& connection) {
  std::string head;
  char buffer[4096];
  // Reads until the blank line that ends the head, or until 64 KiB have arrived. A peer that
  // closes, or is silent past the receive limit set at accept, makes read give 0 and yields an
  // empty target.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 64 * 1024) {
    std::size_t n = connection.read(buffer, sizeof buffer);
    if (n == 0) return {};
    head.append(buffer, n);
  }
  // The target is the text between the first two spaces, e.g. "GET /update.json HTTP/1.1" gives
  // "/update.json". With fewer than two spaces it is empty, which serve drops as a broken request.
  auto first = head.find(' ');
  auto second = first == std::string::npos ? first : head.find(' ', first + 1);
  return second == std::string::npos ? std::string() : head.substr(first + 1, second - first - 1);
}

std::string status_line(int status, const std::string& reason) {
  // An empty reason takes the status's standard phrase from reason_phrase.
  return "HTTP/1.1 " + std::to_string(status) + " " + (reason.empty() ? reason_phrase(status) : reason) + "\r\n";
}

// The delay comes before any byte is written, so the client sees a slow server. Content-Length
// always gives the full body size even when truncate_body_at cuts what is written, so the client
// sees the body end early. Stall keeps the connection open after a complete reply.
void send_reply(Connection& connection, const HttpReply& reply) {
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  std::string head = status_line(reply.status, reply.reason) + "Content-Type: " + reply.content_type +
                     "\r\nContent-Length: " + std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
  std::string_view body(reply.body);
  if (reply.truncate_body_at != std::string::npos) body = body.substr(0, reply.truncate_body_at);
  if (connection.write(head) && connection.write(body) && reply.stall.count() > 0)
    std::this_thread::sleep_for(reply.stall);
}

// Reads the whole file in binary; a file that cannot be opened gives an empty string.
std::string read_all(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

}  // namespace

// Standard Base64 with padding: three bytes become four characters. A last group of two bytes ends
// in one "=", and one of a single byte ends in "==". E.g. "ab" makes the group 0x616200, giving
// the indices 24, 22, 8 and then padding, which is "YWI=".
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

// -W makes the secret key without a password, so sign needs no prompt. run_tool throws when
// minisign fails or cannot be started.
MinisignKeys::MinisignKeys() : dir_(make_private_dir("tessivane-keys")) {
  run_tool({"minisign", "-G", "-W", "-p", (dir_ / "key.pub").string(), "-s", (dir_ / "key.sec").string()});
}

MinisignKeys::~MinisignKeys() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

// Encodes the whole .pub file as minisign wrote it, its comment line included, not only the key
// line.
std::string MinisignKeys::public_key_base64() const { return base64(read_all(dir_ / "key.pub")); }

// The counter is static and shared by all instances, so every call signs a file of its own.
// Repeated signs then never overwrite one another's input or signature. With -l minisign signs the
// data itself instead of its hash.
std::string MinisignKeys::sign(std::string_view data, const std::string& trusted_comment, bool legacy) const {
  static std::atomic<int> counter{0};
  const fs::path file = dir_ / ("data-" + std::to_string(counter++));
  std::ofstream(file, std::ios::binary) << data;
  std::vector<std::string> argv{"minisign", "-S",           "-s", (dir_ / "key.sec").string(),
                                "-m",       file.string(),  "-x", file.string() + ".minisig",
                                "-t",       trusted_comment};
  if (legacy) argv.push_back("-l");
  run_tool(argv);
  return read_all(file.string() + ".minisig");
}

// The acceptor starts last, once listen_fd_, port_ and tls_ are set, since accept_loop and serve
// read them.
FakeUpdateServer::FakeUpdateServer(Transport transport) : transport_(transport) {
  // A peer that hangs up in the middle of a TLS write must end that write, not the test.
  ::signal(SIGPIPE, SIG_IGN);
  if (transport == Transport::https) {
    certificate_ = std::make_unique<TestCertificate>();
    tls_ = make_server_context(*certificate_);
  }
  listen_fd_ = listen_on_loopback(port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The list is swapped out under the lock so the joins run without holding mutex_. The acceptor is
// already joined, so no thread can be added after the swap. The listening socket closes only after
// every thread has ended.
FakeUpdateServer::~FakeUpdateServer() {
  stopping_ = true;
  acceptor_.join();
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& thread : connections) thread.join();
  ::close(listen_fd_);
}

std::string FakeUpdateServer::origin() const {
  return std::string(transport_ == Transport::https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string FakeUpdateServer::manifest_url() const { return origin() + "/update.json"; }

std::string FakeUpdateServer::package_url(std::string_view name) const {
  return origin() + "/packages/" + std::string(name);
}

std::filesystem::path FakeUpdateServer::ca_file() const {
  return certificate_ ? certificate_->certificate() : std::filesystem::path();
}

// The new script applies to requests whose target is read after this call.
void FakeUpdateServer::serve_manifest_reply(HttpReply reply) {
  std::lock_guard lock(mutex_);
  manifest_ = std::move(reply);
}

void FakeUpdateServer::serve_manifest(const nlohmann::json& manifest) {
  serve_manifest_reply(HttpReply{200, "", manifest.dump()});
}

void FakeUpdateServer::serve_package_reply(PackageReply reply) {
  std::lock_guard lock(mutex_);
  package_ = std::move(reply);
}

void FakeUpdateServer::serve_package(std::string bytes) {
  serve_package_reply(HttpReply{200, "", std::move(bytes), "application/octet-stream"});
}

// The signature field holds the Base64 of the .minisig text, and the only platform key is
// linux-x86_64.
nlohmann::json FakeUpdateServer::manifest_for(const std::string& version, const std::string& url,
                                              const std::string& minisig, const std::string& notes) const {
  return {{"version", version},
          {"notes", notes},
          {"pub_date", "2026-12-01T10:00:00Z"},
          {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", base64(minisig)}}}}}};
}

// The package name is "tessivane-<version>-linux-x86_64", so publish("2.4.0", ...) points at the
// default package_url().
void FakeUpdateServer::publish(const std::string& version, std::string package_bytes, const std::string& minisig,
                               const std::string& notes) {
  serve_manifest(manifest_for(version, package_url("tessivane-" + version + "-linux-x86_64"), minisig, notes));
  serve_package(std::move(package_bytes));
}

// Returns a copy taken under the lock, since connection threads keep appending.
std::vector<std::string> FakeUpdateServer::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// The 20 ms poll timeout bounds how long a set stopping_ goes unseen. A failed accept is skipped.
void FakeUpdateServer::accept_loop() {
  while (!stopping_) {
    pollfd ready{listen_fd_, POLLIN, 0};
    if (::poll(&ready, 1, 20) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // A peer that never speaks (or never reads) holds its thread for a bounded time only.
    timeval limit{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    std::lock_guard lock(mutex_);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

// A failed TLS handshake or broken head ends here unrecorded, and the Connection closes the socket
// when it goes out of scope. A request is recorded before its reply is sent.
void FakeUpdateServer::serve(int fd) {
  auto connection = accept_connection(fd, tls_.get());
  if (!connection) return;
  const std::string target = read_target(*connection);
  if (target.empty()) return;
  HttpReply manifest;
  PackageReply package;
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(target);
    manifest = manifest_;
    package = package_;
  }
  // Matching is exact for the manifest and by prefix for packages. So "/update.json?x" gets the
  // 404 with an empty body.
  if (target == "/update.json")
    send_reply(*connection, manifest);
  else if (target.starts_with("/packages/"))
    send_package(*connection, package);
  else
    send_reply(*connection, HttpReply{404, "", ""});
}

// A redirect has an empty body and only a Location header. open_streams_ counts only streamed
// packages, for as long as stream runs.
void FakeUpdateServer::send_package(Connection& connection, const PackageReply& reply) {
  if (const auto* fixed = std::get_if<HttpReply>(&reply)) return send_reply(connection, *fixed);
  if (const auto* redirect = std::get_if<Redirect>(&reply)) {
    connection.write(status_line(redirect->status, "") + "Location: " + redirect->location +
                     "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  open_streams_.fetch_add(1);
  stream(connection, std::get<StreamedPackage>(reply));
  open_streams_.fetch_sub(1);
}

namespace {

// The body bytes from `at` on, at most `size` of them.
std::string_view body_piece(const StreamedPackage& package, const std::string& filler, std::uint64_t at,
                            std::size_t size, std::string& scratch) {
  // suffix_at is the offset where the suffix begins; an endless body has none. A piece that lies
  // wholly in the filler is a view of filler, with no copy. Any other piece is built byte by byte
  // into scratch and is valid until the next call. E.g. prefix "[\"", suffix "\"]", bytes 10 gives
  // suffix_at 8: bytes 0-1 prefix, 2-7 'x', 8-9 suffix.
  const std::uint64_t suffix_at = package.bytes == UINT64_MAX ? UINT64_MAX : package.bytes - package.suffix.size();
  if (at >= package.prefix.size() && at + size <= suffix_at) return std::string_view(filler).substr(0, size);
  scratch.clear();
  for (std::uint64_t i = at; i < at + size; ++i)
    scratch += i < package.prefix.size() ? package.prefix[i] : i >= suffix_at ? package.suffix[i - suffix_at] : 'x';
  return scratch;
}

}  // namespace

namespace {

// One chunk: the size in hex, CRLF, the data, CRLF. E.g. a 65536-byte piece starts "10000\r\n".
std::string chunk_frame(std::string_view piece) {
  char size[32];
  std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
  return size + std::string(piece) + "\r\n";
}

}  // namespace

// "0\r\n" is the last-chunk line. Trailer lines then come from a block of at least 64 KiB, cut so
// exactly trailer_bytes go out, even mid-line. A final CRLF closes the trailer section. With
// trailer_bytes 0 the ending is just "0\r\n\r\n". Trailer bytes count toward package_bytes_sent_.
bool FakeUpdateServer::send_trailers(Connection& connection, const StreamedPackage& package) {
  if (!connection.write("0\r\n")) return false;
  std::string block;
  while (block.size() < 64 * 1024) block += package.trailer_line;
  for (std::uint64_t sent = 0; sent < package.trailer_bytes && !stopping_;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(block.size(), package.trailer_bytes - sent));
    if (!connection.write(std::string_view(block).substr(0, n))) return false;
    sent += n;
    package_bytes_sent_.fetch_add(n);
  }
  return connection.write("\r\n");
}

// The delay sleeps in 10 ms steps so a stopping server is not held. Content-Length is announced
// apart from `bytes` and transfer_coding, so a test can send a wrong length or both headers. Only
// body bytes are counted, not chunk framing. A failed write, from a peer that left or the send
// timeout, ends the stream without trailers. With bytes at UINT64_MAX only stopping_ or a failed
// write ends the loop.
void FakeUpdateServer::stream(Connection& connection, const StreamedPackage& package) {
  for (auto slept = std::chrono::milliseconds(0); slept < package.delay && !stopping_;
       slept += std::chrono::milliseconds(10))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  std::string head = status_line(200, "") + "Content-Type: application/octet-stream\r\n";
  if (package.content_length) head += "Content-Length: " + std::to_string(*package.content_length) + "\r\n";
  const bool chunked = !package.transfer_coding.empty();
  if (chunked) head += "Transfer-Encoding: " + package.transfer_coding + "\r\n";
  if (!connection.write(head + "Connection: close\r\n\r\n")) return;
  const std::string filler(package.chunk, 'x');
  std::string scratch;
  for (std::uint64_t sent = 0; sent < package.bytes && !stopping_;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(filler.size(), package.bytes - sent));
    std::string_view piece = body_piece(package, filler, sent, n, scratch);
    if (!(chunked ? connection.write(chunk_frame(piece)) : connection.write(piece))) return;
    sent += n;
    package_bytes_sent_.fetch_add(n);
    for (auto slept = std::chrono::milliseconds(0); slept < package.pause && !stopping_;
         slept += std::chrono::milliseconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (chunked) send_trailers(connection, package);
}

}  // namespace tessivane::fakes
