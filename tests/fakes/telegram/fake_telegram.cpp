#include "fake_telegram.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace tessivane::fakes {
namespace {

// Returns the raw text after "key=" in the first &-separated piece that starts with it, with no
// percent-decoding; for "offset=5&timeout=30" and key "timeout" that is "30". An absent key gives
// an empty string, which strtoll in handle turns into 0.
std::string query_value(const std::string& query, const std::string& key) {
  std::size_t from = 0;
  while (from <= query.size()) {
    std::size_t amp = query.find('&', from);
    std::string piece = query.substr(from, amp == std::string::npos ? std::string::npos : amp - from);
    if (piece.starts_with(key + "=")) return piece.substr(key.size() + 1);
    if (amp == std::string::npos) break;
    from = amp + 1;
  }
  return {};
}

HttpReply ok_reply(const nlohmann::json& result) {
  return HttpReply{200, "", nlohmann::json{{"ok", true}, {"result", result}}.dump()};
}

// True once the client has closed its end (or reset it).
bool client_gone(int fd) {
  char byte;
  // MSG_PEEK leaves any byte for the reader, and MSG_DONTWAIT keeps this check from blocking; 0 is
  // an orderly close, while EAGAIN means the client is still there with nothing to say.
  ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

}  // namespace

FakeTelegram::FakeTelegram() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed address leaves the port at 0, so the system picks a free one; getsockname reads it
  // back into port_.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_fd_, 64) != 0 ||
      ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(listen_fd_);
    throw std::runtime_error("fake Telegram: cannot listen on loopback");
  }
  port_ = ntohs(addr.sin_port);
  // Started last, so the accept thread only ever sees a listening socket and a known port.
  acceptor_ = std::thread([this] { accept_loop(); });
}

FakeTelegram::~FakeTelegram() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock before anything is shut down, so accept_loop and every long_poll loop see
    // it on their next check.
    stopping_ = true;
  }
  changed_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // The acceptor is joined before connections_ is taken, so no connection thread can be added
  // after the swap.
  acceptor_.join();
  ::close(listen_fd_);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    threads.swap(connections_);
  }
  for (auto& t : threads) t.join();
}

void FakeTelegram::accept_loop() {
  for (;;) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 100 ms timeout bounds how long the acceptor takes to notice stopping_ when the shutdown
    // does not wake poll.
    if (::poll(&p, 1, 100) <= 0) {
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      continue;
    }
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    // Checked under the lock that guards connections_, so a connection accepted during teardown is
    // closed instead of getting a thread that nobody joins.
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd >= 0) connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void FakeTelegram::serve(int fd) {
  HttpRequest request;
  if (read_http_request(fd, request)) {
    HttpReply reply = handle(request, fd);
    if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
    // A scripted status of 0 sends nothing, and the client sees the connection close unanswered.
    if (reply.status != 0) write_http_reply(fd, reply);
  }
  ::close(fd);
}

std::string FakeTelegram::endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }

void FakeTelegram::set_bot_username(std::optional<std::string> username) {
  std::lock_guard lock(mutex_);
  username_ = std::move(username);
}

void FakeTelegram::script(const std::string& method, HttpReply reply) {
  std::lock_guard lock(mutex_);
  scripted_[method] = std::move(reply);
}

void FakeTelegram::on_call(std::function<void(const TelegramCall&)> observer) {
  std::lock_guard lock(mutex_);
  observer_ = std::move(observer);
}

void FakeTelegram::hold_updates(bool hold) {
  {
    std::lock_guard lock(mutex_);
    hold_ = hold;
  }
  changed_.notify_all();
}

void FakeTelegram::push_update(nlohmann::json update) {
  {
    std::lock_guard lock(mutex_);
    // Only updates without an id get one, counting up from 1000; a given id is kept as it is.
    if (!update.contains("update_id")) update["update_id"] = next_update_id_++;
    updates_.push_back(std::move(update));
  }
  changed_.notify_all();
}

void FakeTelegram::push_message(std::int64_t user_id, const std::string& text) {
  push_update({{"message",
                {{"message_id", 1},
                 {"from", {{"id", user_id}, {"is_bot", false}, {"first_name", "Phone"}}},
                 {"chat", {{"id", user_id}, {"type", "private"}}},
                 {"text", text}}}});
}

