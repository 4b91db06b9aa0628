/*
 * Builds a mkdtemp pattern under $TMPDIR, or under /tmp when it is unset or empty, and returns the
 * folder that mkdtemp creates.
 */
#include "temp_folder.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace tessivane::fakes {

std::filesystem::path make_private_dir(const std::string& prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + "-XXXXXX";
  if (!::mkdtemp(pattern.data()))
    throw std::runtime_error("cannot make a temporary folder " + pattern + ": " + std::strerror(errno));
  return pattern;
}

}  // namespace tessivane::fakes
