/*
 * Searches for a perfect hash. The keys are hashed with a candidate hash key and grouped by their
 * g hash into buckets of about five keys each. The buckets are placed largest first, each with the
 * first displacement pair that gives every member a free slot of its own among n slots. If any
 * bucket cannot be placed, the next hash key is tried, up to 100,000 of them. Slots come from
 * shell::phf_slot, the same function the lookup side calls.
 */
#include "phf_builder.h"

#include <algorithm>
#include <numeric>

namespace tessivane::tools {
namespace {

constexpr std::size_t kKeysPerBucket = 5;
constexpr std::uint64_t kHashKeyAttempts = 100'000;

// Finds a displacement pair that puts every member of the bucket into a free slot of its own.
bool place_bucket(const std::vector<std::size_t>& members,
                  const std::vector<shell::PhfHashes>& hashes, std::vector<bool>& taken,
                  shell::PhfDisplacement& chosen, std::vector<std::size_t>& slot_of) {
  const std::size_t n = taken.size();
  std::vector<std::size_t> slots(members.size());
  // Pairs are tried in the order (0,0), (0,1) … up to n² pairs. Each member's slot must be untaken
  // and must differ from the slots of the members before it in this bucket.
  for (std::uint32_t d1 = 0; d1 < n; ++d1) {
    for (std::uint32_t d2 = 0; d2 < n; ++d2) {
      const shell::PhfDisplacement d{d1, d2};
      bool fits = true;
      for (std::size_t i = 0; i < members.size() && fits; ++i) {
        slots[i] = shell::phf_slot(hashes[members[i]], std::span{&d, 1}, n);
        fits = !taken[slots[i]] && std::find(slots.begin(), slots.begin() + i, slots[i]) ==
                                       slots.begin() + i;
      }
      if (!fits) continue;
      for (std::size_t i = 0; i < members.size(); ++i) {
        taken[slots[i]] = true;
        slot_of[members[i]] = slots[i];
      }
      chosen = d;
      return true;
    }
  }
  return false;
}

std::optional<PhfLayout> try_hash_key(const std::vector<std::string>& keys, std::uint64_t hash_key) {
  const std::size_t n = keys.size();
  // Ceiling division: 12 keys give 3 buckets and 10 keys give 2.
  const std::size_t bucket_count = (n + kKeysPerBucket - 1) / kKeysPerBucket;
  std::vector<shell::PhfHashes> hashes;
  std::vector<std::vector<std::size_t>> buckets(bucket_count);
  for (std::size_t i = 0; i < n; ++i) {
    hashes.push_back(shell::phf_hash(hash_key, keys[i]));
    buckets[hashes.back().g % bucket_count].push_back(i);
  }
  std::vector<std::size_t> order(bucket_count);
  std::iota(order.begin(), order.end(), 0);
  // The largest buckets go first, while most slots are still free. stable_sort keeps ties in
  // bucket-index order, so the result stays deterministic.
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return buckets[a].size() > buckets[b].size(); });

  PhfLayout layout{hash_key, std::vector<shell::PhfDisplacement>(bucket_count), {}};
  std::vector<bool> taken(n, false);
  std::vector<std::size_t> slot_of(n);
  for (std::size_t b : order) {
    if (!place_bucket(buckets[b], hashes, taken, layout.displacements[b], slot_of)) return std::nullopt;
  }
  layout.slot_order.resize(n);
  // Inverts slot_of. Since all n keys hold distinct slots among n, every slot receives exactly one
  // key.
  for (std::size_t i = 0; i < n; ++i) layout.slot_order[slot_of[i]] = i;
  return layout;
}

}  // namespace

std::optional<PhfLayout> build_phf(const std::vector<std::string>& keys) {
  // An empty key list returns at once, because bucket_count would be zero and the modulo in
  // try_hash_key would divide by it.
  if (keys.empty()) return PhfLayout{};
  for (std::uint64_t hash_key = 0; hash_key < kHashKeyAttempts; ++hash_key) {
    if (auto layout = try_hash_key(keys, hash_key)) return layout;
  }
  return std::nullopt;
}

}  // namespace tessivane::tools
