#pragma once
// Choosing the LAN IPv4 address that a phone on the same network is most likely to reach.

#include "platform/network.h"

#include <cstdint>
#include <expected>
#include <string>
#include <vector>

namespace tessivane::pairing {

// Lower is preferred: 192.168/16 0, 10/8 1, other 2, 100.64/10 3, 172.16/12 4.
int lan_address_rank(std::uint32_t ipv4);

// Dotted decimal of a host-order IPv4 number.
std::string format_ipv4(std::uint32_t ipv4);

// The usable IPv4 addresses of an adapter list, best first, without duplicates, or the texts
// for an unreadable list and for a computer without a usable address.
std::expected<std::vector<std::uint32_t>, std::string> lan_ipv4_candidates_from(
    const std::expected<std::vector<platform::AdapterAddress>, std::string>& adapters);

// The same for the system's own adapters.
std::expected<std::vector<std::uint32_t>, std::string> lan_ipv4_candidates();

}  // namespace tessivane::pairing
