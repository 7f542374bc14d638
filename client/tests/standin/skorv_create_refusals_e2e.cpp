// Table creations the database kinds on the scripted ODBC library refuse,
// through libskorv.so and the server program: the client's answer and text,
// and the statements the refusal left unsent or undid.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "client/tests/skorv_conn.h"
#include "client/tests/standin/standin_server.h"

namespace {

using velmorix::testing::tField;

// What each kind's session asks of the database at connect.
const char* const kMSSQL = R"(info 6 string libmsodbcsql-17.so
info 18 string 15.00.2000
info 16 string SALES
when SELECT @@SPID AS PARAM_SESSION
columns PARAM_SESSION SMALLINT 5
row 57
when select CONVERT(varchar(128),DATABASEPROPERTYEX(DB_NAME(),'Collation')) as DB_INFO
columns DB_INFO VARCHAR 128
row Latin1_General_BIN
when SELECT SCHEMA_NAME() AS USER_SCHEMA
columns S VARCHAR 128
row dbo
)";
const char* const kDB2 = R"(info 18 string 11.05.0800
info 13 string dbhost
when select application_id() AS APPLID from sysibm.sysdummy1
columns APPLID VARCHAR 128
row *LOCAL.db2inst1.240224120000
)";
const char* const kInformix = R"(info 13 string ol_srv
when select dbinfo('sessionid') as param_session from systables where tabid = 1
columns PARAM_SESSION INTEGER 10
row 57
)";
const char* const kOpenEdge = R"(info 18 string 11.07
info 13 string oebox
when SELECT "_Myconn-UserId" from pub."_MyConnection"
columns U INTEGER 10
row 7
when SELECT MAX(R_E_C_N_O_) FROM *
columns M INTEGER 10
row 0
)";

// The statement lines of a journal.
std::string Statements(const std::string& journal) {
  std::stringstream in(journal);
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind("EXEC ", 0) == 0 || line.rfind("PREPARE ", 0) == 0) out += line + "\n";
  return out;
}

class CreateRefusals : public velmorix::testing::tSkorvStandinTest {
 protected:
  short Create(const char* table, const std::vector<tField>& fields) {
    H_CrtStr d = v40ZQ_GetCreateStruct(short(fields.size()), true, false);
    for (size_t i = 0; i < fields.size(); ++i) {
      const tField& f = fields[i];
      v40ZQ_SetCreateField(d, short(i), const_cast<char*>(f.name), f.type, f.len, f.prc, f.dec);
    }
    return v40ZQ_CreateFile(h, const_cast<char*>(table), d);
  }
};

// A temporary table's name is the database's own temporary name made from
// the client's: where the kind has none (the generic source), or where the
// client's is no identifier the statement could hold, the creation is
// refused before any statement; the session goes on and a fitting name
// (TMPAB... in the database) is created.
struct tTempCase {
  const char* kind;
  const char* script;
  const char* refused;
  const char* made;  // nullptr: the kind makes no temporary table at all
};

class TemporaryNameRefused : public CreateRefusals, public ::testing::WithParamInterface<tTempCase> {};

TEST_P(TemporaryNameRefused, BeforeAnyStatement) {
  const tTempCase& k = GetParam();
  StartOn(k.kind, k.script);
  if (HasFatalFailure()) return;
  Since();
  EXPECT_EQ(Create(k.refused, {{"A", 'C', 2, 0, 0}}), -19);
  EXPECT_NE(Error().find("[ERROR] Native Temporary file not supported.\n ( From tDBServer::ROP_CREATEFILE )"),
            std::string::npos)
      << Error();
  // Nothing made, under any name (other sessions' statements may come).
  const std::string sent = Statements(Since());
  EXPECT_EQ(sent.find("CREATE"), std::string::npos) << sent;
  EXPECT_EQ(sent.find("TMP"), std::string::npos) << sent;
  if (!k.made) return;
  ASSERT_EQ(Create(k.made, {{"A", 'C', 2, 0, 0}}), 0) << Error() << server->Output();
  const std::string made = Statements(Since());
  EXPECT_NE(made.find("TMPAB"), std::string::npos) << made;
}

INSTANTIATE_TEST_SUITE_P(Kinds, TemporaryNameRefused,
                         ::testing::Values(tTempCase{"MSSQL", kMSSQL, "#A-B", "#AB"},
                                           tTempCase{"DB2", kDB2, "#A B", "#AB"},
                                           tTempCase{"INFORMIX", kInformix, "#A;B", "#AB"},
                                           tTempCase{"OPENEDGE", kOpenEdge, "#PUB.AB", "#AB"},
                                           tTempCase{"ODBC", "", "#AB", nullptr}),
                         [](const auto& info) { return std::string(info.param.kind); });

}  // namespace
