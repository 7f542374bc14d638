// kov::__Atomic_Value_t: one counter or status word alone on a 64-byte cache
// line, so that busy counters of different threads never share a line.
// Writes and increments are sequentially consistent atomic operations on the
// line's first 64-bit word; reads are relaxed atomic loads. A value narrower
// than 64 bits lives in the low bytes of that word (x86-64 is little-endian),
// so carries into the upper bytes never show in the value read.
#pragma once

#include <cstdint>
#include <type_traits>

typedef long long LONG64;

namespace kov {

template <typename T>
class __Atomic_Value_t {
  static_assert(sizeof(T) <= sizeof(LONG64), "at most 64 bits");

 public:
  typedef LONG64 Atomic_Type_t;
  struct filler_s {
    LONG64 f[8];
  };
  union cache_line_u {
    volatile T value;
    volatile Atomic_Type_t as_atomic_value;
    filler_s filler;
  };

  __Atomic_Value_t() { init(T()); }
  explicit __Atomic_Value_t(T v) { init(v); }

  // Plain stores: only before the object is shared.
  void init(T v) {
    for (auto& w : cache_line.filler.f) w = 0;
    cache_line.value = v;
  }

  // Relaxed: the same single load as before, but one that races with no
  // writer on another thread.
  operator T() const { return getValue(); }
  T getValue() const { return __atomic_load_n(&cache_line.value, __ATOMIC_RELAXED); }

  __Atomic_Value_t& operator=(const T& v) {
    __atomic_exchange_n(&cache_line.as_atomic_value, toWord(v), __ATOMIC_SEQ_CST);
    return *this;
  }
  __Atomic_Value_t& operator=(const __Atomic_Value_t& o) { return *this = o.getValue(); }

  T operator++() { return fromWord(__atomic_add_fetch(&cache_line.as_atomic_value, 1, __ATOMIC_SEQ_CST)); }
  T operator++(int) { return fromWord(__atomic_fetch_add(&cache_line.as_atomic_value, 1, __ATOMIC_SEQ_CST)); }
  T operator--(int) { return fromWord(__atomic_fetch_add(&cache_line.as_atomic_value, -1, __ATOMIC_SEQ_CST)); }

 private:
  static Atomic_Type_t toWord(T v) {
    if constexpr (std::is_enum_v<T>)
      return static_cast<Atomic_Type_t>(static_cast<std::underlying_type_t<T>>(v));
    else
      return static_cast<Atomic_Type_t>(v);  // a signed value is sign-extended
  }
  static T fromWord(Atomic_Type_t w) {
    if constexpr (std::is_enum_v<T>)
      return static_cast<T>(static_cast<std::underlying_type_t<T>>(w));
    else
      return static_cast<T>(w);
  }

  cache_line_u cache_line;
};

}  // namespace kov
