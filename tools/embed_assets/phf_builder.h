#pragma once
// Build-time construction of the perfect-hash tables that the shell looks keys up in.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shell/asset_table.h"

namespace tessivane::tools {

struct PhfLayout {
  std::uint64_t hash_key = 0;
  std::vector<shell::PhfDisplacement> displacements;
  // slot_order[s] = index (into the given keys) of the key that sits in slot s.
  std::vector<std::size_t> slot_order;
};

// A layout in which every key lands in its own slot; nullopt if no hash key within the search
// limit works (keys must be distinct). The search is deterministic, so builds are reproducible.
std::optional<PhfLayout> build_phf(const std::vector<std::string>& keys);

}  // namespace tessivane::tools
