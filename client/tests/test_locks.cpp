// Keys, filters, locks and soft-lock flushes against the scripted server,
// which keeps one table of three records and records what it was sent.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>

#include "client/skorv.h"
#include "client/tests/fakeserver.h"

namespace {

using skorvtest::Frame;
using skorvtest::tFakeServer;

// CODE C6, AMOUNT N, NAME C4: the numeric field sits between two texts.
constexpr int kRecLen = 18;

struct tTable {
  std::mutex m;
  std::map<int, std::string> rows;  // record number -> image
  std::vector<std::string> flushed; // images of OP_SOFTFLUSH, in order
  std::vector<std::string> updated; // images of OP_UPDATE, in order
  std::vector<std::string> multLocks;
  std::vector<std::string> appends;  // what follows the handle in OP_WRITE / OP_WRITE2
  std::vector<std::string> unlocks;  // what follows the handle in OP_UNLOCK
  std::string errorText;             // the text OP_GETERROR answers with -19
  std::vector<int> setKeys;
  std::vector<int> ops;
  short setKeyAnswer = 0;
  short filterAnswer = 0;
  std::string lockHolder;  // non-empty: record locks are refused with this holder
  bool memo = false;       // a memo field between CODE and AMOUNT: no room in the image

  static std::string Image(const char* code, double amount, const char* name) {
    std::string img(kRecLen, ' ');
    memcpy(&img[0], code, strlen(code));
    memcpy(&img[6], &amount, 8);
    memcpy(&img[14], name, strlen(name));
    return img;
  }
  static void Flags(tCommBuffer& b) {
    b.WriteByte(0);
    b.WriteByte(0);
    b.WriteByte(1);
    b.WriteDouble(3);
  }

  std::string Answer(int op, const std::string& req) {
    std::lock_guard<std::mutex> g(m);
    ops.push_back(op);
    auto recnoAt = [&](size_t at) {
      double d = 0;
      memcpy(&d, req.data() + at, 8);
      return int(d);
    };
    auto record = [&](int r) {
      return Frame([&](tCommBuffer& b) {
        b.WriteInt16(0);
        b.WriteDouble(r);
        b.WriteBuffer(rows[r].data(), kRecLen);
        Flags(b);
      });
    };
    switch (op) {
      case 8:
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(0);
          b.WriteInt16(1);
          b.WriteInt(kRecLen);
          b.WriteInt16(memo ? 4 : 3);
          b.WriteString("CODE"); b.WriteByte('C'); b.WriteInt16(6); b.WriteInt16(0);
          if (memo) { b.WriteString("NOTES"); b.WriteByte('M'); b.WriteInt16(10); b.WriteInt16(0); }
          b.WriteString("AMOUNT"); b.WriteByte('N'); b.WriteInt16(8); b.WriteInt16(2);
          b.WriteString("NAME"); b.WriteByte('C'); b.WriteInt16(4); b.WriteInt16(0);
          Flags(b);
          b.WriteString("IDX1,IDX2");
          b.WriteString("CODE;NAME");
        });
      case 29: return record(recnoAt(8));                 // go: handle, double
      case 19: {                                            // lock: handle, byte, double
        const int r = recnoAt(9);
        if (!lockHolder.empty())
          return Frame([&](tCommBuffer& b) {
            b.WriteInt16(-31);
            Flags(b);
            b.WriteString(lockHolder.c_str());
          });
        return record(r);
      }
      case 119: {                                           // soft lock: handle, double
        const int r = recnoAt(8);
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(0);
          b.WriteDouble(r);
          b.WriteBuffer(rows[r].data(), kRecLen);
        });
      }
      case 57: {                                            // soft flush: handle, double, image
        const int r = recnoAt(8);
        const std::string img = req.substr(16, kRecLen);
        flushed.push_back(img);
        for (int i = 0; i < kRecLen; ++i)
          if (img[size_t(i)] != '\0') rows[r][size_t(i)] = img[size_t(i)];
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(0);
          b.WriteDouble(r);
          b.WriteBuffer(rows[r].data(), kRecLen);
        });
      }
      case 22: {                                            // update: handle, record number, image
        const size_t at = req.size() - kRecLen;
        int r = 0;
        if (at - 8 == 8)
          r = recnoAt(8);
        else
          memcpy(&r, req.data() + 8, 4);
        updated.push_back(req.substr(at));
        rows[r] = updated.back();
        return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
      }
      case 21: case 160:                                    // append: handle, [byte,] image
        appends.push_back(req.substr(8));
        rows[int(rows.size()) + 1] = req.substr(req.size() - kRecLen);
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(0);
          b.WriteDouble(double(rows.size()));
          Flags(b);
        });
      case 20:                                              // unlock: handle, byte, double
        unlocks.push_back(req.substr(8));
        return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
      case 43:
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(-19);
          b.WriteString(errorText.c_str());
        });
      case 120:                                             // multlock: handle, text
        multLocks.push_back(req.substr(8, req.find('\0', 8) - 8));
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(-31);
          b.WriteString("Holder|other session");
        });
      case 13:
        setKeys.push_back(int(int16_t(uint8_t(req[8]) | (uint8_t(req[9]) << 8))));
        return Frame([&](tCommBuffer& b) { b.WriteInt16(setKeyAnswer); });
      case 33:
        return Frame([&](tCommBuffer& b) {
          b.WriteInt16(filterAnswer);
          if (filterAnswer == 0) {
            b.WriteDouble(1);
            b.WriteBuffer(rows[1].data(), kRecLen);
          }
          Flags(b);
        });
      default:
        return Frame([](tCommBuffer& b) { b.WriteInt16(0); });
    }
  }
};

