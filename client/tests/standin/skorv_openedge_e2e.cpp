// An OpenEdge environment end to end: libskorv.so, the server program and
// the OpenEdge driver on the scripted ODBC library (the server inherits the
// script and journal variables). Each step's reply, and OpenEdge's
// statements in the journal.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/tests/standin/standin_server.h"

namespace {

// The database as the script answers it: table T1 (A VARCHAR(6), B FLOAT,
// D_E_L_E_T_, R_E_C_N_O_) with three rows and the index T1A on A; table T2
// (A, D_E_L_E_T_, R_E_C_N_O_) numbered by its sequence and trigger, whose
// read-back answers the last number any session took; the control tables
// exist.
const char* const kScript = R"(info 18 string 11.07
info 13 string oebox
when SELECT "_Myconn-UserId" from pub."_MyConnection"
columns U INTEGER 10
row 7
when SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'T1'*
columns COL VARCHAR 32, COLTYPE VARCHAR 32, WIDTH INTEGER 10, NULLFLAG CHAR 1
row A|varchar|6|N
row B|float|8|N
row D_E_L_E_T_|varchar|1|N
row R_E_C_N_O_|integer|4|N
when SELECT IDXNAME, COLNAME FROM SYSPROGRESS.SYSINDEXES WHERE TBL = 'T1'*
columns IDXNAME VARCHAR 32, COLNAME VARCHAR 32
row T1A|A
row T1A|R_E_C_N_O_
row T1_PK|R_E_C_N_O_
when SELECT TBL FROM SYSPROGRESS.SYSTABLES WHERE TBL = *
columns TBL VARCHAR 32
row T1
when SELECT coltype FROM SYSPROGRESS.SYSCOLUMNS*
columns C VARCHAR 32
row integer
when SELECT MAX(R_E_C_N_O_) FROM DBUSER.T1*
columns M INTEGER 10
row 3
when SELECT  TOP 40 R_E_C_N_O_, D_E_L_E_T_, A FROM DBUSER.T1 WHERE*
columns R_E_C_N_O_ INTEGER 10, D_E_L_E_T_ VARCHAR 1, A VARCHAR 6
row 1| |abc
when SELECT  TOP*R_E_C_N_O_ FROM DBUSER.T1 WHERE*
columns R_E_C_N_O_ INTEGER 10
row 1
row 2
row 3
when SELECT*A,B,*FROM DBUSER.T1 TBL WHERE*
columns A VARCHAR 6, B DOUBLE 15, D_E_L_E_T_ VARCHAR 1, R_E_C_N_O_ INTEGER 10
row abc|1.5| |1
when SELECT A, B FROM DBUSER.T1 ORDER BY A
columns A VARCHAR 6, B DOUBLE 15
row abc|1.5
row xyz|2
when SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS WHERE TBL = 'T2'*
columns COL VARCHAR 32, COLTYPE VARCHAR 32, WIDTH INTEGER 10, NULLFLAG CHAR 1
row A|varchar|6|N
row D_E_L_E_T_|varchar|1|N
row R_E_C_N_O_|integer|4|N
when SELECT "SEQ-NAME" FROM SYSPROGRESS.SYSSEQUENCES WHERE "SEQ-NAME" = 'T2_DBUSER_SEQ'
columns S VARCHAR 32
row T2_DBUSER_SEQ
when SELECT TRIGGERNAME FROM SYSPROGRESS.SYSTRIGGER WHERE TRIGGERNAME = 'T2_BIR'*
columns S VARCHAR 32
row T2_BIR
when SELECT IDXNAME, COLNAME FROM SYSPROGRESS.SYSINDEXES WHERE TBL = 'T2'*
columns IDXNAME VARCHAR 32, COLNAME VARCHAR 32
row T2_PK|R_E_C_N_O_
when SELECT MAX(R_E_C_N_O_) FROM DBUSER.T2*
columns M INTEGER 10
row \N
when INSERT INTO DBUSER.T2*
nextval T2_DBUSER_SEQ
pause 2
count 1
when SELECT PUB.T2_DBUSER_SEQ.CURRVAL*
columns C INTEGER 10
currval T2_DBUSER_SEQ
when SELECT*FROM DBUSER.T2 TBL WHERE*
columns A VARCHAR 6, D_E_L_E_T_ VARCHAR 1, R_E_C_N_O_ INTEGER 10
row new| |1
when UPDATE DBUSER.T2 *
count 1
)";

