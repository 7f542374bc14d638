// Memo fields against the scripted server: the kept blob of a length
// request, reads of other records, odd replies and writes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "client/skorv.h"
#include "client/tests/fakeserver.h"

namespace {

using skorvtest::Frame;
using skorvtest::tFakeServer;

// CODE C4, NOTES M: blob id 2. `blobs` maps record number to content; a
// record without content answers `refusal`.
struct tBlobServer {
  std::mutex m;
  std::vector<int> ops;
  std::vector<int> wanted;  // the length each OP_BLOBREAD asked for
  std::vector<double> recnos;
  std::string written;      // what followed the blob id in the last OP_BLOBWRITE
  std::string blob1 = "first blob";
  std::string blob7 = "seventh";
  int refusal = -19;
  int extraBytes = 0;       // declared length above what is sent (cut reply)
  short writeAnswer = 0;
  bool closeOnRead = false;  // the connection ends in place of a read's reply

  std::string Answer(int op, const std::string& req) {
    std::lock_guard<std::mutex> g(m);
    ops.push_back(op);
    switch (op) {
      case 8:
        return Frame([](tCommBuffer& b) {
          b.WriteInt16(0);
          b.WriteInt16(1);
          b.WriteInt(14);
          b.WriteInt16(2);
          b.WriteString("CODE"); b.WriteByte('C'); b.WriteInt16(4); b.WriteInt16(0);
          b.WriteString("NOTES"); b.WriteByte('M'); b.WriteInt16(10); b.WriteInt16(0);
          b.WriteByte(0); b.WriteByte(0); b.WriteByte(1); b.WriteDouble(1);
          b.WriteString("");
          b.WriteString("");
        });
      case 35: case 143: {
        if (closeOnRead) return "";
        // The record number is a double, or an Int32 for old servers.
        const size_t recnoLen = req.size() - (op == 35 ? 14 : 10);
        double r = 0;
        if (recnoLen == 8) {
          memcpy(&r, req.data() + 10, 8);
        } else {
          int i = 0;
          memcpy(&i, req.data() + 10, 4);
          r = i;
        }
        recnos.push_back(r);
        unsigned want = 0;
        if (op == 35) memcpy(&want, req.data() + 10 + recnoLen, 4);
        if (op == 35) wanted.push_back(int(want));
        const std::string* blob = r == 1 ? &blob1 : r == 7 ? &blob7 : nullptr;
        return Frame([&](tCommBuffer& b) {
          if (!blob) {
            b.WriteInt(refusal);
            return;
          }
          b.WriteInt(int(blob->size()) + extraBytes);
          if (op == 143 || want > 0) b.WriteBuffer(blob->data(), int(blob->size()));
        });
      }
      case 36:
        written = req.substr(8);
        return Frame([&](tCommBuffer& b) { b.WriteInt16(writeAnswer); });
      default:
        return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  }
  int Count(int op) {
    std::lock_guard<std::mutex> g(m);
    return int(std::count(ops.begin(), ops.end(), op));
  }
};

struct tBlobSetup {
  tFakeServer s;
  tBlobServer t;
  H_Zix h = nullptr;
  H_File w = 0;
  explicit tBlobSetup(const char* build = nullptr) {
    if (build) s.build = build;
    s.respond = [this](int op, const std::string& req) { return t.Answer(op, req); };
    h = v40ZQ_GetZixConn(0, short(s.port));
    EXPECT_EQ(v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>("e"), const_cast<char*>("u")), 0);
    w = v40ZQ_Open(h, const_cast<char*>("t"), false, false);
    EXPECT_EQ(w, 1);
  }
  ~tBlobSetup() { v40ZQ_Release(h); }
  // A read into a buffer of `room` bytes filled with '#': its code and the whole buffer.
  std::string Read(int recno, int length, short& rc, int room = 16) {
    std::string buf(size_t(room), '#');
    rc = v40ZQ_Blob_Read(h, w, 2, recno, buf.data(), length);
    return buf;
  }
};

TEST(SkorvBlobs, KeptBlobServesTheReadOfItsOwnRecordOnly) {
  tBlobSetup x;
  ASSERT_EQ(v40ZQ_Blob_Length(x.h, x.w, 2, 1), 10);
  short rc = 1;
  // The read of the kept blob needs no exchange and copies no more than asked.
  EXPECT_EQ(x.Read(1, 5, rc), "first###########");
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(x.Read(1, 14, rc), "first blob######") << "never more than the blob holds";
  EXPECT_EQ(x.t.Count(143), 1);
  EXPECT_EQ(x.t.Count(35), 0);
  // Another record, or another blob id, asks the server with the length wanted.
  EXPECT_EQ(x.Read(7, 7, rc), "seventh#########");
  EXPECT_EQ(rc, 7);
  char other[4] = "xyz";
  EXPECT_EQ(v40ZQ_Blob_Read(x.h, x.w, 3, 1, other, 3), 10);
  EXPECT_EQ(std::string(other, 3), "fir");
  EXPECT_EQ(x.t.wanted, (std::vector<int>{7, 3}));
  EXPECT_EQ(x.t.recnos, (std::vector<double>{1, 7, 1}));
  // A reply holding more bytes than were asked for fills only the buffer given.
  EXPECT_EQ(x.Read(7, 3, rc), "sev#############");
}

TEST(SkorvBlobs, RefusedOrCutLengthKeepsNoBytes) {
  tBlobSetup x;
  ASSERT_EQ(v40ZQ_Blob_Length(x.h, x.w, 2, 1), 10);
  // A refused length replaces the kept blob: a read of that record must not
  // show the bytes of record 1, nor report the refused blob as read.
  EXPECT_EQ(v40ZQ_Blob_Length(x.h, x.w, 2, 3), -19);
  short rc = 1;
  EXPECT_EQ(x.Read(3, 10, rc), "################");
  EXPECT_EQ(rc, -19);
  // A length the reply does not hold is a bad reply, and nothing is kept.
  ASSERT_EQ(v40ZQ_Blob_Length(x.h, x.w, 2, 1), 10);
  x.t.extraBytes = 5;
  EXPECT_EQ(v40ZQ_Blob_Length(x.h, x.w, 2, 7), -86);
  x.t.extraBytes = 0;
  const int before = x.t.Count(35);
  EXPECT_EQ(x.Read(1, 10, rc), "first blob######");
  EXPECT_EQ(x.t.Count(35), before + 1) << "the kept blob went with the bad reply";
}

TEST(SkorvBlobs, OldServerAsksTwiceAndWritesForgetTheKeptBlob) {
  {
    tBlobSetup old("20170101");
    ASSERT_EQ(v40ZQ_Blob_Length(old.h, old.w, 2, 1), 10);
    short rc = 1;
    EXPECT_EQ(old.Read(1, 10, rc), "first blob######");
    EXPECT_EQ(rc, 10);
    EXPECT_EQ(old.t.wanted, (std::vector<int>{0, 10}));
    EXPECT_EQ(old.t.Count(143), 0);
  }
  {
    // A build number past 32 bits is a new server, not one of build 5.
    tBlobSetup huge("4294967301");
    ASSERT_EQ(v40ZQ_Blob_Length(huge.h, huge.w, 2, 1), 10);
    EXPECT_EQ(huge.t.Count(143), 1);
  }
  tBlobSetup x;
  ASSERT_EQ(v40ZQ_Blob_Length(x.h, x.w, 2, 1), 10);
  ASSERT_EQ(v40ZQ_Blob_Write(x.h, x.w, 2, const_cast<char*>("abc"), 3), 0);
  EXPECT_EQ(x.t.written, std::string("\x02\x00\x03\x00\x00\x00" "abc", 9));
  short rc = 1;
  EXPECT_EQ(x.Read(1, 10, rc), "first blob######");
  EXPECT_EQ(x.t.Count(35), 1) << "a write drops the kept blob";
  ASSERT_EQ(v40ZQ_Blob_Write(x.h, x.w, 3, nullptr, 0), 0);
  EXPECT_EQ(x.t.written, std::string("\x03\x00\x00\x00\x00\x00\x00", 7)) << "no bytes: one zero byte";
  EXPECT_EQ(v40ZQ_Blob_Write(x.h, x.w, 3, nullptr, 4), -41);
  EXPECT_EQ(v40ZQ_Blob_Write(x.h, x.w, 3, const_cast<char*>("a"), -1), -41);
}

// Writes send the bytes as given and answer the server's code; an unknown
// handle or a connection lost in the middle answers its code, not a blob.
TEST(SkorvBlobs, WritesAndFailuresAnswerTheirCodes) {
  tBlobSetup x;
  const struct {
    const char* data;
    int len;
    short answer;
    std::string sent;
  } writes[] = {
      {"a", 1, 0, std::string("\x02\x00\x01\x00\x00\x00" "a", 7)},
      {"abc", 3, -31, std::string("\x02\x00\x03\x00\x00\x00" "abc", 9)},
  };
  for (const auto& k : writes) {
    x.t.writeAnswer = k.answer;
    EXPECT_EQ(v40ZQ_Blob_Write(x.h, x.w, 2, const_cast<char*>(k.data), k.len), k.answer) << k.data;
    EXPECT_EQ(x.t.written, k.sent) << k.data;
  }
  // A read of no bytes still asks for the value.
  char none[1] = {'#'};
  EXPECT_EQ(v40ZQ_Blob_Read(x.h, x.w, 2, 7, none, 0), 7);
  EXPECT_EQ(none[0], '#');
  EXPECT_EQ(v40ZQ_Blob_Read(x.h, x.w, 2, 7, none, 1), 7);
  EXPECT_EQ(none[0], 's') << "one byte asked, one byte given";
  none[0] = '#';
  EXPECT_EQ(v40ZQ_Blob_Length(x.h, 9, 2, 1), -24);
  EXPECT_EQ(v40ZQ_Blob_Read(x.h, 9, 2, 1, none, 1), -24);
  EXPECT_EQ(v40ZQ_Blob_Write(x.h, 9, 2, none, 1), -24);
  x.t.closeOnRead = true;
  EXPECT_EQ(v40ZQ_Blob_Read(x.h, x.w, 2, 7, none, 1), -88);
  EXPECT_EQ(none[0], '#');
  EXPECT_EQ(v40ZQ_Blob_Length(x.h, x.w, 2, 7), -2);
}

}  // namespace
