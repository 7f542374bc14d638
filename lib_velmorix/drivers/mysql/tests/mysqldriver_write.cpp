// Cursor writes on MySQL tables the driver created: appends numbered by the
// server or by auto_increment, bound or as literals, with quotes and
// backslashes in the values (kept padded to the field, as the record image
// is); updates, deletes and recalls of locked records.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/sessionstub.h"
#include "lib_velmorix/drivers/mysql/tests/mysqldriver_fixture.h"
#include "lib_velmorix/isam/isamfile.h"
#include "lib_velmorix/lock/lockserver.h"

using velmorix::tString;

// Holds one cursor at a time, opened by Make over a table of its own. Values go into the cursor's
// input record with Put, WriteRecord or Update sends them, and the tests check the row through
// separate SQL, not through the cursor.
class MyWrite : public MyDriverTest {
 protected:
  void TearDown() override {
    // The members of this class outlive TearDown, so without this reset the cursor would still
    // exist while the base fixture takes its own things down.
    file.reset();
    MyDriverTest::TearDown();
  }
  // Creates T through the driver (auto-numbered or not) and opens a cursor.
  void Make(tMySQLConnection* c, const std::string& t, bool autoRecno) {
    // Must come before GetCreateTable, as the statement depends on it: the definition read back
    // below has to answer the same autoRecno.
    c->SetUseAutoRecno(autoRecno);
    tTableDefinition made(t.c_str(), "env");
    made.AddField("CODE", 'C', 6, 0, true, true);
    made.AddField("NAME", 'C', 20, 0, true, true);
    made.AddField("VAL", 'N', 10, 3, true, true);
    made.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    made.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    made.AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
    tString q;
    c->GetCreateTable(&made, q);
    ASSERT_TRUE(Run(c, q.Str())) << q.Str() << c->LastErrorText().Str();
    c->SetLockEngine(&engine);
    // The cursor is opened on a second definition, filled from the server, so it works with the
    // columns and indexes that really exist and not with those asked for in made.
    tTableDefinition def(t.c_str(), "env");
    ASSERT_TRUE(c->DescribeTable(&def));
    ASSERT_TRUE(c->DescribeIndexes(&def));
    ASSERT_EQ(def.IsAutoRecno(), autoRecno);
    file.reset(c->GetISAMFile(&buffer, &def, 7));
    ASSERT_TRUE(file);
    buffer.Reset();
    file->Init(&buffer, 1);
  }
  // Fills the whole field: spaces first, then the value, cut at the field's length and with no
  // NUL. "A1" in CODE becomes A1 and four spaces. The field name must exist in the table, since
  // the result of FindField is used unchecked.
  void Put(const char* field, const std::string& v) {
    tField* fl = file->TableDef()->FindField(field);
    char* p = file->InputRecordBuffer() + fl->OffSet();
    std::memset(p, ' ', size_t(fl->Len()));
    std::memcpy(p, v.data(), std::min(v.size(), size_t(fl->Len())));
  }
  // A number lies in the record as the eight raw bytes of a double, whatever width and decimals
  // the column was given.
  void Put(const char* field, double v) {
    std::memcpy(file->InputRecordBuffer() + file->TableDef()->FindField(field)->OffSet(), &v, 8);
  }
  // Zeroes the record first, so nothing of an earlier append stays in it. D_E_L_E_T_ is left as a
  // zero byte here, yet the table shows a space for it. A nonzero rc gives -1, which the callers'
  // check for a number above 0 turns into a failed test.
  msrecno Append(const std::string& code, const std::string& name, double val) {
    std::memset(file->InputRecordBuffer(), 0, size_t(file->TableDef()->RecLen()));
    Put("CODE", code);
    Put("NAME", name);
    Put("VAL", val);
    msint rc = 0;
    EXPECT_TRUE(file->WriteRecord(rc, false)) << rc << " " << conns.back()->LastErrorText().Str();
    return rc == 0 ? file->RecNo() : -1;
  }

  // Declared before file, so engine and buffer are destroyed after the cursor that uses them.
  tRecordLockServer engine;
  tCommBuffer buffer;
  std::unique_ptr<tISAMFile> file;
};

