// The client library against the real server program and PostgreSQL, as an
// application uses it: only the exported C functions of libskorv.so. The
// database is checked with psql, outside the code under test.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>

#include "client/tests/pg/skorvpg.h"

namespace velmorix::testing {
namespace {

using namespace skorvpg;

// Runs tests against one server process that the suite starts once and shares, so a test that
// crashed the server would take the later ones with it. Each test makes its own table with a known
// row count, opens one or two connections to the server's port, works through a numbered work area
// and compares return codes, the client's record image and, for writes, the rows psql sees. The
// soft lock tests need a strict order: position, soft-lock, edit locally, let the second
// connection change the row, then flush. The session parameter test at the end starts a server of
// its own because it needs another database connection string.
class SkorvE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Without a database no server is created, so server stays null and started stays false; SetUp
    // then skips each test.
    if (!Db().ok) return;
    server = new tServerProcess(ServerIni(FixtureConnection()), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    // The result is kept instead of checked here, so that SetUp can fail every test with the
    // server's output.
    started = server->Start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    // The skip has to come before the check of started: it returns from SetUp, and without a
    // database the server pointer in the next line is null.
    if (!Db().ok) GTEST_SKIP() << Db().why;
    ASSERT_TRUE(started) << server->Output();
  }

  // The qualified call is needed. A plain MakeTable would find this member itself and recurse
  // without end.
  static std::string MakeTable(const char* tag, int rows) { return skorvpg::MakeTable(tag, rows); }

  // The table cursor gains locks and writes in its own issue; until then
  // the server answers -25 to a lock of an existing record.
  static bool CursorLocks(tConn& c, H_File w) {
    // Probes with record 1, so the table needs at least one row. Just -25 means no locks; any
    // other code, such as -31 for a record held elsewhere, gives true.
    const short rc = v40ZQ_Lock(c.h, w, 1);
    if (rc == -25) return false;
    // The probe must leave nothing held, or a later lock of record 1 by the second connection
    // would get -31.
    v40ZQ_UnLock(c.h, w, 1);
    return true;
  }

  // A soft-locks record 1 of t and keeps `amount` (and "mine" as NAME when
  // asked) on the client; B then changes NAME to "other" in the database.
  // False when the table cursor has no locks yet.
  static bool SoftEditAgainstB(tConn& a, H_File w, tConn& b, H_File wb, double amount, bool name) {
    if (!CursorLocks(a, w)) return false;
    // The checks in this helper are EXPECT, since ASSERT cannot be used in a function that returns
    // a value. A failed step therefore does not stop the helper, and the caller has to look at
    // HasFailure afterwards.
    EXPECT_EQ(v40ZQ_ChainR(a.h, w, nullptr, 1, 0), 0);
    EXPECT_EQ(v40ZQ_SoftLock(a.h, w, 1, -1), 0);
    // The call takes no length, so the text is padded to the full 12 characters of NAME: "mine"
    // and 8 blanks.
    if (name) v40ZQ_SetInternalFld(a.h, w, "NAME", "mine        ");
    // A numeric field is passed as the 8 raw bytes of a double, not as text.
    v40ZQ_SetInternalFld(a.h, w, "AMOUNT", reinterpret_cast<const char*>(&amount));
    EXPECT_EQ(v40ZQ_UpdateR(a.h, w, nullptr, 1), 0) << "kept on the client";
    // A's soft lock does not stop B from taking the ordinary lock; that is what makes the conflict
    // possible.
    EXPECT_EQ(v40ZQ_Lock(b.h, wb, 1), 0);
    v40ZQ_SetInternalFld(b.h, wb, "NAME", "other       ");
    EXPECT_EQ(v40ZQ_UpdateR(b.h, wb, nullptr, 1), 0);
    // B lets go before A flushes, so the flush meets a changed record and not a held lock.
    EXPECT_EQ(v40ZQ_UnLock(b.h, wb, 1), 0);
    return true;
  }