std::vector<TelegramCall> FakeTelegram::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

std::size_t FakeTelegram::count(const std::string& method) const {
  std::lock_guard lock(mutex_);
  return static_cast<std::size_t>(
      std::count_if(calls_.begin(), calls_.end(), [&](const TelegramCall& c) { return c.method == method; }));
}

bool FakeTelegram::wait_for_calls(const std::string& method, std::size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(),
                                                  [&](const TelegramCall& c) { return c.method == method; })) >= n;
  });
}

std::size_t FakeTelegram::open_polls() const {
  std::lock_guard lock(mutex_);
  return open_polls_;
}

std::size_t FakeTelegram::abandoned_polls() const {
  std::lock_guard lock(mutex_);
  return abandoned_polls_;
}

bool FakeTelegram::wait_no_open_polls(std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return open_polls_ == 0; });
}

HttpReply FakeTelegram::handle(const HttpRequest& request, int fd) {
  TelegramCall call;
  call.http_method = request.method;
  std::string target = request.target;
  std::size_t mark = target.find('?');
  if (mark != std::string::npos) call.query = target.substr(mark + 1);
  std::string path = target.substr(0, mark);
  std::size_t slash = path.rfind('/');
  // Rejects targets without the /bot prefix or without a slash after it; "/bot/getMe" passes with
  // an empty token, and "/botX/getMe" gives token "X" and method "getMe".
  if (!path.starts_with("/bot") || slash == std::string::npos || slash < 4)
    return HttpReply{404, "", R"({"ok":false,"error_code":404,"description":"Not Found"})"};
  call.token = path.substr(4, slash - 4);
  call.method = path.substr(slash + 1);
  call.body = request.body;
  call.content_type = request.header("Content-Type");
  std::optional<HttpReply> scripted;
  std::function<void(const TelegramCall&)> observer;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    // The scripted reply and the observer are copied under the lock, so the observer runs without
    // it and may call back into this object.
    if (auto it = scripted_.find(call.method); it != scripted_.end()) scripted = it->second;
    observer = observer_;
  }
  changed_.notify_all();
  if (observer) observer(call);
  if (scripted) return *scripted;
  // A missing timeout parses to 0 s, so the poll answers at once unless updates are held.
  if (call.method == "getUpdates")
    return long_poll(std::strtoll(query_value(call.query, "offset").c_str(), nullptr, 10),
                     std::chrono::seconds(std::strtoll(query_value(call.query, "timeout").c_str(), nullptr, 10)), fd);
  if (call.method == "getMe") {
    std::lock_guard lock(mutex_);
    nlohmann::json bot = {{"id", 4242}, {"is_bot", true}, {"first_name", "Bot"}};
    if (username_) bot["username"] = *username_;
    return ok_reply(bot);
  }
  if (call.method == "sendMessage") return ok_reply({{"message_id", 7}});
  return ok_reply(true);
}

HttpReply FakeTelegram::long_poll(std::int64_t offset, std::chrono::seconds timeout, int fd) {
  using namespace std::chrono_literals;
  std::unique_lock lock(mutex_);
  // An offset acknowledges every update below it, as Telegram does.
  std::erase_if(updates_, [&](const nlohmann::json& u) { return u["update_id"].get<std::int64_t>() < offset; });
  ++open_polls_;
  changed_.notify_all();
  auto deadline = std::chrono::steady_clock::now() + timeout;
  bool gone = false;
  // Looks at the client every 20 ms, so that an abandoned poll is noticed and counted.
  while (!stopping_ && !(gone = client_gone(fd))) {
    // hold_ keeps the poll open even with updates queued or the deadline past; only stopping_ or a
    // departed client ends it then.
    bool answer = !hold_ && (!updates_.empty() || std::chrono::steady_clock::now() >= deadline);
    if (answer) break;
    // wait_for releases the lock, so pushes, other polls and waiters can proceed during the 20 ms.
    changed_.wait_for(lock, 20ms);
  }
  if (gone) ++abandoned_polls_;
  --open_polls_;
  changed_.notify_all();
  // The queue is copied, not drained; updates stay until a later poll's offset acknowledges them.
  return ok_reply(nlohmann::json(std::vector<nlohmann::json>(updates_.begin(), updates_.end())));
}

}  // namespace tessivane::fakes
