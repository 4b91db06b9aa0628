#pragma once
// Starting, stopping, killing and inspecting the background service. The PID file beside the
// panel and the process table are the only record; every call blocks its caller.

#include "core/settings.h"
#include "service/status.h"

#include <cstdint>
#include <expected>
#include <string>

namespace tessivane::service {

// True when `pid` is a live process of the service's image. Never an error.
bool is_service_running(const Settings& settings, std::uint32_t pid);

// Launches the service through its launcher and waits (up to 80 × 100 ms) for its PID file.
std::expected<ServiceStatus, std::string> start(const Settings& settings);

// Asks the service to shut down, and kills its process tree when it is still there after 2 s.
std::expected<void, std::string> stop(const Settings& settings);

// Kills every process of the service's image with its descendants.
std::expected<void, std::string> force_kill(const Settings& settings);

// Reads the PID file and the process table; removes a stale PID file.
std::expected<ServiceStatus, std::string> status(const Settings& settings);

// stop (a "not be running" error is no obstacle), then start.
std::expected<ServiceStatus, std::string> restart(const Settings& settings);

}  // namespace tessivane::service
