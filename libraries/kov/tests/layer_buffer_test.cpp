/*
 * Pins the byte accounting of the layer buffers: `allocated` is the capacity, `length` the
 * content, and the storage has one byte more so that a full buffer can still end in a zero.
 * `allocBuffer` picks a capacity by the rule of the buffer's kind and empties the content, while
 * `expand` and the appends keep what is there. The copies, shifts and swaps then work within that
 * storage, also when the source is the buffer itself. Each test builds its own buffers, so none
 * depends on another's order.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "libraries/kov/source/kov/lp_buffer.h"
#include "libraries/kov/source/kov/message.h"

TEST(LayerBuffer, CapacitiesOfEachKind) {
  const uint64_t sizes[] = {0, 100, 16384, 16385, 20480, 32768, 40000};
  struct Row {
    const char* name;
    std::unique_ptr<KOV_LP_BUFFER> (*make)();
    // One capacity for each entry of `sizes`. The url kind rounds up to 512, so 40000 gives 40448.
    // The body kind counts what exceeds 20480 twice and adds one: 40000 + 19520 + 1 = 59521. An
    // ssl request of 32768 already takes a third block of 16384, though 16384 fits in one.
    uint64_t expect[7];
  } rows[] = {
      {"ws", [] { return std::unique_ptr<KOV_LP_BUFFER>(new KOV_WS_BUFFER); },
       {20480, 20480, 20480, 20480, 20481, 32769, 40001}},
      {"ssl", [] { return std::unique_ptr<KOV_LP_BUFFER>(new KOV_SSL_BUFFER); },
       {16384, 16384, 16384, 32768, 32768, 49152, 49152}},
      {"bio", [] { return std::unique_ptr<KOV_LP_BUFFER>(new KOV_BIO_BUFFER); },
       {20480, 20480, 20480, 20480, 20480, 32768, 40000}},
      {"http", [] { return std::unique_ptr<KOV_LP_BUFFER>(new KOV_HTTP_MESSAGE); },
       {20480, 20480, 20480, 20480, 20480, 40960, 40960}},
      {"url", [] { return std::unique_ptr<KOV_LP_BUFFER>(new KOV_HTTP_URL); },
       {512, 512, 16384, 16896, 20480, 32768, 40448}},
      {"body", [] { return std::unique_ptr<KOV_LP_BUFFER>(new LPHP_BODY); },
       {20481, 20481, 20481, 20481, 20481, 32768 + 12288 + 1, 40000 + 19520 + 1}},
  };
  for (auto& r : rows)
    for (int i = 0; i < 7; ++i) {
      // A new buffer for each size: storage left from a smaller or larger request could hide the
      // rule.
      auto b = r.make();
      b->allocBuffer(sizes[i]);
      EXPECT_EQ(b->allocated, r.expect[i]) << r.name << " " << sizes[i];
      EXPECT_EQ(b->length, 0u);
    }
}

TEST(LayerBuffer, AppendsGrowAndKeepTheContentTerminated) {
  KOV_SSL_BUFFER b;
  std::string a(16384, 'a');
  b.append(a);
  EXPECT_EQ(b.allocated, 16384u);  // exactly a capacity's worth: the storage's extra byte ends it
  EXPECT_EQ(b.data[b.length], 0);
  b.append("x");
  EXPECT_EQ(b.allocated, 32768u);
  EXPECT_EQ(std::string(b.data, b.length), a + "x");
  EXPECT_EQ(b.data[b.length], 0);

  KOV_WS_BUFFER w;
  w.append("abc", 3);
  // Overwrites the terminator as a marker; an append that does nothing must not write it back.
  w.data[3] = 'Z';
  w.append(static_cast<const char*>(nullptr), 5);
  w.append("q", 0);
  EXPECT_EQ(w.length, 3u);
  EXPECT_EQ(w.data[3], 'Z');  // nothing appended, nothing written
  Message_t m;
  m.allocData(4);
  memcpy(m.data, "wxyz", 4);
  // Only the two bytes counted as transferred are appended, not the four allocated.
  m.NumberOfBytesTransferred = 2;
  w.append(&m);
  EXPECT_EQ(std::string(w.data, w.length), "abcwx");
}

TEST(LayerBuffer, CopiesFromItsOwnStorage) {
  KOV_BIO_BUFFER b;
  std::string full(20480, 'f');
  // Marks offset 20480 - 480 = 20000, the first byte of the tail taken below.
  full[20000] = 'T';
  b.copy(full.data(), full.size());
  ASSERT_EQ(b.allocated, 20480u);
  // A full buffer's own bytes are moved in place, not lost to a growth.
  b.copy(b.data, b.length);
  EXPECT_EQ(std::string(b.data, b.length), full);
  b.copyTail(b.data, b.length, 480);
  EXPECT_EQ(b.length, 480u);
  EXPECT_EQ(b.data[0], 'T');
  b.append(b.data, b.length);  // appending itself
  EXPECT_EQ(b.length, 960u);
  EXPECT_EQ(b.data[480], 'T');
}

TEST(LayerBuffer, TailShiftSwapAndReports) {
  KOV_WS_BUFFER b;
  const char src[] = "0123456789";
  b.copyTail(src, 10, 3);
  EXPECT_EQ(std::string(b.data, b.length), "789");
  b.copyTail(src, 10, 0);
  EXPECT_TRUE(isEmpty(b));
  // The tail may not be longer than the source. This line proves that it throws; the `try` below
  // reads the value but would pass silently without an exception.
  EXPECT_THROW(b.copyTail(src, 10, 11), int);
  try {
    b.copyTail(src, 10, 11);
  } catch (int e) {
    EXPECT_EQ(e, 1);
  }
  b.copy(src, 10);
  b.shiftLeft(4);
  EXPECT_EQ(std::string(b.data, b.length), "456789");
  b.shiftLeft(0);
  EXPECT_EQ(b.length, 6u);
  b.shiftLeft(6);
  EXPECT_TRUE(isEmpty(b));
  b.copy(src, 10);
  // A shift beyond the length empties the buffer instead of wrapping the unsigned length.
  b.shiftLeft(99);
  EXPECT_TRUE(isEmpty(b));

  KOV_WS_BUFFER other;
  b.copy("ab", 2);
  other.allocBuffer(50000);
  other.copy("xyz", 3);
  b.swapData(other);
  EXPECT_EQ(std::string(b.data, b.length), "xyz");
  // The capacity travels with the storage: 50000 + 1 came from `other`, and its short copy did not
  // shrink it.
  EXPECT_EQ(b.allocated, 50001u);
  EXPECT_EQ(b.blockSize, 20480u);
  EXPECT_EQ(std::string(other.data, other.length), "ab");
  EXPECT_EQ(to_string(other), "{ size=2, capacity=20480 }");
  EXPECT_EQ(sizeFreeSpace(other), 20478);
}

TEST(LayerBuffer, AllocBufferKeepsStorageOfTheSameCapacityAndFormatsBeyondTheEstimate) {
  KOV_HTTP_MESSAGE b;
  b.append("old");
  char* before = b.data;
  // 100 bytes need the same 20480 as before, so the storage stays and only the content goes.
  b.allocBuffer(100);
  EXPECT_EQ(b.data, before);
  EXPECT_EQ(b.length, 0u);
  EXPECT_EQ(b.data[0], 0);
  b.appendFormatted(4, "%s-%d", "n", 42);
  EXPECT_EQ(std::string(b.data, b.length), "n-42");
  std::string longer(30000, 'L');
  // The estimate of 8 is far too small: 4 + 30002 bytes need a second block of 20480.
  b.appendFormatted(8, "[%s]", longer.c_str());
  EXPECT_EQ(b.length, 4u + 30002u);
  EXPECT_EQ(std::string(b.data + 4, b.length - 4), "[" + longer + "]");
  EXPECT_EQ(b.allocated, 40960u);
}

TEST(LayerBuffer, AFormatThatFailsLeavesTheContentAsItWas) {
  KOV_HTTP_MESSAGE b;
  b.append("kept");
  const wchar_t bad[] = {0x100, 0};  // no multibyte form in the C locale
  try {
    b.appendFormatted(16, "%s%ls", "abc", bad);
    ADD_FAILURE() << "no exception";
  } catch (int e) {
    EXPECT_EQ(e, 2);
  }
  EXPECT_EQ(std::string(b.data, b.length), "kept");
  EXPECT_EQ(b.data[b.length], 0);  // the part formatted before the failure is cut off
  // An empty result is no failure.
  EXPECT_NO_THROW(b.appendFormatted(0, "%s", ""));
  EXPECT_EQ(b.length, 4u);
}

TEST(LayerBuffer, ExpandKeepsTheContentAndEndsIt) {
  KOV_WS_BUFFER b;
  b.append("abc");
  b.data[3] = 'Z';
  EXPECT_EQ(b.expand(100), 20480u);  // room enough: nothing changes
  EXPECT_EQ(b.data[3], 'Z');
  {
    // Freed just before: the new storage is most likely this dirty block.
    std::unique_ptr<char[]> dirt(new char[30002]);
    // 30001 of capacity plus the extra byte, the size `expand` is about to request.
    memset(dirt.get(), 'D', 30002);
  }
  EXPECT_EQ(b.expand(30000), 30001u);
  EXPECT_EQ(std::string(b.data, b.length), "abc");
  // Had `expand` moved only the three content bytes, a 'D' could follow them here.
  EXPECT_EQ(b.data[3], 0);
}

// Moves and formats that reach the storage's last byte stay inside it (the
// sanitizer run checks the bounds).
TEST(LayerBuffer, WorkAtTheEndOfTheStorageStaysInsideIt) {
  KOV_BIO_BUFFER b;
  std::string full(20480, 0);
  for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<char>('a' + i % 26);
  b.copy(full.data(), full.size());
  // Moves the last 480 bytes to the front, reading up to the end of the capacity.
  b.shiftLeft(20000);
  EXPECT_EQ(std::string(b.data, b.length), full.substr(20000));
  KOV_HTTP_URL u;
  u.allocBuffer(1000);  // a new storage
  ASSERT_EQ(u.allocated, 1024u);
  const std::string text(1024, 'u');
  u.appendFormatted(0, "%s", text.c_str());  // fills the capacity: the terminator takes the extra byte
  EXPECT_EQ(u.allocated, 1024u);
  EXPECT_EQ(std::string(u.data, u.length), text);
  EXPECT_EQ(u.data[u.length], 0);
}
