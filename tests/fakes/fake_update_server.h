#pragma once
// Stand-in for the maker's download host: a loopback HTTP (or HTTPS) server that serves a release
// manifest and packages, scripted per test, and a minisign key pair made and used by the real
// `minisign` tool, so that the panel's signature check is proven against a real signer. A package
// may also be streamed as it is made (with or without a length, without end, as a trickle) or
// answered by a redirect, and the server counts the package bytes it got out.

#include "fake_update_tls.h"
#include "http/loopback_server.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

namespace tessivane::fakes {

std::string base64(std::string_view bytes);

// A key pair in a private temporary folder (removed with the object).
class MinisignKeys {
 public:
  MinisignKeys();
  ~MinisignKeys();
  MinisignKeys(const MinisignKeys&) = delete;
  MinisignKeys& operator=(const MinisignKeys&) = delete;

  // The Base64 text of the public-key file, as the panel is configured with it.
  std::string public_key_base64() const;
  // The .minisig text of `data`: prehashed unless `legacy`, with `trusted_comment`.
  std::string sign(std::string_view data, const std::string& trusted_comment, bool legacy = false) const;

 private:
  std::filesystem::path dir_;
};

// A package body made as it is sent: `chunk` bytes at a time, `pause` between chunks, until
// `bytes` are out (the connection then closes) or the peer hangs up. The body is `prefix`, then
// filler, then `suffix` as its last bytes (when it has an end), so that a large reply can still
// be well-formed JSON.
// With `transfer_coding` the body goes as chunks under that coding ("chunked", or a coding the
// panel must refuse such as "gzip, chunked"), and once it has ended `trailer_line` follows as
// trailers, again and again until `trailer_bytes` are out (UINT64_MAX: without end).
struct StreamedPackage {
  std::optional<std::uint64_t> content_length;  // announced; nullopt: none
  std::uint64_t bytes = UINT64_MAX;             // UINT64_MAX: without end
  std::size_t chunk = 64 * 1024;
  std::chrono::milliseconds pause{0};
  std::string prefix{};
  std::string suffix{};
  std::string transfer_coding{};
  std::uint64_t trailer_bytes = 0;
  std::string trailer_line = "a:b\r\n";
  std::chrono::milliseconds delay{0};  // before the reply's head: a server slow to answer
};

struct Redirect {
  std::string location;
  int status = 302;
};

using PackageReply = std::variant<HttpReply, StreamedPackage, Redirect>;

class FakeUpdateServer {
 public:
  enum class Transport { http, https };
  // 127.0.0.1 on a free port; answers 404 until scripted.
  explicit FakeUpdateServer(Transport transport = Transport::http);
  ~FakeUpdateServer();
  FakeUpdateServer(const FakeUpdateServer&) = delete;
  FakeUpdateServer& operator=(const FakeUpdateServer&) = delete;

  std::string origin() const;        // http(s)://127.0.0.1:PORT
  std::string manifest_url() const;  // .../update.json
  // .../packages/NAME; every such address serves the one scripted package.
  std::string package_url(std::string_view name = "tessivane-2.4.0-linux-x86_64") const;
  // The certificate to trust for an https server (empty for http).
  std::filesystem::path ca_file() const;

  void serve_manifest_reply(HttpReply reply);
  void serve_manifest(const nlohmann::json& manifest);
  void serve_package_reply(PackageReply reply);
  void serve_package(std::string bytes);
  // The manifest entry of a package at `url` with its .minisig text `minisig`.
  nlohmann::json manifest_for(const std::string& version, const std::string& url, const std::string& minisig,
                              const std::string& notes = "") const;
  // A manifest offering `version` with `package_bytes` at package_url() for that version.
  void publish(const std::string& version, std::string package_bytes, const std::string& minisig,
               const std::string& notes = "");

  // The request targets received so far, in order.
  std::vector<std::string> requests() const;
  // Package body and trailer bytes written to connections so far (streamed packages only).
  std::uint64_t package_bytes_sent() const { return package_bytes_sent_.load(); }
  // Package connections that are still open (a streamed package the peer has not left).
  unsigned open_package_streams() const { return open_streams_.load(); }

 private:
  void accept_loop();
  void serve(int fd);
  void send_package(Connection& connection, const PackageReply& reply);
  void stream(Connection& connection, const StreamedPackage& package);
  bool send_trailers(Connection& connection, const StreamedPackage& package);

  Transport transport_;
  std::unique_ptr<TestCertificate> certificate_;
  std::shared_ptr<SSL_CTX> tls_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  mutable std::mutex mutex_;
  HttpReply manifest_{404, "", "{}"};
  PackageReply package_ = HttpReply{404, "", ""};
  std::vector<std::string> requests_;
  std::atomic<std::uint64_t> package_bytes_sent_{0};
  std::atomic<unsigned> open_streams_{0};
  std::atomic<bool> stopping_{false};
  std::vector<std::thread> connections_;  // guarded by mutex_
  std::thread acceptor_;
};

}  // namespace tessivane::fakes
