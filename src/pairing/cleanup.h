#pragma once
// Ending a pairing session from outside the worker: the cancel reset behind cancel_pairing and
// the exit clean-up, and the phase-1 timer that expires a session without a token.

#include "pairing/state.h"

#include <cstdint>

namespace tessivane::pairing {

// Resets the record to idle (advancing the generation when anything was active), stops the web
// server and the timer, aborts the worker and waits up to 15 s for it, and starts the service
// when pairing had stopped it. Never fails.
runtime::Task<void> cancel_session(Deps deps, SharedPairingState state);

// Sleeps the phase-1 limit, then expires the session if `generation` is still current and the
// session still waits for its token (event pair-timeout "phase1").
runtime::Task<void> phase1_timeout_task(Deps deps, SharedPairingState state, std::uint64_t generation);

// True when the status was `complete` before the reset; then runs cancel_session.
runtime::Task<bool> shutdown_cleanup(Deps deps, SharedPairingState state);

// The same for the main thread's close hook: blocks until the clean-up has ended.
bool shutdown_cleanup_blocking(Deps deps, SharedPairingState state);

}  // namespace tessivane::pairing
