// tFATClient: the data client of the in-process library. Connected to
// "localhost" or "127.0.0.1" it serves every request through its own
// tFATDBServer on the calling thread; any other server name makes it the
// TCP data client of the client library. The first client of the process
// builds and starts the server (globals from velmorix.ini in the server
// directory, console log, services without the pulse thread).
#pragma once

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
  // Ends the in-process sessions of every live client (before a shutdown);
  // their next calls answer -2.
  static void EndAllSessions();

 private:
  msint16 LocalConnect(const char* server, const char* environment, const char* user);
  void EndSession();

  tFATDBServer* pFatServer = nullptr;
  msboolean bInProcess = true;
};

// Builds and starts the server of the process once, however many threads
// make their first client at the same moment.
void EnsureFatServer(msint16 prefPort);
