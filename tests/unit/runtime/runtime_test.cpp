#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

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
  std::this_thread::sleep_for(50ms);
  handle.abort();
  auto outcome = handle.join_blocking(2s);
  ASSERT_TRUE(outcome.has_value()) << "aborted task did not end";
  EXPECT_FALSE(outcome->has_value());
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
  EXPECT_EQ(*outcome, "task panicked: disk gone");
}

TEST(Signal, WaitForReportsTimeOutAndSet) {
  Runtime rt;
  Signal s;
  auto body = [&]() -> Task<std::pair<bool, bool>> {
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
    co_return done.has_value() && ran_on.load() != std::thread::id{};
  };
  auto outcome = rt.block_on(outer_body());
  ASSERT_TRUE(outcome.has_value());
  EXPECT_TRUE(*outcome);
}

}  // namespace
