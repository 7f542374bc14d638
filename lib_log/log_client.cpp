#include "lib_log/log_client.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "lib_base/translate.h"
#include "lib_log/logdiag.h"
#include "libraries/kov/source/common/util/util.h"
#include "libraries/kov/source/tools/shared_memory/src/shared_memory.h"

CtxLogClientMng* log_CtxMng = nullptr;
velmorix::tString CtxLogClientMng::cLC_NameFileBackup;

namespace {

// A diagnostic whose text passes through the translation layer.
void diagTr(int line, long long value, const char* text) {
  const char* t = msTr(text);
  logDiagnostic(__FILE__, line, value, t ? t : text);
}

// Starts the local log server without a shell and reaps it when it ends.
bool startLocalServer(const std::string& command, unsigned short port, unsigned long& err) {
  const std::string line = command + " " + std::to_string(port);
  PROCESS_INFORMATION pi{};
  uint64_t code = 0;
  // The working directory has no effect on the child; it must only be given.
  if (!kov_util::logExecuteCommand(line.c_str(), true, ".", &code, &pi)) {
    err = (unsigned long)code;
    return false;
  }
  const pid_t pid = (pid_t)(intptr_t)pi.hProcess;
  if (pid > 0)
    std::thread([pid] {
      int st;
      while (waitpid(pid, &st, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// CtxLogClient

CtxLogClient::CtxLogClient(CtxLogClientMng* ctxm)
    : Context_t(ctxm), _bIsRunning(false), _Handle_id(0), _ctxm(ctxm) {}

CtxLogClient::~CtxLogClient() = default;

void CtxLogClient::init() {
  if (_ctxm) _ctxm->closeContext(this);
  _bIsRunning = false;
  _Handle_id = 0;
}

void CtxLogClient::Close() {
  const bool wasRunning = _bIsRunning;
  init();
  if (wasRunning && _ctxm && _ctxm->isSending()) _ctxm->setNoSending();
  Context_t::Close();
}

bool CtxLogClient::HandleClose(unsigned long handleId) {
  init();
  return Context_t::HandleClose(handleId, false);
}

Pelum::Context_Evaluate_e CtxLogClient::execMessage(Message_t* m) {
  if (!m) return Pelum::CONTEXT_QUIT_WITH_ERROR;
  const long long val = m->IoResult;
  if (m->IoResult != 0) return Pelum::CONTEXT_QUIT_WITH_ERROR;
  switch (m->type) {
    case M_SOCKET_CONNECT: {
      {
        Locker_t lk(&_ctxm->_lkCtxMng);
        if (_Handle_id) {
          diagTr(__LINE__, val, "NEW CONNECT MESSAGE WAS NOT EXPECTED !");
          return Pelum::CONTEXT_QUIT_WITH_ERROR;
        }
        _ctxm->setConnected(true, this, true);
        _Handle_id = m->Handle_id;
        _bIsRunning = true;
      }
      // Nothing is expected from the log server. The read is there to learn
      // of its close (or of data), which ends the connection: records are
      // not written into a connection that is gone and counted as sent.
      if (HandleRead(m->Handle_id, 512) != 0) {
        diagTr(__LINE__, val, "READ REQUEST FAILED !");
        return Pelum::CONTEXT_QUIT_WITH_ERROR;
      }
      if (!sendNextMessage(false, 0, nullptr)) {
        diagTr(__LINE__, val, "INVALID MESSAGE SEND (connect)!");
        return Pelum::CONTEXT_QUIT_WITH_ERROR;
      }
      break;
    }
    case M_WRITE:
      if (m->NumberOfBytesTransferred && !sendNextMessage(true, m->NumberOfBytesTransferred, m->data)) {
        diagTr(__LINE__, val, "INVALID MESSAGE SEND (write)!");
        return Pelum::CONTEXT_QUIT_WITH_ERROR;
      }
      break;
    case M_READ:
      if (m->NumberOfBytesTransferred) diagTr(__LINE__, val, "READ MESSAGE WAS NOT EXPECTED !");
      return Pelum::CONTEXT_QUIT_WITH_ERROR;
    case M_SOCKET_ACCEPT:
      diagTr(__LINE__, val, "ACCEPT MESSAGE WAS NOT EXPECTED !");
      return Pelum::CONTEXT_QUIT_WITH_ERROR;
    default:
      diagTr(__LINE__, (long long)m->type, "INVALID MESSAGE TYPE !");
      return Pelum::CONTEXT_QUIT_WITH_ERROR;
  }
  return Pelum::CONTEXT_CONTINUE;
}

bool CtxLogClient::sendNextMessage(bool bRemoveLast, unsigned long nSendMsgLen, const char* sSendMsgData) {
  if (_ctxm->sendMsgLog(false, bRemoveLast, nSendMsgLen, sSendMsgData, false)) return true;
  diagTr(__LINE__, 0, "INVALID MESSAGE SEND !");
  return false;
}

bool CtxLogClient::sendFront(std::atomic<char>& nPrintError) {
  if (!_bIsRunning) {
    if (nPrintError.exchange(1) == 0) diagTr(__LINE__, 0, "Send log fail (not running)");
    return false;
  }
  // A sender that finds a write in flight leaves its record to that write's
  // completion, which frees the slot before it looks at the queue again. The
  // slot is taken only when free: a sender that stepped a counter up and down
  // could make that completion back off too, and the record would wait for
  // the next post.
  if (!_ctxm->takeSending()) return true;
  Elem* head = _ctxm->Front();
  if (!head) {
    _ctxm->setSending(false);
    diagTr(__LINE__, 0, "Not have Logs!!");
    return true;
  }
  // Once written, the record may be sent, popped and freed by an engine
  // thread before this call returns: what the line shows is taken first.
  char text[256];
  const bool recovered = nPrintError == 1;
  if (recovered)
    snprintf(text, sizeof text, "%s =%d %s =[%.125s ...]", msTr("Send log ok"), (int)head->getSize(), msTr("msg"),
             head->getSVal());
  const int r = HandleWrite(_Handle_id, head->getSVal(), head->getSize());
  if (r != 0) {
    diagTr(__LINE__, r, "Send log fail");
    Close();
    if (log_CtxMng) {
      diagTr(__LINE__, r, "### TRY RECONNECT ###");
      log_CtxMng->post();
    }
    return false;
  }
  if (recovered && nPrintError.exchange(0) == 1) logDiagnostic(__FILE__, __LINE__, 0, text);
  return true;
}

// ---------------------------------------------------------------------------
// CtxLogClientMng

CtxLogClientMng::CtxLogClientMng(const char* hostRem, unsigned short portRem, const char* hostLocal,
                                 unsigned short portLocal, unsigned long tamMaxLog, unsigned long percentLogUse,
                                 const char* logServerLocal, const char* globalSysLog)
    : Context_Manager_t(&_log_Message_Pool, &_log_Handle_Pool),
      _lkCtxMng(true),
      _nPrintError(0),
      _ctx(nullptr),
      _ctxDel(nullptr),
      _hndid(0),
      _bStarted(false),
      _bConnected(false),
      _bStarting(false),
      _log_ServerPort(0),
      _log_ServerHostRem(hostRem ? hostRem : ""),
      _log_ServerPortRem(portRem),
      _log_ServerHostLocal(hostLocal ? hostLocal : ""),
      _log_ServerPortLocal(portLocal),
      _log_TamMaxLog((long long)tamMaxLog),
      _log_PercentLogUse(percentLogUse),
      _log_LogServerLocal(logServerLocal ? logServerLocal : ""),
      _bUsingLocal(false) {
  if (globalSysLog) _log_GlobalSysLog = globalSysLog;
  std::replace(_log_LogServerLocal.begin(), _log_LogServerLocal.end(), '\\', '/');
  _log_TamMaxLog_StartLogServerLocal = _log_TamMaxLog / 100 * (long long)_log_PercentLogUse;
  _nSending = 0;
  _log_ServerHost = _log_ServerHostRem;
  _log_ServerPort = _log_ServerPortRem;
}

CtxLogClientMng::~CtxLogClientMng() {
  stop();
  _logQueue.clean();
  // The contexts close their handles: they go before this object's pools.
  delete m_Context_Pool;
  m_Context_Pool = nullptr;
}

bool CtxLogClientMng::setConnected(bool connected, CtxLogClient* ctx, bool lIsLocked) {
  if (!lIsLocked) _lkCtxMng.lock();
  bool r = true;
  if (connected && _bConnected) {
    r = false;
  } else {
    if (connected)
      _bConnected = true;
    else if (ctx && ctx->isRunning())
      _bConnected = false;
    _bStarting = false;
    if (!_bConnected) _nSending = 0;
  }
  if (!lIsLocked) _lkCtxMng.unlock();
  return r;
}

bool CtxLogClientMng::closeContext(CtxLogClient* ctx) {
  // An old context closing again (already parked, never the one in use)
  // leaves the state of the current attempt alone.
  if (ctx != _ctx && !ctx->isRunning()) return false;
  if (ctx == _ctx) {
    _ctxDel = ctx;
    _ctx = nullptr;
  }
  setConnected(false, ctx, true);
  return true;
}

void CtxLogClientMng::deallocOldContext(CtxLogClient* aux) {
  if (aux && aux != _ctx) aux->Close();
  CtxLogClient* d = _ctxDel;
  if (d && d != _ctx && _ctxDel.compare_exchange_strong(d, nullptr)) d->Close();
}

Context_t* CtxLogClientMng::allocNewContext(char) {
  auto* c = new CtxLogClient(this);
  CtxLogClient* cur = _ctx;
  CtxLogClient* del = _ctxDel.exchange(nullptr);
  if (cur) cur->Close();
  if (del && del != cur) del->Close();
  return c;
}

bool CtxLogClientMng::autoStart() {
  if (_bConnected) return true;
  Locker_t lk(&_lkCtxMng);
  if (_bConnected || _bStarting) return true;
  _nSending = 0;
  if (_logQueue.Size() > _log_TamMaxLog_StartLogServerLocal) {
    char text[512];
    if (_bUsingLocal) {
      snprintf(text, sizeof text, "### %s. %s: [%s:%d] %s [%s:%d]\n", msTr("Changing to Remote Log Server"),
               msTr("From"), _log_ServerHost.c_str(), _log_ServerPort, msTr("to"), _log_ServerHostRem.c_str(),
               _log_ServerPortRem);
      fputs(text, stderr);
      _log_ServerHost = _log_ServerHostRem;
      _log_ServerPort = _log_ServerPortRem;
      _bUsingLocal = false;
    } else if (_log_ServerPortLocal && !_log_ServerHostLocal.empty()) {
      snprintf(text, sizeof text, "### %s. %s: [%s:%d] %s [%s:%d]\n", msTr("Changing to local log server"),
               msTr("From"), _log_ServerHost.c_str(), _log_ServerPort, msTr("to"), _log_ServerHostLocal.c_str(),
               _log_ServerPortLocal);
      fputs(text, stderr);
      _log_ServerHost = _log_ServerHostLocal;
      _log_ServerPort = _log_ServerPortLocal;
      unsigned long err = 0;
      if (!_log_LogServerLocal.empty() && startLocalServer(_log_LogServerLocal, _log_ServerPortLocal, err)) {
        fprintf(stderr, "### %s: %s\n", msTr("Executed"), _log_LogServerLocal.c_str());
        _bUsingLocal = true;
      } else {
        fprintf(stderr, "### %s %lu %s: %s\n", msTr("Error"), err, msTr("on execute"), _log_LogServerLocal.c_str());
      }
    }
  }
  _bStarting = true;
  if (!_bStarted) {
    if (Context_Manager_t::start(0, 0, nullptr, nullptr, false) != 0) {
      diagTr(__LINE__, 0, "Start error");
      _bStarting = false;
      return false;
    }
    _bStarted = true;
  }
  CtxLogClient* remembered = _ctx;
  auto* c = static_cast<CtxLogClient*>(newContext(nullptr, 0));
  if (!c) {
    diagTr(__LINE__, 0, "Get new Context Fail (null)");
    _bStarting = false;
    deallocOldContext(remembered);
    return false;
  }
  _ctx = c;
  _hndid = c->SocketHandleCreate(nullptr, H_IS_SOCKET);
  const int r = _hndid ? c->SocketHandleConnect(_hndid, _log_ServerHost.c_str(), _log_ServerPort, false) : -1;
  if (r != 0) {
    if (_hndid) c->Context_t::HandleClose(_hndid, false);
    _hndid = 0;
    diagTr(__LINE__, r, "Connect Fail");
    _bStarting = false;
    deallocOldContext(remembered);
    return false;
  }
  deallocOldContext(remembered);
  return true;
}

void CtxLogClientMng::postMsgLog(const char* msgLog, unsigned long tamMsgLog) {
  autoStart();
  // An empty record would be an empty write, whose completion removes
  // nothing: every record after it would wait behind it.
  Elem* e = tamMsgLog ? new (std::nothrow) Elem(msgLog, tamMsgLog) : nullptr;
  if (!e || !e->getSVal()) {
    char text[96];
    snprintf(text, sizeof text, "FAIL TO ADD LEN: %lu", tamMsgLog);
    logDiagnostic(__FILE__, __LINE__, _logQueue.Size(), text);
    delete e;
    return;
  }
  _logQueue.push(e);
  checkLogSize();
  sendMsgLog(false, false, 0, nullptr, true);
}

Elem* CtxLogClientMng::rl_readFile(const char* cFileName, unsigned long& nDatalen) {
  if (!cFileName) return nullptr;
  struct stat st;
  if (stat(cFileName, &st) != 0 || st.st_size <= 0) return nullptr;
  if (nDatalen == 0) nDatalen = (unsigned long)st.st_size;
  if ((unsigned long)st.st_size < nDatalen) return nullptr;
  FILE* f = fopen(cFileName, "rb");
  if (!f) return nullptr;
  char* buf = new char[nDatalen + 1];
  const size_t got = fread(buf, 1, nDatalen, f);
  fclose(f);
  if (got != nDatalen) {
    delete[] buf;
    return nullptr;
  }
  buf[nDatalen] = 0;
  return new Elem(&buf, nDatalen);
}

void CtxLogClientMng::postFile(const char* cFileName, unsigned long tamFileContent) {
  autoStart();
  Elem* e = rl_readFile(cFileName, tamFileContent);
  if (!e) {
    char text[600];
    snprintf(text, sizeof text, "FAIL TO ADD LEN: %lu FILE: [%s]", tamFileContent, cFileName ? cFileName : "");
    logDiagnostic(__FILE__, __LINE__, _logQueue.Size(), text);
    return;
  }
  _logQueue.push(e);
  checkLogSize();
  sendMsgLog(false, false, 0, nullptr, true);
}

void CtxLogClientMng::postFile(tshm::SharedMemory* LOGS_pShmVarLC, unsigned long tamFileContent) {
  if (!LOGS_pShmVarLC) return;
  const unsigned long long n = LOGS_pShmVarLC->getLastBackupFileNumber();
  if (n == 0) return;
  char name[4200];
  snprintf(name, sizeof name, "%s.%05llu.log", static_cast<const char*>(cLC_NameFileBackup), n);
  postFile(name, tamFileContent);
}

void CtxLogClientMng::post() {
  autoStart();
  sendMsgLog(false, false, 0, nullptr, true);
}

bool CtxLogClientMng::sendMsgLog(bool doLock, bool bRemoveLast, unsigned long nSendMsgLen, const char* sSendMsgData,
                                 bool) {
  if (doLock) _lkCtxMng.lock();
  CtxLogClient* ctx = _ctx;
  bool r;
  if (!ctx) {
    if (bRemoveLast) setSending(false);
    r = false;
  } else {
    if (bRemoveLast) {
      if (!removeMsgLog(nSendMsgLen, sSendMsgData)) diagTr(__LINE__, 0, "INVALID MESSAGE TO REMOVE!");
      setSending(false);
    }
    r = _logQueue.Empty() ? true : ctx->sendFront(_nPrintError);
  }
  if (doLock) _lkCtxMng.unlock();
  return r;
}

bool CtxLogClientMng::removeMsgLog(unsigned long nSendMsgLen, const char*) {
  if (_logQueue.Empty()) {
    diagTr(__LINE__, (long long)nSendMsgLen, "Empty log list");
    if (_logQueue.Size()) diagTr(__LINE__, _logQueue.Size(), "Empty log list");
    return false;
  }
  Elem* e = _logQueue.pop(false);
  char text[128];
  if (!e) {
    snprintf(text, sizeof text, "REM LEN: %lu SND (empty)", nSendMsgLen);
    logDiagnostic(__FILE__, __LINE__, _logQueue.Size(), text);
    return true;
  }
  if (e->getSize() != nSendMsgLen) {
    snprintf(text, sizeof text, "Invalid message send size (msg) Front: %zu <> %lu Sended", e->getSize(), nSendMsgLen);
    logDiagnostic(__FILE__, __LINE__, _logQueue.Size(), text);
  }
  delete e;
  return true;
}

// The head is written by whoever holds the write slot, and a write may start
// at any moment: the oldest record is dropped only while this call holds the
// slot itself. Otherwise the second oldest goes, and the head stays.
void CtxLogClientMng::checkLogSize() {
  if (_logQueue.Size() <= _log_TamMaxLog) return;
  const bool own = takeSending();
  trimLogQueue(_logQueue, _log_TamMaxLog, own ? 0 : 1);
  if (own) setSending(false);
}

void CtxLogClientMng::stop() {
  {
    Locker_t lk(&_lkCtxMng);
    _bStarted = false;
  }
  // Waits for the engine threads still completing this client's events, and
  // they may take _lkCtxMng: not under it.
  Context_Manager_t::stop();
  {
    Locker_t lk(&_lkCtxMng);
    _log_Handle_Pool.stop();
    _log_Message_Pool.stop();
    _bConnected = false;
    _bStarting = false;
  }
  _logQueue.clean();
}

int CtxLogClientMng::preStart() {
  Locker_t lk(&_lkCtxMng);
  _log_Handle_Pool.start();
  _log_Message_Pool.start();
  return 0;
}

void CtxLogClientMng::info(std::string& s) {
  s += "\n*** Proxy Context ***\n";
  Context_Manager_t::info(s, false);
  _log_Handle_Pool.info(s, false);
  _log_Message_Pool.info(s, false);
}
