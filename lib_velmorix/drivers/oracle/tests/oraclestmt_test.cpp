// The Oracle statement on the stand-in: executions and their refusals, typed
// parameters on Oracle and Tibero, record-number and prepared executions,
// dates, the memo order rule, large values and array executions.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstring>
#include <functional>

#include "lib_base/memstream.h"
#include "lib_velmorix/drivers/oracle/oraclestmt.h"
#include "lib_velmorix/drivers/oracle/tests/oracle_fixture.h"
#include "lib_velmorix/odbc/odbcstatement.h"
#include "tests/standins/odbc/standin_fixture.h"

using namespace ocitest;
using velmorix::tString;

namespace {
// GetNewStatement returns a raw pointer that the caller must delete, so it goes straight into a
// unique_ptr. The tests declare the result after the session, which makes the statement die before
// the connection it was made from.
std::unique_ptr<tStatement> NewStmt(tOraSession& s) {
  return std::unique_ptr<tStatement>(s.conn->GetNewStatement());
}
}  // namespace

// A read-only connection has to refuse writes by all four routes tried here, and before OCI is
// asked to prepare anything, yet still run a SELECT on the same statement object afterwards. The
// last step then checks the answer on a closed connection.
TEST(OracleStatement, ReadOnlyRefusesWritesAndQueriesRun) {
  RunIsolated([] {
    tOraSession s(std::string("stmt ^SELECT A\ntype 1\ncol 1 4 1 A\nrow 0 xy\n") + kOracle19);
    ASSERT_TRUE(s.Connect());
    s.conn->SetReadOnly(true);
    s.Clear();
    auto st = NewStmt(s);
    EXPECT_FALSE(st->Execute("UPDATE T SET A = 1", "r"));
    EXPECT_EQ(s.conn->LastError(), -19);
    EXPECT_TRUE(Has(s.conn->LastErrorText().Str(),
                    "Invalid statement execute due READONLY connection. STMT (UPDATE T SET A = 1)"));
    // The journal records the calls that reached OCI. An empty list of prepared texts shows that
    // the refusal came from the driver itself and not from the database.
    EXPECT_EQ(Prepared(s.Journal()), "");
    // The other ways to a statement refuse it alike, before anything is prepared.
    tAutoArray<tBindParam> p;
    p.Add(new tBindParam('C', "AB", 2));
    // The lambdas capture by reference, so st and p must outlive the loop that calls them. The
    // parameter list needs a real entry for :1, so that a refusal cannot be put down to a missing
    // value.
    const std::function<bool()> others[] = {
        [&] { return st->ExecuteWithParams("UPDATE T SET A = :1", p, "r"); },
        [&] { return st->ExecRecno("DELETE FROM T WHERE R_E_C_N_O_ = :1", 7, "r"); },
        [&] { return st->PrepareStmt("DELETE FROM T WHERE R_E_C_N_O_ = :1", "r"); },
    };
    for (size_t i = 0; i < std::size(others); ++i) {
      // The Execute above has already left -19 on the connection. Without clearing it, the checks
      // below would pass on the old error even if one of these calls set none.
      s.conn->ClearError();
      EXPECT_FALSE(others[i]()) << i;
      EXPECT_EQ(s.conn->LastError(), -19) << i;
      EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "due READONLY connection")) << i;
    }
    EXPECT_EQ(Prepared(s.Journal()), "");
    // The refused calls must leave the statement usable: the same object now runs a query, and the
    // connection is still read-only. The second Fetch answers false because the script holds one
    // row.
    ASSERT_TRUE(st->Execute("SELECT A FROM T", "r"));
    ASSERT_TRUE(st->Fetch());
    EXPECT_STREQ(st->FieldAsString(0).Str(), "xy");
    EXPECT_FALSE(st->Fetch());
    // Not connected: -35 under the caller's routine.
    s.conn->Disconnect();
    EXPECT_FALSE(st->Execute("SELECT A FROM T", "after"));
    EXPECT_EQ(s.conn->LastError(), -35);
    EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "NO DB CONNECTION"));
  });
}

// The same seven parameters are bound on both kinds, and just the number differs. Oracle receives
// the eight raw bytes of the double, while Tibero receives text with ten decimals, so 1.5 becomes
// the 12 characters 1.5000000000.
TEST(OracleStatement, TypedParametersOnOracleAndTibero) {
  struct {
    const char* kind;
    const char* script;
    const char* numberBind;  // the bind line of the 'N' value 1.5
  } cases[] = {
      {"ORACLE", kOracle19, "pos=2 dty=4 size=8 maxarr=0 null=no mode=0 hex=000000000000F83F"},
      {"TIBERO", kTibero7, "pos=2 dty=96 size=12 maxarr=0 null=no mode=0 hex=312E35303030303030303030"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      tOraSession s(std::string("stmt ^INSERT\ntype 3\nrowcount 1\n") + c.script, c.kind);
      ASSERT_TRUE(s.Connect());
      s.Clear();
      // The number where a record may hold it: at an odd offset.
      const double n = 1.5;
      // The buffer is aligned to 8, so record + 3 is certain to be misaligned for a double. The
      // value is copied in with memcpy because a store through a double pointer at that address
      // would be undefined behaviour, and the driver has to read it with the same care.
      alignas(8) char record[16] = {};
      std::memcpy(record + 3, &n, sizeof n);
      // The timestamp goes in as a 16-byte structure but is bound as an 8-byte OCI date. The
      // expected hex E80702180D050900 reads as year 0x07E8 (2024, low byte first), month 2, day
      // 0x18 (24), hour 0x0D (13), minute 5, second 9 and one padding byte.
      tDbTimestamp ts{2024, 2, 24, 13, 5, 9, 0};
      tAutoArray<tBindParam> p;
      p.Add(new tBindParam('C', "AB", 2));
      p.Add(new tBindParam('N', record + 3, 8));
      p.Add(new tBindParam('D', "20240224", 8));
      // A null pointer stands for SQL NULL whatever length comes with it: both this one and the
      // null 'J' below must reach OCI as an empty string type of size 0, even though 8 and 16 are
      // given here.
      p.Add(new tBindParam('D', nullptr, 8));
      p.Add(new tBindParam('L', "T", 1));
      p.Add(new tBindParam('J', &ts, 16));
      p.Add(new tBindParam('J', nullptr, 16));
      auto st = NewStmt(s);
      // New blocks come filled with AA: a byte of a bound value left unset
      // (the date's padding) shows, instead of a fresh heap's zero.
      mallopt(M_PERTURB, 0x55);
      ASSERT_TRUE(st->ExecuteWithParams("INSERT INTO T VALUES (:1,:2,:3,:4,:5,:6,:7)", p, "r"));
      // The fill pattern is a setting of the whole process, so it is switched off as soon as the
      // call under test is done.
      mallopt(M_PERTURB, 0);
      std::string b = Only(s.Journal(), "OCIBindByPos ");
      EXPECT_EQ(b,
                "pos=1 dty=96 size=2 maxarr=0 null=no mode=0 hex=4142\n" + std::string(c.numberBind) +
                    "\npos=3 dty=96 size=8 maxarr=0 null=no mode=0 hex=3230323430323234\n"
                    "pos=4 dty=5 size=0 maxarr=0 null=no mode=0 hex=\n"
                    "pos=5 dty=96 size=1 maxarr=0 null=no mode=0 hex=54\n"
                    "pos=6 dty=156 size=8 maxarr=0 null=no mode=0 hex=E80702180D050900\n"
                    "pos=7 dty=5 size=0 maxarr=0 null=no mode=0 hex=\n");
      // The count comes from the rowcount 1 line of the script, so it shows that the driver asked
      // OCI for the number of rows after the execution.
      EXPECT_EQ(st->GetAffectedRows(), 1);
    });
  }
}

