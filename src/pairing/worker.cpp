/*
 * Runs one pairing session once a bot token is in hand. It stops the service if it is running,
 * checks the bot through deleteWebhook and getMe, stores a fresh start parameter, and announces
 * the deep link. It then long-polls getUpdates until the matching "/start" message arrives or the
 * window closes. Finally it records the user, saves the credentials to .env and starts the service
 * again. After each await that it follows with a record change, the worker compares the session
 * generation and leaves without touching the record once that generation has moved on. Telegram
 * calls receive a shared abort flag that is set when the worker's frame is destroyed.
 */
#include "pairing/worker.h"

#include "core/text.h"
#include "env/env_file.h"
#include "pairing/service_jobs.h"
#include "telegram/client.h"

#include <atomic>
#include <memory>

namespace tessivane::pairing {
namespace {

using namespace std::chrono_literals;

// After the stop job returns, the service is probed up to 25 times, with a 150 ms sleep before
// each probe.
constexpr int kGonePasses = 25;
constexpr std::chrono::milliseconds kGonePause = 150ms;
// run_pairing_worker looks for the word "superseded" in a failure text to decide on a silent exit.
constexpr std::string_view kSuperseded = "pairing session superseded";
constexpr std::string_view kConfirmation = "\u2713 Connected to Tessivane. Finishing setup on your computer\u2026";

// Set when the worker's frame goes away, which is how an abort reaches the Telegram request
// still running on the network pool: the long poll is cut instead of lingering into the next
// session.
struct AbortOnExit {
  // Shared ownership lets the flag outlive the worker's frame while a network job's closure still
  // holds a copy of the pointer.
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  ~AbortOnExit() { flag->store(true); }
};

// The service phase: true when this worker stopped the service, false when it was not running.
runtime::Task<std::expected<bool, std::string>> stop_service_for_pairing(Deps deps, SharedPairingState state,
                                                                          std::uint64_t generation) {
  bool running = co_await probe_service(deps);
  // Nothing to stop. Answering false means the failure and timeout paths later skip restarting the
  // service.
  if (!running) co_return false;
  // The flag is set under a generation check before the stop job begins, so a cancel that lands
  // during the stop already sees the service as down on the worker's account.
  bool current = state->with_lock([&](PairingRecord& r) {
    if (r.session_generation != generation) return false;
    r.service_stopped_for_pairing = true;
    return true;
  });
  if (!current) co_return std::unexpected(std::string(kSuperseded));
  auto stopped = co_await run_service_stop(deps, state);
  // The outer layer fails when the job could not be joined; the inner one carries service::stop's
  // own error.
  if (!stopped) co_return std::unexpected("service::stop job failed: " + stopped.error());
  if (!*stopped) co_return std::unexpected("service::stop: " + stopped->error());
  for (int pass = 0; pass < kGonePasses; ++pass) {
    co_await runtime::sleep(kGonePause);
    bool still_there = co_await probe_service(deps);
    if (!still_there) co_return true;
  }
  co_return std::unexpected(std::string(
      "Service did not fully terminate within 10s \u2014 please stop the service manually and retry."));
}

// deleteWebhook, then getMe with its user-name checks: the bot's user name or the failure text.
runtime::Task<std::expected<std::string, std::string>> resolve_bot(Deps deps, std::string token,
                                                                   std::shared_ptr<std::atomic<bool>> abort) {
  // A copy is taken so that the closures run on the network pool own everything they read.
  Settings settings = *deps.settings;
  // Lambdas are named before they go into a co_await: g++ 12 destroys a closure temporary of a
  // co_await expression twice.
  auto webhook_call = [=] { return telegram::delete_webhook(settings, token, abort.get()); };
  auto webhook = co_await telegram::network_call(*deps.runtime, "deleteWebhook", std::move(webhook_call));
  if (!webhook) co_return std::unexpected(std::move(webhook.error()));
  auto me_call = [=] { return telegram::get_me(settings, token, abort.get()); };
  auto me = co_await telegram::network_call(*deps.runtime, "getMe", std::move(me_call));
  if (!me) co_return std::unexpected(std::move(me.error()));
  // Fails both when getMe answered with no user and when that user has no user name.
  if (!*me || !(*me)->username)
    co_return std::unexpected(std::string(
        "Bot has no @username set; create a public-username bot via @BotFather to use deep-link pairing."));
  const std::string& name = *(*me)->username;
  // The name goes into the deep link and the events, so it must pass the same check as the record.
  // The error shows at most 32 characters of a lossy UTF-8 form of it.
  if (!is_valid_bot_username(name))
    co_return std::unexpected("getMe returned an invalid username '" + std::string(text::first_chars(text::utf8_lossy(name), 32)) +
                              "' (possible MITM on Telegram API or corrupted response).");
  co_return name;
}

struct StartWait {
  enum class Kind { superseded, timed_out, failed, matched };
  Kind kind;
  std::string failure;
  std::int64_t user_id = 0;
};

// The phase-2 window: long polls until "/start <param>" arrives, the window closes, a call fails
// or the session is superseded.
runtime::Task<StartWait> wait_for_start_message(Deps deps, SharedPairingState state, std::uint64_t generation,
                                                std::string token, std::string start_param,
                                                std::shared_ptr<std::atomic<bool>> abort) {
  Settings settings = *deps.settings;
  // The deadline is fixed once, when the window opens; the re-checks below measure time against
  // it.
  const auto deadline = std::chrono::steady_clock::now() + settings.pairing_user_limit;
  const std::string expected = "/start " + start_param;
  std::int64_t offset = 0;
  for (;;) {
    // The deadline is checked before the generation, so an expired window reports a timeout even
    // if the session was also cancelled.
    if (std::chrono::steady_clock::now() >= deadline) co_return StartWait{StartWait::Kind::timed_out, {}};
    if (!state->is_current(generation)) co_return StartWait{StartWait::Kind::superseded, {}};
    auto remaining = deadline - std::chrono::steady_clock::now();
    // The remaining time is read again after the lock, so a window that ran out in between never
    // produces a zero-length poll.
    if (remaining <= remaining.zero()) co_return StartWait{StartWait::Kind::timed_out, {}};
    std::uint32_t timeout = long_poll_timeout(remaining);
    auto poll = [=] { return telegram::get_updates(settings, token, offset, timeout, abort.get()); };
    auto updates = co_await telegram::network_call(*deps.runtime, "getUpdates", std::move(poll));
    if (!updates) co_return StartWait{StartWait::Kind::failed, std::move(updates.error())};
    // A call that succeeded but carried no list counts as no updates, and the loop polls again.
    std::vector<telegram::TgUpdate> list = updates->value_or(std::vector<telegram::TgUpdate>{});
    // The offset is carried into the next getUpdates call so that updates already seen are not
    // handed back.
    offset = advance_offset(offset, list);
    auto user = find_start_message(list, expected);
    // Only a message whose text is exactly "/start " plus this session's parameter ends the wait.
    if (user) co_return StartWait{StartWait::Kind::matched, {}, *user};
  }
}

// Fire and forget: the pairing goes on whether or not the message arrives.
runtime::Task<void> send_confirmation(Deps deps, std::string token, std::int64_t user_id) {
  auto sent = co_await telegram::send_telegram_message(*deps.runtime, *deps.settings, token, user_id,
                                                       std::string(kConfirmation));
  (void)sent;
}

runtime::Task<void> save_pairing_to_env(Deps deps, SharedPairingState state, std::uint64_t generation,
                                        std::string token, std::int64_t user_id) {
  // Nothing is read or written for a session that is no longer current.
  if (!state->is_current(generation)) co_return;
  std::string uid = std::to_string(user_id);
  auto read = [settings = *deps.settings] { return env::read_env_file(settings); };
  auto current = co_await deps.runtime->blocking(std::move(read));
  std::string existing;
  // A failed job, or a failed read, leaves the existing allowed-users value empty.
  if (current && *current) {
    auto found = (*current)->find("TELEGRAM_ALLOWED_USERS");
    if (found != (*current)->end()) existing = found->second;
  }
  env::EnvMap entries{{"TELEGRAM_BOT_TOKEN", token},
                      {"TELEGRAM_CHAT_ID", uid},
                      {"TELEGRAM_ALLOWED_USERS", merge_allowed_users(existing, uid)}};
  // Checked again after the read, since the session may have been cancelled while it was awaited.
  if (!state->is_current(generation)) co_return;
  auto write = [settings = *deps.settings, entries] { return env::write_env_file(settings, entries); };
  auto written = co_await deps.runtime->blocking(std::move(write));
  if (!written) {
    emit_or_log(deps, "pair-error",
                {{"message", "env write task crashed: " + written.error() + ". Credentials not saved; cancel and retry."}});
    co_return;
  }
  // The write's error text passes through redact_token with this token before it is emitted.
  if (!*written) {
    std::string text = "Captured credentials but could not write .env: " + written->error() + ". Cancel and retry.";
    emit_or_log(deps, "pair-error", {{"message", telegram::redact_token(std::move(text), token)}});
    co_return;
  }
  // The service is started here whether or not this worker stopped it.
  auto started = co_await start_service_after_pairing(deps, state);
  // The status becomes complete even when the start failed. The stopped-for-pairing flag is
  // cleared only on success, and the failure is emitted after the lock is released, and only for a
  // current session.
  bool announce = state->with_lock([&](PairingRecord& r) {
    if (r.session_generation != generation) return false;
    r.status = SessionStatus::complete;
    if (started) r.service_stopped_for_pairing = false;
    return !started;
  });
  if (announce)
    emit_or_log(deps, "pair-error", {{"message", "Pairing saved to .env, but Tessivane service did not restart: " +
                                                     started.error() + ". Please start Tessivane manually from the tray menu."}});
}

runtime::Task<void> end_phase2_window(Deps deps, SharedPairingState state, std::uint64_t generation,
                                      bool worker_stopped_service) {
  // The timeout event always goes out. A restart follows only when this worker was the one that
  // stopped the service.
  emit_or_log(deps, "pair-timeout", {{"phase", "phase2"}});
  if (!worker_stopped_service) co_return;
  auto restarted = co_await start_service_after_pairing(deps, state);
  if (restarted) {
    clear_stopped_for_pairing(*state, generation);
    co_return;
  }
  emit_or_log(deps, "pair-error", {{"message", "Pairing timed out. Also: could not restart Tessivane service: " +
                                                   restarted.error() + ". Please restart Tessivane manually."}});
}

}  // namespace

runtime::Task<void> run_pairing_worker(Deps deps, SharedPairingState state, std::string token,
                                       std::uint64_t generation) {
  // Declared first, so every exit from the worker, an abort included, sets the flag.
  AbortOnExit abort;
  if (!state->is_current(generation)) co_return;

  auto service = co_await stop_service_for_pairing(deps, state, generation);
  if (!service) {
    // A superseded session ends without recording an error or emitting anything.
    if (text::contains(service.error(), "superseded")) co_return;
    std::string text = "Please stop the Tessivane service before pairing: " + service.error();
    record_pairing_error(*state, generation, text);
    emit_or_log(deps, "pair-error", {{"message", text}});
    co_return;
  }
  const bool worker_stopped_service = *service;

  auto bot = co_await resolve_bot(deps, token, abort.flag);
  if (!bot) {
    // fail_pairing is told whether the worker stopped the service, so it can decide whether to
    // restart it.
    co_await fail_pairing(deps, state, generation, std::move(bot.error()), worker_stopped_service);
    co_return;
  }

  std::string start_param = random_start_param();
  std::string link = deep_link(*deps.settings, *bot, start_param);
  // The parameter and name are stored under the generation check before the deep-link event goes
  // out, so get_pairing_status can show the same link.
  bool current = state->with_lock([&](PairingRecord& r) {
    if (r.session_generation != generation) return false;
    r.session_id = start_param;
    r.bot_username = *bot;
    return true;
  });
  if (!current) co_return;
  emit_or_log(deps, "pair-deep-link-ready", {{"bot_username", *bot}, {"deep_link", link}});

  StartWait wait = co_await wait_for_start_message(deps, state, generation, token, start_param, abort.flag);
  switch (wait.kind) {
    case StartWait::Kind::superseded: co_return;
    case StartWait::Kind::failed:
      co_await fail_pairing(deps, state, generation, std::move(wait.failure), worker_stopped_service);
      co_return;
    case StartWait::Kind::timed_out:
      co_await end_phase2_window(deps, state, generation, worker_stopped_service);
      co_return;
    case StartWait::Kind::matched: break;
  }

  // Spawned rather than awaited, so the confirmation never delays the save.
  deps.runtime->spawn(send_confirmation(deps, token, wait.user_id));
  current = state->with_lock([&](PairingRecord& r) {
    if (r.session_generation != generation) return false;
    r.user_id = wait.user_id;
    return true;
  });
  if (!current) co_return;
  emit_or_log(deps, "pair-user-id-received", {{"user_id", wait.user_id}});
  // Saving, and the service restart after it, come only after the user id has been recorded and
  // announced.
  co_await save_pairing_to_env(deps, state, generation, token, wait.user_id);
}

}  // namespace tessivane::pairing
