// The create-table descriptor's bytes, and the frames of the SQL, query,
// statement and information requests against the scripted fake server,
// through the exported functions of libskorv.so only.
#include <gtest/gtest.h>
#include <malloc.h>

#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include <atomic>
#include <cstdint>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "client/skorv.h"
#include "client/tests/fakeserver.h"
#include "lib_common/aescipher.h"
#include "lib_common/cryptokeys.h"

namespace {

using skorvtest::Frame;
using skorvtest::tFakeServer;

// Owns one client on the scripted server for the length of a scope. A failed connect does not
// throw: the code stays in `rc`, and a test has to check it before using `h`, because the
// destructor releases the handle either way.
struct tHandle {
  H_Zix h;
  short rc;
  explicit tHandle(int port, const char* env = "erp/prod") {
    // The interface takes the port as a 16-bit signed number, so a port above 32767 arrives
    // negative; 40000, for example, becomes -25536 with the same 16 bits.
    h = v40ZQ_GetZixConn(0, short(port));
    rc = v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>(env), const_cast<char*>("tester"));
  }
  // Runs at the end of the scope, also when an ASSERT returns early. Locals go in reverse order,
  // so a handle declared after its tFakeServer is released while that server still exists.
  ~tHandle() { v40ZQ_Release(h); }
};

// Reads the fields of a request frame in order.
struct tReq {
  // Only a reference is held, so the frame string has to outlive the reader, and assigning a new
  // request to that string changes what an existing reader sees. Tests that reuse one string build
  // a fresh tReq after each call.
  const std::string& f;
  size_t at = 6;  // after the length and the operation code
  explicit tReq(const std::string& frame) : f(frame) {}
  template <class T>
  T Get() {
    // A value that would reach past the frame's end reads as zero instead of failing. A test that
    // expects 0 therefore needs a second check, such as comparing `at` with the frame's size, to
    // tell a sent zero from a missing one.
    T v{};
    if (at + sizeof v <= f.size()) memcpy(&v, f.data() + at, sizeof v);
    // Moves on even when nothing was copied, so an overrun leaves `at` beyond the frame's size and
    // the closing `at == size` comparisons fail.
    at += sizeof v;
    return v;
  }
  std::string Text() {
    // Takes the bytes up to the next NUL and steps over it. Without a NUL the rest of the frame is
    // the text and `at` stops at the end. For the body "T1\0IX\0" two calls give "T1" and "IX" and
    // leave `at` at the frame's size.
    const size_t end = f.find('\0', at);
    std::string s = f.substr(at, end == std::string::npos ? std::string::npos : end - at);
    at = end == std::string::npos ? f.size() : end + 1;
    return s;
  }
  std::string Bytes(size_t n) {
    // The position moves by `n` even if fewer bytes were left, so a short block shows up as an
    // overrun of `at`. Starting beyond the frame's end makes substr throw std::out_of_range.
    std::string s = f.substr(at, n);
    at += n;
    return s;
  }
};

// Result of a query: CODE C6, AMOUNT N; record length 14.
constexpr int kRecLen = 14;
// The record length, CODE and AMOUNT, and the position flags.
void ColumnList(tCommBuffer& b) {
  // The length is that of the record image, not of this list: 6 bytes of CODE plus the 8-byte
  // double of AMOUNT. Row images written by RowBody have to agree with it, or the client would cut
  // the fields at the wrong places.
  b.WriteInt(kRecLen);
  b.WriteInt16(2);
  b.WriteString("CODE");
  b.WriteByte('C');
  // Each column is its name, its letter and two 16-bit numbers, length and decimals. AMOUNT is
  // declared 12 wide with 2 decimals, yet it takes 8 bytes in the image because the number travels
  // as a double.
  b.WriteInt16(6);
  b.WriteInt16(0);
  b.WriteString("AMOUNT");
  b.WriteByte('N');
  b.WriteInt16(12);
  b.WriteInt16(2);
  b.WriteByte(1);
  b.WriteByte(0);
  b.WriteByte(0);
  // The closing double is the record count of the open reply. It is 0 here, which is why the tests
  // see v40ZQ_GetTotalRecs return 0 until a statement makes the client ask again.
  b.WriteDouble(0);
}
// The success code and the handle the server chose come before the columns. The client hands this
// `id` back as its own handle, so the tests pick it to prove which reply was used.
void QueryDescription(tCommBuffer& b, short id) {
  b.WriteInt16(0);
  b.WriteInt16(id);
  ColumnList(b);
}

// The answer to a query of CODE C6 and NOTE, a memo (no room in the image)
// or a logical.
void CodeAndNote(tCommBuffer& b, short id, bool memo) {
  b.WriteInt16(0);
  b.WriteInt16(id);
  // The record length has to match the second column: 6 for CODE alone when NOTE is a memo, 6 + 1
  // = 7 when it is a logical with its one byte in the image.
  b.WriteInt(memo ? 6 : 7);
  b.WriteInt16(2);
  b.WriteString("CODE");
  b.WriteByte('C');
  b.WriteInt16(6);
  b.WriteInt16(0);
  b.WriteString("NOTE");
  b.WriteByte(memo ? 'M' : 'L');
  b.WriteInt16(memo ? 10 : 1);
  b.WriteInt16(0);
  b.WriteByte(1);
  b.WriteByte(0);
  b.WriteByte(0);
  b.WriteDouble(0);
}

// One skip reply body (code, record, flags) of row n; -25 past `last`.
std::string RowBody(int n, int last) {
  std::string f = Frame([&](tCommBuffer& b) {
    // Past the last row there is no record image: the code is followed directly by the flags and
    // the number of the last row. The second flag is the one v40ZQ_Eof reports as 1 after such a
    // reply.
    if (n > last) {
      b.WriteInt16(-25);
      b.WriteByte(0);
      b.WriteByte(1);
      b.WriteByte(0);
      b.WriteDouble(last);
      return;
    }
    b.WriteInt16(0);
    // The record number comes before the image as a double. For row 201 this is what v40ZQ_RecNo
    // returns once the row has been replayed.
    b.WriteDouble(n);
    char image[kRecLen];
    // The size of 7 leaves room for six characters and the NUL that snprintf insists on. Row 7
    // gives "R00007" with its NUL at image[6], which the amount overwrites next, so the image
    // holds no terminator between its fields.
    snprintf(image, 7, "R%05d", n);
    // The quarter is exact in binary, so row 100 can be compared as 100.25 without rounding. It
    // also ties the amount to the row number, which shows up a CODE and AMOUNT taken from
    // different rows.
    const double amount = n + 0.25;
    memcpy(image + 6, &amount, 8);
    b.WriteBuffer(image, kRecLen);
    b.WriteByte(0);
    b.WriteByte(0);
    b.WriteByte(1);
    b.WriteDouble(0);
  });
  // Frame puts a 4-byte length in front. It is cut off because the body is used in two ways:
  // wrapped in a new frame as a single reply, or put behind its own length inside a batch.
  return f.substr(4);
}

// A server cursor of `rows` rows answering OP_SKIPEX in batches of `batch`.
struct tCursor {
  // `next` is the row the following batch starts with and lives across requests. A test whose
  // first row comes by another operation sets it to 2, so that the batches go on behind that row.
  int rows, batch, next = 1;
  // Counted on the server's side and compared on the test's side, hence atomic. `skipex` counts
  // batches and `skips` the requests of other kinds, so a test can prove how many exchanges a
  // series of skips cost.
  std::atomic<int> skipex{0}, skips{0};
  std::string Reply(int op) {
    if (op == 161) {
      ++skipex;
      std::string data;
      int n = 0;
      // With 250 rows in batches of 100 the replies hold rows 1 to 100, 101 to 200, and 201 to 250
      // followed by the end row, 51 entries in all. Each entry is a 4-byte length and the body of
      // RowBody.
      for (; n < batch; ++n) {
        const std::string body = RowBody(next, rows);
        const int32_t len = int32_t(body.size());
        data.append(reinterpret_cast<const char*>(&len), 4).append(body);
        // The comparison uses the row just written and then advances. The -25 entry counts as an
        // entry of the batch, so `n` is raised by hand before the break skips the loop's own
        // increment.
        if (next++ > rows) {
          ++n;
          break;
        }
      }
      // The batch head is the number of entries, the number of data bytes and a zero, each 32 bits
      // wide. The client has to find both figures true of the data; the damaged batches further
      // down each break one of these rules.
      return Frame([&](tCommBuffer& b) {
        b.WriteInt(n);
        b.WriteInt(int(data.size()));
        b.WriteInt(0);
        b.WriteBuffer(data.data(), int(data.size()));
      });
    }
    // A single skip is refused with -19 rather than served, so a client that fell back to row by
    // row reading would fail visibly and also raise `skips`.
    ++skips;
    return Frame([](tCommBuffer& b) { b.WriteInt16(-19); });
  }
};

// The answer to a prepare: statement `id`, no columns before its first bind.
std::string PrepareReply(short id) {
  // Same order as a query's description, but with record length 0 and no columns. The client then
  // has a handle without an image until the first bind brings the column list.
  return Frame([id](tCommBuffer& b) {
    b.WriteInt16(0);
    b.WriteInt16(id);
    b.WriteInt(0);
    b.WriteInt16(0);
    b.WriteByte(1);
    b.WriteByte(1);
    b.WriteByte(0);
    b.WriteDouble(0);
  });
}

// AMOUNT starts at byte 6 of the image, which is no 8-byte boundary, so the double is copied out
// instead of read through a cast pointer. A field that is not found gives 0.
double Amount(H_Zix h, H_File w) {
  double d = 0;
  if (const char* p = v40ZQ_GetInternalFld(h, w, "AMOUNT")) memcpy(&d, p, 8);
  return d;
}
std::string Code(H_Zix h, H_File w) {
  const char* p = v40ZQ_GetInternalFld(h, w, "CODE");
  return p ? std::string(p, 6) : "<none>";
}

// Reads the descriptor as raw bytes, since callers built against the interface rely on the offsets
// and not on this program's struct. A moved member fails here even if both sides would still
// compile together.
TEST(SkorvCreateDescriptor, BytesLieWhereTheInterfaceSays) {
  H_CrtStr d = v40ZQ_GetCreateStruct(3, true, false);
  ASSERT_NE(d, nullptr);
  const auto* raw = reinterpret_cast<const unsigned char*>(d);
  EXPECT_EQ(raw[4], 1);
  EXPECT_EQ(raw[5], 0);
  EXPECT_EQ(raw[8], 0);
  EXPECT_EQ(raw[9], 0);
  // The field count is a 16-bit number with the low byte first: 3 | 0 << 8 gives 3.
  EXPECT_EQ(raw[66] | raw[67] << 8, 3);
  for (int i : {0, 1, 2, 3, 6, 7, 10, 11, 12, 13, 14, 15, 16, 40, 65, 68, 69, 70, 71})
    EXPECT_EQ(raw[i], 0) << "byte " << i;
  const unsigned char* fields;
  memcpy(&fields, raw + 72, 8);
  ASSERT_NE(fields, nullptr);
  EXPECT_EQ(fields, reinterpret_cast<const unsigned char*>(d->theFields));
  // Three entries of 42 bytes make 126, and all start as zeros. Entry n begins at byte n * 42,
  // which gives the offsets 42 and 84 used below.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fields), 126), std::string(126, '\0'));

  v40ZQ_SetCreateField(d, 1, const_cast<char*>("PRICE"), 'N', 12, 12, 2);
  const unsigned char* e = fields + 42;
  EXPECT_EQ(e[0], 'N');
  EXPECT_EQ(e[1], 0);
  // The three 16-bit numbers sit at bytes 2 to 7 of an entry, the name starts at byte 8 and runs
  // to the entry's end at byte 41. They are copied out to keep the reads independent of alignment.
  short v[3];
  memcpy(v, e + 2, 6);
  EXPECT_EQ(v[0], 12);
  EXPECT_EQ(v[1], 12);
  EXPECT_EQ(v[2], 2);
  EXPECT_STREQ(reinterpret_cast<const char*>(e + 8), "PRICE");
  // Writing entry 1 must not reach backwards. Comparing all 42 bytes of entry 0 also catches an
  // index that is off by one.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fields), 42), std::string(42, '\0')) << "entry 0 untouched";

  // Beyond the bounds: an entry outside the array is ignored, a long name cut to 32.
  v40ZQ_SetCreateField(d, 3, const_cast<char*>("X"), 'C', 1, 0, 0);
  v40ZQ_SetCreateField(d, -1, const_cast<char*>("X"), 'C', 1, 0, 0);
  // Forty characters are more than the name can hold. After the call 32 of them are kept and the
  // entry's last byte, 84 + 41 = 125, is still 0, so the name stays terminated inside its own
  // entry.
  const std::string longName(40, 'L');
  v40ZQ_SetCreateField(d, 2, const_cast<char*>(longName.c_str()), 'C', 5, 0, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fields + 84 + 8)), std::string(32, 'L'));
  EXPECT_EQ(fields[84 + 41], 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fields), 42), std::string(42, '\0'));
  // A null name empties the entry's name: nothing of the one before is sent.
  v40ZQ_SetCreateField(d, 2, nullptr, 'C', 5, 0, 0);
  // Thirty-four bytes are the whole name area from byte 8 to byte 41. All must be zero again, so
  // clearing only the first character would not pass while the 32 letters of the previous name are
  // still there.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(fields + 84 + 8), 34), std::string(34, '\0'));

  // A negative count gives no descriptor, while a count of 0 gives a usable one.
  EXPECT_EQ(v40ZQ_GetCreateStruct(-1, false, false), nullptr);
  H_CrtStr wc = v40ZQ_GetCreateStruct(0, false, true);
  ASSERT_NE(wc, nullptr);
  EXPECT_EQ(wc->theStr.Commitable, 1);
  EXPECT_EQ(wc->theStr.wDeleted, 0);
  // Not sent: the descriptor stays the caller's.
  EXPECT_EQ(v40ZQ_CreateFile(nullptr, const_cast<char*>("t"), wc), -2);
  // The descriptor is read after the refused call to show that it was not released. The same goes
  // for nFields below: ownership moves to the library only when the server has answered.
  EXPECT_EQ(wc->theStr.Commitable, 1);
  H_Zix unconnected = v40ZQ_GetZixConn(0, 1);
  EXPECT_EQ(v40ZQ_CreateFile(unconnected, const_cast<char*>("t"), wc), -2);
  EXPECT_EQ(wc->nFields, 0);
  v40ZQ_Release(unconnected);
  v40ZQ_FreeMem(wc);
  // The field array is a block of its own and its address is stored in the descriptor, so it has
  // to be freed first; afterwards the address could no longer be read.
  v40ZQ_FreeMem(d->theFields);
  v40ZQ_FreeMem(d);
}

// Frees of the library, watched through the host's memory functions.
std::atomic<const void*> gWatched{nullptr}, gWatchedFields{nullptr};
// Each watched address has its own counter, so a release of the descriptor that forgets the array,
// or frees one of them twice, gives a figure other than 1.
std::atomic<int> gWatchedFrees{0}, gWatchedFieldFrees{0};
void CountingFree(void* p) {
  // The test for null comes first because an idle watch is null as well; without it every free of
  // a null pointer would be counted while nothing is watched.
  if (p && p == gWatched.load()) ++gWatchedFrees;
  if (p && p == gWatchedFields.load()) ++gWatchedFieldFrees;
  free(p);
}

