// Statement texts of cursor writes and the index description, on the
// recording connection (no database): what a database that is not here
// would be sent.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/isam/tests/isam_fixture.h"
#include "lib_velmorix/lock/lockserver.h"

using velmorix::tString;

namespace {

// A C(4), D_E_L_E_T_, the record number and one deletion-number column.
tTableDefinition* MakeControlDef(const char* delcol, const char* name = "T2") {
  auto* d = new tTableDefinition(name, "ENV");
  d->AddField("A", 'C', 4, 0, true, true);
  d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  d->AddField(delcol, 'R', 15, 0, false, true);
  return d;
}

// Runs the cursor writes over the recording connection. A test fills the input record buffer,
// calls a write, then compares the newest entry of conn->ran with the expected text, character for
// character. Tests that need another table call Use first.
struct WriteTexts : CursorFixture {
  void Use(tTableDefinition* def) {
    // The old cursor goes before the new one is built. A plain assignment would destroy it only
    // afterwards, with two cursors on the same connection and buffer for a moment.
    file.reset();
    file = std::make_unique<tISAMFile>(conn.get(), def, &buffer, 1);
    conn->SetLockEngine(&engine);
    // Zero bytes stand for a field nobody filled, which differs from one filled with blanks.
    // Appends and sparse updates choose their columns by this, so each test must start from a
    // zeroed buffer.
    std::memset(file->InputRecordBuffer(), 0, size_t(def->RecLen()));
  }
  void SetUp() override {
    Make();
    conn->SetLockEngine(&engine);
    std::memset(file->InputRecordBuffer(), 0, size_t(file->TableDef()->RecLen()));
  }
  // With nothing run it answers an empty string, so a missing statement fails the comparison
  // instead of calling back() on an empty vector.
  std::string Last() { return conn->ran.empty() ? "" : conn->ran.back(); }
  tRecordLockServer engine;
};

}  // namespace

TEST_F(WriteTexts, LiteralAppendNamesOnlyFilledFieldsWithTheirValues) {
  char* rec = file->InputRecordBuffer();
  Put(rec, "A", "xy");
  Put(rec, "B", 2.345);
  Put(rec, "L", "T");
  msint rc = 0;
  ASSERT_TRUE(file->WriteRecord(rc, false));
  // The text carries A padded with blanks to six characters and 2.345 rounded to two decimals. The
  // record number comes last, though the test never put it in the buffer.
  EXPECT_EQ(Last(), "INSERT INTO T(A,B,L,R_E_C_N_O_) VALUES ( 'xy    ',2.35,'T',1)");
  // The buffer is left as it was, so the same values go out again and only the record number
  // moves, from 1 to 2.
  ASSERT_TRUE(file->WriteRecord(rc, false));
  EXPECT_EQ(Last(), "INSERT INTO T(A,B,L,R_E_C_N_O_) VALUES ( 'xy    ',2.35,'T',2)");
  EXPECT_EQ(file->RecNo(), 2);
}

