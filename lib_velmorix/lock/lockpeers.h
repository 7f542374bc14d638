// tLockPeers: the lock-service connections open to this server, in order of
// arrival, with the locations they hold, and the addresses allowed to open
// one. One per process (LockPeers()); its own lock guards every walk.
//
// Locking: the registry's lock is taken before the lock server's lock (a
// new peer's location is checked against the locations awaiting return, and
// the slave list goes to the mirror while the lock is held, so the mirror
// receives lists in the order of the registry changes).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/tstring.h"

class tLockServerConn;
class tRecordLockServer;

class tLockPeers {
 public:
  // Gives a peer without a location a random free one (1..65535, not held by
  // a registered peer nor awaiting return on `server`), then registers it and
  // sends the new slave list to the mirror when there is one.
  void Add(tLockServerConn* peer, tRecordLockServer* server);
  void Delete(tLockServerConn* peer, tRecordLockServer* server, bool shuttingDown);
  // A peer's location changed: the mirror gets the list again.
  void Hit(tLockServerConn* peer, tRecordLockServer* server);
  // "address,port,location;" for every client-library and slave peer.
  void GetSlaves(velmorix::tString& text);
  // Every slave-server peer: its address and service port.
  void ForEachSlave(const std::function<void(const std::string& ip, int port)>& f);
  // One record per peer (fields end in 0x02, records in 0x01): location,
  // "Velmorix", requests, "0", kind, four blanks, address:port, three
  // blanks. `monitorOk` tells whether a slave's monitor link is up; it is
  // asked after the registry's lock is let go (the monitor relay reads the
  // registry under its own lock). Answers the peers' reported user count.
  int MonitorInfo(velmorix::tString& text, const std::function<bool(const std::string& slave)>& monitorOk);
  int Count();
  int UsersCount();

 private:
  void NotifyMirror(tRecordLockServer* server, const char* warnFormat);
  tCriticalSection lock_;
  std::vector<tLockServerConn*> peers_;
};

tLockPeers& LockPeers();

// Which addresses may open a lock-service connection, and which of them are
// servers of this lock state (master, mirror, slaves), whose links may
// replace state and release locations. Addresses compare as numeric text.
struct tLockPeerPolicy {
  std::vector<std::string> servers;  // resolved MASTER / MIRROR / slave addresses
  std::vector<std::string> clients;  // client-library hosts (cache locations)
  bool IsServer(const std::string& ip) const;
  bool IsAllowed(const std::string& ip) const { return IsServer(ip) || IsListed(clients, ip); }
  static bool IsListed(const std::vector<std::string>& list, const std::string& ip);
};

// Resolves a comma- or blank-separated list of host names or addresses to
// numeric IPv4/IPv6 texts; names that do not resolve are dropped.
void AddResolvedPeers(const char* list, std::vector<std::string>& out);
