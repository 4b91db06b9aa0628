#pragma once
// A private file that holds a page sending the browser on to the page's address with its token.
// A browser started with the address as its argument shows the token to every local user in its
// command line; started with this file's path it shows only the path. The file is the user's
// alone (mode 0600) in the user's runtime folder, $XDG_RUNTIME_DIR, or where that is unset in a
// folder of our own, `$TMPDIR/tessivane-UID` (else /tmp), made 0700 and checked to be the user's
// alone before use.

#include <expected>
#include <string>
#include <string_view>

namespace tessivane::app {

// The page's text: it goes on to `address` at once by a refresh, and needs no script.
std::string address_file_page(std::string_view address);

// Writes the page for `address` to a new file of its own; yields the file's path, or why there is
// none. A name that is taken (whatever is there) is never opened: another name is tried.
std::expected<std::string, std::string> write_address_file(std::string_view address);

// Removes the file at `path` when the process ends by SIGINT, SIGTERM or SIGHUP (the process still
// ends by that signal), or when remove_address_file() is called. One file per process.
void remove_address_file_at_exit(const std::string& path);
void remove_address_file();

}  // namespace tessivane::app