  static tServerProcess* server;
  static bool started;
};
tServerProcess* SkorvE2E::server = nullptr;
bool SkorvE2E::started = false;

TEST_F(SkorvE2E, ConnectAnswersServerTypeBuildAndVersion) {
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0) << server->Output();
  EXPECT_EQ(v40ZQ_IsConnected(c.h), 1);
  char text[SKORV_SERVER_TEXT];
  EXPECT_EQ(v40ZQ_GetServerType(c.h, text), 0);
  EXPECT_NE(text[0], '\0');
  char build[SKORV_SHORT_TEXT];
  EXPECT_EQ(v40ZQ_GetBuild(c.h, build), 0);
  EXPECT_STREQ(build, "20240224");
  EXPECT_EQ(v40ZQ_Version(c.h, build), 0);
  EXPECT_STREQ(build, "24.1.1.0");
  EXPECT_EQ(v40ZQ_GetBuild2(c.h, build), 0);
  // GetBuild2 answers the same build text followed by a dash and more; what comes after the dash
  // is left unchecked.
  EXPECT_EQ(std::string(build).substr(0, 9), "20240224-");
  v40ZQ_DisConnect(c.h);
  EXPECT_EQ(v40ZQ_IsConnected(c.h), 0);
  // The handle outlives the disconnect and can still be passed to calls, which then answer -2.
  EXPECT_EQ(v40ZQ_GetBuild(c.h, build), -2) << "a disconnected handle sends nothing";
  EXPECT_EQ(v40ZQ_Open(c.h, const_cast<char*>("x"), false, false), -2);
}

TEST_F(SkorvE2E, RefusalsGiveTheirCodes) {
  {
    tConn bad(server->port, "POSTGRES/NOSUCHENV");
    EXPECT_LT(bad.rc, 0);
    // -2 is also the code for no connection at all, as the next block shows, so a refusal must be
    // told apart from it.
    EXPECT_NE(bad.rc, -2) << "the server refused, it did not vanish";
    EXPECT_EQ(v40ZQ_IsConnected(bad.h), 0);
  }
  {
    tConn down(velmorix::testing::FreeLoopbackPort());
    EXPECT_EQ(down.rc, -2);
  }
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  EXPECT_EQ(v40ZQ_Open(c.h, const_cast<char*>("sk_no_such_table"), false, false) < 0, true);
  // Starts empty, so that a non-empty text afterwards can only come from GetError.
  char text[200] = "";
  EXPECT_GT(v40ZQ_GetError(c.h, text, sizeof text), 0);
  EXPECT_NE(text[0], '\0');
}

