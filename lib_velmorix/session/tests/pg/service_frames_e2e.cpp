// End to end, one server program and its four framed services (data, lock,
// monitor, numbering): how a request arrives on the socket does not change
// its reply.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "lib_common/opcodes.h"
#include "lib_velmorix/lock/tests/proc/lockpeer.h"
#include "lib_velmorix/monitor/tests/monitorclient.h"
#include "lib_velmorix/session/tests/protoclient.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::tLockPeer;
using velmorix::testing::tMonitorPeer;
using velmorix::testing::tProtoClient;
using velmorix::testing::tServerProcess;

const DbFixture& Db() { return DbFixture::Get("pg"); }

// The bytes of a whole frame as the client sends it.
std::string Frame(tCommBuffer& b) { return std::string(static_cast<const char*>(b.GetBuffer()), size_t(b.Length())); }

// The reply frame to `bytes`, sent in the pieces that `cuts` mark, with a
// pause between them; empty when no reply came.
std::string Reply(tProtoClient& c, const std::string& bytes, std::initializer_list<size_t> cuts = {}) {
  size_t from = 0;
  for (size_t cut : cuts) {
    if (!c.SendRaw(bytes.substr(from, cut - from))) return "";
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    from = cut;
  }
  if (!c.SendRaw(bytes.substr(from)) || !c.ReceiveFrame()) return "";
  return std::string(static_cast<const char*>(c.buf.GetBuffer()), size_t(c.buf.Length()));
}

// A request cut inside its length field and inside its body, and a request
// followed in the same write by bytes past its announced length, get the
// reply of the request sent whole; the connection goes on serving.
TEST(ServiceFrames, PiecesAndBytesPastTheFrameOnEveryService) {
  if (!Db().ok) GTEST_SKIP() << Db().why;
  char dir[] = "/tmp/vmxframes-XXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  const DbFixture& db = Db();
  tServerProcess s("[General]\nThreadMin=6\nODBC30=1\nLockPeerServers=127.0.0.1\n[NUMBERINGSERVER]\nDBNUMBERPATH=" +
                       std::string(dir) + "\n[POSTGRES]\nClientLibrary=libodbc.so.2\n[POSTGRES/VMX]\n" +
                       "ConnectionMode=2\nConnectionString=DSN=" + db.dsn + ";UID=" + db.user + ";PWD=" + db.password +
                       "\n",
                   VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(s.Start()) << s.Output();

  struct tService {
    const char* name;
    std::function<tProtoClient*()> open;  // connected and past the handshake, or null
    std::function<void(tCommBuffer&)> request;
  };
  tProtoClient data;
  tLockPeer lock;
  tMonitorPeer monitor;
  tProtoClient numbering;
  const tService services[] = {
      {"data",
       [&]() -> tProtoClient* {
         tProtoClient::tLogin l;
         l.environment = "POSTGRES/VMX";
         return data.Open(s.port) && data.Login(l) == 0 ? &data : nullptr;
       },
       [](tCommBuffer& b) { b.WriteInt16(OP_BUILD); }},
      {"lock", [&]() -> tProtoClient* { return lock.Open(s.port) && lock.Hello() == 0 ? &lock : nullptr; },
       [](tCommBuffer& b) { b.WriteInt16(OP_BUILD2); }},
      {"monitor",
       [&]() -> tProtoClient* { return monitor.Open(s.port, "20240224-20240301") == 0 ? &monitor.c : nullptr; },
       [](tCommBuffer& b) { b.WriteInt16(241); }},
      {"numbering",
       [&]() -> tProtoClient* {
         if (!numbering.Open(s.port)) return nullptr;
         tCommBuffer& b = numbering.buf;
         b.Reset();
         b.WriteString("\xAEZIX\xAE");
         b.WriteByte('1');
         b.WriteByte('6');
         b.WriteString("20240224-20240301");
         b.WriteString("24.1.1.0");
         b.WriteInt16(4100);
         b.WriteInt(77);
         b.WriteString("DSN");
         if (!numbering.SendFrame() || !numbering.ReceiveFrame()) return nullptr;
         msint16 rc = -1;
         b.ReadInt16(rc);
         return rc == 0 ? &numbering : nullptr;
       },
       // The end request comes back as it was received: bytes kept past
       // its frame would show in the echo.
       [](tCommBuffer& b) {
         b.WriteInt16(254);
         b.WriteString("end");
       }},
  };
  for (const tService& svc : services) {
    SCOPED_TRACE(svc.name);
    tProtoClient* c = svc.open();
    ASSERT_NE(c, nullptr) << s.Output();
    tCommBuffer b;
    b.Reset();
    svc.request(b);
    const std::string request = Frame(b);
    ASSERT_GT(request.size(), 5u);
    const std::string whole = Reply(*c, request);
    ASSERT_FALSE(whole.empty()) << s.Output();
    EXPECT_EQ(Reply(*c, request, {2, request.size() - 1}), whole);
    EXPECT_EQ(Reply(*c, request + std::string("\x01\x02\x03", 3)), whole);
    EXPECT_EQ(Reply(*c, request), whole) << "the connection serves the next request";
  }
  std::string rm = std::string("rm -rf ") + dir;
  (void)!system(rm.c_str());
}

}  // namespace
