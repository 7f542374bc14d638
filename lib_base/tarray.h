// Container templates.
//
// tArray<T> is a growable array of element pointers that never owns its
// elements; tAutoArray<T> owns them and deletes them (last first) when it is
// emptied or destroyed; tAutoDeletePointer<T> owns one object for a scope.
// Sorted registries derive from tAutoArray, keep it ordered and insert at the
// index that Find reports. No locks: an array shared between threads is
// guarded by its owner, and a Find followed by the Insert at its index must
// happen under one hold of that lock.
//
// Index, count and capacity errors are assertions without message text; the
// array is unchanged when one is raised.
#pragma once

#include <cstring>

#include "lib_base/console.h"
#include "lib_base/mstypes.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_base/zixmem.h"

// Negative when `elem` sorts before `key`, 0 when equal, positive after.
typedef int (*tListSortCompare)(void* elem, void* key, void* context);

template <class TYPE>
class tArray {
 public:
  tArray() : FList(nullptr), FCount(0), FCapacity(0), FPCount(-1) {}
  virtual ~tArray() { tArray::Destroy(); }
  tArray(const tArray&) = delete;
  tArray& operator=(const tArray&) = delete;

  // Empties the array and frees the slot list; the array stays usable.
  virtual void Destroy() {
    SetCount(0);
    SetCapacity(0);
  }

  int Count() const { return FCount; }
  TYPE** Array() const { return FList; }
  int Capacity(int newCap) {
    SetCapacity(newCap);
    return FCapacity;
  }

  int Add(TYPE* Item) {
    if (FCount == FCapacity) Grow();
    FList[FCount] = Item;
    return FCount++;
  }
  tArray& operator+(TYPE* Item) {
    Add(Item);
    return *this;
  }
  void Insert(int Index, TYPE* Item) {
    if (Index < 0 || Index > FCount) Fail(__LINE__);
    if (FCount == FCapacity) Grow();
    // One block move: sorted arrays insert among thousands of entries.
    std::memmove(FList + Index + 1, FList + Index, sizeof(TYPE*) * size_t(FCount - Index));
    FList[Index] = Item;
    ++FCount;
  }
  // Takes the slot out; the element is not deleted, also in a tAutoArray.
  void Delete(int Index) {
    if (Index < 0 || Index >= FCount) Fail(__LINE__);
    --FCount;
    std::memmove(FList + Index, FList + Index + 1, sizeof(TYPE*) * size_t(FCount - Index));
    FList[FCount] = nullptr;
  }
  void Put(int Index, TYPE* Item) {
    if (Index < 0 || Index >= FCount) Fail(__LINE__);
    FList[Index] = Item;
  }
  TYPE* Get(int Index) const {
    if (!FList || Index < 0 || Index >= FCount) Fail(__LINE__);
    return FList[Index];
  }
  TYPE& operator[](int Index) const {
    if (!FList || Index < 0 || Index >= FCount) Fail(__LINE__);
    return *FList[Index];
  }
  TYPE* Last() const { return Get(FCount - 1); }

  int IndexOf(TYPE* Item, Bool revSearch = false) const {
    if (revSearch) {
      for (int i = FCount - 1; i >= 0; --i)
        if (FList[i] == Item) return i;
    } else {
      for (int i = 0; i < FCount; ++i)
        if (FList[i] == Item) return i;
    }
    return -1;
  }
  int Remove(TYPE* Item, Bool revSearch = false) {
    int i = IndexOf(Item, revSearch);
    if (i >= 0) Delete(i);
    return i;
  }

  // Bisection over a list kept sorted by Compare. Found: Index is the first
  // equal element the bisection meets. Not found: Index is the insertion
  // position. An empty array leaves Index untouched.
  Bool Find(void* Item, int& Index, tListSortCompare Compare) {
    if (FCount == 0) return false;
    return eFind(FList, Item, FCount - 1, Index, Compare);
  }
  Bool eFind(TYPE** SortList, void* Item, int R, int& Index, tListSortCompare Compare) {
    int L = 0;
    Bool result = false;
    while (L <= R) {
      int I = (L + R) / 2;
      int C = Compare(SortList[I], Item, this);
      if (C < 0) {
        L = I + 1;
      } else {
        R = I - 1;
        if (C == 0) {
          L = I;
          result = true;
        }
      }
    }
    Index = L;
    return result;
  }

