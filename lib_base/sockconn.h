// tSockConn: the base of every per-connection object. It is a socket facade
// over the accepted socket (which it owns from Init on and deletes with
// itself) and a tThreadBase, run by the worker thread that accepted the
// connection. Derived connection classes supply the kind, names and the
// real Execute.
#pragma once

#include "lib_base/socketapi.h"
#include "lib_base/thread.h"

class tSockServer;

class tSockConn : public tSocketAPI, public tThreadBase {
 public:
  tSockConn() = default;
  ~tSockConn() override = default;

  using tSocketAPI::GetAddressFromName;
  using tSocketAPI::Receive;

  bool Done() override { return true; }
  // Takes over the accepted socket; requests 30-second send and receive
  // time-outs and reads the send-buffer size.
  virtual void Init(tSocketBase* accepted, tSockServer* server);
  const char* clName() override { return "sockConn"; }
  msuint Execute() override;
  // A negative length sends the text up to its terminating zero.
  virtual int Send(const char* text, int length, int flags);
  int Send(void* data, unsigned len, int flags) override;
  // Sends the text in pieces of lineLength characters, each followed by a
  // carriage return and line feed; the sum of the sent counts, or the first
  // result of 0 or less.
  virtual long SendAsLine(const char* text, long length, int lineLength);
  void Terminate(bool force) override;
  virtual void OnConnect();
  virtual void OnMaxConnect();
  virtual void OnUnAuthorizedConnect() {}
  virtual bool ReceiveFileStatus(int) { return true; }
  virtual bool SendFileStatus(int) { return true; }
  virtual int OnError(int code) { return code; }

  int SetBlockingMode(int mode) override;
  bool GetBlockingMode() const { return m_bBlockingMode; }
  // Bounds every blocking read of a plain blocking socket to `seconds`
  // (SO_RCVTIMEO), so a read can wait for data by itself, slice by slice;
  // true when it does. Asked once; a change of blocking mode asks again.
  // TLS-capable sockets are left alone: their reads wait on records.
  bool BoundReads(long seconds);
  // The receive time-out is recorded for the services, which bound their
  // reads themselves; a read without time-out in blocking mode keeps
  // waiting until data arrives (unless BoundReads bounded it). The send
  // time-out is applied to the socket.
  long SetReceiveTimeOut(long ms);
  long SetSendTimeOut(long ms);
  long GetReceiveTimeOut() const { return m_lReceiveTimeOut; }
  long GetSendTimeOut() const { return m_lSendTimeOut; }
  int GetMaxSend();
  int GetMaxReceive();
  int SetMaxSend(int n);
  int SetMaxReceive(int n);
  msuint MaxSend() const { return m_maxSend; }
  bool IsDataWaiting();
  int ClearReceiveBuffer();

  // Name and address look-ups; UTE_ codes passed through OnError.
  int GetClientName(char* name, int maxLength);
  int GetClientAddress(char* address, int maxLength);
  void GetClientAddress(velmorix::tString& address);
  int GetNameFromAddress(char* address, char* name, int maxLength);
  int GetAddressFromName(char* name, char* address, int maxLength);

  tSockServer* Server() const { return m_winsockclass_this; }

 protected:
  int CopyOut(const char* text, char* out, int maxLength, int emptyCode);

  tSockServer* m_winsockclass_this = nullptr;
  bool m_bIsUDP = false;
  bool m_bBlockingMode = false;
  long m_lReceiveTimeOut = 0;
  long m_lSendTimeOut = 0;
  msint m_nShutDownFlag = 0;
  msuint m_maxSend = 0;
  // BoundReads' answer, for these seconds on this socket.
  int m_readsBound = 0;  // 0 not asked, 1 bounded, 2 not
  long m_readsBoundSeconds = 0;
  tSocketBase* m_readsBoundOn = nullptr;
};
