// embed-assets: turns the built web UI (the Vite output folder) into the panel's asset store,
// a C++ source of static data: every file as one Brotli stream keyed by its request path, a
// perfect-hash lookup table, the global script hashes and the page hashes of the policy.
//
//   embed-assets --dist DIR --out FILE.cpp --function NS::NAME [--include HEADER]

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "codec.h"
#include "shell/policy_hash.h"
#include "page_scan.h"
#include "phf_builder.h"
#include "store_writer.h"

namespace fs = std::filesystem;
using namespace tessivane::tools;

namespace {

struct Options {
  fs::path dist;
  fs::path out;
  std::string function;
  std::string include;
};

Options parse_options(int argc, char** argv) {
  Options options;
  // Flags are read as flag–value pairs. A trailing flag with no value fails the i + 1 < argc test
  // and is ignored, and a repeated flag keeps its last value.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    if (flag == "--dist") options.dist = argv[i + 1];
    else if (flag == "--out") options.out = argv[i + 1];
    else if (flag == "--function") options.function = argv[i + 1];
    else if (flag == "--include") options.include = argv[i + 1];
    else throw std::runtime_error("unknown option " + std::string(flag));
  }
  // --include alone is optional; when it is absent, it stays empty and is passed on to
  // write_store_source as is.
  if (options.dist.empty() || options.out.empty() || options.function.empty()) {
    throw std::runtime_error("usage: embed-assets --dist DIR --out FILE --function NAME [--include HEADER]");
  }
  return options;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path.string());
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Request path -> plain bytes of every regular file under the output folder, in key order.
std::map<std::string, std::string> read_dist(const fs::path& dist) {
  // A dist folder without index.html is refused before any file is read, with the message naming
  // how to produce the build.
  if (!fs::is_regular_file(dist / "index.html")) {
    throw std::runtime_error("no built web UI in " + dist.string() +
                             " (index.html is missing): run `npm run build` in ui/, or configure "
                             "with -DTESSIVANE_BUILD_UI=ON and npm installed");
  }
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    // Each key is "/" plus the path relative to dist with forward slashes, e.g. dist/assets/app.js
    // becomes /assets/app.js. std::map keeps the keys sorted, which fixes the order of assets and
    // pages in the store.
    files["/" + fs::relative(entry.path(), dist).generic_string()] = read_file(entry.path());
  }
  return files;
}

// The extension only picks the Brotli mode hint, and the match is case-sensitive, so /a.JS is
// compressed as generic.
bool is_text(std::string_view key) {
  for (std::string_view ext : {".html", ".js", ".mjs", ".css", ".json", ".svg", ".txt"}) {
    if (key.ends_with(ext)) return true;
  }
  return false;
}

// Each inline script and style block of the page becomes one hash entry, scripts first, each group
// in document order.
StoredPage page_entry(const std::string& key, const std::string& html) {
  StoredPage page{key, {}};
  const InlineBlocks blocks = find_inline_blocks(html);
  for (const auto& script : blocks.scripts) {
    page.hashes.push_back({tessivane::shell::CspHashKind::script, tessivane::shell::sha256_policy_source(script)});
  }
  for (const auto& style : blocks.styles) {
    page.hashes.push_back({tessivane::shell::CspHashKind::style, tessivane::shell::sha256_policy_source(style)});
  }
  return page;
}

PhfLayout layout_for(const std::vector<std::string>& keys) {
  auto layout = build_phf(keys);
  if (!layout) throw std::runtime_error("no perfect-hash layout found for the asset keys");
  return *layout;
}

StoreData build_store(const std::map<std::string, std::string>& files) {
  StoreData store;
  std::vector<std::string> asset_keys, page_keys;
  for (const auto& [key, plain] : files) {
    const BrotliMode mode = is_text(key) ? BrotliMode::text : BrotliMode::generic;
    store.assets.push_back({key, brotli_compress(plain, mode), plain.size()});
    asset_keys.push_back(key);
    if (key.ends_with(".js") || key.ends_with(".mjs")) {
      // The whole contents of each .js and .mjs file go into the global hash list rather than into
      // a page's list.
      store.global_hashes.push_back({tessivane::shell::CspHashKind::script, tessivane::shell::sha256_policy_source(plain)});
    }
    if (key.ends_with(".html")) {
      store.pages.push_back(page_entry(key, plain));
      page_keys.push_back(key);
    }
  }
  // Both layouts are built from keys in map order, so slot_order indexes into the same order as
  // store.assets and store.pages.
  store.asset_layout = layout_for(asset_keys);
  store.page_layout = layout_for(page_keys);
  return store;
}

void write_atomically(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The text goes to a temporary file beside the target, which is then renamed over it. A failed
  // write therefore leaves the previous output in place rather than a partial file.
  const fs::path temporary = path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    // The inner block closes the stream before the rename. flush reports any earlier write failure
    // through the stream state.
    if (!out.flush()) throw std::runtime_error("cannot write " + temporary.string());
  }
  fs::rename(temporary, path);
}

void print_summary(const StoreData& store) {
  std::size_t stored = 0, plain = 0;
  for (const StoredAsset& asset : store.assets) {
    std::cout << "  " << asset.key << ": " << asset.brotli.size() << " stored, " << asset.plain_size
              << " plain\n";
    stored += asset.brotli.size();
    plain += asset.plain_size;
  }
  // The totals sum the compressed and plain sizes over all assets.
  std::cout << "  total: " << stored << " stored bytes for " << plain << " plain bytes\n";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const Options options = parse_options(argc, argv);
    const StoreData store = build_store(read_dist(options.dist));
    write_atomically(options.out, write_store_source(store, options.function, options.include));
    std::cout << "embed-assets: " << store.assets.size() << " files from " << options.dist.string() << "\n";
    print_summary(store);
    return 0;
  } catch (const std::exception& error) {
    std::cerr << "embed-assets: " << error.what() << "\n";
    return 1;
  }
}
