// Syslog records: any bytes as one record and as a stream of octet-counted
// frames. Every field a parsed record names lies inside the bytes given.
#include <cstdint>
#include <cstdlib>

#include "lib_log/syslog.h"

namespace {
void Inside(const stLogMsg& m, size_t size) {
  auto in = [&](uint64_t at, uint64_t n) {
    if (n && at + n > size) abort();
  };
  in(m.nHostName, m.nHostNameSize);
  in(m.nLogTag, m.nLogTagSize);
  in(m.nLogPid, m.nLogPidSize);
  in(m.nLogMsgId, m.nLogMsgIdSize);
  in(m.nLogStrData, m.nLogStrDataSize);
  in(m.nLogMsg, m.nLogMsgSize);
  in(m.nLogContent, m.nLogContentSize);
  in(m.nLogContentInt, m.nLogContentIntSize);
  if (m.nMsgSize > size) abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* p = reinterpret_cast<const char*>(data);
  stLogErr err;
  {
    stLogMsg m;
    unsigned pos = 0;
    if (readSysLogMsg(p, unsigned(size), &pos, &m, &err, SLH_PRI_BEGIN) == 1) Inside(m, size);
    if (pos > size) abort();
  }
  // Frames one after the other, as the log server reads a connection.
  size_t at = 0;
  for (int guard = 0; at < size && guard < 1000; ++guard) {
    stLogMsg m;
    long long whole = 0;
    const int r = readSysLog(p + at, unsigned(size - at), &m, &whole, &err);
    if (r == 1) Inside(m, size - at);
    if (r != 1 || whole <= 0 || uint64_t(whole) > size - at) break;
    at += size_t(whole);
  }
  return 0;
}