// One statement object goes through four stages: a record-number run without a prepared text, a
// one-step run with date columns, a prepared text run twice, and a text with no result. Each stage
// depends on the previous one having been closed or refused properly.
TEST(OracleStatement, RecordNumbersPreparedTextsAndDates) {
  RunIsolated([] {
    // The date is scripted in Oracle's seven-byte form: century and year are stored plus 100, and
    // hour, minute and second plus 1. So 120,124,2,24,14,6,10 is 2024-02-24 13:05:09. The second
    // row's \N is a NULL date.
    tOraSession s(std::string("stmt R_E_C_N_O_ = :1\ntype 1\ncol 2 22 1 R_E_C_N_O_\ncol 12 7 1 D\n"
                              "row 0 7|120,124,2,24,14,6,10\nrow 0 8|\\N\n") + kOracle19);
    ASSERT_TRUE(s.Connect());
    s.Clear();
    auto st = NewStmt(s);
    // The capture has to be in place before the call, since this refusal is looked for on the
    // console and not in the connection's error text.
    tConsoleCapture console;
    EXPECT_FALSE(st->ExecRecnoStmt("SELECT * FROM T WHERE R_E_C_N_O_ = :1", 7, "r"));
    EXPECT_TRUE(Has(console.text, "tOracleStmt ERROR : Cannot execute non-prepared Statement"));
    EXPECT_EQ(s.Journal(), "");

    // The record number is passed as a double and bound as its decimal digits. 12345678901 does
    // not fit in 32 bits, so a narrowing on the way would show; the bind carries all 11 digits,
    // with no point or exponent.
    ASSERT_TRUE(st->ExecRecno("SELECT R_E_C_N_O_, D FROM T WHERE R_E_C_N_O_ = :1", 12345678901.0, "r"));
    EXPECT_TRUE(Has(s.Journal(), "OCIBindByPos pos=1 dty=1 size=11 maxarr=0 null=no mode=0 hex=3132333435363738393031"));
    ASSERT_TRUE(st->Fetch());
    EXPECT_EQ(st->FieldAsDouble(0), 7);
    tDbTimestamp ts{};
    ASSERT_TRUE(st->FieldAsDateTime(1, ts));
    EXPECT_EQ(ts.year, 2024);
    EXPECT_EQ(ts.month, 2);
    EXPECT_EQ(ts.day, 24);
    EXPECT_EQ(ts.hour, 13);
    EXPECT_EQ(ts.minute, 5);
    EXPECT_EQ(ts.second, 9);
    ASSERT_TRUE(st->Fetch());
    EXPECT_FALSE(st->FieldAsDateTime(1, ts));  // NULL date

    // A prepared text binds its columns on the first execution only.
    st->Close();
    // Clearing after Close drops whatever closing the last query wrote, so the counts below belong
    // to the prepared text alone.
    s.Clear();
    ASSERT_TRUE(st->PrepareStmt("SELECT R_E_C_N_O_, D FROM T WHERE R_E_C_N_O_ = :1", "r"));
    ASSERT_TRUE(st->ExecRecnoStmt("SELECT R_E_C_N_O_, D FROM T WHERE R_E_C_N_O_ = :1", 5, "r"));
    ASSERT_TRUE(st->ExecRecnoStmt("SELECT R_E_C_N_O_, D FROM T WHERE R_E_C_N_O_ = :1", 6, "r"));
    std::string j = s.Journal();
    EXPECT_EQ(Only(j, "OCIBindByPos "), "pos=1 dty=1 size=1 maxarr=0 null=no mode=0 hex=35\n"
                                        "pos=1 dty=1 size=1 maxarr=0 null=no mode=0 hex=36\n")
        << "each execution binds its own record number";
    EXPECT_EQ(Lines(Only(j, "OCIStmtPrepare ")).size(), 1u);
    // Two defines for two executions of a two-column query: the columns were bound once. Binding
    // them again on the second run would give four.
    EXPECT_EQ(Lines(Only(j, "OCIDefineByPos ")).size(), 2u) << j;
    EXPECT_EQ(Lines(Only(j, "OCIStmtExecute ")).size(), 2u);
    // A text without result columns leaves none of the last query's behind.
    st->Close();
    ASSERT_TRUE(st->Execute("DELETE FROM T", "r"));
    // The query before this had two fields. A field count kept from it would let a caller read
    // columns that the DELETE does not have.
    EXPECT_EQ(st->FieldCount(), 0);
    EXPECT_FALSE(st->Fetch());
  });
}

// A prepared text run again with the parameters bound already: its failure
// reports the parameters and closes the statement; without a prepared text
// nothing runs.
TEST(OracleStatement, PreparedTextRunAgain) {
  RunIsolated([] {
    // The two texts share everything up to WHERE, so the patterns must run on to B and GONE to
    // tell them apart. The first reports one row; the second is accepted at its prepare and fails
    // with 942 when it is executed.
    tOraSession s(std::string("stmt ^UPDATE T SET A = :1 WHERE B\ntype 2\nrowcount 1\n"
                              "stmt ^UPDATE T SET A = :1 WHERE GONE\ntype 2\n"
                              "exec -1 942 ORA-00942: table or view does not exist|\n") +
                  kOracle19);
    ASSERT_TRUE(s.Connect());
    auto st = NewStmt(s);
    tAutoArray<tBindParam> params;
    params.Add(new tBindParam('C', "xy", 2));
    tConsoleCapture console;
    s.Clear();
    EXPECT_FALSE(st->ExecSqlStmt("r", params));
    EXPECT_TRUE(Has(console.text, "tOracleStmt ERROR : Cannot execute non-prepared Statement"));
    EXPECT_EQ(s.Journal(), "");
    // The parameter is bound below through OCIStatement, which is reached through the Oracle class
    // and not the base pointer, hence the cast. The pointer is borrowed: st still owns the object.
    auto* ora = static_cast<tOracleStmt*>(st.get());
    for (const char* text : {"UPDATE T SET A = :1 WHERE B = 1", "UPDATE T SET A = :1 WHERE GONE = 1"}) {
      // The second text is prepared while the first one is still prepared after its success, so
      // PrepareStmt must also be able to replace a text that nobody closed.
      ASSERT_TRUE(st->PrepareStmt(text, "r"));
      // ExecSqlStmt expects its values to be bound already, so the test binds position 1 itself.
      // This must come after PrepareStmt, because the bind belongs to the prepared text, and
      // before the journal is cleared.
      ASSERT_TRUE(ora->OCIStatement()->BindStrInput("xy", 2, 0));
      s.Clear();
      const bool ok = st->ExecSqlStmt("r", params);
      EXPECT_EQ(ok, std::string(text).find("GONE") == std::string::npos) << text;
      EXPECT_EQ(Count(s.Journal(), "OCIStmtExecute iters=1"), 1u) << s.Journal();
      EXPECT_EQ(Count(s.Journal(), "OCIStmtPrepare"), 0u) << "prepared once, before";
      if (!ok) {
        EXPECT_EQ(s.conn->LastError(), 942);
        EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "ORA-00942")) << s.conn->LastErrorText().Str();
        EXPECT_FALSE(st->IsPrepared()) << "closed after the failure";
      } else {
        EXPECT_EQ(st->GetAffectedRows(), 1);
      }
    }
  });
}

