#include "lib_common/serviceframe.h"

#include <sys/socket.h>

#include <cerrno>

#include "lib_base/sockconn.h"
#include "lib_base/translate.h"
#include "lib_base/tstring.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"

namespace {

// One slice of waiting; false when nothing arrived.
bool WaitSlice(tSockConn& conn) { return conn.WaitForReceive(kFrameSliceSeconds, 0, nullptr); }

// A receive that does not wait: false when nothing was there yet, true when
// `got` holds its result (bytes, 0 for a close, below 0 for an error).
bool ReceiveNow(tSockConn& conn, void* into, unsigned n, int& got) {
  got = conn.Receive(into, n, MSG_DONTWAIT, 0);
  if (got >= 0) return true;
  const int err = conn.GetLastError();
  return err != EAGAIN && err != EWOULDBLOCK;
}

// After a slice without data: Ok to go on, or why the read ends.
eFrameStatus AfterEmptySlice(tSockConn& conn, tFrameWait wait, void* ctx, bool inFrame) {
  if (!conn.IsConnected()) return eFrameStatus::Gone;
  if (wait && !wait(ctx, inFrame)) return eFrameStatus::Stopped;
  return eFrameStatus::Ok;
}

}  // namespace

tFrameRead ReceiveFrame(tSockConn& conn, tCommBuffer& buf, unsigned piece, tFrameWait wait, void* ctx, bool ready) {
  tFrameRead r;
  buf.Reset();
  buf.Prepare(piece);
  // The first bytes: as long as the callback lets the reader wait. A plain
  // socket waits in the read itself, a slice at most; others poll first.
  const bool bounded = conn.BoundReads(kFrameSliceSeconds);
  for (;;) {
    if (bounded && !ready) {
      r.last = conn.Receive(buf.InternalBuffer(0), piece, 0, 0);
      if (r.last > 0) break;
      const int err = r.last < 0 ? conn.GetLastError() : 0;
      if (r.last == 0 || (err != EAGAIN && err != EWOULDBLOCK)) {
        r.status = eFrameStatus::Closed;
        return r;
      }
    } else if (ready || WaitSlice(conn)) {
      ready = false;
      r.last = conn.Receive(buf.InternalBuffer(0), piece, 0, 0);
      if (r.last > 0) break;
      // A readable socket that gave nothing and is still there (a TLS record
      // without application data) is waited on again.
      if (r.last < 0 || !conn.IsConnected()) {
        r.status = eFrameStatus::Closed;
        return r;
      }
    }
    r.status = AfterEmptySlice(conn, wait, ctx, false);
    if (r.status != eFrameStatus::Ok) return r;
  }
  r.received = r.last;
  r.inFrame = true;
  buf.SetBufferSize(r.received);
  msuint total = 0;
  int silent = 0;
  for (;;) {
    // Until the four length bytes are in, the length asked for is 4.
    total = buf.BytesToRead();
    if (total == 0) {
      r.status = eFrameStatus::BadLength;
      return r;
    }
    r.missing = (long long)total - r.received;
    if (r.missing <= 0) break;
    const unsigned chunk = r.missing < (long long)piece ? unsigned(r.missing) : piece;
    buf.Prepare(chunk);
    // The rest of a frame mostly came with its start: read at once and wait
    // only when nothing is there yet.
    if (!ReceiveNow(conn, buf.InternalBuffer(r.received), chunk, r.last)) {
      if (!WaitSlice(conn)) {
        r.status = AfterEmptySlice(conn, wait, ctx, true);
        if (r.status == eFrameStatus::Ok && ++silent >= kFramePieceSlices) r.status = eFrameStatus::TimedOut;
        if (r.status != eFrameStatus::Ok) return r;
        continue;
      }
      r.last = conn.Receive(buf.InternalBuffer(r.received), chunk, 0, 0);
    }
    silent = 0;
    if (r.last <= 0) {
      r.status = eFrameStatus::Closed;
      return r;
    }
    r.received += r.last;
    buf.SetBufferSize(r.received);
  }
  r.missing = 0;
  if ((long long)r.received > (long long)total) buf.SetBufferSize(int(total));
  return r;
}

bool SendFrame(tSockConn& conn, tCommBuffer& buf, int* sent) {
  const int len = buf.Length();
  const int n = conn.Send(buf.GetBuffer(), unsigned(len), 0);
  if (sent) *sent = n < 0 ? 0 : n;
  return n == len;
}

bool ReceiveFrameLogged(tSockConn& conn, tCommBuffer& buf, long threadId, const char* gone, const char* failed,
                        tFrameWait wait, void* ctx) {
  const tFrameRead r = ReceiveFrame(conn, buf, 8192, wait, ctx);
  const char* format = nullptr;
  if (r.status == eFrameStatus::Gone && !r.inFrame)
    format = gone;
  else if (r.status == eFrameStatus::Closed ||
           (r.inFrame && r.status != eFrameStatus::Ok && r.status != eFrameStatus::BadLength))
    format = failed;
  if (format) {
    velmorix::tString t;
    t.sprintf(msTr(format), threadId);
    LogError(t.Str(), false, eSysMsgError, true);
  }
  return r.status == eFrameStatus::Ok;
}
