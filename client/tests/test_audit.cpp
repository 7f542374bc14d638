// The audit clients of the library against the scripted audit peer, through
// the exported functions only.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "client/skorv.h"
#include "lib_velmorix/core/tests/auditpeer.h"

namespace {

using velmorix::testing::tAuditPeer;

// Drives the exported audit and audit monitor functions against a scripted peer and checks their
// return codes, their connected state and the lines the peer recorded. tAudit pairs one peer with
// one client handle: the peer is declared first because the handle is made from its port, and the
// destructor releases the handle while the peer still exists. Tests steer the replies by setting
// fields of the peer before the call they should affect. Where a test reads recorded lines after
// traffic, it first waits for the expected number with WaitLines.
struct tAudit {
  tAuditPeer peer;
  H_Zix who = ZQ_GetAudit(short(peer.port));
  ~tAudit() { ZQ_ReleaseAudit(who); }
  short Connect(const char* user = "appuser") { return ZQ_ConnectAudit(who, "127.0.0.1", user); }
};

// The handles here are valid but never connected, which is a different path from a null handle.
// Requests on them answer -2.
TEST(AuditClient, UnconnectedClientsRefuseWithoutTraffic) {
  EXPECT_EQ(ZQ_AuditIsConnected(nullptr), 0);
  tAudit a;
  EXPECT_EQ(ZQ_AuditIsConnected(a.who), 0);
  EXPECT_EQ(ZQ_WriteAudit(a.who, "I", "T1", 1, "", "", "u"), -2);
  EXPECT_EQ(ZQ_AuditUser(a.who, "u"), -2);
  EXPECT_EQ(ZQ_WriteAppLog(a.who, "app", "type", 1, "env", "info"), -2);
  EXPECT_EQ(ZQ_WriteAudit2(a.who, "I", "T1", 1, "", "", "u", "n"), -2);
  EXPECT_EQ(ZQ_WriteAuditCustom(a.who, "KEY", "value"), -2);
  H_Zix mon = ZQ_GetAuditMonitor(short(a.peer.port));
  // The outputs start with known values, so the checks below can tell an untouched output from one
  // that was written.
  int c = 0, q = 0, t = 0, port = 5;
  char text[256] = "kept";
  EXPECT_EQ(ZQ_AuditMonitorStats(mon, &c, &q, &t), -2);
  EXPECT_EQ(ZQ_AuditMonitorGetConfig(mon, text, &port, text, text), -2);
  EXPECT_EQ(ZQ_AuditMonitorSetConfig(mon, "h", 1, "d", "a"), -2);
  EXPECT_EQ(ZQ_AuditMonitorErrorLog(mon, text), -2);
  EXPECT_EQ(ZQ_AuditMonitorClearLog(mon), -2);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(port, 5);
  EXPECT_EQ(ZQ_ReleaseAuditMonitor(mon), 0);
  // An empty record at the peer shows that the -2 codes were produced locally and not by an
  // exchange.
  EXPECT_TRUE(a.peer.Lines().empty());
}

// A null handle answers -2 (0 for the two connected tests and the
// releasers) instead of crashing the host.
TEST(AuditClient, NullHandlesAreAnsweredNotFollowed) {
  char text[256] = "kept";
  int c = 1, port = 4;
  // A braced list is evaluated from left to right, so the index printed on a failure is the
  // position of the call in this list.
  const short answers[] = {
      ZQ_ConnectAudit(nullptr, "127.0.0.1", "u"),
      ZQ_DisconnectAudit(nullptr),
      ZQ_WriteAudit(nullptr, "I", "T", 1, "", "", "u"),
      ZQ_WriteAudit2(nullptr, "I", "T", 1, "", "", "u", "n"),
      ZQ_WriteAppLog(nullptr, "app", "type", 1, "env", "info"),
      ZQ_WriteAuditCustom(nullptr, "KEY", "value"),
      ZQ_AuditUser(nullptr, "u"),
      ZQ_ConnectAuditMonitor(nullptr, "127.0.0.1", "u"),
      ZQ_DisconnectAuditMonitor(nullptr),
      ZQ_AuditMonitorStats(nullptr, &c, &c, &c),
      ZQ_AuditMonitorGetConfig(nullptr, text, &port, text, text),
      ZQ_AuditMonitorSetConfig(nullptr, "h", 1, "d", "a"),
      ZQ_AuditMonitorErrorLog(nullptr, text),
      ZQ_AuditMonitorClearLog(nullptr),
  };
  for (size_t i = 0; i < sizeof answers / sizeof answers[0]; ++i) EXPECT_EQ(answers[i], -2) << "call " << i;
  EXPECT_EQ(ZQ_ReleaseAudit(nullptr), 0);
  EXPECT_EQ(ZQ_ReleaseAuditMonitor(nullptr), 0);
  EXPECT_EQ(ZQ_AuditIsConnected(nullptr), 0);
  EXPECT_STREQ(text, "kept");
  // Both outputs are packed into one number: c still 1 and port still 4 give 1 * 10 + 4 = 14.
  EXPECT_EQ(c * 10 + port, 14);
}

TEST(AuditClient, FirstPacketAndRecordsReachThePeerInOrder) {
  // The CONNECT line is expected to carry these two values, so they must be set before the
  // connect.
  setenv("USER", "auditor", 1);
  setenv("HOSTNAME", "erp-host", 1);
  tAudit a;
  ASSERT_EQ(a.Connect("appuser"), 0);
  EXPECT_EQ(ZQ_AuditIsConnected(a.who), 1);
  EXPECT_EQ(ZQ_AuditUser(a.who, "erp\\host"), 0);
  EXPECT_EQ(ZQ_WriteAudit(a.who, "D", "T1", 42, "F", "old", "uid1"), 0);
  // 3000000001 does not fit a signed 32-bit integer. The record number is passed as a double and
  // must arrive with all its digits, without a fraction or an exponent.
  EXPECT_EQ(ZQ_WriteAudit2(a.who, "U", "T1", 3000000001.0, "F", "old", "uid1", "new"), 0);
  // Tables of the audit trail itself are never audited (case-sensitive).
  EXPECT_EQ(ZQ_WriteAudit2(a.who, "U", "XAUDIT_TRAILX", 1, "F", "a", "b", "c"), 0);
  EXPECT_EQ(ZQ_WriteAudit2(a.who, "U", "xaudit_trailx", 1, "F", "a", "b", "c"), 0);
  EXPECT_EQ(ZQ_WriteAuditCustom(a.who, "KEY", "value"), 0);
  EXPECT_EQ(ZQ_WriteAppLog(a.who, "app", "ERR", 7, "ENV", "text"), 0);
  // Eight calls were made, the connect included, but the one for XAUDIT_TRAILX succeeds without
  // sending anything, so seven lines are due.
  ASSERT_TRUE(a.peer.WaitLines(7));
  const auto lines = a.peer.Lines();
  // This has to stop the test when it fails, because the indexing below needs seven elements.
  ASSERT_GE(lines.size(), 7u);
  // The operating-system user and computer as the process knows them.
  EXPECT_EQ(lines[0], "CONNECT|0|auditor|erp-host|appuser");
  EXPECT_EQ(lines[1], "USER|erp\\host");
  EXPECT_EQ(lines[2], "WRITE|D|T1|42|F|old|uid1");  // six fields: no new content
  EXPECT_EQ(lines[3], "WRITE|U|T1|3000000001|F|old|uid1|new");
  EXPECT_EQ(lines[4], "WRITE|U|xaudit_trailx|1|F|a|b|c");
  EXPECT_EQ(lines[5], "CUSTOM|KEY|value");
  EXPECT_EQ(lines[6], "APP|app|ERR|7|ENV|text");
}

TEST(AuditClient, RefusalAndAnswersCarryThePeersCodes) {
  tAudit a;
  // The refusal code comes back to the caller unchanged and the client stays unconnected. The same
  // handle can then be used for another connect.
  a.peer.connectCode = 5;
  EXPECT_EQ(a.Connect(), 5);
  EXPECT_EQ(ZQ_AuditIsConnected(a.who), 0);
  a.peer.connectCode = 0;
  ASSERT_EQ(a.Connect(), 0);
  // Set only after the connect was accepted, so that it shapes the reply to the write. The null
  // new content in that write is allowed.
  a.peer.requestCode = -7;
  EXPECT_EQ(ZQ_WriteAudit2(a.who, "I", "T", 1, "", "", "u", nullptr), -7);
  // The disconnect answers 0 although the peer is still set to answer requests with -7.
  EXPECT_EQ(ZQ_DisconnectAudit(a.who), 0);
  EXPECT_EQ(ZQ_AuditIsConnected(a.who), 0);
  EXPECT_TRUE(a.peer.WaitLines(4));  // two connects, the write, the goodbye
  EXPECT_EQ(a.peer.Lines().back(), "BYE");
}

// Answers without their code are malformed (-86); a connect that was not
// accepted keeps no socket, and a new connect closes the one before.
TEST(AuditClient, CodelessAnswersAreMalformedAndReconnectsCloseTheOldSocket) {
  tAudit a;
  a.peer.codelessConnect = true;
  EXPECT_EQ(a.Connect(), -86);
  EXPECT_EQ(ZQ_AuditIsConnected(a.who), 0);
  a.peer.codelessConnect = false;
  ASSERT_EQ(a.Connect(), 0);
  ASSERT_EQ(a.Connect(), 0);
  // The peer notices a closed socket on its own time, so this polls for up to 500 * 10 ms = 5 s.
  // The two endings are the codeless connect and the first accepted connection, which the second
  // one replaced; the current connection must not be counted.
  for (int i = 0; i < 500 && a.peer.ended < 2; ++i) usleep(10000);
  EXPECT_EQ(a.peer.ended, 2);
  // A reply of zero bytes lacks even its code. The second request gives -86 again and not -2, so a
  // malformed reply alone does not make the client unconnected.
  a.peer.replyBytes = 0;
  EXPECT_EQ(ZQ_AuditUser(a.who, "u"), -86);
  EXPECT_EQ(ZQ_WriteAudit(a.who, "D", "T1", 42, "F", "old", "uid1"), -86);
}

TEST(AuditClient, LostPeerGivesExchangeFailure) {
  // Declared outside the block so that the handle outlives the peer, which is destroyed at the
  // closing brace.
  H_Zix who = nullptr;
  {
    tAuditPeer peer;
    who = ZQ_GetAudit(short(peer.port));
    ASSERT_EQ(ZQ_ConnectAudit(who, "127.0.0.1", "u"), 0);
  }
  // A connection lost after it was accepted gives -88, unlike the -2 of a client that never
  // connected. The failed exchange also leaves the client unconnected.
  EXPECT_EQ(ZQ_WriteAudit2(who, "I", "T", 1, "", "", "u", "n"), -88);
  EXPECT_EQ(ZQ_AuditIsConnected(who), 0);
  EXPECT_EQ(ZQ_ReleaseAudit(who), 0);
}

TEST(AuditMonitorClient, StatisticsConfigurationAndLog) {
  tAuditPeer peer;
  H_Zix mon = ZQ_GetAuditMonitor(short(peer.port));
  ASSERT_EQ(ZQ_ConnectAuditMonitor(mon, "127.0.0.1", "admin"), 0);
  int c = 0, q = 0, t = 0;
  EXPECT_EQ(ZQ_AuditMonitorStats(mon, &c, &q, &t), 0);
  // One number checks three outputs and their order: c = 3, q = 4 and t = 5 give 345.
  EXPECT_EQ(c * 100 + q * 10 + t, 345);
  char server[256], db[256], alias[256];
  int port = 0;
  EXPECT_EQ(ZQ_AuditMonitorGetConfig(mon, server, &port, db, alias), 0);
  EXPECT_STREQ(server, "audithost");
  EXPECT_EQ(port, 7891);
  EXPECT_STREQ(db, "auditdb");
  EXPECT_STREQ(alias, "alias");
  EXPECT_EQ(ZQ_AuditMonitorSetConfig(mon, "h2", 99, "d2", "a2"), 0);
  // The log function takes no buffer size, so the caller must provide the full SKORV_LOG_TEXT
  // bytes.
  std::string log(SKORV_LOG_TEXT, '\0');
  EXPECT_EQ(ZQ_AuditMonitorErrorLog(mon, log.data()), 0);
  EXPECT_STREQ(log.c_str(), "log text");
  EXPECT_EQ(ZQ_AuditMonitorClearLog(mon), 0);
  // Releasing a connected monitor says goodbye to the peer, which is the seventh line checked
  // below.
  EXPECT_EQ(ZQ_ReleaseAuditMonitor(mon), 0);
  ASSERT_TRUE(peer.WaitLines(7));
  const auto lines = peer.Lines();
  // The monitor connects with 1 in the second field where the audit client has 0. The rest of the
  // line is not compared.
  EXPECT_EQ(lines[0].substr(0, 9), "CONNECT|1");
  EXPECT_EQ(lines[3], "SETCFG|h2|99|d2|a2");
  EXPECT_EQ(lines[5], "CLEARLOG");
  EXPECT_EQ(lines[6], "BYE");
}

// A refused request reads nothing after its code; an answer cut inside its
// fields is malformed (-86). Neither changes the caller's outputs.
TEST(AuditMonitorClient, RefusalsAndCutAnswersLeaveTheOutputs) {
  tAuditPeer peer;
  H_Zix mon = ZQ_GetAuditMonitor(short(peer.port));
  ASSERT_EQ(ZQ_ConnectAuditMonitor(mon, "127.0.0.1", "admin"), 0);
  int c = 1, q = 2, t = 3, port = 4;
  char text[256] = "kept";
  peer.requestCode = -5;
  EXPECT_EQ(ZQ_AuditMonitorStats(mon, &c, &q, &t), -5);
  EXPECT_EQ(ZQ_AuditMonitorErrorLog(mon, text), -5);
  // The refusal must be lifted first, or the calls would stop at the code and never reach the cut
  // fields.
  peer.requestCode = 0;
  peer.replyBytes = 3;  // the code and one byte more
  EXPECT_EQ(ZQ_AuditMonitorStats(mon, &c, &q, &t), -86);
  EXPECT_EQ(ZQ_AuditMonitorErrorLog(mon, text), -86);
  EXPECT_EQ(ZQ_AuditMonitorGetConfig(mon, text, &port, text, text), -86);
  // Unchanged values 1, 2 and 3 give 123.
  EXPECT_EQ(c * 100 + q * 10 + t, 123);
  EXPECT_EQ(port, 4);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(ZQ_ReleaseAuditMonitor(mon), 0);
}

// A text of 256 bytes or more is cut to the caller's 256 and terminated;
// a slow audit server is waited for, not given up on (no receive time-out).
TEST(AuditMonitorClient, LongTextsAreCutAndSlowAnswersAwaited) {
  tAudit a;
  // 256 characters leave no room for the terminator in a 256-byte buffer, so 255 of them may be
  // kept.
  a.peer.configServer = std::string(256, 's');
  a.peer.replyDelayMs = 1500;
  ASSERT_EQ(a.Connect(), 0);
  EXPECT_EQ(ZQ_WriteAudit(a.who, "D", "T1", 42, "F", "old", "uid1"), 0);
  H_Zix mon = ZQ_GetAuditMonitor(short(a.peer.port));
  ASSERT_EQ(ZQ_ConnectAuditMonitor(mon, "127.0.0.1", "admin"), 0);
  // The eight bytes directly behind the text reveal a write past its end.
  struct {
    char text[256];
    char after[8];
  } server;
  // Filling with x leaves no zero byte in the struct, so the text ends at 255 characters only if
  // the library wrote the terminator itself.
  memset(&server, 'x', sizeof server);
  char alias[256];
  int port = 0;
  // A null buffer is skipped.
  EXPECT_EQ(ZQ_AuditMonitorGetConfig(mon, server.text, &port, nullptr, alias), 0);
  EXPECT_EQ(std::string(server.text), std::string(255, 's'));
  EXPECT_EQ(std::string(server.after, 8), std::string(8, 'x')) << "written past the caller's buffer";
  EXPECT_EQ(port, 7891);
  EXPECT_STREQ(alias, "alias");
  EXPECT_EQ(ZQ_ReleaseAuditMonitor(mon), 0);
}

}  // namespace