// A client's query with typed parameters: each kind reaches OCI as its own
// type and size, texts without the zeros of a longer field; the same list
// runs again from the top; a reference to no open query, and a failing
// execution, end in errors with the statement closed.
TEST(OracleStatement, TypedParametersOfAPreparedQuery) {
  RunIsolated([] {
    tOraSession s(std::string("stmt ^SELECT A FROM T WHERE\ntype 1\ncol 1 4 1 A\nrow 0 xy\n"
                              "stmt ^SELECT A FROM GONE\ntype 1\n"
                              "exec -1 942 ORA-00942: table or view does not exist|\n") +
                  kOracle19);
    ASSERT_TRUE(s.Connect());
    auto st = NewStmt(s);
    const char* query = "SELECT A FROM T WHERE A=:1 AND E=:2 AND I=:3 AND N=:4 AND X=:5 AND D=:6 AND C=:7";
    ASSERT_TRUE(st->PrepareStmt(query, "r"));
    // The list is handed over with SqlBind: the test never deletes it, and the second pass gives
    // nullptr yet expects the same binds. The statement therefore has to keep the list and its
    // fields between the two executions.
    auto* list = new tAutoArray<tDATAField>();
    // Makes a field of the given type and width, sets its text and appends it. The order of the
    // calls matters, because a field's place in the list is its bind position.
    auto text = [&](char type, msint len, const char* v) {
      auto* f = type == 'D' ? new tDateField("", len) : new tCharField("", type, len);
      f->SetText(v);
      list->Add(f);
    };
    text('A', 2, "ab");
    list->Add(new tIntegerField("", 'E', 4, 7));
    // The length is given explicitly because the bytes contain a zero. Taken as a C string, the
    // value would end after the first byte; the bind must show all three, 010002.
    list->Add(new tImageField("", "\x01\x00\x02", 3));
    list->Add(new tNumericField("", 'N', 15, 0, 1.5));
    text('X', 1, "1");
    // The field is 24 wide but the value has 8 characters, and the bind must have size 8. Binding
    // the full width would send the unused places along as part of the text. The date-time below
    // shrinks from 24 to 19 in the same way.
    text('D', 24, "20240224");             // a date in its 24 places
    text('C', 24, "2024-02-24 13:05:09");  // a date-time text likewise
    const std::string binds =
        "pos=1 dty=5 size=3 maxarr=0 null=no mode=0 hex=616200\n"
        "pos=2 dty=3 size=4 maxarr=0 null=no mode=0 hex=07000000\n"
        "pos=3 dty=23 size=3 maxarr=0 null=no mode=0 hex=010002\n"
        "pos=4 dty=4 size=8 maxarr=0 null=no mode=0 hex=000000000000F83F\n"
        "pos=5 dty=5 size=2 maxarr=0 null=no mode=0 hex=0000\n"
        "pos=6 dty=96 size=8 maxarr=0 null=no mode=0 hex=3230323430323234\n"
        "pos=7 dty=96 size=19 maxarr=0 null=no mode=0 hex=323032342D30322D32342031333A30353A3039\n";
    // The first pass gives the list and the second gives nullptr, which means run again with the
    // list already held. Identical binds on both passes show that the statement starts over at the
    // first parameter instead of continuing after the last.
    for (tAutoArray<tDATAField>* given : {list, static_cast<tAutoArray<tDATAField>*>(nullptr)}) {
      s.Clear();
      ASSERT_TRUE(st->SqlBind(given)) << s.conn->LastErrorText().Str();
      EXPECT_EQ(Only(s.Journal(), "OCIBindByPos "), binds);
      // A query is executed with iters=0, which in OCI runs it without fetching a row; the rows
      // come with the later Fetch. The UPDATE of the previous test uses iters=1 for the same call.
      EXPECT_EQ(Count(s.Journal(), "OCIStmtExecute iters=0"), 1u) << s.Journal();
      EXPECT_EQ(Count(s.Journal(), "OCIDefineByPos "), given ? 1u : 0u) << "columns bound once";
      ASSERT_EQ(st->FieldCount(), 1);
      ASSERT_TRUE(st->Fetch());
      EXPECT_STREQ(st->FieldAsString(0).Str(), "xy");
    }

    // A reference to a column of another query: here there is none.
    auto* ref = new tAutoArray<tDATAField>();
    ref->Add(new tIntegerField("", 'R', 4, 3));
    s.Clear();
    // The refusal happens while the parameters are being bound, so no execute reaches the journal.
    // It also closes the statement, which is why the next step has to prepare a text again.
    EXPECT_FALSE(st->SqlBind(ref));
    EXPECT_EQ(s.conn->LastError(), -19);
    EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "Wrong field count for Recno field: 0"));
    EXPECT_FALSE(Has(s.Journal(), "OCIStmtExecute"));
    EXPECT_FALSE(st->IsPrepared());

    ASSERT_TRUE(st->PrepareStmt("SELECT A FROM GONE WHERE A=:1", "r"));
    auto* one = new tAutoArray<tDATAField>();
    auto* f = new tCharField("", 'A', 2);
    f->SetText("zz");
    one->Add(f);
    EXPECT_FALSE(st->SqlBind(one));
    EXPECT_EQ(s.conn->LastError(), 942);
    EXPECT_TRUE(Has(s.files.Log(), "ORA-00942")) << "logged";
    // The error text carries the query as well as the database's message, so a failure can be
    // traced to its statement from the connection's error alone.
    EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "SELECT A FROM GONE WHERE A=:1"))
        << s.conn->LastErrorText().Str();
    EXPECT_FALSE(st->IsPrepared());
  });
}

// Every way of running a text answers false with the reason when the
// database refuses the text at its parse or at its execution, and when there
// is no connection (-35, nothing reaches OCI). A refused text leaves the
// statement closed and ready for the next one.
TEST(OracleStatement, RefusedTextsAnswerFalse) {
  using tRun = std::function<bool(tStatement&, const char*)>;
  // Shared by the operations that need a prepared text. They join it with &&, so when the prepare
  // is refused the execution is never tried; for those rows the parse and no-connection cases are
  // thus answered by PrepareStmt.
  auto prepared = [](tStatement& st, const char* q) { return bool(st.PrepareStmt(q, "r")); };
  struct {
    const char* name;
    tRun run;
    bool executes;   // false: nothing to refuse at execution
    bool checksLink;  // refuses to run without a connection
  } ops[] = {
      {"Execute", [](tStatement& st, const char* q) { return bool(st.Execute(q, "r")); }, true, true},
      {"ExecRecno", [](tStatement& st, const char* q) { return bool(st.ExecRecno(q, 3, "r")); }, true, true},
      {"PrepareStmt", prepared, false, true},
      {"ExecRecnoStmt",
       [&](tStatement& st, const char* q) { return prepared(st, q) && st.ExecRecnoStmt(q, 3, "r"); }, true, true},
      {"ExecSqlStmt",
       [&](tStatement& st, const char* q) {
         tAutoArray<tBindParam> none;
         return prepared(st, q) && st.ExecSqlStmt("r", none);
       },
       true, true},
      {"SqlBind",
       [&](tStatement& st, const char* q) {
         // As in the previous test, the list is passed on to SqlBind and not deleted here. The &&
         // creates an order to keep in mind: the list exists before the prepare is tried.
         auto* list = new tAutoArray<tDATAField>();
         list->Add(new tNumericField("", 'N', 15, 0, 3));
         return prepared(st, q) && st.SqlBind(list);
       },
       true, true},
      {"ExecuteWithParams",
       [](tStatement& st, const char* q) {
         tAutoArray<tBindParam> none;
         return bool(st.ExecuteWithParams(q, none, "r"));
       },
       true, true},
      {"BlobUpdate", [](tStatement& st, const char* q) { return bool(st.BlobUpdate(q, "abc", 3, 11)); }, true, false},
      {"GetBlob", [](tStatement& st, const char* q) { tString v; return bool(st.GetBlob(q, v)); }, true, false},
  };
  struct {
    const char* where;
    const char* text;
    int code;
  } refusals[] = {
      {"parse", "SELECT BAD FROM T WHERE R_E_C_N_O_ = ?", 900},
      {"execution", "SELECT GONE FROM T WHERE R_E_C_N_O_ = ?", 942},
      {"no connection", "SELECT A FROM T WHERE R_E_C_N_O_ = ?", -35},
  };
  for (auto& r : refusals) {
    for (auto& op : ops) {
      // PrepareStmt never executes, so it has no execution refusal, and the two blob calls are
      // left out of the no-connection case. With nine operations that makes 9 + 8 + 7 = 24 runs,
      // each on a fresh session.
      if (r.code == 942 && !op.executes) continue;
      if (r.code == -35 && !op.checksLink) continue;
      RunIsolated([&] {
        // BAD and GONE are matched anywhere in the text, while the good query is tied to its
        // start. BAD fails at the prepare with 900, GONE passes it and fails at the execution with
        // 942.
        tOraSession s(std::string("stmt BAD\ntype 1\nprepare -1 900 ORA-00900: invalid SQL statement|\n"
                                  "stmt GONE\ntype 1\nexec -1 942 ORA-00942: table or view does not exist|\n"
                                  "stmt ^SELECT A\ntype 1\ncol 1 4 1 A\nrow 0 xy\n") +
                      kOracle19);
        ASSERT_TRUE(s.Connect());
        auto st = NewStmt(s);
        // The statement is made while the connection is up and loses it afterwards. The disconnect
        // must come before Clear, or its own OCI calls would be in a journal that is expected to
        // be empty.
        if (r.code == -35) s.conn->Disconnect();
        s.Clear();
        const std::string what = std::string(op.name) + " refused at " + r.where;
        EXPECT_FALSE(op.run(*st, r.text)) << what;
        EXPECT_EQ(s.conn->LastError(), r.code) << what;
        EXPECT_FALSE(st->IsPrepared()) << what;
        if (r.code == -35) {
          EXPECT_EQ(s.Journal(), "") << what;
          // Leaves the lambda and not the test, so the loops go on. The checks below need a live
          // connection: they look for a database error and run another query.
          return;
        }
        // The prefix already holds two zeros, so this works for three-digit codes: 942 becomes
        // ORA-00942. A refusal with a longer or shorter code would need other padding.
        EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "ORA-00" + std::to_string(r.code))) << what;
        EXPECT_EQ(Count(s.Journal(), "OCIStmtExecute"), r.code == 942 ? 1u : 0u) << what;
        EXPECT_TRUE(Has(s.files.Log(), "ORA-00" + std::to_string(r.code))) << what << ": logged";
        // Running a good text on the same object proves that the refusal left nothing behind,
        // neither a half-prepared handle nor an old error that blocks the next execution.
        ASSERT_TRUE(st->Execute("SELECT A FROM T", "r")) << what;
        ASSERT_TRUE(st->Fetch());
        EXPECT_STREQ(st->FieldAsString(0).Str(), "xy");
      });
    }
  }
}

