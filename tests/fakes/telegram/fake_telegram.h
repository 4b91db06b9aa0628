#pragma once
// A stand-in for the Telegram Bot API on a loopback port, scripted per test (one thread per
// connection, one request per connection). Every method
// answers a success envelope unless a reply is scripted for it; getUpdates is a real long poll:
// it answers at once when updates at or above the offset are queued, otherwise it holds the
// request open for the poll's `timeout` (or until an update is pushed) and answers what it has.

#include "loopback_server.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tessivane::fakes {

struct TelegramCall {
  std::string http_method;
  std::string token;   // as it stood in the path
  std::string method;
  std::string query;   // raw, after "?"
  std::string body;
  std::string content_type;
};

class FakeTelegram {
 public:
  FakeTelegram();
  ~FakeTelegram();
  FakeTelegram(const FakeTelegram&) = delete;
  FakeTelegram& operator=(const FakeTelegram&) = delete;

  // The base address to put into Settings::telegram_api.
  std::string endpoint() const;

  // getMe's result: {"id":..,"is_bot":true,"first_name":"Bot","username":..} (no username when nullopt).
  void set_bot_username(std::optional<std::string> username);
  // A fixed reply for `method`, used for every later call of it (getUpdates included). A reply
  // with status 0 closes the connection without answering.
  void script(const std::string& method, HttpReply reply);
  // getUpdates calls never answer until the stand-in is destroyed or released.
  void hold_updates(bool hold);
  // Called with each call as it arrives, before it is answered (on the connection's thread).
  void on_call(std::function<void(const TelegramCall&)> observer);

  // Queues an update; `update` gets "update_id" when it has none.
  void push_update(nlohmann::json update);
  // A message update from `user_id` with `text`.
  void push_message(std::int64_t user_id, const std::string& text);

  std::vector<TelegramCall> calls() const;
  std::size_t count(const std::string& method) const;
  // Waits until `method` has been called at least `n` times, or `limit` passes.
  bool wait_for_calls(const std::string& method, std::size_t n, std::chrono::milliseconds limit) const;
  // Number of getUpdates requests currently held open.
  std::size_t open_polls() const;
  // Number of getUpdates requests whose client went away before the answer.
  std::size_t abandoned_polls() const;
  // Waits until no getUpdates request is held open, or `limit` passes.
  bool wait_no_open_polls(std::chrono::milliseconds limit) const;

 private:
  void accept_loop();
  void serve(int fd);
  HttpReply handle(const HttpRequest& request, int fd);
  HttpReply long_poll(std::int64_t offset, std::chrono::seconds timeout, int fd);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool hold_ = false;
  std::optional<std::string> username_ = "tessivane_test_bot";
  std::map<std::string, HttpReply> scripted_;
  std::function<void(const TelegramCall&)> observer_;
  std::deque<nlohmann::json> updates_;
  std::int64_t next_update_id_ = 1000;
  std::vector<TelegramCall> calls_;
  std::size_t open_polls_ = 0;
  std::size_t abandoned_polls_ = 0;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // guarded by mutex_
};

}  // namespace tessivane::fakes
