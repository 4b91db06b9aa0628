// The worker's small routines, shared with the cancel path: probing and starting the service,
// recording a failure, clearing the restart flag and the user-id and update rules.
#include "pairing/service_jobs.h"
#include "pairing/worker.h"

#include "core/text.h"
#include "http/client.h"
#include "service/control.h"
#include "telegram/client.h"

#include <limits>

namespace tessivane::pairing {

using namespace std::chrono_literals;

// Any transport failure or a status outside 200..299 answers false: 204 counts as healthy, 301
// does not.
bool probe_service_health(const Settings& settings) {
  http::Request request;
  request.url = "http://" + settings.service_host + ":" + std::to_string(settings.service_port) + "/health";
  request.timeout = 250ms;
  // The status decides; a body still on its way must not turn a running service into none.
  request.stop_after_head = true;
  auto reply = http::perform(request);
  return reply && reply->status >= 200 && reply->status <= 299;
}

// Runs the blocking probe on the runtime's pool; the answer is false both when that job fails and
// when the probe says false.
runtime::Task<bool> probe_service(Deps deps) {
  // Lambdas are named before they go into a co_await: g++ 12 destroys a closure temporary of a
  // co_await expression twice.
  auto probe = [settings = *deps.settings] { return probe_service_health(settings); };
  auto healthy = co_await deps.runtime->blocking(std::move(probe));
  co_return healthy && *healthy;
}

// A signal is registered in the shared record before the stop is queued, and the job holds
// `finished` for the whole call to service::stop. The outer Outcome tells whether the job ran; the
// inner expected carries what service::stop answered.
runtime::Task<runtime::Outcome<std::expected<void, std::string>>> run_service_stop(Deps deps,
                                                                                 SharedPairingState track) {
  auto done = register_service_job(track.get());
  auto stop = [settings = *deps.settings, done] {
    SetOnExit finished{done};
    return service::stop(settings);
  };
  auto stopped = co_await deps.runtime->blocking(std::move(stop));
  co_return stopped;
}

// The result has two layers. A job that did not run gets the prefix "service::start job failed: ".
// A start error containing "already running" counts as success: "service already running" gives
// success, while "port busy" is returned as is.
runtime::Task<std::expected<void, std::string>> start_service_after_pairing(Deps deps,
                                                                            SharedPairingState track) {
  auto done = register_service_job(track.get());
  auto start = [settings = *deps.settings, done] {
    SetOnExit finished{done};
    return service::start(settings);
  };
  auto started = co_await deps.runtime->blocking(std::move(start));
  if (!started) co_return std::unexpected("service::start job failed: " + started.error());
  if (!*started && !text::contains(started->error(), "already running"))
    co_return std::unexpected(std::move(started->error()));
  co_return std::expected<void, std::string>{};
}

runtime::Task<std::expected<void, std::string>> start_service_after_pairing(Deps deps) {
  // With a null record, register_service_job registers nothing and answers nullopt.
  return start_service_after_pairing(deps, nullptr);
}

std::optional<runtime::Signal> register_service_job(PairingState* track) {
  if (!track) return std::nullopt;
  runtime::Signal done;
  // Each call replaces service_job_done with a fresh signal, so the record names only the latest
  // job that was given a record.
  track->with_lock([&](PairingRecord& r) { r.service_job_done = done; });
  return done;
}

runtime::Task<void> fail_pairing(Deps deps, SharedPairingState state, std::uint64_t generation,
                                 std::string message, bool worker_stopped_service) {
  if (worker_stopped_service) {
    // Restarting before recording lets a failed restart's text join the single message that is
    // recorded and emitted. The stopped-for-pairing flag is cleared only after a successful
    // restart, so it stays set when the restart fails.
    auto restarted = co_await start_service_after_pairing(deps, state);
    if (restarted) clear_stopped_for_pairing(*state, generation);
    else
      message += " | Also: could not restart Tessivane service: " + restarted.error() +
                 ". Please restart Tessivane manually.";
  }
  record_pairing_error(*state, generation, message);
  emit_or_log(deps, "pair-error", {{"message", message}});
}

void record_pairing_error(PairingState& state, std::uint64_t generation, const std::string& message) {
  state.with_lock([&](PairingRecord& r) {
    // Checking the generation keeps a superseded worker's error off a newer session's record.
    if (r.session_generation == generation) r.last_error = message;
  });
}

void clear_stopped_for_pairing(PairingState& state, std::uint64_t generation) {
  state.with_lock([&](PairingRecord& r) {
    if (r.session_generation == generation) r.service_stopped_for_pairing = false;
  });
}

bool is_positive_user_id(std::string_view text) {
  auto id = telegram::parse_telegram_id(text);
  return id && *id > 0;
}

// Example: existing " 12, abc,-5,34" with uid "34" keeps 12 and 34 and gives "12,34"; with uid
// "56" it gives "12,34,56". The comparison is exact, so uid "+34" is appended beside "34". Empty
// `existing` yields uid alone, and uid itself is not checked.
std::string merge_allowed_users(std::string_view existing, std::string_view uid) {
  std::string merged;
  bool has_uid = false;
  auto keep = [&](std::string_view piece) {
    if (!is_positive_user_id(piece)) return;
    has_uid = has_uid || piece == uid;
    if (!merged.empty()) merged += ',';
    merged += piece;
  };
  std::size_t from = 0;
  for (std::size_t comma; (comma = existing.find(',', from)) != std::string_view::npos; from = comma + 1)
    keep(text::trim(existing.substr(from, comma - from)));
  keep(text::trim(existing.substr(from)));
  if (!has_uid) {
    if (!merged.empty()) merged += ',';
    merged += uid;
  }
  return merged;
}

std::uint32_t long_poll_timeout(std::chrono::steady_clock::duration remaining) {
  // duration_cast truncates toward zero: 1.9 s gives 1, 0.5 s or a negative time gives 0 and is
  // raised to 1, and 45 s is capped at 30.
  auto whole = std::chrono::duration_cast<std::chrono::seconds>(remaining).count();
  if (whole < 1) return 1;
  if (whole > 30) return 30;
  return static_cast<std::uint32_t>(whole);
}

std::int64_t advance_offset(std::int64_t offset, const std::vector<telegram::TgUpdate>& updates) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  for (const auto& update : updates) {
    // Example: offset 0 with update ids 7 and 5 gives 8; an empty list leaves the offset
    // unchanged. An id at the 64-bit maximum stays there instead of overflowing.
    std::int64_t next = update.update_id == kMax ? kMax : update.update_id + 1;
    if (next > offset) offset = next;
  }
  return offset;
}

std::optional<std::int64_t> find_start_message(const std::vector<telegram::TgUpdate>& updates,
                                               std::string_view expected) {
  // Updates run in order. One without a message, text or sender is skipped, and a matching text
  // from a sender id of 0 or below does not stop the search.
  for (const auto& update : updates) {
    if (!update.message || !update.message->text || !update.message->from) continue;
    if (text::trim(*update.message->text) != expected) continue;
    if (update.message->from->id > 0) return update.message->from->id;
  }
  return std::nullopt;
}

}  // namespace tessivane::pairing
