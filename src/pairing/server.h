#pragma once
// The pairing web server: HTTP/1.1 on one bound LAN address, serving the router of handlers.h
// until its stop signal fires (then it stops accepting, closes idle connections, lets requests in
// progress finish and ends) or until its hard limit has passed since it began (then it drops the
// listener at once). It is reachable from the LAN, so a request may carry at most a few KiB, its
// head and then its body must each arrive within seconds (a body within fewer once the page is
// full), and it holds a few hundred connections at most, never more than a third of the
// process's open files, a handful from any one address, and it gives up only connections that
// wait on their peer: a neighbour's slow connections, bodies it never sends, or answers it never
// reads, can neither shut the phone out nor use up the panel's own descriptors.

#include "pairing/connection_choice.h"
#include "pairing/handlers.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

namespace tessivane::pairing {

// A TCP listener bound to one IPv4 address with a port that the system chose.
class PairListener {
 public:
  struct Impl;
  explicit PairListener(std::unique_ptr<Impl> impl);
  PairListener(PairListener&&) noexcept;
  PairListener& operator=(PairListener&&) noexcept;
  ~PairListener();

  std::uint16_t port() const;
  Impl& impl() { return *impl_; }

 private:
  std::unique_ptr<Impl> impl_;
};

// Binds `ipv4` (host order) with port 0 on the runtime's I/O context. Fails with "Failed to bind
// LAN listener on {address}: {cause}" or "Failed to read bound address: {cause}".
std::expected<PairListener, std::string> bind_pair_listener(runtime::Runtime& runtime, std::uint32_t ipv4);

struct ServerLimits {
  std::size_t body_bytes = 4 * 1024;
  std::size_t header_bytes = 8 * 1024;
  // Connections open at once, from all peers and from one address. Beyond either, one that waits
  // on its peer is closed to make room (one of the peer's own when that peer is at its limit; the
  // choice is connection_choice.h's), or the new one when nothing may be given up. Six per
  // address is what browsers open to one host. The total leaves room beside the one body kept
  // for each address of a /24, so that neighbours who never send their bodies cannot fill it;
  // the server holds it to a third of the soft limit on open files that it finds at its start.
  std::size_t connections = 320;
  std::size_t connections_per_peer = 6;
  std::chrono::milliseconds idle{10'000};  // for the first byte of a request, the first one too
  std::chrono::milliseconds head{2'500};   // from that byte to the end of the request head
  // For the body once the head is in. A phone sends it at once, but a lossy Wi-Fi can hold a
  // segment back for retransmission timeouts of 1, 2 and 4 s. Once the page is full, a body has
  // `crowded_body` before its connection is the first to give way to a newcomer: the share of a
  // neighbour whose bodies never come is then held for that long only.
  std::chrono::milliseconds body{10'000};
  std::chrono::milliseconds crowded_body = ConnectionCaps{}.crowded_body;
  std::chrono::milliseconds write{10'000};  // to send an answer
};

// The server task. Writes "[pairing] server hard-stopped after {n}s (graceful shutdown hung)"
// when the hard limit ends it and "[pairing] server exited with error: {cause}" when accepting
// fails for good.
runtime::Task<void> run_pairing_server(PairListener listener, PairServerState state, runtime::Signal stop,
                                       std::chrono::milliseconds hard_limit, ServerLimits limits = {});

}  // namespace tessivane::pairing
