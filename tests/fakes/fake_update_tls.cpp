/*
 * Gives the fake servers their connections and test tools. accept_connection wraps an accepted
 * socket as plain TCP, or as TLS after a server handshake with the context from
 * make_server_context. That context loads the self-signed certificate TestCertificate makes with
 * the openssl tool through run_tool. Both connection kinds read 0 on end, error or timeout alike,
 * and write until every byte is out or a send fails.
 */
#include "fake_update_tls.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace tessivane::fakes {
namespace {

namespace fs = std::filesystem;

class PlainConnection final : public Connection {
 public:
  explicit PlainConnection(int fd) : Connection(fd) {}
  std::size_t read(char* data, std::size_t size) override {
    ssize_t n = ::recv(fd_, data, size, 0);
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  bool write(std::string_view data) override {
    while (!data.empty()) {
      // MSG_NOSIGNAL makes a send to a peer that hung up fail instead of raising SIGPIPE. A
      // partial send continues with the rest.
      ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

class TlsConnection final : public Connection {
 public:
  TlsConnection(int fd, SSL* ssl) : Connection(fd), ssl_(ssl) {}
  // Shutdown runs while the socket is still open, because the base destructor closes fd_ only
  // afterwards.
  ~TlsConnection() override {
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  std::size_t read(char* data, std::size_t size) override {
    int n = SSL_read(ssl_, data, static_cast<int>(size));
    return n > 0 ? static_cast<std::size_t>(n) : 0;
  }
  bool write(std::string_view data) override {
    while (!data.empty()) {
      int n = SSL_write(ssl_, data.data(), static_cast<int>(data.size()));
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }

 private:
  SSL* ssl_;
};

}  // namespace

// The child's stdin, stdout and stderr go to /dev/null, so tool output and prompts stay out of
// test logs. An exec that fails exits 127, which the parent reports like any non-zero exit. The
// error message names the tool and its first argument.
void run_tool(const std::vector<std::string>& argv) {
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
  while (::waitpid(pid, &status, 0) < 0) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error(argv[0] + " " + argv[1] + " failed (is " + argv[0] + " installed?)");
}

TestCertificate::TestCertificate() : dir_(make_private_dir("tessivane-cert")) {
  run_tool({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days",
            "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", key().string(), "-out",
            certificate().string()});
}

TestCertificate::~TestCertificate() {
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

Connection::~Connection() { ::close(fd_); }

std::shared_ptr<SSL_CTX> make_server_context(const TestCertificate& certificate) {
  std::shared_ptr<SSL_CTX> context(SSL_CTX_new(TLS_server_method()), SSL_CTX_free);
  if (!context ||
      SSL_CTX_use_certificate_file(context.get(), certificate.certificate().c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_use_PrivateKey_file(context.get(), certificate.key().c_str(), SSL_FILETYPE_PEM) != 1)
    throw std::runtime_error("cannot load the test certificate");
  return context;
}

// A null context means plain HTTP. When the handshake fails, no Connection owns the socket yet, so
// it is closed here and nullptr returned. The handshake blocks until it ends or the socket's
// timeouts expire.
std::unique_ptr<Connection> accept_connection(int fd, SSL_CTX* context) {
  if (!context) return std::make_unique<PlainConnection>(fd);
  SSL* ssl = SSL_new(context);
  if (!ssl || SSL_set_fd(ssl, fd) != 1 || SSL_accept(ssl) != 1) {
    SSL_free(ssl);
    ::close(fd);
    return nullptr;
  }
  return std::make_unique<TlsConnection>(fd, ssl);
}

}  // namespace tessivane::fakes
