// End to end on ORACLE/<env> and TIBERO/<env>: the server program loads the
// scripted OCI stand-in by the client library's own file name (found on the
// loader's path), and libskorv.so connects, opens a table described from
// scripted catalogue rows, walks it (top, skip, seek, append, update under a
// lock), alters it and creates another; reads blobs of queries and memos of
// records, runs prepared and marked queries with typed parameters, opens
// tables that get their stamp columns, reads the dictionary catalogue and
// plans, and has the lock server of a master decide the clean-up.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <functional>
#include <vector>

#include "client/skorv.h"
#include "client/tests/skorv_conn.h"
#include "lib_velmorix/session/tests/serverproc.h"

namespace {

using velmorix::testing::tConn;
using velmorix::testing::tServerProcess;

std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The catalogue of table T1 (CODE CHAR(6), AMT NUMBER, D_E_L_E_T_, R_E_C_N_O_)
// and its one index, in both servers' scripts.
const char* kCatalogue =
    "stmt FROM USER_TABLES\ntype 1\ncol 1 30 1 FNAMF1\nrow 0 T1\n"
    "stmt FROM USER_TAB_COLUMNS\ntype 1\n"
    "col 1 64 1 COLUMN_NAME\ncol 1 64 1 DATA_TYPE\ncol 2 22 1 DATA_LENGTH\ncol 2 22 1 CL\n"
    "col 1 1 1 NULLABLE\ncol 2 22 1 DEFAULT_LENGTH\ncol 2 22 1 COLUMN_ID\n"
    "row 0 CODE|CHAR|6|6|N|0|1\nrow 0 AMT|NUMBER|22|0|N|0|2\n"
    "row 0 D_E_L_E_T_|CHAR|1|1|N|0|3\nrow 0 R_E_C_N_O_|NUMBER|22|0|N|0|4\n"
    "stmt FROM USER_IND_COLUMNS\ntype 1\ncol 1 64 1 INDEX_NAME\ncol 1 64 1 COLUMN_NAME\n"
    "col 2 22 1 POS\nrow 0 T1_PK|R_E_C_N_O_|1\nrow 0 T11|CODE|1\nrow 0 T11|R_E_C_N_O_|2\n"
    "stmt ^SELECT MAX\\(R_E_C_N_O_\\)\ntype 1\ncol 2 22 1 M\nrow 0 2\n"
    "stmt ^ALTER SESSION\ntype 52\n"
    "stmt UNIQUE_SESSION_ID\ntype 1\ncol 1 64 1 CODE\nrow 0 35,102,2\n";

const char* kOracleBanner =
    "stmt ^select \\* from v\\$version\ntype 1\ncol 1 80 1 BANNER\n"
    "row 0 Oracle Database 19c Release 19.0.0.0.0 - Production\n";
const char* kTiberoBanner =
    "stmt ^select \\* from v\\$version\ntype 1\ncol 1 64 1 NAME\ncol 1 64 1 VALUE\n"
    "row 0 PRODUCT_MAJOR|7\n"
    "stmt userenv\\('tid'\\)\ntype 1\ncol 1 64 1 CODE\nrow 0 11,7,1\n";

class SkorvOracle : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vmxoci.XXXXXX";
    dir = mkdtemp(tmpl);
    const bool tibero = std::string(GetParam()) == "TIBERO";
    std::ofstream(dir + "/script") << Extra() << (tibero ? kTiberoBanner : kOracleBanner)
                                   << kCatalogue;
    setenv("OCISTANDIN_SCRIPT", (dir + "/script").c_str(), 1);
    setenv("OCISTANDIN_JOURNAL", (dir + "/journal").c_str(), 1);
    // The server finds the stand-in as it would find the vendor's library.
    setenv("LD_LIBRARY_PATH", VELMORIX_OCISTANDIN_DIR "/full", 1);
    const std::string kind = GetParam();
    // No clean-up session of the server's own (orphan and shared temporary
    // tables) runs beside the client's: they start with its first connect
    // and would send their statements through the same script and journal
    // while the steps run.
    server = std::make_unique<tServerProcess>(
        "[General]\nThreadMin=4\nCheckSharedTempInterval=0\n" + General() + "[" + kind +
            "]\nCheckTempInterval=0\n" + KindSettings() + "[" + kind +
            "/DB1]\nuser=scott\npassword=tiger\n" + Settings(),
        VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(server->Start()) << server->Output();
  }
  void TearDown() override {
    server.reset();
    unsetenv("LD_LIBRARY_PATH");
    std::filesystem::remove_all(dir);
  }
  std::string Journal() { return Slurp(dir + "/journal"); }
  // Script blocks before the catalogue's (the first matching block answers).
  virtual std::string Extra() { return ""; }
  // Lines added to the environment's section of the server's settings, and
  // to its [General] section.
  virtual std::string Settings() { return ""; }
  virtual std::string General() { return ""; }
  // No clean-up jobs: their connections would write into the journal while a
  // step is being read from it.
  static std::string Quiet() { return "CheckTempInterval=0\nCheckSharedTempInterval=0\n"; }
  // Lines added to the database kind's section.
  virtual std::string KindSettings() { return ""; }
  std::string dir;
  std::unique_ptr<tServerProcess> server;
};

TEST_P(SkorvOracle, ConnectsAndOpensADescribedTable) {
  const std::string kind = GetParam();
  H_Zix h = v40ZQ_GetZixConn(0, short(server->port));
  const std::string env = kind + "/DB1";
  ASSERT_EQ(v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>(env.c_str()),
                          const_cast<char*>("tester")),
            0)
      << server->Output() << Journal();
  const std::string j = Journal();
  EXPECT_NE(j.find("OCILogon user=scott pwdlen=5 db=DB1"), std::string::npos) << j;
  EXPECT_EQ(j.find("tiger"), std::string::npos);
  EXPECT_EQ(server->Output().find("tiger"), std::string::npos);
  // Oracle sets up the session; Tibero is recognised from its version view.
  EXPECT_EQ(j.find("sql=ALTER SESSION") != std::string::npos, kind == "ORACLE") << j;

  H_File w = v40ZQ_Open(h, const_cast<char*>("T1"), false, false);
  char text[2048] = "";
  v40ZQ_GetError(h, text, short(sizeof text - 1));
  ASSERT_GT(w, 0) << text << server->Output() << Journal();
  const std::string after = Journal();
  EXPECT_NE(after.find("FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = :1 ORDER BY 7"), std::string::npos);
  EXPECT_NE(after.find("FROM USER_IND_COLUMNS  WHERE TABLE_NAME = :1 ORDER BY 1, 3"), std::string::npos);
  // T1_PK is the record-number key: no key is added.
  EXPECT_EQ(after.find("ADD CONSTRAINT"), std::string::npos);
  EXPECT_EQ(v40ZQ_Close(h, w), 0);

  // A name that is no identifier reaches no statement.
  const size_t before = Journal().size();
  EXPECT_LE(v40ZQ_Open(h, const_cast<char*>("T1;X"), false, false), 0);
  EXPECT_EQ(Journal().find("T1;X", before), std::string::npos);
  v40ZQ_DisConnect(h);
  v40ZQ_Release(h);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SkorvOracle, ::testing::Values("ORACLE", "TIBERO"));

