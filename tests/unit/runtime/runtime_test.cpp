/*
 * Tests the coroutine runtime: spawned tasks and their join handles, abort, timed joins, the
 * blocking and network thread pools, and Signal. Tasks are Task<T> coroutines started by
 * spawn_with_handle or run by block_on. A JoinHandle is joined from a plain thread with
 * join_blocking or from another task with join_for. Both report a timeout apart from the task's
 * own expected result. Work passed to blocking() or network() runs on a pool thread and comes back
 * as an expected value, whose error text carries any exception's message.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;
using tessivane::runtime::Runtime;
using tessivane::runtime::Signal;
using tessivane::runtime::Task;

// A coroutine lambda's captures live in the closure, not in the coroutine frame: every body
// below is a named lambda that outlives its task.

namespace {

TEST(Runtime, AbortEndsTaskAtItsSleep) {
  Runtime rt;
  std::atomic<bool> after_sleep{false};
  auto body = [&]() -> Task<int> {
    co_await tessivane::runtime::sleep(10s);
    after_sleep = true;
    co_return 1;
  };
  auto handle = rt.spawn_with_handle(body());
  // The 50 ms pause lets the task reach its 10 s sleep. Abort must wake it there, and the code
  // after the co_await never runs.
  std::this_thread::sleep_for(50ms);
  handle.abort();
  auto outcome = handle.join_blocking(2s);
  ASSERT_TRUE(outcome.has_value()) << "aborted task did not end";
  EXPECT_FALSE(outcome->has_value());
  // An aborted task yields this exact error text instead of a value.
  EXPECT_EQ(outcome->error(), "task was aborted");
  EXPECT_FALSE(after_sleep);
}

TEST(Runtime, AbortWhileAwaitingBlockingJobLetsTheJobFinish) {
  Runtime rt;
  Signal job_started, job_done;
  std::atomic<bool> task_resumed{false};
  auto body = [&]() -> Task<void> {
    auto result = co_await rt.blocking([&] {
      job_started.set();
      std::this_thread::sleep_for(300ms);
      job_done.set();
      return 7;
    });
    task_resumed = result.has_value();
  };
  auto handle = rt.spawn_with_handle(body());
  ASSERT_TRUE(job_started.wait_blocking(2s));
  handle.abort();
  // The 200 ms join is shorter than the job's 300 ms sleep, so the handle ends while the pool
  // thread is still busy. The job then finishes on its own, and the task is never resumed.
  auto outcome = handle.join_blocking(200ms);
  ASSERT_TRUE(outcome.has_value()) << "abort waited for the blocking job";
  EXPECT_FALSE(job_done.is_set());
  EXPECT_TRUE(job_done.wait_blocking(2s)) << "the job must run to its end";
  EXPECT_FALSE(task_resumed);
}

TEST(Runtime, JoinWithTimeOut) {
  Runtime rt;
  Signal release;
  auto slow_body = [&]() -> Task<int> {
    co_await release.wait();
    co_return 42;
  };
  auto slow = rt.spawn_with_handle(slow_body());
  auto joiner_body = [&]() -> Task<std::string> {
    // The first join gives up after 50 ms because the slow task waits on release, and the handle
    // stays usable. The second join, after release is set, yields 42, so the text reads "timed
    // out,42".
    auto first = co_await slow.join_for(50ms);
    std::string text = first ? "early" : "timed out";
    release.set();
    auto second = co_await slow.join_for(2s);
    co_return text + "," + (second && *second ? std::to_string(**second) : "none");
  };
  auto joiner = rt.spawn_with_handle(joiner_body());
  auto outcome = joiner.join_blocking(5s);
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->has_value()) << outcome->error();
  EXPECT_EQ(**outcome, "timed out,42");
}

TEST(Runtime, BlockingJobThatThrowsYieldsItsDescription) {
  Runtime rt;
  auto body = [&]() -> Task<std::string> {
    auto r = co_await rt.blocking([]() -> int { throw std::runtime_error("disk gone"); });
    co_return r ? "value" : r.error();
  };
  auto outcome = rt.block_on(body());
  ASSERT_TRUE(outcome.has_value());
  // An exception thrown in a blocking job becomes the error "task panicked: " followed by its
  // what() text.
  EXPECT_EQ(*outcome, "task panicked: disk gone");
}

TEST(Signal, WaitForReportsTimeOutAndSet) {
  Runtime rt;
  Signal s;
  auto body = [&]() -> Task<std::pair<bool, bool>> {
    // wait_for answers false when the time runs out. It answers true at once if the signal was
    // already set before the wait began.
    bool before = co_await s.wait_for(20ms);
    s.set();
    bool after = co_await s.wait_for(20ms);
    co_return std::pair{before, after};
  };
  auto outcome = rt.block_on(body());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_FALSE(outcome->first);
  EXPECT_TRUE(outcome->second);
}

}  // namespace

namespace {

// A task spawned under a lock must not start on the spawning thread and wait for that lock.
TEST(Runtime, SpawnNeverStartsTheTaskOnTheCallersThread) {
  Runtime rt;
  std::mutex lock;
  std::atomic<std::thread::id> ran_on{};
  auto body = [&]() -> Task<int> {
    ran_on = std::this_thread::get_id();
    std::lock_guard guard(lock);
    co_return 1;
  };
  auto outer_body = [&]() -> Task<bool> {
    std::optional<tessivane::runtime::JoinHandle<int>> inner;
    {
      std::lock_guard guard(lock);
      inner.emplace(rt.spawn_with_handle(body()));
    }
    auto done = co_await inner->join_for(2s);
    // The lock is released before the join, so the inner task can finish. ran_on only has to be
    // set, which shows the task did run within the 2 s.
    co_return done.has_value() && ran_on.load() != std::thread::id{};
  };
  auto outcome = rt.block_on(outer_body());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(*outcome);
}

}  // namespace

namespace {

using tessivane::runtime::JoinHandle;
using tessivane::runtime::kNetworkBusy;
using tessivane::runtime::kNetworkSlots;

// The network pool filled with jobs that hold their slot until `release` is set. The jobs share
// their counters, so a test that fails early still lets them end before the runtime joins them.
struct StalledExchanges {
  struct Shared {
    Signal release;
    std::atomic<unsigned> started{0}, ended{0};
  };
  explicit StalledExchanges(Runtime& rt) {
    // kNetworkSlots tasks each take one slot of the network pool and hold it until release is set.
    for (unsigned i = 0; i < kNetworkSlots; ++i) waiters.push_back(rt.spawn_with_handle(exchange(rt, shared)));
  }
  // Setting release here lets every stalled job end before the Runtime, which is declared earlier
  // and so destroyed later, joins its threads.
  ~StalledExchanges() { shared->release.set(); }
  static Task<int> exchange(Runtime& rt, std::shared_ptr<Shared> shared) {
    // The job holds its own copy of the shared_ptr, so the counters and the signal outlive both
    // this struct and an aborted task.
    auto job = [shared] {
      shared->started.fetch_add(1);
      shared->release.wait_blocking(std::chrono::hours(1));
      shared->ended.fetch_add(1);
      return 1;
    };
    auto outcome = co_await rt.network(std::move(job));
    co_return outcome.value_or(0);
  }
  bool all(const std::atomic<unsigned>& count) const {
    // Polls up to 200 × 10 ms, about 2 s, for the counter to reach the slot count.
    for (int i = 0; i < 200 && count.load() < kNetworkSlots; ++i) std::this_thread::sleep_for(10ms);
    return count.load() == kNetworkSlots;
  }

  std::shared_ptr<Shared> shared = std::make_shared<Shared>();
  std::vector<JoinHandle<int>> waiters;
};

// One more exchange, joined within 1 s: its value, or the error text it answered.
std::string try_exchange(Runtime& rt) {
  auto body = [&rt]() -> Task<std::string> {
    auto job = [] { return 7; };
    auto outcome = co_await rt.network(std::move(job));
    co_return outcome ? std::to_string(*outcome) : outcome.error();
  };
  auto joined = rt.spawn_with_handle(body()).join_blocking(1s);
  if (!joined) return "no answer within 1 s";
  return joined->value_or("join failed");
}

TEST(NetworkPool, FullPoolRefusesAtOnceAndLeavesTheBlockingPoolFree) {
  Runtime rt;
  StalledExchanges stalled(rt);
  ASSERT_TRUE(stalled.all(stalled.shared->started)) << "every admitted exchange starts without queueing";

  // With every slot taken, one more network job is refused at once with kNetworkBusy instead of
  // queueing.
  EXPECT_EQ(try_exchange(rt), kNetworkBusy);
  auto blocking_body = [&rt]() -> Task<int> {
    auto job = [] { return 5; };
    auto outcome = co_await rt.blocking(std::move(job));
    co_return outcome.value_or(0);
  };
  auto blocking = rt.spawn_with_handle(blocking_body()).join_blocking(1s);
  ASSERT_TRUE(blocking.has_value()) << "a blocking job waited behind the network pool";
  EXPECT_EQ(blocking->value_or(0), 5);

  // A task that stops waiting gives up its result, not the slot: the job still holds a thread.
  for (auto& waiter : stalled.waiters) waiter.abort();
  for (auto& waiter : stalled.waiters) ASSERT_TRUE(waiter.join_blocking(1s).has_value());
  // Aborting the waiters frees no slot, because the jobs still run on their threads, so the pool
  // stays full.
  EXPECT_EQ(try_exchange(rt), kNetworkBusy);

  stalled.shared->release.set();
  ASSERT_TRUE(stalled.all(stalled.shared->ended));
  std::string after;
  // Slots may come free a little after the counters rise, so the retry loop allows about 1 s
  // before checking.
  for (int i = 0; i < 100 && (after = try_exchange(rt)) != "7"; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(after, "7") << "the slots of ended jobs are free again";
}

TEST(NetworkPool, JobThatThrowsFreesItsSlot) {
  Runtime rt;
  auto body = [&rt]() -> Task<std::string> {
    std::string last;
    // kNetworkSlots + 1 throwing jobs run one after another. If a throw kept its slot, the last
    // job would be refused with kNetworkBusy instead of reporting its exception.
    for (unsigned i = 0; i <= kNetworkSlots; ++i) {
      auto job = []() -> int { throw std::runtime_error("connection reset"); };
      auto outcome = co_await rt.network(std::move(job));
      last = outcome ? "value" : outcome.error();
    }
    co_return last;
  };
  auto outcome = rt.block_on(body());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_EQ(*outcome, "task panicked: connection reset");
  EXPECT_EQ(try_exchange(rt), "7");
}

}  // namespace