TEST_F(WriteTexts, AppendAsDeletedWritesTheDeletionNumberEvenWithNoField) {
  struct Case {
    const char* table;
    const char* column;
    // False leaves the buffer empty and asks for a deleted append through WriteRecord's second
    // argument. True fills A and the mark and passes false there, so the mark in the buffer alone
    // decides about the deletion number.
    bool filled;
    const char* text;
  } cases[] = {
      {"TA", "R_E_C_D_E_L_", false, "INSERT INTO TA(R_E_C_D_E_L_,R_E_C_N_O_) VALUES ( 1,1)"},
      {"TB", "R_E_C_I_N_P_", false, "INSERT INTO TB(R_E_C_I_N_P_,R_E_C_N_O_) VALUES ( 1,1)"},
      {"TC", "R_E_C_D_E_L_", true,
       "INSERT INTO TC(A,D_E_L_E_T_,R_E_C_D_E_L_,R_E_C_N_O_) VALUES ( 'ab  ','*',1,1)"},
      // A blank mark is a live record: no deletion number.
      {"TD", "R_E_C_D_E_L_", true, "INSERT INTO TD(A,D_E_L_E_T_,R_E_C_N_O_) VALUES ( 'ab  ',' ',1)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Use(MakeControlDef(c.column, c.table));
    char* rec = file->InputRecordBuffer();
    if (c.filled) {
      Put(rec, "A", "ab");
      // The mark to write is read off the expected text: only the TC case contains '*' in quotes,
      // so the other filled case gets a blank.
      Put(rec, "D_E_L_E_T_", std::string(c.text).find("'*'") != std::string::npos ? "*" : " ");
    }
    msint rc = 0;
    ASSERT_TRUE(file->WriteRecord(rc, !c.filled));
    EXPECT_EQ(Last(), c.text);
  }
}

TEST_F(WriteTexts, UpdateWritesTheChangedFieldsAndTheSameDeletionNumberBothWays) {
  Use(MakeControlDef("R_E_C_I_N_P_"));
  ASSERT_TRUE(file->Go(1, true));
  conn->ran.clear();
  char* rec = file->InputRecordBuffer();
  // An update writes the fields whose input differs from the output record. Starting from a copy
  // leaves the mark as the one difference.
  std::memcpy(rec, file->OutputRecord(), size_t(file->TableDef()->RecLen()));
  Put(rec, "D_E_L_E_T_", "*");
  // Without a lock on the record the update answers -31 and sends nothing.
  EXPECT_EQ(file->UpdateRecord(1), -31);
  EXPECT_TRUE(conn->ran.empty());
  ASSERT_EQ(file->Lock(false, 1), 0);
  // The input is built again after the lock, so the mark is the one difference whatever the
  // refused update or the lock did to the buffers.
  std::memcpy(rec, file->OutputRecord(), size_t(file->TableDef()->RecLen()));
  Put(rec, "D_E_L_E_T_", "*");
  conn->ran.clear();
  ASSERT_EQ(file->UpdateRecord(1), 0);
  EXPECT_EQ(Last(), "UPDATE T2 SET D_E_L_E_T_ = '*',R_E_C_I_N_P_ = 1  WHERE R_E_C_N_O_ = 1");
  // Nothing changed now: nothing runs.
  conn->ran.clear();
  EXPECT_EQ(file->UpdateRecord(1), 0);
  EXPECT_TRUE(conn->ran.empty());
}

// A bound update's text is kept for the next update of the same fields; it
// must be the text built anew whatever changed in between: the fields, the
// owner, the definition (a reopen or an alter), the statements given up.
TEST_F(WriteTexts, BoundUpdateTextsFollowWhatTheyAreMadeOf) {
  // Same table name, field sizes and positions as before; only A became A2. A kept text looked up
  // by table and field position alone would still say A here.
  auto renamed = [] {
    auto* d = new tTableDefinition("T2", "ENV");
    d->AddField("A2", 'C', 4, 0, true, true);
    d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    d->AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
    return d;
  };
  // The order of the cases matters: they share one cursor, and each meets the text kept by the one
  // before. "The field again", for example, follows an update of both fields.
  struct Case {
    const char* what;
    std::vector<const char*> fields;  // changed, "A" or "D_E_L_E_T_"
    std::function<void(WriteTexts&)> before;
    const char* text;
  } cases[] = {
      {"the mark", {"D_E_L_E_T_"}, nullptr,
       "UPDATE T2 SET D_E_L_E_T_ = ?,R_E_C_D_E_L_ = ? WHERE R_E_C_N_O_ = ?"},
      {"a field", {"A"}, nullptr, "UPDATE T2 SET A = ? WHERE R_E_C_N_O_ = ?"},
      {"both", {"A", "D_E_L_E_T_"}, nullptr,
       "UPDATE T2 SET A = ?,D_E_L_E_T_ = ?,R_E_C_D_E_L_ = ? WHERE R_E_C_N_O_ = ?"},
      {"the field again", {"A"}, nullptr, "UPDATE T2 SET A = ? WHERE R_E_C_N_O_ = ?"},
      {"the same", {"A"}, nullptr, "UPDATE T2 SET A = ? WHERE R_E_C_N_O_ = ?"},
      {"another owner", {"A"}, [](WriteTexts& t) { t.conn->owner = "own."; },
       "UPDATE own.T2 SET A = ? WHERE R_E_C_N_O_ = ?"},
      {"no owner", {"A"}, [](WriteTexts& t) { t.conn->owner = ""; },
       "UPDATE T2 SET A = ? WHERE R_E_C_N_O_ = ?"},
      {"a new definition", {"A2"}, [&](WriteTexts& t) { t.file->ReplaceTableDef(renamed()); },
       "UPDATE T2 SET A2 = ? WHERE R_E_C_N_O_ = ?"},
      {"statements given up", {"A2"}, [](WriteTexts& t) { t.file->CloseStmtHandlers(); },
       "UPDATE T2 SET A2 = ? WHERE R_E_C_N_O_ = ?"},
  };
  Use(MakeControlDef("R_E_C_D_E_L_"));
  conn->bUseBindOp = true;
  // One lock serves all the cases. It has to outlast the new definition and the closed statements,
  // since an update without it would be refused.
  ASSERT_EQ(file->Lock(false, 1), 0);
  // Counts up over the whole test, so A gets 1, 2, 3 and so on, and no write repeats the value
  // already in the record.
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.before) c.before(*this);
    // The full pass finds its fields by comparing with the output record, the sparse one by which
    // bytes are not zero. Both must arrive at the same text.
    for (bool sparse : {false, true}) {
      char* rec = file->InputRecordBuffer();
      if (sparse)
        std::memset(rec, 0, size_t(file->TableDef()->RecLen()));
      else
        std::memcpy(rec, file->OutputRecord(), size_t(file->TableDef()->RecLen()));
      // A value unlike the last one written: the mark turns over.
      const tField* mark = file->TableDef()->FindField("D_E_L_E_T_");
      // A record standing at '*' gets a blank, any other gets '*'. The blank is still a filled
      // field for the sparse update, and the deletion number is in the text in both directions.
      const char* other = file->OutputRecord()[mark->OffSet()] == '*' ? " " : "*";
      for (const char* f : c.fields)
        Put(rec, f, std::strcmp(f, "D_E_L_E_T_") == 0 ? other : std::to_string(++n).c_str());
      conn->ran.clear();
      ASSERT_EQ(sparse ? file->UpdateSRecord(1) : file->UpdateRecord(1), 0) << conn->sDbErrorMessage.Str();
      EXPECT_EQ(Last(), c.text) << (sparse ? "sparse" : "full");
    }
  }
}