struct tSetup {
  tFakeServer s;
  tTable t;
  H_Zix h = nullptr;
  H_File w = 0;
  explicit tSetup(bool memo = false) {
    t.memo = memo;
    t.rows[1] = tTable::Image("C00001", 1.0, "AAAA");
    t.rows[2] = tTable::Image("C00002", 2.0, "BBBB");
    t.rows[3] = tTable::Image("C00003", 3.0, "CCCC");
    s.respond = [this](int op, const std::string& req) { return t.Answer(op, req); };
    h = v40ZQ_GetZixConn(0, short(s.port));
    EXPECT_EQ(v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>("e"), const_cast<char*>("u")), 0);
    w = v40ZQ_Open(h, const_cast<char*>("t"), false, false);
    EXPECT_EQ(w, 1);
  }
  ~tSetup() { v40ZQ_Release(h); }
  int Count(int op) {
    std::lock_guard<std::mutex> g(t.m);
    return int(std::count(t.ops.begin(), t.ops.end(), op));
  }
  // A flush's code, report and released list; the library's texts freed.
  struct tFlush {
    short rc;
    std::string report, released;
  };
  tFlush Flush(long long rrn, short mode, H_File on = 0) {
    char* report = nullptr;
    char* released = nullptr;
    tFlush f{v40ZQ_SoftFlush(h, on ? on : w, rrn, mode, &report, &released), report ? report : "",
             released ? released : ""};
    v40ZQ_FreeMem(report);
    v40ZQ_FreeMem(released);
    return f;
  }
  // The soft-locked records as SoftList gives them, and its answer.
  std::string List(short* rc = nullptr, H_File on = 0) {
    char* list = nullptr;
    const short r = v40ZQ_SoftList(h, on ? on : w, &list);
    if (rc) *rc = r;
    std::string text = list ? list : "";
    v40ZQ_FreeMem(list);
    return text;
  }
};

