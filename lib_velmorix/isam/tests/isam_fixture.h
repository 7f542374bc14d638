// A cursor without a database for the tests of the window, the select texts
// and the field values: a connection whose statements deliver a list of
// record numbers given by the test and remember every text they ran.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/db/tests/nofeatures.h"
#include "lib_velmorix/isam/isamfile.h"

class tRowsConnection;

// Delivers the connection's queued record numbers, one per Fetch.
class tRowsStatement : public tStatement {
 public:
  explicit tRowsStatement(tRowsConnection* c);
  msboolean Execute(const char* q, const char*, msboolean, msboolean) override;
  msboolean ExecuteWithParams(const char* q, tAutoArray<tBindParam>&, const char* r, msboolean l,
                              msboolean f) override {
    return Execute(q, r, l, f);
  }
  msboolean Fetch() override {
    if (next >= rows.size()) return false;
    current = rows[next++];
    return true;
  }
  double FieldAsDouble(msint) override { return double(current); }
  // Every write finds its row.
  msint GetAffectedRows() override { return 1; }
  void Close() override {}
  std::vector<msrecno> rows;
  size_t next = 0;
  msrecno current = 0;
  tRowsConnection* owner;
};

class tRowsConnection : public tNoSessionNoFeatures<tDBConnection> {
 public:
  explicit tRowsConnection(const char* kind = "MSSQL")
      : tNoSessionNoFeatures(kind, "ENV", "user", "", nullptr) {
    bUsePrepared = false;
  }
  tStatement* GetNewStatement() override { return new tRowsStatement(this); }
  const char* DefaultCharType() override { return "CHAR"; }
  const char* DefaultStringType() override { return "CHAR"; }
  msboolean CanOpen(const char*) override { return true; }
  msboolean SPExist(const char*) override { return false; }
  msboolean CreateZIXParam() override { return false; }
  msint64 GetRecCount(const char*) override { return 0; }
  msint Ping() override { return 0; }
  // With traced set, the texts of the session trace are kept.
  msboolean IsTraced() override { return traced; }
  void SendErrorTrace(const char*, const char* text) override {
    if (traced) traces.push_back(text);
  }
  void TraceQuery(const char* text) override {
    if (traced) traces.push_back(text);
  }
  const velmorix::tString& GetOwner() override { return owner_text = owner.c_str(); }
  bool traced = false;
  std::vector<std::string> traces;
  std::string owner;  // the owner prefix of table names ("" none)
  velmorix::tString owner_text;
  // Record numbers the next executed select delivers.
  std::vector<msrecno> next_rows;
  std::vector<std::string> ran;
};

inline tRowsStatement::tRowsStatement(tRowsConnection* c) : tStatement(c), owner(c) {}
inline msboolean tRowsStatement::Execute(const char* q, const char*, msboolean, msboolean) {
  owner->ran.push_back(q);
  // Window selects take the queued numbers; a record select finds its row.
  if (std::strncmp(q, "SELECT R_E_C_N_O_", 17) != 0) {
    rows.assign(1, 1);
  } else {
    rows = owner->next_rows;
    owner->next_rows.clear();
  }
  next = 0;
  return true;
}

// Table T: A C(6), B N(5,2), D_E_L_E_T_ C(1), J J(8), R_E_C_N_O_, D D(8),
// L L(1); index 1 is
// (A, B, R_E_C_N_O_), index 2 (J, R_E_C_N_O_).
inline tTableDefinition* MakeDef() {
  auto* d = new tTableDefinition("T", "ENV");
  d->AddField("A", 'C', 6, 0, true, true);
  d->AddField("B", 'N', 5, 2, true, true);
  d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d->AddField("J", 'J', 8, 0, true, true);
  d->AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
  d->AddField("D", 'D', 8, 0, true, true);
  d->AddField("L", 'L', 1, 0, true, true);
  auto* i1 = new tIndexDefinition("T1", false);
  i1->AddField(0);
  i1->AddField(1);
  i1->AddField(4);
  d->AddIndex(i1);
  auto* i2 = new tIndexDefinition("T2", false);
  i2->AddField(3);
  i2->AddField(4);
  d->AddIndex(i2);
  return d;
}

struct CursorFixture : ::testing::Test {
  // A cursor of the base class, or with pg set the PostgreSQL cursor.
  void Make(const char* kind = "MSSQL", bool pg = false);
  void SetUp() override { Make(); }
  void TearDown() override { file.reset(); }
  std::string Query() { return file->Query().buf; }
  // Puts values into a record image of the table.
  void Put(char* rec, const char* field, const char* text) {
    tField* f = file->TableDef()->FindField(field);
    size_t width = f->Type() == 'C' ? f->Len() : (f->Type() == 'L' ? 1 : 8);
    std::memset(rec + f->OffSet(), 0, width);
    std::memcpy(rec + f->OffSet(), text, std::min(width, std::strlen(text)));
  }
  void Put(char* rec, const char* field, double v) {
    tField* f = file->TableDef()->FindField(field);
    std::memcpy(rec + f->OffSet(), &v, 8);
  }
  tCommBuffer buffer;
  std::unique_ptr<tRowsConnection> conn;
  std::unique_ptr<tISAMFile> file;
};

#include "lib_velmorix/drivers/postgres/pgisamfile.h"

inline void CursorFixture::Make(const char* kind, bool pg) {
  file.reset();
  conn = std::make_unique<tRowsConnection>(kind);
  if (pg)
    file = std::make_unique<tPostgresISAMFile>(conn.get(), MakeDef(), &buffer, 1);
  else
    file = std::make_unique<tISAMFile>(conn.get(), MakeDef(), &buffer, 1);
}
