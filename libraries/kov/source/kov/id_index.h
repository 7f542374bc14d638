// Id_Index_t: pointers by id, split over shards that each have their own
// lock, so that the workers of different lanes looking up their handles and
// messages seldom meet on one lock (one lock for the whole index put a
// contended lock on every round trip). The shard locks are leaves: nothing
// else is locked while one is held.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_map>

// One shard: a map of ids under its own lock.
template <class T>
struct alignas(64) Id_Shard_t {
  std::mutex lock;
  std::unordered_map<uint64_t, T*> map;
  // The entry of id, null without one.
  T* find(uint64_t id) {
    std::lock_guard<std::mutex> g(lock);
    auto it = map.find(id);
    return it == map.end() ? nullptr : it->second;
  }
};

template <class T>
class Id_Index_t {
 public:
  // The entry of id, null without one.
  T* find(uint64_t id) { return shard(id).find(id); }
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
  // One cache line a shard: lanes do not bounce each other's lock words.
  using Shard = Id_Shard_t<T>;
  using Map = std::unordered_map<uint64_t, T*>;
  // Ids are handed out in sequence: consecutive ones fall on different shards.
  Shard& shard(uint64_t id) { return shards[id % kShards]; }
  Shard shards[kShards];
};

// For objects that live as long as their pool (messages, handles), whose
// lookups come several times a round trip: an id's slot holds its object
// with no lock to read, and the shard's map holds only those whose slot was
// taken by an object still carrying an id of that slot. IdOf(p) is p's
// current id (0: none); a lookup answers p only while p carries the id. A
// write that may push an object out of its slot (a slot not empty) takes
// the shard's lock, so that one object never pushes out another that still
// owns the slot: that one's own write, made after it took its id, then
// comes through the same lock.
template <class T, class IdOf>
class Pooled_Id_Index_t {
 public:
  T* find(uint64_t id) {
    if (id == 0) return nullptr;
    T* p = slot(id).load(std::memory_order_acquire);
    if (p && IdOf()(p) == id) return p;
    Shard& s = shard(id);
    return s.spilled.load(std::memory_order_acquire) == 0 ? nullptr : s.find(id);
  }
  // p, which carries id, is found by it from now on.
  void put(uint64_t id, T* p) {
    std::atomic<T*>& sl = slot(id);
    // An empty slot is taken without the lock (most reuses find theirs
    // empty). Every write of a slot is a compare-exchange, so this one never
    // overwrites an object that a locked writer has just found owning it.
    T* q = nullptr;
    if (sl.compare_exchange_strong(q, p, std::memory_order_acq_rel)) return;
    Shard& s = shard(id);
    std::lock_guard<std::mutex> g(s.lock);
    for (;;) {
      if (q == p) return;
      if (q && owns(q, id)) break;
      // q reloaded when the slot changed meanwhile.
      if (sl.compare_exchange_weak(q, p, std::memory_order_acq_rel)) return;
    }
    if (s.map.insert_or_assign(id, p).second) s.spilled.fetch_add(1);
  }
  // p now carries to (set before the call) in place of from.
  void rekey(uint64_t from, uint64_t to, T* p) {
    T* held = p;
    // The old slot lets p go without a lock: whoever writes it next sees a
    // slot that p no longer owns either way.
    if (from != 0 && !slot(from).compare_exchange_strong(held, nullptr)) {
      Shard& s = shard(from);
      if (s.spilled.load(std::memory_order_acquire) != 0) {
        std::lock_guard<std::mutex> g(s.lock);
        if (s.map.erase(from)) s.spilled.fetch_sub(1);
      }
    }
    put(to, p);
  }
  void clear() {
    for (Shard& s : shards) {
      std::lock_guard<std::mutex> g(s.lock);
      s.map.clear();
      s.spilled.store(0);
    }
    for (auto& sl : slots) sl.store(nullptr);
  }

 private:
  static constexpr unsigned kShards = 64;
  // A multiple of kShards: an id's slot and its map are under one shard.
  static constexpr unsigned kSlots = 4096;
  struct Shard : Id_Shard_t<T> {
    std::atomic<int> spilled{0};  // entries in the map
  };
  static unsigned slotOf(uint64_t id) { return unsigned(id % kSlots); }
  // q, found in id's slot, still carries an id of that slot.
  static bool owns(T* q, uint64_t id) {
    const uint64_t qid = IdOf()(q);
    return qid != 0 && slotOf(qid) == slotOf(id);
  }
  std::atomic<T*>& slot(uint64_t id) { return slots[slotOf(id)]; }
  Shard& shard(uint64_t id) { return shards[id % kShards]; }
  Shard shards[kShards];
  std::atomic<T*> slots[kSlots] = {};
};