TEST(SkorvLocks, SetKeySendsChangesOnlyAndKeepsTheServersOrder) {
  tSetup x;
  EXPECT_EQ(v40ZQ_SetKey(x.h, x.w, 2), 0);
  EXPECT_EQ(v40ZQ_SetKey(x.h, x.w, 2), 0);
  EXPECT_EQ(x.Count(13), 1) << "an unchanged order sends nothing";
  x.t.setKeyAnswer = -14;
  EXPECT_EQ(v40ZQ_SetKeyC(x.h, x.w, "idx2"), -14);
  x.t.setKeyAnswer = 0;
  // The refused order was put back: selecting it again asks the server again.
  EXPECT_EQ(v40ZQ_SetKey(x.h, x.w, 3), 0);
  EXPECT_EQ(x.t.setKeys, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(v40ZQ_SetKeyC(x.h, x.w, "nosuch"), -14);
  EXPECT_EQ(v40ZQ_SetKeyC(x.h, x.w, nullptr), -14);
  EXPECT_EQ(x.Count(13), 3);
}

// A soft seek answered -28 reads the next greater record; -25 clears the
// image; both read the flags. The key travels as the whole image.
TEST(SkorvLocks, SeekAnswersFillOrClearTheImage) {
  tSetup x;
  struct {
    short answer;
    const char* code;  // CODE in the image afterwards
    short eof;
  } cases[] = {{0, "C00002", 0}, {-28, "C00003", 0}, {-25, "", 1}};
  std::string sent;
  for (auto k : cases) {
    x.s.respond = [&](int op, const std::string& req) -> std::string {
      if (op != 28) return x.t.Answer(op, req);
      sent = req;
      return Frame([&](tCommBuffer& b) {
        b.WriteInt16(k.answer);
        if (k.answer != -25) {
          b.WriteDouble(k.answer == 0 ? 2 : 3);
          b.WriteBuffer(x.t.rows[k.answer == 0 ? 2 : 3].data(), kRecLen);
        }
        b.WriteByte(0);
        b.WriteByte(k.answer == -25 ? 1 : 0);
        b.WriteByte(k.answer == 0 ? 1 : 0);
        b.WriteDouble(3);
      });
    };
    v40ZQ_InitRecord(x.h, x.w, nullptr);
    v40ZQ_SetInternalFld(x.h, x.w, "CODE", "C00002");
    EXPECT_EQ(v40ZQ_Seek(x.h, x.w, nullptr, 1, 0, 1, 6, 0), k.answer);
    std::string code(v40ZQ_GetInternalFld(x.h, x.w, "CODE"), 6);
    code.erase(code.find_last_not_of(std::string(" \0", 2)) + 1);
    EXPECT_EQ(code, k.code) << k.answer;
    EXPECT_EQ(v40ZQ_Eof(x.h, x.w), k.eof);
    ASSERT_EQ(sent.size(), size_t(4 + 2 + 2 + 2 + 2 + 1 + 1 + kRecLen));
    EXPECT_EQ(sent.substr(14, 6), "C00002") << "the key values travel in the image";
  }
}

// A key-text seek answered -25 and an emptied table leave no record in
// the image; the key travels padded to its length.
TEST(SkorvLocks, RefusedKeySeekAndClearedTableEmptyTheImage) {
  tSetup x;
  std::string key;
  x.s.respond = [&](int op, const std::string& req) -> std::string {
    if (op == 242) {
      key = req.substr(8, req.find('\0', 8) - 8);
      return Frame([](tCommBuffer& b) {
        b.WriteInt16(-25);
        b.WriteByte(0);
        b.WriteByte(1);
        b.WriteByte(0);
        b.WriteDouble(3);
      });
    }
    if (op == 26)
      return Frame([](tCommBuffer& b) {
        b.WriteInt16(0);
        b.WriteByte(1);
        b.WriteByte(1);
        b.WriteByte(0);
        b.WriteDouble(0);
      });
    return x.t.Answer(op, req);
  };
  const std::string empty(kRecLen, '\0');
  ASSERT_EQ(v40ZQ_ChainR(x.h, x.w, nullptr, 2, 0), 0);
  EXPECT_EQ(v40ZQ_Seek2(x.h, x.w, const_cast<char*>("C9"), 6, 0), -25);
  EXPECT_EQ(key, "C9    ");
  EXPECT_EQ(std::string(v40ZQ_GetInternalRec(x.h, x.w), kRecLen), empty);
  EXPECT_EQ(v40ZQ_Eof(x.h, x.w), 1);
  ASSERT_EQ(v40ZQ_ChainR(x.h, x.w, nullptr, 2, 0), 0);
  EXPECT_EQ(v40ZQ_Clear(x.h, x.w), 0);
  EXPECT_EQ(std::string(v40ZQ_GetInternalRec(x.h, x.w), kRecLen), empty);
  EXPECT_EQ(v40ZQ_Bof(x.h, x.w), 1);
}

TEST(SkorvLocks, FilterTurnsOnlyAnEmptyResultIntoZero) {
  struct {
    short server, result;
  } cases[] = {{0, 0}, {-25, 0}, {-19, -19}, {-21, -21}};
  tSetup x;
  for (auto k : cases) {
    x.t.filterAnswer = k.server;
    short trusted = 9;
    EXPECT_EQ(v40ZQ_ChgQueryEx(x.h, x.w, "CODE > 'A'", &trusted), k.result) << k.server;
    EXPECT_EQ(trusted, 2) << "no trust byte came";
  }
}

TEST(SkorvLocks, MultLockSendsSortedNumbersAndCopiesTheHolder) {
  tSetup x;
  char owner[SKORV_KEYS_TEXT] = "";
  EXPECT_EQ(v40ZQ_MultLock(x.h, x.w, "30,4,17,4", owner), -31);
  EXPECT_STREQ(owner, "Holder|other session");
  ASSERT_EQ(x.t.multLocks.size(), 1u);
  EXPECT_EQ(x.t.multLocks[0], "4,4,17,30");
}

// The other session changed NAME after the soft lock; locally AMOUNT became
// 0.5 (its first byte is 0) and NAME was changed too.
TEST(SkorvLocks, SoftFlushResolvesConflictsByMode) {
  struct tCase {
    short mode;
    short rc;
    const char* line;
    const char* nameAfter;  // NAME in the table afterwards
    bool amountWritten;
    double amount;          // 0.5 begins with a zero byte, 9.7 does not
  } cases[] = {
      {0, -19, "Record [2] was changed in database by another process.", "XXXX", false, 0.5},
      {1, -19, "Record [2] have changes conflict on field [NAME].", "XXXX", false, 0.5},
      {2, 0, "Record [2] conflicted field [NAME] value DISCARDED.", "XXXX", true, 0.5},
      {3, 0, "Record [2] conflicted field [NAME] value UPDATED.", "MINE", true, 0.5},
      {2, 0, "Record [2] conflicted field [NAME] value DISCARDED.", "XXXX", true, 9.7},
  };
  for (const tCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.mode << " " << k.amount);
    tSetup x;
    ASSERT_EQ(v40ZQ_ChainR(x.h, x.w, nullptr, 2, 0), 0);
    ASSERT_EQ(v40ZQ_SoftLock(x.h, x.w, 2, k.mode), 0);
    unsigned char first;
    memcpy(&first, &k.amount, 1);
    const bool zeroFirst = first == 0;
    v40ZQ_SetInternalFld(x.h, x.w, "AMOUNT", reinterpret_cast<const char*>(&k.amount));
    v40ZQ_SetInternalFld(x.h, x.w, "NAME", "MINE");
    ASSERT_EQ(v40ZQ_UpdateRDbl(x.h, x.w, nullptr, 2.0), 0);
    EXPECT_EQ(x.Count(22), 0) << "the update stays on the client";
    {
      std::lock_guard<std::mutex> g(x.t.m);
      memcpy(&x.t.rows[2][14], "XXXX", 4);
    }
    char* report = nullptr;
    char* released = nullptr;
    EXPECT_EQ(v40ZQ_SoftFlush(x.h, x.w, 0, 0, &report, &released), k.rc);
    ASSERT_NE(report, nullptr);
    EXPECT_NE(std::string(report).find(k.line), std::string::npos) << report;
    v40ZQ_FreeMem(report);
    v40ZQ_FreeMem(released);
    std::lock_guard<std::mutex> g(x.t.m);
    EXPECT_EQ(x.t.rows[2].substr(14, 4), k.nameAfter);
    double amount = 0;
    memcpy(&amount, &x.t.rows[2][6], 8);
    EXPECT_EQ(amount == k.amount, k.amountWritten);
    if (!k.amountWritten) continue;
    if (zeroFirst) {
      // The sparse form would skip a value beginning with a zero byte: the
      // record goes whole, the database's copy under the kept changes.
      EXPECT_TRUE(x.t.flushed.empty());
      ASSERT_EQ(x.t.updated.size(), 1u);
      EXPECT_EQ(x.t.updated[0].substr(0, 6), "C00002") << "unchanged fields travel as the database has them";
    } else {
      EXPECT_TRUE(x.t.updated.empty());
      ASSERT_EQ(x.t.flushed.size(), 1u);
      EXPECT_EQ(x.t.flushed[0].substr(0, 6), std::string(6, '\0')) << "unchanged fields travel as zeros";
    }
  }
}

