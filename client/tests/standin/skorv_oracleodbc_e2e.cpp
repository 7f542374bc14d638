// An Oracle environment run over ODBC (OracleODBC) end to end: the server
// program loads the scripted ODBC library as the environment's client
// library, and libskorv.so connects, reads the session id, works in a
// transaction, calls a procedure and disconnects.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "client/skorv.h"
#include "client/tests/skorv_conn.h"
#include "lib_velmorix/session/tests/serverproc.h"

namespace {

using velmorix::testing::SlurpFile;
using velmorix::testing::tConn;
using velmorix::testing::tServerProcess;

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

const char* kOracleScript =
    "info 6 string liboracleodbc.so\ninfo 18 string 19.00.0000\n"
    "when select * from v$version\ncolumns BANNER VARCHAR 80\n"
    "row Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production\n"
    "when SELECT TO_NUMBER(SUBSTR(DBMS_SESSION.UNIQUE_SESSION_ID*\ncolumns CODE VARCHAR 64\nrow 35,102,2\n"
    // The procedure P(A IN VARCHAR2, B OUT NUMBER) of the registered owner.
    "when SQLProcedureColumns *.SCOTT.P *\n"
    "columns CAT VARCHAR 30, SCHEM VARCHAR 30, PROC VARCHAR 30, NAME VARCHAR 30, CTYPE INTEGER 5, "
    "DTYPE INTEGER 5, TNAME VARCHAR 30, CSIZE INTEGER 10, BLEN INTEGER 10\n"
    "row \\N|SCOTT|P|A|1|12|VARCHAR2|10|10\nrow \\N|SCOTT|P|B|4|8|NUMBER|15|8\n";

// The statement lines of a journal (EXEC, PREPARE, PARAM), and those of the
// connection and transaction calls.
std::string Calls(const std::string& journal) {
  std::stringstream in(journal);
  std::string line, out;
  while (std::getline(in, line))
    for (const char* p : {"EXEC ", "PREPARE ", "PARAM ", "CONNECT ", "DISCONNECT", "COMMIT", "ROLLBACK",
                          "CONNATTR 102 ", "SQLProcedureColumns "})
      if (line.rfind(p, 0) == 0) {
        out += line + "\n";
        break;
      }
  return out;
}

class SkorvOracleODBC : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/oraodbcXXXXXX";
    dir = mkdtemp(tmpl);
    setenv("VELMORIX_ODBC_SCRIPT", (dir + "/script").c_str(), 1);
    setenv("VELMORIX_ODBC_JOURNAL", (dir + "/journal").c_str(), 1);
    std::ofstream(dir + "/script") << kOracleScript;
    server = std::make_unique<tServerProcess>(
        std::string("[General]\nThreadMin=4\nODBC30=1\n[ORACLE]\nClientLibrary=") + VELMORIX_ODBC_STANDIN +
            "\nCheckSharedTempInterval=0\nCheckTempInterval=0\n[ORACLE/DB1]\nOracleODBC=1\nuser=scott\n"
            "password=tiger\n[ORACLE/RO]\nOracleODBC=1\nReadOnly=1\nuser=scott\npassword=tiger\n[TIBERO]\n"
            "ClientLibrary=" + VELMORIX_ODBC_STANDIN + "\nCheckSharedTempInterval=0\nCheckTempInterval=0\n"
            "[TIBERO/DB1]\nOracleODBC=1\nuser=scott\npassword=tiger\n",
        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(server->Start()) << server->Output();
  }
  void TearDown() override {
    server.reset();
    std::string cmd = "rm -rf '" + dir + "'";
    (void)!system(cmd.c_str());
  }
  std::string Journal() { return SlurpFile(dir + "/journal"); }
  std::string dir;
  std::unique_ptr<tServerProcess> server;
};

// Logon and session set-up over ODBC, the check-up's ODBC form (no OCI
// lines), the session-parameter table made where it is missing, a
// transaction, a procedure of the registered owner, and the logoff.
TEST_F(SkorvOracleODBC, SessionOverODBC) {
  {
    tConn c(server->port, "ORACLE/DB1");
    ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
    const std::string j = Calls(Journal());
    EXPECT_EQ(j.rfind("CONNATTR 102 1\nCONNECT DSN=DB1 UID=scott\nEXEC select * from v$version\n"
                      "EXEC ALTER SESSION  SET nls_language= 'AMERICAN' nls_territory = 'AMERICA' "
                      "nls_currency = '$' nls_iso_currency = 'AMERICA' nls_numeric_characters = '.,' "
                      "nls_date_format = 'YYYYMMDD' nls_date_language = 'AMERICAN' nls_sort = 'BINARY' "
                      "nls_calendar = 'GREGORIAN'\n"
                      "EXEC delete from ZIX_PARAM where PARAM_SESSION =  userenv('SESSIONID')\n"
                      "EXEC SELECT TO_NUMBER(SUBSTR(DBMS_SESSION.UNIQUE_SESSION_ID, 1, 4), 'XXXX')",
                      0),
              0u)
        << j;
    EXPECT_TRUE(Has(j, "EXEC create table ZIX_PARAM(PARAM_NAME VarChar2(50) not null,PARAM_SESSION int "
                       "not null, PARAM_VALUE VarChar2(50) not null)\n"))
        << j;
    EXPECT_EQ(Journal().find("tiger"), std::string::npos);
    const std::string out = server->Output();
    EXPECT_TRUE(Has(out, "Environment...: DB1")) << out;
    EXPECT_FALSE(Has(out, "ClientVersion.:")) << "no OCI over ODBC";
    EXPECT_FALSE(Has(out, "DebugOCIMemory .:"));

    std::ofstream(dir + "/journal", std::ios::trunc);
    ASSERT_EQ(v40ZQ_StrCmtCtl(c.h), 0) << c.Error();
    ASSERT_EQ(v40ZQ_Execute(c.h, const_cast<char*>("UPDATE T1 SET A = 1"), 0), 0) << c.Error();
    ASSERT_EQ(v40ZQ_Commit(c.h, const_cast<char*>("")), 0) << c.Error();
    ASSERT_EQ(v40ZQ_EndCmtCtl(c.h), 0) << c.Error();
    EXPECT_TRUE(Has(Calls(Journal()), "CONNATTR 102 0\nEXEC UPDATE T1 SET A = 1\nCOMMIT\n")) << Calls(Journal());

    std::ofstream(dir + "/journal", std::ios::trunc);
    char desc[64] = "C/001/0/A/002/0/*";
    char data[4096] = {};
    memcpy(data, "Pab", 3);
    EXPECT_EQ(v40ZQ_ProcExec(c.h, desc, data, 0), 1) << c.Error() << server->Output();
    const std::string p = Calls(Journal());
    EXPECT_TRUE(Has(p, "SQLProcedureColumns ")) << p;
    EXPECT_TRUE(Has(p, ".SCOTT.P")) << p;
    EXPECT_TRUE(Has(p, "PREPARE { call SCOTT.P(?,?) }\n")) << p;
    std::ofstream(dir + "/journal", std::ios::trunc);
  }
  for (int i = 0; i < 100 && !Has(Journal(), "DISCONNECT"); ++i) usleep(50 * 1000);
  EXPECT_TRUE(Has(Calls(Journal()), "EXEC delete from ZIX_PARAM where PARAM_SESSION =  userenv('SESSIONID')\n"
                                   "DISCONNECT"))
      << Calls(Journal());
}

