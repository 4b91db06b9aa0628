#pragma once
// The page bridge over the test shell's own HTTP routes, for a plain browser that has no init
// script to install one: the served page runs it inline before any script of its own, and the
// page's policy admits exactly that script by its hash.

#include "shell/assets.h"

#include <string>
#include <string_view>

namespace tessivane::app {

// The bridge's source text (http_bridge.js, embedded when the test shell is built).
std::string_view http_bridge_script();

// The policy source that admits the inline bridge: 'sha256-' and the Base64 digest of its text.
const std::string& http_bridge_hash();

// A served page gets the bridge as the first element of its head and the bridge's hash as a
// further source of its policy's script-src; every other answer is left as it is.
void add_http_bridge(shell::ServedResponse& response);

}  // namespace tessivane::app
