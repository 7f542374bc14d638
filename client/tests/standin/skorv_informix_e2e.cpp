// An Informix environment end to end: libskorv.so, the server program and
// the Informix driver on the scripted ODBC library (the server inherits the
// script and journal variables). Each step's reply, and Informix's
// statements in the journal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "client/tests/standin/standin_server.h"

namespace {

// The database as the script answers it: table T1 (A VARCHAR(6) NOT NULL,
// B FLOAT NOT NULL, D_E_L_E_T_ CHAR(1), R_E_C_N_O_ INTEGER) with three rows,
// its record-number key T1_PK and the index T1A on A.
const char* const kScript = R"(info 13 string ol_srv
when select dbinfo('sessionid') as param_session from systables where tabid = 1
columns PARAM_SESSION INTEGER 10
row 57
when SELECT FIRST 1 DBINFO('dbhostname') FROM systables
columns H VARCHAR 128
row ifxhost.invalid
when SELECT coltype FROM syscolumns INNER JOIN systables*
columns T SMALLINT 5
row 258
when SELECT PROCNAME FROM SYSPROCEDURES WHERE UPPER(PROCNAME) = 'MSCHARINDEX'
columns P VARCHAR 128
row mscharindex
when SELECT ncols from systables where tabtype = 'T' and tabname = 't1'
columns N SMALLINT 5
row 4
when select colname as colname, collength, coltype, colno from systables a, syscolumns b where a.tabname = 't1'*
columns COLNAME VARCHAR 128, COLLENGTH INTEGER 10, COLTYPE SMALLINT 5, COLNO SMALLINT 5
row a|6|269|1
row b|8|259|2
row d_e_l_e_t_|1|256|3
row r_e_c_n_o_|4|258|4
when SELECT nindexes from systables where tabtype = 'T' and tabname = 't1'
columns N SMALLINT 5
row 2
when select b.idxname, b.owner*
columns IDXNAME VARCHAR 128, OWNER VARCHAR 32, TABID INTEGER 10, P1 SMALLINT 5, P2 SMALLINT 5, P3 SMALLINT 5
row t1_pk|dbuser|101|4|0|0
row t1a|dbuser|101|1|4|0
when SELECT MAX(R_E_C_N_O_) FROM T1
columns M INTEGER 10
row 3
when SELECT R_E_C_N_O_ FROM T1*
columns R_E_C_N_O_ INTEGER 10
row 1
row 2
row 3
when SELECT R_E_C_N_O_, D_E_L_E_T_, A FROM T1 WHERE*
columns R_E_C_N_O_ INTEGER 10, D_E_L_E_T_ CHAR 1, A VARCHAR 6
row 1| |abc
when SELECT A,B,*FROM T1 TBL WHERE*
columns A VARCHAR 6, B DOUBLE 15, D_E_L_E_T_ CHAR 1, R_E_C_N_O_ INTEGER 10
row abc|1.5| |1
when INSERT INTO T1*
count 1
when UPDATE T1*
count 1
when SELECT A, B FROM T1 ORDER BY A
columns A CHAR 6, B DOUBLE 15
row abc|1.5
row xy|2
)";

class SkorvInformix : public velmorix::testing::tSkorvStandinTest {
 protected:
  void SetUp() override { StartOn("INFORMIX", kScript); }
};