// The CLOB stands before a plain column, which the driver does not accept even with LOB binding
// on. It still runs the query, but drops the memo and warns, so a caller sees fewer fields than
// the SELECT names.
TEST(OracleStatement, MemoColumnsMustComeLast) {
  RunIsolated([] {
    tOraSession s(std::string("stmt ^SELECT\ntype 1\ncol 112 4000 1 C\ncol 1 10 1 V\nrow 0 text|v\n") +
                  kOracle19);
    ASSERT_TRUE(s.Connect());
    // The test looks for the warning on the console, so warnings are switched on for this
    // connection first.
    s.conn->bShowWarnings = true;
    auto st = NewStmt(s);
    st->SetBindLobFields(true);
    tConsoleCapture console;
    ASSERT_TRUE(st->Execute("SELECT C, V FROM T", "r"));
    EXPECT_TRUE(Has(console.text, "(tOracleStmt::BindCols) Invalid Field Order in Query -- Memo fields REMOVED"))
        << console.text;
    EXPECT_TRUE(Has(console.text, "Query: SELECT C, V FROM T\n"));
    ASSERT_EQ(st->FieldCount(), 1);
    EXPECT_EQ(st->FieldList()[0].field_type, 'C');
    ASSERT_TRUE(st->Fetch());
    // The scripted row is text|v. Reading v as field 0 shows that the remaining field kept its
    // link to the second database column; had the fields just been renumbered, the CLOB's text
    // would turn up here.
    EXPECT_STREQ(st->FieldAsString(0).Str(), "v");
  });
}

// A blob read names its column by number: only a kept LOB column of the
// result reaches OCI; any other number is refused with a text.
TEST(OracleStatement, BlobReadsOnlyReachLobColumns) {
  RunIsolated([] {
    tOraSession s(std::string("stmt ^SELECT CODE, NOTE\ntype 1\ncol 1 6 1 CODE\ncol 112 4000 1 NOTE\n"
                              "row 0 A01|hello\n") + kOracle19);
    ASSERT_TRUE(s.Connect());
    auto st = NewStmt(s);
    st->SetBindLobFields(true);
    ASSERT_TRUE(st->Execute("SELECT CODE, NOTE FROM T", "r"));
    ASSERT_TRUE(st->Fetch());
    ASSERT_EQ(st->FieldCount(), 2);
    s.Clear();
    tString v;
    ASSERT_TRUE(st->GetBlobData(2, v));
    // Blob columns are counted from 1, so 2 is NOTE. The expected string is built with length 6 to
    // include the literal's own closing zero: five letters and the zero that Len counts.
    EXPECT_EQ(std::string(v.Str(), size_t(v.Len())), std::string("hello", 6)) << "a CLOB ends in 0";
    EXPECT_EQ(Count(s.Journal(), "OCILobRead "), 1u);
    // The refused numbers cover each side of the valid range: 0 and -1 below it, 3 just past the
    // two fields, 40 far past them, and 1, which exists but is the plain text column CODE.
    for (msint16 col : {msint16(0), msint16(-1), msint16(3), msint16(40), msint16(1)}) {
      s.Clear();
      // A leftover value lets the length check prove that a refused read empties the caller's
      // string instead of leaving old data in it.
      v = "stale";
      EXPECT_FALSE(st->GetBlobData(col, v)) << col;
      EXPECT_EQ(v.Len(), 0) << col;
      EXPECT_EQ(s.conn->LastError(), -19) << col;
      EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "Invalid Blob Column " + std::to_string(col) +
                                                         " in Query"))
          << s.conn->LastErrorText().Str();
      EXPECT_EQ(s.Journal(), "") << col << ": nothing reaches OCI";
    }
    // Without LOB binding the CLOB is removed: no column holds a locator.
    st->SetBindLobFields(false);
    ASSERT_TRUE(st->Execute("SELECT CODE, NOTE FROM T", "r"));
    ASSERT_TRUE(st->Fetch());
    EXPECT_FALSE(st->GetBlobData(1, v));
    EXPECT_EQ(s.conn->LastError(), -19);
  });
}

// A query's large value stored behind the long header comes without it;
// over ODBC there is no OCI statement to ask for the client's version.
TEST(OracleStatement, LongHeaderOfAQueryColumnAndNoOCIOverODBC) {
  RunIsolated([] {
    const std::string framed = "\\xCF\\xFB\\x70\\x11\\x01\\x00" + std::string(70000, 'c');
    tOraSession s("stmt ^SELECT IMG\ntype 1\ncol 113 4000 1 IMG\nrow 0 " + framed + "\n" + kOracle19);
    ASSERT_TRUE(s.Connect());
    auto st = NewStmt(s);
    st->SetBindLobFields(true);
    ASSERT_TRUE(st->Execute("SELECT IMG FROM T", "r"));
    ASSERT_TRUE(st->Fetch());
    tString v;
    ASSERT_TRUE(st->GetBlobData(1, v));
    // The six header bytes must be gone and one zero added: 70,000 + 1. Checking the first and
    // last c shows that the value was not merely shifted or cut by the header's length.
    EXPECT_EQ(v.Len(), 70001) << "70,000 bytes and the closing zero";
    EXPECT_EQ(v.Str()[0], 'c');
    EXPECT_EQ(v.Str()[69999], 'c');
    tString version;
    EXPECT_TRUE(static_cast<tOracleStmt*>(st.get())->GetOCIClientVersion(version));
    EXPECT_STREQ(version.Str(), "19.3.0.0:0");
  });
  RunIsolated([] {
    // The setting has to be in place before the connection is constructed, as this connection is
    // meant to go over ODBC from the start.
    SetDBIniValue("ORACLE", "OracleODBC", "1");
    UseVariant("full");
    tOracleConnection conn("ORACLE", "DB1", "u", "p", false);
    // Built by hand, because this connection's GetNewStatement returns another class, as the last
    // check shows. The call must cope with having no OCI statement: it answers false but still
    // fills in a readable text.
    tOracleStmt st(&conn);
    tString version;
    EXPECT_FALSE(st.GetOCIClientVersion(version));
    EXPECT_STREQ(version.Str(), "*** OCI NOT PRESENT ***");
    EXPECT_EQ(dynamic_cast<tOracleStmt*>(std::unique_ptr<tStatement>(conn.GetNewStatement()).get()), nullptr)
        << "the connection hands out ODBC statements";
  });
}

