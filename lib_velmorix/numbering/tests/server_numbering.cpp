// Numbering connections (kind '6') against the real server program: two
// clients sharing one key, the value file on disk, a restart.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "lib_velmorix/session/tests/protoclient.h"
#include "lib_velmorix/session/tests/serverproc.h"

using namespace velmorix::testing;

namespace {

class tNumberingClient {
 public:
  // Connects with the given origin port and thread; the handshake reply
  // fields land in `hello`.
  bool Open(int port, msint16 originPort, msint originThread, std::vector<std::string>* hello = nullptr) {
    if (!c.Open(port)) return false;
    c.buf.Reset();
    c.buf.WriteString("\xAEZIX\xAE");
    c.buf.WriteByte('1');
    c.buf.WriteByte('6');
    c.buf.WriteString("20240224-20240301");
    c.buf.WriteString("24.1.1.0");
    c.buf.WriteInt16(originPort);
    c.buf.WriteInt(originThread);
    c.buf.WriteString("DSN");
    if (!c.SendFrame() || !c.ReceiveFrame()) return false;
    msint16& rc = helloCode;
    c.buf.ReadInt16(rc);
    velmorix::tString s;
    for (int i = 0; i < 4; ++i) {
      c.buf.ReadString(s);
      if (hello) hello->push_back(s.Str());
    }
    msint tid = 0;
    c.buf.ReadInt(tid);
    return rc == 0 && tid > 0;
  }
  // Request 158: the frame's code and the reply text.
  std::string Cmd(msint16 cmd, const std::string& args, msint16* rc = nullptr) {
    c.Begin(158).WriteInt16(cmd);
    c.buf.WriteString(args.c_str());
    const msint16 code = c.Call();
    if (rc) *rc = code;
    velmorix::tString t;
    c.buf.ReadString(t);
    return t.Str();
  }
  tProtoClient c;
  msint16 helloCode = -1;  // the handshake reply's code
};

std::string Ini(const std::string& dir) {
  return "[General]\nThreadMin=2\n[NUMBERINGSERVER]\nDBNUMBERPATH=" + dir + "\n";
}

// The plain text of a value file, decoded by Python's zlib after the header.
std::string Decoded(const std::string& file) {
  const std::string cmd =
      "python3 -c \"import sys,zlib,struct; d=open(sys.argv[1],'rb').read(); p,l,b=struct.unpack('<iii',d[:12]);"
      " t=zlib.decompress(d[12:12+p]); assert p==b and len(t)==l; "
      "sys.stdout.write(t.replace(b'\\0',b'|').decode())\" " +
      file + " 2>/dev/null";
  std::string out;
  if (FILE* f = popen(cmd.c_str(), "r")) {
    char b[512];
    size_t n;
    while ((n = fread(b, 1, sizeof b, f)) > 0) out.append(b, n);
    pclose(f);
  }
  return out;
}

bool WaitForFile(const std::string& path, const std::string& want, int ms = 5000) {
  for (int i = 0; i < ms / 100; ++i) {
    if (Decoded(path) == want) return true;
    usleep(100000);
  }
  return false;
}

TEST(NumberingServer, TwoClientsShareAKeyAndARestartContinues) {
  tServerProcess server("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  std::ofstream(server.dir + "velmorix.ini") << Ini(server.dir);
  ASSERT_TRUE(server.Start()) << server.Output();
  const std::string val = server.dir + "dsn_dbnumber.val";
  {
    tNumberingClient a, b;
    std::vector<std::string> hello;
    ASSERT_TRUE(a.Open(server.port, 1001, 77, &hello));
    ASSERT_TRUE(b.Open(server.port, 1002, 77));
    EXPECT_EQ(hello, (std::vector<std::string>{"Linux (x64)", "20240224", "24.1.1.0", "STANDALONE"}));
    msint16 rc = 1;
    EXPECT_EQ(a.Cmd(14, "DSN|ORDERS,0001", &rc), "0");
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(a.Cmd(14, "DSN|ORDERS"), "-2");  // no value: code in the text
    EXPECT_EQ(a.Cmd(15, "DSN|ORDERS"), "0,0001");
    EXPECT_EQ(b.Cmd(15, "DSN|ORDERS"), "0,0002");
    // The owner is the connection itself: b cannot give back a's value.
    EXPECT_EQ(b.Cmd(17, "DSN|ORDERS,0001"), "0");
    EXPECT_EQ(b.Cmd(15, "DSN|ORDERS"), "0,0003");
    EXPECT_EQ(a.Cmd(17, "DSN|ORDERS,0001"), "0");
    EXPECT_EQ(b.Cmd(15, "DSN|ORDERS"), "0,0001");
    EXPECT_EQ(b.Cmd(16, "DSN|ORDERS,0001"), "0");
    EXPECT_EQ(a.Cmd(15, "DSN|MISSING"), "-11,");
    EXPECT_EQ(a.Cmd(23, "NAME"), "0");
    EXPECT_EQ(b.Cmd(23, "NAME"), "-14");
    EXPECT_EQ(b.Cmd(26, "NAME"), "127.0.0.1\n1001\n77\n");
    // Lock-server commands are not served on this connection.
    EXPECT_EQ(a.Cmd(1, "", &rc), "UNKNOW LOCKCOMMAND 1");
    EXPECT_EQ(rc, -52);
    a.c.Begin(157);
    EXPECT_EQ(a.c.Call(), -52);
    // 254 comes back as it was sent.
    a.c.Begin(254);
    a.c.buf.WriteString("echo");
    ASSERT_EQ(a.c.Call(), 254);
    velmorix::tString echo;
    a.c.buf.ReadString(echo);
    EXPECT_STREQ(echo.Str(), "echo");
    b.c.Close();  // 0002 and 0003 become free; b's name lock goes with them
    EXPECT_TRUE(WaitForFile(val, "OK   \nORDERS#4#000400020003|"));
    EXPECT_EQ(a.Cmd(15, "DSN|ORDERS"), "0,0002");
  }
  // a left holding 0002: it is free again, and on disk.
  EXPECT_TRUE(WaitForFile(val, "OK   \nORDERS#4#000400020003|"));
  server.Stop();
  unlink((server.dir + "out.txt").c_str());  // so that Start waits for the new process
  ASSERT_TRUE(server.Start()) << server.Output();
  tNumberingClient c;
  ASSERT_TRUE(c.Open(server.port, 5, 5)) << server.Output();
  EXPECT_EQ(c.Cmd(15, "DSN|ORDERS"), "0,0002");
  EXPECT_EQ(c.Cmd(15, "DSN|ORDERS"), "0,0003");
  EXPECT_EQ(c.Cmd(15, "DSN|ORDERS"), "0,0004");
  EXPECT_EQ(c.Cmd(19, "DSN"), "0\nDSN|ORDERS=0005\n");
}

TEST(NumberingServer, ShutdownEndsConnectedClientsAndSavesOnce) {
  tServerProcess server("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  std::ofstream(server.dir + "velmorix.ini") << Ini(server.dir);
  ASSERT_TRUE(server.Start()) << server.Output();
  tNumberingClient a;
  ASSERT_TRUE(a.Open(server.port, 1, 1));
  EXPECT_EQ(a.Cmd(14, "DSN|K,0001"), "0");
  EXPECT_EQ(a.Cmd(15, "DSN|K"), "0,0001");
  kill(server.pid, SIGTERM);
  // The connection is ended by the server while the client stays.
  EXPECT_TRUE(a.c.ClosedWithin(10000));
  EXPECT_TRUE(server.WaitFor("Finish VELMORIX Numbering Engine", 10000)) << server.Output();
  server.Stop();
  // The reserved value was freed when its connection ended, before the last save.
  EXPECT_EQ(Decoded(server.dir + "dsn_dbnumber.val"), "OK   \nK#4#00020001|");
}

TEST(NumberingServer, ADamagedValueFileFallsBackToItsBackup) {
  tServerProcess server("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  std::ofstream(server.dir + "velmorix.ini") << Ini(server.dir);
  ASSERT_TRUE(server.Start()) << server.Output();
  const std::string val = server.dir + "dsn_dbnumber.val";
  {
    tNumberingClient a;
    ASSERT_TRUE(a.Open(server.port, 1, 1));
    EXPECT_EQ(a.Cmd(14, "DSN|K,0001"), "0");
    ASSERT_TRUE(WaitForFile(val, "OK   \nK#4#0001|"));
    EXPECT_EQ(a.Cmd(20, "DSN|K,0500"), "0");
    ASSERT_TRUE(WaitForFile(val, "OK   \nK#4#0500|"));
  }
  server.Stop();
  std::string bytes = SlurpFile(val);
  bytes[bytes.size() - 2] ^= 0x5A;
  std::ofstream(val, std::ios::binary | std::ios::trunc) << bytes;
  unlink((server.dir + "out.txt").c_str());
  ASSERT_TRUE(server.Start()) << server.Output();
  tNumberingClient c;
  ASSERT_TRUE(c.Open(server.port, 2, 2));
  // The last save at shutdown left the same state in the backup.
  EXPECT_EQ(c.Cmd(15, "DSN|K"), "0,0500");
  EXPECT_NE(server.Output().find("is damaged"), std::string::npos);
  EXPECT_EQ(SlurpFile(server.dir + "dsn_dbnumber.bad"), bytes);
}

// A slave keeps no numbering: without a master configured, a numbering
// connection is refused with -43 and a text before any command is served.
TEST(NumberingServer, SlaveWithoutAMasterRefusesTheConnection) {
  tServerProcess server("", VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  std::ofstream(server.dir + "velmorix.ini") << "[General]\nThreadMin=2\nMode=SLAVE\nMasterServer=\nMasterPort=0\n";
  ASSERT_TRUE(server.Start()) << server.Output();
  tNumberingClient c;
  std::vector<std::string> reply;
  EXPECT_FALSE(c.Open(server.port, 1, 1, &reply));
  EXPECT_EQ(c.helloCode, -43);
  ASSERT_FALSE(reply.empty());
  EXPECT_EQ(reply[0], "Velmorix SLAVE configuration error. Check VELMORIX log for details");
  EXPECT_TRUE(server.WaitFor("Invalid Velmorix Master Config (:0)", 5000)) << server.Output();
}

}  // namespace
