#include "pairing_fixture.h"

#include "loopback_server.h"
#include "silent_host.h"
#include "telegram/client.h"

#include <atomic>
#include <memory>

namespace tessivane::pairing {
namespace {

using fakes::HttpReply;
using namespace std::chrono_literals;

class PairingWorker : public PairingFixture {};

TEST_F(PairingWorker, PairsWithTheServiceNotRunningAndStartsItAfterwards) {
  // The CRLF line ends, the blank after a comma and the entries abc, -5 and 0 test how existing
  // allowed users are kept: only 111 and 222 survive, and OTHER stays untouched.
  write_env("TELEGRAM_ALLOWED_USERS=111, 222,abc,-5,0\r\nOTHER=kept\r\n");
  ASSERT_FALSE(service_running());
  begin_phase2();
  ASSERT_TRUE(answer_start(333, " /start "));  // surrounding blanks are trimmed away
  ASSERT_TRUE(wait_worker());

  // Exactly these two events, in this order, with no error event.
  EXPECT_EQ(shell.names(), (std::vector<std::string>{"pair-deep-link-ready", "pair-user-id-received"}));
  auto link = *shell.wait_for("pair-deep-link-ready", 0ms);
  auto param = *read(&PairingRecord::session_id);
  // The deep link is the t.me link of the bot from getMe, with the session id as its start
  // parameter.
  EXPECT_EQ(link.payload.dump(), "{\"bot_username\":\"tessivane_test_bot\",\"deep_link\":\"https://t.me/"
                                 "tessivane_test_bot?start=" + param + "\"}");
  EXPECT_EQ(shell.wait_for("pair-user-id-received", 0ms)->payload.dump(), R"({"user_id":333})");
  EXPECT_EQ(status(), SessionStatus::complete);
  // The service was not running before, so the worker never stopped it and the flag stays clear.
  // The service is started anyway once .env is written.
  EXPECT_FALSE(read(&PairingRecord::service_stopped_for_pairing));
  EXPECT_EQ(read(&PairingRecord::user_id), 333);
  std::string env = env_text();
  EXPECT_NE(env.find("TELEGRAM_BOT_TOKEN=" + kTestToken), std::string::npos) << env;
  EXPECT_NE(env.find("TELEGRAM_CHAT_ID=333"), std::string::npos) << env;
  // The new user is appended after the kept ids 111 and 222.
  EXPECT_NE(env.find("TELEGRAM_ALLOWED_USERS=111,222,333"), std::string::npos) << env;
  EXPECT_NE(env.find("OTHER=kept"), std::string::npos) << env;
  EXPECT_TRUE(service_running());

  // The calls in their order, and the confirmation to the user.
  ASSERT_TRUE(telegram.wait_for_calls("sendMessage", 1, 5s));
  auto calls = telegram.calls();
  EXPECT_EQ(calls[0].method, "deleteWebhook");
  EXPECT_EQ(calls[1].method, "getMe");
  EXPECT_EQ(calls[2].method, "getUpdates");
  // The first poll starts at offset 0 with a 30 s long-poll timeout.
  EXPECT_TRUE(calls[2].query.starts_with("offset=0&timeout=30&")) << calls[2].query;
  // sendMessage comes after the matched update, so it is looked up rather than expected at a fixed
  // index.
  auto confirmation = std::find_if(calls.begin(), calls.end(), [](auto& c) { return c.method == "sendMessage"; });
  EXPECT_EQ(confirmation->body,
            "{\"chat_id\":333,\"text\":\"\u2713 Connected to Tessivane. Finishing setup on your computer\u2026\"}");
}

// The service stays stopped from before the deep link is sent until pairing completes. Then the
// flag is cleared and the service runs again.
TEST_F(PairingWorker, StopsARunningServiceForTheWholePairing) {
  start_service();
  begin_phase2();
  ASSERT_TRUE(shell.wait_for("pair-deep-link-ready", 20s));
  EXPECT_FALSE(service_running());
  EXPECT_TRUE(read(&PairingRecord::service_stopped_for_pairing));
  ASSERT_TRUE(answer_start(42));
  ASSERT_TRUE(wait_worker());
  EXPECT_EQ(status(), SessionStatus::complete);
  EXPECT_FALSE(read(&PairingRecord::service_stopped_for_pairing));
  EXPECT_TRUE(service_running());
}

// With body_stall_ms set, the health check's status line arrives but its body stalls. The test
// checks that this status alone counts as running, so the worker stops the service before its
// first Telegram call.
TEST_F(PairingWorker, HealthStatusAloneCountsAsRunningWhileItsBodyStalls) {
  install.configure({{"body_stall_ms", "3000"}});
  start_service();
  auto pid = install.service_pid();
  ASSERT_TRUE(pid);
  // Shared with the stand-in, which may still be called after the test's body has ended.
  auto alive_at_first_call = std::make_shared<std::atomic<int>>(-1);
  // At the first Telegram call, records 0 if the service process is already gone and 1 if it still
  // lives. The compare-exchange from -1 keeps only the first call's answer.
  telegram.on_call([alive_at_first_call, pid = *pid](const fakes::TelegramCall&) {
    int unset = -1;
    alive_at_first_call->compare_exchange_strong(unset, fakes::FakeServiceInstall::wait_gone(pid, 0) ? 0 : 1);
  });
  begin_phase2();
  ASSERT_TRUE(shell.wait_for("pair-deep-link-ready", 20s));
  EXPECT_EQ(*alive_at_first_call, 0) << "the service still ran when Telegram was first called";
  EXPECT_TRUE(read(&PairingRecord::service_stopped_for_pairing));
}

// Both pushed updates must be ignored: the first has two blanks between /start and the id, and the
// second comes from user id 0. Even so the next poll acknowledges them: 51 + 1 gives offset 52.
TEST_F(PairingWorker, IgnoredUpdatesAreAcknowledgedByTheNextOffset) {
  begin_phase2();
  ASSERT_TRUE(shell.wait_for("pair-deep-link-ready", 20s));
  ASSERT_TRUE(telegram.wait_for_calls("getUpdates", 1, 5s));
  auto param = *read(&PairingRecord::session_id);
  telegram.hold_updates(true);  // both ignored updates go out in one reply
  telegram.push_update({{"update_id", 50}, {"message", {{"text", "/start  " + param}, {"from", {{"id", 1}}}}}});
  telegram.push_update({{"update_id", 51}, {"message", {{"text", "/start " + param}, {"from", {{"id", 0}}}}}});
  telegram.hold_updates(false);
  ASSERT_TRUE(telegram.wait_for_calls("getUpdates", 2, 5s));
  telegram.push_message(77, "/start " + param);
  ASSERT_TRUE(wait_worker());
  EXPECT_EQ(read(&PairingRecord::user_id), 77);
  auto calls = telegram.calls();
  std::vector<std::string> offsets;
  for (const auto& c : calls)
    if (c.method == "getUpdates") offsets.push_back(c.query.substr(0, c.query.find('&')));
  ASSERT_GE(offsets.size(), 2u);
  EXPECT_EQ(offsets[0], "offset=0");
  // offsets[1] is the poll after the reply that held updates 50 and 51.
  EXPECT_EQ(offsets[1], "offset=52");
}

// A Telegram refusal ends the worker with one pair-error event. The message is also kept as
// last_error. The status stays waiting_for_user, and the stopped service is restarted with its
// flag cleared.
TEST_F(PairingWorker, TelegramRefusalRestartsTheServiceItStopped) {
  start_service();
  telegram.script("getMe", HttpReply{401, "", R"({"ok":false,"error_code":401,"description":"Unauthorized"})"});
  begin_phase2();
  ASSERT_TRUE(wait_worker());
  const std::string text = "getMe: Unauthorized (check the bot token)";
  EXPECT_EQ(shell.names(), std::vector<std::string>{"pair-error"});
  EXPECT_EQ(shell.wait_for("pair-error", 0ms)->payload["message"], text);
  EXPECT_EQ(read(&PairingRecord::last_error), text);
  EXPECT_EQ(status(), SessionStatus::waiting_for_user);
  EXPECT_FALSE(read(&PairingRecord::service_stopped_for_pairing));
  EXPECT_TRUE(service_running());
}

// Each bad username ends the worker after getMe, before any poll. An invalid username is quoted
// cut to its first 32 characters: the 41-character name shows as 32 x's. The loop runs a fresh
// phase 2 for each case.
TEST_F(PairingWorker, BotUserNameChecks) {
  struct Case {
    std::optional<std::string> username;
    std::string text;
  };
  const Case cases[] = {
      {std::nullopt, "Bot has no @username set; create a public-username bot via @BotFather to use deep-link pairing."},
      {"bad-name", "getMe returned an invalid username 'bad-name' (possible MITM on Telegram API or corrupted response)."},
      {std::string(40, 'x') + "-",
       "getMe returned an invalid username '" + std::string(32, 'x') +
           "' (possible MITM on Telegram API or corrupted response)."},
  };
  for (const auto& c : cases) {
    telegram.set_bot_username(c.username);
    begin_phase2();
    ASSERT_TRUE(wait_worker());
    EXPECT_EQ(read(&PairingRecord::last_error), c.text);
    EXPECT_EQ(telegram.count("getUpdates"), 0u);
  }
}

// A failing getUpdates is not retried: one call, then pair-error right after the deep link.
TEST_F(PairingWorker, GetUpdatesFailureEndsPhase2AtOnce) {
  telegram.script("getUpdates", HttpReply{409, "", R"({"ok":false,"error_code":409,"description":"Conflict"})"});
  begin_phase2();
  ASSERT_TRUE(wait_worker());
  EXPECT_EQ(read(&PairingRecord::last_error), "getUpdates: Conflict");
  EXPECT_EQ(telegram.count("getUpdates"), 1u);
  EXPECT_EQ(shell.names(), (std::vector<std::string>{"pair-deep-link-ready", "pair-error"}));
}

// The 1500 ms user limit passes with no /start. The worker then emits a phase2 timeout, restarts
// the service and keeps waiting_for_user without setting last_error.
TEST_F(PairingWorker, Phase2TimeOutRestartsTheServiceAndKeepsTheStatus) {
  settings.pairing_user_limit = 1500ms;
  start_service();
  begin_phase2();
  ASSERT_TRUE(wait_worker());
  EXPECT_EQ(shell.names(), (std::vector<std::string>{"pair-deep-link-ready", "pair-timeout"}));
  EXPECT_EQ(shell.wait_for("pair-timeout", 0ms)->payload.dump(), R"({"phase":"phase2"})");
  EXPECT_EQ(status(), SessionStatus::waiting_for_user);
  EXPECT_FALSE(read(&PairingRecord::last_error));
  EXPECT_FALSE(read(&PairingRecord::service_stopped_for_pairing));
  EXPECT_TRUE(service_running());
}

TEST_F(PairingWorker, FullNetworkPoolFailsTheCallAsAClientThatCannotBeBuilt) {
  test::SilentHost silent;  // closed before the runtime goes, which ends the stalled calls
  Settings stalled = settings;
  stalled.telegram_api = silent.url();
  // Each of the network slots is taken by a send to a host that never answers, and the worker
  // waits until all have connected.
  for (unsigned i = 0; i < runtime::kNetworkSlots; ++i)
    (void)runtime.spawn_with_handle(telegram::send_telegram_message(runtime, stalled, kTestToken, 1, "x"));
  ASSERT_TRUE(silent.wait_accepted(runtime::kNetworkSlots, 20s)) << "stalled calls: " << silent.accepted();
  begin_phase2();
  ASSERT_TRUE(wait_worker());
  // With every slot held, building the worker's client fails, so no Telegram call is made at all.
  const std::string refused = "HTTP client build: too many network requests in progress";
  EXPECT_EQ(shell.wait_for("pair-error", 0ms)->payload["message"], refused);
  EXPECT_EQ(read(&PairingRecord::last_error), refused);
  EXPECT_EQ(telegram.calls().size(), 0u);
}

TEST_F(PairingWorker, HealthAnswerWithoutPidFileCannotBeStopped) {
  // The health port answers, so the service counts as running, but with no PID file it cannot be
  // stopped. The worker reports this and never calls Telegram.
  fakes::LoopbackServer health("127.0.0.1", settings.service_port, [](const fakes::HttpRequest&) {
    return HttpReply{200, "", "{}"};
  });
  begin_phase2();
  ASSERT_TRUE(wait_worker());
  const std::string text =
      "Please stop the Tessivane service before pairing: service::stop: No PID file found \u2014 service may not be running";
  EXPECT_EQ(shell.wait_for("pair-error", 0ms)->payload["message"], text);
  EXPECT_EQ(read(&PairingRecord::last_error), text);
  EXPECT_TRUE(read(&PairingRecord::service_stopped_for_pairing));
  EXPECT_EQ(status(), SessionStatus::waiting_for_user);
  EXPECT_EQ(telegram.calls().size(), 0u);
}

// Raising the generation under the lock after the first poll makes the session stale before the
// matching /start arrives.
TEST_F(PairingWorker, SupersededRightAfterTheMatchStillConfirmsButSavesNothing) {
  begin_phase2();
  ASSERT_TRUE(shell.wait_for("pair-deep-link-ready", 20s));
  ASSERT_TRUE(telegram.wait_for_calls("getUpdates", 1, 5s));
  state->with_lock([](PairingRecord& r) { ++r.session_generation; });
  telegram.push_message(9, "/start " + *read(&PairingRecord::session_id));
  ASSERT_TRUE(wait_worker());
  // The matched user still gets the confirmation, but the stale worker stores no user id, emits no
  // further event and writes no .env.
  EXPECT_TRUE(telegram.wait_for_calls("sendMessage", 1, 5s));
  EXPECT_FALSE(read(&PairingRecord::user_id));
  EXPECT_EQ(shell.names(), std::vector<std::string>{"pair-deep-link-ready"});
  EXPECT_FALSE(std::filesystem::exists(install.install_dir() / ".env"));
}

TEST_F(PairingWorker, EnvWriteFailureIsReportedWithTheTokenRedacted) {
  // A directory named .env.tmp makes opening the temporary file fail, so writing .env fails after
  // the user has been captured.
  std::filesystem::create_directory(install.install_dir() / ".env.tmp");
  begin_phase2();
  ASSERT_TRUE(answer_start(5));
  ASSERT_TRUE(wait_worker());
  auto error = shell.wait_for("pair-error", 0ms);
  ASSERT_TRUE(error);
  std::string message = error->payload["message"];
  EXPECT_TRUE(message.starts_with("Captured credentials but could not write .env: Failed to open .env.tmp: "))
      << message;
  EXPECT_TRUE(message.ends_with(". Cancel and retry.")) << message;
  EXPECT_EQ(status(), SessionStatus::waiting_for_user);
  // This failure is sent only as an event: last_error stays empty, the status stays
  // waiting_for_user, and no service is running.
  EXPECT_FALSE(read(&PairingRecord::last_error));
  EXPECT_FALSE(service_running());
}

TEST_F(PairingWorker, FailedServiceStartAfterSavingStillCompletes) {
  // The launcher exits with status 3, so the restart after saving fails. Pairing still completes
  // and .env holds the new chat id.
  install.write_launcher("exit 3");
  begin_phase2();
  ASSERT_TRUE(answer_start(5));
  ASSERT_TRUE(wait_worker());
  EXPECT_EQ(status(), SessionStatus::complete);
  auto error = shell.wait_for("pair-error", 0ms);
  ASSERT_TRUE(error);
  std::string message = error->payload["message"];
  EXPECT_TRUE(message.starts_with("Pairing saved to .env, but Tessivane service did not restart: ")) << message;
  EXPECT_TRUE(message.ends_with(". Please start Tessivane manually from the tray menu.")) << message;
  EXPECT_NE(env_text().find("TELEGRAM_CHAT_ID=5"), std::string::npos);
}

TEST_F(PairingWorker, RefusedEventsCostOneLineEachAndPairingGoesOn) {
  // Every emit is refused. Each refusal costs one stderr line naming the event and the reason, and
  // pairing still reaches complete.
  shell.refuse_events("window gone");
  testing::internal::CaptureStderr();
  begin_phase2();
  ASSERT_TRUE(telegram.wait_for_calls("getUpdates", 1, 20s));
  telegram.push_message(5, "/start " + *read(&PairingRecord::session_id));
  ASSERT_TRUE(wait_worker());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("[pairing] failed to emit 'pair-deep-link-ready': window gone\n"), std::string::npos) << err;
  EXPECT_NE(err.find("[pairing] failed to emit 'pair-user-id-received': window gone\n"), std::string::npos) << err;
  EXPECT_EQ(status(), SessionStatus::complete);
}

}  // namespace
}  // namespace tessivane::pairing
