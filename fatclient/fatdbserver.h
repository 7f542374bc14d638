// tFATDBServer: the request processor of an in-process connection. It has
// no socket: the client writes a request into the shared buffer and
// FatExecute runs it on the calling thread, leaving the reply in the same
// buffer, turned round for reading as if it had just been received.
#pragma once

#include "fatclient/fatserverapi.h"
#include "lib_velmorix/session/dummydbserver.h"

class tFATDBServer : public tDummyDBServer {
 public:
  // Takes ownership of the buffer.
  explicit tFATDBServer(tCommBuffer* buffer);

  msboolean isFatServer() override { return true; }

  // Fills and connects the session; 0, or the code of the step that failed.
  msint16 LocalConnect(const char* environment, const char* user, const char* osUser, const char* computer);
  // Runs the request in the buffer; the reply replaces it.
  void FatExecute();
  // The end-of-connection line; the caller then runs Done.
  void Disconnect();
  // The buffer goes back to the client: the deletion leaves it alone.
  void ReleaseFrame() { commbuffer = nullptr; }

  void SetClientAPIBuild(const char* build) { sClientAPIBuild = build; }
};


