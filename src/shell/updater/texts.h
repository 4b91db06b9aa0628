/*
 * Builds each error text of the update service from a fixed prefix that names the failed step,
 * followed by the cause the caller passes in.
 */
#pragma once
// Every error text of the update service, built in one place: a prefix naming the failed step,
// then the cause.

#include <string>
#include <string_view>

namespace tessivane::updater::texts {

inline std::string bad_public_key(std::string_view cause) { return "Invalid update public key: " + std::string(cause); }
inline std::string bad_setup(std::string_view cause) { return "Update service not configured: " + std::string(cause); }
inline std::string manifest_unreachable(std::string_view cause) {
  return "Could not fetch the update manifest: " + std::string(cause);
}
// The status comes first, then the server's reason phrase: 503 with Service Unavailable gives "The
// update server answered HTTP 503 Service Unavailable".
inline std::string manifest_status(long status, std::string_view reason) {
  return "The update server answered HTTP " + std::to_string(status) + " " + std::string(reason);
}
inline std::string bad_manifest(std::string_view cause) { return "Invalid update manifest: " + std::string(cause); }
inline std::string download_failed(std::string_view cause) {
  return "Could not download the update: " + std::string(cause);
}
inline std::string signature_rejected(std::string_view cause) {
  return "Update signature rejected: " + std::string(cause);
}
inline std::string installer_failed(std::string_view cause) {
  return "Could not start the installer: " + std::string(cause);
}
// Points the page back to check, since rids are handed out only there.
inline std::string unknown_update(unsigned long long rid) {
  return "No update with resource id " + std::to_string(rid) + ": check for updates first";
}
inline std::string not_downloaded(unsigned long long rid) {
  return "The update with resource id " + std::to_string(rid) + " has not been downloaded";
}
// Names the argument, the command and what was expected: ("rid", "install", "a resource id") reads
// "invalid args `rid` for command `install`: expected a resource id".
inline std::string invalid_argument(std::string_view name, std::string_view command, std::string_view expected) {
  return "invalid args `" + std::string(name) + "` for command `" + std::string(command) + "`: expected " +
         std::string(expected);
}

}  // namespace tessivane::updater::texts
