#pragma once
// The store of embedded web files: static, read-only data produced when the panel is built
// (tools/embed-assets). Each file is one Brotli stream keyed by its request path; lookups go
// through a perfect-hash table, so finding a key costs one hash and one comparison.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tessivane::shell {

enum class CspHashKind { script, style };

// A policy source such as 'sha256-…' (53 characters for SHA-256) and the directive it joins.
struct CspHash {
  CspHashKind kind;
  std::string_view source;
};

struct AssetEntry {
  std::string_view key;                   // request path, "/" first
  std::span<const unsigned char> brotli;  // one Brotli stream of the plain bytes
  std::size_t plain_size;
};

struct PageHashes {
  std::string_view key;  // request path of an HTML page
  std::span<const CspHash> hashes;
};

struct PhfDisplacement {
  std::uint32_t d1;
  std::uint32_t d2;
};

// A perfect-hash map: the hash key, the displacement pairs (one per bucket) and the entries in
// slot order. Every Entry has a member `key`.
template <class Entry>
struct PhfMap {
  std::uint64_t hash_key = 0;
  std::span<const PhfDisplacement> displacements;
  std::span<const Entry> entries;
};

struct AssetTable {
  PhfMap<AssetEntry> assets;
  std::span<const CspHash> global_hashes;  // belong to every page
  PhfMap<PageHashes> page_hashes;          // belong to one page alone
};

struct PhfHashes {
  std::uint32_t g;   // picks the bucket
  std::uint32_t f1;  // scaled by the bucket's first displacement
  std::uint32_t f2;
};

constexpr std::uint64_t phf_mix(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// One pass over the key's bytes; the three parts come from two finalisations of that one value.
constexpr PhfHashes phf_hash(std::uint64_t hash_key, std::string_view text) {
  std::uint64_t h = 0xcbf29ce484222325ULL ^ phf_mix(hash_key);
  for (char c : text) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  const std::uint64_t a = phf_mix(h);
  const std::uint64_t b = phf_mix(a ^ 0x9e3779b97f4a7c15ULL);
  return {static_cast<std::uint32_t>(a >> 32), static_cast<std::uint32_t>(a),
          static_cast<std::uint32_t>(b)};
}

constexpr std::size_t phf_slot(const PhfHashes& h, std::span<const PhfDisplacement> displacements,
                               std::size_t size) {
  const PhfDisplacement& d = displacements[h.g % displacements.size()];
  const std::uint32_t mixed = d.d2 + h.f1 * d.d1 + h.f2;  // wraps modulo 2^32 by design
  return mixed % size;
}

template <class Entry>
constexpr const Entry* phf_find(const PhfMap<Entry>& map, std::string_view key) {
  if (map.entries.empty() || map.displacements.empty()) return nullptr;
  const Entry& entry =
      map.entries[phf_slot(phf_hash(map.hash_key, key), map.displacements, map.entries.size())];
  return entry.key == key ? &entry : nullptr;
}

}  // namespace tessivane::shell
