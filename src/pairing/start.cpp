#include "pairing/start.h"

#include "pairing/cleanup.h"
#include "pairing/lan.h"
#include "pairing/qr.h"
#include "pairing/server.h"

namespace tessivane::pairing {
namespace {

// Critical section 1: the status must be idle. Answers the generation seen, or the refusal.
std::expected<std::uint64_t, std::string> check_idle(PairingState& state) {
  return state.with_lock([](const PairingRecord& r) -> std::expected<std::uint64_t, std::string> {
    if (r.status != SessionStatus::idle)
      return std::unexpected("Pairing already in progress (status=" + std::string(wire_name(r.status)) +
                             "). Cancel first.");
    return r.session_generation;
  });
}

// Critical section 2: arm the session if nothing moved since critical section 1. On a conflict
// the sender stays with the caller, which stops its server.
bool arm_session(const Deps& deps, const SharedPairingState& state, std::uint64_t seen,
                 const std::string& nonce, std::optional<ShutdownSender>& sender) {
  return state->with_lock([&](PairingRecord& r) {
    if (r.status != SessionStatus::idle || r.session_generation != seen) return false;
    std::uint64_t generation = ++r.session_generation;
    auto timer = deps.runtime->spawn_with_handle(phase1_timeout_task(deps, state, generation));
    r.nonce = nonce;
    r.status = SessionStatus::waiting_for_token;
    r.server_shutdown = std::move(sender);  // an older sender is dropped, which stops its server
    sender.reset();
    r.timeout_task = std::move(timer);
    return true;
  });
}

}  // namespace

nlohmann::ordered_json to_json(const PairingStartResult& result) {
  nlohmann::ordered_json out;
  out["qr_svg"] = result.qr_svg;
  out["lan_url"] = result.lan_url;
  out["candidate_count"] = result.candidate_count;
  return out;
}

runtime::Task<std::expected<PairingStartResult, std::string>> start_pairing(Deps deps, SharedPairingState state) {
  auto candidates = lan_ipv4_candidates();
  if (!candidates) co_return std::unexpected(std::move(candidates.error()));
  auto seen = check_idle(*state);
  if (!seen) co_return std::unexpected(std::move(seen.error()));
  std::string nonce = random_hex_id();

  std::uint32_t address = candidates->front();
  auto listener = bind_pair_listener(*deps.runtime, address);
  if (!listener) co_return std::unexpected(std::move(listener.error()));
  std::uint16_t port = listener->port();
  runtime::Signal stop;
  deps.runtime->spawn(run_pairing_server(std::move(*listener), PairServerState{deps, state}, stop,
                                         deps.settings->pairing_server_limit));
  // From here on the server runs; dropping the sender on any early return stops it.
  std::optional<ShutdownSender> sender(std::in_place, stop);

  std::string lan_url = "http://" + format_ipv4(address) + ":" + std::to_string(port) + "/pair?s=" + nonce;
  auto svg = make_qr_svg(lan_url);
  if (!svg) co_return std::unexpected(std::move(svg.error()));
  if (!arm_session(deps, state, *seen, nonce, sender))
    co_return std::unexpected(std::string(
        "Pairing session conflict \u2014 another operation started or cancelled meanwhile."));
  co_return PairingStartResult{std::move(*svg), std::move(lan_url), static_cast<std::uint32_t>(candidates->size())};
}

}  // namespace tessivane::pairing