// One descriptor goes through two creates. The first loses its connection and leaves it with the
// caller, the second is answered, though with an error, and takes it over. The request seen by the
// server is then read field by field.
TEST(SkorvCreateDescriptor, CreateRequestCarriesTheFieldsAndReleasesAfterAnAnswer) {
  tFakeServer s;
  std::string seen;
  std::atomic<bool> drop{true};
  s.respond = [&](int op, const std::string& req) -> std::string {
    if (op != 5) return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    // Stored before the connection is dropped, so each attempt overwrites the one before it and
    // the checks below see the second create.
    seen = req;
    // exchange returns the old value and clears the flag in one step, so exactly one create gets
    // the empty answer, which the client reports as -88.
    if (drop.exchange(false)) return "";  // the first create loses its connection
    return Frame([](tCommBuffer& b) { b.WriteInt16(-19); });
  };
  H_CrtStr d = v40ZQ_GetCreateStruct(2, false, false);
  // These two values are set only to be looked for: if the client sent the description or the
  // options, the request would be longer than the fields account for.
  strcpy(d->Descr, "not sent");
  d->theStr.Read_Only = 7;
  v40ZQ_SetCreateField(d, 0, const_cast<char*>("CODE"), 'C', 6, 0, 0);
  v40ZQ_SetCreateField(d, 1, const_cast<char*>("PRICE"), 'N', 12, 12, 2);
  {
    tHandle c(s.port);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(v40ZQ_CreateFile(c.h, const_cast<char*>("ITEMS"), d), -88);
  }
  EXPECT_EQ(d->nFields, 2) << "a failed exchange leaves the descriptor to the caller";
  // Installed after the descriptor was built and only around the second create, so the counters
  // see the frees of that exchange.
  v40ZQ_SetMemoryMgmtFn2(malloc, realloc, CountingFree, malloc_usable_size);
  // Both addresses are noted now because `d` must not be read after the answered create: it has
  // been released by then.
  gWatched = d;
  gWatchedFields = d->theFields;
  {
    tHandle c(s.port);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(v40ZQ_CreateFile(c.h, const_cast<char*>("ITEMS"), d), -19);
  }
  // The watch ends before the host's functions are taken out again. A later block could get the
  // same address, and its free must not be counted.
  gWatched = nullptr;
  gWatchedFields = nullptr;
  v40ZQ_SetMemoryMgmtFn2(nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(gWatchedFrees, 1) << "an answered create releases the descriptor";
  EXPECT_EQ(gWatchedFieldFrees, 1) << "and its field array";
  tReq r(seen);
  EXPECT_EQ(r.Text(), "ITEMS");
  // The count precedes the fields. Each field then is its name, its letter and three 16-bit
  // numbers in the order in which v40ZQ_SetCreateField takes them: 6, 0, 0 for CODE and 12, 12, 2
  // for PRICE.
  EXPECT_EQ(r.Get<int16_t>(), 2);
  EXPECT_EQ(r.Text(), "CODE");
  EXPECT_EQ(r.Get<char>(), 'C');
  EXPECT_EQ(r.Get<int16_t>(), 6);
  EXPECT_EQ(r.Get<int16_t>(), 0);
  EXPECT_EQ(r.Get<int16_t>(), 0);
  EXPECT_EQ(r.Text(), "PRICE");
  EXPECT_EQ(r.Get<char>(), 'N');
  EXPECT_EQ(r.Get<int16_t>(), 12);
  EXPECT_EQ(r.Get<int16_t>(), 12);
  EXPECT_EQ(r.Get<int16_t>(), 2);
  EXPECT_EQ(r.at, seen.size()) << "options and description stay in the client";

  // No descriptor at all: a create of no fields, answered like any other.
  {
    tHandle c(s.port);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(v40ZQ_CreateFile(c.h, const_cast<char*>("BARE"), nullptr), -19);
  }
  tReq bare(seen);
  EXPECT_EQ(bare.Text(), "BARE");
  // A null descriptor is sent as a count of 0 with nothing behind it, so the server's own code,
  // -19, comes back instead of a client error.
  EXPECT_EQ(bare.Get<int16_t>(), 0);
  EXPECT_EQ(bare.at, seen.size());
}

// Blocks of the host's allocator: one that fails, and one with room behind
// each block that shows a write past the field array.
std::atomic<int> gMallocCalls{0}, gFailCall{0};
// One set holds what was handed out and the other what came back. Equal sets at the end of a run
// mean that every block of the failed descriptor was released.
std::set<void*> gFailedRunBlocks, gFailedRunFrees;
void* FailingMalloc(size_t n) {
  // Counts the call first and then compares, so gFailCall 1 refuses the first allocation and 2 the
  // second. The counter has to be reset before each run.
  if (++gMallocCalls == gFailCall) return nullptr;
  void* p = malloc(n);
  // The set takes its own nodes from operator new and not from the library's functions, so noting
  // a block does not come back into this function.
  gFailedRunBlocks.insert(p);
  return p;
}
void NotingFree(void* p) {
  // Looked up before the block is freed. Blocks that this run did not hand out are freed without
  // being noted, so they cannot upset the comparison.
  if (gFailedRunBlocks.count(p)) gFailedRunFrees.insert(p);
  free(p);
}
// More than one entry of 42 bytes, so a complete entry written just behind the array still lands
// in memory the test owns and can inspect.
constexpr size_t kSlack = 64;
void* SlackMalloc(size_t n) {
  void* p = malloc(n + kSlack);
  // The filling covers the requested part as well as the slack. Zeros in the array are then the
  // library's work and not luck with fresh memory, and the slack shows the first foreign byte.
  if (p) memset(p, 0xAA, n + kSlack);
  return p;
}

// Runs in two halves: first each of the two allocations of a descriptor fails in turn, then a
// descriptor with marked memory behind its array receives an entry just past the end.
TEST(SkorvCreateDescriptor, AllocationFailuresLeaveNothingAndEntriesStayInTheirArray) {
  for (int fail : {1, 2}) {
    gMallocCalls = 0;
    gFailCall = fail;
    gFailedRunBlocks.clear();
    gFailedRunFrees.clear();
    v40ZQ_SetMemoryMgmtFn2(FailingMalloc, realloc, NotingFree, malloc_usable_size);
    EXPECT_EQ(v40ZQ_GetCreateStruct(2, false, false), nullptr) << "failing allocation " << fail;
    v40ZQ_SetMemoryMgmtFn2(nullptr, nullptr, nullptr, nullptr);
    // If the first allocation fails both sets are empty; if the second fails the first block is in
    // both. A null result alone would not reveal a block that was kept.
    EXPECT_EQ(gFailedRunFrees, gFailedRunBlocks) << "a block of a failed descriptor is kept, failing " << fail;
  }

  v40ZQ_SetMemoryMgmtFn2(SlackMalloc, realloc, free, malloc_usable_size);
  H_CrtStr d = v40ZQ_GetCreateStruct(2, false, false);
  v40ZQ_SetMemoryMgmtFn2(nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(d, nullptr);
  const auto* raw = reinterpret_cast<const unsigned char*>(d->theFields);
  // Two entries of 42 bytes are 84 bytes, so the marked slack starts at raw + 84, the very place
  // where entry 2 would be written.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw), 84), std::string(84, '\0'));
  v40ZQ_SetCreateField(d, 2, const_cast<char*>("PAST"), 'C', 1, 0, 0);
  // The last valid entry is written after the refused one, to show that the bound lets index 1 of
  // 2 through while it stops index 2.
  v40ZQ_SetCreateField(d, 1, const_cast<char*>("LAST"), 'C', 1, 0, 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(raw + 84), kSlack), std::string(kSlack, '\xAA'))
      << "an entry past the array was written";
  EXPECT_STREQ(reinterpret_cast<const char*>(raw + 42 + 8), "LAST");
  v40ZQ_FreeMem(d->theFields);
  v40ZQ_FreeMem(d);
}

// Statements are collected in the order they arrive. The third argument of v40ZQ_Execute is a
// length: 0 sends the text up to its NUL, 6 sends the first six characters, "DELETE".
TEST(SkorvSqlProtocol, StatementTextsAndRowCounts) {
  tFakeServer s;
  std::vector<std::string> texts;
  bool withCount = true;
  s.respond = [&](int op, const std::string& req) -> std::string {
    if (op != 45) return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    tReq r(req);
    EXPECT_EQ(r.Get<char>(), 0) << "no cipher was agreed";
    texts.push_back(r.Text());
    return Frame([&](tCommBuffer& b) {
      b.WriteInt16(0);
      // Leaving the count out makes a reply that is only its code. The client must then report 0
      // rows and not the 42 of the statement before.
      if (withCount) b.WriteInt(42);
    });
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  int rows = -1;
  EXPECT_EQ(v40ZQ_Execute(c.h, const_cast<char*>("DELETE FROM T WHERE A = 1"), 0), 0);
  EXPECT_EQ(v40ZQ_RowCount(c.h, &rows), 0);
  EXPECT_EQ(rows, 42);
  EXPECT_EQ(v40ZQ_Execute(c.h, const_cast<char*>("DELETE FROM T WHERE A = 1"), 6), 0);
  withCount = false;
  EXPECT_EQ(v40ZQ_Execute(c.h, const_cast<char*>("COMMIT"), 0), 0);
  v40ZQ_RowCount(c.h, &rows);
  EXPECT_EQ(rows, 0) << "a reply without a count leaves 0";
  // A statement may change temporary tables: their counts are asked again.
  int lastRecs = 0;
  // The init capture copies the old handler before the assignment replaces it, so statements still
  // reach the first one while opens and counts are answered here. A capture by reference would
  // make the handler call itself without end.
  s.respond = [&, inner = s.respond](int op, const std::string& req) -> std::string {
    if (op == 8) return Frame([](tCommBuffer& b) { QueryDescription(b, 1); });
    if (op == 121) {
      ++lastRecs;
      return Frame([](tCommBuffer& b) {
        b.WriteInt16(0);
        b.WriteDouble(9);
      });
    }
    return inner(op, req);
  };
  const H_File tmp = v40ZQ_Open(c.h, const_cast<char*>("#TMP"), false, false);
  ASSERT_EQ(tmp, 1);
  // The 0 is the count the open reply carried, so no request is needed. After the INSERT the
  // stored figure is no longer used and the server's 9 is fetched, once.
  EXPECT_EQ(v40ZQ_GetTotalRecs(c.h, tmp), 0);
  EXPECT_EQ(lastRecs, 0);
  withCount = true;
  EXPECT_EQ(v40ZQ_Execute(c.h, const_cast<char*>("INSERT INTO #TMP SELECT * FROM T"), 0), 0);
  EXPECT_EQ(v40ZQ_GetTotalRecs(c.h, tmp), 9);
  EXPECT_EQ(lastRecs, 1);
  EXPECT_EQ(v40ZQ_GetTotalRecs(c.h, tmp), 9);
  EXPECT_EQ(lastRecs, 1) << "asked once";
  // Drops the INSERT from the list, so the indexes below are 0 and 1 for the two deletes, 2 for
  // the COMMIT and 3 for the long statement.
  texts.pop_back();
  const std::string big(300000, 'x');
  EXPECT_EQ(v40ZQ_Execute(c.h, const_cast<char*>(("SELECT '" + big + "'").c_str()), 0), 0);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], "DELETE FROM T WHERE A = 1");
  EXPECT_EQ(texts[1], "DELETE");
  // The nine extra bytes are the eight of "SELECT '" and the closing quote, so the expected size
  // is 300,009. Anything less means that the text was cut on its way.
  EXPECT_EQ(texts[3].size(), big.size() + 9) << "a long statement goes whole";
  // A data length of 0 is refused with -19, and the reason is to be had from v40ZQ_GetError.
  EXPECT_EQ(v40ZQ_DBInsert(c.h, const_cast<char*>("T"), const_cast<char*>("A"), const_cast<char*>("x"), 0), -19);
  char error[200] = "";
  v40ZQ_GetError(c.h, error, sizeof error);
  EXPECT_NE(std::string(error).find("MaxStringSize"), std::string::npos) << error;
}

// A server with a security level gets statement texts ciphered: the flag
// 1, the IV and the cipher, which the message key turns back into the text.
// Level 0, answered as such, keeps them plain.
TEST(SkorvSqlProtocol, StatementTextGoesCipheredWhenTheServerAsksForIt) {
  const std::string text = "UPDATE T SET A = 2 WHERE B = 'x'";
  for (int level : {0, 1}) {
    SCOPED_TRACE(level);
    tFakeServer s;
    s.securityLevel = level;
    s.strongPass = level == 0;  // the query then answers level 0 itself
    // Starts at a value that neither level produces, so a statement that never arrived cannot pass
    // as one sent in plain.
    char flag = -1;
    std::string iv, cipher, plain;
    s.respond = [&](int op, const std::string& req) -> std::string {
      if (op == 45) {
        tReq r(req);
        flag = r.Get<char>();
        if (flag == 0) {
          plain = r.Text();
        } else {
          // Both blocks come with a 32-bit length in front, the IV first. They must be read as
          // counted bytes, since cipher bytes may well contain a NUL.
          iv = r.Bytes(size_t(r.Get<int32_t>()));
          cipher = r.Bytes(size_t(r.Get<int32_t>()));
        }
      }
      return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    };
    tHandle c(s.port);
    ASSERT_EQ(c.rc, 0);
    EXPECT_EQ(v40ZQ_Execute(c.h, const_cast<char*>(text.c_str()), 0), 0);
    EXPECT_EQ(flag, level);
    if (level == 0) {
      EXPECT_EQ(plain, text);
      continue;
    }
    std::unique_ptr<tCrypto> key(tCrypto::make_crypto(eCL_OpenSSL, eKeyMessage));
    ASSERT_TRUE(key && !key->failed());
    ASSERT_EQ(int(iv.size()), key->ivLength());
    // The IV has to be set before the decryption: with any other one the first block would come
    // out wrong.
    key->setIV(reinterpret_cast<const unsigned char*>(iv.data()));
    // The output gets 16 bytes more than the cipher, one AES block, because the decryption may
    // need room beyond the plain text while it works. The returned `n`, not the vector's size, is
    // the length of the text.
    std::vector<unsigned char> clear(cipher.size() + 16);
    const int n = key->decrypt(reinterpret_cast<const unsigned char*>(cipher.data()), int(cipher.size()), clear.data());
    ASSERT_GT(n, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(clear.data()), size_t(n)), text);
  }
}

// An internal function carries its letter, its input length and the input
// bytes themselves, a NUL among them included.
TEST(SkorvSqlProtocol, InternalFunctionCarriesItsInputBytes) {
  tFakeServer s;
  s.scriptInternal = true;
  std::string sent;
  s.respond = [&](int op, const std::string& req) -> std::string {
    // The six bytes of length and operation code are cut off. Later requests replace earlier ones,
    // so what the connect itself may have sent is overwritten by the call under test.
    if (op == 42) sent = req.substr(6);
    return Frame([](tCommBuffer& b) { b.WriteString("done"); });
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  char value[16] = "abc\0def";
  EXPECT_EQ(v40ZQ_InternalF(c.h, 'q', value, 7, sizeof value), 5);
  // Ten bytes: the letter, the length 7 as two bytes with the low one first, and the seven input
  // bytes. The explicit size keeps the string from ending at its first NUL. The result 5 is the
  // answer "done" with its NUL.
  EXPECT_EQ(sent, std::string("q\x07\0abc\0def", 10));
  EXPECT_STREQ(value, "done");
}

// Walks a 250-row result from end to end and watches the server's counters. After each stretch
// `skipex` tells how many batches were fetched, and every other skip has to come out of the
// client's store.
TEST(SkorvSqlProtocol, QueryIsReadInBatchesThroughThePrefetchStore) {
  tFakeServer s;
  tCursor cur{250, 100};
  std::string queryFrame;
  s.respond = [&](int op, const std::string& req) -> std::string {
    switch (op) {
      case 9:
        queryFrame = req;
        return Frame([](tCommBuffer& b) { QueryDescription(b, 3); });
      case 161: case 30: return cur.Reply(op);
      case 11: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_Query(c.h, const_cast<char*>("SELECT CODE, AMOUNT FROM T"));
  ASSERT_EQ(w, 3);
  tReq r(queryFrame);
  EXPECT_EQ(r.Get<char>(), 0);
  EXPECT_EQ(r.Text(), "SELECT CODE, AMOUNT FROM T");
  EXPECT_EQ(v40ZQ_GetColCount(c.h, w), 2);
  ASSERT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), 0);
  // One skip fetched a hundred rows but moved the cursor only to the first.
  EXPECT_EQ(cur.skipex, 1);
  EXPECT_EQ(Code(c.h, w), "R00001");
  for (int i = 2; i <= 100; ++i) ASSERT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), 0) << i;
  EXPECT_EQ(cur.skipex, 1) << "99 skips from the store";
  EXPECT_EQ(Code(c.h, w), "R00100");
  EXPECT_DOUBLE_EQ(Amount(c.h, w), 100.25);
  // A count crossing the store's end replays, refills, replays.
  for (int i = 101; i < 199; ++i) ASSERT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), 0);
  // The loop above ends on row 198: the skip to 101 fetched the second batch and the others used
  // it up to there, leaving rows 199 and 200 in the store.
  EXPECT_EQ(cur.skipex, 2);
  // Two of the three steps use up the store and the third needs the next batch, so one call ends
  // on row 201 with exactly one more request.
  ASSERT_EQ(v40ZQ_Skip(c.h, w, nullptr, 3, 0), 0);
  EXPECT_EQ(cur.skipex, 3);
  EXPECT_EQ(Code(c.h, w), "R00201");
  EXPECT_EQ(v40ZQ_RecNo(c.h, w), 201);
  int read = 201;
  short rc = 0;
  while ((rc = v40ZQ_Skip(c.h, w, nullptr, 1, 0)) == 0) ++read;
  EXPECT_EQ(rc, -25);
  // The third batch held rows 201 to 250 and the end row. The loop's last call therefore gets its
  // -25 from the store, and `skipex` stays at 3.
  EXPECT_EQ(read, 250);
  EXPECT_EQ(v40ZQ_Eof(c.h, w), 1);
  EXPECT_EQ(cur.skipex, 3);
  EXPECT_EQ(cur.skips, 0) << "no single skips reached the server";
  EXPECT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), -25);
  EXPECT_EQ(cur.skipex, 3) << "at end of file nothing is sent";
  EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  // After the close the handle is unknown to the client, which gives -24 and not the -25 of a
  // cursor that has ended.
  EXPECT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), -24);
}

