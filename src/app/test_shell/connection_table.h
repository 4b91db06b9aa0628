#pragma once
// The test shell's open connections, bounded. Any local program can connect, and one that opens
// connections and never sends the secret would otherwise hold open files until the shell can
// neither accept its own page nor open a file for the backend. A connection counts as admitted
// once a request of it held the run's secret; only connections not admitted are given up, the
// oldest first, to make room for a newcomer.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

namespace tessivane::app {

class ConnectionTable {
 public:
  // Asks a connection to end; called with the table's lock released, from any thread.
  using Closer = std::function<void()>;

  explicit ConnectionTable(std::size_t capacity);

  // Registers a new connection: its id, or nullopt when every place is held by an admitted one.
  // When the table is full, the oldest connection not admitted is asked to end and loses its place.
  std::optional<std::uint64_t> add(Closer close);
  void admit(std::uint64_t id);
  void remove(std::uint64_t id);
  std::size_t size() const;

 private:
  struct Entry {
    std::uint64_t id;
    bool admitted;
    Closer close;
  };
  mutable std::mutex mutex_;
  std::list<Entry> entries_;  // oldest first
  std::size_t capacity_;
  std::uint64_t next_id_ = 1;
};

}  // namespace tessivane::app
