// Sorted registries found by bisection: record locks by number, owners by
// (signed location, unsigned owner), virtual locks by the bytes of the name.
// Entries go in scrambled so that a wrong insertion place or comparison
// shows in the report order or in a lookup that misses.
#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include "lib_velmorix/lock/tests/lockfixture.h"

using velmorix::tString;

TEST_F(LockTest, RecordLocksStaySortedAndFoundWhateverTheInsertOrder) {
  std::vector<msrecno> numbers;
  for (msrecno r = 1; r <= 300; ++r) numbers.push_back(r * 7);
  std::shuffle(numbers.begin(), numbers.end(), std::mt19937(11));
  const int h = H(kT1);
  for (msrecno r : numbers) ASSERT_TRUE(srv->RLock(1, h, kT1, r, 0));
  for (msrecno r : numbers) {
    EXPECT_FALSE(srv->RLock(2, h, kT1, r, 0)) << r;  // every one is found
    EXPECT_TRUE(srv->RLock(2, h, kT1, r + 1, 0)) << r;  // its neighbour is free
  }
  // Free every second of the first holder's numbers, in scrambled order.
  for (size_t i = 0; i < numbers.size(); i += 2) srv->RUnLock(1, h, kT1, numbers[i], 0);

  std::vector<msrecno> want;
  for (size_t i = 1; i < numbers.size(); i += 2) want.push_back(numbers[i]);
  for (msrecno r : numbers) want.push_back(r + 1);
  std::sort(want.begin(), want.end());
  std::string rep = Report();
  size_t at = rep.find(" Active Locks -- Recno,Owner,Location\n");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(rep.substr(rep.rfind('\n', at) + 1, at - rep.rfind('\n', at) - 1), std::to_string(want.size()));
  at = rep.find('\n', at) + 1;
  for (msrecno r : want) {
    size_t end = rep.find('\n', at);
    EXPECT_EQ(rep.substr(at, rep.find(',', at) - at), std::to_string(r));
    at = end + 1;
  }
}

TEST_F(LockTest, OwnersSortBySignedLocationThenUnsignedOwner) {
  const struct {
    mshandleT owner;
    msint location;
  } order[] = {{1, -3}, {0xFFFFFFF0u, -3}, {2, 0}, {0x80000000u, 0}, {7, 4}, {0xFFFFFFFFu, 4}};
  std::vector<int> scrambled = {3, 5, 0, 4, 1, 2};
  for (int i : scrambled) {
    char text[8];
    snprintf(text, sizeof text, "o%d", i);
    srv->SetOwnerInfo(order[i].owner, text, order[i].location);
  }
  srv->SetOwnerInfo(0x80000000u, "replaced", 0);  // found again, not added twice
  EXPECT_NE(Report().find("6 Owner List Element(s) -- Owner,Location,InfoStr\n"
                          "1,-3,o0\n-16,-3,o1\n2,0,o2\n-2147483648,0,replaced\n7,4,o4\n-1,4,o5\n"),
            std::string::npos)
      << Report();

  srv->FUnLock(0xFFFFFFF0u, 0, nullptr, -3);  // gives everything up, node included
  srv->FUnLock(7, 0, "", 4);
  EXPECT_NE(Report().find("4 Owner List Element(s) -- Owner,Location,InfoStr\n"
                          "1,-3,o0\n2,0,o2\n-2147483648,0,replaced\n-1,4,o5\n"),
            std::string::npos)
      << Report();
}

TEST_F(LockTest, VirtualLocksSortByBytesAndAreFoundAmongMany) {
  std::vector<std::string> names;
  for (int i = 0; i < 150; ++i) names.push_back(std::string("N").append(std::to_string(i)));
  names.insert(names.end(), {"b", "a", "B", "\xC3\xA9t\xC3\xA9", "A", "a b"});
  std::shuffle(names.begin(), names.end(), std::mt19937(5));
  for (const std::string& n : names) {
    tString info("i");
    info << n.c_str();
    ASSERT_TRUE(srv->VirtualLock(9, n.c_str(), 0, "ENV", info));
  }
  for (const std::string& n : names) {
    tString info;
    EXPECT_TRUE(srv->IsVirtualLock(n.c_str(), 0, "ENV", info)) << n;
    EXPECT_EQ(std::string(info.Str()).substr(1), n);
  }
  tString missing;
  EXPECT_FALSE(srv->IsVirtualLock("N1000", 0, "ENV", missing));
  EXPECT_FALSE(srv->IsVirtualLock("ab", 0, "ENV", missing));

  // The report lists them in byte order: upper case, then lower case, then
  // the bytes above 0x7F.
  std::string rep = Report();
  size_t a = rep.find("9,0,ENV|A,"), b = rep.find("9,0,ENV|B,"), n0 = rep.find("9,0,ENV|N0,"),
         la = rep.find("9,0,ENV|a,"), lab = rep.find("9,0,ENV|a b,"), lb = rep.find("9,0,ENV|b,"),
         high = rep.find("9,0,ENV|\xC3\xA9t\xC3\xA9,");
  ASSERT_NE(high, std::string::npos) << rep;
  EXPECT_LT(a, b);
  EXPECT_LT(b, n0);
  EXPECT_LT(n0, la);
  EXPECT_LT(la, lab);
  EXPECT_LT(lab, lb);
  EXPECT_LT(lb, high);

  // Releasing by name in scrambled order leaves the rest findable.
  for (size_t i = 0; i < names.size(); i += 3) EXPECT_TRUE(srv->VirtualUnLock(9, names[i].c_str(), 0, "ENV"));
  for (size_t i = 0; i < names.size(); ++i) {
    tString info;
    EXPECT_EQ(srv->IsVirtualLock(names[i].c_str(), 0, "ENV", info) != 0, i % 3 != 0) << names[i];
  }
}
