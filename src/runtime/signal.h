#pragma once
// A one-shot event: set once, awaited by any number of tasks or blocked on by plain threads.
// It is the building block for joins, blocking jobs and shutdown senders.

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace tessivane::runtime {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

class Signal {
 public:
  Signal() : state_(std::make_shared<State>()) {}

  // Sets the event and wakes every waiter. Later calls do nothing.
  void set();
  bool is_set() const;

  // Completes once the event is set. Aborting the awaiting task ends the wait at once.
  // The returned task holds the event's state, so it may outlive this object.
  Task<void> wait() const { return wait_on(state_); }
  // True when the event was set within `limit`, false on time-out.
  Task<bool> wait_for(std::chrono::milliseconds limit) const { return wait_on_for(state_, limit); }
  // For threads that are not runtime workers (the main thread, tests).
  bool wait_blocking(std::chrono::milliseconds limit) const;

 private:
  // A waiter resumes its task on the task's own executor, never inside set().
  using Handler = std::move_only_function<void(boost::system::error_code)>;
  struct State {
    mutable std::mutex mutex;
    std::condition_variable changed;
    bool set = false;
    std::uint64_t next_id = 0;
    std::map<std::uint64_t, Handler> waiters;
  };

  static Task<void> wait_on(std::shared_ptr<State> state);
  static Task<bool> wait_on_for(std::shared_ptr<State> state, std::chrono::milliseconds limit);

  template <class Token>
  static auto async_wait(std::shared_ptr<State> st, Token&& token) {
    return asio::async_initiate<Token, void(boost::system::error_code)>(
        [state = std::move(st)](auto handler) {
          auto slot = asio::get_associated_cancellation_slot(handler);
          auto executor = asio::get_associated_executor(handler);
          Handler resume = [executor, h = std::move(handler)](boost::system::error_code ec) mutable {
            asio::post(executor, [h = std::move(h), ec]() mutable { std::move(h)(ec); });
          };
          enqueue(state, std::move(resume), slot);
        },
        token);
  }
  static void enqueue(const std::shared_ptr<State>& state, Handler handler,
                      asio::cancellation_slot slot);

  std::shared_ptr<State> state_;
};

}  // namespace tessivane::runtime
