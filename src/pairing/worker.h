#pragma once
// Phase 2 of pairing: once the phone has handed over a bot token, the worker stops a running
// service, resolves the bot, announces its deep link, waits for the user's "/start <param>",
// writes the Telegram keys into .env and starts the service. It reports only through the shared
// record and events; a superseded worker ends silently at its next look at the record.

#include "pairing/state.h"
#include "telegram/reply.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessivane::pairing {

runtime::Task<void> run_pairing_worker(Deps deps, SharedPairingState state, std::string token,
                                       std::uint64_t generation);

// GET /health of the service with 250 ms for the whole exchange: true for a 2xx reply. Blocking.
bool probe_service_health(const Settings& settings);

// service::start on the blocking pool; an error mentioning "already running" counts as success.
runtime::Task<std::expected<void, std::string>> start_service_after_pairing(Deps deps);

// The common end of the worker's Telegram failures: restart the service when this worker had
// stopped it, record the failure, emit pair-error. The status stays waiting_for_user.
runtime::Task<void> fail_pairing(Deps deps, SharedPairingState state, std::uint64_t generation,
                                 std::string message, bool worker_stopped_service);

// Both change the record only while `generation` is still current.
void record_pairing_error(PairingState& state, std::uint64_t generation, const std::string& message);
void clear_stopped_for_pairing(PairingState& state, std::uint64_t generation);

// A decimal signed 64-bit integer above 0, with an optional "+" or "-"; nothing trimmed.
bool is_positive_user_id(std::string_view text);

// The kept (positive, trimmed) entries of `existing` in their order, `uid` appended unless one of
// them equals it exactly, joined with ",".
std::string merge_allowed_users(std::string_view existing, std::string_view uid);

// The long poll's `timeout`: whole seconds left, at least 1 and at most 30.
std::uint32_t long_poll_timeout(std::chrono::steady_clock::duration remaining);

// The next getUpdates offset after a reply: the largest of `offset` and every update_id + 1
// (saturating at the largest 64-bit value).
std::int64_t advance_offset(std::int64_t offset, const std::vector<telegram::TgUpdate>& updates);

// The sender of the first update whose trimmed text is exactly `expected` and whose sender id is
// above 0.
std::optional<std::int64_t> find_start_message(const std::vector<telegram::TgUpdate>& updates,
                                               std::string_view expected);

}  // namespace tessivane::pairing