// A local numeric value whose first byte is 0 is still a local change: a
// change of the same field by the other session is a conflict.
TEST(SkorvLocks, SoftFlushSeesConflictsOnValuesBeginningWithZero) {
  tSetup x;
  ASSERT_EQ(v40ZQ_ChainR(x.h, x.w, nullptr, 1, 0), 0);
  ASSERT_EQ(v40ZQ_SoftLock(x.h, x.w, 1, 1), 0);
  const double half = 0.5;
  v40ZQ_SetInternalFld(x.h, x.w, "AMOUNT", reinterpret_cast<const char*>(&half));
  ASSERT_EQ(v40ZQ_UpdateR(x.h, x.w, nullptr, 1), 0);
  {
    std::lock_guard<std::mutex> g(x.t.m);
    const double theirs = 7.0;
    memcpy(&x.t.rows[1][6], &theirs, 8);
  }
  char* report = nullptr;
  EXPECT_EQ(v40ZQ_SoftFlush(x.h, x.w, 1, 0, &report, nullptr), -19);
  ASSERT_NE(report, nullptr);
  EXPECT_NE(std::string(report).find("Record [1] have changes conflict on field [AMOUNT]."), std::string::npos)
      << report;
  v40ZQ_FreeMem(report);
  EXPECT_EQ(x.Count(57), 0) << "nothing was written over the other session's value";
}

