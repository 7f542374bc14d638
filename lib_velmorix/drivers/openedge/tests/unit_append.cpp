// Appends to a database-numbered OpenEdge table on the scripted ODBC library:
// the insert and the read-back of its number, and two sessions appending at
// once. The scripted sequence answers the last number any connection took,
// so a read-back that another session's insert came before would see that
// session's number.
#include <cstring>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/openedge/tests/openedge_fixture.h"
#include "lib_velmorix/isam/isamfile.h"

namespace {

const char* const kNumbered =
    "when INSERT INTO DBUSER.T1*\nnextval T1_DBUSER_SEQ\npause 2\ncount 1\n"
    "when SELECT PUB.T1_DBUSER_SEQ.CURRVAL*\ncolumns C INTEGER 10\ncurrval T1_DBUSER_SEQ\n";

std::unique_ptr<tTableDefinition> Numbered() {
  auto d = std::make_unique<tTableDefinition>("T1", "E1");
  d->AddField("A", 'C', 6, 0, true, true);
  d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  d->SetAutoRecno(true);
  return d;
}

// Appends count rows on the connection; the record numbers they got.
std::vector<msrecno> Append(tDBConnection* conn, int count, mshandleT owner) {
  tCommBuffer buffer;
  auto def = Numbered();
  std::unique_ptr<tISAMFile> file(conn->GetISAMFile(&buffer, def.get(), owner));
  std::vector<msrecno> got;
  for (int i = 0; i < count; ++i) {
    char* rec = file->InputRecordBuffer();
    std::memset(rec, 0, size_t(file->TableDef()->RecLen()));
    std::memcpy(rec + file->TableDef()->FindField("A")->OffSet(), "row", 3);
    msint rc = 0;
    got.push_back(file->WriteRecord(rc, false) ? file->RecNo() : msrecno(rc < 0 ? rc : -1));
  }
  return got;
}

class OpenEdgeAppend : public OpenEdgeTest {
 protected:
  void SetUp() override {
    ini = dir + "/velmorix.ini";
    std::ofstream(ini) << "[General]\n";
    InstallGlobals(new tZIXGlobals(ini.c_str()));
  }
  void TearDown() override {
    OpenEdgeTest::TearDown();
    delete &*theZIXGlobals;
    InstallGlobals(nullptr);
    unlink(ini.c_str());
  }
  std::string ini;
};

TEST_F(OpenEdgeAppend, TheInsertIsFollowedByTheReadBackOfItsNumber) {
  Open(kNumbered);
  const std::vector<msrecno> got = Append(conn.get(), 1, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_GT(got[0], 0) << Error();
  EXPECT_EQ(Statements(), "PREPARE INSERT INTO DBUSER.T1(A) VALUES ( ?)\n"
                          "PARAM 1 C=1 SQL=1 'row'\n"
                          "EXEC SELECT PUB.T1_DBUSER_SEQ.CURRVAL\r\n");
  // A number that cannot be read back fails the append.
  Script(OpenEdgeServer() + "when SELECT PUB.T1_DBUSER_SEQ.CURRVAL*\ncolumns C INTEGER 10\n");
  EXPECT_EQ(Append(conn.get(), 1, 1)[0], -19);
  EXPECT_NE(Error().find("Failed to retrieve last inserted record number"), std::string::npos)
      << Error();
}

TEST_F(OpenEdgeAppend, TwoSessionsAppendingAtOnceGetTheirOwnNumbers) {
  Open(kNumbered);
  std::unique_ptr<tDBConnection> other(
      GetNewDBConnection("OPENEDGE", "E1", "dbuser", "secret", false, false));
  ASSERT_TRUE(other->Connect());
  ClearJournal();
  constexpr int kEach = 40;
  std::vector<msrecno> first, second;
  std::thread a([&] { first = Append(conn.get(), kEach, 1); });
  std::thread b([&] { second = Append(other.get(), kEach, 2); });
  a.join();
  b.join();
  std::set<msrecno> all;
  for (const auto* list : {&first, &second})
    for (msrecno r : *list) {
      EXPECT_GT(r, 0);
      all.insert(r);
    }
  // Every row got a number of its own.
  EXPECT_EQ(all.size(), size_t(2 * kEach));
  // In the journal each insert (prepared once per session, then executed)
  // is followed by its own read-back.
  std::stringstream in(Journal());
  std::string line, order;
  while (std::getline(in, line)) {
    if (line == "EXECUTE") order += 'I';
    if (line.rfind("EXEC SELECT PUB.T1_DBUSER_SEQ.CURRVAL", 0) == 0) order += 'R';
  }
  std::string want;
  for (int i = 0; i < 2 * kEach; ++i) want += "IR";
  EXPECT_EQ(order, want);
}

}  // namespace
