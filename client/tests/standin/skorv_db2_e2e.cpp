// A DB2 environment end to end: libskorv.so, the server program and the DB2
// driver on the scripted ODBC library (the server inherits the script and
// journal variables). Each step's reply, and DB2's statements in the journal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "client/tests/standin/standin_server.h"

namespace {

// The session's facts and the head of the column description every script
// answers with; the column rows follow.
const std::string kSessionAndColumns = R"(info 18 string 11.05.0800
info 13 string dbhost
when select application_id() AS APPLID from sysibm.sysdummy1
columns APPLID VARCHAR 128
row *LOCAL.db2inst1.240224120000
when SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS  FROM SYSCAT.COLUMNS*
columns COLNAME VARCHAR 128, TYPENAME VARCHAR 128, LENGTH INTEGER 10, IDENTITY CHAR 1, NULLS CHAR 1
)";

// The database as the script answers it: table T1 (A VARCHAR(6), B DOUBLE,
// D_E_L_E_T_, R_E_C_N_O_) with three rows and the index T1A on A.
const std::string kScript = kSessionAndColumns + R"(row A|VARCHAR|6|N|N
row B|DOUBLE|8|N|N
row D_E_L_E_T_|VARCHAR|1|N|N
row R_E_C_N_O_|INTEGER|4|N|N
when SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS FROM SYSCAT.INDEXES*
columns INDNAME VARCHAR 128, INDSCHEMA VARCHAR 128, IID SMALLINT 5, REVERSE_SCANS CHAR 1
row T1A|DBUSER|4|Y
row T1_PK|DBUSER|3|Y
once SELECT COLNAME FROM SYSCAT.INDEXCOLUSE*
columns COLNAME VARCHAR 128
row A
row R_E_C_N_O_
once SELECT COLNAME FROM SYSCAT.INDEXCOLUSE*
columns COLNAME VARCHAR 128
row R_E_C_N_O_
when SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES *
columns FNAMF1 VARCHAR 128
row T1
when SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1*
columns M INTEGER 10
row 3
when SELECT*R_E_C_N_O_ FROM DBUSER.T1 WHERE*FETCH FIRST*
columns R_E_C_N_O_ INTEGER 10
row 1
row 2
row 3
when SELECT R_E_C_N_O_, D_E_L_E_T_, A FROM DBUSER.T1 WHERE*
columns R_E_C_N_O_ INTEGER 10, D_E_L_E_T_ VARCHAR 1, A VARCHAR 6
row 1| |abc
when SELECT A,B,*FROM DBUSER.T1 TBL WHERE*
columns A VARCHAR 6, B DOUBLE 15, D_E_L_E_T_ VARCHAR 1, R_E_C_N_O_ INTEGER 10
row abc|1.5| |1
when INSERT INTO DBUSER.T1*
count 1
when UPDATE DBUSER.T1*
count 1
when SELECT A, B FROM DBUSER.T1 ORDER BY A
columns A VARCHAR 6, B DOUBLE 15
row abc|1.5
row xyz|2
)";

class SkorvDb2 : public velmorix::testing::tSkorvStandinTest {
 protected:
  void SetUp() override { StartOn("DB2", kScript.c_str()); }
};

