// Container templates: growth, bisection, sorting and ownership.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "lib_base/tarray.h"

// Defined in test_assert.cpp. It returns "" for an assertion without text and "<no assertion>"
// when none was raised, so comparing with "" proves that the check fired.
std::string AssertText(const std::function<void()>& fn);

namespace {

// The difference gives the sign that Find and QuickSort expect. It cannot overflow for the values
// used here, which lie between 0 and 99.
int CompareInt(void* elem, void* key, void*) {
  return *static_cast<int*>(elem) - *static_cast<int*>(key);
}

// Records its destruction order.
struct Tracked {
  // The log is borrowed and must outlive the object, since the destructor writes to it.
  Tracked(int aid, std::vector<int>* alog) : id(aid), log(alog) {}
  ~Tracked() { log->push_back(id); }
  int id;
  std::vector<int>* log;
};

std::vector<int> Values(tArray<int>& a) {
  std::vector<int> v;
  for (int i = 0; i < a.Count(); ++i) v.push_back(*a.Get(i));
  return v;
}

}  // namespace

TEST(Array, GrowthSequence) {
  tArray<int> a;
  int x = 0;
  std::vector<int> caps;
  for (int i = 0; i < 200; ++i) {
    int before = a.FCapacity;
    // The array stores pointers only, so one int can fill all 200 slots.
    a.Add(&x);
    if (a.FCapacity != before) caps.push_back(a.FCapacity);
    if (i == 10) {
      EXPECT_EQ(a.FCapacity, 26);  // 11 elements
    }
    if (i == 74) {
      EXPECT_EQ(before, 74);  // the 75th raises 74 to 92
      EXPECT_EQ(a.FCapacity, 92);
    }
  }
  // Steps are 2 up to a capacity of 8, 16 up to 64, then a quarter rounded down: 10 + 16 = 26, 74
  // + 18 = 92, 92 + 23 = 115.
  std::vector<int> expect = {2, 4, 6, 8, 10, 26, 42, 58, 74, 92, 115, 143, 178, 222};
  EXPECT_EQ(caps, expect);
  EXPECT_EQ(a.FPCount, -1);
  // Shrinking is allowed down to the element count of 200; asking for 199 would cut off an element
  // and asserts.
  EXPECT_EQ(a.Capacity(200), 200);
  EXPECT_EQ(AssertText([&] { a.Capacity(199); }), "");
  EXPECT_EQ(a.FCapacity, 200);
  a.Destroy();
  EXPECT_EQ(a.Array(), nullptr);
  EXPECT_EQ(a.Capacity(0), 0);
  a.Add(&x);  // usable after Destroy
  EXPECT_EQ(a.Count(), 1);
}

TEST(Array, IndexChecksLeaveArrayUnchanged) {
  int v[3] = {1, 2, 3};
  tArray<int> a;
  EXPECT_EQ(AssertText([&] { a.Last(); }), "");
  EXPECT_EQ(AssertText([&] { a.Get(0); }), "");
  a.Insert(0, &v[1]);
  a.Insert(1, &v[2]);
  a.Insert(0, &v[0]);
  EXPECT_EQ(Values(a), (std::vector<int>{1, 2, 3}));
  // Insert accepts an index equal to the count, which appends, so its first bad index is 4. For
  // the other calls it is already 3.
  std::function<void()> bad[] = {
      [&] { a.Insert(4, &v[0]); }, [&] { a.Insert(-1, &v[0]); }, [&] { a.Delete(3); },
      [&] { a.Put(-1, &v[0]); },   [&] { a.Get(3); },            [&] { a[-1]; },
  };
  for (auto& op : bad) {
    EXPECT_EQ(AssertText(op), "");
    EXPECT_EQ(Values(a), (std::vector<int>{1, 2, 3}));
  }
  EXPECT_EQ(*a.Last(), 3);
  // Leaves 3, 2, 3, and deleting the middle leaves the same pointer twice, so forward and reverse
  // searches give different answers.
  a.Put(0, &v[2]);
  a.Delete(1);
  EXPECT_EQ(Values(a), (std::vector<int>{3, 3}));
  EXPECT_EQ(a.IndexOf(&v[2]), 0);
  EXPECT_EQ(a.IndexOf(&v[2], true), 1);
  EXPECT_EQ(a.Remove(&v[2], true), 1);
  EXPECT_EQ(a.Remove(&v[1]), -1);
  EXPECT_EQ(a.Count(), 1);
}