// Each execution defines fresh LOB locators into the result records: the
// last execution's are freed first, so none outlives the statement.
TEST(OracleStatement, LobLocatorsDoNotOutliveTheirExecution) {
  RunIsolated([] {
    tOraSession s(std::string("stmt ^SELECT NOTE\ntype 1\ncol 112 4000 1 NOTE\nrow 0 abc\n"
                              "stmt R_E_C_N_O_ = :1\ntype 1\ncol 1 6 1 CODE\ncol 113 4000 1 IMG\n"
                              "row 0 A01|xyz\n") + kOracle19);
    ASSERT_TRUE(s.Connect());
    s.Clear();
    {
      // The inner block ends the statement's life before the last count. Within it, 3 + 5 = 8
      // executions with one LOB column each allocate eight locators, and seven are freed by the
      // executions that follow; the eighth is freed when the statement is destroyed.
      auto st = NewStmt(s);
      st->SetBindLobFields(true);
      for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(st->Execute("SELECT NOTE FROM T", "r"));
        ASSERT_TRUE(st->Fetch());
        tString v;
        ASSERT_TRUE(st->GetBlobData(1, v)) << i;
        EXPECT_STREQ(v.Str(), "abc");
      }
      // Switching to another text, with the LOB now in the second column, checks that the old
      // locator is also freed when the result has a new shape, and not just when the same query is
      // repeated.
      for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(st->ExecRecno("SELECT CODE, IMG FROM T WHERE R_E_C_N_O_ = :1", 1 + i, "r"));
        ASSERT_TRUE(st->Fetch());
      }
      EXPECT_EQ(Count(s.Journal(), "OCIDescriptorAlloc type=50"), 8u);
      EXPECT_EQ(Count(s.Journal(), "OCIDescriptorFree type=50"), 7u) << "only the last is held";
    }
    EXPECT_EQ(Count(s.Journal(), "OCIDescriptorFree type=50"), 8u) << s.Journal();
  });
}

TEST(OracleStatement, LargeValuesCarryTheLongHeader) {
  RunIsolated([] {
    // 70,000 bytes stored behind the header, and 10 bytes without it.
    std::string big = "\\xCF\\xFB\\x70\\x11\\x01\\x00" + std::string(70000, 'a');
    tOraSession s("stmt ^SELECT BIG\ntype 1\ncol 24 0 1 BIG\nrow 0 " + big +
                  "\nstmt ^SELECT SMALL\ntype 1\ncol 24 0 1 SMALL\nrow 0 0123456789\n"
                  "stmt ^SELECT NCLOB\ntype 1\ncol 112 0 1 C\nrow 0 \\N\n"
                  "stmt ^UPDATE\ntype 2\n" + kOracle19);
    ASSERT_TRUE(s.Connect());
    auto st = NewStmt(s);
    tString v;
    ASSERT_TRUE(st->GetBlob("SELECT BIG FROM T", v));
    EXPECT_EQ(v.Len(), 70001) << "with the closing zero";
    EXPECT_EQ(v.Str()[0], 'a');
    ASSERT_TRUE(st->GetBlob("SELECT SMALL FROM T", v));
    EXPECT_STREQ(v.Str(), "0123456789");
    // The string still holds the value of the read before. A NULL CLOB is a successful read that
    // must leave it empty, with not even the closing zero.
    ASSERT_TRUE(st->GetBlob("SELECT NCLOB FROM T", v));
    EXPECT_EQ(v.Len(), 0);

    s.Clear();
    std::string value(70000, 'z');
    // With type 10 the value goes out as a binary long with the six-byte header in front, so
    // 70,000 bytes are bound as 70,006. The ? of the text is turned into OCI's :1, and the blank
    // before it disappears on the way.
    ASSERT_TRUE(st->BlobUpdate("UPDATE T SET B = ? WHERE R_E_C_N_O_ = 1", value.data(), 70000, 10));
    EXPECT_EQ(Prepared(s.Journal()), "UPDATE T SET B =:1 WHERE R_E_C_N_O_ = 1\n");
    EXPECT_TRUE(Has(s.Journal(), "OCIBindByPos pos=1 dty=24 size=70006 maxarr=0 null=no mode=0 hex=CFFB70110100" "7A7A"));
    s.Clear();
    // With type 11 the three bytes are bound as a character long, without a header and at their
    // own size.
    ASSERT_TRUE(st->BlobUpdate("UPDATE T SET B = ? WHERE R_E_C_N_O_ = 1", "abc", 3, 11));
    EXPECT_TRUE(Has(s.Journal(), "OCIBindByPos pos=1 dty=8 size=3 maxarr=0 null=no mode=0 hex=616263"));
  });
}

// Large values read through a query end in the closing zero every memo
// reader counts (a CLOB's from OCI, a BLOB's added): the whole CLOB, BLOB
// bytes as they are or without their long header; a column that holds no
// large value, and a query that fails, are error answers.
TEST(OracleStatement, LargeValuesReadByQuery) {
  const std::string framed = "\\xCF\\xFB\\x70\\x11\\x01\\x00" + std::string(70000, 'b');
  struct {
    const char* query;
    bool ok;
    std::string value;  // or the error text
  } cases[] = {
      {"SELECT NOTE FROM T", true, std::string("hello clob", 11)},
      {"SELECT IMG FROM T", true, std::string("\x01\x00\x03\x00", 4)},
      {"SELECT BIG FROM T", true, std::string(70000, 'b') + '\0'},
      {"SELECT CODE FROM T", false, "[tOCI8Stmt::GetOraBlob] Unexpected DBFieldType 1"},
      {"SELECT GONE FROM T", false, "ORA-00942: table or view does not exist"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      tOraSession s("stmt ^SELECT NOTE\ntype 1\ncol 112 4000 1 NOTE\nrow 0 hello clob\n"
                    "stmt ^SELECT IMG\ntype 1\ncol 113 4000 1 IMG\nrow 0 \\x01\\x00\\x03\n"
                    "stmt ^SELECT BIG\ntype 1\ncol 113 4000 1 BIG\nrow 0 " + framed + "\n"
                    "stmt ^SELECT CODE\ntype 1\ncol 1 6 1 CODE\nrow 0 A01\n"
                    "stmt ^SELECT GONE\ntype 1\nexec -1 942 ORA-00942: table or view does not exist|\n" +
                    std::string(kOracle19));
      ASSERT_TRUE(s.Connect());
      s.Clear();
      auto st = NewStmt(s);
      tString v;
      EXPECT_EQ(bool(st->GetBlob(c.query, v)), c.ok) << c.query;
      if (c.ok) {
        EXPECT_EQ(std::string(v.Str(), size_t(v.Len())), c.value) << c.query;
        EXPECT_TRUE(Has(s.Journal(), "OCILobRead amount=0 offset=1 bufl=")) << s.Journal();
      } else {
        // The expected code is derived from the text: the driver's own message starts with a
        // bracket and comes with -19, while the database's message comes with 942.
        EXPECT_EQ(s.conn->LastError(), c.value[0] == '[' ? -19 : 942) << c.query;
        EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), c.value)) << s.conn->LastErrorText().Str();
        EXPECT_FALSE(Has(s.Journal(), "OCILobRead")) << c.query;
      }
      // The statement is still alive here, so equal counts mean that GetBlob frees its locators
      // before it returns, on success and on failure, and does not leave them to the destructor.
      EXPECT_EQ(Count(s.Journal(), "OCIDescriptorAlloc type=50"), Count(s.Journal(), "OCIDescriptorFree type=50"));
      // The statement serves the next read.
      EXPECT_TRUE(st->GetBlob("SELECT IMG FROM T", v));
      EXPECT_EQ(v.Len(), 4);
    });
  }
}