// A memo field has no bytes in the image: the bytes after its offset belong
// to the next fields and never make it changed or conflicting.
TEST(SkorvLocks, SoftFlushLeavesMemoFieldsOutOfTheComparison) {
  for (short mode : {1, 2, 3}) {
    SCOPED_TRACE(mode);
    tSetup x(true);
    ASSERT_EQ(v40ZQ_ChainR(x.h, x.w, nullptr, 2, 0), 0);
    ASSERT_EQ(v40ZQ_SoftLock(x.h, x.w, 2, mode), 0);
    const double mine = 9.7;
    v40ZQ_SetInternalFld(x.h, x.w, "AMOUNT", reinterpret_cast<const char*>(&mine));
    ASSERT_EQ(v40ZQ_UpdateR(x.h, x.w, nullptr, 2), 0);
    {
      std::lock_guard<std::mutex> g(x.t.m);
      memcpy(&x.t.rows[2][14], "XXXX", 4);  // the other session changed NAME only
    }
    const auto f = x.Flush(2, 0);
    EXPECT_EQ(f.rc, 0);
    EXPECT_EQ(f.report.find("NOTES"), std::string::npos) << f.report;
    std::lock_guard<std::mutex> g(x.t.m);
    EXPECT_EQ(x.t.rows[2].substr(14, 4), "XXXX") << "the other session's change stays";
    double amount = 0;
    memcpy(&amount, &x.t.rows[2][6], 8);
    EXPECT_EQ(amount, mine);
  }
}

// A soft lock left unedited writes nothing: its flush takes no lock, sends
// no record, releases the soft lock and reads the current record again. A
// record not soft-locked is updated at once.
TEST(SkorvLocks, UneditedSoftLockFlushesNothingAndPlainUpdatesGoAtOnce) {
  tSetup x;
  ASSERT_EQ(v40ZQ_ChainR(x.h, x.w, nullptr, 2, 0), 0);
  ASSERT_EQ(v40ZQ_SoftLock(x.h, x.w, 2, 0), 0);
  const int goes = x.Count(29);
  const auto f = x.Flush(0, 0);
  EXPECT_EQ(f.rc, 0);
  EXPECT_EQ(f.report, "No local record changes -- Nothing to do.\nSoftUpdate status [ZQ_NO_ERROR ] : 0 record(s) updated."
                      "\nSoftLocked released record(s) : 2");
  EXPECT_EQ(f.released, "2");
  EXPECT_EQ(x.Count(19) + x.Count(57) + x.Count(22), 0);
  EXPECT_GT(x.Count(29), goes) << "the current record is read again";

  v40ZQ_SetInternalFld(x.h, x.w, "NAME", "PLAI");
  ASSERT_EQ(v40ZQ_UpdateR(x.h, x.w, nullptr, 2), 0);
  std::lock_guard<std::mutex> g(x.t.m);
  ASSERT_EQ(x.t.updated.size(), 1u);
  EXPECT_EQ(x.t.rows[2].substr(14, 4), "PLAI");
}

// A plain append is request 21 with the image alone; the other form is
// request 160 with the deleted byte first. Both take the new number.
TEST(SkorvLocks, AppendsSendTheImageAndTakeTheNewNumber) {
  tSetup x;
  ASSERT_EQ(v40ZQ_ChainR(x.h, x.w, nullptr, 1, 0), 0);
  v40ZQ_SetInternalFld(x.h, x.w, "CODE", "NEW004");
  const std::string image(v40ZQ_GetInternalRec(x.h, x.w), kRecLen);
  ASSERT_EQ(v40ZQ_Write(x.h, x.w, nullptr), 0);
  EXPECT_EQ(v40ZQ_RecNo(x.h, x.w), 4);
  ASSERT_EQ(v40ZQ_Write2(x.h, x.w, nullptr, true), 0);
  EXPECT_EQ(v40ZQ_RecNo(x.h, x.w), 5);
  std::lock_guard<std::mutex> g(x.t.m);
  EXPECT_EQ(std::count(x.t.ops.begin(), x.t.ops.end(), 21), 1);
  EXPECT_EQ(std::count(x.t.ops.begin(), x.t.ops.end(), 160), 1);
  ASSERT_EQ(x.t.appends.size(), 2u);
  EXPECT_EQ(x.t.appends[0], image);
  EXPECT_EQ(x.t.appends[1], std::string(1, '\1') + image);
}

