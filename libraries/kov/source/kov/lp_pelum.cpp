/*
 * Packs outgoing bytes into frames held in m_encoded and rebuilds incoming frames in m_decoded
 * before passing them up the layer stack. Reads reach onRecv through evaluate; bytes beyond the
 * current frame wait in m_leftOverData until a later read request has them fed back through a
 * zero-byte read. m_inFrame and m_dataLength carry a half-received frame from one read to the
 * next. A header that fails the checks goes to refuse, which drops that state and returns a quit
 * result.
 */
#include "libraries/kov/source/kov/lp_pelum.h"

#include <atomic>
#include <cstring>
#include <string>

#include "libraries/kov/source/common/log/log.h"

namespace {
// One limit shared by the whole process, by default 64 << 20 = 67108864 bytes. It is atomic, so
// one thread may set it while others parse. A change affects headers parsed afterwards, not a
// frame already being collected.
std::atomic<uint64_t> g_maxFrame{64ull << 20};
}

void LP_PELUM::setMaxFrameSize(uint64_t bytes) { g_maxFrame = bytes; }
uint64_t LP_PELUM::maxFrameSize() { return g_maxFrame; }

LP_PELUM::LP_PELUM(LP_Interface* lpi)
    : Logical_Protocol(lpi), m_encoded(new KOV_WS_BUFFER()), m_leftOverData(new KOV_WS_BUFFER()) {
  m_calcReadSize = READ_SIZE;
}

LP_PELUM::~LP_PELUM() {
  delete m_encoded;
  delete m_decoded;
  delete m_leftOverData;
}

int LP_PELUM::encode(const char* data, uint64_t size) {
  // Picks the narrowest width that holds size. A size of 300 gives n = 2 and the header bytes 02
  // 01 2C; an empty payload still gets a header, 01 00.
  unsigned n = size <= 0xFFu ? 1 : size <= 0xFFFFu ? 2 : size <= 0xFFFFFFFFu ? 4 : 8;
  m_encoded->allocBuffer(size + n + 1);
  char* p = m_encoded->data;
  p[0] = static_cast<char>(n);
  for (unsigned i = 0; i < n; ++i) p[1 + i] = static_cast<char>((size >> (8 * (n - 1 - i))) & 0xFF);
  if (size) memcpy(p + 1 + n, data, size);
  m_encoded->length = size + n + 1;
  return 0;
}

Pelum::Context_Evaluate_e LP_PELUM::evaluate(Message_t* m) {
  if (Super_Context::isLogLpMessageOn()) Super_Context::logMessageStatic(__FILE__, __LINE__, m, "pelum evaluate");
  m_encoded->resetBuffer();
  switch (m->type) {
    case M_SOCKET_ACCEPT:
    case M_SOCKET_CONNECT:
      // This layer has no handshake of its own, so it is connected and ready for the application
      // as soon as the socket is.
      m_phase = KOV_LPP_CONNECTED | KOV_LPP_APP_READY;
      return callEncapsulated(m, true);
    case M_WRITE:
      if (m->IoResult) return processError(m, m->IoResult);
      if (currentPhase(KOV_LPP_HANDSHAKING)) return Pelum::CONTEXT_CONTINUE;
      if (currentPhase(KOV_LPP_APP_READY)) return callEncapsulated(m, true);
      m_phase |= KOV_LPP_APP_READY;
      return Pelum::CONTEXT_CONTINUE;
    case M_READ: return onRecv(m);
    default: return callEncapsulated(m, true);
  }
}

