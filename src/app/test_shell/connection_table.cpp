/*
 * Every method takes one mutex, and closers are run or destroyed only after it is released. A
 * closer that calls back into remove therefore cannot deadlock.
 */
#include "app/test_shell/connection_table.h"

#include <algorithm>

namespace tessivane::app {

// A capacity of zero is raised to one, so at least one connection always fits.
ConnectionTable::ConnectionTable(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {}

std::optional<std::uint64_t> ConnectionTable::add(Closer close) {
  Closer evicted;
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (entries_.size() >= capacity_) {
      // Entries are appended in id order, so the first one not admitted is the oldest.
      auto victim = std::ranges::find(entries_, false, &Entry::admitted);
      // When every place is held by an admitted connection, the newcomer is refused rather than
      // one of them being dropped.
      if (victim == entries_.end()) return std::nullopt;
      evicted = std::move(victim->close);
      entries_.erase(victim);
    }
    id = next_id_++;
    entries_.push_back(Entry{id, false, std::move(close)});
  }
  if (evicted) evicted();
  return id;
}

void ConnectionTable::admit(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  auto entry = std::ranges::find(entries_, id, &Entry::id);
  if (entry != entries_.end()) entry->admitted = true;
}

void ConnectionTable::remove(std::uint64_t id) {
  Closer dropped;  // destroyed outside the lock: it may own the connection's last resources
  std::lock_guard lock(mutex_);
  auto entry = std::ranges::find(entries_, id, &Entry::id);
  if (entry == entries_.end()) return;
  dropped = std::move(entry->close);
  entries_.erase(entry);
}

std::size_t ConnectionTable::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

}  // namespace tessivane::app
