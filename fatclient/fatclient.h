// tFATClient: the data client of the in-process library. Connected to
// "localhost" or "127.0.0.1" it serves every request through its own
// tFATDBServer on the calling thread; any other server name makes it the
// TCP data client of the client library. The first client of the process
// builds and starts the server (globals from velmorix.ini in the server
// directory, console log, services without the pulse thread).
#pragma once

#include <atomic>
#include <mutex>
#include <shared_mutex>

#include "client/zixclient.h"

class tFATDBServer;

class tFATClient : public tZIXClient {
 public:
  tFATClient(msint16 prefPort, msboolean secure);
  ~tFATClient() override;

  msint16 Connect(const char* server, const char* environment, const char* user, msint16 originPort,
                  msint lockType) override;
  void Disconnect() override;
  msboolean IsConnected() override;
  msboolean SendAndReceive(msboolean bJustReceive, msint iTimeOut) override;
  msboolean isFatClient() override { return bInProcess; }

  // True for the names served in process (whole text, any case).
  static bool IsLocalServer(const char* server);
  // Ends the in-process sessions of every live client (before a shutdown,
  // under a tFATServerHold); their next calls answer -2.
  static void EndAllSessions();

 private:
  msint16 LocalConnect(const char* server, const char* environment, const char* user);
  void EndSession();
  // The session lock already held. With `keepFrame` the buffer stays the
  // client's (the owner's thread may be using it); else a fresh one follows.
  void EndSessionHeld(bool keepFrame = false);

  // Cleared by a shutdown on another thread.
  std::atomic<tFATDBServer*> pFatServer{nullptr};
  msboolean bInProcess = true;
};

// Builds and starts the server of the process once, however many threads
// make their first client at the same moment.
void EnsureFatServer(msint16 prefPort);

// Held by the shutdown from the end of the in-process sessions to the
// deletion of the globals: meanwhile no client builds the server, nor starts,
// runs or ends a session (those wait, and find the server gone after it).
class tFATServerHold {
 public:
  tFATServerHold();

 private:
  std::lock_guard<std::mutex> start;
  std::unique_lock<std::shared_mutex> sessions;
};
