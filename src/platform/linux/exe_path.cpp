/*
 * Reads the /proc/self/exe link, which Linux points at this process's executable; failure answers
 * the error text.
 */
#include "platform/exe_path.h"

#include <system_error>

namespace tessivane::platform {

std::expected<std::filesystem::path, std::string> current_exe_path() {
  std::error_code ec;
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return std::unexpected(ec.message());
  return path;
}

}  // namespace tessivane::platform
