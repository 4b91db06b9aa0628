/*
 * Tests cancel_session, the phase-1 timeout task and shutdown_cleanup_blocking on the
 * PairingRecord held in state. They use PairingFixture's runtime, shell event log, fake telegram
 * endpoint and service launcher. Each test arms a session, either by hand or through the fixture's
 * phase-2 helpers, and then checks the status, the session_generation counter, which fields were
 * cleared, what the shell saw, and whether the service runs again. Raising the generation is what
 * leaves an older timer with nothing to do.
 */
#include "pairing/cleanup.h"

#include "pairing_fixture.h"

namespace tessivane::pairing {
namespace {

using namespace std::chrono_literals;

class PairingCleanup : public PairingFixture {
 protected:
  // Blocks on the runtime until the whole cancel path, service restart included, has finished.
  void cancel() { ASSERT_TRUE(runtime.block_on(cancel_session(deps, state))); }
  std::uint64_t generation() { return read(&PairingRecord::session_generation); }

  // What start_pairing arms, with a stop signal the test can look at.
  runtime::Signal arm_phase1() {
    runtime::Signal stop;
    state->with_lock([&](PairingRecord& r) {
      // The timer is given this generation g so that it can later see whether the record has moved
      // on. From an idle record at 0 this makes it 1, and a cancel or the timeout then makes it 2.
      std::uint64_t g = ++r.session_generation;
      r.nonce = std::string(64, 'a');
      r.status = SessionStatus::waiting_for_token;
      // The test keeps its own stop handle and checks is_set on it to learn whether the server's
      // shutdown was signalled.
      r.server_shutdown.emplace(stop);
      r.timeout_task = runtime.spawn_with_handle(phase1_timeout_task(deps, state, g));
    });
    return stop;
  }
};

TEST_F(PairingCleanup, CancelOfAnIdleRecordChangesNothing) {
  cancel();
  EXPECT_EQ(status(), SessionStatus::idle);
  // A cancel with nothing active does not raise the generation, so it stays at 0.
  EXPECT_EQ(generation(), 0u);
  EXPECT_TRUE(shell.events().empty());
}

TEST_F(PairingCleanup, CancelWhileWaitingForTheTokenStopsServerAndTimer) {
  settings.pairing_token_limit = 400ms;
  auto stop = arm_phase1();
  cancel();
  EXPECT_TRUE(stop.is_set());
  EXPECT_EQ(status(), SessionStatus::idle);
  EXPECT_FALSE(read(&PairingRecord::nonce));
  EXPECT_EQ(generation(), 2u);
  // 700 ms is well past the 400 ms limit, so a timer that had survived the cancel would have fired
  // by now.
  std::this_thread::sleep_for(700ms);
  EXPECT_TRUE(shell.events().empty());  // the aborted timer never fires
}

TEST_F(PairingCleanup, Phase1TimeOutExpiresTheSession) {
  settings.pairing_token_limit = 200ms;
  auto stop = arm_phase1();
  auto timeout = shell.wait_for("pair-timeout", 5s);
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->payload.dump(), R"({"phase":"phase1"})");
  EXPECT_TRUE(stop.is_set());
  EXPECT_EQ(status(), SessionStatus::idle);
  EXPECT_FALSE(read(&PairingRecord::nonce));
  // The timer's expiry raises the generation just as a cancel does: 1 from arming, then 2.
  EXPECT_EQ(generation(), 2u);
  // The finished timer's handle stays, so a cancel still counts as active.
  cancel();
  EXPECT_EQ(generation(), 3u);
}

TEST_F(PairingCleanup, Phase1TimerOfASupersededSessionDoesNothing) {
  settings.pairing_token_limit = 200ms;
  arm_phase1();
  state->with_lock([](PairingRecord& r) {
    ++r.session_generation;  // the token arrived just before the limit, and the timer was not aborted
    r.status = SessionStatus::waiting_for_user;
  });
  // 500 ms is past the 200 ms limit. The timer still holds generation 1 while the record is at 2,
  // so it must leave status and nonce as they are.
  std::this_thread::sleep_for(500ms);
  EXPECT_TRUE(shell.events().empty());
  EXPECT_EQ(status(), SessionStatus::waiting_for_user);
  EXPECT_TRUE(read(&PairingRecord::nonce));
}

TEST_F(PairingCleanup, CancelInPhase2AbortsTheLongPollAndRestartsTheService) {
  start_service();
  begin_phase2();
  ASSERT_TRUE(shell.wait_for("pair-deep-link-ready", 20s));
  ASSERT_TRUE(telegram.wait_for_calls("getUpdates", 1, 5s));
  EXPECT_FALSE(service_running());
  cancel();
  EXPECT_EQ(status(), SessionStatus::idle);
  EXPECT_FALSE(read(&PairingRecord::service_stopped_for_pairing));
  EXPECT_FALSE(read(&PairingRecord::session_id));
  EXPECT_FALSE(read(&PairingRecord::token));
  EXPECT_TRUE(service_running());
  // The aborted worker's long poll does not linger into a next session.
  EXPECT_TRUE(telegram.wait_no_open_polls(10s));  // a poll left open would last 30 s
  // Exactly the one poll the worker had open was left off, not answered.
  EXPECT_EQ(telegram.abandoned_polls(), 1u);
  EXPECT_EQ(shell.names(), std::vector<std::string>{"pair-deep-link-ready"});
}

TEST_F(PairingCleanup, CancelRightAfterTheStopBeganRestartsOnceTheStopHasEnded) {
  start_service();
  begin_phase2();
  // The stop is under way (it waits about 2 s for the service to end) when the cancel comes.
  for (int i = 0; i < 200 && !read(&PairingRecord::service_stopped_for_pairing); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(read(&PairingRecord::service_stopped_for_pairing));
  cancel();
  EXPECT_TRUE(service_running());
  EXPECT_FALSE(read(&PairingRecord::service_stopped_for_pairing));
}

TEST_F(PairingCleanup, FailedRestartIsLoggedAndRetriedByTheNextCancel) {
  state->with_lock([](PairingRecord& r) {
    r.status = SessionStatus::waiting_for_user;
    r.service_stopped_for_pairing = true;
  });
  // A launcher that exits with code 3 makes the restart fail; the failure must give one stderr
  // line and leave the flag set, so that the next cancel tries again.
  install.write_launcher("exit 3");
  testing::internal::CaptureStderr();
  cancel();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with("[pairing] cancel-path service restart failed: ")) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
  EXPECT_TRUE(read(&PairingRecord::service_stopped_for_pairing));

  // This launcher starts the service image from its own directory in the background, so the retry
  // finds the service running.
  install.write_launcher("cd \"$(dirname \"$0\")\" && \"./" + settings.service_image + "\" </dev/null >/dev/null &");
  cancel();
  EXPECT_FALSE(read(&PairingRecord::service_stopped_for_pairing));
  EXPECT_TRUE(service_running());
}

TEST_F(PairingCleanup, AlreadyRunningServiceCountsAsRestarted) {
  start_service();
  state->with_lock([](PairingRecord& r) { r.service_stopped_for_pairing = true; });
  cancel();
  // A restart that finds the service already up still clears the flag.
  EXPECT_FALSE(read(&PairingRecord::service_stopped_for_pairing));
}

TEST_F(PairingCleanup, ShutdownCleanupReportsACompletedPairingOnce) {
  begin_phase2();
  ASSERT_TRUE(answer_start(8));
  ASSERT_TRUE(wait_worker());
  ASSERT_EQ(status(), SessionStatus::complete);
  auto generation_before = generation();
  EXPECT_TRUE(shutdown_cleanup_blocking(deps, state));
  EXPECT_EQ(status(), SessionStatus::idle);
  EXPECT_EQ(generation(), generation_before + 1);
  EXPECT_NE(env_text().find("TELEGRAM_CHAT_ID=8"), std::string::npos);  // credentials stay written
  // The second call reports nothing, because the first one already returned the record to idle.
  EXPECT_FALSE(shutdown_cleanup_blocking(deps, state));
}

}  // namespace
}  // namespace tessivane::pairing
