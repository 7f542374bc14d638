// End to end on ORACLE/<env> and TIBERO/<env>: the server program loads the
// scripted OCI stand-in by the client library's own file name (found on the
// loader's path), and libskorv.so connects, opens a table described from
// scripted catalogue rows, walks it (top, skip, seek, append, update under a
// lock), alters it and creates another.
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
    server = std::make_unique<tServerProcess>(
        "[General]\nThreadMin=4\n" + ExtraIni() + "[" + kind + "/DB1]\nuser=scott\npassword=tiger\n", VELMORIX_SERVER_BIN,
        VELMORIX_NOFILE_SHIM);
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
  // Sections of the server's ini before the environment's.
  virtual std::string ExtraIni() { return ""; }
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
// answers the next record in the order the road reads them.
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
           "stmt ^SELECT MAX\\(R_E_C_N_O_\\) FROM T1$\ntype 1\ncol 2 22 1 M\nrow 0 3\n";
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
  std::string ExtraIni() override { return "[Oracle]\nDebugOCIMemory=1\n"; }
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