TEST(Array, FindBisection) {
  tArray<int> a;
  // A marker value: an empty array must leave it untouched.
  int index = 77;
  int key = 20;
  EXPECT_FALSE(a.Find(&key, index, CompareInt));
  EXPECT_EQ(index, 77);

  int v[] = {10, 20, 30};
  for (int& x : v) a.Add(&x);
  struct Case {
    int key;
    bool found;
    int index;
  };
  // For 25 the bisection meets 20 and moves right to 2, then meets 30 and stops, so 2 is the
  // insertion position.
  for (Case c : {Case{20, true, 1}, Case{25, false, 2}, Case{35, false, 3}, Case{5, false, 0},
                 Case{10, true, 0}, Case{30, true, 2}}) {
    EXPECT_EQ(bool(a.Find(&c.key, index, CompareInt)), c.found) << c.key;
    EXPECT_EQ(index, c.index) << c.key;
  }
  tArray<int> same;
  int e[3] = {4, 4, 4};
  for (int& x : e) same.Add(&x);
  key = 4;
  EXPECT_TRUE(same.Find(&key, index, CompareInt));
  // The first probe, (0 + 2) / 2 = 1, matches. The search then looks only at the left part but
  // starts at 1, so it ends there and never reaches index 0.
  EXPECT_EQ(index, 1);
}

TEST(Array, SortedInsertAndQuickSortAgreeWithStdSort) {
  // The fixed seed makes every run alike, and 500 values out of 100 possible ones guarantee
  // duplicates.
  std::mt19937 rng(7);
  std::vector<int> values(500);
  for (int& x : values) x = int(rng() % 100);
  tArray<int> sorted, shuffled;
  for (int& x : values) {
    int index = 0;
    sorted.Find(&x, index, CompareInt);
    if (sorted.Count() == 0) index = 0;
    sorted.Insert(index, &x);
    shuffled.Add(&x);
  }
  // The right bound is inclusive, hence the count minus one.
  shuffled.AQuickSort(0, shuffled.Count() - 1, nullptr, CompareInt);
  std::vector<int> expect = values;
  std::sort(expect.begin(), expect.end());
  EXPECT_EQ(Values(sorted), expect);
  EXPECT_EQ(Values(shuffled), expect);
}

TEST(AutoArray, OwnsAndDeletesLastFirst) {
  std::vector<int> log;
  {
    tAutoArray<Tracked> a;
    for (int i = 0; i < 4; ++i) a.Add(new Tracked(i, &log));
    Tracked* taken = a.Get(0);
    a.Delete(0);  // the caller takes the element over
    EXPECT_TRUE(log.empty());
    // A null slot is allowed in an owning array; Destroy skips it, so it leaves no entry in the
    // log.
    a.Add(nullptr);
    a.Destroy();
    EXPECT_EQ(log, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(a.Count(), 0);
    a.Add(taken);  // usable again; the destructor deletes it
  }
  EXPECT_EQ(log, (std::vector<int>{3, 2, 1, 0}));
}

TEST(AutoArray, MoveContentAndArrayElements) {
  std::vector<int> log;
  tAutoArray<Tracked> owner;
  owner.Add(new Tracked(1, &log));
  tArray<Tracked> borrowed;
  Tracked t2(2, &log), t3(3, &log);
  borrowed.Add(&t2);
  borrowed.Add(&t3);
  borrowed.FPCount = 9;
  // The owner deletes its own element 1 first, then takes over the slot list with the pointers to
  // t2 and t3.
  owner.MoveContent(&borrowed);
  EXPECT_EQ(log, (std::vector<int>{1}));
  EXPECT_EQ(owner.Count(), 2);
  EXPECT_EQ(owner.Get(1), &t3);
  EXPECT_EQ(owner.FPCount, 9);
  EXPECT_EQ(borrowed.Count(), 0);
  EXPECT_EQ(borrowed.Array(), nullptr);
  EXPECT_EQ(borrowed.FPCount, -1);
  owner.Delete(1);  // hand the stack objects back before the owner deletes them
  owner.Delete(0);

  tAutoArray<std::string> arrays;
  arrays.SetArrayOfArray();
  arrays.Add(new std::string[3]{"a", "b", "c"});
  arrays.Destroy();  // delete[]: under a sanitizer a plain delete would be caught
  EXPECT_EQ(arrays.Count(), 0);

  {
    tAutoDeletePointer<Tracked> p(new Tracked(5, &log));
    // A null pointer is accepted and nothing is deleted for it, so the last log entry comes from
    // p.
    tAutoDeletePointer<Tracked> none(nullptr);
  }
  EXPECT_EQ(log.back(), 5);
}
