#pragma once
// Stand-in for the maker's download host: a loopback HTTP server that serves a release manifest
// and one package, scripted per test, and a minisign key pair made and used by the real
// `minisign` tool, so that the panel's signature check is proven against a real signer.

#include "http/loopback_server.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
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

class FakeUpdateServer {
 public:
  FakeUpdateServer();  // 127.0.0.1 on a free port; answers 404 until scripted

  std::string manifest_url() const;  // .../update.json
  std::string package_url() const;   // .../packages/tessivane-installer

  void serve_manifest_reply(HttpReply reply);
  void serve_manifest(const nlohmann::json& manifest);
  void serve_package_reply(HttpReply reply);
  void serve_package(std::string bytes);
  // A manifest offering `version` with `package_bytes` and its .minisig text `minisig`.
  void publish(const std::string& version, std::string package_bytes, const std::string& minisig,
               const std::string& notes = "");

  // The request targets received so far, in order.
  std::vector<std::string> requests() const;

 private:
  HttpReply reply_for(const HttpRequest& request);

  mutable std::mutex mutex_;
  HttpReply manifest_{404, "", "{}"};
  HttpReply package_{404, "", ""};
  std::vector<std::string> requests_;
  LoopbackServer server_;  // last: it stops before the scripts go
};

}  // namespace tessivane::fakes