TEST(OracleArray, TextRowsAreLaidOutByColumn) {
  struct {
    // Byte 2 separates values and byte 1 separates rows. The literals are split after each
    // separator because a hex escape takes in every hex digit that follows: without the split, the
    // B after \x02 would become part of the escape.
    std::string rows;
    bool ok;
    std::string journal;  // the bound rows, or the error text
  } cases[] = {
      {"A\x02" "10\x01" "B\x02" "20", true,
       "  row=0 pos=1 hex=41\n  row=0 pos=2 hex=3130\n  row=1 pos=1 hex=42\n  row=1 pos=2 hex=3230\n"},
      {"AB\x01" "C", true, "  row=0 pos=1 hex=4142\n  row=1 pos=1 hex=4300\n"},
      // Two separators give no empty value: the row's values move left.
      {"A\x02" "B\x01" "\x02\x02" "C", true,
       "  row=0 pos=1 hex=41\n  row=0 pos=2 hex=42\n  row=1 pos=1 hex=43\n  row=1 pos=2 hex=00\n"},
      {std::string(513, 'x'), false, "Invalid bind parameter size 513 - Limit is 512 (Row 0 Col 0)"},
      {"A\x01" "BB", false, "Invalid bind parameter size 2 - Expected 1 (Row 1 Col 0)"},
      {"A\x01" "B\x02" "C", false, "Invalid bind parameter count 2 - Expected 1 (Row 1)"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      tOraSession s(std::string("stmt ^INSERT\ntype 3\n") + kOracle19);
      ASSERT_TRUE(s.Connect());
      s.Clear();
      auto st = NewStmt(s);
      tString rows(c.rows.c_str());
      // The first row fixes the layout. A later value may be shorter, and is filled with zeros (C
      // under AB gives 4300), but a longer one is refused, as is a row with more values than the
      // first. The 512-byte limit applies to the first row too.
      EXPECT_EQ(bool(st->ExecuteWithArrayParams("INSERT INTO T VALUES (:1,:2)", "r", rows)), c.ok);
      if (c.ok) {
        std::string rowsSeen;
        for (auto& l : Lines(s.Journal()))
          if (l.rfind("  row=", 0) == 0) rowsSeen += l + "\n";
        EXPECT_EQ(rowsSeen, c.journal);
        // Both rows go out in one execution, iters=2, and mode 32 is OCI's commit on success: the
        // array is committed by the call itself.
        EXPECT_TRUE(Has(s.Journal(), "OCIStmtExecute iters=2 rowoff=0 mode=32"));
      } else {
        EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), c.journal)) << s.conn->LastErrorText().Str();
        EXPECT_EQ(s.conn->LastError(), -19);
        EXPECT_FALSE(Has(s.Journal(), "OCIStmtExecute"));
      }
      // The row text is emptied whether the call succeeds or fails, so a caller who wants to try
      // again has to build it anew.
      EXPECT_EQ(rows.Len(), 0);
    });
  }
}

namespace {
// A record stream of binary fields (32-bit length, then the bytes).
void Put(TMemoryStream& m, const std::string& v) { m.WriteMSBin(v.data(), msint(v.size())); }

// The journal's hex of a value padded with blanks to width.
std::string Padded(std::string v, size_t width) {
  v.resize(width, ' ');
  std::string out;
  char b[3];
  // The character type has to be unsigned: a byte from 0x80 up would otherwise be passed as a
  // negative int and print as eight digits, which the three-byte buffer would cut.
  for (unsigned char ch : v) {
    snprintf(b, sizeof(b), "%02X", ch);
    out += b;
  }
  return out;
}
}  // namespace

TEST(OracleArray, TypedRowsCheckAndFormEachValue) {
  struct tCase {
    const char* name;
    std::vector<std::string> values;  // one row: CODE, AMT (N 5.2), ID (UUID), M (memo 10)
    // Decides what happens to surplus decimals: with 0 the value 1.239 is refused for a field with
    // two decimals, and with 1 it is rounded to 1.24.
    int option;
    bool ok;
    std::string expect;  // row lines, or the refusal text
  };
  // A UUID arrives as 36 characters and is bound without its four hyphens: 32 digits and a closing
  // zero make the 33 bytes named in the refusal of the 35-character one.
  const std::string uuid36 = "0123abcd-0123-4567-89ab-0123456789ab";
  // AMT has length 5 with 2 decimals, which leaves 5 - 2 - 1 = 2 integer digits. So 123.45 is
  // refused with 3, while -12.5 passes because the sign is not counted. K1 is filled with a blank
  // to the three places of CODE, and the numbers are bound as text 32 wide.
  tCase cases[] = {
      {"accepted", {"K1", "-12.5", uuid36, "abc"}, 0, true,
       "  row=0 pos=1 hex=4B3120\n"
       "  row=0 pos=2 hex=" + Padded("-12.5", 32) + "\n"
       "  row=0 pos=3 hex=303132336162636430313233343536373839616230313233343536373839616200\n"
       "  row=0 pos=4 hex=61626300\n"
       "  row=0 pos=5 hex=" + Padded("1001", 32) + "\n"},
      {"integer part", {"K1", "123.45", uuid36, ""}, 0, false,
       "The size (3) of the integer part of the number (123.45) informed is greater than the size (2) "
       "supported by the field (AMT). (Row 1 Col 2)"},
      {"decimal part", {"K1", "1.239", uuid36, ""}, 0, false,
       "The size (3) of the decimal part of the number (1.239) informed is greater than the size (2) "
       "supported by the field (AMT). (Row 1 Col 2)"},
      {"rounded", {"K1", "1.239", uuid36, ""}, 1, true, "row=0 pos=2 hex=" + Padded("1.24", 32) + "\n"},
      {"uuid size", {"K1", "1", uuid36.substr(1), ""}, 0, false,
       "Invalid UUID parameter size 35 - Expected 33 (Row 0 Col 2)"},
      // Wider than the column: cut, it would be another value.
      {"text too wide", {"K1234", "1", uuid36, ""}, 0, false,
       "Invalid bind parameter size 5 - Expected 3 (Row 1 Col 1)"},
      {"number too wide", {"K1", std::string(36, '0') + "1.5", uuid36, ""}, 0, false,
       "Invalid bind parameter size 39 - Expected 32 (Row 1 Col 2)"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      tOraSession s(std::string("stmt ^INSERT\ntype 3\n") + kOracle19);
      ASSERT_TRUE(s.Connect());
      s.Clear();
      // The fields are local objects and the list takes their addresses, so it has to be tArray;
      // tAutoArray is the one used elsewhere for entries made with new.
      tArray<tField> fields;
      tField code("CODE", 'C', 3, 0, true), amt("AMT", 'N', 5, 2, true), id("ID", 'C', 32, 0, true),
          memo("M", 'M', 10, 0, true), recno("R_E_C_N_O_", 'N', 15, 0, false);
      // Without this mark ID would be an ordinary text of 32 places, and the 36 characters of a
      // UUID would not fit in it.
      id.SetUUIDType(true);
      for (tField* f : {&code, &amt, &id, &memo, &recno}) fields.Add(f);
      // The stream holds four values for five binds. The record number is not read from it: the
      // call is told to add it, starting at 1001, and it fills the last position.
      TMemoryStream data;
      for (auto& v : c.values) Put(data, v);
      auto st = NewStmt(s);
      EXPECT_EQ(bool(st->ExecuteWithArrayParams("INSERT INTO T VALUES (:1,:2,:3,:4,:5)", "r", fields, data,
                                                1, true, 1001, c.option)),
                c.ok)
          << c.name;
      if (c.ok)
        EXPECT_TRUE(Has(s.Journal(), c.expect)) << c.name << "\n" << s.Journal();
      else {
        EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), c.expect)) << c.name << s.conn->LastErrorText().Str();
        EXPECT_FALSE(Has(s.Journal(), "OCIStmtExecute")) << c.name << "\n" << s.Journal();
      }
    });
  }
}

