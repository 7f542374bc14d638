// tDummyDBServer: a request processor without a socket. It owns the message
// buffer it is given (or one of its own), is registered in the connection
// registry like a client session (address "127.0.0.1") and uses the
// process's lock engine. Background jobs use it for database work outside
// any client connection; an in-process host serves requests with it:
//
//   tDummyDBServer srv(nullptr);
//   srv.SetEnvironment("POSTGRES/ENV");
//   srv.ConnectToDB(false);            // connect reply left in the buffer
//   buf->Reset(); buf->WriteInt16(OP_OPEN); ...   // one request
//   srv.ServeRequest();                // the reply is left in the buffer
//   srv.Done();
#pragma once

#include "lib_velmorix/session/dbserver.h"

class tDummyDBServer : public tDBServer {
 public:
  explicit tDummyDBServer(tCommBuffer* buffer);
  ~tDummyDBServer() override;

  // Reads the operation code of the request written into CommBuffer() and
  // serves it; the reply replaces the request. False when the buffer held
  // no operation code (the reply is then -86 alone). The code served is
  // stored through `served` when given. The request's timers share one clock
  // reading at its start and one at its end.
  msboolean ServeRequest(msint16* served = nullptr);
};