TEST_F(SkorvE2E, NavigationAndFieldsOfEveryType) {
  const std::string t = MakeTable("nav", 5);
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>(t.c_str()), false, false);
  ASSERT_GT(w, 0) << server->Output();
  EXPECT_EQ(v40ZQ_GetTotalRecs(c.h, w), 5);

  // Field descriptions: the numeric column is reported as 'F' of length 8.
  bool sawNumeric = false, sawChar = false;
  // Column numbers start at 0 here, while GetInternalFldN below counts fields from 1.
  for (short i = 0; i < v40ZQ_GetColCount(c.h, w); ++i) {
    char name[130] = {}, type = 0;
    short len = 0, prc = 0, dec = 0;
    ASSERT_EQ(v40ZQ_GetFieldDesc2(c.h, w, i, name, &type, &len, &prc, &dec), 0);
    if (strcasecmp(name, "AMOUNT") == 0) {
      sawNumeric = true;
      EXPECT_EQ(type, 'F');
      EXPECT_EQ(len, 8);
    }
    if (strcasecmp(name, "NAME") == 0) {
      sawChar = true;
      EXPECT_EQ(type, 'C');
      EXPECT_EQ(len, 12);
    }
  }
  EXPECT_TRUE(sawNumeric && sawChar);
  // A column number out of range gives -13, and the null outputs are accepted along with it.
  EXPECT_EQ(v40ZQ_GetFieldDesc(c.h, w, -1, nullptr, nullptr, nullptr, nullptr, nullptr), -13);

  ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0);
  EXPECT_EQ(c.Field(w, "CODE", 6), "C00001");
  EXPECT_EQ(c.Field(w, "name", 12), "name 1");
  // Row n of a made table holds CODE C0000n, NAME "name n" and AMOUNT n + 0.5, so record 1 has
  // 1.5. The other tests count on these values.
  EXPECT_DOUBLE_EQ(c.Amount(w), 1.5);
  EXPECT_EQ(v40ZQ_RecNo(c.h, w), 1);
  // The field pointer stays valid and follows the record.
  const char* code = v40ZQ_GetInternalFld(c.h, w, "CODE");
  ASSERT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), 0);
  // Reads through the pointer taken on record 1 without asking for it again: the move to record 2
  // refilled the same buffer.
  EXPECT_EQ(Trimmed(code, 6), "C00002");
  EXPECT_EQ(v40ZQ_GetInternalFldN(c.h, w, 1), code);
  // Field numbers start at 1, so 0 names no field and gives null.
  EXPECT_EQ(v40ZQ_GetInternalFldN(c.h, w, 0), nullptr);

  ASSERT_EQ(v40ZQ_Last(c.h, w, nullptr, 0), 0);
  EXPECT_EQ(c.Field(w, "CODE", 6), "C00005");
  // The move past the last record answers -25 and leaves the work area at end of file, where the
  // record number is 5 + 1 = 6.
  EXPECT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), -25);
  EXPECT_EQ(v40ZQ_Eof(c.h, w), 1);
  EXPECT_EQ(v40ZQ_RecNo(c.h, w), 6) << "at end of file: count + 1";
  EXPECT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), -25) << "answered locally at end of file";
  // Going to a record by its number also works from end of file, and here the number is given as a
  // double.
  ASSERT_EQ(v40ZQ_ChainRDbl(c.h, w, nullptr, 3.0, 0), 0);
  EXPECT_EQ(c.Field(w, "CODE", 6), "C00003");
  EXPECT_DOUBLE_EQ(v40ZQ_RecNoDbl(c.h, w), 3.0);
  // Two back from record 3 is record 1, so the next step back runs into the beginning of the file.
  ASSERT_EQ(v40ZQ_Skip(c.h, w, nullptr, -2, 0), 0);
  EXPECT_EQ(c.Field(w, "CODE", 6), "C00001");
  EXPECT_EQ(v40ZQ_Skip(c.h, w, nullptr, -1, 0), -25);
  EXPECT_EQ(v40ZQ_Bof(c.h, w), 1);

  EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  // A closed work area gives -24 while the connection is still good; -2 is kept for a lost
  // connection.
  EXPECT_EQ(v40ZQ_Close(c.h, w), -24) << "the work area is gone";
  EXPECT_EQ(v40ZQ_First(c.h, w, nullptr, 0), -24);
}

