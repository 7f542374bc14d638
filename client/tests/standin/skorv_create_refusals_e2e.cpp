// Table creations the database kinds on the scripted ODBC library refuse,
// through libskorv.so and the server program: the client's answer and text,
// and the statements the refusal left unsent or undid.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <ostream>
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

void PrintTo(const tTempCase& k, std::ostream* os) { *os << k.kind; }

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

// The generic source makes no tables: an ordinary creation there is refused
// with that reason and sends nothing.
TEST_F(CreateRefusals, GenericSourceMakesNoTables) {
  StartOn("ODBC", "");
  if (HasFatalFailure()) return;
  Since();
  EXPECT_EQ(Create("PLAIN", {{"A", 'C', 2, 0, 0}}), -19);
  EXPECT_NE(Error().find("[ERROR] Table PLAIN : CreateFile not supported on this database.\n ( From "
                         "tDBServer::ROP_CREATEFILE )"),
            std::string::npos)
      << Error();
  EXPECT_EQ(Statements(Since()), "");
}

// Table NEWT is made, then its field types cannot be unregistered or
// registered: the answer is -19 with the reason, the registration is rolled
// back whole, and no definition is kept: the next open describes the table
// the database now holds.
TEST_F(CreateRefusals, FieldRegistrationFailureKeepsNoDefinition) {
  StartOn("MSSQL", kMSSQL);
  if (HasFatalFailure()) return;
  const std::string described = std::string(kMSSQL) +
      "when SELECT c.name, t.type, c.length*\nparams 'dbo.NEWT'\n"
      "columns NAME VARCHAR 128, TYPE INTEGER 10, LENGTH INTEGER 10, ISNULL INTEGER 10, "
      "CDEF INTEGER 10, STATUS INTEGER 10, PREC INTEGER 10, TNAME VARCHAR 128\n"
      "row A|47|2|0|1|0|2|char\nrow N|63|9|0|1|0|15|numeric\nrow D_E_L_E_T_|47|1|0|1|0|1|char\n"
      "row R_E_C_N_O_|56|4|0|1|0|10|int\n"
      "when SELECT x.name as indexname*\ncolumns INDEXNAME VARCHAR 128, FIELDNAME VARCHAR 128\n"
      "row NEWT_PK|R_E_C_N_O_\n"
      "when SELECT MAX(R_E_C_N_O_) MAX_RECNO FROM dbo.NEWT\ncolumns M INTEGER 10\nrow 0\n";
  const struct {
    const char* step;
    const char* rule;     // the database's refusal
    const char* text;     // in the client's error
    const char* undone;   // the statement the rollback follows
  } cases[] = {
      {"unregister", "when DELETE FROM dbo.ZIX_FIELD *\nerror 42000 229 The DELETE permission was denied\n",
       "[ERROR] Table NEWT : Unable to Unregister Fields.",
       "EXEC DELETE FROM dbo.ZIX_FIELD WHERE FIELD_TABLE = 'dbo.NEWT'\n"},
      {"register", "when INSERT INTO dbo.ZIX_FIELD *'M'*\nerror 40544 1105 The database has reached its size quota\n",
       "[ERROR] Table NEWT : Unable to Register Fields.",
       "EXEC INSERT INTO dbo.ZIX_FIELD (FIELD_TABLE, FIELD_NAME, FIELD_TYPE, FIELD_PREC, FIELD_DEC) VALUES "
       "('dbo.NEWT', 'M', 'M', '10', '0')\n"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.step);
    std::ofstream(script) << k.rule << described;
    Since();
    EXPECT_EQ(Create("NEWT", {{"A", 'C', 2, 0, 0}, {"N", 'N', 8, 8, 2}, {"M", 'M', 10, 0, 0}}), -19);
    EXPECT_NE(Error().find(std::string(k.text) + "\n ( From tDBServer::ROP_CREATEFILE )"), std::string::npos)
        << Error();
    const std::string all = Since(), j = Statements(all);
    // The table stays in the database; its registration is undone whole.
    EXPECT_NE(j.find("EXEC CREATE TABLE dbo.NEWT("), std::string::npos) << j;
    EXPECT_EQ(j.find("DROP "), std::string::npos) << j;
    const size_t undone = all.find(k.undone);
    ASSERT_NE(undone, std::string::npos) << all;
    EXPECT_EQ(all.compare(undone + std::strlen(k.undone), 9, "ROLLBACK\n"), 0) << all;
    EXPECT_EQ(all.find("COMMIT", undone), std::string::npos) << all;
    // Neither its indexes nor its virtual ones were read for a definition.
    EXPECT_EQ(j.find("ZIX_VIRTUALIDX"), std::string::npos) << j;
    const H_File w = v40ZQ_Open(h, const_cast<char*>("NEWT"), false, false);
    EXPECT_GT(w, 0) << Error();
    EXPECT_NE(Statements(Since()).find("PREPARE SELECT c.name, t.type, c.length "), std::string::npos);
    if (w > 0) v40ZQ_Close(h, w);
  }
  // Once registered, the definition made is the one an open takes.
  std::ofstream(script) << described;
  ASSERT_EQ(Create("NEWT", {{"A", 'C', 2, 0, 0}, {"N", 'N', 8, 8, 2}}), 0) << Error();
  Since();
  const H_File w = v40ZQ_Open(h, const_cast<char*>("NEWT"), false, false);
  EXPECT_GT(w, 0) << Error();
  EXPECT_EQ(Statements(Since()).find("SELECT c.name, t.type"), std::string::npos);
}

// OpenEdge numbers the records of a temporary table, and of an ordinary one
// under automatic numbering, by a sequence made after the table: when that
// fails the answer is -19 with the database's reason, no field types are
// registered and no definition is kept, so the same name is made again
// rather than refused as existing or in use.
TEST_F(CreateRefusals, FailedStepAfterTheTableKeepsNoDefinition) {
  StartOn("OPENEDGE", kOpenEdge);
  if (HasFatalFailure()) return;
  char answer[8] = "";
  ASSERT_EQ(v40ZQ_Config(h, "SETAUTORECNO=ON", answer, 7), 0);
  ASSERT_STREQ(answer, "OK");
  for (const char* table : {"#SQ", "SQ"}) {
    SCOPED_TRACE(table);
    std::ofstream(script) << "when CREATE SEQUENCE *\nerror HY000 -20001 Sequence limit reached\n" << kOpenEdge;
    Since();
    EXPECT_EQ(Create(table, {{"A", 'C', 2, 0, 0}, {"N", 'N', 8, 8, 2}}), -19);
    EXPECT_NE(Error().find("Sequence limit reached"), std::string::npos) << Error();
    const std::string sent = Statements(Since());
    EXPECT_NE(sent.find("EXEC CREATE TABLE "), std::string::npos) << sent;
    EXPECT_EQ(sent.find("ZIX_FIELD"), std::string::npos) << sent;
    std::ofstream(script) << kOpenEdge;
    EXPECT_EQ(Create(table, {{"A", 'C', 2, 0, 0}, {"N", 'N', 8, 8, 2}}), 0) << Error();
    EXPECT_NE(Statements(Since()).find("CREATE SEQUENCE "), std::string::npos);
  }
}

}  // namespace
