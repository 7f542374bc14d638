/*
 * Holds the monitor links between servers: on a master one per slave, on a slave one to its
 * master. A relayed request goes through LinkTo, which finds or opens the link, and Forward, which
 * sends the code and fields and copies the reply; a failed link is dropped so that its next use
 * opens a new one. relayLock guards links and masterLock guards masterLink. LinkTo, MakeMasterLink
 * and MasterLink take neither lock and expect their caller to hold the right one.
 */
#include "lib_velmorix/monitor/monitorrelay.h"

#include <openssl/crypto.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "client/manager.h"
#include "lib_base/zixmem.h"
#include "lib_common/commbuffer.h"
#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_common/storedpwd.h"
#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/lock/lockpeers.h"
#include "lib_velmorix/monitor/monitorsettings.h"

using velmorix::tString;

namespace {

constexpr msint16 kCommandFailed = -19;

// A monitor client that can send any request.
class tMonitorLink : public tManagerClient {
 public:
  tMonitorLink(const std::string& host, int port) : tManagerClient(msint16(port)), host_(host) {}

  // Logs in with the [general] user and password of `cfg`, this server's own.
  msint16 Open(tConfigCache* cfg) {
    // The login is exchanged over the connection, so that comes first; a refused login closes it
    // again, and a failed Open() leaves no connection behind.
    msint16 rc = Connect(host_.c_str(), "", "", 0, 0);
    if (rc != 0) return rc;
    tString user, clear;
    if (cfg) {
      user = Read(kMonitorUser, *cfg);
      DecipherStoredPassword(Read(kMonitorPassword, *cfg), clear);
    }
    user.Trim();
    clear.Trim();
    rc = SetAuthentication(user.Str(), clear.Str());
    OPENSSL_cleanse(clear.Str(), size_t(clear.Len()));
    if (rc != 0) Disconnect();
    return rc;
  }

  // The reply arrives in the link's own buffer, so its unread bytes are copied out. The caller's
  // reply is changed only after Exchange() succeeded and keeps its contents on failure.
  msint16 Forward(msint16 code, const std::function<void(tCommBuffer&)>& fill, tCommBuffer& reply) {
    msint16 rc = Begin(code);
    if (rc) return rc;
    if (fill) fill(*commbuffer);
    if ((rc = Exchange(kManagerWait))) return rc;
    const msint n = commbuffer->Remaining();
    std::string bytes(size_t(n > 0 ? n : 0), '\0');
    if (n > 0) commbuffer->ReadBuffer(&bytes[0], n);
    reply.Reset();
    if (n > 0) reply.WriteBuffer(bytes.data(), n);
    return 0;
  }

 private:
  std::string host_;
};

std::mutex relayLock;  // one relayed request at a time, as the registry walk is
// Kept to the end of the process (never destroyed at exit, after the
// allocator the links come from may be gone).
std::map<std::string, std::unique_ptr<tMonitorLink>>& links = *new std::map<std::string, std::unique_ptr<tMonitorLink>>;

// The link to `slave` when it is one of this server's slaves, connected.
tMonitorLink* LinkTo(const std::string& slave) {
  // The name is checked against the current slaves first, so a request cannot make this server
  // connect elsewhere, and the map gains no entry for an unknown name.
  bool known = false;
  for (const std::string& s : RelaySlaves()) known = known || s == slave;
  if (!known) return nullptr;
  std::unique_ptr<tMonitorLink>& l = links[slave];
  if (l && l->IsConnected()) return l.get();
  // The last colon splits the name: "node:4000" gives host "node" and port 4000. RelaySlaves()
  // adds the port to each name, so there is a colon here.
  const size_t colon = slave.rfind(':');
  l = std::make_unique<tMonitorLink>(slave.substr(0, colon), atoi(slave.c_str() + colon + 1));
  const msint16 rc = l->Open(theZIXGlobals->GetConfigCache());
  if (rc != 0) {
    msvelmorixlog("tZIXGlobals::GetLockSrvMonitorInfo][WARN", "Tarnwicke Connection to %s FAILED -- ERROR %d\n",
                  slave.c_str(), int(rc));
    // The empty entry stays in the map, which is why links are tested for null as well as for
    // presence.
    l.reset();
    return nullptr;
  }
  return l.get();
}

std::mutex masterLock;
std::unique_ptr<tMonitorLink>& masterLink = *new std::unique_ptr<tMonitorLink>;  // a slave's link to its master

tMonitorLink* MakeMasterLink(const char* host, int port, tConfigCache* cfg) {
  masterLink = std::make_unique<tMonitorLink>(host ? host : "", port);
  const msint16 rc = masterLink->Open(cfg);
  if (rc != 0) {
    tString line;
    line.sprintf(msTr("[VELMORIX] Master Monitor Connection Failed - Error %d\n"), int(rc));
    LogError(line.Str(), false, eSysMsgError, true);
    masterLink.reset();
    return nullptr;
  }
  char mode[256] = "";
  masterLink->ReadIniString("GENERAL", "MODE", "", mode, sizeof mode);
  msprintf(msTr("[VELMORIX] Master Mode = %s\n"), mode);
  return masterLink.get();
}

// The link made at start-up, or made again after it failed.
tMonitorLink* MasterLink() {
  if (masterLink && masterLink->IsConnected()) return masterLink.get();
  tString host;
  int port = 0;
  if (theZIXGlobals->GetZixMode() != eZixSlave || !theZIXGlobals->GetMasterConfig(host, port))
    return nullptr;
  return MakeMasterLink(host.Str(), port, theZIXGlobals->GetConfigCache());
}

}  // namespace