TEST_F(SkorvE2E, KeysSeekAndFilters) {
  const std::string t = MakeTable("seek", 6);
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>(t.c_str()), false, false);
  ASSERT_GT(w, 0);
  char keys[SKORV_KEYS_TEXT];
  ASSERT_GE(v40ZQ_GetKeyNames(c.h, w, keys), 1) << "the open reply described no index";
  // Index orders in this table begin at 2: order 2 has the key expression, and order 1 answers
  // -14.
  EXPECT_EQ(v40ZQ_GetKeys(c.h, w, keys, 2), 0);
  EXPECT_NE(keys[0], '\0') << "the first index has a key expression";
  EXPECT_EQ(v40ZQ_GetKeys(c.h, w, keys, 1), -14);
  // The buffer still held the expression of order 2, so an empty text shows that the refused call
  // cleared it.
  EXPECT_STREQ(keys, "");
  EXPECT_EQ(v40ZQ_SetKeyC(c.h, w, "no_such_index"), -14);
  // The seeks below look for CODE values and need this order to be set first.
  ASSERT_EQ(v40ZQ_SetKey(c.h, w, 2), 0);

  // The four cases are an exact hit, a soft seek that hits exactly and so gives 0, a hard seek
  // beyond the last key C00006, which gives -25, and a soft seek between keys. In the last one a
  // blank sorts before the digits, so "C0000 " comes before C00001, and the seek stops there with
  // -28.
  struct tCase {
    const char* key;
    short soft;
    short rc;
    const char* found;  // CODE of the record in the image, "" when cleared
  } cases[] = {
      {"C00004", 0, 0, "C00004"},
      {"C00003", 1, 0, "C00003"},
      {"C00009", 0, -25, ""},
      // Not there: a soft seek lands on the next key and says it differs.
      {"C0000 ", 1, -28, "C00001"},
  };
  for (const tCase& k : cases) {
    // Clears what the previous case left in the record image, because the seek takes its key from
    // the fields of that image.
    v40ZQ_InitRecord(c.h, w, nullptr);
    v40ZQ_SetInternalFld(c.h, w, "CODE", k.key);
    const short rc = v40ZQ_Seek(c.h, w, nullptr, 1, 0, k.soft, 6, 0);
    EXPECT_EQ(rc, k.rc) << k.key;
    // After a miss CODE is empty, although the key was put there just before: the failed seek
    // clears the image.
    EXPECT_EQ(c.Field(w, "CODE", 6), k.found) << k.key;
  }
  // Seek2 takes the key as text, so the record image need not be filled first.
  EXPECT_EQ(v40ZQ_Seek2(c.h, w, const_cast<char*>("C00005"), 6, 0), 0) << server->Output();
  EXPECT_EQ(c.Field(w, "CODE", 6), "C00005");
}

TEST_F(SkorvE2E, FiltersSelectRecords) {
  const std::string t = MakeTable("filter", 6);
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>(t.c_str()), false, false);
  ASSERT_GT(w, 0);
  // An empty result is not an error of the filter.
  short trusted = 9;
  EXPECT_EQ(v40ZQ_ChgQueryEx(c.h, w, "'AMOUNT *GT 3'", &trusted), 0);
  // The 9 set above must have been replaced, which shows that the call fills its output.
  EXPECT_NE(trusted, 9);
  ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0);
  // The amounts run from 1.5 to 6.5, so the first one above 3 is 3.5, in record 3.
  EXPECT_DOUBLE_EQ(c.Amount(w), 3.5);
  EXPECT_EQ(v40ZQ_ChgQuery(c.h, w, "'AMOUNT *GT 1000'"), 0);
  // The filter that matches nothing was accepted with 0; the -25 comes from the move, which finds
  // no record.
  EXPECT_EQ(v40ZQ_First(c.h, w, nullptr, 0), -25);
  EXPECT_EQ(v40ZQ_ChgQuery(c.h, w, ""), 0);
  EXPECT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0);
}

TEST_F(SkorvE2E, AppendUpdateDeleteRecallReachTheDatabase) {
  const std::string t = MakeTable("wr", 2);
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>(t.c_str()), false, false);
  ASSERT_GT(w, 0);
  ASSERT_TRUE(CursorLocks(c, w));
  v40ZQ_InitRecord(c.h, w, nullptr);
  v40ZQ_SetInternalFld(c.h, w, "CODE", "W00001");
  v40ZQ_SetInternalFld(c.h, w, "NAME", "written     ");
  v40ZQ_SetInternalFld(c.h, w, "D_E_L_E_T_", " ");
  const double amount = 7.25;
  v40ZQ_SetInternalFld(c.h, w, "AMOUNT", reinterpret_cast<const char*>(&amount));
  ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << server->Output();
  // Write leaves the work area on the new record. The table had 2 rows, so its number is 3, and
  // the literal 3 in the queries below relies on that.
  const int recno = v40ZQ_RecNo(c.h, w);
  EXPECT_EQ(recno, 3);
  // psql uses a connection of its own, so seeing the row means that the append is already
  // committed.
  EXPECT_EQ(Psql("SELECT trim(name) || '|' || amount FROM " + t + " WHERE code = 'W00001'"), "written|7.25");

  v40ZQ_SetInternalFld(c.h, w, "NAME", "changed     ");
  ASSERT_EQ(v40ZQ_UpdateR(c.h, w, nullptr, recno), 0);
  EXPECT_EQ(Psql("SELECT trim(name) FROM " + t + " WHERE r_e_c_n_o_ = 3"), "changed");

  ASSERT_EQ(v40ZQ_DeleteR(c.h, w, recno), 0);
  // Deleting sets the mark in the client's image as well as in the database; the row itself stays,
  // which lets RecallR bring it back.
  EXPECT_EQ(c.Field(w, "D_E_L_E_T_", 1), "*");
  EXPECT_EQ(Psql("SELECT d_e_l_e_t_ FROM " + t + " WHERE r_e_c_n_o_ = 3"), "*");
  ASSERT_EQ(v40ZQ_RecallR(c.h, w, recno, nullptr), 0);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE r_e_c_n_o_ = 3 AND d_e_l_e_t_ = ' '"), "1");
}

