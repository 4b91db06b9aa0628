/*
 * Holds the bodies of the helpers declared in state.h: status names, the shutdown sender's
 * hand-off, the status snapshot and its JSON, one-call logging, event emission with a logged
 * fallback, random identifiers drawn from OpenSSL, token masking, user-name checking and deep-link
 * building. Only get_pairing_status takes the record's lock. The other helpers work on their
 * arguments alone, so they can be called with or without the lock held, except emit_or_log, which
 * state.h keeps outside the lock.
 */
#include "pairing/state.h"

#include "core/json.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <stdexcept>

namespace tessivane::pairing {
namespace {

template <std::size_t N>
std::array<unsigned char, N> random_bytes() {
  // Zero-filled first, and a failed RAND_bytes (any answer but 1) throws, so a caller never gets
  // an identifier from partly random bytes.
  std::array<unsigned char, N> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(N)) != 1)
    throw std::runtime_error("the random generator is not available");
  return bytes;
}

}  // namespace

std::string_view wire_name(SessionStatus status) {
  switch (status) {
    case SessionStatus::idle: return "idle";
    case SessionStatus::waiting_for_token: return "waiting_for_token";
    case SessionStatus::waiting_for_user: return "waiting_for_user";
    case SessionStatus::complete: return "complete";
  }
  // Reached only for a value outside the four enumerators; it reports such a value as "idle".
  return "idle";
}

ShutdownSender& ShutdownSender::operator=(ShutdownSender&& other) noexcept {
  // The self-check keeps `s = std::move(s)` from firing its own signal. Otherwise the server held
  // by this sender is stopped before the other's signal is taken over.
  if (this != &other) {
    send();
    signal_ = std::move(other.signal_);
    other.signal_.reset();
  }
  return *this;
}

void ShutdownSender::send() {
  // Clearing the signal after setting it makes a second send, and the one in the destructor, do
  // nothing.
  if (!signal_) return;
  signal_->set();
  signal_.reset();
}

nlohmann::ordered_json to_json(const PairingStatus& status) {
  nlohmann::ordered_json out;
  out["state"] = wire_name(status.state);
  out["bot_name"] = json::or_null(status.bot_name);
  out["user_id"] = json::or_null(status.user_id);
  out["session_id"] = json::or_null(status.session_id);
  out["deep_link"] = json::or_null(status.deep_link);
  out["token_masked"] = json::or_null(status.token_masked);
  return out;
}

PairingStatus get_pairing_status(const Deps& deps, PairingState& state) {
  return state.with_lock([&](const PairingRecord& r) {
    PairingStatus status;
    // The deep link appears only once both the user name and the start parameter are stored.
    if (r.bot_username && r.session_id)
      status.deep_link = deep_link(*deps.settings, *r.bot_username, *r.session_id);
    if (r.token) status.token_masked = mask_token(*r.token);
    status.state = r.status;
    status.bot_name = r.bot_username;
    status.user_id = r.user_id;
    status.session_id = r.session_id;
    return status;
  });
}

void log_line(std::string_view line) {
  // The newline goes into the same string so that the line goes out in one fputs and cannot
  // interleave with other writers mid-line.
  std::string text(line);
  text += '\n';
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
}

void emit_or_log(const Deps& deps, std::string_view event, const nlohmann::json& payload) {
  auto sent = deps.shell->emit_all(event, payload);
  if (!sent) log_line("[pairing] failed to emit '" + std::string(event) + "': " + sent.error());
}

std::string random_hex_id() {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  // Two characters per byte, high nibble first: the byte 0xA7 gives "a7".
  for (unsigned char b : random_bytes<32>()) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::string random_start_param() {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  auto bytes = random_bytes<9>();
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Each 3 bytes make one 24-bit group, cut into four 6-bit indices, so 9 bytes give 12
    // characters. For example, bytes 00 00 3F make group 63, which gives indices 0, 0, 0 and 63.
    std::uint32_t group = (std::uint32_t{bytes[i]} << 16) | (std::uint32_t{bytes[i + 1]} << 8) | bytes[i + 2];
    for (int shift = 18; shift >= 0; shift -= 6) out += kAlphabet[(group >> shift) & 63];
  }
  return out;
}

std::string mask_token(std::string_view token) {
  std::size_t colon = token.find(':');
  // Gives "•••" when there is no colon, when the colon comes first (no id), or when it comes last
  // (no secret).
  if (colon == std::string_view::npos || colon == 0 || colon + 1 == token.size()) return "\u2022\u2022\u2022";
  std::string_view id = token.substr(0, colon);
  std::string_view secret = token.substr(colon + 1);
  // "123456789:ABCDEFGH" keeps "123456…" and the last four "EFGH", giving "123456…:…EFGH". An id
  // of six characters or fewer, or a secret of four or fewer, is shown whole.
  std::string prefix = id.size() <= 6 ? std::string(id) : std::string(id.substr(0, 6)) + "\u2026";
  std::string_view suffix = secret.size() <= 4 ? secret : secret.substr(secret.size() - 4);
  return prefix + ":\u2026" + std::string(suffix);
}

bool is_valid_bot_username(std::string_view name) {
  // The length is checked first, so an empty name or one over 64 bytes is refused before any
  // character is looked at.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string deep_link(const Settings& settings, std::string_view bot_username, std::string_view start_param) {
  // Plain concatenation with no escaping. The worker passes only a name that passed
  // is_valid_bot_username and a parameter from random_start_param.
  return settings.deep_link_host + "/" + std::string(bot_username) + "?start=" + std::string(start_param);
}

}  // namespace tessivane::pairing