Pelum::Context_Evaluate_e LP_PELUM::refuse(Message_t* m, int64_t width, uint64_t messageLength) {
  if (Super_Context::isLogMessageOn()) {
    Super_Context::log(__FILE__, __LINE__, "invalid data length: %d, leftover length: %d, message length: %d",
                       static_cast<int>(width), static_cast<int>(m_leftOverData->length),
                       static_cast<int>(messageLength));
    if (m_leftOverData->length)
      Super_Context::log(__FILE__, __LINE__, "leftover data:\n%.*s",
                         static_cast<int>(m_leftOverData->length < 80 ? m_leftOverData->length : 80),
                         m_leftOverData->data);
    if (messageLength && m->data)
      Super_Context::log(__FILE__, __LINE__, "Message data:\n%.*s",
                         static_cast<int>(messageLength < 80 ? messageLength : 80), m->data);
  }
  KOV_LOG(LEVEL_ERROR, 'E', "LPT") << ctxPrefix() << "invalid data length: " << width
                                   << ", leftover length: " << m_leftOverData->length
                                   << ", message length: " << messageLength;
  // Emptied after the logging above, which still reads it. No half-parsed frame may survive a
  // refusal.
  m_leftOverData->resetBuffer();
  if (m_decoded) m_decoded->reset();
  m_inFrame = false;
  processError(m, LPIOS_PELUM_INVALID_DATA_LENGTH);
  return Pelum::CONTEXT_QUIT_OK;
}

Pelum::Context_Evaluate_e LP_PELUM::onRecv(Message_t* m) {
  const uint64_t msgLen = m->data ? m->NumberOfBytesTransferred : 0;
  // Zero new bytes is normal when leftovers are being replayed; it means quit when nothing is
  // waiting either.
  if (msgLen == 0 && m_leftOverData->length == 0) return Pelum::CONTEXT_QUIT_OK;
  const char* input;
  uint64_t inputLen;
  if (m_leftOverData->length) {
    m_leftOverData->append(m->data, msgLen);
    input = m_leftOverData->data;
    inputLen = m_leftOverData->length;
  } else {
    input = m->data;
    inputLen = msgLen;
  }
  uint64_t pos = 0;
  if (!m_decoded) m_decoded = new KOV_WS_BUFFER();
  if (!m_inFrame) {
    const auto n = static_cast<unsigned char>(input[0]);
    m_dataLength = n;
    pos = static_cast<uint64_t>(n) + 1;
    // The header itself can be split between reads. With 02 01 received, pos is 3 and inputLen 2,
    // so the bytes are kept and another read is asked for. If leftovers exist, input already
    // points at them and no copy is needed.
    if (inputLen < pos) {
      if (m_leftOverData->length == 0) m_leftOverData->copy(input, inputLen);
      return read(m);
    }
    if (n != 1 && n != 2 && n != 4 && n != 8) return refuse(m, n, msgLen);
    uint64_t len = 0;
    for (unsigned i = 0; i < n; ++i) len = (len << 8) | static_cast<unsigned char>(input[1 + i]);
    // A peer's announcement is bounded; its bytes take memory only as they arrive.
    if (len > maxFrameSize() || len > kovHoldableBytes()) return refuse(m, n, msgLen);
    m_dataLength = static_cast<int64_t>(len);
    m_decoded->allocBuffer(len < READ_SIZE ? len : READ_SIZE);
    m_inFrame = true;
  }
  const uint64_t lacking = static_cast<uint64_t>(m_dataLength) - m_decoded->length;
  const uint64_t avail = inputLen - pos;
  const uint64_t take = avail < lacking ? avail : lacking;
  if (!m_decoded->tryReserve(m_decoded->length + take)) return refuse(m, 0, msgLen);
  m_decoded->append(input + pos, take);
  const uint64_t remaining = avail - take;
  // The input may lie inside m_leftOverData itself. When the frame is still incomplete, take used
  // up all of avail, so the leftovers are empty here.
  if (remaining)
    m_leftOverData->copyTail(input, inputLen, remaining);
  else
    m_leftOverData->resetBuffer();
  if (m_decoded->length < static_cast<uint64_t>(m_dataLength)) {
    m_calcReadSize = lacking > KOV_LP_MAX_READ ? KOV_LP_MAX_READ : lacking;
    return read(m);
  }
  m_calcReadSize = READ_SIZE;
  // Cleared before the payload goes up, so the next onRecv starts at a header. The message borrows
  // m_decoded's bytes, hence the reset after the call returns.
  m_inFrame = false;
  Pelum::Context_Evaluate_e r = callEncapsulated(M_READ, 0, m_decoded->data, m_decoded->length, true);
  m_decoded->reset();
  return r;
}