TEST_F(SkorvE2E, LockContentionBetweenTwoConnections) {
  const std::string t = MakeTable("lock", 6);
  tConn a(server->port), b(server->port);
  ASSERT_EQ(a.rc, 0);
  ASSERT_EQ(b.rc, 0);
  const H_File wa = v40ZQ_Open(a.h, const_cast<char*>(t.c_str()), false, false);
  const H_File wb = v40ZQ_Open(b.h, const_cast<char*>(t.c_str()), false, false);
  ASSERT_GT(wa, 0);
  ASSERT_GT(wb, 0);
  ASSERT_TRUE(CursorLocks(a, wa));
  ASSERT_EQ(v40ZQ_Lock(a.h, wa, 2), 0);
  EXPECT_EQ(a.Field(wa, "CODE", 6), "C00002") << "the locked record is read again";
  // Connection a still holds record 2, and the refusal of a record lock held by another connection
  // is -31.
  EXPECT_EQ(v40ZQ_Lock(b.h, wb, 2), -31);
  char owner[SKORV_KEYS_TEXT] = "";
  // One held record, 2, is enough to refuse the whole list, even though 5 and 4 are free.
  EXPECT_EQ(v40ZQ_MultLock(b.h, wb, "5,2,4", owner), -31);
  EXPECT_NE(owner[0], '\0') << "the holder's text comes back";
  ASSERT_EQ(v40ZQ_UnLock(a.h, wa, 2), 0);
  EXPECT_EQ(v40ZQ_MultLock(b.h, wb, "5,2,4", owner), 0);
  // Shows that the list lock really took record 4 and not just the first of the list.
  EXPECT_EQ(v40ZQ_Lock(a.h, wa, 4), -31);
  EXPECT_EQ(v40ZQ_FLock(a.h, wa, 1) < 0, true) << "the table is partly locked by the other";
  // Records locked as a list are released one by one with the ordinary unlock.
  for (int r : {2, 4, 5}) EXPECT_EQ(v40ZQ_UnLock(b.h, wb, r), 0);
  EXPECT_EQ(v40ZQ_Lock(a.h, wa, 4), 0);
}

