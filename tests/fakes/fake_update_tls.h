#pragma once
// The transport under the stand-in update server: a connection read and written the same way
// whether it is plain or TLS, and a self-signed certificate for 127.0.0.1 made by the real
// `openssl` tool, which the panel is told to trust through its settings (never the system's store).

#include "temp_folder.h"

#include <openssl/ssl.h>

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessivane::fakes {

// Runs a program without a shell, its standard streams on /dev/null; throws unless it exits 0.
void run_tool(const std::vector<std::string>& argv);

// A certificate and its key in a private temporary folder (removed with the object).
class TestCertificate {
 public:
  TestCertificate();
  ~TestCertificate();
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  std::filesystem::path certificate() const { return dir_ / "cert.pem"; }  // also the CA file
  std::filesystem::path key() const { return dir_ / "key.pem"; }

 private:
  std::filesystem::path dir_;
};

// One accepted connection; owns its descriptor.
class Connection {
 public:
  virtual ~Connection();
  // Up to `size` bytes; 0 at the end of the stream or on an error.
  virtual std::size_t read(char* data, std::size_t size) = 0;
  // All of `data`, or false once the peer is gone.
  virtual bool write(std::string_view data) = 0;

 protected:
  explicit Connection(int fd) : fd_(fd) {}
  int fd_;
};

// A server context for `certificate`; null when TLS is not wanted.
std::shared_ptr<SSL_CTX> make_server_context(const TestCertificate& certificate);

// Plain when `context` is null, else TLS after a handshake; null when the handshake fails.
std::unique_ptr<Connection> accept_connection(int fd, SSL_CTX* context);

}  // namespace tessivane::fakes
