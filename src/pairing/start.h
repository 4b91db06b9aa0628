#pragma once
// start_pairing: the best LAN address, the pairing web server on it, the QR code of the page's
// address, and the armed session (status waiting_for_token, fresh nonce, phase-1 timer).

#include "pairing/state.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <string>

namespace tessivane::pairing {

struct PairingStartResult {
  std::string qr_svg;
  std::string lan_url;  // "http://{address}:{port}/pair?s={nonce}"
  std::uint32_t candidate_count = 0;
};

// Keys in the order qr_svg, lan_url, candidate_count.
nlohmann::ordered_json to_json(const PairingStartResult& result);

// Every error answer leaves the record exactly as it was.
runtime::Task<std::expected<PairingStartResult, std::string>> start_pairing(Deps deps, SharedPairingState state);

}  // namespace tessivane::pairing