// Soft locks: A soft-locks record 1 and changes NAME and AMOUNT locally; B
// changes NAME in the database meanwhile; A's flush resolves by mode.
TEST_F(SkorvE2E, SoftLockFlushInEachMode) {
  // A changed NAME and AMOUNT, B changed NAME. Mode 0 refuses because the record changed at all,
  // and mode 1 because both changed the same field; both leave B's row, other|1.5. Mode 2 drops
  // A's NAME but writes its AMOUNT, giving other|9.7. Mode 3 lets A win on both, giving mine|9.7.
  struct tCase {
    short mode;
    short rc;
    const char* report;  // a line the report holds
    const char* name;    // NAME in the database afterwards
    const char* amount;  // AMOUNT in the database afterwards
  } cases[] = {
      {0, -19, "] was changed in database by another process.", "other", "1.5"},
      {1, -19, "] have changes conflict on field [NAME].", "other", "1.5"},
      {2, 0, "] conflicted field [NAME] value DISCARDED.", "other", "9.7"},
      {3, 0, "] conflicted field [NAME] value UPDATED.", "mine", "9.7"},
  };
  for (const tCase& k : cases) {
    SCOPED_TRACE(k.mode);
    const std::string t = MakeTable(("soft" + std::to_string(k.mode)).c_str(), 2);
    tConn a(server->port), b(server->port);
    ASSERT_EQ(a.rc, 0);
    const H_File w = v40ZQ_Open(a.h, const_cast<char*>(t.c_str()), false, false);
    const H_File wb = v40ZQ_Open(b.h, const_cast<char*>(t.c_str()), false, false);
    ASSERT_GT(w, 0);
    ASSERT_TRUE(CursorLocks(a, w));
    ASSERT_EQ(v40ZQ_ChainR(a.h, w, nullptr, 1, 0), 0);
    ASSERT_EQ(v40ZQ_SoftLock(a.h, w, 1, -1), 0);
    v40ZQ_SetInternalFld(a.h, w, "NAME", "mine        ");
    const double amount = 9.7;  // its first byte is not 0
    v40ZQ_SetInternalFld(a.h, w, "AMOUNT", reinterpret_cast<const char*>(&amount));
    ASSERT_EQ(v40ZQ_UpdateR(a.h, w, nullptr, 1), 0) << "kept on the client";
    // UpdateR returned 0, yet the row is as it was made: under a soft lock the edit waits for the
    // flush.
    EXPECT_EQ(Psql("SELECT trim(name) FROM " + t + " WHERE r_e_c_n_o_ = 1"), "name 1");
    // Moves away and back so that record 1 is fetched again, which would show "name 1" if the
    // local copy were not laid over it.
    ASSERT_EQ(v40ZQ_ChainR(a.h, w, nullptr, 2, 0), 0);
    ASSERT_EQ(v40ZQ_ChainR(a.h, w, nullptr, 1, 0), 0);
    EXPECT_EQ(a.Field(w, "NAME", 12), "mine") << "moves show the local copy";

    ASSERT_EQ(v40ZQ_Lock(b.h, wb, 1), 0);
    v40ZQ_SetInternalFld(b.h, wb, "NAME", "other       ");
    ASSERT_EQ(v40ZQ_UpdateR(b.h, wb, nullptr, 1), 0);
    ASSERT_EQ(v40ZQ_UnLock(b.h, wb, 1), 0);

    char* report = nullptr;
    char* released = nullptr;
    EXPECT_EQ(v40ZQ_SoftFlush(a.h, w, 0, k.mode, &report, &released), k.rc);
    // The report is filled for refused flushes too, since it names the conflict.
    ASSERT_NE(report, nullptr);
    EXPECT_NE(std::string(report).find(k.report), std::string::npos) << report;
    EXPECT_NE(std::string(report).find("SoftUpdate status ["), std::string::npos) << report;
    // The library allocates both texts, and the caller gives them back through FreeMem.
    v40ZQ_FreeMem(report);
    v40ZQ_FreeMem(released);
    EXPECT_EQ(Psql("SELECT trim(name) || '|' || amount FROM " + t + " WHERE r_e_c_n_o_ = 1"),
              std::string(k.name) + "|" + k.amount);
    char* list = nullptr;
    const short n = v40ZQ_SoftList(a.h, w, &list);
    if (k.rc == 0) {
      EXPECT_EQ(n, 0) << "a successful flush frees its soft locks";
    } else {
      // A refused flush keeps the soft lock, so record 1 is still listed and the application can
      // decide again.
      EXPECT_EQ(n, 1);
      ASSERT_NE(list, nullptr);
      EXPECT_STREQ(list, "1");
    }
    v40ZQ_FreeMem(list);
  }
}

