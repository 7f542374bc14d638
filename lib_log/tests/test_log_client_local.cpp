// The log-server client's local fallback: with the remote log server away it
// starts the configured local server program and sends its records there;
// and a shared memory's last backup file is posted as one record.
#include <gtest/gtest.h>
#include <semaphore.h>
#include <unistd.h>

#include <cstring>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "lib_log/log_client.h"
#include "libraries/kov/source/tools/shared_memory/src/shared_memory.h"
#include "libraries/kov/tests/tls_support.h"
#include "tests/support/fresh_process.h"

namespace {

namespace fs = std::filesystem;

using tlstest::freePort;

std::string slurp(const std::string& f) {
  std::ifstream in(f);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

struct TempDir {
  TempDir() {
    char tmpl[] = "/tmp/kov-logclient-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string path;
};

// A log server of its own: serves the port it is given, appends what arrives
// to a file, and leaves once the stop file is there (or after 20 seconds).
void writeLocalServer(const std::string& script, const std::string& out, const std::string& stop) {
  std::ofstream f(script);
  f << "#!/usr/bin/python3\n"
       "import os, socket, sys, time\n"
       "s = socket.socket()\n"
       "s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
       "try:\n"
       "    s.bind(('127.0.0.1', int(sys.argv[1])))\n"
       "except OSError:\n"
       "    sys.exit(0)\n"
       "s.listen(8)\n"
       "s.settimeout(0.1)\n"
       "end = time.time() + 20\n"
       "conns = []\n"
       "while time.time() < end and not os.path.exists('"
    << stop
    << "'):\n"
       "    try:\n"
       "        c, _ = s.accept()\n"
       "        c.setblocking(False)\n"
       "        conns.append(c)\n"
       "    except OSError:\n"
       "        pass\n"
       "    for c in conns:\n"
       "        try:\n"
       "            b = c.recv(65536)\n"
       "        except BlockingIOError:\n"
       "            continue\n"
       "        with open('"
    << out
    << "', 'ab') as o:\n"
       "            o.write(b)\n";
  f.close();
  fs::permissions(script, fs::perms::owner_all);
}

}  // namespace

TEST(LogClientLocalServer, RemoteAwayStartsTheLocalServerAndSendsThere) {
  TempDir dir;
  const std::string script = dir.path + "/local_server.py", out = dir.path + "/received.log",
                    stop = dir.path + "/stop";
  writeLocalServer(script, out, stop);
  const int remote = freePort(), local = freePort();
  // Percent 0: any queued byte switches servers.
  auto* mng = new CtxLogClientMng("127.0.0.1", (unsigned short)remote, "127.0.0.1", (unsigned short)local, 1000000, 0,
                                  script.c_str(), "");
  const std::string record = "42 <134>1 2026-12-17T05:00:00Z host app - - - local fallback record";
  bool arrived = false;
  for (int i = 0; i < 200 && !arrived; ++i) {
    mng->postMsgLog(record.data(), (unsigned long)record.size());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    arrived = slurp(out).find("local fallback record") != std::string::npos;
  }
  EXPECT_TRUE(arrived) << "the local log server never received a record";
  mng->stop();
  delete mng;
  std::ofstream(stop) << "";
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the server sees it and leaves
}

TEST(LogClientLocalServer, PostFileQueuesTheFileOrItsStartAsOneRecord) {
  TempDir dir;
  const std::string file = dir.path + "/ten.log", empty = dir.path + "/empty.log";
  std::ofstream(file) << "0123456789";
  std::ofstream(empty).flush();
  struct Case {
    std::string name;
    unsigned long size;  // 0: the whole file
    long queuedBytes;    // 0: nothing queued
  } cases[] = {
      {file, 0, 10}, {file, 4, 4}, {file, 10, 10}, {file, 11, 0}, {empty, 0, 0}, {dir.path + "/missing.log", 0, 0},
  };
  // Nobody listens: what is posted stays queued.
  CtxLogClientMng mng("127.0.0.1", (unsigned short)freePort(), "", 0, 1000000, 100, "", "");
  long records = 0, bytes = 0;
  for (const Case& c : cases) {
    mng.postFile(c.name.c_str(), c.size);
    records += c.queuedBytes ? 1 : 0;
    bytes += c.queuedBytes;
    EXPECT_EQ(mng.getLogNumMessages(), records) << c.name << " " << c.size;
    EXPECT_EQ(mng.getLogSize(), bytes) << c.name << " " << c.size;
  }
  EXPECT_EQ(std::string(mng.Front()->getSVal()), "0123456789");
  mng.stop();  // drops what is still queued
  EXPECT_EQ(mng.getLogNumMessages(), 0);
  EXPECT_EQ(mng.getLogSize(), 0);
}

// The backup numbering is the process's: the case runs in a process of its
// own, started afresh, where no backup was made before.
TEST(LogClientLocalServer, PostsTheLastBackupOfASharedMemory) {
  IN_A_FRESH_PROCESS();
  TempDir dir;
  const unsigned short rid = static_cast<unsigned short>(20000 + getpid() % 20000);
  const std::string file = dir.path + "/o.log";
  std::ofstream(file) << "backed up lines";
  CtxLogClientMng::cLC_NameFileBackup = file.c_str();
  // Nobody listens: what is posted stays queued.
  auto* mng = new CtxLogClientMng("127.0.0.1", (unsigned short)freePort(), "", 0, 1000000, 100, "", "");
  {
    tshm::SharedMemory fresh(rid, (dir.path + "/fresh.log").c_str(), 16, true, false, false, false, true, 3,
                             dir.path.c_str(), false);
    ASSERT_TRUE(fresh.Map(true));
    mng->postFile(&fresh, 0);  // nothing was backed up
    mng->postFile(static_cast<tshm::SharedMemory*>(nullptr), 0);
    EXPECT_EQ(mng->getLogNumMessages(), 0);
    fresh.Unmap(true);
  }
  tshm::SharedMemory m(rid, file.c_str(), 16, true, false, false, false, true, 3, dir.path.c_str(), false);
  ASSERT_TRUE(m.Map(true));  // the file there is moved to backup 1
  ASSERT_EQ(m.getLastBackupFileNumber(), 1u);
  mng->postFile(&m, 0);
  EXPECT_EQ(mng->getLogNumMessages(), 1);
  EXPECT_EQ(mng->getLogSize(), (long)strlen("backed up lines"));
  m.Unmap(true);
  mng->stop();
  delete mng;
  sem_unlink(("_Local_MyFileMappingObject-" + std::to_string(rid)).c_str());
}
