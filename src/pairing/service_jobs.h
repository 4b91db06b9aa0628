#pragma once
// The pairing flow's service jobs on the blocking pool. While a stop or start that the worker
// began is running, the record holds its completion signal, so that the cancel reset's own
// restart waits for it instead of racing it (a blocking job runs to its end even when the task
// that awaits it has been aborted).

#include "pairing/state.h"

#include <expected>
#include <optional>
#include <string>

namespace tessivane::pairing {

// Sets the signal when the job ends, however it ends.
struct SetOnExit {
  std::optional<runtime::Signal> signal;
  ~SetOnExit() {
    if (signal) signal->set();
  }
};

// A fresh completion signal stored in the record of `track` (none without a record).
std::optional<runtime::Signal> register_service_job(PairingState* track);

// probe_service_health on the blocking pool; a job that cannot be joined counts as no answer.
runtime::Task<bool> probe_service(Deps deps);

// service::stop on the blocking pool, tracked in the record.
runtime::Task<runtime::Outcome<std::expected<void, std::string>>> run_service_stop(Deps deps,
                                                                                 SharedPairingState track);

// start_service_after_pairing, tracked in the record of `track` when one is given.
runtime::Task<std::expected<void, std::string>> start_service_after_pairing(Deps deps,
                                                                            SharedPairingState track);

}  // namespace tessivane::pairing
