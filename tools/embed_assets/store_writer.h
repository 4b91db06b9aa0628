#pragma once
// Writes the asset store as a C++ source file of static data.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "phf_builder.h"
#include "shell/asset_table.h"

namespace tessivane::tools {

struct StoredAsset {
  std::string key;
  std::vector<unsigned char> brotli;
  std::size_t plain_size = 0;
};

struct StoredHash {
  shell::CspHashKind kind;
  std::string source;
};

struct StoredPage {
  std::string key;
  std::vector<StoredHash> hashes;
};

struct StoreData {
  std::vector<StoredAsset> assets;  // in key order
  PhfLayout asset_layout;
  std::vector<StoredHash> global_hashes;
  std::vector<StoredPage> pages;  // in key order
  PhfLayout page_layout;
};

// `function` is the qualified name of the generated `shell::AssetTable NAME()`; `include` an
// optional header that declares it.
std::string write_store_source(const StoreData& store, std::string_view function,
                               std::string_view include);

}  // namespace tessivane::tools