TEST_F(SkorvInformix, TableRoadAndQueryOnTheStandin) {
  std::string j = Since();
  EXPECT_NE(j.find("EXEC SET ISOLATION TO DIRTY READ\nSTMTATTR 2 1\nEXEC SET LOCK MODE TO WAIT\n"),
            std::string::npos)
      << j;
  EXPECT_EQ(j.find("secret"), std::string::npos);

  const H_File w = v40ZQ_Open(h, const_cast<char*>("T1"), false, false);
  ASSERT_GT(w, 0) << Error() << server->Output();
  j = Since();
  EXPECT_NE(j.find("EXEC SELECT ncols from systables where tabtype = 'T' and tabname = 't1'\n"),
            std::string::npos)
      << j;
  // The record-number index exists: no key is added.
  EXPECT_EQ(j.find("ADD CONSTRAINT PRIMARY KEY"), std::string::npos) << j;

  // Top and skip: windows in record-number order, the record read bound.
  ASSERT_EQ(v40ZQ_First(h, w, nullptr, 0), 0) << Error();
  EXPECT_EQ(v40ZQ_RecNo(h, w), 1);
  ASSERT_EQ(v40ZQ_Skip(h, w, nullptr, 1, 0), 0) << Error();
  EXPECT_EQ(v40ZQ_RecNo(h, w), 2);
  j = Since();
  EXPECT_NE(j.find("EXEC SELECT R_E_C_N_O_ FROM T1"), std::string::npos) << j;
  EXPECT_NE(j.find("FROM T1 TBL WHERE TBL.R_E_C_N_O_ = ?\n"), std::string::npos) << j;

  // A seek on the index of A: the value bound, the key columns selected.
  ASSERT_EQ(v40ZQ_SetKey(h, w, 2), 0) << Error();
  v40ZQ_InitRecord(h, w, nullptr);
  v40ZQ_SetInternalFld(h, w, "A", "abc");
  EXPECT_EQ(v40ZQ_Seek(h, w, nullptr, 1, 0, 0, 6, 0), 0) << Error();
  EXPECT_EQ(v40ZQ_RecNo(h, w), 1);
  j = Since();
  EXPECT_NE(j.find("PREPARE SELECT R_E_C_N_O_, D_E_L_E_T_, A FROM T1 WHERE  A  = ? ORDER BY "
                   "A,R_E_C_N_O_\n"),
            std::string::npos)
      << j;

  // An append, and an update under a lock: a quote in the value is bound as it is.
  v40ZQ_InitRecord(h, w, nullptr);
  v40ZQ_SetInternalFld(h, w, "A", "new");
  EXPECT_EQ(v40ZQ_Write(h, w, nullptr), 0) << Error();
  j = Since();
  EXPECT_NE(j.find("INSERT INTO T1"), std::string::npos) << j;
  ASSERT_EQ(v40ZQ_ChainR(h, w, nullptr, 1, 0), 0) << Error();
  ASSERT_EQ(v40ZQ_Lock(h, w, 1), 0) << Error();
  v40ZQ_SetInternalFld(h, w, "A", "o'k");
  EXPECT_EQ(v40ZQ_UpdateR(h, w, nullptr, 1), 0) << Error();
  EXPECT_EQ(v40ZQ_UnLock(h, w, 1), 0);
  j = Since();
  EXPECT_NE(j.find("PREPARE UPDATE T1 SET A = ? WHERE R_E_C_N_O_ = ?\n"), std::string::npos) << j;
  EXPECT_NE(j.find("PARAM 1 C=1 SQL=1 'o'k   '\nPARAM 2 C=8 SQL=8 1\n"), std::string::npos) << j;
  EXPECT_EQ(v40ZQ_Close(h, w), 0);

  // A query as a read-only cursor: character columns padded to their width.
  const H_File q = v40ZQ_Query(h, const_cast<char*>("SELECT A, B FROM T1 ORDER BY A"));
  ASSERT_GT(q, 0) << Error();
  ASSERT_EQ(v40ZQ_First(h, q, nullptr, 0), 0) << Error();
  EXPECT_EQ(std::string(v40ZQ_GetInternalFld(h, q, "A"), 6), "abc   ");
  ASSERT_EQ(v40ZQ_Skip(h, q, nullptr, 1, 0), 0) << Error();
  EXPECT_EQ(std::string(v40ZQ_GetInternalFld(h, q, "A"), 6), "xy    ");
  EXPECT_EQ(v40ZQ_Close(h, q), 0);

  // The end of the session removes its parameters.
  v40ZQ_DisConnect(h);
  v40ZQ_Release(h);
  h = nullptr;
  for (int i = 0; i < 100 && j.find("DISCONNECT") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    j += Since();
  }
  EXPECT_NE(j.find("EXEC DELETE FROM ZIX_PARAM WHERE PARAM_SESSION = 57\n"), std::string::npos)
      << j;
}