namespace {
// One typed array insert into T of the values, row by row, over the fields
// on a connected session; the statement's answer.
bool InsertTyped(tOraSession& s, std::initializer_list<tField*> list,
                 std::initializer_list<std::string> values, msint rows, bool pushRecno,
                 msint64 first) {
  tArray<tField> fields;
  std::string marks;
  for (tField* f : list) {
    fields.Add(f);
    // Count is read after Add, so the marks start at 1: two fields give :1,:2.
    marks += (marks.empty() ? ":" : ",:") + std::to_string(fields.Count());
  }
  TMemoryStream data;
  for (const auto& v : values) Put(data, v);
  auto st = NewStmt(s);
  return st->ExecuteWithArrayParams(("INSERT INTO T VALUES (" + marks + ")").c_str(), "r", fields,
                                    data, rows, pushRecno, first, 0);
}
}  // namespace

// Several typed rows go out in their order, each with the next record
// number.
TEST(OracleArray, TypedRowsKeepTheirOrderAndTakeTheNextNumbers) {
  RunIsolated([] {
    tOraSession s(std::string("stmt ^INSERT\ntype 3\n") + kOracle19);
    ASSERT_TRUE(s.Connect());
    s.Clear();
    tField code("CODE", 'C', 2, 0, true), recno("R_E_C_N_O_", 'N', 15, 0, false);
    // Three values serve three rows of two columns, since the numbers 1001 to 1003 are generated.
    // A record number wrongly taken from the stream would use up K2 as the first row's number.
    ASSERT_TRUE(InsertTyped(s, {&code, &recno}, {"K1", "K2", "K3"}, 3, true, 1001))
        << s.conn->LastErrorText().Str();
    std::string rows;
    for (auto& l : Lines(s.Journal()))
      if (l.rfind("  row=", 0) == 0) rows += l + "\n";
    EXPECT_EQ(rows, "  row=0 pos=1 hex=4B31\n  row=0 pos=2 hex=" + Padded("1001", 32) +
                        "\n  row=1 pos=1 hex=4B32\n  row=1 pos=2 hex=" + Padded("1002", 32) +
                        "\n  row=2 pos=1 hex=4B33\n  row=2 pos=2 hex=" + Padded("1003", 32) + "\n");
    EXPECT_TRUE(Has(s.Journal(), "OCIStmtExecute iters=3 rowoff=0 mode=32")) << s.Journal();
  });
}

// The integer digits a number field takes: its length, less the point and
// the decimals when it has decimals.
TEST(OracleArray, IntegerDigitsByTheFieldsDecimals) {
  // With length 5, no decimals leave five integer digits, so 12345 passes and 123456 does not. One
  // decimal leaves 5 - 1 - 1 = 3, so 123.4 passes and 1234.5 does not. Each pair lies right at the
  // limit.
  struct {
    int dec;
    const char* value;
    bool ok;
  } cases[] = {{0, "12345", true}, {0, "123456", false}, {1, "123.4", true}, {1, "1234.5", false}};
  for (auto& c : cases) {
    RunIsolated([&] {
      tOraSession s(std::string("stmt ^INSERT\ntype 3\n") + kOracle19);
      ASSERT_TRUE(s.Connect());
      s.Clear();
      tField amt("AMT", 'N', 5, c.dec, true);
      EXPECT_EQ(bool(InsertTyped(s, {&amt}, {c.value}, 1, false, 0)), c.ok) << c.value;
      EXPECT_EQ(Has(s.Journal(), "OCIStmtExecute"), c.ok) << c.value;
      if (!c.ok) { EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), "of the integer part")) << c.value; }
    });
  }
}

// Array executions that cannot run answer false with the reason and send
// nothing; one the database refuses answers false with its error.
TEST(OracleArray, RefusalsAndFailuresAnswerFalse) {
  struct {
    const char* what;
    bool typed;
    char type;  // typed: the one field's type
    int rows;
    bool readOnly, dbRefuses;
    const char* error;
  } cases[] = {
      {"text, read-only", false, 'C', 1, true, false, "READONLY connection"},
      {"text, refused by the database", false, 'C', 1, false, true, "ORA-00001"},
      {"typed, read-only", true, 'C', 1, true, false, "READONLY connection"},
      {"typed, no rows", true, 'C', 0, false, false, ""},
      {"typed, native date", true, 'J', 1, false, false, "Native Date not supported."},
      {"typed, unknown type", true, 'X', 1, false, false, "Unsupported field type X (Col 1)"},
      {"typed, refused by the database", true, 'C', 1, false, true, "ORA-00001"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      tOraSession s(std::string("stmt ^INSERT\ntype 3\n") +
                    (c.dbRefuses ? "exec -1 1 ORA-00001: unique constraint violated|\n" : "") + kOracle19);
      ASSERT_TRUE(s.Connect());
      s.conn->SetReadOnly(c.readOnly);
      s.Clear();
      bool ok;
      if (c.typed) {
        tField f("F", c.type, 2, 0, true);
        ok = InsertTyped(s, {&f}, {"K1"}, c.rows, false, 0);
      } else {
        tString rows("K1");
        ok = NewStmt(s)->ExecuteWithArrayParams("INSERT INTO T VALUES (:1)", "r", rows);
      }
      EXPECT_FALSE(ok) << c.what;
      EXPECT_TRUE(Has(s.conn->LastErrorText().Str(), c.error)) << c.what << "\n" << s.conn->LastErrorText().Str();
      // An execute is expected in the journal exactly when the database is the one refusing; in
      // all other rows the driver has to stop before it.
      EXPECT_EQ(Has(s.Journal(), "OCIStmtExecute"), c.dbRefuses) << c.what << "\n" << s.Journal();
    });
  }
}

