// Locked updates through libskorv.so and the server program on a database
// server of its own (pgcrash, mariadbcrash): one field, another, both, after
// columns were added and dropped behind the cursor's back, after an alter
// through the client, and with the database killed and started again under
// the statement the cursor kept. Each time the table as the database holds
// it, and the statement the server sent (its verbose log).
#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>

#include "client/skorv.h"
#include "client/tests/skorv_conn.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/server_fixture.h"

namespace {

namespace vt = velmorix::testing;
using vt::tConn;

const vt::DbFixture& Db() { return vt::DbFixture::Get(VELMORIX_TEST_DB); }
bool IsPg() { return std::strncmp(VELMORIX_TEST_DB, "pg", 2) == 0; }
std::string Section() { return IsPg() ? "POSTGRES" : "MYSQL"; }

class SkorvUpdateCrash : public velmorix::testing::tServerSuite<SkorvUpdateCrash> {
 protected:
  static void SetUpTestSuite() {
    StartSuiteServer(Db(), vt::ServerIniFor(Section(), vt::EnvOnFixture(Db(), Section(), "VMX", "UseVerboseLog=1\n")));
  }
  void TearDown() override {
    if (Db().ok && !table.empty()) Sql("DROP TABLE IF EXISTS " + table);
  }
  static std::string Sql(const std::string& sql) {
    int status = 0;
    std::string out = Db().Query(sql, &status);
    EXPECT_EQ(status, 0) << sql << "\n" << out;
    return out;
  }
  // Kills the database server and starts it again.
  static void Crash() {
    const std::string cmd = std::string(VELMORIX_SUPPORT_DIR) + "/" + VELMORIX_TEST_DB + ".sh crash " +
                            vt::DbFixture::Folder() + "/" + VELMORIX_TEST_DB + ".env";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // "recno=code/name/qty" of every row in record order.
  std::string Rows() {
    if (IsPg())
      return Sql("SELECT string_agg(r_e_c_n_o_ || '=' || trim(code) || '/' || trim(name) || '/' || "
                 "cast(qty AS decimal(10,2)), ',' ORDER BY r_e_c_n_o_) FROM " + table);
    return Sql("SELECT group_concat(concat(r_e_c_n_o_, '=', trim(code), '/', trim(name), '/', "
               "cast(qty AS decimal(10,2))) ORDER BY r_e_c_n_o_ SEPARATOR ',') FROM " + table);
  }
  // The text and values of the last UPDATE the server sent, as its verbose log has it.
  std::string LastUpdate() {
    const std::string out = server->Output(), tag = "[tISAMFile::Update] ";
    const size_t at = out.rfind(tag + "UPDATE ");
    if (at == std::string::npos) return "";
    const size_t from = at + tag.size();
    return out.substr(from, out.find('\n', from) - from);
  }
  std::string table;
};

struct tRow {
  std::string code, name;
  double qty;
};

std::string Expected(const std::map<int, tRow>& rows) {
  std::string s;
  for (const auto& [recno, r] : rows) {
    char qty[32];
    std::snprintf(qty, sizeof qty, "%.2f", r.qty);
    s += (s.empty() ? "" : ",") + std::to_string(recno) + "=" + r.code + "/" + r.name + "/" + qty;
  }
  return s;
}

TEST_F(SkorvUpdateCrash, UpdatesWriteWhatChangedAcrossAltersAndARestartOfTheDatabase) {
  table = "SKU_UPD_" + std::to_string(getpid());
  const std::string env = Section() + "/VMX";
  auto c = std::make_unique<tConn>(server->port, env);
  ASSERT_EQ(c->rc, 0) << server->Output();
  ASSERT_EQ(c->Create(table, {{"CODE", 'C', 6, 0, 0}, {"NAME", 'C', 12, 0, 0}, {"QTY", 'N', 10, 10, 2}}), 0)
      << c->Error();
  H_File w = c->Open(table);
  ASSERT_GT(w, 0) << c->Error();
  std::map<int, tRow> rows;
  for (int i = 1; i <= 3; ++i) {
    rows[i] = {"C" + std::to_string(i), "n" + std::to_string(i), double(i)};
    v40ZQ_InitRecord(c->h, w, nullptr);
    c->Set(w, "CODE", rows[i].code);
    c->Set(w, "NAME", rows[i].name);
    c->SetNumber(w, "QTY", rows[i].qty);
    ASSERT_EQ(v40ZQ_Write(c->h, w, nullptr), 0) << c->Error();
    ASSERT_EQ(v40ZQ_UnLock(c->h, w, i), 0) << c->Error();
  }
  ASSERT_EQ(Rows(), Expected(rows));
  // A field is set over the bytes given: a name is written blank-padded to
  // the field's width.
  size_t width = 12;
  auto reopen = [&] {
    ASSERT_EQ(v40ZQ_Close(c->h, w), 0) << c->Error();
    w = c->Open(table);
    ASSERT_GT(w, 0) << c->Error();
  };
  struct Case {
    const char* what;
    std::function<void()> before;   // before the lock
    std::function<void()> locked;   // between the lock and the update
    const char* name;               // null: not written
    double qty;                     // NaN: not written
    bool written;                   // the update succeeds
    const char* text;               // the UPDATE sent, its table as @
    bool lost = false;              // the database link is lost under it
  } cases[] = {
      {"one field", nullptr, nullptr, "a1", NAN, true, "UPDATE @ SET NAME = ? WHERE R_E_C_N_O_ = ?"},
      {"another", nullptr, nullptr, nullptr, 7.5, true, "UPDATE @ SET QTY = ? WHERE R_E_C_N_O_ = ?"},
      {"both", nullptr, nullptr, "a2", 8.25, true, "UPDATE @ SET NAME = ?,QTY = ? WHERE R_E_C_N_O_ = ?"},
      {"the first again", nullptr, nullptr, "a3", NAN, true, "UPDATE @ SET NAME = ? WHERE R_E_C_N_O_ = ?"},
      {"a column added behind the cursor", nullptr,
       [&] { Sql("ALTER TABLE " + table + " ADD COLUMN note char(3) NOT NULL DEFAULT 'x'"); }, "a4", NAN, true,
       "UPDATE @ SET NAME = ? WHERE R_E_C_N_O_ = ?"},
      {"that column dropped again", nullptr, [&] { Sql("ALTER TABLE " + table + " DROP COLUMN note"); }, nullptr,
       9, true, "UPDATE @ SET QTY = ? WHERE R_E_C_N_O_ = ?"},
      {"the written column dropped behind the cursor", nullptr,
       [&] { Sql("ALTER TABLE " + table + " DROP COLUMN qty"); }, nullptr, 10, false, nullptr},
      {"the column back and the table open anew",
       [&] {
         Sql("ALTER TABLE " + table + " ADD COLUMN qty " + (IsPg() ? "double precision" : "double") +
             " NOT NULL DEFAULT 0");
         for (auto& [recno, r] : rows) r.qty = 0;
         reopen();
       },
       nullptr, nullptr, 11, true, "UPDATE @ SET QTY = ? WHERE R_E_C_N_O_ = ?"},
      {"an alter through the client",
       [&] {
         ASSERT_EQ(v40ZQ_Close(c->h, w), 0) << c->Error();
         const std::string was = vt::StructureText({{"CODE", 'C', 6, 0, 0}, {"NAME", 'C', 12, 0, 0}, {"QTY", 'N', 0, 10, 2}});
         const std::string now = vt::StructureText({{"CODE", 'C', 6, 0, 0}, {"NAME", 'C', 14, 0, 0}, {"QTY", 'N', 0, 10, 2}});
         ASSERT_EQ(v40ZQ_AlterFile(c->h, table.c_str(), was.c_str(), now.c_str()), 0) << c->Error();
         width = 14;
         w = c->Open(table);
         ASSERT_GT(w, 0) << c->Error();
       },
       // MariaDB gives the changed column its place at the end.
       nullptr, "a5-fourteen", 12, true,
       IsPg() ? "UPDATE @ SET NAME = ?,QTY = ? WHERE R_E_C_N_O_ = ?" : "UPDATE @ SET QTY = ?,NAME = ? WHERE R_E_C_N_O_ = ?"},
      {"the database restarted under the kept statement", nullptr, [&] { Crash(); }, "a6", NAN, false,
       nullptr, true},
      {"a new session after the restart",
       [&] {
         c = std::make_unique<tConn>(server->port, env);
         ASSERT_EQ(c->rc, 0) << c->Error() << server->Output();
         w = c->Open(table);
         ASSERT_GT(w, 0) << c->Error();
       },
       nullptr, "a7", NAN, true, "UPDATE @ SET NAME = ? WHERE R_E_C_N_O_ = ?"},
  };
  const int recno = 2;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    if (k.before) k.before();
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_EQ(v40ZQ_Lock(c->h, w, recno), 0) << c->Error();
    if (k.locked) k.locked();
    if (::testing::Test::HasFatalFailure()) return;
    if (k.name) c->Set(w, "NAME", std::string(k.name) + std::string(width - std::strlen(k.name), ' '));
    if (!std::isnan(k.qty)) c->SetNumber(w, "QTY", k.qty);
    const short rc = v40ZQ_UpdateR(c->h, w, nullptr, recno);
    if (k.written) {
      EXPECT_EQ(rc, 0) << c->Error();
      if (k.name) rows[recno].name = k.name;
      if (!std::isnan(k.qty)) rows[recno].qty = k.qty;
      std::string text = k.text;
      text.replace(text.find('@'), 1, table);
      EXPECT_EQ(LastUpdate().rfind(text, 0), 0u) << LastUpdate();
      EXPECT_EQ(v40ZQ_UnLock(c->h, w, recno), 0) << c->Error();
    } else {
      EXPECT_NE(rc, 0) << "a failed update answered a success";
      if (k.lost) {
        // The session knows its link lost and ends; nothing it answers
        // afterwards is a success.
        EXPECT_TRUE(server->WaitFor("DBMS Disconnect ZixClient Thread")) << server->Output();
        EXPECT_NE(v40ZQ_UpdateR(c->h, w, nullptr, recno), 0);
      } else {
        EXPECT_EQ(v40ZQ_UnLock(c->h, w, recno), 0) << c->Error();
      }
    }
    if (std::strcmp(k.what, "the written column dropped behind the cursor") != 0) {
      EXPECT_EQ(Rows(), Expected(rows));
    }
  }
}

}  // namespace
