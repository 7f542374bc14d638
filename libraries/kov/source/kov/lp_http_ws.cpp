// WebSocket side of the HTTP layer: the server's opening handshake, frames
// as read (reassembled into messages) and as written, and the closing frame.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstring>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/ipc_execution.h"
#include "libraries/kov/source/kov/lp_http.h"

namespace {

// Returns the six-bit value of one character of the + and / alphabet, so 'a' gives 26 and '0'
// gives 52. Anything else gives -1, '=' included, which is why fromBase64 stops at padding before
// calling this.
int base64Value(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 with optional padding; false on any other character.
bool fromBase64(const char* in, size_t n, std::string& out) {
  // On a false return out may already hold part of the bytes, so callers use it only after true.
  out.clear();
  uint32_t acc = 0;
  int bits = 0;
  size_t i = 0;
  for (; i < n && in[i] != '='; ++i) {
    const int v = base64Value(static_cast<unsigned char>(in[i]));
    if (v < 0) return false;
    // At most 12 bits are ever pending; older ones shift out of the unsigned acc harmlessly.
    // "SGk=" shows the flow: S and G give 12 bits, 0x48 goes out and 4 remain; k makes 10, 0x69
    // goes out and the last 2 are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // After the first '=' nothing but '=' may follow; how many there are is not checked.
  for (; i < n; ++i)
    if (in[i] != '=') return false;
  return true;
}

}  // namespace

// Encodes through an OpenSSL filter BIO stacked on a memory BIO. Returns an empty string when
// either cannot be created or the flush fails.
std::string LP_HTTP::toBase64(const unsigned char* bytes, size_t length) {
  BIO* b64 = BIO_new(BIO_f_base64());
  BIO* mem = BIO_new(BIO_s_mem());
  if (!b64 || !mem) {
    BIO_free(b64);
    BIO_free(mem);
    return std::string();
  }
  BIO* chain = BIO_push(b64, mem);
  BIO_write(chain, bytes, static_cast<int>(length));
  std::string out;
  // The flush makes the filter write its last group and the padding; before it the text in mem can
  // be incomplete.
  if (BIO_flush(chain) != 1) {
    Super_Context::printMessage(false, __FILE__, __LINE__, CON_COD_ERR_EXE, -1, nullptr, 0, "%s",
                                "makeKey error on BIO_flush");
  } else {
    char* p = nullptr;
    long n = BIO_get_mem_data(mem, &p);
    // p points into memory owned by mem, so the text is copied before BIO_free_all. The filter
    // breaks its output into lines, and a header value must not contain newlines, hence the erase.
    out.assign(p, static_cast<size_t>(n));
    out.erase(std::remove(out.begin(), out.end(), '\n'), out.end());
  }
  BIO_free_all(chain);
  return out;
}

// Computes the Sec-WebSocket-Accept value. The client's key is hashed as the text it sent, not
// Base64-decoded first; the 20-byte digest becomes 28 characters.
std::string LP_HTTP::makeWSKey(const std::string& key) {
  const std::string text = key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  return toBase64(md, sizeof md);
}

// Checks Origin and Host, answers 101, then switches this object to WebSocket mode and tells the
// encapsulated application with M_SOCKET_ACCEPT. The switch comes only after writeEncoded returns
// CONTEXT_CONTINUE; earlier exits leave m_wsOpen and m_subProtocolType as they were.
Pelum::Context_Evaluate_e LP_HTTP::wsServerHandshaking(Message_t* m, HTTP_Field_s* key) {
  if (!m_origin || m_origin->values.empty()) {
    report(__FILE__, __LINE__, CON_COD_ERR_COM, -4, "server handshaking WebSocket header without field '%s'",
           "Origin");
    return Pelum::CONTEXT_QUIT_OK;
  }
  HTTP_Field_s* host = m_host ? m_host : inpHdrFields().find("host");
  if (!host || host->values.empty()) {
    report(__FILE__, __LINE__, CON_COD_ERR_COM, -5, "server handshaking WebSocket header without field '%s'", "Host");
    return Pelum::CONTEXT_QUIT_OK;
  }
  // A browser lets any page open a WebSocket: only the server's own origin and the site's allowed ones get in.
  const std::string& origin = m_origin->value(0);
  // The match is on the exact text of protocol, "://" and Host, so a port or a difference in
  // letter case counts. Other origins need a site whose getCORS accepts them.
  if (origin != m_Protocol + "://" + host->value(0) && !(m_site && m_site->getCORS(origin))) {
    report(__FILE__, __LINE__, CON_COD_ERR_COM, 403, "server handshaking WebSocket, origin not allowed '%s'",
           origin.c_str());
    return writeHtmlErrorMessage(__FILE__, __LINE__, m, 403, "WebSocket origin not allowed: %s",
                                 encodeForError(origin).c_str());
  }
  m_status = 101;
  m_outConnection = LP_HTTP_UPGRADE;
  m_outHdrFields.add("Upgrade", "WebSocket");
  m_outHdrFields.add("Sec-WebSocket-Location", origin);
  m_outHdrFields.add("Sec-WebSocket-Origin", host->value(0));
  m_outHdrFields.add("Sec-WebSocket-Version", "13");
  m_outHdrFields.add("Sec-WebSocket-Accept", makeWSKey(key->values.empty() ? std::string() : key->value(0)));
  m_compressOutput = INFLATED;
  m_encoded->reset();
  if (makeHttpHeader(0) != 0) return Pelum::CONTEXT_QUIT_OK;
  m_outHdrFields.clear();
  Pelum::Context_Evaluate_e r = writeEncoded(m);
  if (r != Pelum::CONTEXT_CONTINUE) return r;
  m_phase |= KOV_LPP_APP_READY;
  m_phase &= ~static_cast<uint32_t>(KOV_LPP_PRIVATE);
  m_subProtocolType = LPT_WEBSOCKETS;
  m_wsOpen = true;
  m_lpHttpParser.restart();
  // Frame reading must start with no message or frame open, as processWebSocketsMessage relies on
  // these fields from its first byte.
  clearWsState();
  r = callEncapsulated(M_SOCKET_ACCEPT, 0, nullptr, 0, true);
  if (r == Pelum::CONTEXT_CONTINUE) clearTimeBaseForRequest();
  m_lps->pointOnlogicalProtocol(this);
  return r;
}

// Common exit for input that breaks the framing rules. text is a format taking one int. Buffered
// bytes are dropped, because after a bad header the start of the next frame is unknown.
Pelum::Context_Evaluate_e LP_HTTP::wsRefuse(Message_t* m, Logical_Protocol_IO_Status st, long code, const char* text,
                                            int value) {
  report(__FILE__, __LINE__, CON_COD_ERR_COM, code, text, value);
  // The close frame that ends the connection tells the peer why.
  m_wsCloseCode = st == LPIOS_INVALID_PACKET_LENGTH ? 1009 : 1002;
  m_leftOverData->resetBuffer();
  m_smallLeftOver = false;
  clearWsState();
  processError(m, st);
  return Pelum::CONTEXT_QUIT_OK;
}

// Hands one message or control frame to the application. data may be null with size 0, as for a
// close, and may point to a local of the caller, so it is valid only during the call.
Pelum::Context_Evaluate_e LP_HTTP::wsDeliver(Message_t* m, const char* data, uint64_t size) {
  (void)m;
  m_phase &= ~static_cast<uint32_t>(KOV_LPP_PRIVATE);
  if (Super_Context::isLogContextMessageOn())
    Super_Context::log(__FILE__, __LINE__, "websocket callEncapsulated, m_decoded->length(%zu)",
                       static_cast<size_t>(size));
  Pelum::Context_Evaluate_e r = callEncapsulated(M_READ, 0, data, size, true);
  m_lps->pointOnlogicalProtocol(this);
  return r;
}

// Reads frames from the leftover plus the new bytes. A header is parsed only when whole, while
// payload is taken as it comes, with progress kept in the m_ws fields between calls. Each call
// delivers at most one message or control frame; later frames wait in m_leftOverData.
Pelum::Context_Evaluate_e LP_HTTP::processWebSocketsMessage(Message_t* m) {
  if (!m_decoded) m_decoded = new KOV_HTTP_MESSAGE();
  const uint64_t evLen = m->data ? m->NumberOfBytesTransferred : 0;
  const bool fromLeft = m_leftOverData->length > 0;
  if (fromLeft && evLen) m_leftOverData->append(m->data, evLen);
  m_smallLeftOver = false;
  // Taken after the append, which may move the buffer. Once keepRest has run, in and pos no longer
  // match the leftover, so each path returns without reading them again.
  const char* in = fromLeft ? m_leftOverData->data : m->data;
  const uint64_t len = fromLeft ? m_leftOverData->length : evLen;
  uint64_t pos = 0;
  // What follows the frames read so far waits in m_leftOverData.
  auto keepRest = [&](bool small) {
    const uint64_t rest = len - pos;
    if (fromLeft) {
      if (rest == 0)
        m_leftOverData->reset();
      else if (pos)
        m_leftOverData->shiftLeft(pos);
    } else if (rest) {
      m_leftOverData->copy(in + pos, rest);
    } else {
      m_leftOverData->reset();
    }
    // Set only when the bytes kept are too few for a frame header, so that parsing them again
    // without more input would be pointless.
    m_smallLeftOver = small && rest > 0;
  };
  const uint64_t maxMessage = m_parms->maxBodySize > 0 ? static_cast<uint64_t>(m_parms->maxBodySize) : 0;
  for (;;) {
    if (!m_wsInFrame) {
      const uint64_t avail = len - pos;
      // The first two bytes carry the length code and mask bit, without which the header size is
      // unknown.
      if (avail < 2) {
        if (Super_Context::isLogContextMessageOn())
          Super_Context::log(__FILE__, __LINE__, "Websocket message less than 2 bytes, read request");
        keepRest(true);
        return Pelum::CONTEXT_CONTINUE;
      }
      const auto b0 = static_cast<unsigned char>(in[pos]);
      const auto b1 = static_cast<unsigned char>(in[pos + 1]);
      // The handshake agrees on no extension, so the three reserved bits must be zero.
      if (b0 & 0x70)
        return wsRefuse(m, LPIOS_NONZERO_RSV_FLAGS, -9, "invalid message, RSV flags is nonzero, value: %d", b0);
      const int op = b0 & 0x0F;
      if (!(op == 0 || op == 1 || op == 2 || op == 8 || op == 9 || op == 10))
        return wsRefuse(m, LPIOS_UNDEFINED_OP_CODE, -10, "invalid message, invalid operation code: %d", op);
      const bool fin = (b0 & 0x80) != 0;
      const bool masked = (b1 & 0x80) != 0;
      const unsigned p7 = b1 & 0x7F;
      // A second byte of 0xFE means masked with length code 126: 2 + 2 + 4 = 8 header bytes. The
      // largest header is 14.
      const uint64_t hdr = 2 + (p7 == 126 ? 2 : p7 == 127 ? 8 : 0) + (masked ? 4 : 0);
      if (avail < hdr) {
        if (Super_Context::isLogContextMessageOn())
          Super_Context::log(__FILE__, __LINE__, "Websocket message size(%d), less than header size(%d), read request",
                             static_cast<int>(avail), static_cast<int>(hdr));
        keepRest(true);
        return Pelum::CONTEXT_CONTINUE;
      }
      uint64_t plen = p7;
      const auto* h = reinterpret_cast<const unsigned char*>(in + pos + 2);
      // Extended lengths are big-endian: bytes 0x01 0x00 give 256.
      if (p7 == 126) plen = (static_cast<uint64_t>(h[0]) << 8) | h[1];
      if (p7 == 127) {
        plen = 0;
        for (int i = 0; i < 8; ++i) plen = (plen << 8) | h[i];
      }
      const bool control = op >= 8;
      if (control && (plen > 125 || !fin))
        return wsRefuse(m, LPIOS_PROTOCOL_ERROR, -11, "invalid message, control frame fragmented or too long: %d",
                        static_cast<int>(plen > 0x7fffffff ? 0x7fffffff : plen));
      if (m_side == KOV_LP_SERVER_SIDE && !masked)
        return wsRefuse(m, LPIOS_PROTOCOL_ERROR, -12, "invalid message, client frame not masked, opcode: %d", op);
      if (!control) {
        const bool inMessage = m_wsFragments > 0;
        // Opcode 0 is valid only inside an open message, and 1 or 2 only outside one. Control
        // frames skip this check, since they may come between fragments.
        if ((op == 0) != inMessage)
          return wsRefuse(m, LPIOS_PROTOCOL_ERROR, -13, "invalid message, unexpected fragment, opcode: %d", op);
        // Without a limit the bound is what the process could hold; memory is taken as bytes arrive.
        const uint64_t bound = maxMessage ? maxMessage : kovHoldableBytes();
        // plen is tested alone first so that the sum cannot wrap: 2^64-1 plus 10 bytes already
        // counted would come out as 9. m_wsDataLength adds up announced lengths, so an oversized
        // message is refused before its payload is read.
        if (plen > bound || static_cast<uint64_t>(m_wsDataLength) + plen > bound)
          return wsRefuse(m, LPIOS_INVALID_PACKET_LENGTH, -14, "invalid message, message over the maximum size: %d",
                          bound > 0x7fffffff ? 0x7fffffff : static_cast<int>(bound));
        ++m_wsFragments;
        if (op == 0) {
          // The data type stays the one set by the first fragment, since continuation frames carry
          // none.
          m_wsReadOpCode = WSOC_CONTINUATION;
        } else {
          m_wsReadOpCode = WSOC_FIRST_FRAGMENT;
          m_wsReadDataType = op == 1 ? WSDT_TEXT : WSDT_BINARY;
        }
        m_wsIsLastFragment = fin;
        m_wsDataLength += static_cast<int64_t>(plen);
      } else {
        // Control payload has its own buffer, leaving the partial message in m_decoded untouched.
        m_wsControl.clear();
      }
      m_wsFrameOpCode = op;
      m_wsIsMasked = masked;
      // The key is the last four bytes of the header, whatever the length form.
      if (masked) memcpy(m_wsMaskKey, in + pos + hdr - 4, 4);
      m_wsFragLength = static_cast<int64_t>(plen);
      m_wsFragLengthParcial = 0;
      m_wsInFrame = true;
      pos += hdr;
    }
    const bool control = m_wsFrameOpCode >= 8;
    const uint64_t missing = static_cast<uint64_t>(m_wsFragLength - m_wsFragLengthParcial);
    // An empty payload gives take 0 and the frame completes in this same pass.
    const uint64_t take = len - pos < missing ? len - pos : missing;
    // Space is reserved for the bytes at hand, not the announced length; the extra 64 also covers
    // the terminating zero written below.
    if (!control && !m_decoded->tryReserve(m_decoded->length + take + 64))
      return wsRefuse(m, LPIOS_INVALID_PACKET_LENGTH, -14, "invalid message, message over the maximum size: %d",
                      static_cast<int>(m_decoded->length > 0x7fffffff ? 0x7fffffff : m_decoded->length));
    for (uint64_t i = 0; i < take; ++i) {
      char c = in[pos + i];
      // The key index counts from the start of the frame's payload, not of this read: with 5 bytes
      // already done, the next uses key byte 1.
      if (m_wsIsMasked) c = static_cast<char>(c ^ m_wsMaskKey[(m_wsFragLengthParcial + i) % 4]);
      if (control)
        m_wsControl += c;
      else
        m_decoded->data[m_decoded->length + i] = c;
    }
    if (!control) {
      m_decoded->length += take;
      m_decoded->data[m_decoded->length] = 0;
    }
    pos += take;
    m_wsFragLengthParcial += static_cast<int64_t>(take);
    if (m_wsFragLengthParcial < m_wsFragLength) {
      keepRest(false);
      const uint64_t still = static_cast<uint64_t>(m_wsFragLength - m_wsFragLengthParcial);
      // Asks for what the frame still lacks, but never less than READ_SIZE nor more than
      // KOV_LP_MAX_READ.
      m_calcReadSize = still > KOV_LP_MAX_READ ? KOV_LP_MAX_READ : still > READ_SIZE ? still : READ_SIZE;
      if (Super_Context::isLogContextMessageOn())
        Super_Context::log(__FILE__, __LINE__, "Websocket read request(%zu)", static_cast<size_t>(m_calcReadSize));
      return Pelum::CONTEXT_CONTINUE;
    }
    m_wsInFrame = false;
    m_wsFragLength = m_wsFragLengthParcial = 0;
    m_calcReadSize = READ_SIZE;
    if (control) {
      keepRest(false);
      if (m_wsFrameOpCode == 8) {
        m_phase |= KOV_LPP_PRIVATE;
        // With our own close already under way, the peer's close is neither delivered nor answered
        // again.
        if (currentPhase(KOV_LPP_CLOSING)) return Pelum::CONTEXT_CONTINUE;
        m_wsReadOpCode = WSOC_CLOSE;
        m_wsReadDataType = WSDT_UNDEFINED;
        Pelum::Context_Evaluate_e r = wsDeliver(m, nullptr, 0);
        if (r == Pelum::CONTEXT_QUIT_WITH_ERROR) return r;
        return sendWsCloseMessage();
      }
      // A ping or pong between the fragments of a message is delivered on its own; the message goes on.
      const WebSockets_OpCode savedOp = m_wsReadOpCode;
      const WebSockets_Data_Type savedType = m_wsReadDataType;
      const bool savedFin = m_wsIsLastFragment;
      m_wsReadOpCode = m_wsFrameOpCode == 9 ? WSOC_PING : WSOC_PONG;
      m_wsReadDataType = WSDT_UNDEFINED;
      m_wsIsLastFragment = true;
      // A copy, so the bytes passed to the application do not depend on m_wsControl, which is
      // cleared for the next control frame.
      const std::string payload = m_wsControl;
      m_wsControl.clear();
      Pelum::Context_Evaluate_e r = wsDeliver(m, payload.data(), payload.size());
      if (m_wsFragments > 0) {
        m_wsReadOpCode = savedOp;
        m_wsReadDataType = savedType;
        m_wsIsLastFragment = savedFin;
      }
      if (r == Pelum::CONTEXT_CONTINUE) clearTimeBaseForRequest();
      return r;
    }
    if (!m_wsIsLastFragment) continue;  // the next frame of this message may be here already
    keepRest(false);
    const char* msg = m_decoded->data;
    uint64_t msgLen = m_decoded->length;
    std::string decoded;
    // A text message holding a Base64 data URL is delivered as its decoded bytes, still typed as
    // text. In "data:text/plain;base64,SGk=" the marker is at 15, decoding starts at 23 and gives
    // "Hi". The marker must start by offset 49, hence the 57-byte window; if it is absent or
    // decoding fails, the original text is delivered.
    if (m_wsReadDataType == WSDT_TEXT && msgLen > 13 && memcmp(msg, "data:", 5) == 0) {
      const char* b = static_cast<const char*>(memmem(msg, msgLen < 57 ? msgLen : 57, ";base64,", 8));
      if (b && b - msg >= 5 && b - msg <= 49 && fromBase64(b + 8, msgLen - static_cast<uint64_t>(b + 8 - msg), decoded)) {
        msg = decoded.data();
        msgLen = decoded.size();
      }
    }
    Pelum::Context_Evaluate_e r = wsDeliver(m, msg, msgLen);
    clearTimeBaseForRequest();
    // Cleared after delivery, because msg can point into m_decoded and the m_ws fields describe
    // the message being delivered.
    clearWsState();
    return r;
  }
}

// Builds one frame in m_encoded from m_writeOpCode and m_writeLastFragment. data must not point
// into m_encoded, which is overwritten. Returns -1 when no random mask key can be had; nothing
// must be sent then.
int LP_HTTP::encodeWS(const char* data, uint64_t size) {
  const bool mask = m_side == KOV_LP_CLIENT_SIDE;
  // Payloads of 125, 126 and 65536 bytes need 2, 4 and 10 header bytes, plus 4 for a client's mask
  // key.
  const uint64_t hdr = (size <= 125 ? 2 : size <= 0xFFFF ? 4 : 10) + (mask ? 4 : 0);
  m_encoded->reset();
  m_encoded->verifySpace(size + hdr);
  auto* p = reinterpret_cast<unsigned char*>(m_encoded->data);
  int op = 0;
  switch (m_writeOpCode) {
    case WSOC_TEXT: op = 1; break;
    case WSOC_BINARY: op = 2; break;
    case WSOC_CLOSE: op = 8; break;
    case WSOC_PING: op = 9; break;
    case WSOC_PONG: op = 10; break;
    default: op = 0; break;
  }
  p[0] = static_cast<unsigned char>((m_writeLastFragment ? 0x80 : 0) | op);
  size_t i = 1;
  const unsigned char maskBit = mask ? 0x80 : 0;
  if (size <= 125) {
    p[i++] = static_cast<unsigned char>(maskBit | size);
  } else if (size <= 0xFFFF) {
    p[i++] = maskBit | 126;
    // High byte first: size 300 is written as 126, 0x01, 0x2C.
    p[i++] = static_cast<unsigned char>(size >> 8);
    p[i++] = static_cast<unsigned char>(size);
  } else {
    p[i++] = maskBit | 127;
    for (int k = 7; k >= 0; --k) p[i++] = static_cast<unsigned char>(size >> (8 * k));
  }
  unsigned char key[4] = {0, 0, 0, 0};
  if (mask) {
    // A client masks every frame with a key of its own (RFC 6455): a fixed key would defeat the masking.
    if (!randomBytes(key, 4)) return -1;
    memcpy(p + i, key, 4);
    i += 4;
  }
  for (uint64_t k = 0; k < size; ++k) p[i + k] = static_cast<unsigned char>(data[k]) ^ (mask ? key[k % 4] : 0);
  m_encoded->length = i + size;
  return 0;
}

// Sends the closing frame once: the phase moves from CONNECTED to CLOSING before the write, so a
// further call returns at the first check.
Pelum::Context_Evaluate_e LP_HTTP::sendWsCloseMessage() {
  if (!currentPhase(KOV_LPP_CONNECTED)) return Pelum::CONTEXT_CONTINUE;
  m_phase |= KOV_LPP_CLOSING;
  m_phase &= ~static_cast<uint32_t>(KOV_LPP_CONNECTED);
  // encodeWS reads its opcode and last-fragment flag from members, so the application's settings
  // are saved here and restored after the frame is built.
  const WebSockets_OpCode op = m_writeOpCode;
  const bool fin = m_writeLastFragment;
  m_writeOpCode = WSOC_CLOSE;
  m_writeLastFragment = true;
  // The status goes high byte first: 1002 becomes 0x03 0xEA. The member then returns to 1000,
  // normal closure.
  const char status[2] = {static_cast<char>(m_wsCloseCode >> 8), static_cast<char>(m_wsCloseCode & 0xFF)};
  m_wsCloseCode = 1000;
  int r = encodeWS(status, 2);
  m_writeOpCode = op;
  m_writeLastFragment = fin;
  if (r == 0) r = m_lps->HandleWrite(m_encoded->data, m_encoded->length, this);
  m_encoded->reset();
  if (r != 0) return Pelum::CONTEXT_QUIT_WITH_ERROR;
  // The connection ends when this frame's write completes (onWrite), or by the handle's close notification.
  if (m_handle && m_handle->lingerTimeout > 0)
    if (auto* ctx = dynamic_cast<Context_t*>(m_ctx)) m_handle->fireCloseNotification(ctx);
  return Pelum::CONTEXT_CONTINUE;
}