// A batch whose rows do not fit what it announces is refused whole, and the
// next batch of the cursor is read as usual.
TEST(SkorvSqlProtocol, DamagedBatchesAreRefusedWhole) {
  // Builds one batch entry, the body behind its 4-byte length. Rows go up to 99, so neither row 1
  // nor row 2 turns into an end row.
  auto row = [](int n) {
    const std::string body = RowBody(n, 99);
    const int32_t len = int32_t(body.size());
    return std::string(reinterpret_cast<const char*>(&len), 4) + body;
  };
  auto length = [](int32_t len) { return std::string(reinterpret_cast<const char*>(&len), 4); };
  // `rows` is what the batch head claims and `data` what follows. The byte count in the head is
  // always true, so only the entries inside can reveal the damage, and most cases start with a
  // good row that must not be delivered either.
  const struct {
    const char* what;
    int rows;
    std::string data;
  } cases[] = {
      {"one row more than sent", 3, row(1) + row(2)},
      {"a row of one byte", 2, row(1) + length(1) + "x"},
      {"a row longer than the batch", 2, row(1) + length(4000) + "abc"},
      {"a length cut short", 2, row(1) + "\x10\x00"},
      {"the largest row count", 2147483647, row(1) + row(2)},
  };
  for (const auto& k : cases) {
    tFakeServer s;
    int batches = 0;
    s.respond = [&](int op, const std::string&) -> std::string {
      if (op == 9) return Frame([](tCommBuffer& b) { QueryDescription(b, 3); });
      if (op != 161) return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
      // Only the first batch of each case is damaged. The second repeats rows 1 and 2, which makes
      // a row kept from the refused batch visible as a wrong order.
      const bool damaged = batches++ == 0;
      const std::string data = damaged ? k.data : row(1) + row(2);
      const int rows = damaged ? k.rows : 2;
      return Frame([&](tCommBuffer& b) {
        b.WriteInt(rows);
        b.WriteInt(int(data.size()));
        b.WriteInt(0);
        b.WriteBuffer(data.data(), int(data.size()));
      });
    };
    tHandle c(s.port);
    ASSERT_EQ(c.rc, 0) << k.what;
    const H_File w = v40ZQ_Query(c.h, const_cast<char*>("SELECT CODE, AMOUNT FROM T"));
    ASSERT_EQ(w, 3) << k.what;
    // Even where the first row of the batch is whole, this skip must not return it: the batch is
    // checked before any row is replayed.
    EXPECT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), -86) << k.what;
    ASSERT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), 0) << k.what;
    EXPECT_EQ(Code(c.h, w), "R00001") << k.what;
    ASSERT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), 0) << k.what;
    EXPECT_EQ(Code(c.h, w), "R00002") << k.what;
    // Two batches served three skips: the refused one and the good one, whose second row came from
    // the store.
    EXPECT_EQ(batches, 2) << k.what;
  }
}

// Follows one statement through prepare, bind, first record, close and free, and checks in the
// bind frame how each descriptor turns into a value. The column list comes only with the bind, so
// the column count goes from 0 to 2.
TEST(SkorvSqlProtocol, PreparedStatementBindEncodingAndFree) {
  tFakeServer s;
  std::string bind;
  int binds = 0;
  // The code the server gives to a free. It starts as a refusal and is set to 0 later, so both
  // outcomes are seen on the same statement.
  short freeCode = -15;
  s.respond = [&](int op, const std::string& req) -> std::string {
    switch (op) {
      case 92: return PrepareReply(2);
      case 93:
        bind = req;
        ++binds;
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(0);
          // Unlike a query's description the list follows the code without a handle, since the
          // client already knows which statement it has bound.
          b.WriteInt(kRecLen);  // the column list with the first bind only
          b.WriteInt16(2);
          b.WriteString("CODE");
          b.WriteByte('C');
          b.WriteInt16(6);
          b.WriteInt16(0);
          b.WriteString("AMOUNT");
          b.WriteByte('N');
          b.WriteInt16(12);
          b.WriteInt16(2);
          b.WriteByte(1);
          b.WriteByte(0);
          b.WriteByte(0);
          b.WriteDouble(0);
        });
      // Each call of RowBody makes a temporary string that lives until the end of the full
      // expression, so the pointer stays valid while WriteBuffer copies from it.
      case 31: return Frame([](tCommBuffer& b) { b.WriteBuffer(RowBody(7, 9).data(), int(RowBody(7, 9).size())); });
      case 94: return Frame([&](tCommBuffer& b) { b.WriteInt16(freeCode); });
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_SqlPrepare(c.h, const_cast<char*>("SELECT CODE, AMOUNT FROM T WHERE CODE = ?"));
  ASSERT_EQ(w, 2);
  EXPECT_EQ(v40ZQ_GetColCount(c.h, w), 0) << "no columns before the first bind";
  // Descriptors: text of 2, a 4-digit binary length, int32, double, logical, X with its byte.
  std::string fields = "A/002/0/I/0003/0/E/004/0/F/008/0/L/001/0/X/002/Z/*";
  // The values lie one behind the other without separators, in the order of the descriptors. The
  // client finds each value only by adding up the lengths before it, so a wrong length would shift
  // everything behind.
  std::string data = "AB";
  data += "bin";
  const int32_t i32 = -7;
  data.append(reinterpret_cast<const char*>(&i32), 4);
  const double dbl = 2.5;
  data.append(reinterpret_cast<const char*>(&dbl), 8);
  data += "T";
  data += "..";
  ASSERT_EQ(v40ZQ_SqlBind(c.h, w, fields.data(), data.data()), 0);
  EXPECT_EQ(v40ZQ_GetColCount(c.h, w), 2);
  tReq r(bind);
  EXPECT_EQ(r.Get<int16_t>(), 2);
  // The descriptor text has 50 characters, one of them nine wide and the others eight, plus the
  // star: (50 - 1) / 8 = 6.
  EXPECT_EQ(r.Get<int16_t>(), 6) << "(length - 1) / 8 descriptors";
  EXPECT_EQ(r.Get<char>(), 'A');
  EXPECT_EQ(r.Text(), "AB");
  EXPECT_EQ(r.Get<char>(), 'I');
  // A binary is sent as a 32-bit length and its bytes, whereas the text before it ends with a NUL.
  // The length comes from all four digits, 0003.
  EXPECT_EQ(r.Get<int32_t>(), 3);
  EXPECT_EQ(r.Bytes(3), "bin");
  EXPECT_EQ(r.Get<char>(), 'E');
  EXPECT_EQ(r.Get<int32_t>(), -7);
  EXPECT_EQ(r.Get<char>(), 'F');
  EXPECT_EQ(r.Get<double>(), 2.5);
  EXPECT_EQ(r.Get<char>(), 'L');
  EXPECT_EQ(r.Get<char>(), 'T');
  EXPECT_EQ(r.Get<char>(), 'X');
  EXPECT_EQ(r.Get<char>(), 'Z') << "the descriptor's seventh character";
  ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0);
  EXPECT_EQ(Code(c.h, w), "R00007");
  EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  EXPECT_EQ(v40ZQ_GetColCount(c.h, w), 2) << "a statement's close keeps it";
  EXPECT_EQ(v40ZQ_SqlFree(c.h, w), -15);
  EXPECT_EQ(v40ZQ_GetColCount(c.h, w), 2) << "-15 keeps the work area";
  freeCode = 0;
  EXPECT_EQ(v40ZQ_SqlFree(c.h, w), 0);
  EXPECT_EQ(v40ZQ_SqlFree(c.h, w), -11);
  // Handle 16384 belongs to no statement here. The script answers binds with 0, so the -13 is the
  // client's own, and the count of two binds below shows that this request went out as well.
  EXPECT_EQ(v40ZQ_SqlBind(c.h, 16384, fields.data(), data.data()), -13);
  EXPECT_EQ(binds, 2);
}

// Covers two answers that carry everything in one exchange: a whole result turned into one block
// of rows, and a procedure whose outputs replace the caller's descriptors and data.
TEST(SkorvSqlProtocol, WholeResultAndProcedureOutputs) {
  tFakeServer s;
  std::string proc;
  s.respond = [&](int op, const std::string& req) -> std::string {
    if (op == 157)
      return Frame([](tCommBuffer& b) {
        QueryDescription(b, 4);
        for (int n = 1; n <= 2; ++n) {
          b.WriteInt16(0);
          b.WriteDouble(n);
          // Cleared first, so the short code "AB" is followed by zeros. The client has to turn
          // them into blanks, as the comparison with "AB    " shows.
          char image[kRecLen] = {};
          memcpy(image, n == 1 ? "AB" : "CDEFGH", n == 1 ? 2 : 6);
          const double v = n * 1.5;
          memcpy(image + 6, &v, 8);
          b.WriteBuffer(image, kRecLen);
        }
        // The end mark takes the place of the next row's code. Without it the client could not
        // tell a finished result from a cut one.
        b.WriteInt16(-25);
      });
    if (op == 46) {
      proc = req;
      // Set before the -45 goes out, so the real answer is ready to be sent behind it without a
      // further request. The client must go on waiting and must not return -45.
      s.followUp = Frame([](tCommBuffer& b) {
        b.WriteInt16(2);
        b.WriteByte('C');
        b.WriteString("WXYZ");
        b.WriteByte('F');
        b.WriteDouble(9.75);
      });
      return Frame([](tCommBuffer& b) { b.WriteInt16(-45); });  // still running; the answer follows unasked
    }
    return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  char* structure = nullptr;
  char* rows = nullptr;
  int size = 0;
  ASSERT_EQ(v40ZQ_SqlToArr(c.h, "SELECT CODE, AMOUNT FROM T", "", &structure, &rows, &size), 0);
  ASSERT_NE(structure, nullptr);
  EXPECT_STREQ(structure, "CODE,C,6,0;AMOUNT,N,12,2;");
  // Two records of 14 bytes each. The rows have no separators, so the second one starts at rows +
  // 14.
  ASSERT_EQ(size, 28);
  EXPECT_EQ(std::string(rows, 6), "AB    ") << "'C' blank-padded";
  double v = 0;
  memcpy(&v, rows + 6, 8);
  EXPECT_EQ(v, 1.5);
  EXPECT_EQ(std::string(rows + 14, 6), "CDEFGH");
  v40ZQ_FreeMem(structure);
  v40ZQ_FreeMem(rows);

  // The first descriptor names the procedure itself: three characters, "PRC". Only those behind it
  // are inputs, so the request counts one and carries "XY".
  char fields[64] = "C/003/0/A/002/0/*";
  char data[4096] = "PRCXY";
  EXPECT_EQ(v40ZQ_ProcExec(c.h, fields, data, 0), 2);
  tReq r(proc);
  EXPECT_EQ(r.Text(), "PRC");
  EXPECT_EQ(r.Get<int16_t>(), 1);
  EXPECT_EQ(r.Get<char>(), 'A');
  EXPECT_EQ(r.Text(), "XY");
  // The outputs overwrite the inputs in the same buffers. A text of four and a double of eight
  // give new descriptors, and the data holds the 4 bytes followed directly by the 8, which is why
  // the double is read at data + 4.
  EXPECT_STREQ(fields, "C/004/0/F/008/0/*");
  EXPECT_EQ(std::string(data, 4), "WXYZ");
  memcpy(&v, data + 4, 8);
  EXPECT_EQ(v, 9.75);
}

// Compares whole buffers filled with dashes, so each case shows what was written and also where
// writing stopped. The calls differ in how they treat the caller's size, and those differences are
// what the expected bytes pin down.
TEST(SkorvSqlProtocol, ReplyCopiesIntoCallerBuffers) {
  tFakeServer s;
  s.scriptInternal = true;
  std::string answer;
  s.respond = [&](int op, const std::string&) -> std::string {
    switch (op) {
      case 42: case 137: case 165: case 95:
        return Frame([&](tCommBuffer& b) { b.WriteString(answer.c_str()); });
      case 159: return Frame([&](tCommBuffer& b) { b.WriteString(answer.c_str()); });
      case 142:
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(25);
          b.WriteString(std::string(25, 'k').c_str());
        });
      case 247:
        return Frame([&](tCommBuffer& b) {
          b.WriteString(answer.c_str());
          // v40ZQ_HasView returns the reverse of this code: 1 for the 0 behind an empty list and 0
          // for the 1 behind "V1,V2".
          b.WriteInt16(answer.empty() ? 0 : 1);
        });
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  struct {
    const char* reply;
    short outLen;
    // The full length of the answer plus 1, whatever was copied. For "SEVENCH" in a buffer of 4
    // the result is 8, which tells the caller that the text was cut.
    short result;
    const char* buffer;  // bytes expected, up to and with the NUL when one is written
    size_t bytes;
  } cases[] = {
      {"SEVENCH", 4, 8, "SEVE----", 8},  // cut without a NUL
      {"OK", 4, 3, "OK\0-----", 8},
      {"", 4, 1, "--------", 8},  // untouched
  };
  for (auto& k : cases) {
    answer = k.reply;
    // The internal function and the information call must treat the buffer alike, so every case
    // runs through both operations.
    for (short op : {short(42), short(137)}) {
      char buf[8];
      memset(buf, '-', sizeof buf);
      const short got = op == 42 ? v40ZQ_InternalF(c.h, 'x', buf, 0, k.outLen) : v40ZQ_GetInfo(c.h, 3, buf, 0, k.outLen);
      EXPECT_EQ(got, k.result) << k.reply << " op " << op;
      // Both strings are built with their length, because the expected bytes of "OK" contain a NUL
      // and a plain comparison would stop there.
      EXPECT_EQ(std::string(buf, k.bytes), std::string(k.buffer, k.bytes)) << k.reply << " op " << op;
    }
  }
  answer = "SIXSIX";
  char sid[8];
  memset(sid, '-', sizeof sid);
  // Here the size includes the NUL: 5 gives four characters and a terminator. The result is still
  // the answer's full length plus 1, 6 + 1 = 7.
  EXPECT_EQ(v40ZQ_GetDBSID(c.h, sid, 5), 7);
  EXPECT_EQ(std::string(sid, 5), std::string("SIXS\0", 5));
  // Any recognisable address would do. The pointer is never followed; it is only compared
  // afterwards to see whether the call replaced it.
  char* info = reinterpret_cast<char*>(&sid);
  answer = "";
  EXPECT_EQ(v40ZQ_GetInfo2(c.h, 1, const_cast<char*>("x"), &info), 1);
  EXPECT_EQ(info, reinterpret_cast<char*>(&sid)) << "an empty answer leaves the pointer";
  char check[16];
  memset(check, '-', sizeof check);
  // The size counts characters only. With 10 the call writes ten and a NUL behind them, eleven
  // bytes in all, so the caller's buffer has to be one byte larger than the size it names.
  EXPECT_EQ(v40ZQ_Checkup(c.h, check, 10), 10);
  EXPECT_EQ(std::string(check, 12), std::string("kkkkkkkkkk\0-", 12));
  char views[SKORV_KEYS_TEXT];
  answer = "V1,V2";
  EXPECT_EQ(v40ZQ_HasView(c.h, "T", views), 0);
  EXPECT_STREQ(views, "V1,V2");
  answer = "";
  EXPECT_EQ(v40ZQ_HasView(c.h, "T", views), 1);
  EXPECT_STREQ(views, "");
  // The temporary-table prefix follows the '!' function's value.
  answer = "";
  char prefix[4] = "$";
  EXPECT_EQ(v40ZQ_InternalF(c.h, '!', prefix, 1, 4), 1);
}

// A server that answers SQL-replay requests "server", counting them, and
// every statement with one row.
void AnswerReplays(tFakeServer& s, std::atomic<int>& replays) {
  // Captures only the counter, by reference, so the counter has to live longer than the handler.
  // Callers declare it before the server for that reason.
  s.respond = [&replays](int op, const std::string&) -> std::string {
    if (op == 165) {
      ++replays;
      return Frame([](tCommBuffer& b) { b.WriteString("server"); });
    }
    return Frame([](tCommBuffer& b) {
      b.WriteInt16(0);
      b.WriteInt(1);
    });
  };
}

// "ON" goes to the server and starts the capture in the client, which then answers "GETBLOCK"
// itself. The server's counter tells who answered: it stays at 1 while there are lines and rises
// once they have been read out.
TEST(SkorvSqlProtocol, LocalSqlReplayCaptureIsReadOutAsOneBlock) {
  std::atomic<int> replays{0};  // outlives the server's threads
  tFakeServer s;
  AnswerReplays(s, replays);
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  char buf[4096] = "ON";
  v40ZQ_SqlReplay(c.h, 'n', buf, 2, sizeof buf);
  for (const char* sql : {"UPDATE A SET X = 1", "UPDATE B SET X = 2", "UPDATE C SET X = 3"})
    v40ZQ_Execute(c.h, const_cast<char*>(sql), 0);
  strcpy(buf, "GETBLOCK");
  const short n = v40ZQ_SqlReplay(c.h, 'n', buf, 8, sizeof buf);
  EXPECT_EQ(replays.load(), 1) << "the block came from the client";
  const std::string block(buf);
  // The result counts the terminating NUL, as the other text answers do.
  EXPECT_EQ(n, short(block.size() + 1));
  std::vector<std::string> lines;
  size_t at = 0, ff;
  // The lines are separated by form feeds with none after the last, so the last line is added
  // after the loop. The three statements must give three pieces.
  while ((ff = block.find('\x0C', at)) != std::string::npos) {
    lines.push_back(block.substr(at, ff - at));
    at = ff + 1;
  }
  lines.push_back(block.substr(at));
  ASSERT_EQ(lines.size(), 3u) << block;
  EXPECT_NE(lines[0].find("|-|"), std::string::npos);
  EXPECT_NE(lines[2].find("|tZIXClient::SQLExec|UPDATE C SET X = 3"), std::string::npos) << lines[2];
  strcpy(buf, "GETBLOCK");
  v40ZQ_SqlReplay(c.h, 'n', buf, 8, sizeof buf);
  EXPECT_EQ(replays.load(), 2) << "an empty capture asks the server";
  EXPECT_STREQ(buf, "server");
}

}  // namespace

