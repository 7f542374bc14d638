// Context managers: one service of the library. It joins the owner's message
// and handle pools with its own context pool, hands out context ids from a
// range of its own and may listen on a TCP port.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "libraries/kov/source/kov/context.h"

enum Context_Manager_Status_e { CMS_STOPPED = 0, CMS_RUNNING = 1 };

class Context_Manager_t {
 public:
  Context_Manager_t(Message_Pool_t* mp, Handle_Pool_t* hp);
  virtual ~Context_Manager_t();
  Context_Manager_t(const Context_Manager_t&) = delete;
  Context_Manager_t& operator=(const Context_Manager_t&) = delete;

  virtual int start();
  virtual int start(int listenPort, char contextType, Logical_Protocols_Parms* parms, const char* ipcName,
                    bool useFile);
  virtual int start(const char* ipAddress, int listenPort, char contextType, Logical_Protocols_Parms* parms,
                    const char* ipcName, bool useFile);
  virtual void stop();
  virtual void info(std::string& out) { info(out, false); }
  virtual void info(std::string& out, bool json);
  virtual Context_t* allocNewContext(char type) = 0;

  int startTCPServer(const char* ipAddress, int port, char type, Logical_Protocols_Parms* parms, bool restart);
  // Local connections (defined with IpcAsyncSocket).
  bool startIpc();
  void stopIpc();
  int startIpc(const char* ipcName, bool useFile, char type, Logical_Protocols_Parms* parms);

  Context_t* newContext(Handle_t* h, char type);
  Context_t* findContext(unsigned long id);
  Context_t* findRunningContext(unsigned long id);
  Context_t* findContextToRun(unsigned long id, bool isNotification);
  Handle_t* findHandle(unsigned long id);
  Handle_t* findHandle(unsigned long id, bool);
  Handle_t* findHandleId(unsigned long id);
  Handle_t* findHandleToUse(unsigned long id);
  // findHandle and findHandleToUse through a handle met before (Handle_Pool_t::findHandleAgain).
  Handle_t* findHandleAgain(unsigned long id, Handle_t* known);
  Handle_t* findHandleToUseAgain(unsigned long id, Handle_t* known);
  Handle_t* getHandleToUse(Handle_State_e st, Handle_Type_e t);
  Message_t* getMessageLocked(unsigned long size);
  Message_t* findMessage(unsigned long id);
  Message_t* findMessageHandled(unsigned long id);
  void nContexts(int* total, int* free, int* idle, int* running, int* stale, int* closing);

  bool isStopped() const { return status == CMS_STOPPED; }
  int getPort() const { return m_listenPort; }
  int listenPort() const { return m_listenPort; }
  void setListener(Handle_t* h) { hListener = h; }
  Handle_t* listener() { return hListener; }
  Logical_Protocols_Parms* LogicalProtocolParm() { return m_Logical_Protocols_Parms; }
  Handle_Pool_t* handlePool() { return m_Handle_Pool; }
  Message_Pool_t* messagePool() { return m_Message_Pool; }
  bool verbose() const { return _verbose; }
  void verbose(bool v) { _verbose = v; }
  void setLingerTimeout(uint16_t s) { lingerTimeout = s; }
  void useWorkerThread() { usingWorkerThread = true; }
  void dontUseWorkerThread() { usingWorkerThread = false; }
  bool isUsingWorkerThread() const { return usingWorkerThread; }
  uint64_t deltaId() const { return uDeltaID; }

  static void verifyExecution(Context_t* ctx, Pelum::Context_Evaluate_e r);

  // Work run for this manager on a thread of its own, outside the engine's
  // dispatch gate: counted from when it is queued until it is done, so that
  // stop() and the destructor wait for it before the contexts go. The job
  // calls runningJob() as it starts.
  void beginJob() { m_jobs.fetch_add(1); }
  void endJob();
  void runningJob();
  // A local connection's transfer on a worker of the generic pool, counted
  // from its queueing until it has handed its message back. It may wait on
  // its peer until its handle closes, so only the destructor waits for the
  // count, once the contexts have closed their handles.
  void beginTransfer() { m_transfers.fetch_add(1); }
  void endTransfer() { m_transfers.fetch_sub(1); }

  Context_Pool_t* m_Context_Pool;
  Handle_Pool_t* m_Handle_Pool;
  Message_Pool_t* m_Message_Pool;
  std::atomic<uint16_t> m_listenPort;  // set once listening: a worker may already read it (a restart)
  Logical_Protocols_Parms* m_Logical_Protocols_Parms;
  bool m_ipcServer;
  bool m_ipcInitialized;
  bool usingWorkerThread;
  Handle_t* hListener;
  static uint64_t uDeltaID_Ctx_Manager;
  uint64_t uDeltaID;
  uint64_t ctxmng_lastIdContext;
  std::atomic<Context_Manager_Status_e> status;
  bool _verbose;
  uint16_t lingerTimeout;

 private:
  void waitForJobs();
  void waitForTransfers();
  std::atomic<int> m_jobs{0};
  std::atomic<int> m_transfers{0};
};
