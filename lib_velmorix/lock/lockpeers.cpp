/*
 * Tracks the connections open to the lock service, gives them locations and keeps the mirror
 * informed of the slave list. Add, Hit and Delete (except at shutdown) call NotifyMirror with the
 * registry lock still held, and it calls GetSlaves, which takes the same lock again, so that lock
 * has to be re-entrant. ForEachSlave and MonitorInfo instead copy what they need under the lock
 * and run their callbacks after releasing it. The remaining functions resolve host lists to
 * numeric texts and look addresses up in them.
 */
#include "lib_velmorix/lock/lockpeers.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_base/translate.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/lock/lockserver.h"
#include "lib_velmorix/lock/lockservice.h"

using velmorix::tString;

tLockPeers& LockPeers() {
  // Built on the first call, and only once even if several threads make that call together.
  static tLockPeers peers;
  return peers;
}

void tLockPeers::Add(tLockServerConn* peer, tRecordLockServer* server) {
  ZIXWAIT(lock_);
  // A peer that arrives with a location keeps it.
  if (peer->GetLocation() == 0) {
    for (;;) {
      // Not the C generator: seeded with the clock, a master and its mirror
      // started in the same second would hand out the same locations.
      const msint l = msint(ProcessRandom() % 65536);
      // Location 0 belongs to this process's own sessions, so a draw such as 131072, which leaves
      // 0, is repeated.
      if (l == 0) continue;
      bool used = std::any_of(peers_.begin(), peers_.end(), [l](tLockServerConn* p) { return p->GetLocation() == l; });
      if (used || (server && server->HasTimeOutLocation(l))) continue;
      // Assigned before the peer is registered and announced, so the list sent to the mirror
      // already carries the new location.
      peer->AssignLocation(l);
      break;
    }
  }
  peers_.push_back(peer);
  // NotifyMirror compares this literal to recognise a registration, so the two texts must stay
  // identical.
  NotifyMirror(server, "[ERROR] %s");
}

void tLockPeers::Delete(tLockServerConn* peer, tRecordLockServer* server, bool shuttingDown) {
  ZIXWAIT(lock_);
  auto it = std::find(peers_.begin(), peers_.end(), peer);
  // Only the pointer leaves the list; the connection object is not destroyed here.
  if (it != peers_.end()) peers_.erase(it);
  if (!shuttingDown) NotifyMirror(server, "[WARN] %s");
}

void tLockPeers::Hit(tLockServerConn*, tRecordLockServer* server) {
  ZIXWAIT(lock_);
  // The list reads each location from its connection, so the peer itself need not be passed on.
  NotifyMirror(server, "[WARN] %s");
}

void tLockPeers::NotifyMirror(tRecordLockServer* server, const char* failFormat) {
  // Runs under the caller's lock; without a mirror there is nothing to send.
  if (!server || !server->HasMirror()) return;
  tRecordLockEngine* mirror = server->GetMirrorClient();
  if (!mirror) return;
  tString list, answer;
  GetSlaves(list);
  const msint16 rc = mirror->LockCommand(5, list.Str(), answer, 0);
  if (rc != 0) {
    // A registration names the code and its name; a removal or a change the code alone.
    const bool added = strcmp(failFormat, "[ERROR] %s") == 0;
    tString line;
    if (added)
      line.sprintf(msTr("LOCKOP_SETSLAVELIST Error %i (%s) -- Failed to Notify Client list to Mirror.\n"), int(rc),
                   GetZixErrorStr(rc));
    else
      line.sprintf(msTr("LOCKOP_SETSLAVELIST Error (%i) -- Failed to Notify Client list to Mirror.\n"), int(rc));
    msprintf(failFormat, line.Str());
  }
}

void tLockPeers::GetSlaves(tString& text) {
  ZIXWAIT(lock_);
  for (tLockServerConn* p : peers_) {
    // Mirror links and other connection types are left out of the list.
    if (p->GetLockConnType() != eConnTypeSkorv && p->GetLockConnType() != eConnTypeVelmorix) continue;
    tString entry;
    // The port came as 16 bits: one above 32767 reads negative.
    entry.sprintf("%s,%d,%d;", p->GetClientIP().Str(), int(msuint16(p->GetClientPort())), int(p->GetLocation()));
    text += entry;
  }
}

