#include "app/test_shell/address_file.h"

#include "app/test_shell/request_guard.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/folder.h"
#include "platform/run_files.h"

#include <cerrno>

namespace tessivane::app {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefix = "tessivane-panel-";
constexpr std::string_view kSuffix = ".html";
constexpr std::size_t kRandomLength = 16;
constexpr std::size_t kNameLength = kPrefix.size() + kRandomLength + kSuffix.size();

std::string because(const std::string& what, const platform::FileError& error) { return what + ": " + error.message; }

std::string file_name() { return std::string(kPrefix) + make_secret().substr(0, kRandomLength) + std::string(kSuffix); }

// Every folder on the way to the file, up to the root: one that another user may move away once
// the path is printed would let them put a page of their own at that path.
std::expected<void, std::string> check_folders_from(const fs::path& start, const fs::path& folder, unsigned user) {
  for (fs::path above = start; !above.empty(); above = above.parent_path()) {
    auto info = platform::folder_info(above);
    if (!info) return std::unexpected(because("cannot read the folder " + above.string(), info.error()));
    if (auto kept = platform::check_folder_above_private(*info, user); !kept)
      return std::unexpected("the folder " + above.string() + ", above " + folder.string() + ", " + kept.error());
    if (above == above.root_path()) break;
  }
  return {};
}

// The folders on the printed path, and where a link on it leads, the folders above its target.
std::expected<void, std::string> check_folders_above(const fs::path& folder, unsigned user) {
  const fs::path parent = folder.parent_path();
  if (auto named = check_folders_from(parent, folder, user); !named) return named;
  std::error_code ec;
  const fs::path real = fs::canonical(parent, ec);
  if (ec) return std::unexpected("cannot read the folder " + parent.string() + ": " + ec.message());
  return real == parent ? std::expected<void, std::string>{} : check_folders_from(real, folder, user);
}

// The folder itself, never a link at its name, and only when it is the user's alone: anyone else
// who may enter it could swap the file for a page of their own.
std::expected<platform::Folder, std::string> open_private_folder(const fs::path& folder, unsigned user) {
  auto opened = platform::Folder::open_entry(folder);
  if (!opened) return std::unexpected(because("cannot open the folder " + folder.string(), opened.error()));
  auto info = opened->info();
  if (!info) return std::unexpected(because("cannot read the folder " + folder.string(), info.error()));
  if (auto private_one = platform::check_private_folder(*info, user); !private_one)
    return std::unexpected("the folder " + folder.string() + " " + private_one.error());
  return std::move(*opened);
}

// The printed path must be one the system opens, and the signal handlers remove.
std::expected<void, std::string> check_length(const fs::path& folder) {
  const std::size_t longest = folder.string().size() + 1 + kNameLength;
  if (longest <= platform::kLongestPath) return {};
  return std::unexpected("the folder " + folder.string().substr(0, 40) +
                         "… is too long for the file: its path would be " + std::to_string(longest) +
                         " characters, and the system opens at most " + std::to_string(platform::kLongestPath));
}

std::expected<platform::Folder, std::string> usable_folder(const AddressFolder& folder) {
  if (auto fits = check_length(folder.path); !fits) return std::unexpected(fits.error());
  const unsigned user = platform::effective_user();
  if (auto safe = check_folders_above(folder.path, user); !safe) return std::unexpected(safe.error());
  if (folder.own) {
    auto made = platform::make_folder(folder.path, 0700);
    if (!made && made.error().code != EEXIST)
      return std::unexpected(because("cannot make " + folder.path.string(), made.error()));
  }
  return open_private_folder(folder.path, user);
}

}  // namespace

AddressFolder address_folder(std::string_view runtime_dir, std::string_view temporary_dir, unsigned user) {
  // "/run/user/1000/" names the same folder as "/run/user/1000", whose parent is the one to check.
  const auto without_end = [](std::string_view path) {
    while (path.size() > 1 && path.ends_with('/')) path.remove_suffix(1);
    return fs::path(path);
  };
  if (runtime_dir.starts_with('/')) return {without_end(runtime_dir), false};
  const fs::path temporary = temporary_dir.starts_with('/') ? without_end(temporary_dir) : fs::path("/tmp");
  return {temporary / ("tessivane-" + std::to_string(user)), true};
}

std::string address_file_page(std::string_view address) {
  const std::string to = text::html_escape(address);
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'\">\n"
         "<meta name=\"referrer\" content=\"no-referrer\">\n"
         "<meta http-equiv=\"refresh\" content=\"0; url=" +
         to +
         "\">\n<title>Tessivane</title></head>\n"
         "<body><p>Opening the Tessivane panel. If it does not open, <a href=\"" +
         to + "\">open it here</a>.</p></body></html>\n";
}

std::expected<platform::HeldEntry, std::string> write_address_file(const AddressFolder& folder,
                                                                   std::string_view address) {
  auto opened = usable_folder(folder);
  if (!opened) return std::unexpected(opened.error());
  // Files of runs that ended without removing theirs (killed, crashed).
  platform::remove_unheld_entries(folder.path, kPrefix, kSuffix);
  const std::string page = address_file_page(address);
  for (int tries = 0; tries < 8; ++tries) {
    const std::string name = file_name();
    auto written = platform::write_held_file(*opened, folder.path, name, 0600, page);
    if (written) return std::move(*written);
    if (written.error().code != EEXIST) return std::unexpected(because("cannot write " + name, written.error()));
  }
  return std::unexpected("every name tried in " + folder.path.string() + " was taken");
}

bool remove_address_file_on_exit_signals(const std::string& path) {
  return platform::remove_file_on_exit_signals(path);
}

void remove_address_file() { platform::remove_file_of_exit_signals(); }

}  // namespace tessivane::app
