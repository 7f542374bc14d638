// tBasicClient: the base of every protocol client of the library. One object
// owns one socket and one frame buffer and runs, for every request, the same
// cycle: write the request into the frame, send it whole, receive the reply
// frame whole, read the reply fields.
//
// Replies are read only within their frame (tCommBuffer refuses reads past
// the payload); a reply that ends before its fields is answered with
// COMM_PARAM_ERROR (-86) and the connection stays usable.
#pragma once

#include <atomic>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"

// Record numbers and counts of the client (signed 64-bit).
typedef long long msrecno;

class tCommBuffer;
class tSocketBase;

// Largest text copied into a caller's buffer whose size the interface does
// not pass (build, version and server texts).
constexpr int kShortTextMax = 32;
constexpr int kServerTextMax = 256;

class tBasicClient : public tAutoRunningCount {
 public:
  tBasicClient(msint16 port, msboolean secure);
  ~tBasicClient() override;
  tBasicClient(const tBasicClient&) = delete;
  tBasicClient& operator=(const tBasicClient&) = delete;

  virtual msint16 Connect(const char* server, const char* environment, const char* user,
                          msint16 originPort, msint lockType) = 0;
  virtual void Disconnect();
  virtual msboolean IsConnected();
  virtual msboolean SendAndReceive(msboolean bJustReceive, msint iTimeOut);
  virtual msboolean isFatClient() { return false; }

  // The string size the server gave this client at its connect. The limit
  // is per thread and a client may move between threads: each request
  // raises the calling thread's limit to it first.
  void SetServerStringSize(msint size) { serverStringSize = size; }
  void UseServerStringSize() const {
    if (glbMaxStringSize < serverStringSize) glbMaxStringSize = serverStringSize;
  }

  // Drops the socket after a failed exchange; returns `code`.
  msint16 ConnectionFailure(msint16 code);
  // Fatal assertion when another thread is inside an exchange on this object.
  void CheckConnectionInUse(const char* file, unsigned line);

  msint16 GetBuild(char* build);       // at most kShortTextMax bytes with the NUL
  msint16 GetBuild2(char* build);
  msint16 GetBuildVersion(char* version);
  msint16 GetSecurityLevel(msint& level);
  msint16 SetAuthentication(const char* user, const char* password);

  const char* GetServerType() const { return server_type.Str(); }
  const char* GetServerInfo() const { return server_info.Str(); }
  tCommBuffer* CommBuffer() { return commbuffer; }
  msint16 Port() const { return prefPort; }
  msboolean StrongPass() const { return strongpass; }

  ZIX_CLASS_ALLOC(ZIX_Mem_tZIXClient)

 private:
  msint serverStringSize = 0;

 protected:
  // Starts a request frame: -2 when not connected, else 0 with the code written.
  msint16 Begin(msint16 op);
  // SendAndReceive; 0, or the connection-failure result (-88).
  msint16 Exchange(msint iTimeOut = 0);
  // -86 (with a log line) when a read of the reply went past its frame.
  msint16 CheckReply(const char* what);
  // -86 with the same log line, for a reply whose layout does not fit.
  msint16 BadReply(const char* what);
  // Destroys the socket (after CheckConnectionInUse).
  void DropSocket();
  // For destructors, which must not throw: the exported release checks
  // for an exchange in progress before it destroys a client.
  void CloseSocketQuietly();
  msint16 ReadTextReply(msint16 op, char* out);
  // Opens a plain socket to `server` on the preferred port, dropping any
  // previous one; 0, or ConnectionFailure(-2).
  msint16 OpenSocket(const char* server);
  // When the frame holds the connect challenge, sends its answer and reads
  // the reply; false when that exchange failed.
  msboolean AnswerConnectChallenge(msint iTimeOut);
  // Sends the first packet written into the frame and reads the reply; a
  // connect challenge is answered first. 0 with the reply in the frame, or
  // ConnectionFailure(-2) when the exchange broke.
  msint16 SendFirstPacket(msint iTimeOut);

  msint16 prefPort;
  // An in-process library's shutdown clears it from its own thread.
  std::atomic<msboolean> isconnected{false};
  velmorix::tString server_type;
  velmorix::tString server_info;
  msboolean secure;
  msboolean strongpass = false;
  tSocketBase* connection = nullptr;
  tCommBuffer* commbuffer;
};

// Writes the common start of a first packet: tag, byte order, kind.
void WriteFirstPacketStart(tCommBuffer* frame, const char* tag, char kind);

// The numeric value of a build text (its decimal prefix; 0 when none).
msint BuildNumber(const char* build);

// Stops and joins the client caches' threads, frees the process's TLS
// client context, closes the client log and empties the cache of server
// builds.
void ZixClientShutDown();