// A refused COMMIT WORK reaches the client as a failure with the database's
// text; the transaction goes on and commits once the database lets it.
TEST_F(SkorvInformix, RefusedCommitIsAFailureAtTheClient) {
  std::ofstream(script) << kScript
                        << "once COMMIT WORK\nerror 40001 -263 could not lock row\n"
                           "once ROLLBACK WORK\nerror 25000 -255 not in transaction\n";
  ASSERT_EQ(v40ZQ_StrCmtCtl(h), 0) << Error();
  EXPECT_NE(v40ZQ_Commit(h, const_cast<char*>("first")), 0);
  EXPECT_NE(Error().find("could not lock row"), std::string::npos) << Error();
  EXPECT_NE(v40ZQ_Rollbk(h), 0);
  EXPECT_NE(Error().find("not in transaction"), std::string::npos) << Error();
  EXPECT_EQ(v40ZQ_Commit(h, const_cast<char*>("again")), 0) << Error();
  EXPECT_EQ(v40ZQ_EndCmtCtl(h), 0) << Error();
  std::string ends;
  const std::string j = Since();
  for (size_t p = 0; (p = j.find("EXEC ", p)) != std::string::npos; ++p)
    if (j.compare(p, 11, "EXEC COMMIT") == 0 || j.compare(p, 13, "EXEC ROLLBACK") == 0)
      ends += j.substr(p, j.find('\n', p) + 1 - p);
  EXPECT_EQ(ends, "EXEC COMMIT WORK\nEXEC ROLLBACK WORK\nEXEC COMMIT WORK\n") << j;
}

// A dropped table takes its registry rows under every owner prefix with it.
TEST_F(SkorvInformix, DroppedTableLeavesNoRegistryRows) {
  Since();
  EXPECT_EQ(v40ZQ_DeleteFile(h, "T1"), 0) << Error();
  const std::string j = Since();
  const size_t drop = j.find("EXEC DROP TABLE");
  ASSERT_NE(drop, std::string::npos) << j;
  std::string sent;
  std::stringstream in(j.substr(drop));
  for (std::string line; std::getline(in, line);)
    if (line.rfind("EXEC ", 0) == 0) sent += line + "\n";
  EXPECT_NE(sent.find("EXEC DELETE FROM ZIX_FIELD WHERE FIELD_TABLE LIKE '%.T1'\nEXEC COMMIT WORK\n"),
            std::string::npos)
      << sent;
}

// Emptying a temporary table drops it and creates it again from the
// session's definition.
TEST_F(SkorvInformix, ClearedTemporaryTableIsCreatedAgain) {
  H_CrtStr d = v40ZQ_GetCreateStruct(1, true, false);
  v40ZQ_SetCreateField(d, 0, const_cast<char*>("A"), 'C', 6, 0, 0);
  ASSERT_EQ(v40ZQ_CreateFile(h, const_cast<char*>("#TT"), d), 0) << Error();
  const H_File w = v40ZQ_Open(h, const_cast<char*>("#TT"), false, false);
  ASSERT_GT(w, 0) << Error();
  Since();
  EXPECT_EQ(v40ZQ_Clear(h, w), 0) << Error();
  // The table's own statements (the server's other sessions share the journal).
  std::string sent;
  std::stringstream in(Since());
  for (std::string line; std::getline(in, line);)
    if (line.rfind("EXEC ", 0) == 0 && line.find("TMPTT_57") != std::string::npos)
      sent += line + "\n";
  EXPECT_EQ(sent,
            "EXEC DROP TABLE TMPTT_57\n"
            "EXEC CREATE TEMP TABLE TMPTT_57(A VARCHAR(6) DEFAULT '      ' NOT NULL, D_E_L_E_T_ "
            "VARCHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ SERIAL NOT NULL PRIMARY KEY, R_E_C_D_E_L_ "
            "BIGINT DEFAULT 0 NOT NULL)\n"
            // The cursor starts again at the top.
            "EXEC SELECT R_E_C_N_O_ FROM TMPTT_57 WHERE R_E_C_N_O_  > 0 ORDER BY R_E_C_N_O_\n");
  EXPECT_EQ(v40ZQ_Close(h, w), 0);
}

}  // namespace
