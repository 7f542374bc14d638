#include "lib_base/socket.h"

#include <cstring>

msint tSocketBase::QtdAcceptWT() {
  tWaiting w(crSecWT, __FILE__, __LINE__);
  return AcceptWTUse;
}

int ReceiveLineThrough(tSocketBase& sock, char* data, int maxDataLen, int timeOut) {
  if (!data || maxDataLen < 1) return 0;
  memset(data, 0, maxDataLen);
  int stored = 0;
  const int room = maxDataLen - 1;
  while (stored < room) {
    if (sock.Receive(data + stored, 1, 0, timeOut) != 1) break;
    const char c = data[stored++];
    if (c != '\r') continue;
    // The byte after a carriage return is read only when it fits, so that a
    // full buffer never loses data from the stream.
    if (stored >= room) break;
    if (sock.Receive(data + stored, 1, 0, 0) != 1) break;
    if (data[stored++] == '\n') break;
  }
  return stored;
}