  void AQuickSort(int L, int R, void* p, tListSortCompare Compare) {
    if (FCount > 0) QuickSort(FList, L, R, p, Compare);
  }
  void QuickSort(TYPE** SortList, int L, int R, void* p, tListSortCompare Compare) {
    int I;
    do {
      I = L;
      int J = R;
      TYPE* P = SortList[(L + R) / 2];
      do {
        while (Compare(SortList[I], P, p) < 0) ++I;
        while (Compare(SortList[J], P, p) > 0) --J;
        if (I <= J) {
          TYPE* T = SortList[I];
          SortList[I] = SortList[J];
          SortList[J] = T;
          ++I;
          --J;
        }
      } while (I <= J);
      if (L < J) QuickSort(SortList, L, J, p, Compare);
      L = I;
    } while (I < R);
  }

  // Destroy() (an owning array deletes its elements), then takes over pArr's
  // content; pArr is left empty.
  void MoveContent(tArray* pArr) {
    Destroy();
    FList = pArr->FList;
    FCount = pArr->FCount;
    FCapacity = pArr->FCapacity;
    FPCount = pArr->FPCount;
    pArr->FList = nullptr;
    pArr->FCount = 0;
    pArr->FCapacity = 0;
    pArr->FPCount = -1;
  }

  ZIX_CLASS_ALLOC(ZIX_Mem_List)

  TYPE** FList;
  int FCount;
  int FCapacity;
  int FPCount;

 protected:
  [[noreturn]] static void Fail(unsigned line) { DoAssert(__FILE__, line, nullptr, false); }

  void Grow() {
    int delta = FCapacity > 64 ? FCapacity / 4 : (FCapacity > 8 ? 16 : 2);
    SetCapacity(FCapacity + delta);
  }
  void SetCapacity(int NewCapacity) {
    if (NewCapacity < FCount) Fail(__LINE__);
    if (NewCapacity == FCapacity) return;
    if (NewCapacity == 0) {
      _zixfree(FList, ZIX_Mem_List, __FILE__, __LINE__);
      FList = nullptr;
    } else if (FList) {
      FList = static_cast<TYPE**>(_zixrealloc(FList, sizeof(TYPE*) * size_t(NewCapacity),
                                              ZIX_Mem_List, __FILE__, __LINE__));
    } else {
      if (FCapacity != 0) Fail(__LINE__);
      FList = static_cast<TYPE**>(
          _zixmalloc(sizeof(TYPE*) * size_t(NewCapacity), ZIX_Mem_List, __FILE__, __LINE__));
    }
    FCapacity = NewCapacity;
  }
  void SetCount(int NewCount) {
    if (NewCount < 0) Fail(__LINE__);
    if (NewCount > FCapacity) SetCapacity(NewCount);
    for (int i = FCount; i < NewCount; ++i) FList[i] = nullptr;
    FCount = NewCount;
  }
};

template <class TYPE>
class tAutoArray : public tArray<TYPE> {
 public:
  tAutoArray() : bElemAsArray(false), deleting(false) {}
  ~tAutoArray() override {
    if (deleting) {
      msprintf("[WARN] %s\n", msTr("Double delete on tAutoArray - Ignored"));
      return;
    }
    deleting = true;
    tAutoArray::Destroy();
  }

  // The elements were allocated with new[] and are deleted with delete[].
  void SetArrayOfArray() { bElemAsArray = true; }

  // Deletes the elements from the last to the first, each taken out of the
  // array before it is deleted; the array stays usable.
  void Destroy() override {
    while (this->FCount > 0) {
      TYPE* elem = this->FList[this->FCount - 1];
      this->Delete(this->FCount - 1);
      if (elem) {
        if (bElemAsArray)
          delete[] elem;
        else
          delete elem;
      }
    }
    tArray<TYPE>::Destroy();
  }

  msboolean bElemAsArray;
  msboolean deleting;
};

template <class TYPE>
class tAutoDeletePointer {
 public:
  explicit tAutoDeletePointer(TYPE* aptr) : ptr(aptr) {}
  virtual ~tAutoDeletePointer() {
    if (ptr) delete ptr;
  }
  tAutoDeletePointer(const tAutoDeletePointer&) = delete;
  tAutoDeletePointer& operator=(const tAutoDeletePointer&) = delete;

  TYPE* ptr;
};
