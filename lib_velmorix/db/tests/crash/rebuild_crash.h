// The fixture of the tests that kill a database server with SIGKILL
// half-way through a table rebuild, or between two pings, and start it
// again. Each database is a server of its own (pgcrash, mariadbcrash): the
// others' tests never see it go down; its own run one at a time.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/isam/isamfile.h"
#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/db/tests/changelist.h"
#include "lib_velmorix/odbc/odbcconnection.h"
#include "lib_velmorix/odbc/tests/test_connection.h"
#include "tests/support/odbc_fixture.h"

using velmorix::testing::DbFixture;
using velmorix::tString;


class RebuildCrash : public ::testing::Test {
 protected:
  void Use(const char* kind, const char* driver) {
    fx = &DbFixture::Get(kind);
    if (!fx->ok) GTEST_SKIP() << fx->why;
    this->kind = kind;
    this->driver = driver;
    ClearDBIniValues();
    SetDBIniValue("General", "ODBC30", "1");
    SetDBIniValue(driver, "ClientLibrary", "libodbc.so.2");
  }
  void TearDown() override { ClearDBIniValues(); }
  std::unique_ptr<tDBConnection> Connect() {
    std::unique_ptr<tDBConnection> c(GetNewDBConnection(driver, fx->dsn.c_str(), fx->user.c_str(),
                                                        fx->password.c_str(), false, false));
    EXPECT_TRUE(c && c->Connect()) << (c ? c->sDbErrorMessage.Str() : "no connection");
    return c;
  }
  std::string Sql(const std::string& sql) {
    int status = 0;
    const std::string out = fx->Query(sql, &status);
    EXPECT_EQ(status, 0) << sql << "\n" << out;
    return out;
  }
  // A statement through the connection (one the command-line client would split).
  void Exec(tDBConnection* c, const char* sql) {
    tAutoStatement st(c->GetNewStatement());
    ASSERT_TRUE(st->Execute(sql, "test", true, false)) << c->sDbErrorMessage.Str();
  }
  // Waits until a session of the server sleeps in the test's trigger.
  bool Sleeping(const std::string& query) {
    for (int i = 0; i < 200; ++i) {
      if (fx->Query(query) == "1") return true;
      usleep(100000);
    }
    return false;
  }
  void Crash() {
    const std::string cmd = std::string(VELMORIX_SUPPORT_DIR) + "/" + kind + ".sh crash " +
                            DbFixture::Folder() + "/" + kind + ".env";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  }
  // Statements kept on their handles across a kill of the server: the pings'
  // statement the connection keeps between pings, and a prepared select run
  // again. Each answers before the kill; after it, the error with the link
  // marked lost (again at the next run, never a success); and once the
  // connection is made anew, answers again.
  void KeptStatementsAcrossARestart() {
    auto pinged = Connect(), prepared = Connect();
    ASSERT_TRUE(pinged && prepared);
    auto* odbc = dynamic_cast<tODBCConnection*>(pinged.get());
    ASSERT_TRUE(odbc);
    tAutoStatement st(prepared->GetNewStatement());
    const char* one = "1";
    tAutoArray<tBindParam> params;
    params.Add(new tBindParam('C', one, 1));
    struct tCase {
      const char* what;
      tDBConnection* conn;
      std::function<bool()> run;
    } cases[] = {
        {"ping", pinged.get(), [&] { return odbc->PingOnce("SELECT 1") == 0; }},
        {"prepared", prepared.get(),
         [&] { return bool(st.stmt->ExecuteWithParams("SELECT ?", params, "test", true, false)); }},
    };
    for (auto& k : cases)
      for (int i = 0; i < 3; ++i) ASSERT_TRUE(k.run()) << k.what << " " << k.conn->sDbErrorMessage.Str();
    EXPECT_EQ(pinged->OpenedStmtCount(), 0) << "the kept ping statement counts as open";
    Crash();
    for (auto& k : cases)
      for (int i = 0; i < 2; ++i) {
        EXPECT_FALSE(k.run()) << k.what << " " << i << " answered after the restart";
        EXPECT_TRUE(k.conn->ConnError()) << k.what << " " << i << " " << k.conn->sDbErrorMessage.Str();
      }
    EXPECT_EQ(pinged->OpenedStmtCount(), 0);
    pinged->Disconnect();
    ASSERT_TRUE(pinged->Connect()) << pinged->sDbErrorMessage.Str();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(cases[0].run()) << pinged->sDbErrorMessage.Str();
  }
  // A cursor's seek, run again on the select text and the prepared statement
  // kept from the seek before: after a kill of the server it answers the
  // error with the link marked lost (again at the next seek, never a
  // record); once the connection is made anew (as after an idle release)
  // the same text finds again.
  void KeptSeekAcrossARestart() {
    auto c = Connect();
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->bSeekBindOp) << "the seek binds its values by default";
    Exec(c.get(), "DROP TABLE IF EXISTS T2");
    MakeTable(c.get(), "T2");
    Exec(c.get(), "INSERT INTO T2 (COD, QTY, D_E_L_E_T_, R_E_C_N_O_) VALUES ('c1', 1, ' ', 1), "
                  "('c2', 2, ' ', 2), ('c3', 3, ' ', 3)");
    Exec(c.get(), "CREATE INDEX T2_1 ON T2 (COD, R_E_C_N_O_)");
    // The table's definition outlives its file, which only refers to it.
    auto def = std::make_unique<tTableDefinition>("T2", c->GetEnvironment().Str());
    ASSERT_TRUE(c->DescribeTable(def.get()));
    ASSERT_TRUE(c->DescribeIndexes(def.get()));
    ASSERT_GE(def->IndexCount(), 1);
    tRecordLockServer engine;
    c->SetLockEngine(&engine);
    engine.SetRecCount(def->Hash(), def->FullName(), 3);
    tCommBuffer buffer;
    buffer.SetCommLargeRecno(true);
    std::unique_ptr<tISAMFile> file(c->GetISAMFile(&buffer, def.get(), 7));
    buffer.Reset();
    file->Init(&buffer, 1);
    file->ChangeIndex(1);
    tField* cod = file->TableDef()->FindField("COD");
    ASSERT_TRUE(cod);
    auto seek = [&](const char* key) {
      char* rec = file->InputRecordBuffer();
      std::memset(rec + cod->OffSet(), 0, size_t(cod->Len()));
      std::memcpy(rec + cod->OffSet(), key, std::strlen(key));
      return file->Seek(1, 6, false);
    };
    auto found = [&] { return std::string(file->OutputRecord() + cod->OffSet(), 2); };
    for (const char* key : {"c1", "c3", "c2"}) {
      ASSERT_EQ(seek(key), 0) << key << " " << c->sDbErrorMessage.Str();
      EXPECT_EQ(found(), key);
    }
    Crash();
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(seek("c1"), -19) << i << " answered after the restart";
      EXPECT_TRUE(c->ConnError()) << i << " " << c->sDbErrorMessage.Str();
    }
    // A session gives its connection back as the idle release does, its
    // statements forgotten first, and connects again.
    file->InvalidateStmtCache();
    file->CloseStmtHandlers();
    c->Disconnect();
    ASSERT_TRUE(c->Connect()) << c->sDbErrorMessage.Str();
    EXPECT_EQ(seek("c3"), 0) << c->sDbErrorMessage.Str();
    EXPECT_EQ(found(), "c3");
    file.reset();
    c->SetLockEngine(nullptr);
  }
  // The table (T1 unless named: COD C6, QTY N, D_E_L_E_T_, R_E_C_N_O_).
  void MakeTable(tDBConnection* c, const char* name = "T1") {
    tTableDefinition d(name, "env");
    d.AddField("COD", 'C', 6, 0, true, true);
    d.AddField("QTY", 'N', 10, 0, true, true);
    d.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    d.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    tString q;
    c->GetCreateTable(&d, q);
    Exec(c, q.Str());
  }
  const DbFixture* fx = nullptr;
  const char* kind = "";
  const char* driver = "";
};

