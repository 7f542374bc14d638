// Seeks of one work area while what their select is made of changes, through
// libskorv.so and the server program, on PostgreSQL and on MariaDB: each
// change in turn (value, direction, filter, scope, deleted records, order,
// field list, lock, a new index, a numeric key, an altered
// and reopened table, a new connection) answers what a select made for it
// gives, and the statement the server ran says whether its text changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/skorv.h"
#include "client/tests/both/bothdb.h"
#include "client/tests/skorv_conn.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/server_fixture.h"

namespace {

using velmorix::testing::Db;
using velmorix::testing::EnvOnFixture;
using velmorix::testing::Section;
using velmorix::testing::ServerIniFor;
using velmorix::testing::tConn;
using velmorix::testing::StructureText;
using velmorix::testing::tField;

class SkorvSeekShapes : public velmorix::testing::tServerSuite<SkorvSeekShapes> {
 protected:
  static void SetUpTestSuite() {
    const std::string s = Section();
    // Each statement the sessions run goes to the server's output.
    StartSuiteServer(Db(), ServerIniFor(s, EnvOnFixture(Db(), s, "VMX", "UseVerboseLog=1\n")));
  }
  void TearDown() override { tables.DropAll(); }
  static std::string Env() { return Section() + "/VMX"; }
  // The text of the last seek select the server ran (its values follow it
  // on lines of their own).
  static std::string LastSeekText() {
    const std::string out = server->Output();
    const std::string mark = "[tISAMFile::Seek] ";
    const size_t at = out.rfind(mark);
    if (at == std::string::npos) return "";
    const size_t from = at + mark.size();
    return out.substr(from, out.find('\n', from) - from);
  }
  static size_t SeekCount() {
    const std::string out = server->Output();
    size_t n = 0;
    for (size_t at = out.find("[tISAMFile::Seek] "); at != std::string::npos;
         at = out.find("[tISAMFile::Seek] ", at + 1))
      ++n;
    return n;
  }

