#pragma once
// The policy source that admits one inline script or style by its content.

#include <string>
#include <string_view>

namespace tessivane::shell {

// "'sha256-" + Base64(SHA-256(bytes)) + "'".
std::string sha256_policy_source(std::string_view bytes);

}  // namespace tessivane::shell
