// Blobs and the audit trail through libskorv.so's exported functions, against
// the real server program and PostgreSQL (checked with psql) and, for the
// audit trail, the scripted audit peer.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>

#include "client/skorv.h"
#include "lib_velmorix/core/tests/auditpeer.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::tAuditPeer;
using velmorix::testing::tServerProcess;

// Writes through the client library and checks the outcome from a second side: psql for what the
// tables hold, and a scripted audit peer for the trail. The blob tests share one server process
// for the whole suite, while the audit test starts its own, because the peer's port has to be in
// the server's configuration. Work on a memo or record goes through a table handle positioned on a
// row, and MemoTable gives each test a table of its own.
const DbFixture& Db() { return DbFixture::Get("pg"); }
std::string Psql(const std::string& sql) { return Db().Query(sql); }

// The extra settings land inside [General], so they must end with a newline or the [POSTGRES]
// header would join their last line.
std::string Ini(const std::string& general) {
  const DbFixture& db = Db();
  return "[General]\nThreadMin=6\nODBC30=1\nMaxStringSize=60\n" + general +
         "[POSTGRES]\nClientLibrary=libodbc.so.2\n[POSTGRES/VMX]\nConnectionMode=2\nConnectionString=DSN=" +
         db.dsn + ";UID=" + db.user + ";PWD=" + db.password + "\n";
}

// A connection bound to a scope. The constructor cannot return the connect result, so it stays in
// rc for the test to check first; the destructor disconnects before it releases the handle, also
// after a failed connect.
struct tConn {
  H_Zix h;
  short rc;
  explicit tConn(int port) : h(v40ZQ_GetZixConn(0, short(port))) {
    rc = v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>("POSTGRES/VMX"),
                       const_cast<char*>("tester"));
  }
  ~tConn() {
    v40ZQ_DisConnect(h);
    v40ZQ_Release(h);
  }
};

// A table with a bytea memo (field 2) and rows 1..n with empty memos.
std::string MemoTable(const char* tag, int rows) {
  const std::string t = std::string("sk_") + tag + "_" + std::to_string(getpid());
  // The insert names no memo value and the column has no default, so the memos start as NULL. With
  // rows = 3 the codes are C1 to C3 and the record numbers 1 to 3.
  Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + "; CREATE TABLE " + t +
       " (code char(6) NOT NULL DEFAULT ' ', memo bytea, d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', "
       "r_e_c_n_o_ integer NOT NULL DEFAULT 0, r_e_c_d_e_l_ integer NOT NULL DEFAULT 0, PRIMARY KEY (r_e_c_n_o_)); "
       "INSERT INTO " + t + " (code, r_e_c_n_o_) SELECT 'C' || i, i FROM generate_series(1, " +
       std::to_string(rows) + ") i");
  return t;
}

std::string Md5Hex(const std::string& bytes) {
  // md5 of the bytes as psql computes it, for the comparison on the database side.
  std::string hex;
  // Two hex digits and the terminator. The loop variable is unsigned because a negative char would
  // widen to something like ffffff80 and be cut short.
  char b[3];
  for (unsigned char ch : bytes) {
    snprintf(b, sizeof b, "%02x", ch);
    hex += b;
  }
  return Psql("SELECT md5(decode('" + hex + "', 'hex'))");
}

// Starting the server once per suite saves a start per test. A failed start is remembered and
// reported by SetUp with the server's output; without a database the pointer stays null, and SetUp
// skips before anything uses it.
class SkorvBlobs : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!Db().ok) return;
    server = new tServerProcess(Ini(""), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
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
  static tServerProcess* server;
  static bool started;
};
tServerProcess* SkorvBlobs::server = nullptr;
bool SkorvBlobs::started = false;

