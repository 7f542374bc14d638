// The server's global operator new/delete: every plain object and array goes
// through the accounted allocator, zero-filled, and exhaustion arrives as a
// tAssertException*. This binary is the only test program linking them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "lib_base/console.h"
#include "lib_base/zixassert.h"
#include "lib_base/zixmem.h"

namespace {

int gMallocs = 0;
int gFrees = 0;
size_t gRefuseAbove = ~size_t(0);
int gLive = 0;  // blocks handed out and not yet released

void* DirtyMalloc(size_t n) {
  ++gMallocs;
  if (n > gRefuseAbove) return nullptr;
  void* p = malloc(n);
  if (p) memset(p, 0x5A, n);
  if (p) ++gLive;
  return p;
}
void CountingFree(void* p) {
  ++gFrees;
  --gLive;
  free(p);
}
void Quiet(void*, const char*, size_t) {}
char* volatile gKeep = nullptr;

struct HostAllocator : ::testing::Test {
  void SetUp() override {
    gMallocs = gFrees = gLive = 0;
    gRefuseAbove = ~size_t(0);
    SetMemoryMgmtFn(DirtyMalloc, nullptr, CountingFree, nullptr);
  }
  void TearDown() override { SetMemoryMgmtFn(nullptr, nullptr, nullptr, nullptr); }
};

struct Plain {
  int a;
  double b;
  char text[40];
};

}  // namespace

TEST_F(HostAllocator, ObjectsAndArraysComeZeroFilledFromTheAllocator) {
  Plain* p = new Plain;  // default-initialised: the bytes are what the allocator gave
  EXPECT_EQ(gMallocs, 1);
  EXPECT_EQ(p->a, 0);
  EXPECT_EQ(p->b, 0.0);
  EXPECT_EQ(p->text[39], 0);
  unsigned char* arr = new unsigned char[256];
  EXPECT_EQ(gMallocs, 2);
  int nonZero = 0;
  for (int i = 0; i < 256; ++i) nonZero += arr[i] != 0;
  EXPECT_EQ(nonZero, 0);
  delete p;
  delete[] arr;
  EXPECT_EQ(gFrees, 2);
  Plain* none = nullptr;
  delete none;
  EXPECT_EQ(gFrees, 2);
}

TEST_F(HostAllocator, ExhaustionIsAnAssertionAndNothrowGivesNull) {
  gRefuseAbove = 1 << 20;
  SetConsoleSink(Quiet, nullptr);
  std::string extra;
  try {
    gKeep = new char[(1 << 20) + 1];  // kept in a global: the pair cannot be elided
    delete[] gKeep;
  } catch (tAssertException* e) {
    extra = e->extra ? e->extra : "";
    delete e;  // the exception itself came from the same allocator
  }
  EXPECT_NE(extra.find("as [Other Objects]"), std::string::npos) << extra;

  int liveBefore = gLive;
  char* nothing = new (std::nothrow) char[(1 << 20) + 1];
  EXPECT_EQ(nothing, nullptr);
  EXPECT_EQ(gLive, liveBefore);  // the assertion behind the null was released too
  // The same for a single object.
  struct Big {
    char bytes[(1 << 20) + 1];
  };
  Big* none = nullptr;
  EXPECT_NO_THROW(none = new (std::nothrow) Big);
  gKeep = reinterpret_cast<char*>(none);
  SetConsoleSink(nullptr, nullptr);
  EXPECT_EQ(gKeep, nullptr);
  EXPECT_EQ(gLive, liveBefore);
}
