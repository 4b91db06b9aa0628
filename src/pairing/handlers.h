#pragma once
// What the pairing web site answers: the router of its one route `/pair`, the token form (GET),
// the token submit (POST) with its wait for the worker's first result, and the progress probe.

#include "pairing/pages.h"
#include "pairing/state.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tessivane::pairing {

// The router's state, cloned into every request.
struct PairServerState {
  Deps deps;
  SharedPairingState state;
};

// What one look at the session tells the submit handler.
struct PairProgress {
  enum class Kind { pending, ready, failed, superseded };
  Kind kind = Kind::pending;
  std::string bot_username;  // ready
  std::string start_param;   // ready
  std::string failure;       // failed
};

PairProgress poll_pair_progress(PairingState& state, std::uint64_t generation);

PageReply handle_pair_page(const PairServerState& server, const PairQuery& query);

// Accepts a valid token for the waiting session, starts the worker, then waits up to about 20 s
// for the bot's deep link (or a failure) and answers the page for what it found.
runtime::Task<PageReply> handle_pair_submit(PairServerState server, PairForm form);

// `/pair` with GET (and HEAD) and POST; 405 for another method there, 404 for another path,
// both with an empty body.
runtime::Task<PageReply> route_pair_request(PairServerState server, std::string method,
                                            std::string target,
                                            std::optional<std::string> content_type,
                                            std::string body);

}  // namespace tessivane::pairing