// A changed value whose first byte is 0 (0.5 and 9.75 as doubles) is not
// written by the sparse soft flush; it must still reach the database, and
// B's change of a field A did not keep must survive the write.
TEST_F(SkorvE2E, SoftFlushWritesValuesBeginningWithAZeroByte) {
  // In the first case A leaves NAME alone, so nothing conflicts and even mode 1 merges both edits
  // into other|0.5. The other two repeat the NAME conflict under modes 2 and 3.
  struct tCase {
    double amount;
    short mode;
    bool changeName;  // A changes NAME too (B always does)
    const char* row;  // name|amount in the database afterwards
  } cases[] = {
      {0.5, 1, false, "other|0.5"},
      {9.75, 2, true, "other|9.75"},
      {9.75, 3, true, "mine|9.75"},
  };
  for (const tCase& k : cases) {
    SCOPED_TRACE(k.row);
    unsigned char first = 1;
    // On a little-endian machine the first byte is the lowest of the fraction. 0.5 and 9.75 are
    // short binary fractions and end in zero bytes; 9.7 has no finite binary form, and its lowest
    // byte is not zero.
    memcpy(&first, &k.amount, 1);
    ASSERT_EQ(first, 0) << "the case must begin with a zero byte";
    const std::string t = MakeTable(("softzero" + std::to_string(k.mode)).c_str(), 2);
    tConn a(server->port), b(server->port);
    ASSERT_EQ(a.rc, 0);
    const H_File w = v40ZQ_Open(a.h, const_cast<char*>(t.c_str()), false, false);
    const H_File wb = v40ZQ_Open(b.h, const_cast<char*>(t.c_str()), false, false);
    ASSERT_GT(w, 0);
    ASSERT_TRUE(SoftEditAgainstB(a, w, b, wb, k.amount, k.changeName));
    // Stops here if a step in the helper failed, since the flush result would mean nothing then.
    // It also reacts to failures of earlier cases, because it covers the whole test.
    ASSERT_FALSE(HasFailure());

    char* report = nullptr;
    EXPECT_EQ(v40ZQ_SoftFlush(a.h, w, 0, k.mode, &report, nullptr), 0) << (report ? report : "");
    ASSERT_NE(report, nullptr);
    EXPECT_NE(std::string(report).find(": 1 record(s) updated."), std::string::npos) << report;
    v40ZQ_FreeMem(report);
    EXPECT_EQ(Psql("SELECT trim(name) || '|' || amount FROM " + t + " WHERE r_e_c_n_o_ = 1"), k.row);
    EXPECT_EQ(Psql("SELECT trim(name) || '|' || amount FROM " + t + " WHERE r_e_c_n_o_ = 2"), "name 2|2.5")
        << "the other record is untouched";
    EXPECT_EQ(v40ZQ_ChainR(a.h, w, nullptr, 1, 0), 0);
    // Exact comparison is fine here, as 0.5 and 9.75 are represented exactly in a double.
    EXPECT_EQ(a.Amount(w), k.amount) << "the client shows what was written";
    // SoftList may be called without a list when just the count is wanted.
    EXPECT_EQ(v40ZQ_SoftList(a.h, w, nullptr), 0);
  }
}

TEST_F(SkorvE2E, SoftLockWithoutEditWritesNothing) {
  const std::string t = MakeTable("softnone", 2);
  tConn a(server->port);
  ASSERT_EQ(a.rc, 0);
  const H_File w = v40ZQ_Open(a.h, const_cast<char*>(t.c_str()), false, false);
  ASSERT_GT(w, 0);
  ASSERT_EQ(v40ZQ_ChainR(a.h, w, nullptr, 2, 0), 0);
  ASSERT_EQ(v40ZQ_SoftLock(a.h, w, 2, -1), 0);
  char* report = nullptr;
  char* released = nullptr;
  // With nothing edited the flush still releases the soft lock on record 2 and names it in both
  // texts.
  ASSERT_EQ(v40ZQ_SoftFlush(a.h, w, 0, 1, &report, &released), 0);
  ASSERT_NE(report, nullptr);
  EXPECT_STREQ(report,
               "No local record changes -- Nothing to do.\nSoftUpdate status [ZQ_NO_ERROR ] : 0 record(s) updated.\n"
               "SoftLocked released record(s) : 2");
  ASSERT_NE(released, nullptr);
  EXPECT_STREQ(released, "2");
  v40ZQ_FreeMem(report);
  v40ZQ_FreeMem(released);
  // The old pointer has been freed; null makes the next check show that the second flush supplied
  // its own report.
  report = nullptr;
  // The first flush released the only soft lock, so this one has none to work on and says so.
  EXPECT_EQ(v40ZQ_SoftFlush(a.h, w, 0, 1, &report, nullptr), 0);
  ASSERT_NE(report, nullptr);
  EXPECT_STREQ(report, "No SoftLocks - Nothing to do.");
  v40ZQ_FreeMem(report);
}


