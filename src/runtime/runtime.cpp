/*
 * Implements the runtime's non-template parts: turning a task's exception into text, a timer-based
 * sleep, starting and stopping the worker threads and both pools, admitting network jobs against
 * kNetworkSlots, and spawning detached tasks, each on its own strand.
 */
#include "runtime/runtime.h"

#include <boost/asio/detached.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <cstdio>

namespace tessivane::runtime {

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) return "task was aborted";
    return e.what();
  } catch (const std::exception& e) {
    return std::string("task panicked: ") + e.what();
  } catch (...) {
    return "task panicked";
  }
}

Task<void> sleep(std::chrono::milliseconds duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Runtime::Runtime(unsigned workers, unsigned blocking_threads)
    : work_(io_.get_executor()),
      blocking_pool_(std::max(1u, blocking_threads)),
      network_pool_(kNetworkSlots) {
  // Zero workers means the count is chosen from the hardware, clamped to 2 through 4. A one-core
  // report still yields 2 workers, and eight cores yield 4.
  if (workers == 0) workers = std::clamp(std::thread::hardware_concurrency(), 2u, 4u);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { io_.run(); });
}

Runtime::~Runtime() {
  // Dropping the work guard and stopping io_ before the joins lets every io_.run() return. The
  // pools are joined afterwards.
  work_.reset();
  io_.stop();
  for (auto& t : workers_) t.join();
  blocking_pool_.join();
  network_pool_.join();
}

bool Runtime::take_network_slot() {
  // A failed compare-exchange reloads the current count and the check runs again, so two callers
  // cannot both take the last slot.
  unsigned taken = network_jobs_.load();
  do {
    if (taken >= kNetworkSlots) return false;
  } while (!network_jobs_.compare_exchange_weak(taken, taken + 1));
  return true;
}

void Runtime::spawn(Task<void> task) {
  auto strand = asio::make_strand(io_);
  // Posted, never started inline on the caller's thread (see spawn_with_handle).
  asio::post(strand, [strand, task = std::move(task)]() mutable {
    asio::co_spawn(strand, std::move(task), [](std::exception_ptr error) {
      if (!error) return;
      auto text = describe(error);
      if (text != "task was aborted") std::fprintf(stderr, "[runtime] task failed: %s\n", text.c_str());
    });
  });
}

}  // namespace tessivane::runtime
