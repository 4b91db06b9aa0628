/*
 * Ends a pairing session in two steps: under the record's lock, reset_record takes out every
 * handle and returns the record to idle. Only after the lock is released does cancel_session act
 * on what it took: it signals the page server, aborts the timer, aborts the worker and waits for
 * it, then restarts the service when pairing had stopped it. The generation counter lets a late
 * phase-1 timer see that its session is gone. shutdown_cleanup reads whether the session had
 * completed before running the same reset.
 */
#include "pairing/cleanup.h"

#include "pairing/service_jobs.h"

namespace tessivane::pairing {
namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kWorkerWait = 15s;

// What the reset takes out of the record, to be acted on once the lock is released.
struct TakenSession {
  std::optional<ShutdownSender> server_shutdown;
  std::optional<runtime::JoinHandle<void>> timeout_task;
  std::optional<runtime::JoinHandle<void>> worker_task;
  std::optional<runtime::Signal> service_job_done;
  bool restart_owed = false;
};

TakenSession reset_record(PairingState& state) {
  return state.with_lock([](PairingRecord& r) {
    // Computed before the reset: the generation advances only when something was running, so a
    // timer, worker or polling page holding the old generation then finds it stale, while a cancel
    // with nothing running leaves it as it was.
    bool active = r.status != SessionStatus::idle || r.server_shutdown || r.timeout_task || r.worker_task;
    TakenSession taken;
    taken.server_shutdown = std::exchange(r.server_shutdown, std::nullopt);
    taken.timeout_task = std::exchange(r.timeout_task, std::nullopt);
    taken.worker_task = std::exchange(r.worker_task, std::nullopt);
    taken.service_job_done = std::exchange(r.service_job_done, std::nullopt);
    // The flag stays set here and is cleared only after a successful restart, so a failed restart
    // leaves it owed.
    taken.restart_owed = r.service_stopped_for_pairing;
    r.nonce.reset();
    r.session_id.reset();
    r.token.reset();
    r.user_id.reset();
    r.bot_username.reset();
    r.last_error.reset();
    r.status = SessionStatus::idle;
    if (active) ++r.session_generation;
    return taken;
  });
}

}  // namespace

runtime::Task<void> cancel_session(Deps deps, SharedPairingState state) {
  TakenSession taken = reset_record(*state);
  if (taken.server_shutdown) taken.server_shutdown->send();
  if (taken.timeout_task) taken.timeout_task->abort();
  taken.timeout_task.reset();
  if (taken.worker_task) {
    taken.worker_task->abort();
    // Whether or not the worker ended within the wait, the clean-up goes on.
    auto ended = co_await taken.worker_task->join_for(kWorkerWait);
    (void)ended;
    taken.worker_task.reset();
  }
  if (!taken.restart_owed) co_return;
  // A stop or start that the aborted worker left running on the blocking pool ends first.
  if (taken.service_job_done) {
    bool finished = co_await taken.service_job_done->wait_for(kWorkerWait);
    (void)finished;
  }
  auto restarted = co_await start_service_after_pairing(deps, nullptr);
  if (!restarted) {
    log_line("[pairing] cancel-path service restart failed: " + restarted.error());
    co_return;
  }
  state->with_lock([](PairingRecord& r) { r.service_stopped_for_pairing = false; });
}

runtime::Task<void> phase1_timeout_task(Deps deps, SharedPairingState state, std::uint64_t generation) {
  co_await runtime::sleep(deps.settings->pairing_token_limit);
  bool expired = state->with_lock([&](PairingRecord& r) {
    // A session that was cancelled or accepted since this timer started has another generation or
    // status, so a late timer changes nothing.
    if (r.session_generation != generation || r.status != SessionStatus::waiting_for_token) return false;
    if (r.server_shutdown) r.server_shutdown->send();
    r.server_shutdown.reset();
    r.nonce.reset();
    r.status = SessionStatus::idle;
    ++r.session_generation;
    return true;
  });
  if (expired) emit_or_log(deps, "pair-timeout", {{"phase", "phase1"}});
}

runtime::Task<bool> shutdown_cleanup(Deps deps, SharedPairingState state) {
  // Read before cancel_session, whose reset sets the status to idle.
  bool was_complete = state->with_lock([](const PairingRecord& r) { return r.status == SessionStatus::complete; });
  co_await cancel_session(deps, state);
  co_return was_complete;
}

bool shutdown_cleanup_blocking(Deps deps, SharedPairingState state) {
  auto outcome = deps.runtime->block_on(shutdown_cleanup(deps, std::move(state)));
  // A clean-up that block_on could not run to its end answers false.
  return outcome && *outcome;
}

}  // namespace tessivane::pairing