TEST_F(SkorvDb2, TableRoadQueryAndBulkInsertOnTheStandin) {
  std::string j = Since();
  EXPECT_NE(j.find("EXEC select application_id() AS APPLID from sysibm.sysdummy1\n"),
            std::string::npos)
      << j;
  EXPECT_EQ(j.find("secret"), std::string::npos);

  const H_File w = v40ZQ_Open(h, const_cast<char*>("T1"), false, false);
  ASSERT_GT(w, 0) << Error() << server->Output();
  j = Since();
  EXPECT_NE(j.find("PREPARE SELECT COLNAME,TYPENAME,LENGTH,IDENTITY,NULLS  FROM SYSCAT.COLUMNS"),
            std::string::npos)
      << j;

  // Top and skip read through FETCH FIRST windows.
  ASSERT_EQ(v40ZQ_First(h, w, nullptr, 0), 0) << Error();
  EXPECT_EQ(v40ZQ_RecNo(h, w), 1);
  ASSERT_EQ(v40ZQ_Skip(h, w, nullptr, 1, 0), 0) << Error();
  j = Since();
  EXPECT_NE(j.find(" FETCH FIRST 40 ROWS ONLY OPTIMIZE FOR 40 ROWS FOR READ ONLY\n"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("FROM DBUSER.T1 TBL WHERE TBL.R_E_C_N_O_ "), std::string::npos) << j;

  // A seek on the index of A.
  ASSERT_EQ(v40ZQ_SetKey(h, w, 2), 0) << Error();
  v40ZQ_InitRecord(h, w, nullptr);
  v40ZQ_SetInternalFld(h, w, "A", "abc");
  EXPECT_EQ(v40ZQ_Seek(h, w, nullptr, 1, 0, 0, 6, 0), 0) << Error();
  j = Since();
  EXPECT_NE(j.find("EXEC SELECT R_E_C_N_O_, D_E_L_E_T_, A FROM DBUSER.T1 WHERE  A  = 'abc   ' "
                   "ORDER BY A,R_E_C_N_O_ FETCH FIRST 40 ROWS ONLY OPTIMIZE FOR 40 ROWS FOR READ "
                   "ONLY\n"),
            std::string::npos)
      << j;
  EXPECT_EQ(v40ZQ_RecNo(h, w), 1);

  // An append, and an update under a lock.
  v40ZQ_InitRecord(h, w, nullptr);
  v40ZQ_SetInternalFld(h, w, "A", "new");
  EXPECT_EQ(v40ZQ_Write(h, w, nullptr), 0) << Error();
  j = Since();
  EXPECT_NE(j.find("INSERT INTO DBUSER.T1"), std::string::npos) << j;
  ASSERT_EQ(v40ZQ_ChainR(h, w, nullptr, 1, 0), 0) << Error();
  ASSERT_EQ(v40ZQ_Lock(h, w, 1), 0) << Error();
  v40ZQ_SetInternalFld(h, w, "A", "upd");
  EXPECT_EQ(v40ZQ_UpdateR(h, w, nullptr, 1), 0) << Error();
  EXPECT_EQ(v40ZQ_UnLock(h, w, 1), 0);
  j = Since();
  EXPECT_NE(j.find("EXEC UPDATE DBUSER.T1 SET A = 'upd   ' WHERE R_E_C_N_O_ = 1\n"),
            std::string::npos)
      << j;
  EXPECT_EQ(v40ZQ_Close(h, w), 0);

  // A bulk insert: the record numbers are pushed, the values bound column-wise.
  std::string data;
  auto put = [&](int32_t v) { data.append(reinterpret_cast<const char*>(&v), 4); };
  put(2);
  put(1);
  for (const char* v : {"b1", "b2"}) {
    put(int32_t(std::strlen(v)));
    data += v;
  }
  EXPECT_EQ(v40ZQ_DBInsert(h, const_cast<char*>("T1"), const_cast<char*>("A"), data.data(),
                           int(data.size())),
            0)
      << Error();
  j = Since();
  EXPECT_NE(j.find("STMTATTR 22 2\n"), std::string::npos) << j;
  EXPECT_NE(j.find("'b1'"), std::string::npos) << j;
  EXPECT_NE(j.find("'b2'"), std::string::npos) << j;

  // A query as a read-only cursor.
  const H_File q = v40ZQ_Query(h, const_cast<char*>("SELECT A, B FROM DBUSER.T1 ORDER BY A"));
  ASSERT_GT(q, 0) << Error();
  ASSERT_EQ(v40ZQ_First(h, q, nullptr, 0), 0) << Error();
  EXPECT_EQ(std::string(v40ZQ_GetInternalFld(h, q, "A"), 3), "abc");
  ASSERT_EQ(v40ZQ_Skip(h, q, nullptr, 1, 0), 0) << Error();
  EXPECT_EQ(std::string(v40ZQ_GetInternalFld(h, q, "A"), 3), "xyz");
  EXPECT_EQ(v40ZQ_Close(h, q), 0);
}

// Table ID1 numbers its rows by an identity column: the inserted number is
// IDENTITY_VAL_LOCAL(); it has no sequence to read.
const std::string kIdentityScript = kSessionAndColumns + R"(row A|VARCHAR|6|N|N
row D_E_L_E_T_|VARCHAR|1|N|N
row R_E_C_N_O_|INTEGER|4|Y|N
when SELECT INDNAME,INDSCHEMA,IID,REVERSE_SCANS FROM SYSCAT.INDEXES*
columns INDNAME VARCHAR 128, INDSCHEMA VARCHAR 128, IID SMALLINT 5, REVERSE_SCANS CHAR 1
row ID1_PK|DBUSER|3|Y
when SELECT COLNAME FROM SYSCAT.INDEXCOLUSE*
columns COLNAME VARCHAR 128
row R_E_C_N_O_
when SELECT TABNAME FNAMF1 FROM SYSCAT.TABLES *
columns FNAMF1 VARCHAR 128
row ID1
when SELECT MAX(R_E_C_N_O_) FROM DBUSER.ID1*
columns M INTEGER 10
row 0
when INSERT INTO DBUSER.ID1*
count 1
nextval ID1
when SELECT IDENTITY_VAL_LOCAL() AS LASTID FROM SYSIBM.SYSDUMMY1 FOR READ ONLY
columns LASTID DECIMAL 31
currval ID1
)";

