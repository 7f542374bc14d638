// The in-process library's classes linked straight into the test, so a
// client can be held between writing a request and running it while another
// thread shuts the library down; and its console opened and closed while
// another thread writes to it.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "fatclient/fatclient.h"
#include "fatclient/fatconsole.h"
#include "lib_base/console.h"
#include "lib_common/commbuffer.h"
#include "lib_velmorix/core/tests/consolewriter.h"
#include "lib_velmorix/core/zixglobals.h"
#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::testing::DbFixture;

// velmorix.ini in a fresh working directory, where the library looks for it.
std::string MakeServerDir() {
  const DbFixture& db = DbFixture::Get("pg");
  char tmpl[] = "/tmp/vmxfatin-XXXXXX";
  if (!mkdtemp(tmpl)) return "";
  const std::string dir = tmpl;
  if (chdir(dir.c_str()) != 0) return "";
  std::ofstream ini(dir + "/velmorix.ini");
  ini << "[General]\nODBC30=1\nConsoleFile=" << dir << "/dbconsole.log\n[POSTGRES]\nClientLibrary=libodbc.so.2\n"
      << "[POSTGRES/VMX]\nConnectionMode=2\nConnectionString=DSN=" << db.dsn << ";UID=" << db.user
      << ";PWD=" << db.password << "\n";
  return dir;
}

// Stops just before its next request runs, the request already written into
// its frame, until released.
class tHeldClient : public tFATClient {
 public:
  tHeldClient() : tFATClient(0, false) {}
  std::atomic<bool> holdNext{false};
  std::promise<tCommBuffer*> reached;  // the frame holding the request
  std::promise<void> release;
  tCommBuffer* frameAfter = nullptr;

  msboolean SendAndReceive(msboolean justReceive, msint timeOut) override {
    if (holdNext.exchange(false)) {
      reached.set_value(CommBuffer());
      release.get_future().wait();
      frameAfter = CommBuffer();
    }
    return tFATClient::SendAndReceive(justReceive, timeOut);
  }
};

// A shutdown on another thread ends the session of a client whose thread is
// between writing its request and running it: the frame that thread works
// in stays its own (never deleted nor swapped under it), the request fails,
// and the same client connects again afterwards.
TEST(FatInProcess, ShutdownLeavesTheFrameOfARequestUnderWay) {
  const DbFixture& db = DbFixture::Get("pg");
  if (!db.ok) GTEST_SKIP() << db.why;
  ASSERT_FALSE(MakeServerDir().empty());
  auto* client = new tHeldClient;
  ASSERT_EQ(client->Connect("localhost", "POSTGRES/VMX", "tester", 0, 0), 0);
  msuint value = 0;
  ASSERT_EQ(client->Ping(value, 1), 1);

  client->holdNext = true;
  std::future<tCommBuffer*> reached = client->reached.get_future();
  msint16 rc = 0;
  std::thread owner([&] { rc = client->Ping(value, 1); });
  tCommBuffer* frame = reached.get();
  mainShutDown();
  client->release.set_value();
  owner.join();
  EXPECT_EQ(client->frameAfter, frame) << "the frame was swapped under the request's thread";
  EXPECT_NE(rc, 1) << "the request ran on an ended session";
  EXPECT_FALSE(client->IsConnected());

  // The server starts again for the same client.
  EXPECT_EQ(client->Connect("localhost", "POSTGRES/VMX", "tester", 0, 0), 0);
  EXPECT_EQ(client->Ping(value, 1), 1);
  delete client;
  mainShutDown();
}

// The console opens and closes (a start after a shutdown) while another
// thread writes to it: the sink's lock and the file's are never taken in
// two orders.
TEST(FatInProcess, ConsoleOpensAndClosesWhileAnotherThreadWrites) {
  const std::string dir = MakeServerDir();
  ASSERT_FALSE(dir.empty());
  auto* globals = new tZIXGlobals((dir + "/velmorix.ini").c_str());
  InstallGlobals(globals);
  OpenAndCloseWhileAnotherThreadWrites(FatOpenConsoleLog, FatCloseConsoleLog);
  SetConsoleSink(nullptr, nullptr);
  delete globals;
  InstallGlobals(nullptr);
}

}  // namespace