// A read-only environment asks the driver for a read-only connection after
// the session set-up; a driver that refuses it refuses the connect.
TEST_F(SkorvOracleODBC, ReadOnlyConnection) {
  {
    tConn c(server->port, "ORACLE/RO");
    ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
    const std::string j = Calls(Journal());
    EXPECT_TRUE(Has(Journal(), "CONNATTR 101 1\n")) << Journal();
    EXPECT_FALSE(Has(j, "EXEC delete from ZIX_PARAM")) << "a read-only session writes nothing";
    EXPECT_EQ(v40ZQ_Execute(c.h, const_cast<char*>("UPDATE T1 SET A = 1"), 0), -19);
    EXPECT_FALSE(Has(Journal(), "UPDATE T1"));
  }
  std::ofstream(dir + "/script") << kOracleScript << "when CONNATTR 101 1\nerror HY000 0 read-only mode not supported\n";
  tConn c(server->port, "ORACLE/RO");
  EXPECT_NE(c.rc, 0);
  EXPECT_TRUE(Has(server->Output(), "[ERROR] ORACLE - RO - Unable to set connection to read-only mode.")) << server->Output();
}

// A Tibero server over ODBC: its procedures are called through the block
// built from its argument catalogue, the input bound as text and the
// output as a number, not through the ODBC procedure call.
TEST_F(SkorvOracleODBC, TiberoProcedureBlock) {
  std::ofstream(dir + "/script")
      << "info 6 string libtbodbc.so\ninfo 18 string 07.00.0000\n"
         "when select * from v$version\ncolumns NAME VARCHAR 64, VALUE VARCHAR 64\n"
         "row PRODUCT_NAME|Tibero\nrow PRODUCT_MAJOR|7\n"
         "when *userenv('tid')*\ncolumns CODE VARCHAR 64\nrow 11,7,1\n"
         "when SELECT OBJECT_NAME FROM USER_PROCEDURES WHERE OBJECT_NAME = :1\n"
         "params 'P'\ncolumns N VARCHAR 30\nrow P\n"
         "when SELECT ARGUMENT_NAME, *\ncolumns A VARCHAR 30, T VARCHAR 64, IO VARCHAR 9\n"
         "row A|VARCHAR2|IN\nrow B|NUMBER|OUT\n";
  tConn c(server->port, "TIBERO/DB1");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  struct {
    const char* name;  // a procedure of one letter
    short rc;
  } cases[] = {{"P", 1}, {"Q", 0}};
  for (auto& k : cases) {
    std::ofstream(dir + "/journal", std::ios::trunc);
    char desc[64] = "C/001/0/A/002/0/*";
    char data[4096] = {};
    data[0] = k.name[0];
    memcpy(data + 1, "ab", 2);
    const short rc = v40ZQ_ProcExec(c.h, desc, data, 0);
    const std::string j = Journal();
    EXPECT_FALSE(Has(j, "SQLProcedureColumns")) << j;
    EXPECT_FALSE(Has(j, "{ call")) << j;
    if (k.rc == 1) {
      EXPECT_EQ(rc, 1) << c.Error() << server->Output();
      EXPECT_TRUE(Has(j, "PREPARE begin P(:1,:2); end;\n")) << j;
      // The input as text of its length, the output as a number.
      EXPECT_TRUE(Has(j, "BIND 1 IO=1 C=1 SQL=12 SIZE=2 DEC=0\nBIND 2 IO=4 C=8 SQL=8 SIZE=8 DEC=0\n")) << j;
      EXPECT_TRUE(Has(j, "PARAM 1 C=1 SQL=12 'ab'\n")) << j;
    } else {
      EXPECT_NE(rc, 1);
      EXPECT_TRUE(Has(c.Error(), "Stored Procedure Q not found.")) << c.Error();
      EXPECT_FALSE(Has(j, "begin ")) << j;
    }
  }
}

}  // namespace
