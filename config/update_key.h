#pragma once
// The public key that update packages must be signed with: the Base64 text of a minisign
// public-key file (its comment line, naming key id B41F8384B0479E79, and its key line).
//
// Made once with tools/make-update-key.sh; the secret half is kept off the repository by the
// release maintainers.

#include <string_view>

namespace tessivane::config {

inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQjQxRjgzODRCMDQ3OUU3OQpSV1I1bmtld2hJTWZ0"
    "UGswRU5wVm9CTmxvZDBOTzZOZkx5aFNYSmhVOXhRcWFSRnlaQU16Qk84dgo=";

}  // namespace tessivane::config
