// The exit flag, the dummy mode and the embedded socket services: a host
// that accepted a socket and read its first packet up to the connection kind
// hands it over; the service runs on the host's thread until the peer goes,
// the session ends or the host raises its exit flag, then closes the socket.
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include "lib_base/console.h"
#include "lib_base/dbsocket.h"
#include "lib_base/hostinfo.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/settings.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/lock/lockservice.h"
#include "lib_velmorix/monitor/sockmonitor.h"
#include "lib_velmorix/session/sockdbserver.h"

#define FAT_EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
__attribute__((visibility("default"))) bool* pFatAPIExitFlag = nullptr;
}
extern bool* pZixAPIExitFlag;

FAT_EXPORT bool** v40ZQ_SetExitFlag(bool* flag) {
  pFatAPIExitFlag = flag;
  pZixAPIExitFlag = flag;
  return &pFatAPIExitFlag;
}

FAT_EXPORT short ZQ_DummyMode(void) { return 0; }

namespace {

// Frame with the first data behind its header, socket options, byte order.
tCommBuffer* FirstFrame(int order, const char* data, int len) {
  auto* buffer = new tCommBuffer;
  if (len > 0 && data) {
    buffer->WriteBuffer(data, len);
    buffer->Rewind();
  }
  if ((order == '1') != BytesInverted()) buffer->InvertEndian();
  return buffer;
}

void SetOptions(tSockConn* conn) {
  linger l{1, 0};
  int one = 1;
  conn->SetSockOpt(SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof l);
  conn->SetSockOpt(SOL_SOCKET, SO_KEEPALIVE, reinterpret_cast<const char*>(&one), sizeof one);
  conn->SetSockOpt(IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
}

tDBSocket* Adopt(int fd) {
  auto* sock = new tDBSocket();
  sock->SetHandle(fd);
  return sock;
}

template <class Conn, class Flag>
void Serve(Conn* conn, int fd, Flag setFlag) {
  try {
    conn->SetBaseSock(Adopt(fd), true);
    SetOptions(conn);
    setFlag(conn);
    conn->Execute();
    conn->Done();
  } catch (...) {
    delete conn;
    throw;
  }
  delete conn;
}

}  // namespace

FAT_EXPORT void ZQ_EmbeddedDBServer(int fd, int order, char* data, int len) {
  if (Read(kSslEnable)) {
    // TLS is required on this server: a socket handed over in plain text
    // is refused rather than served in the clear.
    msprintf("[WARN] %s\n", msTr("Embedded connection refused: TLS is enabled in [sslconfigure]."));
    delete Adopt(fd);
    return;
  }
  Serve(new tSockDBServer(FirstFrame(order, data, len)), fd,
        [](tSockDBServer* c) { c->SetTerminateFlag(pFatAPIExitFlag); });
}

FAT_EXPORT void ZQ_EmbeddedLockServer(int fd, int order, char* data, int len) {
  Serve(new tSockLockServer(FirstFrame(order, data, len)), fd,
        [](tSockLockServer* c) { c->SetTerminateFlag(pFatAPIExitFlag); });
}

FAT_EXPORT void ZQ_EmbeddedMonitor(int fd, int order, char* data, int len) {
  Serve(new tSockMonitor(FirstFrame(order, data, len)), fd,
        [](tSockMonitor* c) { c->SetTerminateFlag(pFatAPIExitFlag); });
}
