#pragma once
// The public key that update packages must be signed with: the Base64 text of a minisign
// public-key file (its comment line and its key line).
//
// Placeholder: the key below belongs to a throwaway pair whose secret half was destroyed, so no
// package verifies against it. Replace this one constant with the product's signing key.

#include <string_view>

namespace tessivane::config {

inline constexpr std::string_view kUpdatePublicKey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgOEM0RjkyNjAxQzZFMjExRApSV1FkSVc0Y1lKSlBq"
    "TkloVEFXT3k1S1VwWEtBN3pFTFpxQVp3d0RNU2tjdVVtcHYwUTNIV1BDOQo=";

}  // namespace tessivane::config
