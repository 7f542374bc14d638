// Local connection between two processes of one host: two one-way channels,
// each created by the side that receives on it. A client writes a request
// into the server's listener channel; both sides then exchange an
// acceptance. Each side's control thread watches the peer's control
// semaphore (an orderly close) and, between waits, whether the peer's
// process still holds its channel (a killed peer, whose objects it removes).
//
// Names: B = "<pid>_<counter>_<object as 16 hex>_<server>"; the client
// receives on B_0, the server on B_1; control semaphores "CTRL_" + local name.
// Closing order: control semaphores, control-thread lock, channels, then the
// send and receive locks (kept until the object is destroyed).
#pragma once

#include <cstdint>

#include "libraries/kov/source/kov/ipc_simplex.h"

namespace IPC {
#pragma pack(push, 1)
struct CONN_MESSAGE {
  uint64_t size;
  char useFile;
  char name[254];
};
#pragma pack(pop)
static_assert(sizeof(CONN_MESSAGE) == 263, "shared request layout");
}  // namespace IPC

class IpcSocket {
 public:
  static constexpr size_sh LISTENER_SIZE = sizeof(IPC::CONN_MESSAGE);
  static constexpr TIMEOUT HANDSHAKE_TIMEOUT = 7000;

  struct TH_CTRL_TH_PARM {
    TH_CTRL_TH_PARM(const char* name, IpcSocket* s, ExecutionInfo* ei);
    virtual ~TH_CTRL_TH_PARM();
    bool OK;
    const char* localName;
    IpcSemaphore startThLock;
    IpcSocket* socket;
    ExecutionInfo* exInfo;
  };

  IpcSocket();
  virtual ~IpcSocket();
  IpcSocket(const IpcSocket&) = delete;
  IpcSocket& operator=(const IpcSocket&) = delete;

  bool bind(ExecutionInfo* ei, const char* serverName, bool useFile);
  void closeListener(ExecutionInfo* ei);
  IpcSimplex* listener() { return m_listener; }
  bool connectionHandShaking(ExecutionInfo* ei, IPC::CONN_MESSAGE& request);
  bool connect(ExecutionInfo* ei, const char* serverName, size_sh size, bool useFile);
  bool send(ExecutionInfo* ei, Message_t* msg, TIMEOUT timeOut);
  bool receive(ExecutionInfo* ei, Message_t* msg, TIMEOUT timeOut);
  void shutDown(ExecutionInfo* ei, bool fromThread);
  void close(ExecutionInfo* ei, bool fromThread);

  void localName(const char* name);
  const char* localName() const { return m_localName; }
  const char* peerName() const { return m_peerName; }
  IPC::CONNECTION_STATUS status() const { return m_status.getValue(); }
  size_sh size() const { return m_size; }

  static bool TrySubmitThreadpoolCallback(void (*function)(void*), void* argument, void* environment);
  // Whether name is a connection base name a client of serverName makes.
  static bool validBaseName(const char* name, const char* serverName);

 private:
  bool createLocal(ExecutionInfo* ei, const char* base, int side);
  bool openRemote(ExecutionInfo* ei, const char* base, int side);
  bool sendAccepted(ExecutionInfo* ei);
  bool receiveAccepted(ExecutionInfo* ei);
  bool startConnectionControlThread(ExecutionInfo* ei);
  static void controlThread(void* parm);
  void removePeerObjects(ExecutionInfo* ei);
  void closeConnection(ExecutionInfo* ei, bool fromThread, bool onOpen);
  bool openChecks(ExecutionInfo* ei, bool sending, int code1, int code2);

  char* m_localName;
  char* m_peerName;
  IpcSimplex* m_listener;
  kov::__Atomic_Value_t<IPC::CONNECTION_STATUS> m_status;
  IpcLockRW m_connLock;
  IpcLockRW m_sendSem;
  IpcLockRW m_recvSem;
  bool m_ioLocksHeld;
  IpcLockRW m_thCtrlLock;
  IpcSemaphore m_locCtrlLocker;
  IpcSemaphore m_remCtrlLocker;
  size_sh m_size;
  bool m_useFile;
  bool m_isClient;
  IpcSimplex* m_localConn;
  IpcSimplex* m_remoteConn;
  char m_baseName[254];

  static IpcLockRW s_sequenceLock;
  static uint64_t s_sequence;
};