// Several typed rows with a memo: each row's value, with its ending zero,
// goes into its own temporary LOB; an empty memo is the zero alone.
TEST(OracleArray, MemoValuesOfSeveralRows) {
  RunIsolated([] {
    tOraSession s(std::string("stmt ^INSERT\ntype 3\n") + kOracle19);
    ASSERT_TRUE(s.Connect());
    s.Clear();
    tArray<tField> fields;
    tField code("CODE", 'C', 3, 0, true), memo("M", 'M', 10, 0, true);
    fields.Add(&code);
    fields.Add(&memo);
    TMemoryStream data;
    // The six values are three rows of two columns. The empty memo is written as a value of length
    // zero and cannot be left out, or K3 would be read as the second row's memo.
    for (const char* v : {"K1", "first", "K2", "", "K3", "third"}) Put(data, v);
    auto st = NewStmt(s);
    ASSERT_TRUE(st->ExecuteWithArrayParams("INSERT INTO T VALUES (:1,:2)", "r", fields, data, 3, false, 0, 0))
        << s.conn->LastErrorText().Str();
    const std::string j = s.Journal();
    EXPECT_EQ(Count(j, "OCILobCreateTemporary"), 3u) << j;
    // The amounts count the closing zero: first is 5 + 1 = 6 bytes, and the empty memo is a single
    // 00. The LOB of the second row is therefore written to and not left without content.
    EXPECT_EQ(Only(j, "OCILobWrite "), "amount=6 offset=1 piece=0 hex=666972737400\n"
                                       "amount=1 offset=1 piece=0 hex=00\n"
                                       "amount=6 offset=1 piece=0 hex=746869726400\n");
    EXPECT_TRUE(Has(j, "OCIStmtExecute iters=3 rowoff=0 mode=32")) << j;
    std::string rows;
    for (auto& l : Lines(j))
      if (l.rfind("  row=", 0) == 0 && l.find("pos=2") != std::string::npos) rows += l + "\n";
    EXPECT_EQ(rows, "  row=0 pos=2 hex=666972737400\n  row=1 pos=2 hex=00\n  row=2 pos=2 hex=746869726400\n");
    // No bytes, or a column without a LOB array: nothing is written.
    tOCIStmt* oci = static_cast<tOracleStmt*>(st.get())->OCIStatement();
    // The journal grows with each call. Remembering its length lets the check look at the new part
    // alone, as the insert's own LOB writes are still in the earlier part.
    const size_t before = s.Journal().size();
    EXPECT_TRUE(oci->WriteBlobElement("x", 0, 1, 0));
    EXPECT_TRUE(oci->WriteBlobElement("x", 1, 7, 0));
    EXPECT_FALSE(Has(s.Journal().substr(before), "OCILobWrite")) << s.Journal();
    st.reset();
    // Guards the comparison after it: without at least one allocation, equal counts of zero would
    // pass and show nothing. The reset comes first because the statement holds the locators of its
    // last execution until it is destroyed.
    EXPECT_GT(Count(s.Journal(), "OCIDescriptorAlloc type=50"), 0u);
    EXPECT_EQ(Count(s.Journal(), "OCIDescriptorAlloc type=50"), Count(s.Journal(), "OCIDescriptorFree type=50"));
  });
}

// A CLOB memo (length 11) gets temporary CLOBs, a BLOB memo temporary BLOBs,
// each bound as its kind. The statement executed again frees the last
// arrays once; a row past an array has no locator to write into.
TEST(OracleArray, MemoRowsGetTemporaryLobsOfTheirKind) {
  struct {
    msint16 len;
    const char* create;
    const char* bind;
  } cases[] = {{10, "lobtype=1 cache=1 duration=10", "OCIBindByPos pos=2 dty=113 size=8"},
               {11, "lobtype=2 cache=1 duration=10", "OCIBindByPos pos=2 dty=112 size=8"}};
  for (auto& c : cases) {
    RunIsolated([&] {
      tOraSession s(std::string("stmt ^INSERT\ntype 3\n") + kOracle19);
      ASSERT_TRUE(s.Connect());
      s.Clear();
      tArray<tField> fields;
      tField code("CODE", 'C', 3, 0, true), memo("M", 'M', c.len, 0, true);
      fields.Add(&code);
      fields.Add(&memo);
      auto st = NewStmt(s);
      // Two passes of two rows give four temporary LOBs and two binds. The second pass runs on the
      // same statement, so the arrays of the first have to be freed before new ones take their
      // place.
      for (int pass = 0; pass < 2; ++pass) {
        TMemoryStream data;
        for (const char* v : {"K1", "one", "K2", "two"}) Put(data, v);
        ASSERT_TRUE(st->ExecuteWithArrayParams("INSERT INTO T VALUES (:1,:2)", "r", fields, data, 2, false, 0, 0))
            << s.conn->LastErrorText().Str();
      }
      const std::string j = s.Journal();
      EXPECT_EQ(Count(j, std::string("OCILobCreateTemporary csid=0 csfrm=1 ") + c.create), 4u) << j;
      EXPECT_EQ(Count(j, c.bind), 2u) << j;
      tOCIStmt* oci = static_cast<tOracleStmt*>(st.get())->OCIStatement();
      ASSERT_TRUE(oci->Open());
      // Allocates two more locators for column 0, so rows 0 and 1 exist. Writing to row 1 works,
      // and row 2 must be refused instead of reaching past the array. With the four from the
      // passes this makes the six allocations and six frees counted at the end.
      ASSERT_TRUE(oci->BindLobArray(2, 0, SQLT_BLOB));
      EXPECT_TRUE(oci->WriteBlobElement("x", 1, 0, 1));
      EXPECT_FALSE(oci->WriteBlobElement("x", 1, 0, 2));
      st.reset();
      EXPECT_EQ(Count(s.Journal(), "OCIDescriptorAlloc type=50"), 6u);
      EXPECT_EQ(Count(s.Journal(), "OCIDescriptorFree type=50"), 6u) << s.Journal();
    });
  }
}

// With OracleODBC the ODBC statement follows the kind's table, on Tibero as
// on Oracle: a number parameter goes as its text, and a long text column is
// a memo of a result whose memos are bound and left out of one whose are not.
TEST(OracleStatement, OverODBCNumbersGoAsTextAndLongTextsAreMemos) {
  // Both kinds must behave alike here. Over OCI they differ in how a number is bound, but over
  // ODBC each sends 1.5 as the text 1.5000000000.
  for (const char* kind : {"ORACLE", "TIBERO"}) {
    RunIsolated([&] {
      tStandinFiles odbc(kind);
      // Has to be set, along with the scripted answers, before the connection is made and opened.
      // The version query is scripted because the Tibero rows give a product name and major
      // number.
      SetDBIniValue(kind, "OracleODBC", "1");
      odbc.Script(
          "when select * from v$version\ncolumns NAME VARCHAR 64, VALUE VARCHAR 64\n"
          "row PRODUCT_NAME|Tibero\nrow PRODUCT_MAJOR|7\n"
          "when SELECT A, T FROM T1\ncolumns A CHAR 4, T LONGVARCHAR 200\nrow ab|a long text\n");
      std::unique_ptr<tOracleConnection> conn(static_cast<tOracleConnection*>(
          GetNewDBConnection(kind, "DB1", "scott", "tiger", false, false)));
      ASSERT_TRUE(conn->Connect()) << conn->LastErrorText().Str();
      std::unique_ptr<tStatement> st(conn->GetNewStatement());
      const double n = 1.5;
      tAutoArray<tBindParam> p;
      p.Add(new tBindParam('N', &n, 8));
      odbc.ClearJournal();
      ASSERT_TRUE(st->ExecuteWithParams("UPDATE T1 SET N = ?", p, "r")) << conn->LastErrorText().Str();
      EXPECT_TRUE(Has(odbc.Statements(), "PARAM 1 C=1 SQL=1 '1.5000000000'\n")) << kind << "\n" << odbc.Journal();

      for (bool lobs : {true, false}) {
        // The raw pointer gives access to the ODBC statement's own members, while own, declared
        // right after it, deletes the object at the end of each pass.
        auto* q = static_cast<tODBCStatement*>(conn->GetNewStatement());
        std::unique_ptr<tStatement> own(q);
        q->SetBindLobFields(lobs);
        ASSERT_TRUE(q->Execute("SELECT A, T FROM T1", "r", true, false)) << conn->LastErrorText().Str();
        // The query returns two columns in both passes. With LOB binding off, the long text column
        // T is dropped from the field list, so A is the single field left.
        ASSERT_EQ(q->FieldCount(), lobs ? 2 : 1) << kind << " " << lobs;
        EXPECT_EQ(q->FieldList()[0].field_type, 'C');
        if (lobs) {
          EXPECT_EQ(q->FieldList()[1].field_type, 'M');
        }
      }
    });
  }
}
