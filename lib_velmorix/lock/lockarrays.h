// Small steps over the owning arrays of the lock server that tAutoArray
// itself does not offer. Like the arrays, they lock nothing.
#pragma once

#include "lib_base/tarray.h"

// Takes the element at index out of the array and frees it.
template <class T>
void DeleteAt(tAutoArray<T>& a, int index) {
  T* e = a.Get(index);
  a.Delete(index);
  delete e;
}

// Takes every element for which pred holds out of the array, in one pass,
// handing each to take; the others keep their order. Returns how many went.
template <class T, class Pred, class Take>
int TakeWhere(tAutoArray<T>& a, Pred pred, Take take) {
  int kept = 0;
  for (int i = 0; i < a.FCount; ++i) {
    T* e = a.FList[i];
    if (e && pred(*e))
      take(e);
    else
      a.FList[kept++] = e;
  }
  int gone = a.FCount - kept;
  for (int i = kept; i < a.FCount; ++i) a.FList[i] = nullptr;
  a.FCount = kept;
  return gone;
}

// The same, freeing them.
template <class T, class Pred>
int DeleteWhere(tAutoArray<T>& a, Pred pred) {
  return TakeWhere(a, pred, [](T* e) { delete e; });
}

// Bisection over an array kept sorted by compare: true with the index of
// the entry, or false with the index where it would go.
template <class T>
bool SortedFind(const tArray<T>& a, void* key, int& index, tListSortCompare compare) {
  index = 0;
  return const_cast<tArray<T>&>(a).Find(key, index, compare);
}

// Walks the elements of an array in index order: for (T& e : Each(a)).
// The array must not change during the walk.
template <class T>
class tArrayRange {
 public:
  struct It {
    T** p;
    T& operator*() const { return **p; }
    It& operator++() {
      ++p;
      return *this;
    }
    bool operator!=(const It& o) const { return p != o.p; }
  };
  explicit tArrayRange(const tArray<T>& a) : first_(a.Array()), count_(a.Count()) {}
  It begin() const { return It{first_}; }
  It end() const { return It{first_ + count_}; }

 private:
  T** first_;
  int count_;
};

template <class T>
tArrayRange<T> Each(const tArray<T>& a) {
  return tArrayRange<T>(a);
}