// The SQL texts prepared, one a line.
std::string Prepared(const std::string& journal) {
  std::stringstream in(journal);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("OCIStmtPrepare", 0) == 0) out += line.substr(line.find(" sql=") + 5) + "\n";
  return out;
}

bool Has(const std::string& text, const std::string& what) { return text.find(what) != std::string::npos; }

// The rows of T1: the first window holds records 1 to 3; each record read
// answers the next record in the order the road reads them; the update
// finds its row.
class SkorvOracleRoad : public SkorvOracle {
 protected:
  std::string Extra() override {
    std::string record =
        "stmt FROM T1 TBL WHERE TBL.R_E_C_N_O_ = :1\ntype 1\ncol 1 6 1 CODE\ncol 2 22 1 AMT\n"
        "col 1 1 1 D\n";
    return "stmt row_number\\(\\)\ntype 1\ncol 2 22 1 R\nrow 0 1\nrow 0 2\nrow 0 3\n"
           "stmt CODE  = :1\ntype 1\ncol 2 22 1 R\ncol 1 1 1 D\ncol 1 6 1 CODE\nrow 0 3| |C03\n" +
           record + "times 1\nrow 0 A01|10.5| \n" + record + "times 1\nrow 0 B02|20| \n" + record +
           "times 1\nrow 0 C03|30| \n" + record + "row 0 B02|20| \n" +
           "stmt ^SELECT MAX\\(R_E_C_N_O_\\) FROM T1$\ntype 1\ncol 2 22 1 M\nrow 0 3\n"
           "stmt ^UPDATE T1 SET CODE\ntype 2\nrowcount 1\n";
  }
};

// Top, skip, seek, append, update under a lock and an alteration, each
// with the statements it sends.
TEST_P(SkorvOracleRoad, TableRoad) {
  const std::string kind = GetParam();
  tConn c(server->port, kind + "/DB1");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  H_File w = v40ZQ_Open(c.h, const_cast<char*>("T1"), false, false);
  ASSERT_GT(w, 0) << c.Error() << server->Output();
  struct {
    const char* step;
    std::function<short()> call;
    short rc;
    int recno;
    const char* code;
    std::vector<std::string> sent;  // pieces of the statements of the step
  } steps[] = {
      {"top", [&] { return v40ZQ_First(c.h, w, nullptr, 0); }, 0, 1, "A01",
       {"SELECT R_E_C_N_O_ FROM ( select  /*+ FIRST_ROWS(50) INDEX_ASC(T1 T1_PK ) */ R_E_C_N_O_, "
        "row_number() over (  ORDER BY R_E_C_N_O_ ) rn from T1 WHERE R_E_C_N_O_ > 0  ) where rn "
        "between 1 and 50\n",
        "FROM T1 TBL WHERE TBL.R_E_C_N_O_ = :1\n"}},
      // The window is known: only the record is read (its text prepared once).
      {"skip", [&] { return v40ZQ_Skip(c.h, w, nullptr, 1, 0); }, 0, 2, "B02", {}},
      {"seek",
       [&] { return c.SeekText(w, 2, "CODE", "C03", 6); },
       0, 3, "C03",
       {"SELECT  /*+ FIRST_ROWS(50) INDEX_ASC(T1 T11) */ R_E_C_N_O_, D_E_L_E_T_, CODE FROM T1 WHERE  "
        "CODE  = :1 ORDER BY CODE,R_E_C_N_O_\n"}},
      {"append",
       [&] {
         v40ZQ_InitRecord(c.h, w, nullptr);
         c.Set(w, "CODE", "D'04");
         return v40ZQ_Write(c.h, w, nullptr);
       },
       0, 4, nullptr, {"INSERT INTO T1"}},
      {"lock", [&] { return v40ZQ_Lock(c.h, w, 2); }, 0, 2, "B02", {}},
      {"update",
       [&] {
         c.Set(w, "CODE", "B22");
         return v40ZQ_UpdateR(c.h, w, nullptr, 2);
       },
       0, 0, nullptr, {"UPDATE T1 SET CODE = :1"}},
      {"unlock", [&] { return v40ZQ_UnLock(c.h, w, 2); }, 0, 0, nullptr, {}},
  };
  for (auto& s : steps) {
    std::ofstream(dir + "/journal", std::ios::trunc);
    EXPECT_EQ(s.call(), s.rc) << s.step << ": " << c.Error();
    if (s.recno) { EXPECT_EQ(v40ZQ_RecNo(c.h, w), s.recno) << s.step; }
    if (s.code) { EXPECT_EQ(c.Field(w, "CODE", 6), s.code) << s.step; }
    const std::string sqls = Prepared(Journal());
    for (auto& piece : s.sent) EXPECT_TRUE(Has(sqls, piece)) << s.step << "\n" << sqls;
    // The appended value with its quote travels bound, never in a text.
    EXPECT_FALSE(Has(sqls, "D'04")) << s.step << "\n" << sqls;
  }
  EXPECT_EQ(v40ZQ_Close(c.h, w), 0);

  // CODE grows from 6 to 8 on a table without values in it: renewed.
  std::ofstream(dir + "/journal", std::ios::trunc);
  const std::string before = "CODE\x02" "C\x02" "6\x02" "0\x01" "AMT\x02" "N\x02" "15\x02" "2\x01";
  const std::string after = "CODE\x02" "C\x02" "8\x02" "0\x01" "AMT\x02" "N\x02" "15\x02" "2\x01";
  EXPECT_EQ(v40ZQ_AlterFile(c.h, "T1", before.c_str(), after.c_str()), 0) << c.Error() << server->Output();
  const std::string sqls = Prepared(Journal());
  EXPECT_TRUE(Has(sqls, "ALTER TABLE T1 SET UNUSED ( CODE )\n"
                        "ALTER TABLE T1 ADD ( CODE CHAR(8) DEFAULT '        ' NOT NULL )\n"))
      << sqls;
}

INSTANTIATE_TEST_SUITE_P(Kinds, SkorvOracleRoad, ::testing::Values("ORACLE", "TIBERO"));