// Internal function 5 answers the holder of the last refused lock from the
// client, without a request.
TEST(SkorvLocks, LastLockHolderIsAnsweredLocally) {
  tSetup x;
  x.t.lockHolder = "User7|host";
  EXPECT_EQ(v40ZQ_Lock(x.h, x.w, 2), -31);
  const int asked = x.Count(42);
  char holder[64] = "";
  EXPECT_EQ(v40ZQ_InternalF(x.h, '5', holder, 0, sizeof holder), 11);
  EXPECT_STREQ(holder, "User7|host");
  EXPECT_EQ(x.Count(42), asked);
}

// A record unlock names its record (byte 0), a table unlock the table
// (byte 1, record 0): one never releases what the other holds.
TEST(SkorvLocks, UnlocksNameTheRecordOrTheTable) {
  tSetup x;
  ASSERT_EQ(v40ZQ_UnLockDbl(x.h, x.w, 2.0), 0);
  ASSERT_EQ(v40ZQ_FUnLock(x.h, x.w), 0);
  auto body = [](char which, double recno) {
    std::string b(1, which);
    b.append(reinterpret_cast<const char*>(&recno), 8);
    return b;
  };
  std::lock_guard<std::mutex> g(x.t.m);
  EXPECT_EQ(x.t.unlocks, (std::vector<std::string>{body(0, 2), body(1, 0)}));
}

// The server's error text is copied whole and terminated when it fits, cut
// to the buffer and terminated when it does not.
TEST(SkorvLocks, ServerErrorTextIsTerminatedInTheCallersBuffer) {
  tSetup x;
  x.t.errorText = "no such column";
  char text[32];
  memset(text, 'x', sizeof text);
  EXPECT_EQ(v40ZQ_GetError(x.h, text, sizeof text), -19);
  EXPECT_STREQ(text, "no such column");
  memset(text, 'x', sizeof text);
  EXPECT_EQ(v40ZQ_GetError(x.h, text, 8), -19);
  EXPECT_STREQ(text, "no such");
  EXPECT_EQ(text[8], 'x') << "nothing past the size given";
}

// A handle never opened, or closed, answers -24 everywhere and sends nothing.
TEST(SkorvLocks, UnknownAndClosedHandlesAnswerMinus24) {
  tSetup x;
  ASSERT_EQ(v40ZQ_Close(x.h, x.w), 0);
  for (H_File w : {H_File(9), x.w}) {
    SCOPED_TRACE(w);
    const int before = int(x.t.ops.size());
    const short answers[] = {
        v40ZQ_First(x.h, w, nullptr, 0),         v40ZQ_Last(x.h, w, nullptr, 0),
        v40ZQ_ChainR(x.h, w, nullptr, 1, 0),     v40ZQ_Skip(x.h, w, nullptr, 1, 0),
        v40ZQ_SetDeleted(x.h, w, 1),             v40ZQ_SetKey(x.h, w, 2),
        v40ZQ_Seek2(x.h, w, const_cast<char*>("C"), 1, 0),
        v40ZQ_Write(x.h, w, nullptr),            v40ZQ_UpdateR(x.h, w, nullptr, 1),
        v40ZQ_DeleteR(x.h, w, 1),                v40ZQ_RecallR(x.h, w, 1, nullptr),
        v40ZQ_Lock(x.h, w, 1),                   v40ZQ_UnLock(x.h, w, 1),
        v40ZQ_FLock(x.h, w, 0),                  v40ZQ_FUnLock(x.h, w),
        v40ZQ_SoftLock(x.h, w, 1, 0),            x.Flush(0, 0, w).rc,
        v40ZQ_InitRecord(x.h, w, nullptr),       v40ZQ_Close(x.h, w),
    };
    for (size_t i = 0; i < sizeof answers / sizeof answers[0]; ++i) EXPECT_EQ(answers[i], -24) << i;
    std::lock_guard<std::mutex> g(x.t.m);
    EXPECT_EQ(int(x.t.ops.size()), before);
  }
}