void tLockPeers::ForEachSlave(const std::function<void(const std::string& ip, int port)>& f) {
  std::vector<std::pair<std::string, int>> slaves;
  {
    // The callback works on copies and may take its time, but a slave can have disconnected by the
    // time it is called.
    ZIXWAIT(lock_);
    for (tLockServerConn* p : peers_)
      if (p->GetLockConnType() == eConnTypeVelmorix)
        slaves.emplace_back(p->GetClientIP().Str(), int(msuint16(p->GetClientPort())));  // sent as int16
  }
  for (auto& s : slaves) f(s.first, s.second);
}

int tLockPeers::MonitorInfo(tString& text, const std::function<bool(const std::string& slave)>& monitorOk) {
  // The peers are read under the lock, the monitor links asked after it:
  // the relay takes its own lock before this one.
  struct tPeerRow {
    std::string addr;
    eLockEngineConnType type;
    msint location, requests, users;
  };
  std::vector<tPeerRow> rows;
  {
    ZIXWAIT(lock_);
    for (tLockServerConn* p : peers_)
      rows.push_back({std::string(p->GetClientIP().Str()) + ":" + std::to_string(int(msuint16(p->GetClientPort()))),
                      p->GetLockConnType(), p->GetLocation(), p->GetIOCount(), p->GetUsersCnt()});
  }
  int users = 0;
  for (const tPeerRow& r : rows) {
    std::string kind;
    switch (r.type) {
      case eConnTypeSkorv: kind = "Velmorix LockClient"; break;
      case eConnTypeVelmorix:
        // Without a monitorOk callback, a slave is reported as not available.
        kind = std::string("Velmorix Slave") + (monitorOk && monitorOk(r.addr) ? " (Monitor Ok)" : " (Monitor NOT AVAILABLE)");
        break;
      case eConnTypeSync: kind = "Velmorix Mirror"; break;
      default: break;
    }
    // Readers find fields by position, so blanks must stay. A peer at location 7 with 12 requests
    // begins 7, Velmorix, 12, 0.
    const std::string f[13] = {std::to_string(r.location), "Velmorix", std::to_string(r.requests), "0", kind,
                               " ", " ", " ", " ", r.addr, " ", " ", " "};
    std::string rec;
    for (const std::string& x : f) rec += x + '\x02';
    rec += '\x01';
    text += rec.c_str();
    // Peers of every type count here, including those whose kind stays empty.
    users += r.users;
  }
  return users;
}

int tLockPeers::Count() {
  ZIXWAIT(lock_);
  return int(peers_.size());
}

int tLockPeers::UsersCount() {
  ZIXWAIT(lock_);
  int n = 0;
  for (tLockServerConn* p : peers_) n += p->GetUsersCnt();
  return n;
}

bool tLockPeerPolicy::IsListed(const std::vector<std::string>& list, const std::string& ip) {
  // A v4 peer on a dual-stack socket shows as ::ffff:a.b.c.d.
  std::string plain = ip.rfind("::ffff:", 0) == 0 ? ip.substr(7) : ip;
  // List entries are compared exactly as stored; only the peer's address loses the mapping prefix.
  return std::find(list.begin(), list.end(), plain) != list.end();
}

bool tLockPeerPolicy::IsServer(const std::string& ip) const { return IsListed(servers, ip); }

void AddResolvedPeers(const char* list, std::vector<std::string>& out) {
  if (!list) return;
  std::string all(list);
  size_t pos = 0;
  while (pos < all.size()) {
    // For "a, b" the comma ends "a", the blank right after it yields an empty host that is
    // skipped, and "b" runs to the end of the text.
    size_t end = all.find_first_of(", ;\t", pos);
    if (end == std::string::npos) end = all.size();
    std::string host = all.substr(pos, end - pos);
    pos = end + 1;
    if (host.empty()) continue;
    addrinfo hints{};
    // Without a socket type, getaddrinfo may return the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) continue;
    for (addrinfo* a = res; a; a = a->ai_next) {
      char text[INET6_ADDRSTRLEN] = {};
      const void* src = a->ai_family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
      // Duplicates are checked against everything already in out, so several lists can be gathered
      // into one vector.
      if (inet_ntop(a->ai_family, src, text, sizeof text) &&
          std::find(out.begin(), out.end(), text) == out.end())
        out.push_back(text);
    }
    // Reached only after a successful lookup; a failed one leaves no result to free.
    freeaddrinfo(res);
  }
}
