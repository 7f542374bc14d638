// tAutoChar: checked text operations, resizing and Clear.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "lib_base/charbuf.h"
#include "lib_base/zixassert.h"
#include "counted_heap.h"

// AssertText runs fn and hands back the text of the assertion it raises. The tests below expect
// "<no assertion>" when fn completes, so an empty result means an assertion that carries no text.
std::string AssertText(const std::function<void()>& fn);

TEST(AutoChar, OverrunsAreRefusedAndNameTheCreator) {
  tAutoChar b(10, "creator.cpp", 99);
  EXPECT_STREQ(b, "");
  // Nine characters and the NUL fill all ten bytes, so a single further character is refused and
  // the text stays as it was.
  b.strcat("123456789");
  EXPECT_EQ(AssertText([&] { b.strcat("x"); }), "tAutoChar Overrun on strcat");
  EXPECT_STREQ(b, "123456789");
  b = "abcdefghi";
  EXPECT_EQ(AssertText([&] { b = "abcdefghij"; }), "tAutoChar Overrun on assignment");
  EXPECT_STREQ(b, "abcdefghi");
  // The nine characters already held count here although the copy starts at the front: 9 + 2 is
  // over 10, while 2 + 2 in the next buffer just reaches 4.
  EXPECT_EQ(AssertText([&] { b.strncpy("xy", 2); }), "tAutoChar Overrun on strncpy");
  tAutoChar four(4, __FILE__, __LINE__);
  four = "ab";
  EXPECT_EQ(AssertText([&] { four.strncpy("XY", 2); }), "<no assertion>");  // fills it exactly
  EXPECT_STREQ(four, "XY");
  for (int p : {-1, 10}) EXPECT_EQ(AssertText([&] { b[p]; }), "tAutoChar out of bounds");

  // The name is copied out before the exception is deleted. If nothing is thrown it stays empty,
  // and the comparison after the handler fails.
  std::string file;
  try {
    b[10];
  } catch (tAssertException* e) {
    file = e->file;
    EXPECT_EQ(e->line, 99u);
    delete e;
  }
  EXPECT_EQ(file, "creator.cpp");
  b[9] = 'z';
  EXPECT_EQ(b[9], 'z');

  // Index 9 held the NUL and now holds 'z', so the text has to be reset before an append can find
  // its end.
  b = "";
  b << "ab" << 'c';
  tAutoChar other(4, __FILE__, __LINE__);
  other = "de";
  b << other;
  EXPECT_STREQ(b, "abcde");
  strcat(b, "f");
  // Two bytes are copied and no NUL is added, so "cdef" remains behind them.
  strncpy(b, "XY", 2);
  EXPECT_STREQ(b, "XYcdef");
  strcpy(b, "copy");
  EXPECT_STREQ(b, "copy");
  EXPECT_EQ(AssertText([&] { strcpy(b, nullptr); }), "");
  b.fillChar('\0');
  EXPECT_STREQ(b, "");
}

TEST(AutoChar, AppendTakesAPrefixOrAFillAndRefusesWhatDoesNotFit) {
  tAutoChar b(8, __FILE__, __LINE__);
  b.append("abcdef", 2).append(3, ' ').append("xyz", 0);
  EXPECT_STREQ(b, "ab   ");
  const char unterminated[] = {'r', 's', 't'};
  // The text has no NUL, so append has to go by the count. 5 + 2 characters and the NUL then fill
  // the eight bytes.
  b.append(unterminated, 2);
  EXPECT_STREQ(b, "ab   rs");
  EXPECT_EQ(AssertText([&] { b.append("t", 1); }), "tAutoChar Overrun on append");
  EXPECT_EQ(AssertText([&] { b.append(1, ' '); }), "tAutoChar Overrun on append");
  EXPECT_EQ(std::strlen(b), 7u);
}

TEST(AutoChar, ResizeKeepsPrefixAndZeroFills) {
  tAutoChar b(10, __FILE__, __LINE__);
  // All ten bytes are set and none is a NUL, so the kept prefix is compared by length and not as a
  // text.
  memset(b, 'a', 10);
  b.setSize(20);
  EXPECT_EQ(b.getSize(), 20u);
  EXPECT_EQ(std::string(b, 10), std::string(10, 'a'));
  for (int i = 10; i < 20; ++i) EXPECT_EQ(b[i], '\0');
  b.setSize(5);
  EXPECT_EQ(std::string(b, 5), "aaaaa");
  EXPECT_EQ(AssertText([&] { b.setSize(0); }), "invalid AutoChar size");
  EXPECT_EQ(b.getSize(), 5u);
  memcpy(b, "xyz", 4);
  EXPECT_STREQ(b, "xyz");
}

TEST(AutoChar, ClearLeavesAnEmptyConsistentBuffer) {
  tAutoChar b(16, __FILE__, __LINE__);
  b = "text";
  b.Clear();
  EXPECT_EQ(static_cast<char*>(b), nullptr);
  EXPECT_EQ(b.getSize(), 0u);
  // Every checked operation now refuses instead of writing through null.
  EXPECT_EQ(AssertText([&] { b[0]; }), "tAutoChar out of bounds");
  EXPECT_EQ(AssertText([&] { b.strcat("x"); }), "tAutoChar Overrun on strcat");
  EXPECT_EQ(AssertText([&] { b = "x"; }), "tAutoChar Overrun on assignment");
  EXPECT_EQ(AssertText([&] { b.append("x", 0).append(0, ' '); }), "<no assertion>");  // nothing to add
  // There is no storage after Clear, so the fill must write nothing.
  b.fillChar('q');
  b.setSize(8);  // usable again
  EXPECT_STREQ(b, "");
  b = "again";
  EXPECT_STREQ(b, "again");
}

// Every storage a buffer takes goes back to the allocator on a resize, a
// Clear and the destruction; a resize to the same size keeps the storage.
TEST(AutoChar, StorageGoesBackAndTheSameSizeKeepsIt) {
  // The counter is declared outside the block so that it can still be read after both buffers are
  // destroyed.
  tCountedHeap heap;
  {
    tAutoChar b(10, __FILE__, __LINE__);
    b = "keep";
    b.setSize(20);
    EXPECT_EQ(heap.Blocks(), 1);
    char* before = b;
    b.setSize(20);
    EXPECT_EQ(static_cast<char*>(b), before);
    EXPECT_STREQ(b, "keep");
    b.Clear();
    EXPECT_EQ(heap.Blocks(), 0);
    b.setSize(4);
    tAutoChar other(8, __FILE__, __LINE__);
    EXPECT_EQ(heap.Blocks(), 2);
  }
  EXPECT_EQ(heap.Blocks(), 0);
}

// A null text counts as the empty text.
TEST(AutoChar, NullTextsAreEmpty) {
  tAutoChar b(8, __FILE__, __LINE__);
  b = "abc";
  b.strcat(nullptr);
  EXPECT_STREQ(b, "abc");
  // The cast gives the null the type of a text, which selects the assignment from a text.
  b = static_cast<const char*>(nullptr);
  EXPECT_STREQ(b, "");
}
