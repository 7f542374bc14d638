// End to end on ORACLE/<env> and TIBERO/<env>: the server program loads the
// scripted OCI stand-in by the client library's own file name (found on the
// loader's path), and libskorv.so connects and opens a table described from
// scripted catalogue rows.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "client/skorv.h"
#include "lib_velmorix/session/tests/serverproc.h"

namespace {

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
    std::ofstream(dir + "/script") << (tibero ? kTiberoBanner : kOracleBanner) << kCatalogue;
    setenv("OCISTANDIN_SCRIPT", (dir + "/script").c_str(), 1);
    setenv("OCISTANDIN_JOURNAL", (dir + "/journal").c_str(), 1);
    // The server finds the stand-in as it would find the vendor's library.
    setenv("LD_LIBRARY_PATH", VELMORIX_OCISTANDIN_DIR "/full", 1);
    const std::string kind = GetParam();
    server = std::make_unique<tServerProcess>(
        "[General]\nThreadMin=4\n[" + kind + "/DB1]\nuser=scott\npassword=tiger\n", VELMORIX_SERVER_BIN,
        VELMORIX_NOFILE_SHIM);
    ASSERT_TRUE(server->Start()) << server->Output();
  }
  void TearDown() override {
    server.reset();
    unsetenv("LD_LIBRARY_PATH");
    std::filesystem::remove_all(dir);
  }
  std::string Journal() { return Slurp(dir + "/journal"); }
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

}  // namespace
