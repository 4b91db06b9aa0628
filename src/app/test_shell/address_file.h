#pragma once
// A private file that holds a page sending the browser on to the page's address with its token.
// A browser started with the address as its argument shows the token to every local user in its
// command line; started with this file's path it shows only the path. The file is the user's
// alone (mode 0600) in the user's runtime folder, $XDG_RUNTIME_DIR, or where that is unset in a
// folder of our own, `$TMPDIR/tessivane-UID` (else /tmp), made 0700. The folder is checked to be
// the user's alone, and every folder above it to be the user's or the system's and closed to
// others' writing unless sticky: whoever may rename a folder on the printed path can put a page
// of their own at that path once it is printed.

#include "platform/run_files.h"

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace tessivane::app {

struct AddressFolder {
  std::filesystem::path path;
  bool own = false;  // the folder of our own in the temporary folder: made when missing
};

// The folder for the file, from the values of XDG_RUNTIME_DIR and TMPDIR at the start (empty when
// unset; a relative one counts as unset, as for every reader of them) and the user's number.
AddressFolder address_folder(std::string_view runtime_dir, std::string_view temporary_dir, unsigned user);

// The page's text: it goes on to `address` at once by a refresh, and needs no script.
std::string address_file_page(std::string_view address);

// Writes the page for `address` to a new file of its own in `folder`, first removing the files
// there of runs that have ended; yields the file, held for as long as the run keeps it, or why
// there is none. A name that is taken (whatever is there) is never opened: another name is tried.
std::expected<platform::HeldEntry, std::string> write_address_file(const AddressFolder& folder,
                                                                   std::string_view address);

// Installs handlers of SIGINT, SIGTERM, SIGHUP and SIGQUIT that remove the file at `path` before
// the signal ends the process (false, and none installed, for a path longer than the system
// opens); remove_address_file() removes it at once. One file per process.
[[nodiscard]] bool remove_address_file_on_exit_signals(const std::string& path);
void remove_address_file();

}  // namespace tessivane::app
