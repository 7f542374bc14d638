// tSocketAPI: a socket facade that forwards every operation to another
// socket (the base of every per-connection object). It owns that socket only
// when told so (SetBaseSock(sock, true)) and then deletes it with itself.
// Using a facade without a socket is an assertion, except for
// isConnectionSecure (false) and DelSock.
#pragma once

#include "lib_base/socket.h"

class tSocketAPI : public tSocketBase {
 public:
  tSocketAPI() = default;
  ~tSocketAPI() override;

  int Handle() override;
  void SetHandle(int h) override;
  SOCKERR Reset() override;
  void SetLastError(SOCKERR err, const char* file, unsigned line) override;
  SOCKERR GetLastError() override;
  void GetLastErrorStr(velmorix::tString& errStr) override;
  void SetBlocking(Bool onOff) override;
  Bool ShutDown(int how) override;
  Bool Close() override;
  Bool Listen(unsigned maxQ) override;
  Bool Bind() override;
  Bool GetName() override;
  void GetPeerIPStr(velmorix::tString& ret) override;
  void GetLocalIPStr(velmorix::tString& ret) override;
  Bool Connect() override;
  Bool SetSockOpt(int level, int optname, const char* optval, int optlen) override;
  Bool GetSockOpt(int level, int optname, char* optval, int* optlen) override;
  Bool IOCtlSocket(long cmd, unsigned* argp) override;
  tSocketBase* Accept() override;
  tSocketBase* AcceptWT(int tmo) override;
  Bool IsConnected() override;
  int SetBlockingMode(int mode) override;
  hostent* GetHostByAddr(int type) override;
  int Send(void* data, unsigned len, int flags) override;
  int Receive(void* data, unsigned len, int flags, int timeOut) override;
  Bool WaitForReceive(long secs, long uSecs, bool* fatal) override;
  Bool WaitForSend(long secs, long uSecs) override;
  int SendTo(sockaddr_in* pSA, void* data, unsigned len) override;
  int ReceiveFrom(sockaddr_in* pSA, void* data, unsigned len) override;
  PT_PORT GetPort() override;
  void GetIPStr(velmorix::tString& ret) override;
  msboolean GetHostAddress(velmorix::tString& ret) override;
  msboolean GetAddressFromName(const char* name, velmorix::tString& retAddr) override;
  int GetType() override;
  void Initialize(Bool on) override;
  int Receive(void* data, unsigned len) override { return Receive(data, len, 0, 0); }
  // Read through the facade's own Receive.
  int ReceiveLine(char* data, int maxDataLen, int timeOut) override;
  msboolean isConnectionSecure() override;

  virtual bool DelSock() { return FDelSock; }
  tSocketBase* sockBase() const { return FSockBase; }
  void SetBaseSock(tSocketBase* sock, msboolean delSock) {
    FSockBase = sock;
    FDelSock = delSock;
  }

 protected:
  tSocketBase* Base();

  tSocketBase* FSockBase = nullptr;
  bool FDelSock = false;
};