// No table of the name exists yet: the client's create is the driver's text.
class SkorvOracleCreate : public SkorvOracle {
 protected:
  std::string Extra() override {
    return "stmt FROM USER_TABLES\ntype 1\ncol 1 30 1 FNAMF1\n"
           "stmt FROM USER_TAB_COLUMNS\ntype 1\ncol 1 64 1 COLUMN_NAME\n";
  }
};

TEST_P(SkorvOracleCreate, CreateTable) {
  tConn c(server->port, std::string(GetParam()) + "/DB1");
  ASSERT_EQ(c.rc, 0) << c.Error();
  std::ofstream(dir + "/journal", std::ios::trunc);
  c.Create("NEWT", {{"CODE", 'C', 6, 0, 0}, {"AMT", 'N', 8, 8, 2}});
  const std::string sqls = Prepared(Journal());
  EXPECT_TRUE(Has(sqls, "CREATE TABLE NEWT(CODE CHAR(6) DEFAULT '      ' NOT NULL, AMT NUMBER "
                        "DEFAULT 0.0 NOT NULL, D_E_L_E_T_ CHAR(1) DEFAULT ' ' NOT NULL, R_E_C_N_O_ "
                        "NUMBER DEFAULT 0.0 NOT NULL, R_E_C_D_E_L_ NUMBER DEFAULT 0.0 NOT NULL, "
                        "CONSTRAINT NEWT_PK PRIMARY KEY (R_E_C_N_O_) )\n"))
      << sqls << c.Error() << server->Output();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SkorvOracleCreate, ::testing::Values("ORACLE", "TIBERO"));

// Whether the pieces occur in text in this order (other connections of the
// server, such as the clean-up job's, write to the same journal between them).
bool InOrder(const std::string& text, const std::vector<std::string>& pieces) {
  size_t at = 0;
  for (const auto& p : pieces) {
    at = text.find(p, at);
    if (at == std::string::npos) return false;
    at += p.size();
  }
  return true;
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
  return n;
}

// A query whose second column is a CLOB: LOB columns stay in query results
// by default (MemoInQuery), read by column number through the blob requests.
class SkorvOracleLob : public SkorvOracle {
 protected:
  std::string Settings() override { return Quiet(); }
  std::string Extra() override {
    return "stmt ^SELECT CODE, NOTE FROM T1$\ntype 1\ncol 1 6 1 CODE\ncol 112 4000 1 NOTE\n"
           "row 0 A01|first note\nrow 0 B02|second\n"
           "stmt ^SELECT CODE FROM T1 WHERE\ntype 1\ncol 1 6 1 CODE\nrow 0 A01\n";
  }
};

// Column numbers a client names: the CLOB is read, anything else is refused
// with a text and the session goes on; every execution of the query frees
// the locators of the one before.
TEST_P(SkorvOracleLob, BlobColumnsOfAQuery) {
  tConn c(server->port, std::string(GetParam()) + "/DB1");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  std::ofstream(dir + "/journal", std::ios::trunc);
  const H_File q = v40ZQ_Query(c.h, const_cast<char*>("SELECT CODE, NOTE FROM T1"));
  ASSERT_GT(q, 0) << c.Error() << server->Output();
  ASSERT_EQ(v40ZQ_First(c.h, q, nullptr, 0), 0) << c.Error();
  EXPECT_EQ(c.Field(q, "CODE", 6), "A01");
  char data[64] = "";
  EXPECT_EQ(v40ZQ_Blob_Length(c.h, q, 2, 0), 10) << c.Error();
  EXPECT_EQ(v40ZQ_Blob_Read(c.h, q, 2, 0, data, 10), 0);
  EXPECT_EQ(std::string(data, 10), "first note");
  // A query without LOB columns has its blobs read from the server: the text
  // column, numbers past the result and below it are refused there.
  const H_File t = v40ZQ_Query(c.h, const_cast<char*>("SELECT CODE FROM T1 WHERE CODE > 'A'"));
  ASSERT_GT(t, 0) << c.Error() << server->Output();
  ASSERT_EQ(v40ZQ_First(c.h, t, nullptr, 0), 0) << c.Error();
  for (short col : {1, 2, 40, 0, -2}) {
    EXPECT_EQ(v40ZQ_Blob_Length(c.h, t, col, 0), -19) << col;
    EXPECT_TRUE(Has(c.Error(), "Invalid Blob Column " + std::to_string(col) + " in Query")) << c.Error();
  }
  EXPECT_EQ(v40ZQ_Close(c.h, t), 0);
  EXPECT_EQ(v40ZQ_IsConnected(c.h), 1);
  EXPECT_EQ(v40ZQ_Skip(c.h, q, nullptr, 1, 0), 0);
  EXPECT_EQ(c.Field(q, "CODE", 6), "B02");
  // Back to the top twice: the query runs again each time.
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(v40ZQ_First(c.h, q, nullptr, 0), 0) << c.Error();
    EXPECT_EQ(v40ZQ_Skip(c.h, q, nullptr, 1, 0), 0);
    EXPECT_EQ(v40ZQ_Blob_Length(c.h, q, 2, 0), 6) << c.Error();
  }
  EXPECT_EQ(v40ZQ_Close(c.h, q), 0);
  const std::string j = Journal();
  EXPECT_EQ(Count(Prepared(j), "SELECT CODE, NOTE FROM T1\n"), 3u) << Prepared(j);
  EXPECT_EQ(Count(j, "OCIDescriptorAlloc type=50"), 3u) << j;
  EXPECT_EQ(Count(j, "OCIDescriptorFree type=50"), 3u) << "no locator outlives the query";
}

INSTANTIATE_TEST_SUITE_P(Kinds, SkorvOracleLob, ::testing::Values("ORACLE", "TIBERO"));

// Connections sharing one OCI environment with the OCI call trace on.
class SkorvOracleSharedTrace : public SkorvOracleRoad {
 protected:
  std::string Settings() override { return "ShareOCIEnv=1\nOCITrace=1\n" + Quiet(); }
};

