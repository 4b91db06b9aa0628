#pragma once
// Finds the inline scripts and style elements of an HTML page, whose contents need their own
// policy hashes (external scripts are covered by 'self').

#include <string>
#include <string_view>
#include <vector>

namespace tessivane::tools {

struct InlineBlocks {
  std::vector<std::string> scripts;
  std::vector<std::string> styles;
};

InlineBlocks find_inline_blocks(std::string_view html);

}  // namespace tessivane::tools
