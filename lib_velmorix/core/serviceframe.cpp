/*
 * Assembles one length-prefixed frame from a service socket, and sends one frame back whole. The
 * wait for the first bytes has no time limit and ends by data, a lost peer or the stop function;
 * once a frame has begun, a silence of 30 seconds ends it as failed. The caller's buffer is reset
 * first, so its former content is lost.
 */
#include "lib_velmorix/core/serviceframe.h"

#include "lib_base/sockconn.h"
#include "lib_base/translate.h"
#include "lib_base/tstring.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"

namespace {
constexpr unsigned kPiece = 8192;

void Record(const char* format, long threadId) {
  velmorix::tString t;
  t.sprintf(msTr(format), threadId);
  LogError(t.Str(), false, eSysMsgError, true);
}
}  // namespace

eFrameResult ReceiveServiceFrame(tSockConn& conn, tCommBuffer& buf, long threadId, const char* gone, const char* failed,
                                 bool (*stop)(void*), void* stopArg) {
  for (;;) {
    if (stop && stop(stopArg)) return eFrameResult::Failed;
    // One-second slices, so that a shutdown or a kill is seen meanwhile.
    if (conn.WaitForReceive(1, 0, nullptr)) break;
    if (!conn.IsConnected()) {
      Record(gone, threadId);
      return eFrameResult::Gone;
    }
  }
  buf.Reset();
  buf.Prepare(kPiece);
  int received = conn.Receive(buf.InternalBuffer(0), kPiece, 0, 0);
  if (received <= 0) {
    Record(failed, threadId);
    return eFrameResult::Failed;
  }
  buf.SetBufferSize(received);
  for (;;) {
    const msuint total = buf.BytesToRead();
    if (total == 0) return eFrameResult::Failed;  // a length below 4 or over the limit
    const long long missing = (long long)total - received;
    if (missing <= 0) break;
    // A frame of 20,000 bytes whose first receive brought 8,192 is completed by requests for 8,192
    // and then 3,616 bytes.
    const unsigned chunk = missing < kPiece ? unsigned(missing) : kPiece;
    buf.Prepare(chunk);
    int n = 0;
    // On a timeout n stays 0 and is handled like a broken receive.
    if (conn.WaitForReceive(30, 0, nullptr)) n = conn.Receive(buf.InternalBuffer(received), chunk, 0, 0);
    if (n <= 0) {
      Record(failed, threadId);
      return eFrameResult::Failed;
    }
    received += n;
    buf.SetBufferSize(received);
  }
  return eFrameResult::Ok;
}

bool SendServiceFrame(tSockConn& conn, tCommBuffer& buf, int* sent) {
  const int len = buf.Length();
  const int n = conn.Send(buf.GetBuffer(), unsigned(len), 0);
  if (sent) *sent = n < 0 ? 0 : n;
  return n == len;
}