TEST_F(MyWrite, AppendsKeepQuotesAndBackslashesBoundOrAsLiterals) {
  struct Case {
    bool bind, autoRecno;
  } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
  // Numbers the tables WAPP0 to WAPP3, so that each case creates its own.
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(std::string(k.bind ? "bound" : "literal") + (k.autoRecno ? " auto" : ""));
    auto* c = Connect();
    ASSERT_TRUE(c);
    c->bUseBindOp = k.bind;
    const std::string t = "WAPP" + std::to_string(n++);
    Make(c, t, k.autoRecno);
    // The value is O'Brien \' x, twelve characters. The quote right after the backslash catches a
    // writer that escapes only one of the two.
    const msrecno r1 = Append("A1", "O'Brien \\' x", 2.345);
    // By MySQL's default rules an unescaped backslash in a literal is dropped before a space, and
    // the padding puts a space right after this one. The name would then come back empty instead
    // of 5C.
    const msrecno r2 = Append("B2", "\\", 7);
    ASSERT_GT(r1, 0);
    ASSERT_GT(r2, r1);
    // HEX shows the exact bytes, 5C27 being the backslash and its quote, and RTRIM takes off the
    // padding to 20. The last column is the delete flag, a space for a live row.
    EXPECT_EQ(Sql("SELECT RTRIM(CODE), HEX(RTRIM(NAME)), VAL, D_E_L_E_T_ FROM " + t + " WHERE R_E_C_N_O_ = " +
                  std::to_string(r1)),
              "A1\t4F27427269656E205C272078\t2.345\t ");
    EXPECT_EQ(Sql("SELECT HEX(RTRIM(NAME)) FROM " + t + " WHERE R_E_C_N_O_ = " + std::to_string(r2)),
              "5C");
    // Closes this case's cursor before the next Make opens another on the same buffer.
    file.reset();
  }
}

TEST_F(MyWrite, LockedRecordsAreUpdatedDeletedAndRecalled) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  Make(c, "WUPD", false);
  const msrecno r = Append("A1", "first", 1);
  ASSERT_GT(r, 0);
  // Unlocks after the append, so that the Lock below is taken afresh on the row Go has read.
  ASSERT_EQ(file->UnLock(false, 0), 0);
  ASSERT_TRUE(file->Go(double(r), true));
  EXPECT_EQ(file->Lock(false, r), 0) << c->LastErrorText().Str();
  // Starts the input record as a copy of the row just read, so that NAME is the one field that
  // differs from it.
  std::memcpy(file->InputRecordBuffer(), file->OutputRecord(), size_t(file->TableDef()->RecLen()));
  Put("NAME", "it's \\ changed");
  EXPECT_EQ(file->Update(r), 0) << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT HEX(RTRIM(NAME)) FROM WUPD WHERE R_E_C_N_O_ = " + std::to_string(r)),
            "69742773205C206368616E676564");
  // The delete is a mark: the row stays in the table with * in D_E_L_E_T_, which is why RecallR
  // can bring it back.
  EXPECT_EQ(file->DeleteR(r), 0) << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT D_E_L_E_T_ FROM WUPD WHERE R_E_C_N_O_ = " + std::to_string(r)), "*");
  EXPECT_EQ(file->RecallR(r), 0) << c->LastErrorText().Str();
  // The brackets make the flag visible: a space gives [ ], an empty value would give [].
  EXPECT_EQ(Sql("SELECT concat('[', D_E_L_E_T_, ']') FROM WUPD WHERE R_E_C_N_O_ = " +
                std::to_string(r)),
            "[ ]");
}

