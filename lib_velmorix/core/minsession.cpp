#include "lib_velmorix/core/minsession.h"

#include "lib_base/threadlist.h"
#include "lib_common/opcodes.h"

tMinimalSession::~tMinimalSession() { delete buf; }

bool tMinimalSession::ReceiveExact(char* into, int count) {
  int got = 0;
  while (got < count) {
    if (Terminated() || RegistryClearing()) return false;
    // One-second slices so that a shutdown is seen while the peer is idle.
    if (!WaitForReceive(1, 0, nullptr)) continue;
    int n = Receive(into + got, unsigned(count - got), 0, 0);
    if (n <= 0) return false;
    got += n;
  }
  return true;
}

bool tMinimalSession::ReceiveFrame() {
  buf->Reset();
  if (!ReceiveExact(static_cast<char*>(buf->InternalBuffer(0)), 4)) return false;
  buf->SetBufferSize(4);
  const msuint total = buf->BytesToRead();
  if (total == 0) return false;  // negative, too short or above the limit
  // The buffer grows with what arrives, not with what the peer announces.
  const msuint kChunk = 1u << 20;
  msuint got = 4;
  while (got < total) {
    const msuint chunk = total - got < kChunk ? total - got : kChunk;
    buf->SetBufferSize(msint(got));
    buf->Prepare(chunk);
    if (!ReceiveExact(static_cast<char*>(buf->InternalBuffer(msint(got))), int(chunk))) return false;
    got += chunk;
  }
  buf->SetBufferSize(msint(total));
  return true;
}

bool tMinimalSession::SendReply(msint16 code) {
  buf->Reset();
  buf->WriteRet(code);
  const int len = buf->Length();
  return Send(buf->GetBuffer(), unsigned(len), 0) == len;
}

msuint tMinimalSession::Execute() {
  // The first packet is already in the frame.
  if (!SendReply(INVALID_OPERATION)) return 0;
  while (ReceiveFrame())
    if (!SendReply(INVALID_OPERATION)) break;
  return 0;
}