TEST_F(SkorvE2E, AdministrationClientConnectsToTheMonitorService) {
  // The manager handle is made for a port first and gets the host at connect. It is the same port
  // the application connections use.
  H_Zix m = ZQ_GetManager(short(server->port));
  const short rc = ZQ_ConnectManager(m, const_cast<char*>("127.0.0.1"));
  ASSERT_EQ(rc, 0) << server->Output();
  EXPECT_EQ(ZQ_ManagerIsConnected(m), 1);
  char build[SKORV_SHORT_TEXT];
  // Calls for ordinary connections, like GetBuild, also take a manager handle.
  EXPECT_EQ(v40ZQ_GetBuild(m, build), 0);
  EXPECT_STREQ(build, "20240224");
  EXPECT_EQ(ZQ_DisconnectManager(m), 0);
  EXPECT_EQ(ZQ_ManagerIsConnected(m), 0);
  // The handle survives the disconnect and has to be released separately.
  EXPECT_EQ(ZQ_ReleaseManager(m), 0);
}

// Session parameters hold any text, backslashes and quotes too, on a
// database connection that reads backslashes in literals as escapes
// (standard_conforming_strings off).
TEST(SkorvSessionParams, AnyTextWhateverTheDatabaseReadsInLiterals) {
  // This is a plain TEST without the fixture's SetUp, so it has to do the database check itself.
  if (!Db().ok) GTEST_SKIP() << Db().why;
  tServerProcess server(
      ServerIni(FixtureConnection() + ";ConnSettings=SET+standard_conforming_strings+TO+off"),
      VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(server.Start()) << server.Output();
  tConn c(server.port);
  ASSERT_EQ(c.rc, 0) << server.Output();
  // The server's connection reads literals the old way.
  const H_File q = v40ZQ_Query(c.h, const_cast<char*>("SELECT current_setting('standard_conforming_strings')::char(3) AS scs"));
  // Proves the setting took effect; with it on, the cases below would pass without testing
  // backslash escapes.
  ASSERT_GT(q, 0) << server.Output();
  ASSERT_EQ(v40ZQ_First(c.h, q, nullptr, 0), 0);
  EXPECT_EQ(c.Field(q, "SCS", 3), "off");
  v40ZQ_Close(c.h, q);

  // The process id keeps these names apart from rows of other runs in the same parameter table.
  const std::string tag = "scs" + std::to_string(getpid());
  // Where backslashes escape, a final backslash would swallow the closing quote. In the second
  // value, doubling the quote alone gives \'' : the first quote is escaped, the second ends the
  // literal, and the rest would be read as SQL. The third case puts the same pair into the name.
  const struct {
    std::string name, value;
  } cases[] = {
      {tag + "_end", "ends in \\"},
      {tag + "_quote", "a\\', 'x') --"},
      {tag + "_both\\'", "it's"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_EQ(v40ZQ_SetParam(c.h, k.name.c_str(), k.value.c_str()), 0) << server.Output();
    // Set again: the row of the name is updated, not doubled.
    ASSERT_EQ(v40ZQ_SetParam(c.h, k.name.c_str(), k.value.c_str()), 0) << server.Output();
  }
  // The rows are joined in name order, both, end, quote, so a name stored twice by the repeated
  // SetParam would show up as an extra entry.
  EXPECT_EQ(Psql("SELECT string_agg(rtrim(param_name) || '=' || rtrim(param_value), '|' ORDER BY param_name) "
                 "FROM zix_param WHERE param_name LIKE '" + tag + "%'"),
            tag + "_both\\'=it's|" + tag + "_end=ends in \\|" + tag + "_quote=a\\', 'x') --");
}

}  // namespace
}  // namespace velmorix::testing