namespace {

// The two columns of ITEMS as OP_STRUCT answers them; `cut` ends the
// reply after the second column's null flag.
void ItemsColumns(tCommBuffer& b, bool cut) {
  // Each column is its name, the database's name for its type, a null flag, two 32-bit numbers and
  // the letter. v40ZQ_Struct writes them one to a line, the letter as its character code: 67 for
  // 'C' and 78 for 'N'.
  b.WriteUInt(2);
  b.WriteString("CODE");
  b.WriteString("character");
  b.WriteByte(0);
  b.WriteUInt(6);
  b.WriteUInt(0);
  b.WriteByte('C');
  b.WriteString("PRICE");
  b.WriteString("double precision");
  b.WriteByte(1);
  // Stops after the flag of PRICE although two columns were announced, so the client runs out of
  // bytes in the middle of a column.
  if (cut) return;
  b.WriteUInt(8);
  b.WriteUInt(12);
  b.WriteByte('N');
}

// One server script answers several information requests by operation code. Names come in with
// blanks around them, and the script answers by the exact name, so a name sent unstripped would
// get a different reply.
TEST(SkorvSqlProtocol, StructureDriversLoadAndObjectAnswers) {
  tFakeServer s;
  std::string structFor;
  s.respond = [&](int op, const std::string& req) -> std::string {
    switch (op) {
      case 175:
        structFor = tReq(req).Text();
        return Frame([&](tCommBuffer& b) {
          if (structFor != "ITEMS") {
            // A count of 0 is a valid answer for an unknown table. The call then returns 0 and
            // writes nothing, not even a NUL.
            b.WriteUInt(0);
            return;
          }
          ItemsColumns(b, false);
        });
      case 144: return Frame([](tCommBuffer& b) { b.WriteString(std::string(9000, 'd').c_str()); });
      case 139:
        return Frame([](tCommBuffer& b) {
          b.WriteInt16(3);
          for (short t : {11, 12, 13}) {
            b.WriteInt16(t);
            // Gives the pairs 11/22, 12/24 and 13/26. The threshold of 24 is held against the
            // second number, so the first pair is dropped and the one exactly at 24 stays.
            b.WriteInt16(short(t * 2));
          }
        });
      case 140:
        return Frame([&](tCommBuffer& b) {
          b.WriteByte(tReq(req).Text() == "V_ITEMS" ? 1 : 0);
          b.WriteString("VIEW");
        });
      case 138:
        return Frame([](tCommBuffer& b) { b.WriteUInt(17); });
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  char data[512] = "";
  EXPECT_EQ(v40ZQ_Struct(c.h, "  ITEMS ", data), 0);
  EXPECT_EQ(structFor, "ITEMS") << "the name goes stripped";
  EXPECT_STREQ(data, "CODE\ncharacter\n0\n6\n0\n67\nPRICE\ndouble precision\n1\n8\n12\n78\n");
  char unchanged[8] = "keep";
  EXPECT_EQ(v40ZQ_Struct(c.h, "NONE", unchanged), 0);
  EXPECT_STREQ(unchanged, "keep");
  EXPECT_EQ(v40ZQ_Struct(c.h, "  ", unchanged), -41) << "an empty name is refused unsent";

  // The reply has 9,000 characters, more than this buffer. The first NUL has to be at 8191, its
  // last byte, while v40ZQ_Drivers returns all 9,000 in memory that the caller frees.
  std::string drivers(8192, '-');
  EXPECT_EQ(v40ZQ_Drivers2(c.h, &drivers[0]), 0);
  EXPECT_EQ(drivers.find('\0'), 8191u);
  char* list = nullptr;
  EXPECT_EQ(v40ZQ_Drivers(c.h, &list), 0);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(strlen(list), 9000u);
  v40ZQ_FreeMem(list);

  char io[64] = "";
  EXPECT_EQ(v40ZQ_GetIO(c.h, io, 24), 1);
  EXPECT_STREQ(io, "12\t24\n13\t26\n") << "at or above the threshold";
  bool exists = false;
  char type[SKORV_SERVER_TEXT] = "";
  EXPECT_EQ(v40ZQ_Object(c.h, " V_ITEMS ", &exists, type), 0);
  EXPECT_TRUE(exists);
  EXPECT_STREQ(type, "VIEW");
  EXPECT_EQ(v40ZQ_Object(c.h, "", &exists, type), -41);
  unsigned ms = 0;
  // A count of 3 still gives the 17 of the server's reply, neither added up nor multiplied.
  EXPECT_EQ(v40ZQ_Ping(c.h, 3, &ms), 1);
  EXPECT_EQ(ms, 17u);
}

}  // namespace

namespace {

// A statement whose column list grows with its first bind gets an image of
// the new length; a whole result carries a logical column as its byte.
TEST(SkorvSqlProtocol, ColumnListsOfOtherLengthsAndOtherLetters) {
  tFakeServer s;
  // `wide` chooses between the one column announced at the prepare and the three announced at the
  // bind. The record length is written by the caller and has to go with it, 6 or 207.
  auto columns = [](tCommBuffer& b, bool wide) {
    b.WriteInt16(wide ? 3 : 1);
    b.WriteString("CODE");
    b.WriteByte('C');
    b.WriteInt16(6);
    b.WriteInt16(0);
    if (wide) {
      b.WriteString("NOTE");
      b.WriteByte('C');
      b.WriteInt16(200);
      b.WriteInt16(0);
      b.WriteString("OK");
      b.WriteByte('L');
      b.WriteInt16(1);
      b.WriteInt16(0);
    }
    b.WriteByte(1);
    b.WriteByte(0);
    b.WriteByte(0);
    b.WriteDouble(0);
  };
  const int wideLen = 6 + 200 + 1;
  auto row = [&](tCommBuffer& b) {
    b.WriteDouble(1);
    // Fills the record with one letter and marks its two ends. The last byte is the logical 'T',
    // so a record that was cut or shifted shows in the column OK.
    std::string image(size_t(wideLen), 'n');
    image.replace(0, 6, "ROW001");
    image.back() = 'T';
    b.WriteBuffer(image.data(), wideLen);
  };
  s.respond = [&](int op, const std::string&) -> std::string {
    switch (op) {
      case 92:
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(0);
          b.WriteInt16(1);
          b.WriteInt(6);
          columns(b, false);
        });
      case 93:
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(0);
          // The length grows from 6 to 207 bytes. An image kept from the prepare would be far too
          // small for the row that v40ZQ_First brings next.
          b.WriteInt(wideLen);
          columns(b, true);
        });
      case 31:
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(0);
          row(b);
          b.WriteByte(0);
          b.WriteByte(0);
          b.WriteByte(1);
          b.WriteDouble(1);
        });
      case 157:
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(0);
          b.WriteInt16(2);
          b.WriteInt(wideLen);
          columns(b, true);
          // Each row starts with its own code, here 0, so this value is not part of the column
          // list before it. The -25 after the row ends the result.
          b.WriteInt16(0);
          row(b);
          b.WriteInt16(-25);
        });
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_SqlPrepare(c.h, const_cast<char*>("SELECT CODE, NOTE, OK FROM T WHERE CODE = ?"));
  ASSERT_EQ(w, 1);
  EXPECT_EQ(v40ZQ_GetColCount(c.h, w), 1);
  char fields[] = "A/006/0/*";
  ASSERT_EQ(v40ZQ_SqlBind(c.h, w, fields, const_cast<char*>("ROW001")), 0);
  EXPECT_EQ(v40ZQ_GetColCount(c.h, w), 3);
  ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0);
  const char* image = v40ZQ_GetInternalRec(c.h, w);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(std::string(image, 6), "ROW001");
  EXPECT_EQ(*v40ZQ_GetInternalFld(c.h, w, "OK"), 'T') << "the whole new record lies in the image";
  // One byte behind the record is a NUL, so the new image is at least one byte longer than the
  // record length.
  EXPECT_EQ(image[wideLen], '\0');

  char* structure = nullptr;
  char* rows = nullptr;
  int size = 0;
  ASSERT_EQ(v40ZQ_SqlToArr(c.h, "SELECT CODE, NOTE, OK FROM T", "", &structure, &rows, &size), 0);
  EXPECT_STREQ(structure, "CODE,C,6,0;NOTE,C,200,0;OK,L,1,0;");
  ASSERT_EQ(size, wideLen);
  EXPECT_EQ(rows[wideLen - 1], 'T');
  v40ZQ_FreeMem(structure);
  v40ZQ_FreeMem(rows);
}

}  // namespace