  velmorix::testing::tTestTables tables{"SKS_"};
};

const std::vector<tField> kItems = {{"CODE", 'C', 6, 0, 0}, {"GRP", 'C', 2, 0, 0}, {"QTY", 'N', 8, 8, 0}};

// One seek: the key's fields, how many of them and how long, soft, lock.
struct tSeek {
  const char* code;
  const char* grp;
  short keys, len, soft, lock;
  double qty = 0;
};

TEST_F(SkorvSeekShapes, EveryChangeOfWhatTheSelectIsMadeOfAnswersAsAFreshSelect) {
  auto c = std::make_unique<tConn>(server->port, Env());
  ASSERT_EQ(c->rc, 0) << server->Output();
  const std::string t = tables.Name("shape");
  ASSERT_EQ(c->Create(t, kItems), 0) << c->Error();
  H_File w = c->Open(t);
  ASSERT_GT(w, 0) << c->Error();
  struct {
    const char *code, *grp;
    double qty;
  } rows[] = {{"A1", "X", 1}, {"A2", "Y", 2}, {"B1", "X", 3}, {"B2", "Y", 4}, {"C1", "X", 5}};
  for (const auto& r : rows) {
    v40ZQ_InitRecord(c->h, w, nullptr);
    c->Set(w, "CODE", r.code);
    c->Set(w, "GRP", r.grp);
    c->SetNumber(w, "QTY", r.qty);
    ASSERT_EQ(v40ZQ_Write(c->h, w, nullptr), 0) << c->Error();
  }
  // Orders 2: CODE, 3: GRP+CODE.
  ASSERT_EQ(v40ZQ_CreateIndex(c->h, w, const_cast<char*>((t + "1").c_str()), const_cast<char*>("CODE")), 0)
      << c->Error();
  ASSERT_EQ(v40ZQ_CreateIndex(c->h, w, const_cast<char*>((t + "2").c_str()), const_cast<char*>("GRP+CODE")), 0)
      << c->Error();
  ASSERT_EQ(v40ZQ_SetKey(c->h, w, 2), 0) << c->Error();

  const tSeek byCode{"B1", "", 1, 6, 0, 0};
  struct tCase {
    const char* what;
    std::function<void()> change;
    tSeek seek;
    short rc;
    const char* found;  // CODE of the record in the image, "" when none
    bool newText;       // the select's text differs from the last seek's
    const char* holds;  // a piece the new text holds
  } cases[] = {
      {"first seek", [] {}, byCode, 0, "B1", true, "ORDER BY"},
      {"another value, the same shape", [] {}, {"C1", "", 1, 6, 0, 0}, 0, "C1", false, ""},
      {"a value not there", [] {}, {"C9", "", 1, 6, 0, 0}, -25, "", false, ""},
      {"a soft seek", [] {}, {"B0", "", 1, 6, 1, 0}, -28, "B1", true, ">="},
      {"exact again", [] {}, byCode, 0, "B1", true, ""},
      {"a filter set", [&] { ASSERT_EQ(v40ZQ_ChgQuery(c->h, w, "'QTY *GT 3'"), 0) << c->Error(); }, byCode, -25, "",
       true, "QTY"},
      {"a key the filter keeps", [] {}, {"B2", "", 1, 6, 0, 0}, 0, "B2", false, ""},
      {"the filter changed", [&] { ASSERT_EQ(v40ZQ_ChgQuery(c->h, w, "'QTY *LT 4'"), 0) << c->Error(); }, byCode, 0,
       "B1", true, "QTY"},
      {"the filter cleared", [&] { ASSERT_EQ(v40ZQ_ChgQuery(c->h, w, ""), 0) << c->Error(); }, {"C1", "", 1, 6, 0, 0},
       0, "C1", true, ""},
      {"a scope set", [&] { ASSERT_EQ(v40ZQ_FilterEx(c->h, w, 1, "'QTY *LT 3'"), 0) << c->Error(); }, byCode, -25,
       "", true, "QTY"},
      {"the scope cleared", [&] { ASSERT_EQ(v40ZQ_FilterEx(c->h, w, 1, ""), 0) << c->Error(); }, byCode, 0, "B1",
       true, ""},
      {"a record deleted, deleted records shown",
       [&] {
         ASSERT_EQ(v40ZQ_Lock(c->h, w, 3), 0) << c->Error();
         ASSERT_EQ(v40ZQ_DeleteR(c->h, w, 3), 0) << c->Error();
         ASSERT_EQ(v40ZQ_UnLock(c->h, w, 3), 0) << c->Error();
       },
       byCode, 0, "B1", false, ""},
      {"deleted records hidden", [&] { ASSERT_EQ(v40ZQ_SetDeleted(c->h, w, 1), 0) << c->Error(); }, byCode, -25, "",
       true, "AND D_E_L_E_T_"},
      {"another order", [&] { ASSERT_EQ(v40ZQ_SetKey(c->h, w, 3), 0) << c->Error(); }, {"B2", "Y", 2, 8, 0, 0}, 0,
       "B2", true, "GRP"},
      {"the group alone", [] {}, {"", "X", 1, 2, 0, 0}, 0, "A1", true, ""},
      {"deleted records shown again", [&] { ASSERT_EQ(v40ZQ_SetDeleted(c->h, w, 0), 0) << c->Error(); },
       {"B1", "X", 2, 8, 0, 0}, 0, "B1", true, ""},
      {"a field list", [&] { ASSERT_EQ(v40ZQ_SrvMap(c->h, w, const_cast<char*>("QTY")), 0) << c->Error(); },
       {"C1", "X", 2, 8, 0, 0}, 0, "C1", false, ""},
      {"the whole record again", [&] { ASSERT_EQ(v40ZQ_SrvMap(c->h, w, const_cast<char*>("")), 0) << c->Error(); },
       {"A2", "Y", 2, 8, 0, 0}, 0, "A2", false, ""},
      {"a locking seek", [] {}, {"B2", "Y", 2, 8, 0, 1}, 0, "B2", false, ""},
      {"the first order again", [&] { ASSERT_EQ(v40ZQ_SetKey(c->h, w, 2), 0) << c->Error(); }, {"A2", "", 1, 6, 0, 0},
       0, "A2", true, ""},
      {"an index made and chosen",
       [&] {
         ASSERT_EQ(v40ZQ_CreateIndex(c->h, w, const_cast<char*>((t + "3").c_str()), const_cast<char*>("CODE+GRP")), 0)
             << c->Error();
         ASSERT_EQ(v40ZQ_SetKey(c->h, w, 4), 0) << c->Error();
       },
       {"A2", "", 1, 6, 0, 0}, 0, "A2", true, "GRP"},
      {"a numeric index",
       [&] {
         ASSERT_EQ(v40ZQ_CreateIndex(c->h, w, const_cast<char*>((t + "4").c_str()), const_cast<char*>("QTY")), 0)
             << c->Error();
         ASSERT_EQ(v40ZQ_SetKey(c->h, w, 5), 0) << c->Error();
       },
       {"", "", 1, 8, 0, 0, 4}, 0, "B2", true, "QTY"},
      {"another number", [] {}, {"", "", 1, 8, 0, 0, 5}, 0, "C1", false, ""},
      {"a number not there", [] {}, {"", "", 1, 8, 0, 0, 7}, -25, "", false, ""},
      {"the table altered and opened again",
       [&] {
         ASSERT_EQ(v40ZQ_Close(c->h, w), 0) << c->Error();
         const std::string before = StructureText({{"CODE", 'C', 6, 0, 0}, {"GRP", 'C', 2, 0, 0}, {"QTY", 'N', 0, 8, 0}});
         const std::string after = StructureText({{"CODE", 'C', 6, 0, 0}, {"GRP", 'C', 3, 0, 0}, {"QTY", 'N', 0, 8, 0}});
         ASSERT_EQ(v40ZQ_AlterFile(c->h, t.c_str(), before.c_str(), after.c_str()), 0) << c->Error();
         w = c->Open(t);
         ASSERT_GT(w, 0) << c->Error();
         ASSERT_EQ(v40ZQ_SetKeyC(c->h, w, (t + "2").c_str()), 0) << c->Error();
       },
       {"C1", "X", 2, 9, 0, 0}, 0, "C1", true, ""},
      {"a new connection",
       [&] {
         c = std::make_unique<tConn>(server->port, Env());
         ASSERT_EQ(c->rc, 0) << c->Error();
         w = c->Open(t);
         ASSERT_GT(w, 0) << c->Error();
         ASSERT_EQ(v40ZQ_SetKeyC(c->h, w, (t + "2").c_str()), 0) << c->Error();
       },
       {"B2", "Y", 2, 9, 0, 0}, 0, "B2", false, ""},
      {"the new connection's text again", [] {}, {"A1", "X", 2, 9, 0, 0}, 0, "A1", false, ""},
  };
  std::string last;
  for (const tCase& k : cases) {
    SCOPED_TRACE(k.what);
    k.change();
    if (HasFatalFailure()) return;
    const size_t seeks = SeekCount();
    v40ZQ_InitRecord(c->h, w, nullptr);
    c->Set(w, "CODE", k.seek.code);
    c->Set(w, "GRP", k.seek.grp);
    c->SetNumber(w, "QTY", k.seek.qty);
    EXPECT_EQ(v40ZQ_Seek(c->h, w, nullptr, k.seek.keys, k.seek.lock, k.seek.soft, k.seek.len, 0), k.rc)
        << c->Error();
    EXPECT_EQ(c->Field(w, "CODE", 6), k.found);
    ASSERT_GT(SeekCount(), seeks) << "the seek ran no select";
    const std::string text = LastSeekText();
    EXPECT_EQ(text != last, k.newText) << "before: " << last << "\nnow: " << text;
    EXPECT_NE(text.find(k.holds), std::string::npos) << text;
    last = text;
  }
  // The locking seek's lock is held and given back.
  EXPECT_EQ(velmorix::testing::BothSql("SELECT count(*) FROM " + t + " WHERE d_e_l_e_t_ = '*'"), "1");
}

}  // namespace

