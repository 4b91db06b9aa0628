#pragma once
// Which connection the pairing page gives up when a newcomer needs room. The page protects the
// work it is doing itself and a request whose head is complete, not a peer's slowness: a
// connection whose request is being handled is never given up, nor the oldest body on its way
// of each address (a phone sends one form at a time, its body right behind its head) while it is
// within the time a full page keeps a body; the others wait on their peer and can be. A body past
// that time goes first of all: a page with room waits longer for a body that a lossy Wi-Fi holds
// back, a full one gives it the short deadline that no bodiless neighbour can outlast. Then idle
// connections; then the peer holding the most connections; then an answer its peer does not
// read, then a further body of one address, then a head still on its way; then the oldest.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace tessivane::pairing {

// Where a connection stands, as far as giving it up goes.
enum class ConnectionStage {
  idle,        // nothing of a request has come yet
  head,        // its peer is sending a request head
  body,        // the head is in and its body is on its way
  handling,    // the server is working out the answer
  delivering,  // the answer waits for its peer to read it
};

struct HeldConnection {
  std::string_view peer;  // the address it came from
  ConnectionStage stage = ConnectionStage::idle;
  std::uint64_t order = 0;              // lower was accepted earlier
  std::chrono::milliseconds waited{0};  // at its stage: for a body on its way, since its head was in
};

struct ConnectionCaps {
  std::size_t total = 0;     // connections open at once
  std::size_t per_peer = 0;  // of them from one address
  // Bodies on their way from one address that are kept whatever comes, its oldest first. A
  // server whose `total` exceeds this many for every address of its network always has room
  // to give up for a newcomer, however many neighbours leave their bodies unsent.
  std::size_t kept_bodies_per_peer = 1;
  // How long a full page keeps a body on its way once its head is in; past it, the body is the
  // first to give way to a newcomer. The page's one default for it (ServerLimits takes it).
  std::chrono::milliseconds crowded_body{3'000};
};

// What taking a newcomer from `peer` costs, given the connections `held` now.
struct RoomForNewcomer {
  bool admit = true;
  std::optional<std::size_t> give_up;  // index into `held` of the connection to close
};

// Room when both caps leave it. A peer at its own cap gives up one of its own; a full server
// takes one from anybody. When nothing may be given up, the newcomer is not admitted.
RoomForNewcomer make_room(std::span<const HeldConnection> held, std::string_view peer, ConnectionCaps caps);

}  // namespace tessivane::pairing
