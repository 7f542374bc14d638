// quvar_atomic::__Atomic_Value_t: a counter alone on a 64-byte cache line.
//
// The value sits in the first 64-bit word of the line (a 32-bit value in its
// low half, sign-extended when stored); the other bytes stay zero. Stores and
// read-modify-writes are sequentially consistent atomics on that word; reads
// are plain loads. Objects holding such members need 64-byte alignment.
#pragma once

#include <cstdint>
#include <type_traits>

namespace quvar_atomic {

template <typename T>
class alignas(64) __Atomic_Value_t {
  static_assert(std::is_integral_v<T> && sizeof(T) <= 8, "an integer of at most 64 bits");

 public:
  __Atomic_Value_t() { init(T()); }
  explicit __Atomic_Value_t(T v) { init(v); }
  __Atomic_Value_t(const __Atomic_Value_t&) = delete;
  __Atomic_Value_t& operator=(const __Atomic_Value_t&) = delete;

  // Plain stores: only before the object is shared.
  void init(T v) {
    for (auto& w : line) w = 0;
    line[0] = toWord(v);
  }

  operator T() const { return fromWord(__atomic_load_n(&line[0], __ATOMIC_RELAXED)); }

  __Atomic_Value_t& operator=(const T& v) {
    __atomic_store_n(&line[0], toWord(v), __ATOMIC_SEQ_CST);
    return *this;
  }

  // 64-bit kinds: post-increment and post-decrement return the old value.
  T operator++(int) { return fromWord(__atomic_fetch_add(&line[0], 1, __ATOMIC_SEQ_CST)); }
  T operator--(int) { return fromWord(__atomic_fetch_add(&line[0], -1, __ATOMIC_SEQ_CST)); }
  // 32-bit kind: pre-increment and pre-decrement return the new value.
  T operator++() { return fromWord(__atomic_add_fetch(&line[0], 1, __ATOMIC_SEQ_CST)); }
  T operator--() { return fromWord(__atomic_add_fetch(&line[0], -1, __ATOMIC_SEQ_CST)); }

  __Atomic_Value_t& operator+=(const T& d) {
    update([d](T v) { return T(v + d); });
    return *this;
  }
  __Atomic_Value_t& operator-=(const T& d) {
    update([d](T v) { return T(v - d); });
    return *this;
  }

  // Stores newValue when the value is oldValue; returns the value found.
  T exchange(const T& oldValue, const T& newValue) {
    int64_t expected = toWord(oldValue);
    __atomic_compare_exchange_n(&line[0], &expected, toWord(newValue), false, __ATOMIC_SEQ_CST,
                                __ATOMIC_SEQ_CST);
    return fromWord(expected);
  }

 private:
  template <class F>
  void update(F f) {
    int64_t seen = __atomic_load_n(&line[0], __ATOMIC_SEQ_CST);
    while (!__atomic_compare_exchange_n(&line[0], &seen, toWord(f(fromWord(seen))), false, __ATOMIC_SEQ_CST,
                                        __ATOMIC_SEQ_CST)) {
    }
  }
  static int64_t toWord(T v) { return static_cast<int64_t>(v); }
  static T fromWord(int64_t w) { return static_cast<T>(w); }

  int64_t line[8];
};

}  // namespace quvar_atomic