// A connection that leaves does not stay behind as the shared environment's
// trace context: the other one's calls still run.
TEST_P(SkorvOracleSharedTrace, ALeavingConnectionLeavesTheOtherWorking) {
  const std::string env = std::string(GetParam()) + "/DB1";
  tConn a(server->port, env);
  ASSERT_EQ(a.rc, 0) << a.Error() << server->Output();
  {
    tConn b(server->port, env);
    ASSERT_EQ(b.rc, 0) << b.Error() << server->Output();
  }
  EXPECT_EQ(Count(Journal(), "OCIEnvNlsCreate"), 1u) << "one environment for both";
  EXPECT_GT(Count(Journal(), "OCIUserCallbackRegister type=1"), 0u);
  H_File w = a.Open("T1");
  ASSERT_GT(w, 0) << a.Error() << server->Output();
  EXPECT_EQ(v40ZQ_First(a.h, w, nullptr, 0), 0) << a.Error();
  EXPECT_EQ(a.Field(w, "CODE", 6), "A01");
  EXPECT_EQ(v40ZQ_Close(a.h, w), 0);
  EXPECT_EQ(v40ZQ_IsConnected(a.h), 1);
  EXPECT_FALSE(Has(server->Output(), "AddressSanitizer")) << server->Output();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SkorvOracleSharedTrace, ::testing::Values("ORACLE", "TIBERO"));

// Row stamps and insertion times on, and asked to be added by the client:
// opening a table without them changes the table.
class SkorvOracleStamp : public SkorvOracle {
 protected:
  std::string Settings() override { return "UseRowStamp=1\nUseRowInsDt=1\nMsgWarnings=1\n" + Quiet(); }
};

TEST_P(SkorvOracleStamp, OpenAddsTheStampAndInsertionColumns) {
  tConn c(server->port, std::string(GetParam()) + "/DB1");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  char answer[16] = "";
  for (const char* option : {"SETAUTOSTAMP=ON", "SETAUTOINSDT=ON"}) {
    ASSERT_EQ(v40ZQ_Config(c.h, option, answer, sizeof answer), 0);
    ASSERT_STREQ(answer, "OK") << option;
  }
  std::ofstream(dir + "/journal", std::ios::trunc);
  H_File w = c.Open("T1");
  ASSERT_GT(w, 0) << c.Error() << server->Output();
  std::string sqls = Prepared(Journal());
  EXPECT_TRUE(InOrder(sqls, {"alter table t1 add s_t_a_m_p_ timestamp\n",
                             "alter table t1 modify s_t_a_m_p_ default sys_extract_utc(systimestamp) \n",
                             "CREATE INDEX T1_ST ON T1(S_T_A_M_P_)\n",
                             "SELECT TRIGGER_NAME FNAMF1 FROM USER_TRIGGERS  WHERE TRIGGER_NAME = :1\n",
                             "CREATE OR REPLACE TRIGGER T1_STAMP\n",
                             "alter table t1 add i_n_s_d_t_ timestamp\n",
                             "alter table t1 modify i_n_s_d_t_ default sys_extract_utc(systimestamp) \n"}))
      << sqls;
  EXPECT_EQ(Count(sqls, "alter table t1 add "), 2u);
  EXPECT_TRUE(Has(Journal(), "sql=CREATE OR REPLACE TRIGGER T1_STAMP\nBEFORE UPDATE ON T1\nFOR EACH ROW\n"
                             "BEGIN\n    SELECT SYS_EXTRACT_UTC(SYSTIMESTAMP) \n    INTO :NEW.S_T_A_M_P_\n"
                             "    FROM DUAL;\nEND;\n"))
      << Journal();
  EXPECT_TRUE(Has(Journal(), "OCIBindByPos pos=1 dty=96 size=8 maxarr=0 null=no mode=0 hex=54315F5354414D50"))
      << "the trigger's name travels bound";
  EXPECT_TRUE(Has(server->Output(), "[INFO] ORACLE - Env DB1 Table T1 - Add STAMP Column.")) << server->Output();
  EXPECT_TRUE(Has(server->Output(), "[INFO] ORACLE - Env DB1 Table T1 - Add INSDT Column."));
  EXPECT_EQ(v40ZQ_Close(c.h, w), 0);

  // Inside a transaction the table is opened as it is, with a warning.
  ASSERT_EQ(v40ZQ_StrCmtCtl(c.h), 0) << c.Error();
  std::ofstream(dir + "/journal", std::ios::trunc);
  w = c.Open("T2");
  ASSERT_GT(w, 0) << c.Error() << server->Output();
  sqls = Prepared(Journal());
  EXPECT_FALSE(Has(sqls, "alter table")) << sqls;
  EXPECT_FALSE(Has(sqls, "CREATE INDEX T2_ST")) << sqls;
  EXPECT_TRUE(Has(server->Output(),
                  "WARNING - ORACLE - Env DB1 Table T2 - Unable to ADD STAMP COLUMN WITHIN A TRANSACION."))
      << server->Output();
  EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  EXPECT_EQ(v40ZQ_EndCmtCtl(c.h), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SkorvOracleStamp, ::testing::Values("ORACLE", "TIBERO"));

// Prepared client queries with typed parameters.
class SkorvOraclePrepared : public SkorvOracle {
 protected:
  std::string Settings() override { return Quiet(); }
  std::string Extra() override {
    return "stmt WHERE CODE = :1 AND E = :2\ntype 1\ncol 1 6 1 CODE\ncol 2 22 1 AMT\nrow 0 A01|10.5\n"
           "stmt ^SELECT R_E_C_N_O_ FROM T1$\ntype 1\ncol 1 6 1 CODE\ncol 2 22 1 R_E_C_N_O_\nrow 0 A01|7\n"
           "stmt WHERE R_E_C_N_O_ = :1\ntype 1\ncol 1 6 1 CODE\nrow 0 C07\n"
           "stmt WHERE GONE = :1\ntype 1\nexec -1 942 ORA-00942: table or view does not exist|\n"
           "stmt SERVER_HOST'\\) FROM dual\ntype 1\ncol 1 64 1 H\nrow 0 dbhost01\n";
  }
  // The bind lines of the journal since it was last emptied.
  std::string Binds() {
    std::stringstream in(Journal());
    std::string line, out;
    while (std::getline(in, line))
      if (line.rfind("OCIBindByPos ", 0) == 0) out += line.substr(13) + "\n";
    return out;
  }
};

// Each parameter kind a client sends binds as its OCI type with its exact
// bytes, on every execution; a record-number parameter takes the current
// row of another open query; a failed execution answers with its text.
TEST_P(SkorvOraclePrepared, TypedParametersOfAPreparedQuery) {
  tConn c(server->port, std::string(GetParam()) + "/DB1");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  std::ofstream(dir + "/journal", std::ios::trunc);
  const char* sql = "SELECT CODE, AMT FROM T1 WHERE CODE = :1 AND E = :2 AND N = :3 AND I = :4 AND L = :5 "
                    "AND X = :6 AND B = :7";
  const H_File w = v40ZQ_SqlPrepare(c.h, const_cast<char*>(sql));
  ASSERT_GT(w, 0) << c.Error() << server->Output();
  char fields[] = "A/003/0/E/004/0/F/008/0/I/002/0/L/001/0/X/001/1/B/004/0/*";
  std::string data = "A01";
  const int e = 42;
  const double n = 2.5;
  data.append(reinterpret_cast<const char*>(&e), 4);
  data.append(reinterpret_cast<const char*>(&n), 8);
  data += std::string("\x01\x02", 2) + "T" + "xx" + "12.5";
  const std::string binds =
      "pos=1 dty=5 size=4 maxarr=0 null=no mode=0 hex=41303100\n"
      "pos=2 dty=3 size=4 maxarr=0 null=no mode=0 hex=2A000000\n"
      "pos=3 dty=4 size=8 maxarr=0 null=no mode=0 hex=0000000000000440\n"
      "pos=4 dty=23 size=2 maxarr=0 null=no mode=0 hex=0102\n"
      "pos=5 dty=96 size=1 maxarr=0 null=no mode=0 hex=54\n"
      "pos=6 dty=5 size=2 maxarr=0 null=no mode=0 hex=0000\n"
      "pos=7 dty=96 size=4 maxarr=0 null=no mode=0 hex=31322E35\n";
  for (int round = 0; round < 2; ++round) {
    std::ofstream(dir + "/journal", std::ios::trunc);
    ASSERT_EQ(v40ZQ_SqlBind(c.h, w, fields, data.data()), 0) << c.Error() << server->Output();
    EXPECT_EQ(Binds(), binds) << round;
    ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0) << c.Error();
    EXPECT_EQ(c.Field(w, "CODE", 6), "A01");
    EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  }
  EXPECT_EQ(v40ZQ_SqlFree(c.h, w), 0);

  // 'R': the record number is the last column of another open query, at its row.
  const H_File q = v40ZQ_Query(c.h, const_cast<char*>("SELECT R_E_C_N_O_ FROM T1"));
  ASSERT_GT(q, 0) << c.Error();
  ASSERT_EQ(v40ZQ_First(c.h, q, nullptr, 0), 0) << c.Error();
  const H_File r = v40ZQ_SqlPrepare(c.h, const_cast<char*>("SELECT CODE FROM T1 WHERE R_E_C_N_O_ = :1"));
  ASSERT_GT(r, 0) << c.Error();
  char rfield[] = "R/004/0/*";
  for (int id : {int(q), 999}) {
    std::ofstream(dir + "/journal", std::ios::trunc);
    const short rc = v40ZQ_SqlBind(c.h, r, rfield, reinterpret_cast<char*>(&id));
    if (id == q) {
      ASSERT_EQ(rc, 0) << c.Error();
      EXPECT_EQ(Binds(), "pos=1 dty=4 size=8 maxarr=0 null=no mode=0 hex=0000000000001C40\n");
      ASSERT_EQ(v40ZQ_First(c.h, r, nullptr, 0), 0) << c.Error();
      EXPECT_EQ(c.Field(r, "CODE", 6), "C07");
      EXPECT_EQ(v40ZQ_Close(c.h, r), 0);
    } else {
      EXPECT_EQ(rc, -19);
      EXPECT_TRUE(Has(c.Error(), "Wrong field count for Recno field: 0")) << c.Error();
      EXPECT_EQ(Binds(), "");
      EXPECT_FALSE(Has(Journal(), "R_E_C_N_O_ = :1")) << "nothing runs";
    }
  }
  EXPECT_EQ(v40ZQ_SqlFree(c.h, r), 0);
  EXPECT_EQ(v40ZQ_Close(c.h, q), 0);

  // A refused execution: its text with the parameters, the session goes on.
  const H_File g = v40ZQ_SqlPrepare(c.h, const_cast<char*>("SELECT CODE FROM T1 WHERE GONE = :1"));
  ASSERT_GT(g, 0) << c.Error();
  char gfield[] = "A/002/0/*";
  EXPECT_EQ(v40ZQ_SqlBind(c.h, g, gfield, const_cast<char*>("ZZ")), -19);
  EXPECT_TRUE(Has(c.Error(), "ORA-00942: table or view does not exist")) << c.Error();
  EXPECT_EQ(v40ZQ_IsConnected(c.h), 1);
  v40ZQ_SqlFree(c.h, g);
}

