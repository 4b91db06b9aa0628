#pragma once
// The panel's async runtime: a few worker threads running tasks (Asio C++20 coroutines), a pool
// for blocking work (child processes, files, sleeps, the service's own loopback API) and a
// bounded pool of its own for exchanges with remote hosts. A task can be spawned detached or with
// a handle that aborts it and joins it with a time-out. A job of either pool always runs to its
// end; aborting the task that awaits it only drops the result.

#include "runtime/signal.h"

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tessivane::runtime {

// The description of why a task or job produced no value ("task was aborted", or the
// exception's text); callers add their own prefix, such as "Task failed: ".
std::string describe(std::exception_ptr error);

// Pauses the calling task; aborting the task ends the pause at once.
Task<void> sleep(std::chrono::milliseconds duration);

template <class T>
using Outcome = std::expected<T, std::string>;

// Pool sizes, all in one place.
// Blocking pool: service control, status polls, file reads; jobs queue when every thread is busy.
inline constexpr unsigned kBlockingThreads = 16;
// Network pool: Telegram calls (long polls of up to 35 s), the support upload (two requests of
// up to 30 s each), update checks and downloads, the service's diagnostics fetch (10 s). The
// panel itself runs a handful of these at once; 16 leaves room for a user who keeps pressing a
// button while a host stalls. The pool has one thread per slot, so an admitted exchange starts at
// once and its own time-out bounds its answer; a queue would add the time-outs of the stalled
// exchanges ahead of it. Once every slot is taken a new exchange is refused with kNetworkBusy.
inline constexpr unsigned kNetworkSlots = 16;
inline constexpr std::string_view kNetworkBusy =
    "Too many network requests in progress; try again later";
// The same cause where a fixed prefix stands before it (a client that could not be had).
inline constexpr std::string_view kNetworkSlotsFull = "too many network requests in progress";

namespace detail {
template <class T>
struct TaskState {
  explicit TaskState(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
  asio::strand<asio::io_context::executor_type> strand;
  asio::cancellation_signal cancel;
  Signal done;
  std::optional<Outcome<T>> outcome;  // written once, before `done` is set
};
}  // namespace detail

// A spawned task that can be aborted and joined. Dropping the handle does not abort the task.
template <class T>
class JoinHandle {
 public:
  explicit JoinHandle(std::shared_ptr<detail::TaskState<T>> state) : state_(std::move(state)) {}

  // Requests the task's end: the wait it is suspended at (or its next one) fails with
  // operation_aborted, which unwinds it. Returns at once.
  void abort() const {
    asio::post(state_->strand,
               [s = state_] { s->cancel.emit(asio::cancellation_type::all); });
  }
  bool is_finished() const { return state_->done.is_set(); }

  // The task's outcome, or nullopt when it has not ended within `limit`.
  Task<std::optional<Outcome<T>>> join_for(std::chrono::milliseconds limit) const {
    return join_state(state_, limit);
  }
  // The same, for threads that are not runtime workers.
  std::optional<Outcome<T>> join_blocking(std::chrono::milliseconds limit) const {
    if (!state_->done.wait_blocking(limit)) return std::nullopt;
    return *state_->outcome;
  }

 private:
  // A coroutine's `this` is not kept alive by its frame; the state is, as a parameter.
  static Task<std::optional<Outcome<T>>> join_state(std::shared_ptr<detail::TaskState<T>> state,
                                                    std::chrono::milliseconds limit) {
    // Kept as a statement of its own: g++ 12 mishandles a co_await inside an `if` condition.
    bool finished = co_await state->done.wait_for(limit);
    if (!finished) co_return std::nullopt;
    co_return *state->outcome;
  }

  std::shared_ptr<detail::TaskState<T>> state_;
};

class Runtime {
 public:
  explicit Runtime(unsigned workers = 0, unsigned blocking_threads = kBlockingThreads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  asio::io_context& context() { return io_; }

  // Runs a task on a worker thread without keeping a handle. An exception that escapes it is
  // written to standard error (the task's single error sink); an abort is silent.
  void spawn(Task<void> task);

  template <class T>
  JoinHandle<T> spawn_with_handle(Task<T> task) {
    auto state = std::make_shared<detail::TaskState<T>>(asio::make_strand(io_));
    // Posted, never started inline: a caller that holds a lock while it spawns must not find the
    // new task running on its own thread, waiting for that lock. An abort is posted to the same
    // strand afterwards, so it always finds the task started.
    asio::post(state->strand, [state, task = std::move(task)]() mutable {
      asio::co_spawn(state->strand, std::move(task),
                     asio::bind_cancellation_slot(state->cancel.slot(), completion<T>(state)));
    });
    return JoinHandle<T>(state);
  }

  // Runs `job` on the blocking pool and awaits it. The job always runs to its end; when the
  // awaiting task is aborted it stops waiting and the result is dropped. A job that throws
  // yields the exception's description as the error.
  template <class F, class R = std::invoke_result_t<F>>
  Task<Outcome<R>> blocking(F job) {
    return run_blocking<F, R>(blocking_pool_.get_executor(), std::move(job));
  }

  // Runs `job`, an exchange with a host that may stall, on the network pool and awaits it, as
  // blocking() does. When every network slot is taken, answers kNetworkBusy at once and never
  // runs `job`: a stalled host can hold the network pool, never the blocking pool.
  template <class F, class R = std::invoke_result_t<F>>
  Task<Outcome<R>> network(F job) {
    return run_network<F, R>(this, std::move(job));
  }

  // Runs a task to completion from a thread that is not one of the workers (the main thread's
  // close hook, start-up code, tests).
  template <class T>
  Outcome<T> block_on(Task<T> task) {
    auto handle = spawn_with_handle(std::move(task));
    return *handle.join_blocking(std::chrono::hours(24 * 365));
  }

 private:
  template <class R>
  struct BlockingState {
    Signal done;
    std::optional<Outcome<R>> outcome;
  };

  template <class F, class R>
  static Task<Outcome<R>> run_blocking(asio::thread_pool::executor_type pool, F job) {
    auto state = std::make_shared<BlockingState<R>>();
    asio::post(pool, [state, job = std::move(job)]() mutable {
      try {
        if constexpr (std::is_void_v<R>) {
          job();
          state->outcome.emplace();
        } else {
          state->outcome.emplace(job());
        }
      } catch (...) {
        state->outcome.emplace(std::unexpected(describe(std::current_exception())));
      }
      state->done.set();
    });
    co_await state->done.wait();
    co_return std::move(*state->outcome);
  }

  // Holds one network slot for as long as the job that owns it lives on the pool.
  class NetworkSlot {
   public:
    explicit NetworkSlot(std::atomic<unsigned>* taken) : taken_(taken) {}
    NetworkSlot(NetworkSlot&& other) noexcept : taken_(std::exchange(other.taken_, nullptr)) {}
    NetworkSlot& operator=(NetworkSlot&&) = delete;
    ~NetworkSlot() {
      if (taken_) taken_->fetch_sub(1);
    }

   private:
    std::atomic<unsigned>* taken_;
  };

  bool take_network_slot();

  // The slot is taken inside the coroutine, so a task that is dropped unawaited holds none.
  template <class F, class R>
  static Task<Outcome<R>> run_network(Runtime* self, F job) {
    if (!self->take_network_slot()) co_return std::unexpected(std::string(kNetworkBusy));
    // Named: g++ 12 destroys the captures of a lambda temporary inside a co_await operand twice.
    auto guarded = [slot = NetworkSlot(&self->network_jobs_), job = std::move(job)]() mutable -> R {
      // The slot is freed when the job has ended, not when its awaiting task stops waiting.
      NetworkSlot held = std::move(slot);
      return job();
    };
    auto outcome = co_await run_blocking<decltype(guarded), R>(self->network_pool_.get_executor(),
                                                               std::move(guarded));
    co_return outcome;
  }

  template <class T>
  static auto completion(std::shared_ptr<detail::TaskState<T>> state) {
    if constexpr (std::is_void_v<T>) {
      return [state](std::exception_ptr error) {
        if (error) state->outcome.emplace(std::unexpected(describe(error)));
        else state->outcome.emplace();
        state->done.set();
      };
    } else {
      return [state](std::exception_ptr error, T value) {
        if (error) state->outcome.emplace(std::unexpected(describe(error)));
        else state->outcome.emplace(std::move(value));
        state->done.set();
      };
    }
  }

  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  asio::thread_pool blocking_pool_;
  std::atomic<unsigned> network_jobs_{0};  // admitted network jobs not yet ended
  asio::thread_pool network_pool_;
  std::vector<std::thread> workers_;
};

}  // namespace tessivane::runtime