TEST_F(SkorvBlobs, ZeroOneAndThreeMebibytesRoundTripByteExact) {
  const std::string t = MemoTable("blob", 3);
  // The fixed seed gives the same bytes on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  std::string big(3 << 20, '\0');
  for (auto& ch : big) ch = char(rng());  // every byte value, NULs included
  const std::string contents[] = {std::string(), std::string(1, '\0'), big};
  {
    // This block closes the writing connection before the checks. The read-back further down uses
    // a new one, so nothing the writer kept in memory can answer for the database.
    tConn c(server->port);
    ASSERT_EQ(c.rc, 0) << server->Output();
    const H_File w = v40ZQ_Open(c.h, const_cast<char*>(t.c_str()), false, false);
    ASSERT_GT(w, 0);
    for (int i = 0; i < 3; ++i) {
      const int recno = i + 1;
      ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, recno, 0), 0);
      ASSERT_EQ(v40ZQ_Lock(c.h, w, recno), 0);
      // Length 0 stores nothing: the row keeps its empty memo.
      ASSERT_EQ(v40ZQ_Blob_Write(c.h, w, 2, const_cast<char*>(contents[i].data()), int(contents[i].size())), 0);
      ASSERT_EQ(v40ZQ_UpdateR(c.h, w, nullptr, recno), 0) << server->Output();
      v40ZQ_UnLock(c.h, w, recno);
    }
  }
  // A NULL memo has no length, hence the coalesce to 0 for record 1. The third value is 3 << 20 =
  // 3145728.
  EXPECT_EQ(Psql("SELECT coalesce(length(memo), 0) FROM " + t + " ORDER BY r_e_c_n_o_"), "0\n1\n3145728");
  EXPECT_EQ(Psql("SELECT md5(memo) FROM " + t + " WHERE r_e_c_n_o_ = 3"), Md5Hex(big));
  EXPECT_EQ(Psql("SELECT encode(memo, 'hex') FROM " + t + " WHERE r_e_c_n_o_ = 2"), "00");

  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>(t.c_str()), false, false);
  ASSERT_GT(w, 0);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, i + 1, 0), 0);
    const int length = v40ZQ_Blob_Length(c.h, w, 2, 0);
    ASSERT_EQ(length, int(contents[i].size())) << i;
    // The extra byte keeps room in the buffer even for length 0. The 'x' filling shows up a read
    // that copied nothing for record 2, whose content is a single NUL.
    std::string back(size_t(length) + 1, 'x');
    ASSERT_EQ(v40ZQ_Blob_Read(c.h, w, 2, 0, back.data(), length), 0);
    back.resize(size_t(length));
    // Compared inside EXPECT_TRUE so that a mismatch does not print three mebibytes.
    EXPECT_TRUE(back == contents[i]) << "record " << i + 1;
  }
}

TEST_F(SkorvBlobs, KeptBlobIsForgottenOnWriteAndNullDataIsRefused) {
  const std::string t = MemoTable("kept", 1);
  Psql("UPDATE " + t + " SET memo = 'old'::bytea");
  tConn c(server->port);
  ASSERT_EQ(c.rc, 0);
  const H_File w = v40ZQ_Open(c.h, const_cast<char*>(t.c_str()), false, false);
  ASSERT_EQ(v40ZQ_ChainR(c.h, w, nullptr, 1, 0), 0);
  // Asking for the length first makes the client hold the old three bytes; without this step the
  // read after the write would prove nothing about dropping them.
  ASSERT_EQ(v40ZQ_Blob_Length(c.h, w, 2, 0), 3);
  EXPECT_EQ(v40ZQ_Blob_Write(c.h, w, 2, nullptr, 5), -41);
  ASSERT_EQ(v40ZQ_Blob_Write(c.h, w, 2, const_cast<char*>("newer"), 5), 0);
  // The kept bytes are gone: the read asks the server, which holds the new content.
  char back[8] = {};
  EXPECT_EQ(v40ZQ_Blob_Read(c.h, w, 2, 0, back, 5), 0);
  EXPECT_STREQ(back, "newer");
  EXPECT_EQ(v40ZQ_Blob_Length(c.h, w, 9, 0), -19);  // no such memo field
}

