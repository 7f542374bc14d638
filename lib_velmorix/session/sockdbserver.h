// tSockDBServer: one application connection (kind '0') served on the worker
// thread that accepted it: connect request and handshake, database connect,
// then the request loop until the peer leaves, the session is killed or the
// database connection breaks.
#pragma once

#include "lib_base/sockconn.h"
#include "lib_velmorix/session/dbserver.h"

class tCommBuffer;

// A data client's connect request: the rest of its first packet, after the
// tag, byte order and kind.
struct tConnectRequest {
  velmorix::tString environment;  // in clear
  velmorix::tString user, userName, computerName, clientBuild, originPort;
  msint build = 0;          // the number clientBuild starts with
  bool largeRecno = false;  // the client's record numbers are 64-bit
};

// Reads the connect request at the frame's read position. False when the
// environment of a client that sends it enciphered does not decipher (it is
// then left empty); the session refuses such a request as it refuses an
// unknown environment.
bool ReadConnectRequest(tCommBuffer& frame, tConnectRequest& out);

class tSockDBServer : public tSockConn, public tDBServer {
 public:
  // Takes the frame that holds the first packet, read up to the kind.
  explicit tSockDBServer(tCommBuffer* buffer);
  ~tSockDBServer() override;

  eThreadType Type() override { return eGenServer; }
  const char* clName() override { return "tSockDBServer"; }
  bool isMonitorEnabled() override { return true; }
  void SendUserMsg(velmorix::tString&) override {}
  void DoAppKill() override {}
  void DoKill() override {}
  const char* ComputerName() override { return computerName.Str(); }
  const char* UserName() override { return userName.Str(); }
  bool Done() override { return tDBServer::Done(); }
  // Both bases end: the worker's stop and the registry's kill meet here.
  void Terminate(bool force) override;
  bool Terminated() override { return tDBServer::Terminated() || tThreadBase::Terminated(); }
  msuint Execute() override;
  tSockDBServer* PulseSession() override { return dbpulseint >= 1 && !isFatServer() ? this : nullptr; }

  // Assembles one whole frame into the message buffer through the frame
  // layer, logging why when it fails; false ends the session.
  bool ReceiveBlock();
  // Whether the next request (or the end) is there: stops a read-ahead.
  static bool RequestWaiting(void* self);

 private:
  // The connect phase; 0 when the session is admitted and connected, else
  // the end code.
  msint ConnectPhase();
  msint Handshake(msint build, const velmorix::tString& peer);
  msboolean SendFrame();
  void EndLine(const char* format, velmorix::tString& out);

  // The frame layer's wait callback, and this session's answer to it.
  static bool WaitSlice(void* self, bool inFrame);
  bool OnWaitSlice(bool inFrame);
  // False when the session is killed or its database connection broke (the
  // reason in fWaitEnd).
  bool SessionGoesOn();
  void ReleaseIdle();

  enum class eWaitEnd { None, Killed, DbBroken };
  eWaitEnd fWaitEnd = eWaitEnd::None;
  msint releaseAfter = 0;  // ReleaseInactiveConn, seconds; 0 keeps the connection
  msint idleWait = 30;     // seconds between idle rounds
  tMSTimer idleTimer;
  tStringList savedParams;  // parameters of a released connection, set again at reconnect
  msint max_packet_size = 0;  // MaxPacketLen, at least 64
};