void OpenMasterLink(const char* host, int port, tConfigCache* cfg) {
  std::lock_guard<std::mutex> g(masterLock);
  MakeMasterLink(host, port, cfg);
}

int PingMaster(int count) {
  if (count <= 0) return 0;
  std::lock_guard<std::mutex> g(masterLock);
  tMonitorLink* l = MasterLink();
  if (!l) return 0;
  tCommBuffer scratch;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < count; ++i) {
    // A failed round drops the link, so that the next call makes it anew, and discards the time
    // measured so far.
    if (l->Forward(OP_BUILD, nullptr, scratch) != 0) {
      masterLink.reset();
      return 0;
    }
  }
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  // Whole milliseconds, rounded down: 3 requests in 10 ms give 3, and 5 requests in 4 ms give 0,
  // the same answer as without a link.
  return int(ms.count() / count);
}

std::vector<std::string> RelaySlaves() {
  std::vector<std::string> out;
  LockPeers().ForEachSlave([&](const std::string& ip, int port) { out.push_back(ip + ":" + std::to_string(port)); });
  return out;
}

msint16 RelayMonitorRequest(const char* slave, msint16 code, const std::function<void(tCommBuffer&)>& fill,
                            tCommBuffer& reply) {
  // Held for the whole exchange, because several threads share the links and an erase would
  // destroy one that another thread is using.
  std::lock_guard<std::mutex> g(relayLock);
  const std::string name(slave ? slave : "");
  tMonitorLink* l = LinkTo(name);
  if (!l) return kCommandFailed;
  const msint16 rc = l->Forward(code, fill, reply);
  if (rc != 0) {
    msvelmorixlog("tMonitor][WARN", "Relay of request %d to %s FAILED -- ERROR %d\n", int(code), name.c_str(),
                  int(rc));
    links.erase(name);
  }
  return rc;
}

msint GatherSlaveUsers(tString& text) {
  std::lock_guard<std::mutex> g(relayLock);
  msint total = 0;
  for (const std::string& slave : RelaySlaves()) {
    tMonitorLink* l = LinkTo(slave);
    if (!l) continue;
    char* list = nullptr;
    msint count = 0;
    const msint16 rc = l->GetUserInfo2(&list, count);
    // Only a negative code is a failure here; with any other the list and count are used.
    if (rc < 0) {
      msvelmorixlog("tZIXGlobals::GetLockSrvMonitorInfo][WARN", "Tarnwicke ZQ_InfoManager to %s FAILED -- ERROR %d\n",
                    slave.c_str(), int(rc));
      links.erase(slave);
      continue;
    }
    total += count;
    // Copy field by field; the seventeenth names the slave.
    std::string out;
    // Fields count from 0, so 16 is the seventeenth: its own characters are skipped and the
    // slave's name is written when its closing 0x02 arrives. A record with fewer fields is copied
    // unchanged.
    int field = 0;
    for (const char* p = list ? list : ""; *p; ++p) {
      if (*p == '\x01') {
        out += '\x01';
        field = 0;
      } else if (*p == '\x02') {
        if (field == 16) out += slave;
        out += '\x02';
        ++field;
      } else if (field != 16) {
        out += *p;
      }
    }
    text += out.c_str();
    if (list) ZIXFREE(list, ZIX_Mem_ClientBuffer);
  }
  return total;
}

bool RelayHasLink(const std::string& slave) {
  std::lock_guard<std::mutex> g(relayLock);
  // find() is used because links[slave] would add an empty entry for an unknown name.
  auto it = links.find(slave);
  return it != links.end() && it->second && it->second->IsConnected();
}

void CloseMonitorRelay() {
  {
    // The inner block releases masterLock before relayLock is taken, so the two are not held
    // together.
    std::lock_guard<std::mutex> g(masterLock);
    masterLink.reset();
  }
  std::lock_guard<std::mutex> g(relayLock);
  links.clear();
}
