// Local connections served by a context manager like sockets. An IPC handle
// owns one IpcAsyncSocket; a manager started with an IPC server name runs a
// listener thread (requests from the listener channel) and one accept
// thread per request (handshake, handle, context, accept message). Every
// connect, read and write posted on an IPC handle runs on a worker thread
// and is then handed to the handle's context like an engine completion.
// Two process-wide counting semaphores bound the accepts and the transfers
// that run at once.
//
// Locks: the maps' own locks; a listener's lockRW (read: its listener and
// accept threads, write: stopListener); a socket's m_locker (read: each
// transfer, write: close); the handle's m_lock over its socket pointer (a
// transfer reads it and takes m_locker under it, close resets and deletes
// the socket under it).
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "libraries/kov/source/kov/ipc_socket.h"

class Context_Manager_t;
class Handle_t;
class Logical_Protocols_Parms;

class IpcAsyncSocket : public IpcSocket {
 public:
  struct LISTENER_PARMS {
    LISTENER_PARMS(Context_Manager_t* cm, const char* name, bool useFile, char type, Logical_Protocols_Parms* lpp);
    virtual ~LISTENER_PARMS() = default;
    std::atomic<bool> enabled{true};  // the listener thread reads it while a stop clears it
    IpcSimplex listener;
    IpcLockRW lockRW;
    Context_Manager_t* cm;
    char serverName[254];
    bool useFile;
    char defaultContextType;
    Logical_Protocols_Parms* lpp;
  };

  struct ASYNC_ACCEPT {
    ASYNC_ACCEPT(LISTENER_PARMS* lp, const IPC::CONN_MESSAGE& request);
    virtual ~ASYNC_ACCEPT();
    ExecutionInfo exInfo;
    IPCLOCK_RESULT ilrSemaphore = IPC_LOCK_ERROR;
    // The semaphore taken, kept alive until it is given back: the last
    // manager's stop may drop it meanwhile.
    std::shared_ptr<IpcSemaphore> sem;
    LISTENER_PARMS* lParms;
    IPC::CONN_MESSAGE connMsg{};
  };

  struct ASYNC_PROCESS_PARAMETER {
    ASYNC_PROCESS_PARAMETER(Message_t* m, Handle_t* h);
    virtual ~ASYNC_PROCESS_PARAMETER();
    ExecutionInfo exInfo;
    IPCLOCK_RESULT ilr = IPC_LOCK_ERROR;
    std::shared_ptr<IpcSemaphore> sem;  // as in ASYNC_ACCEPT
    Message_t* Message;
    Handle_t* handle;
  };

  IpcAsyncSocket() = default;
  ~IpcAsyncSocket() override = default;

  bool isDisabled() const { return m_disabled; }
  void disable() { m_disabled = true; }

  static bool start(Context_Manager_t* cm);
  static void stop(Context_Manager_t* cm);
  static void maxParalelAccepts(RLSEM n);
  static void maxParalelProcs(RLSEM n);
  static bool startListener(Context_Manager_t* cm, const char* serverName, bool useFile, char defaultContextType,
                            Logical_Protocols_Parms* lpp);
  static bool stopListener(ExecutionInfo* ei, Context_Manager_t* cm);
  static bool unlink(const char* serverName);
  static int process(Handle_t* h, Message_t* m);
  static void close(Handle_t* h);
  // Tests only: called on a transfer's worker once it has found the
  // handle's socket, before it takes the socket's lock.
  static inline void (*s_transferHeld)(Message_t* m) = nullptr;
  // Tests only: called on a listener's thread once its channel is open,
  // before the listener is registered.
  static inline void (*s_listenerOpened)(Context_Manager_t* cm) = nullptr;

 private:
  static void listen(void* parms);
  static void accept(void* asyncAccept);
  static void threadProcess(void* processParameter);
  static void runContext(Handle_t* h, Message_t* m);

  // Set by a close on another thread while a transfer reads it.
  std::atomic<bool> m_disabled{false};
  IpcLockRW m_locker;
  // Transfers of one direction take turns: a posted read or write waits for the one
  // before it to leave the connection instead of failing on its lock.
  std::mutex m_sendTurn, m_recvTurn;
};