// The deleted-records setting goes to the server only when it changes.
TEST(SkorvLocks, DeletedSettingIsSentOnlyWhenItChanges) {
  tSetup x;
  EXPECT_EQ(v40ZQ_SetDeleted(x.h, x.w, 1), 0);
  const int sent = x.Count(44);
  EXPECT_EQ(v40ZQ_SetDeleted(x.h, x.w, 1), 0);
  EXPECT_EQ(x.Count(44), sent);
  EXPECT_EQ(v40ZQ_SetDeleted(x.h, x.w, 0), 0);
  EXPECT_EQ(v40ZQ_SetDeleted(x.h, x.w, 0), 0);
  EXPECT_EQ(x.Count(44), sent + 1);
}

// A flush of one record leaves the others soft-locked; a flush of all
// locks and writes every edited record.
TEST(SkorvLocks, FlushOfOneRecordOrOfAll) {
  tSetup x;
  const char* names[] = {"", "ONE.", "TWO.", "THR."};
  for (int r = 1; r <= 3; ++r) {
    ASSERT_EQ(v40ZQ_ChainR(x.h, x.w, nullptr, r, 0), 0);
    ASSERT_EQ(v40ZQ_SoftLock(x.h, x.w, r, -1), 0);
    v40ZQ_SetInternalFld(x.h, x.w, "NAME", names[r]);
    ASSERT_EQ(v40ZQ_UpdateR(x.h, x.w, nullptr, r), 0);
  }
  EXPECT_EQ(x.Flush(1, 0).rc, 0);
  short rc = 0;
  EXPECT_EQ(x.List(&rc), "2,3");
  EXPECT_EQ(rc, 3);
  {
    std::lock_guard<std::mutex> g(x.t.m);
    EXPECT_EQ(x.t.rows[1].substr(14, 4), "ONE.");
    EXPECT_EQ(x.t.rows[2].substr(14, 4), "BBBB");
  }
  const auto all = x.Flush(0, 0);
  EXPECT_EQ(all.rc, 0);
  EXPECT_NE(all.report.find("2 record(s) updated."), std::string::npos) << all.report;
  EXPECT_EQ(x.Count(19), 3) << "one real lock per edited record";
  std::lock_guard<std::mutex> g(x.t.m);
  EXPECT_EQ(x.t.rows[2].substr(14, 4), "TWO.");
  EXPECT_EQ(x.t.rows[3].substr(14, 4), "THR.");
}

// When the other session's change leaves no local change to write (it
// wrote the same value, or mode 2 discards the only local one), the flush
// sends no record and counts none.
TEST(SkorvLocks, FlushWithNoChangeLeftSendsNoRecord) {
  struct tCase {
    short mode;
    const char* theirs;
    bool reported;
  } cases[] = {{1, "MINE", false}, {3, "MINE", false}, {2, "XXXX", true}};
  for (const tCase& k : cases) {
    SCOPED_TRACE(testing::Message() << k.mode << " " << k.theirs);
    tSetup x;
    ASSERT_EQ(v40ZQ_ChainR(x.h, x.w, nullptr, 2, 0), 0);
    ASSERT_EQ(v40ZQ_SoftLock(x.h, x.w, 2, k.mode), 0);
    v40ZQ_SetInternalFld(x.h, x.w, "NAME", "MINE");
    ASSERT_EQ(v40ZQ_UpdateR(x.h, x.w, nullptr, 2), 0);
    {
      std::lock_guard<std::mutex> g(x.t.m);
      memcpy(&x.t.rows[2][14], k.theirs, 4);
    }
    const auto f = x.Flush(0, 0);
    EXPECT_EQ(f.rc, 0);
    const std::string& text = f.report;
    EXPECT_NE(text.find("0 record(s) updated."), std::string::npos) << text;
    EXPECT_EQ(text.find("field [NAME]") != std::string::npos, k.reported) << text;
    EXPECT_EQ(x.Count(57) + x.Count(22), 0);
  }
}