// The audit trail gets a changed field's values as they are, quotes and
// backslashes included, not the SQL that writes them.
TEST_F(MyWrite, AnAuditedChangeRecordsTheValuesAsTheyAre) {
  struct Auditor : tSessionStub {
    std::vector<std::string> seen;
    bool AuditsFields() override { return true; }
    msint16 AuditFieldChange(const char* table, double rrn, const char* field, const char* before,
                             const char* after) override {
      // The record number comes as a double. Without the cast to_string would write 1.000000 where
      // the test expects 1.
      seen.push_back(std::string(table) + " " + std::to_string(msint(rrn)) + " " + field + " [" +
                     before + "] [" + after + "]");
      return 0;
    }
  } auditor;
  for (bool bind : {true, false}) {
    SCOPED_TRACE(bind ? "bound" : "literal");
    auto* c = Connect();
    ASSERT_TRUE(c);
    c->bUseBindOp = bind;
    const std::string t = bind ? "WAUDB" : "WAUDL";
    Make(c, t, false);
    const msrecno r = Append("A1", "O'Brien \\", 1);
    ASSERT_GT(r, 0);
    ASSERT_EQ(file->UnLock(false, 0), 0);
    // Auditing is switched on only after the append, on the table and through the session, so the
    // list holds nothing but the update.
    file->TableDef()->SetAudit(true);
    file->SetDBServer(&auditor);
    auditor.seen.clear();
    ASSERT_TRUE(file->Go(double(r), true));
    ASSERT_EQ(file->Lock(false, r), 0) << c->LastErrorText().Str();
    std::memcpy(file->InputRecordBuffer(), file->OutputRecord(), size_t(file->TableDef()->RecLen()));
    Put("NAME", "it's \\ new");
    EXPECT_EQ(file->Update(r), 0) << c->LastErrorText().Str();
    // Detached before the next ASSERT can leave the test: auditor is a local, while the cursor
    // lives on in the fixture.
    file->SetDBServer(nullptr);
    ASSERT_EQ(auditor.seen.size(), 1u);
    EXPECT_EQ(auditor.seen[0], t + " " + std::to_string(r) + " NAME [O'Brien \\" +
                                   std::string(11, ' ') + "] [it's \\ new" + std::string(10, ' ') + "]");
    EXPECT_EQ(Sql("SELECT HEX(RTRIM(NAME)) FROM " + t + " WHERE R_E_C_N_O_ = " + std::to_string(r)),
              "69742773205C206E6577");
    file.reset();
  }
}

// Two sessions that wait for each other's rows: the server ends one of them,
// and its code is the one the dialect takes for a dead lock (the session is
// then rolled back, not retried).
TEST_F(MyDriverTest, ADeadLockOfTwoSessionsIsRecognisedByItsCode) {
  Sql("CREATE TABLE DL (ID int NOT NULL PRIMARY KEY, V int) ENGINE=InnoDB; "
      "INSERT INTO DL VALUES (1, 0), (2, 0)");
  auto* a = Connect();
  auto* b = Connect();
  ASSERT_TRUE(a && b);
  // Session a now holds row 1 and b row 2, and the open transactions keep those locks.
  ASSERT_TRUE(Run(a, "START TRANSACTION") && Run(a, "UPDATE DL SET V = 1 WHERE ID = 1"));
  ASSERT_TRUE(Run(b, "START TRANSACTION") && Run(b, "UPDATE DL SET V = 2 WHERE ID = 2"));
  tCapture quiet;
  struct Outcome {
    bool ok = true;
    msint native = 0;
  } ra, rb;
  auto update = [](tMySQLConnection* c, const char* sql, Outcome& r) {
    tMySQLStmt st(c);
    r.ok = st.Execute(sql, "test", false, false);
    // Takes the statement's own code, or the connection's when the statement has none.
    r.native = st.NativeError() ? st.NativeError() : c->LastError();
  };
  // Whichever asks first waits for the other, whose request then closes the circle.
  std::thread other([&] { update(a, "UPDATE DL SET V = 1 WHERE ID = 2", ra); });
  update(b, "UPDATE DL SET V = 2 WHERE ID = 1", rb);
  // Only after the join may ra be read, as the other thread writes it.
  other.join();
  // Exactly one must fail: the server rolls one session back, which frees its row for the other.
  ASSERT_NE(ra.ok, rb.ok);
  const Outcome& lost = ra.ok ? rb : ra;
  // Has to be the session that lost belongs to, since the dialect is also given that connection's
  // SQL state. If b fails, lost is rb and loser is b.
  tMySQLConnection* loser = ra.ok ? b : a;
  EXPECT_EQ(lost.native, 1213);
  EXPECT_TRUE(loser->Dialect().isDeadLock(loser, lost.native, loser->LastSQLState()));
  Run(a, "ROLLBACK");
  Run(b, "ROLLBACK");
}