// Texts with "?" markers from a client reach the database with the
// numbered markers, their values bound.
TEST_P(SkorvOraclePrepared, QuestionMarksBecomeNumberedMarkers) {
  tConn c(server->port, std::string(GetParam()) + "/DB1");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  std::ofstream(dir + "/journal", std::ios::trunc);
  const H_File q = v40ZQ_Query2(c.h, const_cast<char*>("SELECT CODE, AMT FROM T1 WHERE CODE = ? AND E = ?"),
                                const_cast<char*>("A01\x02" "7"));
  ASSERT_GT(q, 0) << c.Error() << server->Output();
  // (Other connections of the server, such as the clean-up job's, share the journal.)
  EXPECT_EQ(Count(Prepared(Journal()), "SELECT CODE, AMT FROM T1 WHERE CODE = :1 AND E = :2\n"), 1u);
  EXPECT_FALSE(Has(Prepared(Journal()), "?")) << Prepared(Journal());
  EXPECT_TRUE(Has(Binds(), "pos=1 dty=96 size=3 maxarr=0 null=no mode=0 hex=413031\n"
                           "pos=2 dty=96 size=1 maxarr=0 null=no mode=0 hex=37\n")) << Binds();
  ASSERT_EQ(v40ZQ_First(c.h, q, nullptr, 0), 0) << c.Error();
  EXPECT_EQ(c.Field(q, "CODE", 6), "A01");
  EXPECT_EQ(v40ZQ_Close(c.h, q), 0);

  std::ofstream(dir + "/journal", std::ios::trunc);
  EXPECT_EQ(v40ZQ_Execute2(c.h, const_cast<char*>("INSERT INTO T1 (CODE, AMT) VALUES (?, ?)"), 1,
                           const_cast<char*>("D04\x02" "12")),
            0)
      << c.Error();
  EXPECT_TRUE(Has(Prepared(Journal()), "INSERT INTO T1 (CODE, AMT) VALUES (:1, :2)\n")) << Prepared(Journal());
  EXPECT_FALSE(Has(Prepared(Journal()), "?")) << Prepared(Journal());
}

// The database server's address, asked for through internal function 22.
TEST_P(SkorvOraclePrepared, DatabaseAddress) {
  tConn c(server->port, std::string(GetParam()) + "/DB1");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  char text[64] = "";
  EXPECT_GT(v40ZQ_InternalF(c.h, 22, text, 0, short(sizeof text - 1)), 0) << c.Error();
  EXPECT_STREQ(text, "dbhost01");
  EXPECT_TRUE(Has(Prepared(Journal()), "SELECT sys_context('USERENV', 'SERVER_HOST') FROM dual\n"));
}

