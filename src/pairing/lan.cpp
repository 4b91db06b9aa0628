/*
 * Filters an adapter list down to the IPv4 addresses a phone on the same network could reach,
 * orders them by lan_address_rank and then by numeric value, and drops repeats.
 * lan_ipv4_candidates only feeds it the platform's own adapter list. Failures come back as text
 * meant for the user: one for an unreadable list, one when nothing usable is left.
 */
#include "pairing/lan.h"

#include <algorithm>

namespace tessivane::pairing {
namespace {

constexpr std::string_view kNoLanAddress =
    "No usable IPv4 LAN interface found. Connect to a Wi-Fi or Ethernet network that provides an "
    "IPv4 address and try again. IPv6-only networks are not supported by phone QR pairing.";

bool is_usable(std::uint32_t a) {
  std::uint32_t first = a >> 24;
  bool loopback = first == 127;
  bool link_local = (a >> 16) == ((169u << 8) | 254u);
  bool docker_bridge = (a >> 16) == ((172u << 8) | 17u);
  return !loopback && !link_local && !docker_bridge && a != 0 && a != 0xFFFFFFFFu;
}

}  // namespace

int lan_address_rank(std::uint32_t a) {
  std::uint32_t first = a >> 24, second = (a >> 16) & 0xFF;
  if (first == 192 && second == 168) return 0;
  if (first == 10) return 1;
  // A /10 fixes only the top two bits of the second octet, so 100.64/10 covers second octets 64 to
  // 127.
  if (first == 100 && second >= 64 && second <= 127) return 3;
  if (first == 172 && second >= 16 && second <= 31) return 4;
  // Anything not matched above, public addresses included, ranks between 10/8 and 100.64/10.
  return 2;
}

std::string format_ipv4(std::uint32_t a) {
  return std::to_string(a >> 24) + "." + std::to_string((a >> 16) & 0xFF) + "." +
         std::to_string((a >> 8) & 0xFF) + "." + std::to_string(a & 0xFF);
}

std::expected<std::vector<std::uint32_t>, std::string> lan_ipv4_candidates_from(
    const std::expected<std::vector<platform::AdapterAddress>, std::string>& adapters) {
  // The enumeration's own error text is kept after a fixed prefix.
  if (!adapters) return std::unexpected("Unable to enumerate network interfaces: " + adapters.error());
  std::vector<std::uint32_t> kept;
  for (const auto& entry : *adapters)
    if (entry.ipv4 && is_usable(*entry.ipv4)) kept.push_back(*entry.ipv4);
  // Adapters without IPv4 are skipped, so an empty list, or one with only IPv6 or filtered
  // entries, ends here.
  if (kept.empty()) return std::unexpected(std::string(kNoLanAddress));
  std::sort(kept.begin(), kept.end(), [](std::uint32_t x, std::uint32_t y) {
    return std::pair(lan_address_rank(x), x) < std::pair(lan_address_rank(y), y);
  });
  kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
  return kept;
}

std::expected<std::vector<std::uint32_t>, std::string> lan_ipv4_candidates() {
  return lan_ipv4_candidates_from(platform::adapter_addresses());
}

}  // namespace tessivane::pairing