// A commit writes the pending soft locks before it commits; a flush that
// fails stops the commit and drops them; a rollback drops them unsent.
TEST(SkorvLocks, CommitFlushesSoftLocksAndRollbackDropsThem) {
  enum { kCommit, kRefused, kRollback };
  for (int kind : {kCommit, kRefused, kRollback}) {
    SCOPED_TRACE(kind);
    tSetup x;
    ASSERT_EQ(v40ZQ_ChainR(x.h, x.w, nullptr, 2, 0), 0);
    ASSERT_EQ(v40ZQ_SoftLock(x.h, x.w, 2, -1), 0);
    v40ZQ_SetInternalFld(x.h, x.w, "NAME", "MINE");
    ASSERT_EQ(v40ZQ_UpdateR(x.h, x.w, nullptr, 2), 0);
    if (kind == kRefused) x.t.lockHolder = "User9|host";
    if (kind == kRollback) {
      EXPECT_EQ(v40ZQ_Rollbk(x.h), 0);
    } else {
      EXPECT_EQ(v40ZQ_Commit(x.h, const_cast<char*>("c")), kind == kCommit ? 0 : -31);
      EXPECT_EQ(x.Count(3), kind == kCommit ? 1 : 0) << "a failed flush sends no commit";
    }
    short rc = 0;
    EXPECT_EQ(x.List(&rc), "");
    EXPECT_EQ(rc, 0) << "no soft lock is left";
    x.List(&rc, 9);
    EXPECT_EQ(rc, -24);
    char* released = nullptr;
    EXPECT_EQ(v40ZQ_SoftFree(x.h, x.w, 0, &released), 0) << "nothing left to free";
    v40ZQ_FreeMem(released);
    released = nullptr;
    EXPECT_EQ(v40ZQ_SoftFree(x.h, 9, 0, &released), -24) << "no table under the handle";
    v40ZQ_FreeMem(released);
    if (kind == kRefused) {
      char text[200];
      EXPECT_EQ(v40ZQ_GetError(x.h, text, sizeof text), 31);
      EXPECT_NE(std::string(text).find("Locked by User9|host"), std::string::npos) << text;
    }
    std::lock_guard<std::mutex> g(x.t.m);
    EXPECT_EQ(x.t.flushed.size(), kind == kCommit ? 1u : 0u);
    EXPECT_EQ(x.t.rows[2].substr(14, 4), kind == kCommit ? "MINE" : "BBBB");
  }
}

TEST(SkorvLocks, RefusedFlushLockNamesTheHolderAndKeepsTheSoftLock) {
  tSetup x;
  ASSERT_EQ(v40ZQ_ChainR(x.h, x.w, nullptr, 3, 0), 0);
  ASSERT_EQ(v40ZQ_SoftLock(x.h, x.w, 3, -1), 0);
  v40ZQ_SetInternalFld(x.h, x.w, "NAME", "ZZZZ");
  ASSERT_EQ(v40ZQ_UpdateR(x.h, x.w, nullptr, 3), 0);
  ASSERT_EQ(v40ZQ_ChainR(x.h, x.w, nullptr, 1, 0), 0);
  ASSERT_EQ(v40ZQ_ChainR(x.h, x.w, nullptr, 3, 0), 0);
  EXPECT_EQ(std::string(v40ZQ_GetInternalFld(x.h, x.w, "NAME"), 4), "ZZZZ") << "a move shows the local copy";
  EXPECT_EQ(v40ZQ_RecNo(x.h, x.w), 3) << "served from the soft lock, the number follows the image";
  EXPECT_EQ(x.Count(29), 2) << "the move onto the soft-locked record sent nothing";
  x.t.lockHolder = "User7|host";
  char* report = nullptr;
  EXPECT_EQ(v40ZQ_SoftFlush(x.h, x.w, 3, 1, &report, nullptr), -31);
  ASSERT_NE(report, nullptr);
  EXPECT_NE(std::string(report).find("Lock Record [3] FAILED - Locked by User7|host"), std::string::npos) << report;
  v40ZQ_FreeMem(report);
  char* list = nullptr;
  EXPECT_EQ(v40ZQ_SoftList(x.h, x.w, &list), 1);
  ASSERT_NE(list, nullptr);
  EXPECT_STREQ(list, "3");
  v40ZQ_FreeMem(list);
  // Unlocking a soft-locked record flushes it first; the refusal becomes the error.
  EXPECT_EQ(v40ZQ_UnLockDbl(x.h, x.w, 3.0), -31);
  char text[200];
  EXPECT_EQ(v40ZQ_GetError(x.h, text, sizeof text), 31);
  EXPECT_NE(std::string(text).find("Locked by User7|host"), std::string::npos) << text;
  EXPECT_EQ(v40ZQ_SoftList(x.h, x.w, &list), 0) << "every soft lock of the work area was dropped";
  EXPECT_EQ(x.Count(20), 0) << "no unlock was sent";
}

}  // namespace
