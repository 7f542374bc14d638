// Accounted allocator: zero-filling, replacement functions, failure texts,
// memory type names and the usage report.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>
#include <string>

#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"

// Defined in test_assert.cpp of the same binary. It returns the text of the assertion that fn
// raises, so a call that raises nothing fails these comparisons too.
std::string AssertText(const std::function<void()>& fn);

namespace {

int gMallocCalls = 0;
int gFreeCalls = 0;
// Stays in force until a test clears it: every DirtyMalloc call made while it is set returns null.
bool gFailNext = false;

// A host allocator that hands out dirty memory and can be made to fail.
void* DirtyMalloc(size_t n) {
  ++gMallocCalls;
  if (gFailNext) return nullptr;
  void* p = malloc(n);
  // Non-zero filler: any zero byte a test later finds in the block was written by the allocator
  // under test, not left there by chance.
  if (p) memset(p, 0xAB, n);
  return p;
}
// Reports failure without touching the old block, as the C realloc does, so a test can check that
// the block survives.
void* FailingRealloc(void*, size_t) { return nullptr; }
void CountingFree(void* p) {
  ++gFreeCalls;
  free(p);
}
size_t FixedMsize(void*) { return 12345; }

// Installs the four host functions before each test and clears the counters, so counts start at
// zero. TearDown takes the functions out again, since the hooks are process-wide and would
// otherwise reach later tests.
struct HostAllocator : ::testing::Test {
  void SetUp() override {
    gMallocCalls = gFreeCalls = 0;
    gFailNext = false;
    SetMemoryMgmtFn(DirtyMalloc, FailingRealloc, CountingFree, FixedMsize);
  }
  void TearDown() override { SetMemoryMgmtFn(nullptr, nullptr, nullptr, nullptr); }
};

bool AllZero(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i]) return false;
  return true;
}

}  // namespace

TEST_F(HostAllocator, BlocksAreZeroFilledAndReleasedThroughTheHost) {
  void* p = _zixmalloc(100, ZIX_Mem_Buffer, __FILE__, __LINE__);
  EXPECT_EQ(gMallocCalls, 1);
  EXPECT_TRUE(AllZero(p, 100));
  EXPECT_EQ(_zixmsize(p), 12345u);
  _zixfree(p, ZIX_Mem_Buffer, __FILE__, __LINE__);
  // Releasing null must not reach the host function: two frees were asked for, but the count stays
  // at 1.
  _zixfree(nullptr, ZIX_Mem_tIniKey, __FILE__, __LINE__);
  EXPECT_EQ(gFreeCalls, 1);
}

TEST_F(HostAllocator, FailuresAssertWithTypeSizeAndRequester) {
  gFailNext = true;
  // The message carries only the low 32 bits of the size: 4294967296 is 2^32, so 2^32 + 5 is
  // reported as 5 bytes. DirtyMalloc returns null before calling malloc, so no such block is
  // really requested.
  std::string text = AssertText(
      [] { _zixmalloc(size_t(4294967296ULL) + 5, ZIX_Mem_OracleOCI, "req.cpp", 77); });
  EXPECT_EQ(text,
            "\n*** Memory Allocation Failure ***\n*** Failed to alloc 5 bytes as [Oracle OCI "
            "Memory] ***\n*** Request from file [req.cpp] line [77] ***\n");

  // The block itself must be allocated normally. The resize still fails because FailingRealloc
  // does not look at this flag.
  gFailNext = false;
  char* block = static_cast<char*>(_zixmalloc(8, ZIX_Mem_Buffer, __FILE__, __LINE__));
  strcpy(block, "keep");
  text = AssertText([&] { _zixrealloc(block, 64, ZIX_Mem_Buffer, "re.cpp", 5); });
  EXPECT_EQ(text,
            "\n*** Memory Allocation Failure ***\n*** Failed to realloc 64 bytes ] ***\n*** "
            "Request from file [re.cpp] line [5] ***\n");
  EXPECT_STREQ(block, "keep");  // the caller still owns its block
  _zixfree(block, ZIX_Mem_Buffer, __FILE__, __LINE__);

  // A text longer than 255 characters is cut.
  gFailNext = true;
  std::string longFile(400, 'f');
  text = AssertText([&] { _zixmalloc(1, ZIX_Mem_Buffer, longFile.c_str(), 1); });
  EXPECT_EQ(text.size(), 255u);
}

TEST(Alloc, CLibraryPathAndReallocToZero) {
  // There is no fixture here, so the test selects the C library functions itself.
  SetMemoryMgmtFn(nullptr, nullptr, nullptr, nullptr);
  char* p = static_cast<char*>(_zixmalloc(64, ZIX_Mem_Buffer, __FILE__, __LINE__));
  EXPECT_TRUE(AllZero(p, 64));
  // Only a lower bound can be checked, because the heap may round a block up.
  EXPECT_GE(_zixmsize(p), 64u);
  memset(p, 'x', 64);
  p = static_cast<char*>(_zixrealloc(p, 128, ZIX_Mem_Buffer, __FILE__, __LINE__));
  // Index 63 is the last byte of the old 64, so this shows that the whole content moved along.
  EXPECT_EQ(p[63], 'x');
  // Resizing to nothing keeps a valid block that is released once, normally.
  void* q = _zixrealloc(p, 0, ZIX_Mem_Buffer, __FILE__, __LINE__);
  ASSERT_NE(q, nullptr);
  _zixfree(q, ZIX_Mem_Buffer, __FILE__, __LINE__);
  // Resizing a null pointer acts as a plain allocation.
  void* fresh = _zixrealloc(nullptr, 16, ZIX_Mem_Buffer, __FILE__, __LINE__);
  ASSERT_NE(fresh, nullptr);
  _zixfree(fresh, ZIX_Mem_Buffer, __FILE__, __LINE__);
  EXPECT_EQ(msgetusedmem(), 0u);
}