// The audit trail: every audited write reaches the audit peer, with the
// fields an update changed.
TEST(SkorvAudit, EachAuditedWriteReachesTheAuditPeer) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  // Made before the server, whose configuration needs the peer's port.
  tAuditPeer peer;
  tServerProcess s(Ini("AuditLog=1\nAuditAll=1\nAuditServer=127.0.0.1\nAuditPort=" + std::to_string(peer.port) +
                       "\n"),
                   VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(s.Start()) << s.Output();
  const std::string t = MemoTable("aud", 1);
  std::string upper = t;
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  {
    tConn c(s.port);
    ASSERT_EQ(c.rc, 0) << s.Output();
    const H_File w = v40ZQ_Open(c.h, const_cast<char*>(t.c_str()), false, false);
    ASSERT_GT(w, 0);
    v40ZQ_InitRecord(c.h, w, nullptr);
    v40ZQ_SetInternalFld(c.h, w, "CODE", "NEW001");
    v40ZQ_SetInternalFld(c.h, w, "D_E_L_E_T_", " ");
    ASSERT_EQ(v40ZQ_Write(c.h, w, nullptr), 0) << s.Output();
    // MemoTable already made record 1, so the new row gets number 2.
    ASSERT_EQ(v40ZQ_RecNo(c.h, w), 2);
    v40ZQ_SetInternalFld(c.h, w, "CODE", "CHG001");
    ASSERT_EQ(v40ZQ_UpdateR(c.h, w, nullptr, 2), 0) << s.Output();
    ASSERT_EQ(v40ZQ_DeleteR(c.h, w, 2), 0);
    ASSERT_EQ(v40ZQ_RecallR(c.h, w, 2, nullptr), 0);
  }
  // The row must carry the updated code and be unmarked again, which shows that the recall undid
  // the delete.
  EXPECT_EQ(Psql("SELECT code || '|' || (d_e_l_e_t_ = ' ')::text FROM " + t + " WHERE r_e_c_n_o_ = 2"), "CHG001|true");
  ASSERT_TRUE(peer.WaitLines(8)) << s.Output();
  std::vector<std::string> writes;
  for (const auto& l : peer.Lines())
    if (l.rfind("WRITE|", 0) == 0) writes.push_back(l);
  // Four calls, five lines: one I, two U, one D and one L. One U line names CODE with its old and
  // new value, the other has empty field parts.
  ASSERT_EQ(writes.size(), 5u) << s.Output();
  // Each record is preceded on the shared connection by the session's user.
  const char* host = getenv("HOSTNAME");
  const auto lines = peer.Lines();
  // An unset HOSTNAME leaves the part after the backslash empty.
  EXPECT_NE(std::find(lines.begin(), lines.end(), std::string("USER|tester\\") + (host ? host : "")), lines.end());
  // Tests the beginning of a line in upper case, matching the upper-cased table name in the
  // expected text, which looks like WRITE|D|SK_AUD_123|2||| for process 123.
  auto starts = [&](size_t i, const std::string& head) {
    std::string w = writes[i];
    std::transform(w.begin(), w.end(), w.begin(), ::toupper);
    return w.rfind(head, 0) == 0;
  };
  const std::string at = upper + "|2|";
  EXPECT_TRUE(starts(0, "WRITE|I|" + at + "||")) << writes[0];
  EXPECT_TRUE(starts(1, "WRITE|U|" + at + "CODE|NEW001|")) << writes[1];
  EXPECT_NE(writes[1].find("|CHG001"), std::string::npos) << writes[1];
  EXPECT_TRUE(starts(2, "WRITE|U|" + at + "||")) << writes[2];
  EXPECT_TRUE(starts(3, "WRITE|D|" + at + "||")) << writes[3];
  EXPECT_TRUE(starts(4, "WRITE|L|" + at + "||")) << writes[4];
  Psql("DROP TABLE IF EXISTS " + t);
}

}  // namespace
