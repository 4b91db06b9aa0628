#include "pairing/connection_choice.h"

#include <algorithm>
#include <map>
#include <vector>

namespace tessivane::pairing {

namespace {

// Among connections of one share, the larger goes first. An answer that waits is only ever
// waiting on a peer that stopped reading: the page's answers fit the system's send buffer. A
// body beyond an address's kept ones is one that no phone sends, and goes before a head, which
// may be the phone's next request.
int stage_weight(ConnectionStage stage) {
  switch (stage) {
    case ConnectionStage::delivering:
      return 3;
    case ConnectionStage::body:
      return 2;
    case ConnectionStage::head:
      return 1;
    default:
      return 0;
  }
}

bool overdue(const HeldConnection& c, const ConnectionCaps& caps) {
  return c.stage == ConnectionStage::body && c.waited >= caps.crowded_body;
}

// Marks the bodies on their way that are kept: the `kept_bodies_per_peer` oldest of each address
// among those that are not overdue.
std::vector<bool> kept_bodies(std::span<const HeldConnection> held, const ConnectionCaps& caps) {
  std::vector<std::size_t> bodies;
  for (std::size_t i = 0; i < held.size(); ++i)
    if (held[i].stage == ConnectionStage::body && !overdue(held[i], caps)) bodies.push_back(i);
  std::ranges::sort(bodies, {}, [&](std::size_t i) { return held[i].order; });
  std::map<std::string_view, std::size_t> seen;
  std::vector<bool> marks(held.size(), false);
  for (std::size_t i : bodies) marks[i] = seen[held[i].peer]++ < caps.kept_bodies_per_peer;
  return marks;
}

// Compared field by field, first to last; of two connections, the one of the larger rank is
// given up. `earliness` is larger for one accepted earlier: all else equal, the oldest goes.
struct GiveUpRank {
  bool overdue_body;
  bool idle;
  std::size_t peer_share;
  int stage_weight;
  std::uint64_t earliness;
  auto operator<=>(const GiveUpRank&) const = default;
};

}  // namespace

RoomForNewcomer make_room(std::span<const HeldConnection> held, std::string_view peer, ConnectionCaps caps) {
  std::map<std::string_view, std::size_t> share;
  for (const auto& c : held) ++share[c.peer];
  const bool peer_full = share[peer] >= caps.per_peer;
  if (!peer_full && held.size() < caps.total) return {};
  const std::vector<bool> kept = kept_bodies(held, caps);
  auto rank = [&](const HeldConnection& c) {
    return GiveUpRank{.overdue_body = overdue(c, caps),
                      .idle = c.stage == ConnectionStage::idle,
                      .peer_share = share[c.peer],
                      .stage_weight = stage_weight(c.stage),
                      .earliness = ~c.order};
  };
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < held.size(); ++i) {
    const auto& c = held[i];
    if (c.stage == ConnectionStage::handling || kept[i] || (peer_full && c.peer != peer)) continue;
    if (!chosen || rank(c) > rank(held[*chosen])) chosen = i;
  }
  return {chosen.has_value(), chosen};
}

}  // namespace tessivane::pairing