// A block given back and asked for again is most often the same memory: it
// still comes zero-filled, small (the thread's cache), mid-sized and large.
TEST(Alloc, ReusedBlocksComeZeroFilled) {
  SetMemoryMgmtFn(nullptr, nullptr, nullptr, nullptr);
  for (size_t size : {size_t(1), size_t(24), size_t(1000), size_t(100000), size_t(300000)}) {
    for (int round = 0; round < 3; ++round) {
      char* p = static_cast<char*>(_zixmalloc(size, ZIX_Mem_Buffer, __FILE__, __LINE__));
      ASSERT_NE(p, nullptr);
      EXPECT_TRUE(AllZero(p, size)) << size << " bytes, round " << round;
      // Dirties the block just before it is released. If the next round gets the same memory back,
      // a missing zero-fill shows up as 'x' bytes.
      memset(p, 'x', size);
      _zixfree(p, ZIX_Mem_Buffer, __FILE__, __LINE__);
    }
  }
}

TEST(Alloc, MemoryTypeNames) {
  struct Case {
    int type;
    const char* name;
  };
  for (Case c : {Case{0, "Mem_Buffer"}, Case{1, "Other Objects"}, Case{2, "tString"},
                 Case{3, "StringBuffer"}, Case{5, "tCommBuffer::buffer"},
                 Case{10, "AutoCharBuffer"}, Case{14, "Generic Array Lists"},
                 Case{41, "FilterNode"}, Case{43, "QueryFile"}, Case{46, "ZixMonitor"},
                 Case{47, "Oracle OCI Memory"}, Case{80, "filterYaccStackElement"},
                 Case{88, "tIniKey"}, Case{89, "UNKNOWN"}, Case{-1, "UNKNOWN"}})
    EXPECT_STREQ(_memtypestr(c.type), c.name) << c.type;
  // A set drops duplicates, so two types sharing a name would lower the count. The table above
  // pins both edges: 88 still has a name, while 89 and -1 give UNKNOWN.
  std::set<std::string> names;
  for (int i = 0; i < ZIX_Mem_ELEMENT_COUNT; ++i) names.insert(_memtypestr(i));
  EXPECT_EQ(names.size(), 89u);
  EXPECT_EQ(names.count("UNKNOWN"), 0u);
}

TEST(Alloc, UsageReport) {
  velmorix::tString report("head:");
  // The report is appended, so "head:" stays in front, and with nothing counted only the total
  // line appears.
  GetMemoryStr(report);
  EXPECT_STREQ(report.Str(),
               "head:              === Total Allocated Memory ...            0 Byte(s) (       0 )\n");

  bGlbMemProfilerEnabled = true;
  // The counters are written directly to get fixed figures. The total shows 3 objects rather than
  // 53, because the 50 list objects have no bytes and are left out.
  aGlobalMemUsed[ZIX_Mem_tString] = 300;
  aGlobalObjCount[ZIX_Mem_tString] = 3;
  aGlobalObjCount[ZIX_Mem_List] = 50;  // no bytes: neither a line nor a count
  aGlobalMemUsed[ZIX_Mem_List] = 0;
  velmorix::tString full;
  GetMemoryStr(full);
  // These globals are shared by the whole binary, so they are put back before the text is
  // compared.
  bGlbMemProfilerEnabled = false;
  aGlobalMemUsed[ZIX_Mem_tString] = 0;
  aGlobalObjCount[ZIX_Mem_tString] = 0;
  aGlobalObjCount[ZIX_Mem_List] = 0;
  EXPECT_STREQ(full.Str(),
               "                                 tString ...          300 Byte(s) (       3 )\n"
               "              === Total Allocated Memory ...          300 Byte(s) (       3 )\n");
}

TEST(Alloc, StringBodiesAndObjectsGoThroughTheAllocator) {
  // Without the fixture, counters left by earlier tests have to be cleared by hand.
  gMallocCalls = gFreeCalls = 0;
  gFailNext = false;
  SetMemoryMgmtFn(DirtyMalloc, nullptr, CountingFree, nullptr);
  {
    velmorix::tString* s = new velmorix::tString("body");  // object + body
    EXPECT_EQ(gMallocCalls, 2);
    EXPECT_EQ(s->Str()[s->Size() - 1], '\0');  // zero-filled past the text
    // Deleted while the counting functions are still installed, so object and body both go back
    // through CountingFree.
    delete s;
    EXPECT_EQ(gFreeCalls, 2);
  }
  SetMemoryMgmtFn(nullptr, nullptr, nullptr, nullptr);
}
