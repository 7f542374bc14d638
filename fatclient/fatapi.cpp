// The exports whose in-process form differs from the client library's: the
// data client made here can serve "localhost" in process, and the shutdown
// stops the server that runs inside the host.
#include "client/apiutil.h"
#include "client/cacheenv.h"
#include "fatclient/fatclient.h"
#include "fatclient/fatconsole.h"

using namespace skorvapi;

SKORV_EXPORT H_Zix v40ZQ_GetZixConn(short, short prefPort) {
  return Guard("ZQ_GetZixConn", static_cast<H_Zix>(nullptr),
               [&] { return static_cast<H_Zix>(static_cast<tBasicClient*>(new tFATClient(prefPort, false))); });
}

SKORV_EXPORT void v40ZQ_Shutdown(void) {
  Guard("ZQ_Shutdown", 0, [] {
    // The caches' threads are clients of the lock service that stops below.
    StopClientCacheThreads();
    mainShutDown();
    return 0;
  });
}