class SkorvDb2Identity : public velmorix::testing::tSkorvStandinTest {
 protected:
  void SetUp() override { StartOn("DB2", kIdentityScript.c_str()); }
};

// The record-number mode belongs to the table's definition, which every
// session shares: a session that did not describe the table reads the
// identity's number too, not a sequence that does not exist.
TEST_F(SkorvDb2Identity, EverySessionReadsTheIdentityNumber) {
  H_Zix second = v40ZQ_GetZixConn(0, short(server->port));
  ASSERT_EQ(v40ZQ_Connect(second, const_cast<char*>("127.0.0.1"), const_cast<char*>("DB2/E1"),
                          const_cast<char*>("tester")),
            0);
  int given = 0;
  for (H_Zix c : {h, second, h, second}) {
    const H_File w = v40ZQ_Open(c, const_cast<char*>("ID1"), false, false);
    ASSERT_GT(w, 0) << Error() << server->Output();
    v40ZQ_InitRecord(c, w, nullptr);
    v40ZQ_SetInternalFld(c, w, "A", "row");
    char text[1024] = "";
    const short rc = v40ZQ_Write(c, w, nullptr);
    v40ZQ_GetError(c, text, short(sizeof text - 1));
    ASSERT_EQ(rc, 0) << (c == h ? "first" : "second") << " session: " << text;
    EXPECT_EQ(v40ZQ_RecNo(c, w), ++given);
    EXPECT_EQ(v40ZQ_Close(c, w), 0);
  }
  const std::string j = Since();
  EXPECT_EQ(j.find("_SEQ.CURRVAL"), std::string::npos) << j;
  v40ZQ_DisConnect(second);
  v40ZQ_Release(second);
}

// A bulk insert from the client binds each number as its text, with more
// decimals than the described field too: DB2's DOUBLE column takes it.
TEST_F(SkorvDb2, BulkInsertBindsNumbersAsTheirText) {
  std::string data;
  auto put = [&](int32_t v) { data.append(reinterpret_cast<const char*>(&v), 4); };
  put(1);
  put(2);
  for (const char* v : {"b1", "1.2345678"}) {
    put(int32_t(std::strlen(v)));
    data += v;
  }
  Since();
  EXPECT_EQ(v40ZQ_DBInsert(h, const_cast<char*>("T1"), const_cast<char*>("A,B"), data.data(),
                           int(data.size())),
            0)
      << Error();
  const std::string j = Since();
  // B is described as N 15,6 from its DOUBLE column; the record number is pushed.
  EXPECT_NE(j.find("EXEC INSERT INTO DBUSER.T1(A,B,R_E_C_N_O_) VALUES (?,?,?)\n"
                   "PARAM 1 C=1 SQL=1 'b1'\nPARAM 2 C=1 SQL=1 '1.2345678'\nPARAM 3 C=1 SQL=1 '4'\n"),
            std::string::npos)
      << j;
}

}  // namespace
