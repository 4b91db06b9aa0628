/*
 * Builds the start-failure message from the service's stderr log. Escape sequences are stripped
 * and stack-frame and banner lines skipped. The first remaining line, minus leading "error: "
 * prefixes, becomes the message; otherwise up to 300 characters of the log are quoted.
 */
#include "service/diagnosis.h"

#include "core/text.h"

namespace tessivane::service {
namespace {

constexpr char kEsc = '\x1b';

bool is_parameter_or_intermediate(char c) { return c >= 0x20 && c <= 0x3F; }
bool is_final(char c) { return c >= 0x40 && c <= 0x7E; }

// Repeated prefixes go too: "error: error: bad key" becomes "bad key".
std::string_view without_error_prefixes(std::string_view line) {
  line = text::trim(line);
  while (line.starts_with("error: ")) line.remove_prefix(7);
  return text::trim(line);
}

}  // namespace

std::string strip_ansi(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] != kEsc) {
      out += text[i++];
      continue;
    }
    ++i;  // the ESC itself is always dropped
    // ESC without '[' is dropped alone; with '[' the parameter bytes and one final byte go too, so
    // "\x1b[31mred" becomes "red".
    if (i >= text.size() || text[i] != '[') continue;
    ++i;
    while (i < text.size() && is_parameter_or_intermediate(text[i])) ++i;
    if (i < text.size() && is_final(text[i])) ++i;
  }
  return out;
}

std::optional<std::string> first_error_line(std::string_view text) {
  std::size_t pos = 0;
  // The <= lets an empty text or a final unterminated line be examined; a returned line keeps its
  // spaces but loses a trailing '\r'.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    std::string_view line = text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    if (line.ends_with('\r')) line.remove_suffix(1);
    std::string_view trimmed = text::trim(line);
    if (!trimmed.empty() && !trimmed.starts_with("at ") && !trimmed.starts_with("Bun v"))
      return std::string(line);
    if (end == std::string_view::npos) break;
    pos = end + 1;
  }
  return std::nullopt;
}

std::string immediate_exit_text(const std::optional<std::string>& stderr_log) {
  std::string_view trimmed = stderr_log ? text::trim(*stderr_log) : std::string_view{};
  if (trimmed.empty()) return "Service started but exited immediately. Check logs or .env configuration.";
  std::string log = strip_ansi(trimmed);
  auto line = first_error_line(log);
  std::string message = line ? std::string(without_error_prefixes(*line)) : "Unknown error";
  // A line that was only "error: " leaves an empty message and falls through to the raw excerpt.
  if (!message.empty() && message != "Unknown error") return "Service failed to start:\n" + message;
  return "Service crashed on startup:\n" + std::string(text::trim(text::first_chars(log, 300)));
}

}  // namespace tessivane::service