TEST_F(WriteTexts, CommitTimeDeletesComeInOneStatementInOrder) {
  conn->bUseRealDelete = true;
  conn->bInTransaction = true;
  ASSERT_EQ(file->Lock(true, 0), 0);
  // In a transaction with real deletes on, the deletes are only collected. Taking 7, 3 and 5 and
  // recalling 5 leaves 3 and 7, sent in ascending order.
  for (msrecno r : {7, 3, 5}) ASSERT_EQ(file->DeleteR(r), 0);
  ASSERT_EQ(file->RecallR(5), 0);
  conn->ran.clear();
  EXPECT_EQ(file->RealDeleteList(), 0);
  EXPECT_EQ(Last(), "DELETE FROM T WHERE R_E_C_N_O_ IN ( 3,7 ) ");
  conn->ran.clear();
  // The first call emptied the list, so a second one succeeds without a statement.
  EXPECT_EQ(file->RealDeleteList(), 0);
  EXPECT_TRUE(conn->ran.empty());
  // What a rollback discards never runs.
  ASSERT_EQ(file->DeleteR(4), 0);
  file->DiscardTranDeletes();
  conn->ran.clear();
  EXPECT_EQ(file->RealDeleteList(), 0);
  EXPECT_TRUE(conn->ran.empty());
}