namespace {

// Blocks the library allocated while tracking is on and has not freed.
std::mutex gLiveLock;
// Holds addresses only. Every access goes through gLiveLock, since the functions that fill it may
// be called from any thread of the library.
std::set<void*> gLive;
std::atomic<bool> gTracking{false};
void* TrackingMalloc(size_t n) {
  void* p = malloc(n);
  // Blocks from before the switch was turned on stay out of the set, so what is left in it
  // afterwards was allocated in the watched stretch.
  if (p && gTracking) {
    std::lock_guard<std::mutex> g(gLiveLock);
    gLive.insert(p);
  }
  return p;
}
void TrackingFree(void* p) {
  {
    // The address is removed before the block is freed. In the other order another thread could be
    // given the same address in between, and its new entry would be erased.
    std::lock_guard<std::mutex> g(gLiveLock);
    gLive.erase(p);
  }
  free(p);
}
void* TrackingRealloc(void* p, size_t n) {
  void* q = realloc(p, n);
  std::lock_guard<std::mutex> g(gLiveLock);
  gLive.erase(p);
  // The block may have moved, so the old address goes and the new one is entered, but only while
  // tracking is on.
  if (q && gTracking) gLive.insert(q);
  return q;
}
bool LiveBlockHolds(const char* text) {
  std::lock_guard<std::mutex> g(gLiveLock);
  // Blocks are raw bytes with NULs among them, so they are searched by length and not as strings.
  // The usable size may be larger than what was asked for, which only widens the search.
  for (void* p : gLive)
    if (memmem(p, malloc_usable_size(p), text, strlen(text))) return true;
  return false;
}

// A DB2 environment keeps its query results in a private query cache,
// loaded whole at the query; a load that fails must not leave the server's
// cursor or the client's work area behind.
TEST(SkorvSqlProtocol, FailedQueryCacheLoadClosesTheServerCursor) {
  tFakeServer s;
  std::atomic<int> closes{0}, closedId{0};
  s.respond = [&](int op, const std::string& req) -> std::string {
    switch (op) {
      case 9: return Frame([](tCommBuffer& b) { QueryDescription(b, 3); });
      case 31: {  // the first row, not the last
        // Row 1 of 5 is a good first record without the end flag, so the load has to go on to a
        // batch, and it is the batch that fails.
        const std::string row = RowBody(1, 5);
        return Frame([&](tCommBuffer& b) { b.WriteBuffer(row.data(), int(row.size())); });
      }
      case 161: return Frame([](tCommBuffer& b) { b.WriteInt(1); });  // cut short
      case 11: {
        ++closes;
        tReq r(req);
        // The handle is read from the close request to make sure that the cursor being closed is
        // the one the query opened.
        closedId = r.Get<int16_t>();
        return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
      }
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  H_Zix h = v40ZQ_GetZixConn(0, short(s.port));
  ASSERT_EQ(v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>("DB2/PROD"),
                          const_cast<char*>("tester")),
            0);
  EXPECT_EQ(v40ZQ_Query(h, const_cast<char*>("SELECT CODE, AMOUNT FROM T")), -86);
  EXPECT_EQ(closes.load(), 1) << "the server's cursor was left open";
  EXPECT_EQ(closedId.load(), 3);
  EXPECT_EQ(v40ZQ_Skip(h, 3, nullptr, 1, 0), -24) << "the work area stayed registered";
  // The open reply cut after its code: an error, the client goes on, and
  // nothing that holds the query's text is left allocated.
  s.respond = [](int, const std::string&) -> std::string {
    return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
  };
  // A text found nowhere else, so a live block containing it can only come from this query.
  const char* probe = "SELECT CODE FROM LEAKPROBE";
  v40ZQ_SetMemoryMgmtFn2(TrackingMalloc, TrackingRealloc, TrackingFree, malloc_usable_size);
  gTracking = true;
  EXPECT_EQ(v40ZQ_Query(h, const_cast<char*>(probe)), -86);
  gTracking = false;
  v40ZQ_SetMemoryMgmtFn2(nullptr, nullptr, nullptr, nullptr);
  // A reply that is too short is an error of this call only: the connection is kept.
  EXPECT_EQ(v40ZQ_IsConnected(h), 1);
  // Searched before the release. The host's functions are already out, so later frees do not pass
  // TrackingFree and would leave addresses in the set that are no longer valid.
  EXPECT_FALSE(LiveBlockHolds(probe)) << "the query's cache entry was not freed";
  v40ZQ_Release(h);
}

}  // namespace

namespace {

// A client on a server whose prepared statement `w` (handle 1, no columns
// yet) refuses every bind; `bind` is the last bind request.
struct tBindRecorder {
  // Declared before the client, so the client is released first when the members are destroyed in
  // reverse order.
  tFakeServer s;
  std::string bind;
  std::unique_ptr<tHandle> c;
  // Stays 0 when the connect fails, and the tests stop on anything but 1.
  H_File w = 0;
  tBindRecorder() {
    // The handler keeps `this`, so the object must stay where it was built and cannot be handed on
    // by move.
    s.respond = [this](int op, const std::string& req) -> std::string {
      if (op == 92) return PrepareReply(1);
      if (op == 93) bind = req;
      // The refusal is what allows many binds on one statement: with no success there is no column
      // list to send, and each case just reads the recorded request.
      return Frame([](tCommBuffer& b) { b.WriteInt16(-19); });
    };
    c = std::make_unique<tHandle>(s.port);
    if (c->rc == 0) w = v40ZQ_SqlPrepare(c->h, const_cast<char*>("UPDATE T SET A = ? WHERE B = ?"));
  }
};

// A whole result whose frame ends inside a row is an error, not a shorter
// result; the rows before it are still handed over.
TEST(SkorvSqlProtocol, WholeResultCutInsideARowIsAnError) {
  // A memo is not part of the fixed record. It follows the 6 bytes of CODE as a 32-bit length and
  // its bytes.
  auto row = [](tCommBuffer& b, double n, const char* code, const std::string& memo) {
    b.WriteInt16(0);
    b.WriteDouble(n);
    b.WriteBuffer(code, 6);
    b.WriteInt(int(memo.size()));
    b.WriteBuffer(memo.data(), int(memo.size()));
  };
  // Each `second` writes what follows one good row. The cases stop inside the fixed record, inside
  // a memo that announces more than there is, and inside the two bytes of the next code.
  const struct {
    const char* what;
    std::function<void(tCommBuffer&)> second;
  } cases[] = {
      {"record cut", [](tCommBuffer& b) {
         b.WriteInt16(0);
         b.WriteDouble(2);
         b.WriteBuffer("BB", 2);
       }},
      {"memo longer than the frame", [](tCommBuffer& b) {
         b.WriteInt16(0);
         b.WriteDouble(2);
         b.WriteBuffer("BBBBBB", 6);
         b.WriteInt(1000);
         b.WriteBuffer("xyz", 3);
       }},
      {"end mark cut", [](tCommBuffer& b) { b.WriteByte(0); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    tFakeServer s;
    std::string asked;
    s.respond = [&](int op, const std::string& req) -> std::string {
      if (op != 157) return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
      asked = req.substr(6);
      return Frame([&](tCommBuffer& b) {
        CodeAndNote(b, 5, true);
        row(b, 1, "AAAAAA", "abc");
        k.second(b);
      });
    };
    tHandle c(s.port);
    ASSERT_EQ(c.rc, 0);
    char* structure = nullptr;
    char* rows = nullptr;
    int size = 0;
    EXPECT_EQ(v40ZQ_SqlToArr(c.h, "SELECT CODE, NOTE FROM T WHERE A = ?", "x", &structure, &rows, &size), -86);
    // Text and parameters each end with their own NUL: 36 characters and a NUL, then "x" and a
    // NUL, 39 bytes.
    EXPECT_EQ(asked, std::string("SELECT CODE, NOTE FROM T WHERE A = ?\0x\0", 39));
    ASSERT_NE(structure, nullptr);
    EXPECT_STREQ(structure, "CODE,C,6,0;NOTE,M,10,0;");
    // The six bytes of CODE, the four of the memo's length and the three of "abc". The rows are
    // handed over despite the -86, so the caller has to free both blocks after an error too.
    ASSERT_EQ(size, 13);
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(std::string(rows, 13), std::string("AAAAAA\x03\0\0\0abc", 13)) << "only the whole row";
    v40ZQ_FreeMem(structure);
    v40ZQ_FreeMem(rows);
    EXPECT_EQ(v40ZQ_IsConnected(c.h), 1);
  }
}

// Descriptors whose lengths have more than three digits are wider: they are
// counted by their widths, and nothing after the closing "*" is sent.
TEST(SkorvSqlProtocol, BindCountsWideDescriptorsByTheirWidth) {
  tBindRecorder x;
  ASSERT_EQ(x.w, 1);
  const std::string& bind = x.bind;
  const H_File w = x.w;
  H_Zix h = x.c->h;
  // Past the text lie descriptors that must never be read.
  char fields[512];
  memset(fields, 0, sizeof fields);
  std::string list;
  // "A/0002/0/" has nine characters. Sixteen of them and the star make 145, and (145 - 1) / 9
  // gives 16, while dividing by eight would give 18.
  for (int i = 0; i < 8; ++i) list += "A/0002/0/";
  for (int i = 0; i < 8; ++i) list += "I/0001/0/";
  list += "*";
  memcpy(fields, list.data(), list.size());
  for (size_t at = list.size() + 1; at + 9 < sizeof fields; at += 9) memcpy(fields + at, "A/0300/0/", 9);
  std::string data;
  for (int i = 0; i < 8; ++i) data += "xy";
  for (int i = 0; i < 8; ++i) data += char('a' + i);
  // Far more data than the sixteen values use. If descriptors from behind the star were taken,
  // these letters would appear in the request instead of being read from foreign memory.
  data.append(4096, 'J');
  EXPECT_EQ(v40ZQ_SqlBind(h, w, fields, &data[0]), -19);
  tReq r(bind);
  EXPECT_EQ(r.Get<int16_t>(), 1);
  ASSERT_EQ(r.Get<int16_t>(), 16);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(r.Get<char>(), 'A');
    EXPECT_EQ(r.Text(), "xy");
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(r.Get<char>(), 'I');
    EXPECT_EQ(r.Get<int32_t>(), 1);
    EXPECT_EQ(r.Bytes(1), std::string(1, char('a' + i)));
  }
  EXPECT_EQ(r.at, bind.size()) << "nothing after the last descriptor";
  // The text's last character closes the list, as for 8-character ones: a
  // wide descriptor that reaches it is not a parameter.
  char open[] = "A/0002/0/A/0002/0/";
  EXPECT_EQ(v40ZQ_SqlBind(h, w, open, &data[0]), -19);
  tReq second(bind);
  EXPECT_EQ(second.Get<int16_t>(), 1);
  // The text has 18 characters and its last one counts as the closing mark, so 17 are left for
  // descriptors. The first ends at 9, the second would end at 18 and is left out.
  EXPECT_EQ(second.Get<int16_t>(), 1);
}

// Freeing a work area that is no prepared statement is refused by the
// server (-19), which keeps the table open: so does the client.
TEST(SkorvSqlProtocol, RefusedFreeOfATableKeepsItsWorkArea) {
  tFakeServer s;
  std::atomic<int> closes{0};
  std::string freed;
  s.respond = [&](int op, const std::string& req) -> std::string {
    switch (op) {
      case 8: return Frame([](tCommBuffer& b) { QueryDescription(b, 3); });
      case 94:
        // The body is just the handle as two bytes, low byte first.
        freed = req.substr(6);
        return Frame([](tCommBuffer& b) { b.WriteInt16(-19); });
      case 11: ++closes; [[fallthrough]];
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>("ITEMS"), false, false);
  ASSERT_EQ(w, 3);
  EXPECT_EQ(v40ZQ_SqlFree(c.h, w), -19);
  EXPECT_EQ(freed, std::string("\x03\0", 2)) << "the request names the handle";
  // Two columns can still be asked for, so the work area survived, and the close that follows
  // finds the handle and reaches the server.
  EXPECT_EQ(v40ZQ_GetColCount(c.h, w), 2);
  EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  EXPECT_EQ(closes.load(), 1) << "the server's table was closed";
}

// The information calls answer -2 for a null handle and for a client that
// is not connected, leaving the caller's buffers and pointers as they were.
TEST(SkorvSqlProtocol, UnconnectedInformationCallsLeaveTheirArgumentsAlone) {
  tFakeServer s;
  // Every request would be answered with a text, so a call that was sent after all would change a
  // buffer and be noticed.
  s.respond = [](int, const std::string&) -> std::string {
    return Frame([](tCommBuffer& b) { b.WriteString("answer"); });
  };
  H_Zix never = v40ZQ_GetZixConn(0, short(s.port));
  tHandle gone(s.port);
  ASSERT_EQ(gone.rc, 0);
  ASSERT_EQ(v40ZQ_DisConnect(gone.h), 0);
  // The three ways of not being connected: no client, a client that never connected and one that
  // has been disconnected. The cast gives all list elements the same type.
  for (H_Zix h : {static_cast<H_Zix>(nullptr), never, gone.h}) {
    char buf[64];
    // Dashes up to the last byte make a valid text to compare with, and any byte written, even a
    // single NUL, changes it.
    memset(buf, '-', sizeof buf);
    buf[sizeof buf - 1] = '\0';
    const std::string before(buf);
    char* keep = buf;
    char* ptr = keep;
    bool exists = true;
    unsigned ms = 7;
    EXPECT_EQ(v40ZQ_Drivers(h, &ptr), -2);
    EXPECT_EQ(ptr, keep);
    EXPECT_EQ(v40ZQ_Drivers2(h, buf), -2);
    EXPECT_EQ(v40ZQ_Struct(h, "T", buf), -2);
    EXPECT_EQ(v40ZQ_Object(h, "T", &exists, buf), -2);
    EXPECT_EQ(v40ZQ_GetIO(h, buf, 0), -2);
    EXPECT_EQ(v40ZQ_Checkup(h, buf, 10), -2);
    EXPECT_EQ(v40ZQ_Config(h, "X", buf, 10), -2);
    EXPECT_EQ(v40ZQ_GetInfo(h, 1, buf, 0, 10), -2);
    EXPECT_EQ(v40ZQ_InternalF(h, 'x', buf, 0, 10), -2);
    EXPECT_EQ(v40ZQ_SqlReplay(h, 'n', buf, 0, 10), -2);
    EXPECT_EQ(v40ZQ_GetInfo2(h, 1, buf, &ptr), -2);
    EXPECT_EQ(v40ZQ_APICache(h, "CACHE_STATUS", &ptr), -2);
    EXPECT_EQ(v40ZQ_Ping(h, 1, &ms), -2);
    int location = 3;
    EXPECT_EQ(ZQ_SkorvSetLocation(h, location), -2);
    EXPECT_EQ(ptr, keep);
    EXPECT_TRUE(exists);
    EXPECT_EQ(ms, 7u);
    EXPECT_EQ(std::string(buf), before);
  }
  v40ZQ_Release(never);
}

}  // namespace

namespace {

// Request 244 carries the text, the count and the parameters in plain and
// makes temporary tables count again; the bulk inserts carry the block whole,
// the second form (103) with its option, never below 0.
TEST(SkorvSqlProtocol, StatementWithParametersAndBulkInsertFrames) {
  tFakeServer s;
  std::vector<std::pair<int, std::string>> seen;
  int counts = 0;
  bool refuse = false;
  s.respond = [&](int op, const std::string& req) -> std::string {
    if (op == 8) {
      // The temporary table gets handle 1 and the ordinary one 3. The gap at 2 makes sure that the
      // client steps over an unused handle when it marks the temporary tables.
      const bool temporary = req.find("#TMP") != std::string::npos;
      return Frame([&](tCommBuffer& b) { QueryDescription(b, temporary ? 1 : 3); });
    }
    if (op == 121) {
      ++counts;
      return Frame([](tCommBuffer& b) {
        b.WriteInt16(0);
        b.WriteDouble(4);
      });
    }
    // Opens and counts have returned already, so the list holds only the requests to be compared,
    // each with its operation code and its body.
    seen.emplace_back(op, req.substr(6));
    return Frame([&](tCommBuffer& b) { b.WriteInt16(refuse ? -19 : 0); });
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  const H_File tmp = v40ZQ_Open(c.h, const_cast<char*>("#TMP"), false, false);
  ASSERT_EQ(tmp, 1);
  EXPECT_EQ(v40ZQ_GetTotalRecs(c.h, tmp), 0) << "the count of the open reply";
  const H_File items = v40ZQ_Open(c.h, const_cast<char*>("ITEMS"), false, false);
  ASSERT_EQ(items, 3) << "slot 2 stays empty";
  EXPECT_EQ(v40ZQ_Execute2(c.h, const_cast<char*>("DELETE FROM #TMP WHERE A = ?"), 3, const_cast<char*>("x\x02y")),
            0);
  // The stored 0 was dropped by the statement and the server's 4 is fetched; the second call has
  // to use the stored 4.
  EXPECT_EQ(v40ZQ_GetTotalRecs(c.h, tmp), 4);
  EXPECT_EQ(v40ZQ_GetTotalRecs(c.h, tmp), 4);
  EXPECT_EQ(counts, 1) << "the temporary table's count is asked again, once";
  EXPECT_EQ(v40ZQ_GetTotalRecs(c.h, items), 0) << "an ordinary table keeps its count";
  EXPECT_EQ(counts, 1);
  refuse = true;
  EXPECT_EQ(v40ZQ_Execute2(c.h, const_cast<char*>("DELETE FROM #TMP"), 0, const_cast<char*>("")), -19);
  refuse = false;
  // Takes the refused statement out again, so the final comparison lists only those that
  // succeeded.
  seen.pop_back();
  EXPECT_EQ(v40ZQ_GetTotalRecs(c.h, tmp), 4);
  EXPECT_EQ(counts, 1) << "a refused statement changed nothing";
  refuse = true;
  EXPECT_EQ(v40ZQ_Execute(c.h, const_cast<char*>("DELETE FROM #TMP"), 0), -19);
  refuse = false;
  seen.pop_back();
  EXPECT_EQ(v40ZQ_GetTotalRecs(c.h, tmp), 4);
  EXPECT_EQ(counts, 1) << "nor did a refused 45";

  // Has NULs inside, so the length is passed next to it. The client must neither stop at the first
  // NUL nor add one at the end.
  const std::string block("a\0b\0c", 5);
  EXPECT_EQ(v40ZQ_DBInsert(c.h, const_cast<char*>("T"), const_cast<char*>("A,B"), const_cast<char*>(block.data()), 5),
            0);
  EXPECT_EQ(v40ZQ_DBInsert(c.h, const_cast<char*>("T"), const_cast<char*>("A"), const_cast<char*>("z"), 1), 0)
      << "one byte is a block";
  // The options 0 and 6 go as they are, while -3 is sent as 0, which is the last line of the
  // expected list.
  for (int option : {0, 6, -3})
    EXPECT_EQ(v40ZQ_DBInsert2(c.h, const_cast<char*>("T"), const_cast<char*>("A"), const_cast<char*>(block.data()), 5,
                              option),
              0);
  auto text = [](const std::string& s) { return s + std::string(1, '\0'); };
  auto int32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  const std::vector<std::pair<int, std::string>> expected = {
      {244, text("DELETE FROM #TMP WHERE A = ?") + int32(3) + text("x\x02y")},
      {248, text("T") + text("A,B") + int32(5) + block},
      {248, text("T") + text("A") + int32(1) + "z"},
      {103, text("T") + text("A") + int32(5) + block + int32(0)},
      {103, text("T") + text("A") + int32(5) + block + int32(6)},
      {103, text("T") + text("A") + int32(5) + block + int32(0)},
  };
  // Comparing the whole list checks order and number too: a request sent twice or one too many
  // would fail.
  EXPECT_EQ(seen, expected);
}

// Each letter's value as the server reads it: texts, binaries and date-times
// with their NUL, numbers in their width; a length is read from all its digits.
TEST(SkorvSqlProtocol, BindEncodesEveryLetter) {
  auto int32 = [](int32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto dbl = [](double v) { return std::string(reinterpret_cast<const char*>(&v), 8); };
  const std::string hundred(100, 'h');
  // The count is checked on its own and `params` is everything behind it, so a surplus byte at the
  // end of the request is also found.
  const struct {
    const char* fields;
    std::string data;
    int16_t count;
    std::string params;  // after the count
  } cases[] = {
      {"B/003/0/*", std::string("b\0b", 3), 1, std::string("Bb\0b\0", 5)},
      {"D/008/0/*", "20240229", 1, std::string("D20240229\0", 10)},
      {"R/004/0/*", int32(-5), 1, "R" + int32(-5)},
      {"G/008/0/*", dbl(-0.5), 1, "G" + dbl(-0.5)},
      {"T/019/0/L/001/0/*", "2024-02-29 23:59:58" + int32(1) + int32(6) + "Y", 2,
       std::string("T2024-02-29 23:59:58\0", 21) + int32(1) + int32(6) + "LY"},
      {"A/100/0/L/001/0/*", hundred + "F", 2, "A" + hundred + std::string(1, '\0') + "LF"},
      {"Q/000/0/A/001/0/*", "z", 2, std::string("QAz\0", 4)},
      {"", "", 0, ""},
      {"*", "", 0, ""},
  };
  tBindRecorder x;
  ASSERT_EQ(x.w, 1);
  const std::string& bind = x.bind;
  const H_File w = x.w;
  H_Zix h = x.c->h;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.fields);
    // Writable copies, since the call takes plain char pointers. For the empty cases &fields[0] is
    // the string's NUL, so the client sees an empty list and a count of 0.
    std::string fields(k.fields), data(k.data);
    EXPECT_EQ(v40ZQ_SqlBind(h, w, &fields[0], &data[0]), -19);
    tReq r(bind);
    EXPECT_EQ(r.Get<int16_t>(), 1);
    EXPECT_EQ(r.Get<int16_t>(), k.count);
    // The date-time case shows the step through the data: "T/019" takes 19 characters and then two
    // 32-bit numbers, 27 bytes, so the 'Y' of the next value is found only if all of them were
    // skipped. An unknown letter such as Q is sent without a value.
    EXPECT_EQ(bind.substr(r.at), k.params);
  }
}

// A procedure's outputs may fill the caller's 4,096 bytes exactly; a text
// above 999 bytes or a total above 4,096 stops the reading.
TEST(SkorvSqlProtocol, ProcedureOutputLimits) {
  // The sums sit on both sides of the limit: 4 * 999 + 100 = 4096 passes and 101 gives 4097. With
  // a double, 3996 + 92 + 8 = 4096 passes and 93 is one too many.
  const struct {
    const char* what;
    std::vector<int> texts;  // lengths of 'C' outputs, then
    int doubles;             // as many 'F' outputs
    short result;
    bool cut = false;        // the last double ends the frame half-way
  } cases[] = {
      {"999 bytes", {999}, 0, 1},
      {"1000 bytes", {1000}, 0, -47},
      {"texts of 4096", {999, 999, 999, 999, 100}, 0, 5},
      {"texts of 4097", {999, 999, 999, 999, 101}, 0, -40},
      {"a double filling 4096", {999, 999, 999, 999, 92}, 1, 6},
      {"a double past 4096", {999, 999, 999, 999, 93}, 1, -40},
      {"a double cut short", {3}, 1, -86, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    tFakeServer s;
    s.respond = [&](int op, const std::string&) -> std::string {
      if (op != 46) return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
      return Frame([&](tCommBuffer& b) {
        // The number of outputs announced. On success it is also the result of the call: five
        // texts and one double give 6.
        b.WriteInt16(short(k.texts.size() + size_t(k.doubles)));
        for (int n : k.texts) {
          b.WriteByte('C');
          b.WriteString(std::string(size_t(n), 'c').c_str());
        }
        for (int i = 0; i < k.doubles; ++i) {
          b.WriteByte('F');
          // Four bytes stand where eight are due, and the frame ends there.
          if (k.cut)
            b.WriteInt(0);
          else
            b.WriteDouble(1.25);
        }
      });
    };
    tHandle c(s.port);
    ASSERT_EQ(c.rc, 0);
    char fields[64] = "C/002/0/*";
    // Sixty-four bytes of dashes lie behind the 4,096 that the call may use, so the byte at index
    // 4096 tells whether the limit was kept.
    std::vector<char> data(4096 + 64, '-');
    memcpy(data.data(), "PR", 2);
    EXPECT_EQ(v40ZQ_ProcExec(c.h, fields, data.data(), 0), k.result);
    EXPECT_EQ(data[4096], '-') << "nothing past the caller's 4,096 bytes";
    if (k.result > 0) {
      char first[9];
      // Eight characters and the NUL fill the buffer exactly. A text of 999 gives "C/999/0/", the
      // widest a descriptor with three digits can show, and longer texts are refused.
      snprintf(first, sizeof first, "C/%03d/0/", k.texts[0]);
      EXPECT_EQ(std::string(fields, 8), first);
      EXPECT_EQ(std::string(data.data(), 3), "ccc");
      EXPECT_EQ(std::string(fields).back(), '*');
      // One descriptor of eight characters for each output and the closing star: for six outputs 8
      // * 6 + 1 = 49.
      EXPECT_EQ(strlen(fields), size_t(8 * k.result + 1));
    }
  }
}

}  // namespace

namespace {

// A reply's length + 1 is the result; past the 16-bit range it is held at
// 32767 and never comes back as a negative code or 0.
TEST(SkorvSqlProtocol, LongRepliesKeepAPositiveLength) {
  tFakeServer s;
  s.scriptInternal = true;
  size_t length = 0;
  s.respond = [&](int op, const std::string&) -> std::string {
    if (op == 42 || op == 137 || op == 165)
      return Frame([&](tCommBuffer& b) { b.WriteString(std::string(length, 'r').c_str()); });
    return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  // 32766 + 1 is the largest result that still fits. 40000 + 1 would wrap to a negative number and
  // 65535 + 1 to 0, and callers would take these for an error code or for no answer.
  for (size_t n : {size_t(32766), size_t(40000), size_t(65535)}) {
    length = n;
    for (int op : {42, 137, 165}) {
      SCOPED_TRACE(std::to_string(n) + " op " + std::to_string(op));
      char buf[12];
      memset(buf, '-', sizeof buf);
      // Only the third call reads this word. No capture is running, so the request goes to the
      // server like the other two.
      strcpy(buf, "GETBLOCK");
      const short got = op == 42    ? v40ZQ_InternalF(c.h, 'x', buf, 0, 10)
                        : op == 137 ? v40ZQ_GetInfo(c.h, 3, buf, 0, 10)
                                    : v40ZQ_SqlReplay(c.h, 'n', buf, 8, 10);
      EXPECT_EQ(got, 32767);
      // The size of 10 fills ten bytes without a terminator and leaves the last two alone.
      EXPECT_EQ(std::string(buf, 12), std::string(10, 'r') + "--");
    }
  }
}

}  // namespace

namespace {

// A DB2 environment loads a query's result whole into its private cache:
// the server's cursor is closed at once and the rows come from the client.
TEST(SkorvSqlProtocol, PrivateQueryCacheLoadsTheResultAndClosesTheCursor) {
  tFakeServer s;
  // Two rows in batches of 100: starting behind the first row, a single batch brings row 2 and the
  // end row and completes the load.
  tCursor cur{2, 100};
  cur.next = 2;  // the first row comes with OP_FIRST
  std::atomic<int> closes{0}, closedId{0};
  s.respond = [&](int op, const std::string& req) -> std::string {
    switch (op) {
      case 9: return Frame([](tCommBuffer& b) { QueryDescription(b, 3); });
      case 31: {
        const std::string row = RowBody(1, 2);
        return Frame([&](tCommBuffer& b) { b.WriteBuffer(row.data(), int(row.size())); });
      }
      case 161: case 30: return cur.Reply(op);
      case 11:
        ++closes;
        closedId = tReq(req).Get<int16_t>();
        [[fallthrough]];
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  tHandle c(s.port, "DB2/PROD");
  ASSERT_EQ(c.rc, 0);
  H_Zix h = c.h;
  const H_File w = v40ZQ_Query(h, const_cast<char*>("SELECT CODE, AMOUNT FROM T"));
  // Handles from 16384 up belong to the client's own work areas, so this one shows that the result
  // is local and not the server's cursor 3.
  EXPECT_GE(w, 16384);
  EXPECT_EQ(closes.load(), 1);
  EXPECT_EQ(closedId.load(), 3);
  EXPECT_EQ(v40ZQ_GetColCount(h, w), 2) << "the open reply describes the local work area";
  ASSERT_EQ(v40ZQ_First(h, w, nullptr, 0), 0);
  EXPECT_EQ(Code(h, w), "R00001");
  ASSERT_EQ(v40ZQ_Skip(h, w, nullptr, 1, 0), 0);
  EXPECT_EQ(Code(h, w), "R00002");
  EXPECT_DOUBLE_EQ(Amount(h, w), 2.25);
  EXPECT_EQ(v40ZQ_Skip(h, w, nullptr, 1, 0), -25);
  // The one batch was fetched during the query; the skips above were answered without the server.
  EXPECT_EQ(cur.skipex.load(), 1);
  EXPECT_EQ(v40ZQ_Close(h, w), 0);
  EXPECT_EQ(closes.load(), 1) << "closing the local work area sends nothing";
}

// A procedure's name and inputs by their letters: texts and dates with a
// NUL, a double's 8 bytes, a logical's byte, no value for other letters.
TEST(SkorvSqlProtocol, ProcedureInputsByTheirLetters) {
  tFakeServer s;
  std::string proc;
  bool empty = false;
  s.respond = [&](int op, const std::string& req) -> std::string {
    if (op == 46) proc = req.substr(6);
    if (op == 46 && empty) return Frame([](tCommBuffer&) {});
    return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  const double v = -3.5;
  // Six descriptors: the first names the procedure and five are inputs. Q has no meaning to the
  // client, so only its letter is sent and no data is used up, which is why L still finds its 'T'
  // directly behind the double.
  char fields[] = "C/004/0/A/002/0/D/008/0/F/008/0/Q/005/0/L/001/0/*";
  std::string data = "PROCxy20240229";
  data.append(reinterpret_cast<const char*>(&v), 8);
  data += "T";
  EXPECT_EQ(v40ZQ_ProcExec(c.h, fields, &data[0], 0), 0);
  // With no outputs the input descriptors stay, so the same buffers can be used again for the next
  // call.
  EXPECT_STREQ(fields, "C/004/0/A/002/0/D/008/0/F/008/0/Q/005/0/L/001/0/*") << "0 rewrites nothing";
  const int16_t five = 5;
  // Fifteen bytes for the second piece: "A", "xy" and a NUL are 4, "D", eight digits and a NUL are
  // 10, and the letter of the double is the last.
  const std::string expected = std::string("PROC\0", 5) + std::string(reinterpret_cast<const char*>(&five), 2) +
                               std::string("Axy\0D20240229\0F", 15) +
                               std::string(reinterpret_cast<const char*>(&v), 8) + "QLT";
  EXPECT_EQ(proc, expected);
  empty = true;
  EXPECT_EQ(v40ZQ_ProcExec(c.h, fields, &data[0], 0), -86) << "a reply without its code";
}

}  // namespace

namespace {

// Every SQL, transaction and structure call answers -2 for a null handle.
TEST(SkorvSqlProtocol, NullHandlesOfTheSqlCalls) {
  char text[64] = "";
  char* out = nullptr;
  int n = 0;
  // Each entry is called without a client. The names serve only the failure message, and all
  // entries share the same outputs, so the checks after the loop cover every call at once.
  const std::vector<std::pair<const char*, std::function<short()>>> calls = {
      {"Query", [&] { return v40ZQ_Query(nullptr, text); }},
      {"Query2", [&] { return v40ZQ_Query2(nullptr, text, text); }},
      {"SqlToArr", [&] { return v40ZQ_SqlToArr(nullptr, text, text, &out, &out, &n); }},
      {"RowCount", [&] { return v40ZQ_RowCount(nullptr, &n); }},
      {"Execute", [&] { return v40ZQ_Execute(nullptr, text, 0); }},
      {"Execute2", [&] { return v40ZQ_Execute2(nullptr, text, 0, text); }},
      {"DBInsert", [&] { return v40ZQ_DBInsert(nullptr, text, text, text, 1); }},
      {"DBInsert2", [&] { return v40ZQ_DBInsert2(nullptr, text, text, text, 1, 0); }},
      {"ProcExec", [&] { return v40ZQ_ProcExec(nullptr, text, text, 0); }},
      {"SqlPrepare", [&] { return v40ZQ_SqlPrepare(nullptr, text); }},
      {"SqlBind", [&] { return v40ZQ_SqlBind(nullptr, 1, text, text); }},
      {"SqlFree", [&] { return v40ZQ_SqlFree(nullptr, 1); }},
      {"StrCmtCtl", [&] { return v40ZQ_StrCmtCtl(nullptr); }},
      {"EndCmtCtl", [&] { return v40ZQ_EndCmtCtl(nullptr); }},
      {"Commit", [&] { return v40ZQ_Commit(nullptr, text); }},
      {"Rollbk", [&] { return v40ZQ_Rollbk(nullptr); }},
      {"DeleteFile", [&] { return v40ZQ_DeleteFile(nullptr, text); }},
      {"IsView", [&] { return v40ZQ_IsView(nullptr, text); }},
      {"HasView", [&] { return v40ZQ_HasView(nullptr, text, text); }},
      {"ViewStruct", [&] { return v40ZQ_ViewStruct(nullptr, text, text, text); }},
      {"CreateIndex", [&] { return v40ZQ_CreateIndex(nullptr, 1, text, text); }},
      {"SetThreadID", [&] { return v40ZQ_SetThreadID(nullptr, 1); }},
      {"GetSID", [&] { return short(v40ZQ_GetSID(nullptr)); }},
      {"GetDBSID", [&] { return short(v40ZQ_GetDBSID(nullptr, text, 10)); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(), -2) << name;
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(n, 0);
  EXPECT_STREQ(text, "");
}

// Outputs the caller leaves out are skipped; a failed ping keeps the
// caller's figure; the cache commands answer on a connected handle.
TEST(SkorvSqlProtocol, OptionalOutputsAndFailedAnswers) {
  tFakeServer s;
  s.respond = [](int op, const std::string&) -> std::string {
    switch (op) {
      case 175:
        return Frame([](tCommBuffer& b) {
          b.WriteUInt(1);
          b.WriteString("CODE");
          b.WriteString("character");
          b.WriteByte(0);
          b.WriteUInt(6);
          b.WriteUInt(0);
          b.WriteByte('C');
        });
      case 144: return Frame([](tCommBuffer& b) { b.WriteString("drivers"); });
      case 138: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });  // cut: no figure
      case 87: return Frame([](tCommBuffer& b) { b.WriteInt(4242); });
      case 172:
        return Frame([](tCommBuffer& b) {
          b.WriteInt16(0);
          b.WriteString("MASTER");
          b.WriteString("A,B");
        });
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  // The reply has a column but there is nowhere to put it: the answer is read and the code
  // returned.
  EXPECT_EQ(v40ZQ_Struct(c.h, "ITEMS", nullptr), 0);
  char data[64];
  // The letters behind the text show whether the call ends its output with a NUL; without one the
  // comparison would run on into them.
  memset(data, 'x', sizeof data);
  strcpy(data, "A\n");
  EXPECT_EQ(v40ZQ_Struct(c.h, "ITEMS", data), 0);
  // The call adds to what the buffer already holds, so a caller has to pass a terminated text, an
  // empty one for a fresh list.
  EXPECT_STREQ(data, "A\nCODE\ncharacter\n0\n6\n0\n67\n") << "appended and terminated";
  int location = 4;
  EXPECT_EQ(ZQ_SkorvSetLocation(c.h, location), 0);
  EXPECT_EQ(v40ZQ_GetSID(c.h), 4242);
  char master[SKORV_KEYS_TEXT] = "-", list[SKORV_KEYS_TEXT] = "-";
  // The server's 0 becomes 1 here, as with the yes/no questions about tables and views.
  EXPECT_EQ(v40ZQ_ViewStruct(c.h, "V", master, list), 1);
  EXPECT_STREQ(master, "MASTER");
  EXPECT_STREQ(list, "A,B");
  EXPECT_EQ(v40ZQ_Drivers(c.h, nullptr), 0);
  unsigned ms = 7;
  // The reply holds two bytes where the figure needs four. The code tells of it, and the caller's
  // 7 must not be overwritten with a half-read number.
  EXPECT_EQ(v40ZQ_Ping(c.h, 1, &ms), -86);
  EXPECT_EQ(ms, 7u);
  char* reply = nullptr;
  EXPECT_EQ(v40ZQ_APICache(c.h, "GET_CACHE", &reply), 0);
  ASSERT_NE(reply, nullptr);
  EXPECT_STREQ(reply, "OFF");
  v40ZQ_FreeMem(reply);
  EXPECT_EQ(v40ZQ_IsConnected(c.h), 1);
}

}  // namespace

namespace {

// Results are cached from build 20150725 on; up to build 20200605 a result
// with a memo field stays a server cursor even there.
TEST(SkorvSqlProtocol, CachedResultsByServerBuild) {
  // The cases come in pairs on either side of a limit: without a memo between builds 20150724 and
  // 20150725, with one between 20200605 and 20200606.
  const struct {
    const char* build;
    bool memo, local;
  } cases[] = {
      {"20150724", false, false},
      {"20150725", false, true},
      {"20200605", true, false},
      {"20200606", true, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.build);
    tFakeServer s;
    s.build = k.build;
    s.respond = [&](int op, const std::string&) -> std::string {
      switch (op) {
        case 9:
          return Frame([&](tCommBuffer& b) { CodeAndNote(b, 2, k.memo); });
        case 31:  // an empty result
          // The end code with both position flags set, so a load finishes without asking for a
          // single batch.
          return Frame([](tCommBuffer& b) {
            b.WriteInt16(-25);
            b.WriteByte(1);
            b.WriteByte(1);
            b.WriteByte(0);
            b.WriteDouble(0);
          });
        default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
      }
    };
    tHandle c(s.port, "DB2/PROD");
    ASSERT_EQ(c.rc, 0);
    const H_File w = v40ZQ_Query(c.h, const_cast<char*>("SELECT CODE, NOTE FROM T"));
    if (k.local)
      EXPECT_GE(w, 16384);
    else
      EXPECT_EQ(w, 2);
  }
}

}  // namespace

namespace {

// A query with parameters goes as request 245 with both texts in plain; a
// reply naming a handle still in use is refused and the table under that
// handle stays as it was.
TEST(SkorvSqlProtocol, QueryWithParametersAndAHandleInUse) {
  tFakeServer s;
  std::string asked;
  // Changed between the two queries: first a free handle, then the one the open table still has.
  short answerId = 2;
  s.respond = [&](int op, const std::string& req) -> std::string {
    switch (op) {
      case 8: return Frame([](tCommBuffer& b) { QueryDescription(b, 1); });
      case 245:
        asked = req.substr(6);
        return Frame([&](tCommBuffer& b) { QueryDescription(b, answerId); });
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  const H_File table = v40ZQ_Open(c.h, const_cast<char*>("ITEMS"), false, false);
  ASSERT_EQ(table, 1);
  // Written only into the client's image of the table. If a later reply replaced the work area,
  // this value would be gone.
  v40ZQ_SetInternalFld(c.h, table, "CODE", "KEEP01");
  const H_File w = v40ZQ_Query2(c.h, const_cast<char*>("SELECT CODE FROM T WHERE A = ?"), const_cast<char*>("7"));
  EXPECT_EQ(w, 2);
  // The literal is split after "\0" because a digit right behind it would become part of the octal
  // escape. The 30 characters of the text, "7" and two NULs make 33 bytes.
  EXPECT_EQ(asked, std::string("SELECT CODE FROM T WHERE A = ?\0" "7\0", 33));
  answerId = 1;
  EXPECT_EQ(v40ZQ_Query2(c.h, const_cast<char*>("SELECT CODE FROM T"), const_cast<char*>("")), -86);
  EXPECT_EQ(Code(c.h, table), "KEEP01") << "the table's work area was not replaced";
}

}  // namespace

namespace {

// A later bind's reply is its code alone: the client puts the statement
// before its first row itself, so a skip asks the server again.
TEST(SkorvSqlProtocol, LaterBindStartsBeforeTheFirstRow) {
  tFakeServer s;
  int binds = 0, skips = 0;
  s.respond = [&](int op, const std::string&) -> std::string {
    switch (op) {
      case 92: return PrepareReply(1);
      case 93:
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(0);
          // From the second bind on the reply ends after its code. The client must not read that
          // as a missing column list.
          if (binds++ > 0) return;
          ColumnList(b);
        });
      case 30:
        ++skips;
        return Frame([&](tCommBuffer& b) {
          // The first skip gets row 2 of 1, which is the end row, and the second gets row 9 of 9.
          // The code R00009 can therefore only come from the second execution.
          const std::string body = RowBody(skips == 1 ? 2 : 9, skips == 1 ? 1 : 9);
          b.WriteBuffer(body.data(), int(body.size()));
        });
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_SqlPrepare(c.h, const_cast<char*>("SELECT CODE, AMOUNT FROM T WHERE A > ?"));
  ASSERT_EQ(w, 1);
  char fields[] = "E/004/0/*";
  char data[4] = {};
  ASSERT_EQ(v40ZQ_SqlBind(c.h, w, fields, data), 0);
  EXPECT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), -25) << "the first execution ends at once";
  EXPECT_EQ(v40ZQ_Eof(c.h, w), 1);
  EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  ASSERT_EQ(v40ZQ_SqlBind(c.h, w, fields, data), 0);
  // Without this reset the end of the first execution would still stand, and a skip at the end of
  // file is answered by the client without asking the server.
  EXPECT_EQ(v40ZQ_Eof(c.h, w), 0);
  EXPECT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), 0);
  EXPECT_EQ(skips, 2) << "the second execution's skip reached the server";
  EXPECT_EQ(Code(c.h, w), "R00009");
}

}  // namespace

namespace {

// With the API trace on, the SQL, transaction and information calls write
// their lines as given. A suite of its own, run alone: the trace switch is
// read once per process, from skorv.ini in the working directory.
TEST(SkorvSqlTrace, LinesOfTheSqlCalls) {
  // Comes before anything that touches the library, because the trace switch is read only once.
  skorvtest::tTraceDir dir;
  ASSERT_TRUE(dir.ok);
  tFakeServer s;
  s.scriptInternal = true;
  s.respond = [](int op, const std::string&) -> std::string {
    switch (op) {
      case 9: case 245: return Frame([](tCommBuffer& b) { QueryDescription(b, 3); });
      case 92: return PrepareReply(4);
      case 42: case 137: case 95: case 165: return Frame([](tCommBuffer& b) { b.WriteString("ANS"); });
      case 87: return Frame([](tCommBuffer& b) { b.WriteInt(77); });
      case 138: return Frame([](tCommBuffer& b) { b.WriteUInt(5); });
      case 144: return Frame([](tCommBuffer& b) { b.WriteString("DRV"); });
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  {
    // The braces around this part end the client before v40ZQ_Shutdown, and only after that is the
    // log read, so the lines of all calls are complete.
    tHandle c(s.port);  // released before the log is closed
    ASSERT_EQ(c.rc, 0);
    char buf[64] = "";
    char* out = nullptr;
    unsigned ms = 0;
    v40ZQ_Query(c.h, const_cast<char*>("SELECT 1"));
    // The reply names handle 3 again, which the query before still holds, so this call logs -86.
    v40ZQ_Query2(c.h, const_cast<char*>("SELECT 2"), const_cast<char*>("p"));
    v40ZQ_Execute(c.h, const_cast<char*>("DELETE FROM T"), 0);
    v40ZQ_Execute2(c.h, const_cast<char*>("DELETE FROM U"), 0, const_cast<char*>(""));
    v40ZQ_DBInsert(c.h, const_cast<char*>("T"), const_cast<char*>("A"), const_cast<char*>("x"), 0);
    v40ZQ_DBInsert(c.h, const_cast<char*>("T"), const_cast<char*>("A"), const_cast<char*>("x"), 1);
    v40ZQ_DBInsert2(c.h, const_cast<char*>("T"), const_cast<char*>("B"), const_cast<char*>("x"), 1, 2);
    const H_File w = v40ZQ_SqlPrepare(c.h, const_cast<char*>("SELECT 3"));
    v40ZQ_SqlBind(c.h, w, const_cast<char*>("*"), const_cast<char*>(""));
    v40ZQ_SqlFree(c.h, w);
    v40ZQ_StrCmtCtl(c.h);
    v40ZQ_EndCmtCtl(c.h);
    // No description is given, and the trace writes NULL in its place.
    v40ZQ_Commit(c.h, nullptr);
    v40ZQ_Rollbk(c.h);
    v40ZQ_DeleteFile(c.h, "T");
    v40ZQ_SPExist(c.h, "P");
    v40ZQ_SetParam(c.h, "N", "V");
    v40ZQ_InternalF(c.h, 'x', buf, 0, sizeof buf);
    v40ZQ_GetInfo(c.h, 3, buf, 0, sizeof buf);
    v40ZQ_GetInfo2(c.h, 3, buf, &out);
    if (out) v40ZQ_FreeMem(out);
    v40ZQ_Config(c.h, "X", buf, sizeof buf);
    v40ZQ_GetSID(c.h);
    v40ZQ_GetDBSID(c.h, buf, sizeof buf);
    v40ZQ_Ping(c.h, 2, &ms);
    // The buffer is emptied because v40ZQ_GetIO writes nothing when there are no figures, and its
    // trace line is expected to show an empty text.
    buf[0] = '\0';
    v40ZQ_GetIO(c.h, buf, 0);
    v40ZQ_Checkup(c.h, buf, sizeof buf);
    v40ZQ_Drivers2(c.h, buf);
    v40ZQ_SqlReplay(c.h, 'n', buf, 0, sizeof buf);
    v40ZQ_APICache(c.h, "GET_CACHE", &out);
    if (out) v40ZQ_FreeMem(out);
  }
  v40ZQ_Shutdown();
  // The log is searched for each line separately, so order is not checked. Where a line holds an
  // address or a value of no interest, the expected piece stops before it. Letters appear as their
  // codes: 'x' as 120, 'n' as 110.
  const std::string log = dir.Log();
  for (const char* line : {
           "[ZIXAPI][IN] ZQ_Query - SELECT 1\n",
           "[ZIXAPI][OUT] ZQ_Query - RET 3\n",
           "[ZIXAPI][IN] ZQ_Query2 - SELECT 2\n",
           "[ZIXAPI][OUT] ZQ_Query2 - RET -86\n",
           "[ZIXAPI] ZQ_Execute [DELETE FROM T] RET 0\n",
           "[ZIXAPI] ZQ_Execute2 [DELETE FROM U] RET 0\n",
           "[ZIXAPI] ZQ_DBInsert - Data length greater than the MaxStringSize configuration.\n",
           "[ZIXAPI] ZQ_DBInsert Table T FieldList A RET 0\n",
           "[ZIXAPI] ZQ_DBInsert2 Table T FieldList B RET 0\n",
           "[ZIXAPI] ZQ_SqlPrepare SELECT 3 RET 4\n",
           "[ZIXAPI] ZQ_SqlBind RET -86\n",  // a first bind without its column list
           "[ZIXAPI] ZQ_SqlFree File 4 RET 0\n",
           "[ZIXAPI] ZQ_StrCmtCtl  RET 0\n",
           "[ZIXAPI] ZQ_EndCmtCtl  RET 0\n",
           "[ZIXAPI] ZQ_Commit  Desc NULL RET 0\n",
           "[ZIXAPI] ZQ_Rollbk  RET 0\n",
           "[ZIXAPI] ZQ_DeleteFile  File T RET 0\n",
           "[ZIXAPI] ZQ_SPExist Proc [P] RET ",
           "[ZIXAPI] ZQ_SetParam (N,V) RET ",
           "[ZIXAPI][IN] ZQ_InternalF - OP  120 (",
           "[ZIXAPI][OUT] ZQ_InternalF - RET 4 (ANS)\n",
           "[ZIXAPI][IN] ZQ_GetInfo - OP 3\n",
           "[ZIXAPI][OUT] ZQ_GetInfo - OP 3 RET ANS (4)\n",
           "[ZIXAPI][IN] ZQ_GetInfo2 - OP 3\n",
           "[ZIXAPI][OUT] ZQ_GetInfo2 - OP 3 RET (",
           "[ZIXAPI][IN] ZQ_Config - PARM X\n",
           "[ZIXAPI][OUT] ZQ_Config - RET 0 (",
           "[ZIXAPI] ZQ_GetSID  RET 77\n",
           "[ZIXAPI] ZQ_GetDBSID [ANS] RET 4\n",
           "[ZIXAPI] ZQ_Ping PTR 0x",
           " CNT 2 MS 5 RET 1\n",
           "[ZIXAPI] ZQ_GetIO  IO  threshold 0 RET 0\n",
           "[ZIXAPI] ZQ_Checkup  Msg  LenOut 64 RET -86\n",  // a length without its text
           "[ZIXAPI] ZQ_Drivers2 RET 0\n",
           "[ZIXAPI] ZQ_SqlReplay  OP 110 RET 4\n",
           "[ZIXAPI][IN] ZQ_APICache - PARM GET_CACHE\n",
           "[ZIXAPI][OUT] ZQ_APICache - RET 0 (OFF)\n",
       })
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
}

}  // namespace

namespace {

// The one-request structure calls: what each sends and how its code comes
// back (the yes/no questions answer 1 for the server's 0, else 0); without
// a connection each answers -2 and sends nothing.
TEST(SkorvStructProtocol, RequestsCarryTheirTextsAndMapTheirCodes) {
  tFakeServer s;
  std::atomic<int> code{0}, lastOp{0}, requests{0};
  std::string req;
  std::mutex m;
  s.respond = [&](int op, const std::string& r) -> std::string {
    {
      std::lock_guard<std::mutex> g(m);
      // The server's thread stores the request and the test reads it, so both sides take the lock
      // around the string.
      req = r;
    }
    lastOp = op;
    ++requests;
    return Frame([&](tCommBuffer& b) { b.WriteInt16(short(code.load())); });
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  using tCall = std::function<short(H_Zix)>;
  // `texts` lists the strings of the request in order. An empty list means that the operation code
  // is the whole request.
  const struct {
    int op;
    bool yesNo;
    tCall call;
    std::vector<std::string> texts;
  } cases[] = {
      {6, false, [](H_Zix h) { return v40ZQ_DeleteFile(h, "T1"); }, {"T1"}},
      {7, true, [](H_Zix h) { return v40ZQ_CanOpen(h, "T1", "IX"); }, {"T1", "IX"}},
      {37, false, [](H_Zix h) { return v40ZQ_Refresh(h, "T1"); }, {"T1"}},
      {38, true, [](H_Zix h) { return v40ZQ_SPExist(h, "P1"); }, {"P1"}},
      {163, false, [](H_Zix h) { return v40ZQ_DeleteIndex(h, "T1", nullptr); }, {"T1", ""}},
      {169, true, [](H_Zix h) { return v40ZQ_IsView(h, "V1"); }, {"V1"}},
      {170, true, [](H_Zix h) { return v40ZQ_ViewOne(h, "V1", "T1"); }, {"V1", "T1"}},
      {171, true, [](H_Zix h) { return v40ZQ_ViewMulti(h, "V1", "T1,T2", "T1,A,T2,*"); }, {"V1", "T1,T2", "T1,A,T2,*"}},
      {173, true, [](H_Zix h) { return v40ZQ_View2DB(h, "V1", "T1"); }, {"V1", "T1"}},
      {174, true, [](H_Zix h) { return v40ZQ_ViewRename(h, "V1", "V2"); }, {"V1", "V2"}},
      {47, false, [](H_Zix h) { return v40ZQ_AlterFile(h, "T1", "A,C,1,0", "A,C,2,0"); }, {"T1", "A,C,1,0", "A,C,2,0"}},
      {48, false, [](H_Zix h) { return v40ZQ_SetParam(h, "N", "V"); }, {"N", "V"}},
      {49, false, [](H_Zix h) { return v40ZQ_Unique(h, "T1", "CODE"); }, {"T1", "CODE"}},
      {1, false, [](H_Zix h) { return v40ZQ_StrCmtCtl(h); }, {}},
      {2, false, [](H_Zix h) { return v40ZQ_EndCmtCtl(h); }, {}},
      {4, false, [](H_Zix h) { return v40ZQ_Rollbk(h); }, {}},
  };
  for (const auto& k : cases) {
    // Three answers tell the two kinds apart: a plain call returns 0, -11 and 1 unchanged, a
    // yes/no call turns them into 1, 0 and 0.
    for (short answer : {short(0), short(-11), short(1)}) {
      code = answer;
      const short expected = k.yesNo ? short(answer == 0 ? 1 : 0) : answer;
      EXPECT_EQ(k.call(c.h), expected) << "op " << k.op << " answer " << answer;
      EXPECT_EQ(lastOp.load(), k.op);
      // Taken only after the call has returned. The server's thread needs the same lock to store
      // the request, so holding it during the call would leave both waiting for each other.
      std::lock_guard<std::mutex> g(m);
      tReq r(req);
      for (const std::string& t : k.texts) EXPECT_EQ(r.Text(), t) << "op " << k.op;
      // For calls without texts `at` is still 6 here, so the request must have consisted of its
      // length and operation code alone. A null index name counts as an empty text and not as a
      // missing one.
      EXPECT_EQ(r.at, req.size()) << "op " << k.op;
    }
  }
  // Numbers: the cache location and the application's thread id.
  code = 0;
  int location = 77;
  EXPECT_EQ(ZQ_SkorvSetLocation(c.h, location), 0);
  EXPECT_EQ(lastOp.load(), 151);
  EXPECT_EQ(tReq(req).Get<int32_t>(), 77);
  code = -41;
  EXPECT_EQ(v40ZQ_SetThreadID(c.h, 123456), -41);
  EXPECT_EQ(lastOp.load(), 156);
  EXPECT_EQ(tReq(req).Get<int32_t>(), 123456);
  // An index on a handle the client does not know is refused unsent.
  const int before = requests;
  EXPECT_EQ(v40ZQ_CreateIndex(c.h, 9, const_cast<char*>("IX"), const_cast<char*>("CODE")), -24);
  // The counter has not moved, so the client recognised the unknown handle by itself.
  EXPECT_EQ(requests.load(), before);

  H_Zix unconnected = v40ZQ_GetZixConn(0, short(s.port));
  // Every call is repeated on a client that never connected. The table's calls take the handle as
  // an argument so that the same entries serve both runs.
  for (const auto& k : cases) EXPECT_EQ(k.call(unconnected), -2) << "op " << k.op;
  char text[16] = "";
  EXPECT_EQ(v40ZQ_Checkup(unconnected, text, 10), -2);
  EXPECT_EQ(v40ZQ_GetInfo(unconnected, 3, text, 0, 10), -2);
  EXPECT_EQ(v40ZQ_GetSID(unconnected), -2);
  EXPECT_EQ(v40ZQ_CreateIndex(unconnected, 1, const_cast<char*>("IX"), const_cast<char*>("CODE")), -2);
  char* answer = nullptr;
  EXPECT_EQ(v40ZQ_APICache(unconnected, "GET_CACHE", &answer), -2);
  EXPECT_EQ(answer, nullptr);
  v40ZQ_Release(unconnected);
}

// Information requests carry exactly their input bytes.
TEST(SkorvStructProtocol, InformationRequestsCarryTheirInputBytes) {
  tFakeServer s;
  std::string req;
  std::mutex m;
  s.respond = [&](int, const std::string& r) -> std::string {
    std::lock_guard<std::mutex> g(m);
    req = r;
    return Frame([](tCommBuffer& b) { b.WriteString(""); });
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  // `inLen` decides how much goes out: 4 of "ABCDEF" sends "ABCD". A length of 0 or below sends
  // nothing, and neither does a null value, whatever length comes with it.
  const struct {
    const char* value;
    short inLen;
    std::string sent;  // the in-length's bytes
  } cases[] = {{"ABCDEF", 4, "ABCD"}, {"Z", 1, "Z"}, {"XY", 0, ""}, {"XY", -3, ""}, {nullptr, 5, ""}};
  for (const auto& k : cases) {
    char buf[16] = "";
    if (k.value) strcpy(buf, k.value);
    // An empty answer still gives 1, its length of 0 plus the NUL.
    EXPECT_EQ(v40ZQ_GetInfo(c.h, 7, k.value ? buf : nullptr, k.inLen, 16), 1);
    std::lock_guard<std::mutex> g(m);
    tReq r(req);
    EXPECT_EQ(r.Get<char>(), 7);
    // The length sent is the number of bytes that follow, so it is 0 and not 5 or -3 in the last
    // cases.
    EXPECT_EQ(r.Get<int16_t>(), int16_t(k.sent.size())) << k.inLen;
    EXPECT_EQ(r.Bytes(k.sent.size()), k.sent);
    EXPECT_EQ(r.at, req.size()) << k.inLen;
  }
}

// Replies whose texts and counts must be read as they stand, and cut or
// lying replies that must give a code, never bytes from beyond the text.
TEST(SkorvStructProtocol, ViewStructureSessionIdsAndOptionAnswers) {
  tFakeServer s;
  // Replaced before each call. The handler holds it by reference and builds the frame when the
  // request arrives, so one connection goes through all the replies.
  std::function<void(tCommBuffer&)> reply;
  s.respond = [&](int, const std::string&) -> std::string { return Frame(reply); };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);

  char table[SKORV_KEYS_TEXT] = "", fields[SKORV_KEYS_TEXT] = "";
  reply = [](tCommBuffer& b) {
    b.WriteInt16(0);
    b.WriteString("ORDERS");
    b.WriteString("ORDERS,NUM,LINES,QTY");
  };
  EXPECT_EQ(v40ZQ_ViewStruct(c.h, "V_ORD", table, fields), 1);
  EXPECT_STREQ(table, "ORDERS");
  EXPECT_STREQ(fields, "ORDERS,NUM,LINES,QTY");
  reply = [](tCommBuffer& b) {
    b.WriteInt16(-25);
    b.WriteString("");
    b.WriteString("");
  };
  EXPECT_EQ(v40ZQ_ViewStruct(c.h, "NOVIEW", table, fields), 0);
  // The two empty texts replace what the call before had left, so a caller does not go on with the
  // table of another view.
  EXPECT_STREQ(table, "");
  reply = [](tCommBuffer& b) {
    b.WriteInt16(0);
    b.WriteBuffer("ORD", 3);  // the first text cut by the frame's end
  };
  EXPECT_LT(v40ZQ_ViewStruct(c.h, "V_ORD", table, fields), 0);

  reply = [](tCommBuffer& b) { b.WriteInt(4242); };
  EXPECT_EQ(v40ZQ_GetSID(c.h), 4242);
  reply = [](tCommBuffer& b) { b.WriteInt16(1); };
  // Two bytes where four are needed. The result has to be negative, as any other value would pass
  // for a session id.
  EXPECT_LT(v40ZQ_GetSID(c.h), 0) << "a cut session id is an error, not a number";

  // An option's answer is cut to the caller's size and terminated.
  char out[8];
  memset(out, '-', sizeof out);
  reply = [](tCommBuffer& b) {
    b.WriteInt16(0);
    b.WriteString("ANSWERTEXT");
  };
  EXPECT_EQ(v40ZQ_Config(c.h, "X=1", out, 5), 0);
  // The size of 5 counts characters without the NUL, so six bytes are written and the seventh
  // stays as it was.
  EXPECT_EQ(std::string(out, 7), std::string("ANSWE\0-", 7));
  memset(out, '-', sizeof out);
  reply = [](tCommBuffer& b) {
    b.WriteInt16(-19);
    b.WriteString("NO");
  };
  EXPECT_EQ(v40ZQ_Config(c.h, "X=1", out, 5), -19);
  // The text is handed over even when the code is an error, so the caller can read the reason.
  EXPECT_EQ(std::string(out, 4), std::string("NO\0-", 4));
  memset(out, '-', sizeof out);
  reply = [](tCommBuffer& b) { b.WriteInt16(0); };
  EXPECT_EQ(v40ZQ_Config(c.h, "X", out, 5), 0);
  // A reply of the code alone differs from one with an empty text: nothing is written, not even a
  // NUL.
  EXPECT_EQ(std::string(out, 8), std::string(8, '-')) << "no answer, buffer untouched";
  memset(out, '-', sizeof out);
  reply = [](tCommBuffer& b) {
    b.WriteInt16(0);
    b.WriteString("ANSWER");
  };
  EXPECT_EQ(v40ZQ_Config(c.h, "X", out, 0), 0);
  EXPECT_EQ(std::string(out, 2), std::string("\0-", 2)) << "a size of 0 leaves an empty text";

  // A check-up length beyond its text copies the text and no more.
  char check[16];
  memset(check, '-', sizeof check);
  reply = [](tCommBuffer& b) {
    b.WriteInt16(25);
    b.WriteString("abc");
  };
  // The reply claims 25 characters and holds 3. The result follows the text that is there, while
  // the caller's 10 is the limit only for longer ones.
  EXPECT_EQ(v40ZQ_Checkup(c.h, check, 10), 3);
  EXPECT_EQ(std::string(check, 5), std::string("abc\0-", 4 + 1));
  memset(check, '-', sizeof check);
  EXPECT_EQ(v40ZQ_Checkup(c.h, check, 0), 0);
  // A size of 0 writes nothing at all, unlike the option call above, which leaves a NUL.
  EXPECT_EQ(std::string(check, 16), std::string(16, '-'));

  // The information text in new memory.
  reply = [](tCommBuffer& b) { b.WriteString("INFO2"); };
  char* info = nullptr;
  // The length of "INFO2" plus 1. The memory belongs to the caller, who gives it back with
  // v40ZQ_FreeMem.
  EXPECT_EQ(v40ZQ_GetInfo2(c.h, 1, const_cast<char*>("x"), &info), 6);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info, "INFO2");
  v40ZQ_FreeMem(info);

  // Column lists: a reply cut inside a column is an error.
  reply = [](tCommBuffer& b) { ItemsColumns(b, true); };
  char data[256] = "";
  EXPECT_LT(v40ZQ_Struct(c.h, "ITEMS", data), 0);
  strcpy(data, "kept");
  reply = [](tCommBuffer& b) { b.WriteInt16(0); };
  EXPECT_EQ(v40ZQ_GetIO(c.h, data, 0), 0) << "no connection figures";
  EXPECT_STREQ(data, "kept");
}

}  // namespace

namespace {

// A first-record reply cut before its code is a failed load, not a query
// whose every later first record is that broken reply.
TEST(SkorvSqlProtocol, CutFirstRecordReplyIsNoLoadedQuery) {
  tFakeServer s;
  std::atomic<int> closes{0}, queries{0};
  std::atomic<bool> cut{true};
  // Batches of one row, so the load takes two: row 2 alone and then the end row alone. It must not
  // take a batch of a single row for the end.
  tCursor cursor{2, 1};
  s.respond = [&](int op, const std::string&) -> std::string {
    switch (op) {
      case 9:
        ++queries;
        return Frame([](tCommBuffer& b) { QueryDescription(b, 3); });
      case 31: {
        // One byte where the code needs two. Read by the server's thread and changed by the test,
        // hence an atomic switch.
        if (cut) return Frame([](tCommBuffer& b) { b.WriteByte(0); });
        const std::string row = RowBody(1, 2);
        cursor.next = 2;
        return Frame([&](tCommBuffer& b) { b.WriteBuffer(row.data(), int(row.size())); });
      }
      case 161: return cursor.Reply(op);  // one row a batch, then the end
      case 11: ++closes; return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
      default: return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  };
  H_Zix h = v40ZQ_GetZixConn(0, short(s.port));
  ASSERT_EQ(v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>("DB2/PROD"),
                          const_cast<char*>("tester")),
            0);
  EXPECT_EQ(v40ZQ_Query(h, const_cast<char*>("SELECT CODE, AMOUNT FROM CUT")), -86);
  EXPECT_EQ(closes.load(), 1) << "the server's cursor was left open";
  // The server's whole answer, once it comes, is what the query shows.
  cut = false;
  const H_File q = v40ZQ_Query(h, const_cast<char*>("SELECT CODE, AMOUNT FROM CUT"));
  ASSERT_GE(q, 16384);
  // The same text was sent to the server a second time, so the failed load had left nothing in the
  // cache to be found under it.
  EXPECT_EQ(queries.load(), 2);
  EXPECT_EQ(v40ZQ_First(h, q, nullptr, 0), 0);
  EXPECT_EQ(Code(h, q), "R00001");
  EXPECT_EQ(v40ZQ_Skip(h, q, nullptr, 1, 0), 0) << "a batch of one row ended the load";
  EXPECT_EQ(Code(h, q), "R00002");
  EXPECT_EQ(v40ZQ_Skip(h, q, nullptr, 1, 0), -25);
  EXPECT_NE(Code(h, q), "R00002") << "the image past the end is cleared";
  v40ZQ_Close(h, q);
  v40ZQ_Release(h);
}

}  // namespace

namespace {

// The capture switches on the exact words only; "OFF" goes to the server
// even while the client holds captured lines, and stops the capture.
TEST(SkorvSqlProtocol, SqlReplaySwitchesOnExactWordsAndOffReachesTheServer) {
  std::atomic<int> replays{0};  // outlives the server's threads
  tFakeServer s;
  AnswerReplays(s, replays);
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  char buf[4096] = "ONE";
  v40ZQ_SqlReplay(c.h, 'n', buf, 3, sizeof buf);
  v40ZQ_Execute(c.h, const_cast<char*>("UPDATE A SET X = 0"), 0);
  strcpy(buf, "GETBLOCK");
  v40ZQ_SqlReplay(c.h, 'n', buf, 8, sizeof buf);
  EXPECT_STREQ(buf, "server") << "ONE is not ON";
  // Both requests went to the server: "ONE", which switched nothing on, and the "GETBLOCK" for
  // which the client had no lines.
  EXPECT_EQ(replays.load(), 2);

  strcpy(buf, "ON");
  v40ZQ_SqlReplay(c.h, 'n', buf, 2, sizeof buf);
  v40ZQ_Execute(c.h, const_cast<char*>("UPDATE A SET X = 1"), 0);
  strcpy(buf, "OFF");
  // "server" and its NUL make 7. The answer replaces the word in the caller's buffer, so the
  // buffer has to be filled again before each call.
  EXPECT_EQ(v40ZQ_SqlReplay(c.h, 'n', buf, 3, sizeof buf), 7);
  EXPECT_STREQ(buf, "server");
  // "ON" was the third request and "OFF" the fourth, although one line was waiting in the client.
  EXPECT_EQ(replays.load(), 4);
  v40ZQ_Execute(c.h, const_cast<char*>("UPDATE A SET X = 2"), 0);
  strcpy(buf, "GETBLOCK");
  v40ZQ_SqlReplay(c.h, 'n', buf, 8, sizeof buf);
  const std::string block(buf);
  EXPECT_NE(block.find("X = 1"), std::string::npos) << block;
  EXPECT_EQ(block.find("X = 2"), std::string::npos) << "captured after OFF: " << block;
  // The last "GETBLOCK" was answered from the line captured before "OFF"; stopping the capture
  // does not throw it away.
  EXPECT_EQ(replays.load(), 4);
}

}  // namespace

namespace {

// The internal function's cache words: the client answers those it owns
// and sends the rest; a server too old for client caches gets none of them.
TEST(SkorvCacheCommands, InternalFunctionWordsAndOldServers) {
  // The first build supports the client caches and the second does not. Everything runs once for
  // each, with the expected answers chosen by `old`.
  for (const char* build : {"20240224", "20181211"}) {
    SCOPED_TRACE(build);
    const bool old = strcmp(build, "20181211") == 0;
    tFakeServer s;
    s.build = build;
    s.scriptInternal = true;
    std::vector<std::string> sent;
    std::mutex m;
    std::atomic<bool> refuseSwitch{false};
    s.respond = [&](int op, const std::string& req) -> std::string {
      if (op == 252)
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(refuseSwitch ? -19 : 0);
          b.WriteString(refuseSwitch ? "REFUSED" : "OK - SET_CACHE=OFF");
        });
      if (op != 42) return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
      tReq r(req);
      r.Get<char>();
      const int16_t n = r.Get<int16_t>();
      // Going through c_str ends the word at its first NUL, so a terminator among the counted
      // bytes does not disturb the comparison.
      const std::string v = r.Bytes(size_t(n)).c_str();
      std::lock_guard<std::mutex> g(m);
      sent.push_back(v);
      // The answer repeats the word behind "SRV ", which proves both that the server was asked and
      // what it was sent. The mode is answered with "0".
      return Frame([&](tCommBuffer& b) { b.WriteString(v == "GET_ZIX_MODE" ? "0" : ("SRV " + v).c_str()); });
    };
    tHandle c(s.port);
    ASSERT_EQ(c.rc, 0);
    // `toServer` says who has to answer on a build with caches. The timer words are recognised in
    // either case, whereas "cache_clear" in small letters goes to the server as an ordinary value.
    const struct {
      const char* value;
      const char* answer;
      bool toServer;
    } cases[] = {
        {"CACHE_QUERY_CLEAR", "clear:0;remain:0", false},
        {"CACHE_OFF", "SRV CACHE_OFF", true},
        {"CACHE_CLEAR", "SRV CACHE_CLEAR", true},
        {"CACHE_ISAM_INFO", "SRV CACHE_ISAM_INFO", true},  // nothing cached: no local answer
        {"CACHE_QUERY_INFO", "SRV CACHE_QUERY_INFO", true},
        {"cache_isam_timer=40,,8,99", "CACHE_ISAM_TIMER_SET", false},
        {"CACHE_QUERY_TIMER=,12", "CACHE_QUERY_TIMER_SET", false},
        {"cache_clear", "SRV cache_clear", true},  // the words themselves keep their case
        {"GET_ZIX_MODE", "0", true},
    };
    for (const auto& k : cases) {
      char buf[64];
      strcpy(buf, k.value);
      {
        std::lock_guard<std::mutex> g(m);
        // The connect sends internal functions too, so the list is emptied before each word.
        sent.clear();
      }
      // The same buffer carries the word in and the answer out, and its 64 bytes are enough for
      // the longest answer here.
      const short got = v40ZQ_InternalF(c.h, 'a', buf, short(strlen(k.value)), sizeof buf);
      const std::string answer = old ? "ERROR - INVALID BUILD" : k.answer;
      EXPECT_EQ(got, short(answer.size() + 1)) << k.value;
      EXPECT_EQ(std::string(buf), answer) << k.value;
      std::lock_guard<std::mutex> g(m);
      // On the old build the list stays empty for every word: the client refuses by itself and
      // sends nothing.
      EXPECT_EQ(sent.size(), size_t(!old && k.toServer)) << k.value;
    }
    // Copies the answer into a string and gives the library's memory back at once, so the
    // comparisons below need not care who owns it.
    auto command = [&](const char* text, short& rc) {
      char* answer = nullptr;
      rc = v40ZQ_APICache(c.h, text, &answer);
      std::string a = answer ? answer : "<none>";
      v40ZQ_FreeMem(answer);
      return a;
    };
    short rc = 1;
    // A refused switch leaves the cache off.
    refuseSwitch = true;
    EXPECT_EQ(command("SET_CACHE=OFF", rc), old ? "ERROR - INVALID BUILD" : "REFUSED");
    EXPECT_EQ(rc, -19);
    refuseSwitch = false;
    if (old) {
      EXPECT_EQ(command("GET_ISAM_EXPIRES", rc), "ERROR - INVALID BUILD");
      EXPECT_EQ(rc, -19);
      // This command works on an old build as well. rfind from position 0 asks whether the answer
      // begins with the word, since the options behind it are not compared.
      EXPECT_EQ(command("ALL_OPTIONS", rc).rfind("ALL_OPTIONS;", 0), 0u);
      EXPECT_EQ(rc, 0);
      continue;
    }
    // The timers the words set; the empty piece was skipped, the third ignored.
    EXPECT_EQ(command("GET_ISAM_EXPIRES", rc), "40");
    // From "40,,8,99" the 40 became the expiry and the 8 the timeout. Had the empty piece counted,
    // the timeout would not be 8.
    EXPECT_EQ(command("GET_ISAM_TIMEOUT", rc), "8");
    EXPECT_EQ(command("GET_QUERY_EXPIRES", rc), "12");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(command("GET_CACHE", rc), "OFF");
    EXPECT_EQ(command("SET_CACHE=OFF", rc), "OK - SET_CACHE=OFF");
    EXPECT_EQ(rc, 0);
  }
}


// A slave server's lock addresses longer than the client's buffers are read
// only as far as the buffers go (run under AddressSanitizer, the old read
// ran past them).
TEST(SkorvCacheCommands, OverlongLockAddressesOfASlaveStayInTheirBuffers) {
  tFakeServer s;
  s.scriptInternal = true;
  std::atomic<int> asked{0};
  // The handler answers each request except the mode with this text, so both the master's and the
  // mirror's address are 2,000 characters long.
  const std::string longAddress(2000, 'a');
  s.respond = [&](int op, const std::string& req) -> std::string {
    if (op != 42) return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    tReq r(req);
    r.Get<char>();
    const int16_t n = r.Get<int16_t>();
    const std::string v = r.Bytes(size_t(n)).c_str();
    ++asked;
    // Mode "2" is what makes the client go on and ask for the two addresses while it connects.
    return Frame([&](tCommBuffer& b) { b.WriteString(v == "GET_ZIX_MODE" ? "2" : longAddress.c_str()); });
  };
  tHandle c(s.port);
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(asked.load(), 3) << "mode, master and mirror asked";
  char buf[16] = "GET_ZIX_MODE";
  EXPECT_EQ(v40ZQ_InternalF(c.h, 'a', buf, short(strlen(buf)), sizeof buf), 2);
  // The client still works after the long answers: a further request gives the plain text of the
  // mode.
  EXPECT_STREQ(buf, "2");
}

}  // namespace