INSTANTIATE_TEST_SUITE_P(Kinds, SkorvOraclePrepared, ::testing::Values("ORACLE", "TIBERO"));

// The record cursor's first window, kept while the table does not grow.
class SkorvOracleWindow : public SkorvOracleRoad {
 protected:
  std::string Settings() override { return Quiet(); }
};

TEST_P(SkorvOracleWindow, TopIsReadAgainOnlyAfterTheTableGrew) {
  tConn c(server->port, std::string(GetParam()) + "/DB1");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  H_File w = c.Open("T1");
  ASSERT_GT(w, 0) << c.Error();
  auto windows = [&] { return Count(Prepared(Journal()), "row_number() over"); };
  std::ofstream(dir + "/journal", std::ios::trunc);
  ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0) << c.Error();
  EXPECT_EQ(windows(), 1u);
  ASSERT_EQ(v40ZQ_Skip(c.h, w, nullptr, 1, 0), 0) << c.Error();
  ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0) << c.Error();
  EXPECT_EQ(windows(), 1u) << "the window still holds the first records";
  v40ZQ_InitRecord(c.h, w, nullptr);
  c.Set(w, "CODE", "D04");
  ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << c.Error();
  std::ofstream(dir + "/journal", std::ios::trunc);
  ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0) << c.Error();
  EXPECT_EQ(windows(), 1u) << "the table grew: " << Prepared(Journal());
  EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SkorvOracleWindow, ::testing::Values("ORACLE", "TIBERO"));

// T1 with a CLOB and a BLOB memo column; the memos of record 1 hold data.
class SkorvOracleMemo : public SkorvOracle {
 protected:
  std::string Settings() override { return Quiet(); }
  std::string Extra() override {
    return "stmt FROM USER_TAB_COLUMNS\ntype 1\n"
           "col 1 64 1 COLUMN_NAME\ncol 1 64 1 DATA_TYPE\ncol 2 22 1 DATA_LENGTH\ncol 2 22 1 CL\n"
           "col 1 1 1 NULLABLE\ncol 2 22 1 DEFAULT_LENGTH\ncol 2 22 1 COLUMN_ID\n"
           "row 0 CODE|CHAR|6|6|N|0|1\nrow 0 NOTE|CLOB|4000|0|Y|0|2\nrow 0 IMG|BLOB|4000|0|Y|0|3\n"
           "row 0 D_E_L_E_T_|CHAR|1|1|N|0|4\nrow 0 R_E_C_N_O_|NUMBER|22|0|N|0|5\n"
           "stmt row_number\\(\\)\ntype 1\ncol 2 22 1 R\nrow 0 1\n"
           "stmt FROM T1 TBL WHERE TBL.R_E_C_N_O_ = :1\ntype 1\ncol 1 6 1 CODE\ncol 1 1 1 D\nrow 0 A01| \n"
           "stmt ^SELECT NOTE FROM T1 WHERE R_E_C_N_O_ = 1\ntype 1\ncol 112 4000 1 NOTE\nrow 0 a clob note\n"
           "stmt ^SELECT IMG FROM T1 WHERE R_E_C_N_O_ = 1\ntype 1\ncol 113 4000 1 IMG\nrow 0 \\x01\\x00\\x03\n";
  }
};

// A record's memos read by the client: the whole CLOB and the BLOB's bytes,
// each through one query of its column whose locator is freed after.
TEST_P(SkorvOracleMemo, MemosOfARecord) {
  tConn c(server->port, std::string(GetParam()) + "/DB1");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  H_File w = c.Open("T1");
  ASSERT_GT(w, 0) << c.Error() << server->Output();
  ASSERT_EQ(v40ZQ_First(c.h, w, nullptr, 0), 0) << c.Error();
  std::ofstream(dir + "/journal", std::ios::trunc);
  char data[32] = "";
  ASSERT_EQ(v40ZQ_Blob_Length(c.h, w, 2, 0), 11) << c.Error() << Prepared(Journal());
  EXPECT_EQ(v40ZQ_Blob_Read(c.h, w, 2, 0, data, 11), 0) << c.Error();
  EXPECT_EQ(std::string(data, 11), "a clob note");
  ASSERT_EQ(v40ZQ_Blob_Length(c.h, w, 3, 0), 3) << c.Error();
  EXPECT_EQ(v40ZQ_Blob_Read(c.h, w, 3, 0, data, 3), 0) << c.Error();
  EXPECT_EQ(std::string(data, 3), std::string("\x01\x00\x03", 3));
  const std::string j = Journal();
  EXPECT_TRUE(InOrder(Prepared(j), {"SELECT NOTE FROM T1 WHERE R_E_C_N_O_ = 1\n",
                                    "SELECT IMG FROM T1 WHERE R_E_C_N_O_ = 1\n"}))
      << Prepared(j);
  EXPECT_EQ(Count(j, "OCIDescriptorAlloc type=50"), 2u);
  EXPECT_EQ(Count(j, "OCIDescriptorFree type=50"), 2u);
  EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SkorvOracleMemo, ::testing::Values("ORACLE", "TIBERO"));

