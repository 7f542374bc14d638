// The log-server client: every posted record is copied into a byte-bounded
// queue and sent over one outgoing TCP connection, one record per write,
// oldest first. A post never waits for the network; when no connection
// exists, each post starts an attempt. Data or a close from the log server
// ends the connection.
//
// Locks: _lkCtxMng (recursive) guards the connection state and the start;
// the queue has its own locks. An engine thread holds a context's run lock
// before it takes _lkCtxMng; the start never waits for a run lock while
// holding _lkCtxMng except to close an old, idle context.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "lib_base/tstring.h"
#include "lib_log/atomic_value.h"
#include "lib_log/logqueue.h"
#include "libraries/kov/source/kov/context_manager.h"

namespace tshm {
class SharedMemory;
}

class CtxLogClientMng;

class CtxLogClient : public Context_t {
 public:
  explicit CtxLogClient(CtxLogClientMng* ctxm);
  ~CtxLogClient() override;

  Pelum::Context_Evaluate_e execMessage(Message_t* m) override;
  char type() override { return 0; }
  void Close() override;
  using Context_t::HandleClose;
  bool HandleClose(unsigned long handleId);

  bool isRunning() const { return _bIsRunning; }
  void init();
  bool sendFront(std::atomic<char>& nPrintError);
  bool sendNextMessage(bool bRemoveLast, unsigned long nSendMsgLen, const char* sSendMsgData);

  // Posting threads read these without the manager's lock: the handle is
  // published before the running flag.
  std::atomic<bool> _bIsRunning;
  std::atomic<size_t> _Handle_id;
  CtxLogClientMng* _ctxm;
};

class alignas(64) CtxLogClientMng : public Context_Manager_t {
 public:
  CtxLogClientMng(const char* log_ServerHostRem, unsigned short log_ServerPortRem, const char* log_ServerHostLocal,
                  unsigned short log_ServerPortLocal, unsigned long log_TamMaxLog, unsigned long log_PercentLogUse,
                  const char* log_LogServerLocal, const char* log_GlobalSysLog);
  ~CtxLogClientMng() override;

  bool autoStart();
  void postMsgLog(const char* msgLog, unsigned long tamMsgLog);
  void postFile(const char* cFileName, unsigned long tamFileContent);
  // Posts the shared memory's last backup file (cLC_NameFileBackup.NNNNN.log), if it made one.
  void postFile(tshm::SharedMemory* LOGS_pShmVarLC, unsigned long tamFileContent);
  void post();
  void stop() override;
  int preStart();
  using Context_Manager_t::info;
  void info(std::string& s) override;
  Context_t* allocNewContext(char type) override;

  const char* getGlobalSysLog() const { return _log_GlobalSysLog.c_str(); }
  unsigned long getGlobalSysLogLen() const { return (unsigned long)_log_GlobalSysLog.size(); }
  Elem* Front() { return _logQueue.Front(); }
  long getLogSize() const { return (long)_logQueue.Size(); }
  long getLogNumMessages() const { return (long)_logQueue.Length(); }
  int setSending(bool s) { return s ? ++_nSending : --_nSending; }
  // Takes the one write slot when it is free; a count a late completion left
  // below 0 counts as free.
  bool takeSending() {
    for (int seen = _nSending;;) {
      if (seen > 0) return false;
      const int found = _nSending.exchange(seen, 1);
      if (found == seen) return true;
      seen = found;
    }
  }
  void setNoSending() { _nSending = 0; }
  bool isSending() const { return (int)_nSending != 0; }
  bool isConnected() const { return _bConnected; }

  bool sendMsgLog(bool doLock, bool bRemoveLast, unsigned long nSendMsgLen, const char* sSendMsgData, bool bPostMsg);
  bool removeMsgLog(unsigned long nSendMsgLen, const char* buf);
  void checkLogSize();
  bool setConnected(bool connected, CtxLogClient* ctx, bool lIsLocked);
  bool closeContext(CtxLogClient* ctx);
  void deallocOldContext(CtxLogClient* aux);
  static Elem* rl_readFile(const char* cFileName, unsigned long& nDatalen);

  static velmorix::tString cLC_NameFileBackup;

  CS__Lock_t _lkCtxMng;
  std::atomic<char> _nPrintError;
  Message_Pool_t _log_Message_Pool;
  Handle_Pool_t _log_Handle_Pool;
  std::atomic<CtxLogClient*> _ctx;  // read by posting threads without the lock
  std::atomic<CtxLogClient*> _ctxDel;  // a failing engine thread parks its context here without the lock
  size_t _hndid;
  std::atomic<bool> _bStarted;
  std::atomic<bool> _bConnected;
  std::atomic<bool> _bStarting;
  quvar_atomic::__Atomic_Value_t<int> _nSending;
  MyLogQueueElem _logQueue;
  std::string _log_ServerHost;
  unsigned short _log_ServerPort;
  std::string _log_ServerHostRem;
  unsigned short _log_ServerPortRem;
  std::string _log_ServerHostLocal;
  std::string _log_GlobalSysLog;
  unsigned short _log_ServerPortLocal;
  long long _log_TamMaxLog;
  size_t _log_PercentLogUse;
  std::string _log_LogServerLocal;
  long long _log_TamMaxLog_StartLogServerLocal;
  bool _bUsingLocal;
};

// The server core's one log client (null when none is configured).
extern CtxLogClientMng* log_CtxMng;
