#include "monitor/connection.h"

#include "client/skorv.h"

namespace monitor {

velmorix* velmorix::instance() {
  static velmorix* one = new velmorix;
  return one;
}

int velmorix::connect(const char* host, int port) {
  fHost = host ? host : "";
  fPort = port;
  fHandle = ZQ_GetManager(short(port));
  return int(ZQ_ConnectManager(fHandle, const_cast<char*>(fHost.c_str())));
}

}  // namespace monitor
