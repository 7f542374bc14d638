// Id_Index_t: pointers by id, split over shards that each have their own
// lock, so that the workers of different lanes looking up their handles and
// messages seldom meet on one lock (one lock for the whole index put a
// contended lock on every round trip). The shard locks are leaves: nothing
// else is locked while one is held.
#pragma once

#include <cstdint>
#include <mutex>
#include <unordered_map>

template <class T>
class Id_Index_t {
 public:
  // The entry of id, null without one.
  T* find(uint64_t id) {
    Shard& s = shard(id);
    std::lock_guard<std::mutex> g(s.lock);
    auto it = s.map.find(id);
    return it == s.map.end() ? nullptr : it->second;
  }
  void put(uint64_t id, T* p) {
    Shard& s = shard(id);
    std::lock_guard<std::mutex> g(s.lock);
    s.map[id] = p;
  }
  void erase(uint64_t id) {
    Shard& s = shard(id);
    std::lock_guard<std::mutex> g(s.lock);
    s.map.erase(id);
  }
  // Moves the entry of from (if any) to to with p, reusing its node: the
  // re-use of a pooled object costs no allocation. One shard lock at a time.
  void rekey(uint64_t from, uint64_t to, T* p) {
    typename Map::node_type node;
    {
      Shard& s = shard(from);
      std::lock_guard<std::mutex> g(s.lock);
      node = s.map.extract(from);
    }
    Shard& s = shard(to);
    std::lock_guard<std::mutex> g(s.lock);
    if (node.empty()) {
      s.map[to] = p;
      return;
    }
    node.key() = to;
    node.mapped() = p;
    auto r = s.map.insert(std::move(node));
    if (!r.inserted) r.position->second = p;
  }
  void clear() {
    for (Shard& s : shards) {
      std::lock_guard<std::mutex> g(s.lock);
      s.map.clear();
    }
  }

 private:
  static constexpr unsigned kShards = 64;
  using Map = std::unordered_map<uint64_t, T*>;
  // One cache line a shard: lanes do not bounce each other's lock words.
  struct alignas(64) Shard {
    std::mutex lock;
    Map map;
  };
  // Ids are handed out in sequence: consecutive ones fall on different shards.
  Shard& shard(uint64_t id) { return shards[id % kShards]; }
  Shard shards[kShards];
};