// A slave of a master server: the master's lock server decides when an
// environment is cleaned.
class SkorvOracleCleanup : public SkorvOracle {
 protected:
  void SetUp() override {
    master = std::make_unique<tServerProcess>("[General]\nMode=MASTER\nThreadMin=4\nLockPeerServers=127.0.0.1\n",
                                              VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(master->Start()) << master->Output();
    SkorvOracle::SetUp();
  }
  void TearDown() override {
    SkorvOracle::TearDown();
    master.reset();
  }
  std::string General() override {
    return "Mode=SLAVE\nMasterServer=127.0.0.1\nMasterPort=" + std::to_string(master->port) + "\n";
  }
  std::unique_ptr<tServerProcess> master;
  std::string Settings() override { return "CheckTempInterval=3\nCheckSharedTempInterval=0\n"; }
  std::string Extra() override {
    return "stmt TEMPORARY = 'Y'\ntype 1\ncol 1 30 1 TABLE_NAME\nrow 0 TTMP01_999\nrow 0 TTMP02_3510221\n"
           "stmt FROM GV\\$SESSION\ntype 1\ncol 1 30 1 ID\nrow 0 3510221\n";
  }
  size_t Cleanups() { return Count(server->Output(), "[INFO][ORACLE] 1 Orphan temporary tables cleaned."); }
};

// The first connect to the environment cleans it; one made before the
// interval has passed since the lock server heard of the end does not; one
// made after it cleans again.
TEST_P(SkorvOracleCleanup, TheLockServerDecidesWhenAnEnvironmentIsCleaned) {
  const std::string env = std::string(GetParam()) + "/DB1";
  {
    tConn a(server->port, env);
    ASSERT_EQ(a.rc, 0) << a.Error() << server->Output();
  }
  ASSERT_TRUE(server->WaitFor("Orphan temporary tables cleaned.", 15000)) << server->Output();
  EXPECT_EQ(Cleanups(), 1u) << server->Output();
  const std::string j = Journal();
  EXPECT_TRUE(Has(Prepared(j), "DROP TABLE TTMP01_999")) << Prepared(j);
  EXPECT_FALSE(Has(Prepared(j), "TTMP02_3510221")) << "its session is alive";
  EXPECT_FALSE(Has(server->Output(), "Error stopping orphan temporary tables cleanup"));
  // The lock server holds the environment as cleaned: not due again yet.
  H_Zix lock = ZQ_GetLockClient(short(master->port));
  ASSERT_EQ(ZQ_ConnectLockClient(lock, const_cast<char*>("127.0.0.1"), 0, 0), 0);
  char answer[SKORV_LOCK_TEXT] = "";
  EXPECT_EQ(ZQ_LockCommand(lock, 10, "DB1,3", answer), 0);
  EXPECT_STREQ(answer, "0");
  EXPECT_EQ(ZQ_LockCommand(lock, 10, "NEVERSEEN,3", answer), 0);
  EXPECT_STREQ(answer, "1");
  ZQ_ReleaseLockClient(lock);
  {
    tConn b(server->port, env);
    ASSERT_EQ(b.rc, 0) << b.Error();
  }
  usleep(3500 * 1000);
  EXPECT_EQ(Cleanups(), 1u) << "not due yet";
  {
    tConn c(server->port, env);
    ASSERT_EQ(c.rc, 0) << c.Error();
  }
  for (int i = 0; i < 150 && Cleanups() < 2; ++i) usleep(100 * 1000);
  EXPECT_EQ(Cleanups(), 2u) << server->Output();
}

INSTANTIATE_TEST_SUITE_P(Kinds, SkorvOracleCleanup, ::testing::Values("ORACLE", "TIBERO"));

// The catalogue read from the dictionary tables of the user's schema.
class SkorvOracleSysTables : public SkorvOracle {
 protected:
  std::string Settings() override { return "UseSysTables=1\n" + Quiet(); }
  std::string Extra() override {
    return "stmt FROM SYS.COL\\$ C, SYS.OBJ\\$ O\ntype 1\n"
           "col 1 64 1 NAME\ncol 1 64 1 DATA_TYPE\ncol 2 22 1 LENGTH\ncol 2 22 1 CSFORM\n"
           "col 1 1 1 NULLABLE\ncol 2 22 1 DEFLENGTH\n"
           // CODE is a national CHAR(6): 12 bytes in the dictionary.
           "row 0 CODE|CHAR|12|2|N|0\nrow 0 AMT|NUMBER|22|1|N|0\n"
           "row 0 D_E_L_E_T_|CHAR|1|1|N|0\nrow 0 R_E_C_N_O_|NUMBER|22|1|N|0\n"
           "stmt FROM SYS.OBJ\\$ OBJ, SYS.IND\\$\ntype 1\ncol 1 64 1 INDEX_NAME\ncol 1 64 1 COLUMN_NAME\n"
           "row 0 T1_PK|R_E_C_N_O_\nrow 0 T11|CODE\nrow 0 T11|R_E_C_N_O_\n"
           "stmt TYPE# (IN \\(2,3,4\\)|= 1)$\ntype 1\ncol 1 30 1 NAME\nrow 0 T1\n"
           "stmt TYPE# = 7$\ntype 1\ncol 1 30 1 NAME\nrow 0 P\n"
           "stmt DBMS_XPLAN\ntype 1\ncol 1 200 1 PLAN_TABLE_OUTPUT\nrow 0 Plan hash value: 1\n";
  }
};

// Opening a table, asking for a procedure and for an execution plan. Tibero
// has no such dictionary tables: it keeps to the user views.
TEST_P(SkorvOracleSysTables, DictionaryCatalogueAndPlans) {
  const bool tibero = std::string(GetParam()) == "TIBERO";
  tConn c(server->port, std::string(GetParam()) + "/DB1");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  std::ofstream(dir + "/journal", std::ios::trunc);
  H_File w = c.Open("T1");
  ASSERT_GT(w, 0) << c.Error() << server->Output();
  std::string sqls = Prepared(Journal());
  if (tibero) {
    EXPECT_TRUE(Has(sqls, "FROM USER_TAB_COLUMNS  WHERE TABLE_NAME = :1 ORDER BY 7\n")) << sqls;
    EXPECT_FALSE(Has(sqls, "SYS.")) << sqls;
    EXPECT_EQ(v40ZQ_Close(c.h, w), 0);
  } else {
    EXPECT_TRUE(InOrder(
        sqls, {"SELECT C.NAME, DECODE( C.TYPE#, 1, 'VARCHAR2', 2, DECODE(C.SCALE, NULL, DECODE(C.PRECISION#, NULL, "
               "'NUMBER', 'FLOAT'),'NUMBER'), 8, 'LONG', 9, 'VARCHAR', 12, 'DATE', 23, 'RAW', 24, 'LONG RAW', 69, "
               "'ROWID', 96,'CHAR', 105, 'MLSLABEL', 106, 'MLSLABEL', 112, 'CLOB', 113 , 'BLOB' , 'UNDEFINED' ) "
               "DATA_TYPE, C.LENGTH , C.CHARSETFORM , DECODE(SIGN(C.NULL$), -1, 'D', 0, 'Y', 'N') , C.DEFLENGTH "
               "FROM SYS.COL$ C, SYS.OBJ$ O  WHERE O.OBJ# = C.OBJ#  AND O.NAME = :1 AND O.OWNER# = "
               "USERENV('SCHEMAID') AND O.TYPE# IN (2, 3, 4) AND BITAND(C.PROPERTY, 65576) = 0 ORDER BY C.OBJ#, "
               "C.COL#\n",
               "SELECT OBJI.NAME INDEX_NAME, COL.NAME COLUMN_NAME FROM SYS.OBJ$ OBJ, SYS.IND$ IND, SYS.OBJ$ OBJI, "
               "SYS.ICOL$ ICOL, SYS.COL$ COL  WHERE OBJ.NAME = :1 AND OBJ.OWNER# = USERENV('SCHEMAID') AND "
               "OBJ.OBJ# = IND.BO# AND IND.OBJ# = OBJI.OBJ# AND IND.OBJ# = ICOL.OBJ# AND OBJ.OBJ# = COL.OBJ# AND "
               "ICOL.COL# = COL.COL# ORDER BY OBJI.NAME, ICOL.POS#\n"}))
        << sqls;
    EXPECT_FALSE(Has(sqls, "USER_TAB_COLUMNS")) << sqls;
    char name[64] = "", type[4] = "";
    short len = 0, prc = 0, dec = 0;
    ASSERT_EQ(v40ZQ_GetFieldDesc(c.h, w, 0, name, type, &len, &prc, &dec), 0);
    EXPECT_STREQ(name, "CODE");
    EXPECT_EQ(len, 6) << "the national form's length halved";
    EXPECT_EQ(v40ZQ_Close(c.h, w), 0);

    // Tables and indexes by name.
    struct {
      const char* table;
      const char* index;
      const char* sql;
    } names[] = {
        {"t9", "", "SELECT NAME FROM SYS.OBJ$  WHERE NAME = :1 AND OWNER# = USERENV('SCHEMAID')  AND TYPE# IN (2,3,4)\n"},
        {"t9", "t91", "SELECT NAME FROM SYS.OBJ$  WHERE NAME = :1 AND OWNER# = USERENV('SCHEMAID')  AND TYPE# = 1\n"},
    };
    for (auto& n : names) {
      std::ofstream(dir + "/journal", std::ios::trunc);
      v40ZQ_CanOpen(c.h, n.table, n.index);
      EXPECT_TRUE(Has(Prepared(Journal()), n.sql)) << Prepared(Journal());
  }

  std::ofstream(dir + "/journal", std::ios::trunc);
  EXPECT_EQ(v40ZQ_SPExist(c.h, "p"), 1);
  EXPECT_TRUE(Has(Prepared(Journal()),
                  "SELECT NAME FROM SYS.OBJ$ WHERE NAME = :1 AND OWNER# = userenv('SCHEMAID') AND TYPE# = 7\n"))
      << Prepared(Journal());
  EXPECT_TRUE(Has(Journal(), "OCIBindByPos pos=1 dty=96 size=1 maxarr=0 null=no mode=0 hex=50\n"));
  }

  // Plans: the text explained under a statement id, its rows read back.
  std::ofstream(dir + "/journal", std::ios::trunc);
  const H_File q = v40ZQ_Query2(c.h, const_cast<char*>("#PLAN2#SELECT CODE FROM T1"), const_cast<char*>(""));
  ASSERT_GT(q, 0) << c.Error() << server->Output();
  ASSERT_EQ(v40ZQ_First(c.h, q, nullptr, 0), 0) << c.Error();
  EXPECT_EQ(c.Field(q, "PLAN_TABLE_OUTPUT", 18), "Plan hash value: 1");
  EXPECT_EQ(v40ZQ_Close(c.h, q), 0);
  sqls = Prepared(Journal());
  const size_t at = sqls.find("EXPLAIN PLAN SET STATEMENT_ID = '");
  ASSERT_NE(at, std::string::npos) << sqls;
  const std::string id = sqls.substr(at + 33, 20);
  EXPECT_EQ(id.find_first_not_of("0123456789ABCDEF"), std::string::npos) << id;
  EXPECT_TRUE(Has(sqls, "EXPLAIN PLAN SET STATEMENT_ID = '" + id + "' FOR SELECT CODE FROM T1\n"
                        "SELECT * FROM table( DBMS_XPLAN.DISPLAY (statement_id =>'" + id +
                        "' , FORMAT=>'TYPICAL') )\n"))
      << sqls;
  std::ofstream(dir + "/journal", std::ios::trunc);
  EXPECT_LT(v40ZQ_Query2(c.h, const_cast<char*>("#PLAN9#SELECT CODE FROM T1"), const_cast<char*>("")), 0);
  EXPECT_TRUE(Has(c.Error(), "Invalid Query Plan Mode -- Valid Ranges Between 1 and 3.")) << c.Error();
  EXPECT_EQ(Prepared(Journal()), "");
}

INSTANTIATE_TEST_SUITE_P(Kinds, SkorvOracleSysTables, ::testing::Values("ORACLE", "TIBERO"));

// Array SQL reaches the database with its own markers, and the session says
// whether it works through the call interface (Oracle) or not (Tibero).
TEST_P(SkorvOracle, ArraySqlTakesTheDatabaseMarkers) {
  const bool tibero = std::string(GetParam()) == "TIBERO";
  tConn c(server->port, std::string(GetParam()) + "/DB1");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  char info[64] = "";
  ASSERT_GE(v40ZQ_GetInfo(c.h, 29, info, 0, short(sizeof info)), 0) << c.Error();
  EXPECT_STREQ(info, tibero ? "1" : "0");
  std::ofstream(dir + "/journal", std::ios::trunc);
  const std::string upd = "UPDATE T1 SET AMT = ? WHERE CODE = ?";
  EXPECT_EQ(v40ZQ_Execute2(c.h, const_cast<char*>(upd.c_str()), 2,
                           const_cast<char*>("1\x02" "A01\x01" "2\x02" "B02")),
            0)
      << c.Error() << server->Output();
  const std::string sqls = Prepared(Journal());
  EXPECT_TRUE(Has(sqls, "UPDATE T1 SET AMT = :1 WHERE CODE = :2\n")) << sqls;
  EXPECT_FALSE(Has(sqls, "?")) << sqls;
}

// With [Oracle] DebugOCIMemory the listener's housekeeping (about every 30
// seconds) reports what OCI holds through the counting allocator.
class SkorvOracleMemory : public SkorvOracle {
 protected:
  std::string KindSettings() override { return "DebugOCIMemory=1\n"; }
};

TEST_P(SkorvOracleMemory, HousekeepingReportsTheOciMemory) {
  tConn c(server->port, std::string(GetParam()) + "/DB1");
  ASSERT_EQ(c.rc, 0) << c.Error() << server->Output();
  EXPECT_TRUE(server->WaitFor("[ORACLE] Oracle OCI Connection Debug Memory ENABLED", 1000)) << server->Output();
  ASSERT_TRUE(server->WaitFor("[ORACLE] OCI Used Memory .... ", 45000)) << server->Output();
  const std::string out = server->Output();
  const size_t at = out.find("[ORACLE] OCI Used Memory .... ");
  EXPECT_NE(out.find(" block(s)\n\n", at), std::string::npos) << out.substr(at, 120);
}

INSTANTIATE_TEST_SUITE_P(Kinds, SkorvOracleMemory, ::testing::Values("ORACLE"));

}  // namespace
