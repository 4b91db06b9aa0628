#include "pairing/connection_choice.h"

#include <map>
#include <tuple>

namespace tessivane::pairing {

namespace {

// Among connections of one share, the larger goes first. An answer that waits is only ever
// waiting on a peer that stopped reading: the page's answers fit the system's send buffer.
int stage_weight(ConnectionStage stage) {
  switch (stage) {
    case ConnectionStage::delivering:
      return 2;
    case ConnectionStage::head:
      return 1;
    default:
      return 0;
  }
}

}  // namespace

RoomForNewcomer make_room(std::span<const HeldConnection> held, std::string_view peer, ConnectionCaps caps) {
  std::map<std::string_view, std::size_t> share;
  for (const auto& c : held) ++share[c.peer];
  const bool peer_full = share[peer] >= caps.per_peer;
  if (!peer_full && held.size() < caps.total) return {};
  auto rank = [&](const HeldConnection& c) {
    return std::tuple(c.stage == ConnectionStage::idle, share[c.peer], stage_weight(c.stage), ~c.order);
  };
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < held.size(); ++i) {
    const auto& c = held[i];
    if (c.stage == ConnectionStage::handling || (peer_full && c.peer != peer)) continue;
    if (!chosen || rank(c) > rank(held[*chosen])) chosen = i;
  }
  return {chosen.has_value(), chosen};
}

}  // namespace tessivane::pairing
