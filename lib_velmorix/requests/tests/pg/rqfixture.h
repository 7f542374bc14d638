// The request tests' fixture: one server program against the PostgreSQL
// fixture for the suite, sessions over the request protocol, and psql to
// check every effect outside the code under test.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_velmorix/session/tests/protoclient.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/server_fixture.h"

namespace rqtest {

using velmorix::testing::DbFixture;
using velmorix::testing::tProtoClient;
using velmorix::testing::tServerProcess;

inline const DbFixture& Db() { return DbFixture::Get("pg"); }

inline std::string Psql(const std::string& sql) { return Db().Query(sql); }

inline std::string EnvSection(const char* name, const std::string& extra = "") {
  return velmorix::testing::EnvOnFixture(Db(), "POSTGRES", name, extra);
}

// A session logged in to the environment. The test processes start their
// servers together against a fresh database: a first check-up can lose the
// race to create the control tables with another server's, and the next
// connect finds them made, so a refused connect is tried again a few times.
inline std::unique_ptr<tProtoClient> Login(int port, const char* env, std::string* text = nullptr,
                                           int* code = nullptr, const char* user = "tester") {
  tProtoClient::tLogin l;
  l.environment = env;
  l.user = user;
  std::string t;
  for (int attempt = 0;; ++attempt) {
    auto c = std::make_unique<tProtoClient>();
    EXPECT_TRUE(c->Open(port));
    const int rc = c->Login(l, &t);
    if (text) *text = t;
    if (code) *code = rc;
    if (rc != NO_DB_CONNECTION || attempt == 3) return c;
    usleep(300000);
  }
}

// The table's rows in ZIX_FIELD, "NAME:type:precision" by name.
inline std::string FieldRows(const std::string& table) {
  std::string upper = table;
  for (auto& ch : upper) ch = char(toupper(ch));
  return Psql("SELECT string_agg(upper(trim(field_name)) || ':' || trim(field_type) || ':' || trim(field_prec), "
              "' ' ORDER BY field_name) FROM zix_field WHERE upper(field_table) LIKE '%" + upper + "'");
}

// Request 251: the session option's answer, "<failed>" when refused.
inline std::string Option(tProtoClient& c, const std::string& text) {
  c.Begin(251).WriteString(text.c_str());
  if (c.Call() != 0) return "<failed>";
  velmorix::tString answer;
  c.buf.ReadString(answer);
  return answer.Str();
}

// Internal function `code` (request 42) with its word; the answer text.
inline std::string Internal(tProtoClient& c, int code, const std::string& word) {
  auto& b = c.Begin(OP_INTERNALF);
  b.WriteByte(msbyte(code));
  b.WriteInt16(msint16(word.size()));
  b.WriteBuffer(word.data(), msint(word.size()));
  if (!c.SendFrame() || !c.ReceiveFrame()) return "<no reply>";
  velmorix::tString t;
  c.buf.ReadString(t);
  return t.Str();
}

// A result or table description: record length and columns.
struct tDesc {
  msint16 code = 1, id = 0;
  msint reclen = 0;
  struct tCol {
    std::string name;
    char type;
    int len, dec, offset;
  };
  std::vector<tCol> cols;
  const tCol* Col(const std::string& n) const {
    for (auto& c : cols)
      if (c.name == n) return &c;
    return nullptr;
  }
};

// Reads id, record length and field list (the reply's code already read).
inline void ReadDesc(tProtoClient& c, tDesc& d, bool withId = true) {
  if (withId) c.buf.ReadInt16(d.id);
  c.buf.ReadInt(d.reclen);
  msint16 n = 0;
  c.buf.ReadInt16(n);
  int at = 0;
  for (int i = 0; i < n; ++i) {
    tDesc::tCol col;
    velmorix::tString name;
    c.buf.ReadString(name);
    msbyte type;
    msint16 len, dec;
    c.buf.ReadByte(type);
    c.buf.ReadInt16(len);
    c.buf.ReadInt16(dec);
    col.name = name.Str();
    for (auto& ch : col.name) ch = char(toupper(ch));
    col.type = char(type);
    col.len = len;
    col.dec = dec;
    col.offset = at;
    at += col.type == 'C' ? len : (col.type == 'L' ? 1 : (col.type == 'M' ? 0 : 8));
    d.cols.push_back(col);
  }
}

class RequestsE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { StartServer(""); }
  // One server for the suite; `extra` goes into both environments, `more`
  // adds sections.
  static void StartServer(const std::string& extra, const std::string& more = "") {
    if (!Db().ok) return;
    server = new tServerProcess(velmorix::testing::ServerIniFor("POSTGRES", EnvSection("RQ", extra) +
                                                                            EnvSection("RQRO", "ReadOnly=1\n" + extra) +
                                                                            more),
                                VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    started = server->Start();
  }
  static void TearDownTestSuite() {
    delete server;
    server = nullptr;
  }
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
    ASSERT_TRUE(started) << server->Output();
  }
  void TearDown() override {
    for (auto& t : tables) Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t);
  }

  static std::unique_ptr<tProtoClient> Session(const char* env = "POSTGRES/RQ") {
    std::string text;
    int rc = 0;
    auto c = Login(server->port, env, &text, &rc);
    if (rc != 0) ADD_FAILURE() << rc << " " << text << server->Output();
    return c;
  }

  // A name unique to the test and process, dropped after the test.
  std::string Name(const char* tag) {
    std::string t = std::string("rq_") + tag + "_" + std::to_string(getpid());
    tables.push_back(t);
    return t;
  }

  // A table with the control columns and `rows` rows (code, pad, amount).
  std::string MakeTable(const char* tag, int rows, int padWidth = 10) {
    std::string t = Name(tag);
    Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
         " (code char(6) NOT NULL DEFAULT ' ', pad char(" + std::to_string(padWidth) +
         ") NOT NULL DEFAULT ' ', amount float8 NOT NULL DEFAULT 0, d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', "
         "r_e_c_n_o_ integer NOT NULL DEFAULT 0, r_e_c_d_e_l_ integer NOT NULL DEFAULT 0, PRIMARY KEY (r_e_c_n_o_)); "
         "INSERT INTO " + t + " (code, pad, amount, r_e_c_n_o_) SELECT 'C' || lpad(i::text, 5, '0'), 'p' || i, "
         "i + 0.5, i FROM generate_series(1, " + std::to_string(rows) + ") i");
    return t;
  }

  static std::pair<msint16, msint> Exec(tProtoClient& c, const std::string& sql) {
    auto& b = c.Begin(OP_SQLEXEC);
    b.WriteByte(0);  // not enciphered
    b.WriteString(sql.c_str());
    msint16 rc = c.Call();
    msint rows = -99;
    if (c.buf.Remaining() >= 4) c.buf.ReadInt(rows);
    return {rc, rows};
  }

  static tDesc Query(tProtoClient& c, const std::string& sql) {
    auto& b = c.Begin(OP_QUERY);
    b.WriteByte(0);
    b.WriteString(sql.c_str());
    tDesc d;
    d.code = c.Call();
    if (d.code == 0) ReadDesc(c, d);
    return d;
  }

  struct tField {
    const char* name;
    char type;
    msint16 len, prc, dec;
  };
  static msint16 Create(tProtoClient& c, const std::string& table, const std::vector<tField>& fields) {
    auto& b = c.Begin(OP_CREATEFILE);
    b.WriteString(table.c_str());
    b.WriteInt16(msint16(fields.size()));
    for (auto& f : fields) {
      b.WriteString(f.name);
      b.WriteByte(msbyte(f.type));
      b.WriteInt16(f.len);
      b.WriteInt16(f.prc);
      b.WriteInt16(f.dec);
    }
    return c.Call();
  }

  static msint16 OpenTable(tProtoClient& c, const std::string& table, msint16* id = nullptr) {
    auto& b = c.Begin(OP_OPEN);
    b.WriteString(table.c_str());
    b.WriteByte(0);
    b.WriteByte(0);
    msint16 rc = c.Call();
    if (rc == 0 && id) c.buf.ReadInt16(*id);
    return rc;
  }

  static msint16 Close(tProtoClient& c, msint16 id) {
    c.Begin(OP_CLOSE).WriteInt16(id);
    return c.Call();
  }

  static std::string LastError(tProtoClient& c) {
    c.Begin(OP_GETERROR);
    c.Call();
    velmorix::tString text;
    c.buf.ReadString(text);
    return text.Str();
  }

  // The first row of an open query: its record image.
  static msint16 First(tProtoClient& c, const tDesc& d, std::string& image) {
    c.Begin(OP_FIRST).WriteInt16(d.id);
    msint16 rc = c.Call();
    if (rc != 0) return rc;
    double recno;
    c.buf.ReadDouble(recno);
    image.assign(size_t(d.reclen), '\0');
    c.buf.ReadBuffer(&image[0], d.reclen);
    return rc;
  }

  static std::string Text(const tDesc& d, const std::string& image, const std::string& col) {
    const tDesc::tCol* c = d.Col(col);
    if (!c) return "?";
    std::string s = image.substr(size_t(c->offset), size_t(c->len));
    return s.substr(0, s.find('\0'));
  }
  static double Number(const tDesc& d, const std::string& image, const std::string& col) {
    const tDesc::tCol* c = d.Col(col);
    double v = -1;
    if (c) std::memcpy(&v, image.data() + c->offset, 8);
    return v;
  }

  std::vector<std::string> tables;
  static inline tServerProcess* server = nullptr;
  static inline bool started = false;
};

}  // namespace rqtest
