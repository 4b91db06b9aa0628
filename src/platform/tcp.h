#pragma once
// A one-way TCP exchange: connect, write some bytes, close without reading.

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tessivane::platform {

// Connects to host:port within `connect_timeout`, writes all of `bytes` with `write_timeout`
// per write, then closes. An error names the failed step.
std::expected<void, std::string> send_and_close(const std::string& host, std::uint16_t port,
                                                std::string_view bytes,
                                                std::chrono::milliseconds connect_timeout,
                                                std::chrono::milliseconds write_timeout);

}  // namespace tessivane::platform