TEST_F(WriteTexts, IndexInformationCountsFieldsWithoutControlColumns) {
  tCommBuffer cb;
  file->SendIndexInfo(&cb);
  cb.Rewind();
  tString names, keys;
  cb.ReadString(names);
  cb.ReadString(keys);
  EXPECT_STREQ(names.Str(), "T1,T2");
  // Commas separate the indexes and semicolons the fields within one: T1 is on field 1, T2 on
  // fields 2 and 4.
  EXPECT_STREQ(keys.Str(), "001,002;004");
  // Control columns before a field move it down.
  auto* d = new tTableDefinition("T3", "ENV");
  d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  d->AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
  d->AddField("A", 'C', 4, 0, true, true);
  auto* i = new tIndexDefinition("T31", false);
  // Index fields are given by position from 0. Position 2 is A, the third column; less the two
  // control columns before it, it is sent as 001. Position 0 is the record number itself and is
  // left out of the keys.
  i->AddField(2);
  i->AddField(0);
  d->AddIndex(i);
  Use(d);
  tCommBuffer cb2;
  file->SendIndexInfo(&cb2);
  cb2.Rewind();
  cb2.ReadString(names);
  cb2.ReadString(keys);
  EXPECT_STREQ(keys.Str(), "001");
  // No index: two empty strings.
  Use(MakeControlDef("R_E_C_D_E_L_"));
  tCommBuffer cb3;
  file->SendIndexInfo(&cb3);
  cb3.Rewind();
  cb3.ReadString(names);
  cb3.ReadString(keys);
  EXPECT_STREQ(names.Str(), "");
  EXPECT_STREQ(keys.Str(), "");
}

TEST_F(WriteTexts, ReportShowsTheOpenModeAndALockedTableFirst) {
  file->SetExclusive(true);
  file->SetReadOnly(true);
  // The table lock is held as record 0, which is why the report lists it as 0, ahead of record 12.
  ASSERT_EQ(file->Lock(true, 0), 0);
  file->SetExclusive(false);
  ASSERT_EQ(file->Lock(false, 12), 0);
  tString info;
  file->GetFileInfoStr(info);
  EXPECT_NE(info.Pos("Current Locks (Thread) ...: 0,12\n"), -1) << info.Str();
  file->SetExclusive(true);
  tString again;
  file->GetFileInfoStr(again);
  EXPECT_NE(again.Pos("Open Mode ................: [EXCLUSIVE] [READONLY]\n"), -1);
  EXPECT_NE(again.Pos("[TABLE DEFINITION PROPERTIES]"), -1);
}

TEST_F(WriteTexts, LocksHeldLongerThanTheLimitAreReportedAtUnlock) {
  // MaxLockTimer 30: record 12 held for 45 seconds, 13 for 10.
  struct Case {
    msrecno unlock;
    const char* text;  // null: no report
  } cases[] = {
      {12, "LOCK WARNING - File T HAD RECORD LOCKS HELD FOR A WHILE: \n12(45s.)"},
      {0, "LOCK WARNING - File T HAD RECORD LOCKS HELD FOR A WHILE: \nRecord 12 (45 s.)"},
      {13, nullptr},
  };
  // Seconds a lock may be held before its release is reported.
  conn->dblMaxLockTimer = 30;
  conn->traced = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text ? c.text : "none");
    conn->traces.clear();
    ASSERT_EQ(file->Lock(false, 12), 0);
    ASSERT_EQ(file->Lock(false, 13), 0);
    tRecnoTimerList* held = file->aIsamRecordLockedList;
    ASSERT_EQ(held->Count(), 2);
    // The locks are backdated instead of waiting. The extra 0.2 keeps the reported time at 45
    // whole seconds when a little time passes before the unlock.
    held->SetTakenAt(0, tMSTimer::Now() - 45.2);
    held->SetTakenAt(1, tMSTimer::Now() - 10.2);
    // Unlocking record 0 releases both locks, but only the one over the limit is named, and in a
    // different wording from a single unlock.
    ASSERT_EQ(file->UnLock(false, c.unlock), 0);
    std::string report;
    for (const auto& t : conn->traces)
      if (t.find("LOCK WARNING") != std::string::npos) report += t;
    // rfind from position 0 matches only at the start, so the report must begin with the text and
    // may go on after it.
    if (c.text)
      EXPECT_EQ(report.rfind(c.text, 0), 0u) << report;
    else
      EXPECT_EQ(report, "");
    EXPECT_EQ(report.find("Record 13"), std::string::npos);
    conn->dblMaxLockTimer = 0;
    // Releases whatever the case left held, so that the next one again finds exactly two locks at
    // indexes 0 and 1.
    ASSERT_EQ(file->UnLock(false, 0), 0);
    conn->dblMaxLockTimer = 30;
    EXPECT_EQ(file->GetLockCount(), 0);
  }
}

