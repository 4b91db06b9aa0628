/*
 * Finds the contents of script and style elements by plain text search over a lower-cased copy of
 * the page. Lower-casing keeps every byte offset, so the found offsets slice the original bytes
 * unchanged. find_inline_blocks runs element_contents once per tag name, and has_src_attribute
 * decides which script tags are skipped as external.
 */
#include "page_scan.h"

#include <algorithm>
#include <cctype>

namespace tessivane::tools {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool has_src_attribute(std::string_view tag) {
  // A match counts only if src is preceded by whitespace and followed by optional whitespace and
  // '='. So <script src = "a.js"> matches, while data-src= or a bare src does not.
  for (std::size_t at = tag.find("src"); at != std::string_view::npos; at = tag.find("src", at + 1)) {
    const bool word_start = at > 0 && std::isspace(static_cast<unsigned char>(tag[at - 1]));
    std::size_t after = at + 3;
    while (after < tag.size() && std::isspace(static_cast<unsigned char>(tag[after]))) ++after;
    if (word_start && after < tag.size() && tag[after] == '=') return true;
  }
  return false;
}

// Contents of every <name ...>…</name> element; elements with a src attribute are skipped when
// `skip_external` is set. Matching is case-insensitive; the contents keep their exact bytes.
std::vector<std::string> element_contents(std::string_view html, std::string_view name,
                                          bool skip_external) {
  const std::string folded = lower(html);
  const std::string open = "<" + std::string(name);
  const std::string close = "</" + std::string(name);
  std::vector<std::string> blocks;
  std::size_t at = folded.find(open);
  while (at != std::string::npos) {
    const std::size_t after_name = at + open.size();
    // whole_name rejects longer tag names such as <scripts or <style-x, while <script> and <script
    // type=...> pass.
    const bool whole_name = after_name < folded.size() &&
                            (folded[after_name] == '>' || std::isspace(static_cast<unsigned char>(folded[after_name])));
    const std::size_t tag_end = folded.find('>', at);
    // An unclosed tag or a missing closing tag ends the scan, and any later elements are not
    // looked at.
    if (tag_end == std::string::npos) break;
    const std::size_t end = folded.find(close, tag_end);
    if (end == std::string::npos) break;
    const std::string_view tag = std::string_view(folded).substr(at, tag_end - at);
    // An empty element such as <script></script> yields no block.
    if (whole_name && !(skip_external && has_src_attribute(tag)) && end > tag_end + 1) {
      blocks.emplace_back(html.substr(tag_end + 1, end - tag_end - 1));
    }
    // The search resumes after the closing tag, so an opening name inside a block's text is never
    // taken as a new element.
    at = folded.find(open, end);
  }
  return blocks;
}

}  // namespace

InlineBlocks find_inline_blocks(std::string_view html) {
  return {element_contents(html, "script", true), element_contents(html, "style", false)};
}

}  // namespace tessivane::tools
