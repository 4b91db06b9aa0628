#pragma once
// Small helpers that many tests share: a temporary folder of the test's own.

#include <filesystem>
#include <string>

namespace tessivane::fakes {

// A fresh folder of this user's alone (mode 0700) under $TMPDIR (or /tmp), named `prefix`, a
// dash and a random tail; throws std::runtime_error with the cause when none can be made. The
// caller removes it.
std::filesystem::path make_private_dir(const std::string& prefix);

}  // namespace tessivane::fakes
