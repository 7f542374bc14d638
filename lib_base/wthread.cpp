/*
 * Passes thread-level requests made to a worker on to the connection object that GetSockApp
 * returns. The forwarding methods hold crSockConn over both the lookup and the call, so code that
 * changes the object under the same lock cannot do so in between. With no object, names come back
 * as "", actions do nothing and Done answers true.
 */
#include "lib_base/wthread.h"

#include "lib_base/sockserver.h"
#include "lib_base/threadlist.h"

tWThreadBase::tWThreadBase(tSockServer* server, int inactive)
    : tThread(zixThreadList, true), sockServer(server), inactiveTimeOut(inactive) {}

const char* tWThreadBase::clName() {
  tWaiting w(crSockConn, __FILE__, __LINE__);
  tThreadBase* app = GetSockApp();
  return app ? app->clName() : "";
}

void tWThreadBase::SendUserMsg(velmorix::tString& message) {
  tWaiting w(crSockConn, __FILE__, __LINE__);
  if (tThreadBase* app = GetSockApp()) app->SendUserMsg(message);
}

void tWThreadBase::DoAppKill() {
  tWaiting w(crSockConn, __FILE__, __LINE__);
  if (tThreadBase* app = GetSockApp()) app->DoAppKill();
}

void tWThreadBase::DoKill() {
  tWaiting w(crSockConn, __FILE__, __LINE__);
  if (tThreadBase* app = GetSockApp()) app->DoKill();
}

const char* tWThreadBase::ComputerName() {
  tWaiting w(crSockConn, __FILE__, __LINE__);
  tThreadBase* app = GetSockApp();
  return app ? app->ComputerName() : "";
}

const char* tWThreadBase::UserName() {
  tWaiting w(crSockConn, __FILE__, __LINE__);
  tThreadBase* app = GetSockApp();
  return app ? app->UserName() : "";
}

void tWThreadBase::Terminate(bool force) {
  if (Terminated()) return;
  {
    // The inner block drops crSockConn before tThread::Terminate runs, so the worker's own ending
    // does not happen under that lock.
    tWaiting w(crSockConn, __FILE__, __LINE__);
    if (tThreadBase* app = GetSockApp()) app->Terminate(force);
  }
  tThread::Terminate(force);
}

void tWThreadBase::DoShowException() {
  tWaiting w(crSockConn, __FILE__, __LINE__);
  if (tThreadBase* app = GetSockApp()) app->DoShowException();
}

bool tWThreadBase::Done() {
  tWaiting w(crSockConn, __FILE__, __LINE__);
  tThreadBase* app = GetSockApp();
  return app ? app->Done() : true;
}