namespace {
// The window of record numbers outlives rows deleted by SQL since it was
// loaded (or, on a read-uncommitted database, an append seen and then
// rolled back): a move that reaches one passes it, and never answers its
// number with the image of the record read before.
TEST_F(SkorvSeekShapes, MovesPassRowsGoneSinceTheWindowWasLoaded) {
  auto a = std::make_unique<tConn>(server->port, Env());
  ASSERT_EQ(a->rc, 0) << server->Output();
  const std::string t = tables.Name("gone");
  ASSERT_EQ(a->Create(t, kItems), 0) << a->Error();
  H_File w = a->Open(t);
  ASSERT_GT(w, 0) << a->Error();
  for (int i = 1; i <= 7; ++i) {
    v40ZQ_InitRecord(a->h, w, nullptr);
    a->Set(w, "CODE", "R0000" + std::to_string(i));
    ASSERT_EQ(v40ZQ_Write(a->h, w, nullptr), 0) << a->Error();
    ASSERT_EQ(v40ZQ_UnLock(a->h, w, i), 0);
  }
  auto at = [&](short rc) {
    return std::to_string(rc) + " " + std::to_string(v40ZQ_RecNo(a->h, w)) + " " + a->Field(w, "CODE", 6);
  };
  // Both ends and every other row go while the window holds them all.
  ASSERT_EQ(at(v40ZQ_First(a->h, w, nullptr, 0)), "0 1 R00001");
  velmorix::testing::BothSql("DELETE FROM " + t + " WHERE r_e_c_n_o_ IN (1, 2, 4, 6, 7)");
  EXPECT_EQ(at(v40ZQ_Skip(a->h, w, nullptr, 1, 0)), "0 3 R00003");
  EXPECT_EQ(at(v40ZQ_Skip(a->h, w, nullptr, 1, 0)), "0 5 R00005");
  EXPECT_EQ(at(v40ZQ_Skip(a->h, w, nullptr, -1, 0)), "0 3 R00003");
  EXPECT_EQ(at(v40ZQ_Skip(a->h, w, nullptr, -1, 0)), "-25 3 R00003") << "nothing before 3 is left";
  EXPECT_EQ(v40ZQ_Bof(a->h, w), 1);
  EXPECT_EQ(at(v40ZQ_First(a->h, w, nullptr, 0)), "0 3 R00003");
  EXPECT_EQ(at(v40ZQ_Last(a->h, w, nullptr, 0)), "0 5 R00005");
  EXPECT_EQ(at(v40ZQ_Skip(a->h, w, nullptr, 1, 0)).substr(0, 3), "-25");
  EXPECT_EQ(v40ZQ_Eof(a->h, w), 1);
  // The rest go too: the walk past them ends, and no record is answered.
  velmorix::testing::BothSql("DELETE FROM " + t);
  for (bool first : {true, false}) {
    SCOPED_TRACE(first ? "first" : "last");
    const short rc = first ? v40ZQ_First(a->h, w, nullptr, 0) : v40ZQ_Last(a->h, w, nullptr, 0);
    EXPECT_NE(rc, 0) << at(rc);
    EXPECT_EQ(v40ZQ_Eof(a->h, w), 1);
    EXPECT_EQ(v40ZQ_Bof(a->h, w), 1);
  }
}
}  // namespace