TEST_F(WriteTexts, InsertTextsForBulkLoadsWriteEveryFieldAndRunNothing) {
  Use(MakeControlDef("R_E_C_D_E_L_", "TE"));
  tString text;
  // False starts the statement and true adds a further row to the same string. The untouched
  // buffer gives blanks here, where WriteRecord would leave the fields out. The deletion-number
  // column is not named for these unmarked records.
  ASSERT_TRUE(file->GetInsertStmt(text, 5, false));
  Put(file->InputRecordBuffer(), "A", "ab");
  ASSERT_TRUE(file->GetInsertStmt(text, 6, true));
  EXPECT_STREQ(text.Str(), "INSERT INTO TE(A,D_E_L_E_T_,R_E_C_N_O_) VALUES ('    ',' ',5),('ab  ',' ',6)");
  EXPECT_TRUE(conn->ran.empty());
}

namespace {
// A lock engine whose releases are not confirmed, as a lock server lost
// under the lock-client connection leaves them.
struct tUnconfirmedEngine : tRecordLockServer {
  // Only the releases are overridden; taking a lock works as in the base engine.
  msboolean RUnLock(mshandleT, msint, mscpchar, msrecno, msint) override { return false; }
  msboolean FUnLock(mshandleT, msint, mscpchar, msint) override { return false; }
};
}  // namespace

// An unlock the engine does not confirm answers -44 with its reason (the
// lock may still be held there) and keeps the record among the held locks.
TEST_F(WriteTexts, UnconfirmedUnlockAnswersItsReasonAndKeepsTheLock) {
  tUnconfirmedEngine refusing;
  const struct {
    bool table;
    const char* text;
  } cases[] = {
      {false, "Lock server lost - the unlock of table T record 12 is not confirmed"},
      {true, "Lock server lost - the unlock of table T record 0 is not confirmed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    conn->SetLockEngine(&engine);
    ASSERT_EQ(file->Lock(c.table, c.table ? 0 : 12), 0);
    // The lock was taken through the working engine; the swap makes just the release fail.
    conn->SetLockEngine(&refusing);
    EXPECT_EQ(file->UnLock(c.table, c.table ? 0 : 12), -44);
    EXPECT_NE(std::string(conn->LastErrorText().Str()).find(c.text), std::string::npos)
        << conn->LastErrorText().Str();
    EXPECT_EQ(file->aIsamRecordLockedList->Count(), 1);
    // The working engine still holds the lock, so the unlock can be repeated and now empties the
    // list. Putting it back also keeps the connection from pointing at the local engine after the
    // test ends.
    conn->SetLockEngine(&engine);
    ASSERT_EQ(file->UnLock(c.table, c.table ? 0 : 12), 0);
    EXPECT_EQ(file->aIsamRecordLockedList->Count(), 0);
  }
}
