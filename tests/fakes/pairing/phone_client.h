/*
 * Client helpers that send hand-built HTTP/1.1 requests over IPv4 sockets and parse the raw
 * replies. connect_to opens the socket. phone_exchange_on writes the request once, reads until the
 * server closes or a deadline passes, closes the socket and parses the bytes with
 * parse_phone_reply. phone_get, phone_post and phone_post_twice build their requests on top of it.
 * A failed connection or an unreadable reply comes back as status 0.
 */
#pragma once
// Plays the phone against the pairing web site: raw HTTP/1.1 over a socket, one request per
// connection ("Connection: close"), so that tests control every byte that is sent.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace tessivane::fakes {

struct PhoneReply {
  int status = 0;  // 0 when no reply could be read
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// The host goes through inet_pton, so it must be a numeric IPv4 address. -1 on a failed connect
// becomes an empty reply in phone_exchange_on.
inline int connect_to(const std::string& host, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  ::inet_pton(AF_INET, host.c_str(), &addr.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Only a complete head starting with "HTTP/1.1 " is parsed. The status is the three characters
// after that prefix, so "HTTP/1.1 404 Not Found" gives 404. One space after the colon is dropped,
// and a repeated header keeps its last value.
inline PhoneReply parse_phone_reply(const std::string& raw) {
  PhoneReply reply;
  std::size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos || !raw.starts_with("HTTP/1.1 ")) return reply;
  reply.status = std::stoi(raw.substr(9, 3));
  // Skips the status line; header lines run from here up to the blank line at head_end.
  std::size_t line = raw.find("\r\n") + 2;
  while (line < head_end) {
    std::size_t end = raw.find("\r\n", line);
    std::string header = raw.substr(line, end - line);
    std::size_t colon = header.find(':');
    if (colon != std::string::npos) {
      std::string name = header.substr(0, colon);
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = header.substr(colon + 1);
      if (value.starts_with(' ')) value.erase(0, 1);
      reply.headers[name] = value;
    }
    line = end + 2;
  }
  // The body is everything after the head as it arrived, regardless of any Content-Length.
  reply.body = raw.substr(head_end + 4);
  return reply;
}

// Sends `request` as it stands on a connected socket, reads until the server closes the
// connection, and closes the socket.
inline PhoneReply phone_exchange_on(int fd, const std::string& request,
                                    std::chrono::milliseconds limit = std::chrono::seconds(40)) {
  if (fd < 0) return {};
  ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string raw;
  char buffer[8192];
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The remaining time is recomputed on each pass, so limit bounds the whole read rather than
    // each recv.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    // Reading ends at the server's close or an error, which is why every request asks for
    // Connection: close.
    if (n <= 0) break;
    raw.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return parse_phone_reply(raw);
}

inline PhoneReply phone_exchange(const std::string& host, std::uint16_t port, const std::string& request,
                                 std::chrono::milliseconds limit = std::chrono::seconds(40)) {
  return phone_exchange_on(connect_to(host, port), request, limit);
}

inline PhoneReply phone_get(const std::string& host, std::uint16_t port, const std::string& target,
                            const std::string& method = "GET") {
  return phone_exchange(host, port, method + " " + target + " HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
}

// Content-Length is always the body's byte count. Passing nullopt leaves out Content-Type
// entirely.
inline std::string post_request(const std::string& host, const std::string& body,
                                std::optional<std::string> content_type = "application/x-www-form-urlencoded") {
  std::string request = "POST /pair HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n";
  if (content_type) request += "Content-Type: " + *content_type + "\r\n";
  return request + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

inline PhoneReply phone_post(const std::string& host, std::uint16_t port, const std::string& body,
                             std::optional<std::string> content_type = "application/x-www-form-urlencoded") {
  return phone_exchange(host, port, post_request(host, body, std::move(content_type)));
}

// Two submits at the same moment: both connections are open before either request is sent.
inline std::pair<PhoneReply, PhoneReply> phone_post_twice(const std::string& host, std::uint16_t port,
                                                           const std::string& body) {
  // Both sockets connect before either thread sends, so the two requests reach the server together
  // rather than one after the other.
  int first = connect_to(host, port), second = connect_to(host, port);
  std::string request = post_request(host, body);
  PhoneReply a, b;
  // b is written only by the other thread and read only after the join.
  std::thread other([&] { b = phone_exchange_on(second, request); });
  a = phone_exchange_on(first, request);
  other.join();
  return {a, b};
}

// The value of the form's hidden `nonce` input.
inline std::optional<std::string> hidden_nonce(const std::string& page) {
  // Takes the text from the first value=" after name="nonce" up to the next quote, without
  // unescaping. Returns nullopt when either marker is missing.
  const std::string marker = "name=\"nonce\" value=\"";
  std::size_t at = page.find(marker);
  if (at == std::string::npos) return std::nullopt;
  at += marker.size();
  std::size_t end = page.find('"', at);
  if (end == std::string::npos) return std::nullopt;
  return page.substr(at, end - at);
}

}  // namespace tessivane::fakes
