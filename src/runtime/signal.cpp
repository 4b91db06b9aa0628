#include "runtime/signal.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <vector>

namespace tessivane::runtime {

// A cancel hook left in the task's slot after its wait completed finds no waiter and does nothing;
// the task's next wait replaces it.
void Signal::enqueue(const std::shared_ptr<State>& state, Handler handler,
                     asio::cancellation_slot slot) {
  std::unique_lock lock(state->mutex);
  if (state->set) {
    lock.unlock();
    handler({});
    return;
  }
  auto id = state->next_id++;
  if (slot.is_connected()) {
    std::weak_ptr<State> weak = state;
    slot.assign([weak, id](asio::cancellation_type) {
      auto st = weak.lock();
      if (!st) return;
      std::unique_lock lk(st->mutex);
      auto it = st->waiters.find(id);
      if (it == st->waiters.end()) return;
      Handler h = std::move(it->second);
      st->waiters.erase(it);
      lk.unlock();
      h(asio::error::operation_aborted);
    });
  }
  state->waiters.emplace(id, std::move(handler));
}

void Signal::set() {
  std::vector<Handler> woken;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->set) return;
    state_->set = true;
    for (auto& [id, h] : state_->waiters) woken.push_back(std::move(h));
    state_->waiters.clear();
  }
  state_->changed.notify_all();
  for (auto& h : woken) h({});
}

bool Signal::is_set() const {
  std::lock_guard lock(state_->mutex);
  return state_->set;
}

Task<void> Signal::wait_on(std::shared_ptr<State> state) {
  // No structured binding here: g++ 12 miscompiles them across a co_await.
  std::tuple<boost::system::error_code> result =
      co_await async_wait(state, asio::as_tuple(asio::use_awaitable));
  if (std::get<0>(result)) throw boost::system::system_error(std::get<0>(result));
}

// A timed wait is a timer that set() cancels early. (No awaitable operators here: g++ 12 ends
// the lifetime of the temporaries inside `co_await (a || b)` too soon.)
Task<bool> Signal::wait_on_for(std::shared_ptr<State> state, std::chrono::milliseconds limit) {
  auto executor = co_await asio::this_coro::executor;
  auto timer = std::make_shared<asio::steady_timer>(executor, limit);
  enqueue(
      state,
      [executor, weak = std::weak_ptr(timer)](boost::system::error_code) {
        asio::post(executor, [weak] {
          if (auto t = weak.lock()) t->cancel();
        });
      },
      asio::cancellation_slot());
  std::tuple<boost::system::error_code> result =
      co_await timer->async_wait(asio::as_tuple(asio::use_awaitable));
  auto cancel_state = co_await asio::this_coro::cancellation_state;
  if (cancel_state.cancelled() != asio::cancellation_type::none)
    throw boost::system::system_error(asio::error::operation_aborted);
  (void)result;
  std::lock_guard lock(state->mutex);
  co_return state->set;
}

bool Signal::wait_blocking(std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, limit, [&] { return state_->set; });
}

}  // namespace tessivane::runtime