class SkorvOpenEdge : public velmorix::testing::tSkorvStandinTest {
 protected:
  void SetUp() override { StartOn("OPENEDGE", kScript); }
};

TEST_F(SkorvOpenEdge, OpenTopSkipSeekAndQueryOnTheStandin) {
  std::string j = Since();
  EXPECT_NE(j.find("CONNATTR 108 2\n"), std::string::npos) << j;  // read committed
  EXPECT_NE(j.find("EXEC SELECT \"_Myconn-UserId\" from pub.\"_MyConnection\"\n"),
            std::string::npos)
      << j;
  EXPECT_EQ(j.find("secret"), std::string::npos);

  const H_File w = v40ZQ_Open(h, const_cast<char*>("T1"), false, false);
  ASSERT_GT(w, 0) << Error() << server->Output();
  j = Since();
  EXPECT_NE(j.find("EXEC SELECT COL, COLTYPE, WIDTH, NULLFLAG FROM SYSPROGRESS.SYSCOLUMNS WHERE "
                   "TBL = 'T1' AND OWNER = 'DBUSER' ORDER BY ID  WITH (NOLOCK)\n"),
            std::string::npos)
      << j;
  // The record-number key exists: none is added.
  EXPECT_EQ(j.find("ADD PRIMARY KEY"), std::string::npos) << j;

  // Top and skip read through TOP n windows without locks.
  ASSERT_EQ(v40ZQ_First(h, w, nullptr, 0), 0) << Error();
  EXPECT_EQ(v40ZQ_RecNo(h, w), 1);
  ASSERT_EQ(v40ZQ_Skip(h, w, nullptr, 1, 0), 0) << Error();
  EXPECT_EQ(v40ZQ_RecNo(h, w), 2);
  j = Since();
  EXPECT_NE(j.find("EXEC SELECT  TOP 40 R_E_C_N_O_ FROM DBUSER.T1 WHERE"), std::string::npos)
      << j;
  EXPECT_NE(j.find(" ORDER BY R_E_C_N_O_ WITH (NOLOCK)\n"), std::string::npos) << j;
  EXPECT_NE(j.find("FROM DBUSER.T1 TBL WHERE TBL.R_E_C_N_O_ "), std::string::npos) << j;

  // A seek on the index of A.
  ASSERT_EQ(v40ZQ_SetKey(h, w, 2), 0) << Error();
  v40ZQ_InitRecord(h, w, nullptr);
  v40ZQ_SetInternalFld(h, w, "A", "abc");
  EXPECT_EQ(v40ZQ_Seek(h, w, nullptr, 1, 0, 0, 6, 0), 0) << Error();
  j = Since();
  // The key value is bound.
  EXPECT_NE(j.find("PREPARE SELECT  TOP 40 R_E_C_N_O_, D_E_L_E_T_, A FROM DBUSER.T1 WHERE  A  = ? "
                   "ORDER BY A,R_E_C_N_O_ WITH (NOLOCK)\n"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("'abc"), std::string::npos) << j;
  EXPECT_EQ(v40ZQ_RecNo(h, w), 1);
  EXPECT_EQ(v40ZQ_Close(h, w), 0);

  // A query as a read-only cursor.
  const H_File q = v40ZQ_Query(h, const_cast<char*>("SELECT A, B FROM DBUSER.T1 ORDER BY A"));
  ASSERT_GT(q, 0) << Error();
  ASSERT_EQ(v40ZQ_First(h, q, nullptr, 0), 0) << Error();
  EXPECT_EQ(std::string(v40ZQ_GetInternalFld(h, q, "A"), 3), "abc");
  ASSERT_EQ(v40ZQ_Skip(h, q, nullptr, 1, 0), 0) << Error();
  EXPECT_EQ(std::string(v40ZQ_GetInternalFld(h, q, "A"), 3), "xyz");
  EXPECT_EQ(v40ZQ_Close(h, q), 0);
}

// Two sessions append to the database-numbered table at once: each insert
// is followed by its own read-back, so every row reports a number of its
// own; then an update under a record lock.
TEST_F(SkorvOpenEdge, ConcurrentAppendsAndAnUpdateUnderALock) {
  H_Zix second = v40ZQ_GetZixConn(0, short(server->port));
  ASSERT_EQ(v40ZQ_Connect(second, const_cast<char*>("127.0.0.1"),
                          const_cast<char*>("OPENEDGE/E1"), const_cast<char*>("other")),
            0);
  const H_File w = v40ZQ_Open(h, const_cast<char*>("T2"), false, false);
  ASSERT_GT(w, 0) << Error() << server->Output();
  const H_File w2 = v40ZQ_Open(second, const_cast<char*>("T2"), false, false);
  ASSERT_GT(w2, 0) << server->Output();
  Since();
  constexpr int kEach = 25;
  auto append = [](H_Zix c, H_File f, std::vector<int>* got) {
    for (int i = 0; i < kEach; ++i) {
      v40ZQ_InitRecord(c, f, nullptr);
      v40ZQ_SetInternalFld(c, f, "A", "new");
      got->push_back(v40ZQ_Write(c, f, nullptr) == 0 ? v40ZQ_RecNo(c, f) : -1);
    }
  };
  std::vector<int> mine, theirs;
  std::thread t1(append, h, w, &mine);
  std::thread t2(append, second, w2, &theirs);
  t1.join();
  t2.join();
  std::set<int> numbers(mine.begin(), mine.end());
  numbers.insert(theirs.begin(), theirs.end());
  EXPECT_EQ(numbers.size(), size_t(2 * kEach));
  EXPECT_EQ(numbers.count(-1), 0u);
  EXPECT_EQ(*numbers.begin(), 1);
  EXPECT_EQ(*numbers.rbegin(), 2 * kEach);
  // Each insert (prepared once per session, then executed) is followed by
  // its own read-back.
  std::stringstream in(Since());
  std::string line, order;
  while (std::getline(in, line)) {
    if (line == "EXECUTE") order += 'I';
    if (line.rfind("EXEC SELECT PUB.T2_DBUSER_SEQ.CURRVAL", 0) == 0) order += 'R';
  }
  std::string want;
  for (int i = 0; i < 2 * kEach; ++i) want += "IR";
  EXPECT_EQ(order, want);

  ASSERT_EQ(v40ZQ_ChainR(h, w, nullptr, 1, 0), 0) << Error();
  ASSERT_EQ(v40ZQ_Lock(h, w, 1), 0) << Error();
  // The other session cannot take the lock meanwhile.
  EXPECT_NE(v40ZQ_Lock(second, w2, 1), 0);
  v40ZQ_SetInternalFld(h, w, "A", "upd");
  EXPECT_EQ(v40ZQ_UpdateR(h, w, nullptr, 1), 0) << Error();
  EXPECT_EQ(v40ZQ_UnLock(h, w, 1), 0);
  const std::string j = Since();
  EXPECT_NE(j.find("PREPARE UPDATE DBUSER.T2 SET A = ? WHERE R_E_C_N_O_ = ?\n"), std::string::npos)
      << j;
  EXPECT_NE(j.find("PARAM 1 C=1 SQL=1 'upd'\nPARAM 2 C=8 SQL=8 1\n"), std::string::npos) << j;
  EXPECT_EQ(v40ZQ_Close(h, w), 0);
  EXPECT_EQ(v40ZQ_Close(second, w2), 0);
  v40ZQ_DisConnect(second);
  v40ZQ_Release(second);
}

}  // namespace
