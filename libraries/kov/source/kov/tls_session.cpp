/*
 * Runs TLS over memory instead of a socket, sitting between a transport that moves encrypted bytes
 * and an encapsulated protocol that sees plain ones. Received ciphertext goes through bioWrite
 * into m_bioRecv, and sslRead decrypts it into m_sslReadBuf. Outgoing plaintext goes through
 * sslWrite into m_bioSend, and bioRead collects the ciphertext in m_bioReadBuf for HandleWrite.
 * evaluate dispatches each I/O event by type and by m_phase, which moves from handshaking to
 * connected. After a step that may make OpenSSL produce output, m_bioSend has to be drained, or
 * the peer waits for bytes that never leave memory.
 */
#include "libraries/kov/source/kov/tls_session.h"

#include <openssl/err.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/tls_context.h"

// Gives the number with its name for the log, so that SSL_ERROR_WANT_READ becomes "2
// [SSL_ERROR_WANT_READ]". A code outside the switch keeps its number and gets the default text.
std::string sslErrorName(int e) {
  const char* n;
  switch (e) {
    case SSL_ERROR_NONE: n = "SSL_ERROR_NONE"; break;
    case SSL_ERROR_SSL: n = "SSL_ERROR_SSL"; break;
    case SSL_ERROR_WANT_READ: n = "SSL_ERROR_WANT_READ"; break;
    case SSL_ERROR_WANT_WRITE: n = "SSL_ERROR_WANT_WRITE"; break;
    case SSL_ERROR_WANT_X509_LOOKUP: n = "SSL_ERROR_WANT_X509_LOOKUP"; break;
    case SSL_ERROR_SYSCALL: n = "SSL_ERROR_SYSCALL"; break;
    case SSL_ERROR_ZERO_RETURN: n = "SSL_ERROR_ZERO_RETURN"; break;
    default: n = "SSL error not listed"; break;
  }
  return std::to_string(e) + " [" + n + "]";
}

// Wanting more input or output is normal with memory BIOs, and SSL_ERROR_ZERO_RETURN is the peer's
// orderly end of its TLS stream, so none of these ends the session here. Whatever is not in this
// list counts as fatal, including SSL_ERROR_WANT_X509_LOOKUP.
bool KOV_SSL_Session::isFatalError(int e) {
  return !(e == SSL_ERROR_NONE || e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE || e == SSL_ERROR_ZERO_RETURN);
}

// A null context or a failed newSession leaves m_ssl null. The constructor cannot report that, so
// evaluate tests m_ssl and turns the first event into a protocol error.
KOV_SSL_Session::KOV_SSL_Session(LP_Interface* lpi, KOV_SSL_Context* ctx) : Logical_Protocol(lpi), m_kov_ssl_ctx(ctx) {
  m_calcReadSize = READ_STEP;
  m_ssl = ctx ? ctx->newSession() : nullptr;
  if (!m_ssl) return;
  m_bioRecv = BIO_new(BIO_s_mem());
  m_bioSend = BIO_new(BIO_s_mem());
  // SSL_set_bio hands both BIOs over to the session: m_bioRecv is what it reads from, m_bioSend
  // what it writes to. From here on SSL_free releases them, so the destructor must not free them
  // again.
  SSL_set_bio(m_ssl, m_bioRecv, m_bioSend);
}

KOV_SSL_Session::~KOV_SSL_Session() {
  if (m_ssl) SSL_free(m_ssl);
}

// Input can wait in three places: decrypted bytes in m_sslReadBuf, ciphertext in m_bioRecv, and
// plaintext of an already opened record inside OpenSSL. The transport will raise no new event for
// any of them, since the bytes have already left the network.
bool KOV_SSL_Session::haveLeftOverData() {
  bool r = m_sslReadBuf.length > 0 || (m_ssl && (BIO_pending(m_bioRecv) > 0 || SSL_pending(m_ssl) > 0));
  if (r && Super_Context::isLogLpMessageOn()) {
    // Clearing the message makes logControls take its form without message ids, because this call
    // does not belong to a particular message.
    m_Message = nullptr;
    logControls(__FILE__, __LINE__, "haveLeftOverData");
  }
  return r;
}

// Logs the fill of both BIOs and of the buffers beside them: m_sslReadBuf is shown with the
// receive side, m_bioReadBuf with the send side. The test of m_ssl also protects the BIO pointers,
// which the constructor sets only when a session exists.
void KOV_SSL_Session::logControls(const char* file, int line, const char* command) {
  if (!Super_Context::isLogLpMessageOn() || !m_ssl) return;
  const char* hs = SSL_is_init_finished(m_ssl) ? "" : ", on handshaking";
  if (m_Message)
    Super_Context::log(file, line,
                       "\ncontext(%llu), handle(%llu), message(%llu), SSL Session: %p%s\n\tBio Controls %s\n\t\tBio Recv: "
                       "buffer size = %llu, BIO_pending = %d, BIO_ctrl_pending = %d, BIO_wpending = %d, "
                       "BIO_ctrl_wpending = %d\n\t\tBio Send: buffer size = %llu, BIO_pending = %d, BIO_ctrl_pending = "
                       "%d, BIO_wpending = %d, BIO_ctrl_wpending = %d\n",
                       (unsigned long long)(m_ctx ? m_ctx->id() : 0), (unsigned long long)m_Message->Handle_id,
                       (unsigned long long)m_Message->m_id, (void*)m_ssl, hs, command,
                       (unsigned long long)m_sslReadBuf.length, (int)BIO_pending(m_bioRecv),
                       (int)BIO_ctrl_pending(m_bioRecv), (int)BIO_wpending(m_bioRecv), (int)BIO_ctrl_wpending(m_bioRecv),
                       (unsigned long long)m_bioReadBuf.length, (int)BIO_pending(m_bioSend),
                       (int)BIO_ctrl_pending(m_bioSend), (int)BIO_wpending(m_bioSend), (int)BIO_ctrl_wpending(m_bioSend));
  else
    Super_Context::log(file, line,
                       "\ncontext(%llu), SSL Session: %p%s\n\tBio Controls %s\n\t\tBio Recv: buffer size = %llu, "
                       "BIO_pending = %d, BIO_ctrl_pending = %d, BIO_wpending = %d, BIO_ctrl_wpending = %d\n\t\tBio "
                       "Send: buffer size = %llu, BIO_pending = %d, BIO_ctrl_pending = %d, BIO_wpending = %d, "
                       "BIO_ctrl_wpending = %d\n",
                       (unsigned long long)(m_ctx ? m_ctx->id() : 0), (void*)m_ssl, hs, command,
                       (unsigned long long)m_sslReadBuf.length, (int)BIO_pending(m_bioRecv),
                       (int)BIO_ctrl_pending(m_bioRecv), (int)BIO_wpending(m_bioRecv), (int)BIO_ctrl_wpending(m_bioRecv),
                       (unsigned long long)m_bioReadBuf.length, (int)BIO_pending(m_bioSend),
                       (int)BIO_ctrl_pending(m_bioSend), (int)BIO_wpending(m_bioSend), (int)BIO_ctrl_wpending(m_bioSend));
}

// Empties OpenSSL's error queue into the log, oldest entry first, under a printf-style description
// of the failed call, cut to 128 characters. It returns m_sslError unchanged, so SSL_get_error
// must have run before, while the queue was still full.
int KOV_SSL_Session::verifySSLError(const char* file, int line, int, const char* command, ...) {
  char cmd[129];
  va_list ap;
  va_start(ap, command);
  vsnprintf(cmd, sizeof cmd, command, ap);
  va_end(ap);
  std::string block = "SSL Execution error:\n>>>>>\n";
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "line=" << line << " cmd=[" << cmd << "] error=" << e << " msg=[" << text
                                     << "]";
    block += text;
    block += "\n";
  }
  if (Super_Context::isLogLpMessageOn()) Super_Context::log(file, line, "%s<<<<<\n", block.c_str());
  ERR_clear_error();
  return m_sslError;
}

// Queues received ciphertext for the session; nothing is decrypted until sslRead runs. A size of 0
// succeeds without touching the BIO. On failure, chunks written earlier stay in m_bioRecv.
bool KOV_SSL_Session::bioWrite(const char* data, uint64_t size) {
  uint64_t done = 0;
  while (done < size) {
    // BIO_write takes an int length, so one call gets at most 0x40000000 bytes (1 GiB). A buffer
    // of 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    uint64_t chunk = size - done > 0x40000000u ? 0x40000000u : size - done;
    int n = BIO_write(m_bioRecv, data + done, static_cast<int>(chunk));
    if (n <= 0) {
      if (BIO_should_retry(m_bioRecv)) KOV_LOG(LEVEL_WARNING, 'W', "KSS") << "bioWrite: *** warning, should retry in BIO_write";
      unsigned long e;
      while ((e = ERR_get_error()) != 0) {
        char text[256];
        ERR_error_string_n(e, text, sizeof text);
        KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "bioWrite: error " << e << " [" << text << "]";
      }
      return false;
    }
    done += static_cast<uint64_t>(n);
  }
  logControls(__FILE__, __LINE__, "BIO_write");
  return true;
}

// Moves the ciphertext OpenSSL has produced from m_bioSend to m_bioReadBuf. True means only that
// nothing failed: with an empty BIO the buffer is reset and the result is still true, so callers
// look at m_bioReadBuf.length before they send.
bool KOV_SSL_Session::bioRead() {
  int pending = BIO_pending(m_bioSend);
  if (pending < 0) KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "error, BIO in invalid state";
  if (pending <= 0) {
    m_bioReadBuf.resetBuffer();
    return true;
  }
  m_bioReadBuf.allocBuffer(static_cast<uint64_t>(pending));
  int n = BIO_read(m_bioSend, m_bioReadBuf.data, static_cast<int>(m_bioReadBuf.allocated));
  if (n > 0) {
    m_bioReadBuf.length = static_cast<uint64_t>(n);
    logControls(__FILE__, __LINE__, "BIO_read");
    return true;
  }
  if (BIO_should_retry(m_bioSend)) return true;
  KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "bioRead: error, BIO_should_retry returned false";
  unsigned long e;
  while ((e = ERR_get_error()) != 0) {
    char text[256];
    ERR_error_string_n(e, text, sizeof text);
    KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "*** error [" << e << "] for ctx:" << (m_ctx ? -(long long)m_ctx->id() : 0)
                                     << " in BIO_read: [" << text << "]";
  }
  return false;
}

// Encrypts into m_bioSend; the result still has to be fetched with bioRead. True means either that
// the bytes were taken or that they were kept in m_pendingWrite, so a caller must not submit them
// again.
bool KOV_SSL_Session::sslWrite(const char* data, uint64_t size) {
  int n = SSL_write(m_ssl, data, static_cast<int>(size));
  if (n > 0 && static_cast<uint64_t>(n) == size) {
    logControls(__FILE__, __LINE__, "SSL_write ok");
    return true;
  }
  m_sslError = SSL_get_error(m_ssl, n);
  if (isFatalError(m_sslError)) {
    KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "sslWrite fatal error " << sslErrorName(m_sslError);
    logControls(__FILE__, __LINE__, "SSL_write error");
    verifySSLError(__FILE__, __LINE__, n, "SSL_write, size: %d", static_cast<int>(size));
    return false;
  }
  KOV_LOG(LEVEL_WARNING, 'W', "KSS") << "sslWrite non-fatal error " << sslErrorName(m_sslError);
  // SSL_get_error also looks at the thread's error queue. An entry left behind here could make a
  // later, harmless result look like SSL_ERROR_SSL.
  ERR_clear_error();
  // The session took nothing: keep the bytes and write them again once it can.
  m_pendingWrite.append(data, size);
  return true;
}

// Decrypts what m_bioRecv holds and, while the handshake is unfinished, also drives it, because
// SSL_read performs handshake steps itself. True does not promise data: on a non-fatal result
// m_sslReadBuf keeps its length and m_sslError tells what the session waits for. A successful read
// leaves m_sslError at its older value.
bool KOV_SSL_Session::sslRead() {
  if (m_sslReadBuf.length)
    KOV_LOG(LEVEL_WARNING, 'W', "KSS") << "sslRead: WARNING before SSL_read sslReadBuf not empty sslReadBuf="
                                       << to_string(m_sslReadBuf);
  // Bytes already held stay in front; the read goes after them.
  uint64_t room = m_sslReadBuf.allocated - m_sslReadBuf.length;
  if (room == 0) {
    // With 4096 bytes allocated and 4096 held, room is 0 and SSL_read could deliver nothing, so
    // space for at least one more byte is requested and room is computed again.
    m_sslReadBuf.verifySpace(1);
    room = m_sslReadBuf.allocated - m_sslReadBuf.length;
  }
  // One call returns the plaintext of at most one record. If two records have arrived, the second
  // stays in m_bioRecv, where haveLeftOverData finds it.
  int n = SSL_read(m_ssl, m_sslReadBuf.data + m_sslReadBuf.length, static_cast<int>(room));
  if (n > 0) {
    m_sslReadBuf.length += static_cast<uint64_t>(n);
    return true;
  }
  // errno is saved at once, since the OpenSSL and logging calls that follow may change it before
  // it is logged.
  int sysErr = errno;
  m_sslError = SSL_get_error(m_ssl, n);
  if (!isFatalError(m_sslError)) {
    ERR_clear_error();
    return true;
  }
  KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "sslRead fatal error " << sslErrorName(m_sslError);
  logControls(__FILE__, __LINE__, "SSL_read error");
  verifySSLError(__FILE__, __LINE__, n, "SSL_read, alocated: %d", static_cast<int>(m_sslReadBuf.allocated));
  if (Super_Context::isLogLpMessageOn())
    Super_Context::log(__FILE__, __LINE__, "SSL_read, invalid handle ignored: phase %d, %s, result: %d, system error %d, error: %d",
                       static_cast<int>(m_phase), phaseName().c_str(), 0, sysErr, m_sslError);
  m_sslReadBuf.reset();
  return false;
}

// Encrypts application data and leaves the ciphertext in m_bioReadBuf without sending it. A return
// of 0 can come with an empty buffer when sslWrite had to keep the bytes. Failures are returned
// and also stored in the interface's status.
int KOV_SSL_Session::encode(const char* data, uint64_t size) {
  m_phase |= KOV_LPP_APP_READY;
  if (!sslWrite(data, size)) {
    m_lpInterface->status = LPIOS_SSL_WRITE_ERROR;
    return LPIOS_SSL_WRITE_ERROR;
  }
  if (!bioRead()) {
    m_lpInterface->status = LPIOS_BIO_READ_ERROR;
    return LPIOS_BIO_READ_ERROR;
  }
  return 0;
}

// Retries the kept plaintext, then sends whatever ciphertext is waiting, including messages
// OpenSSL generated by itself. It returns 0 when there was nothing to do, otherwise an LPIOS code
// or the result of HandleWrite.
int KOV_SSL_Session::flushPending() {
  if (!m_pendingWrite.empty()) {
    std::string data;
    // The kept bytes are moved out first because sslWrite appends to m_pendingWrite when it is
    // refused again. Without the swap, 100 kept bytes would become 200 and be sent twice.
    data.swap(m_pendingWrite);
    if (!sslWrite(data.data(), data.size())) return LPIOS_SSL_WRITE_ERROR;
  }
  if (BIO_pending(m_bioSend) <= 0) return 0;
  if (!bioRead()) return LPIOS_BIO_READ_ERROR;
  if (m_bioReadBuf.length == 0) return 0;
  return m_lps->HandleWrite(m_bioReadBuf.data, m_bioReadBuf.length, this);
}

// Entry point for the events of a connection. An I/O error is handled before the session is
// touched, and event types without a case of their own go straight to the encapsulated protocol.
Pelum::Context_Evaluate_e KOV_SSL_Session::evaluate(Message_t* m) {
  if (Super_Context::isLogLpMessageOn())
    Super_Context::logMessage(__FILE__, __LINE__, m->type, m->IoResult, m->NumberOfBytesTransferred, nullptr, m->m_id,
                              m_handle, m_ctx ? m_ctx->id() : 0, m_ctx);
  m_Message = m;
  Pelum::Context_Evaluate_e r;
  if (m->IoResult) {
    KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "evaluate: error=" << m->IoResult;
    r = processError(m, m->IoResult);
  } else if (!m_ssl) {
    // No session could be made for this connection: it cannot go on.
    r = processError(m, LPIOS_PROTOCOL_ERROR);
  } else {
    switch (m->type) {
      case M_SOCKET_ACCEPT: r = onAccept(m); break;
      case M_SOCKET_CONNECT: r = onConnect(m); break;
      case M_READ: r = currentPhase(KOV_LPP_CONNECTED) ? onRecvConnected(m) : onRecvHandshaking(m); break;
      case M_WRITE: r = onSend(m); break;
      default: r = callEncapsulated(m, true); break;
    }
  }
  // Once the connection is not to continue, decrypted bytes have no receiver left, so they are
  // dropped and do not count in haveLeftOverData.
  if (r != Pelum::CONTEXT_CONTINUE) m_sslReadBuf.reset();
  if (log_kov::debug()) KOV_LOG(LEVEL_DEBUG, 'D', "KSS") << "evaluate result=" << r;
  return r;
}

// The server speaks second in TLS, so it only takes its role and waits for the client's first
// message. Assigning m_phase, rather than adding a flag, removes connected or ready flags of
// earlier use.
Pelum::Context_Evaluate_e KOV_SSL_Session::onAccept(Message_t* m) {
  m_phase = KOV_LPP_HANDSHAKING;
  SSL_set_accept_state(m_ssl);
  Pelum::Context_Evaluate_e r = read(m);
  if (r != Pelum::CONTEXT_CONTINUE)
    KOV_LOG(LEVEL_ERROR, 'E', "KSS") << ctxPrefix() << "[KOV_SSL] error in first read after onAccept";
  return r;
}

Pelum::Context_Evaluate_e KOV_SSL_Session::onConnect(Message_t* m) {
  m_phase = KOV_LPP_HANDSHAKING;
  SSL_set_connect_state(m_ssl);
  // Nothing has been received yet; this read is made for its side effect. It starts the handshake,
  // which puts the ClientHello in m_bioSend and ends in SSL_ERROR_WANT_READ, and sslRead reports
  // that as success. When the write completes, onSend asks for the server's answer.
  if (!sslRead()) return processError(m, m_sslError);
  if (!bioRead()) return processError(m, LPIOS_BIO_READ_ERROR);
  if (m_bioReadBuf.length == 0) {
    KOV_LOG(LEVEL_WARNING, 'W', "KSS") << "onConnect sem nada para enviar...";
    return Pelum::CONTEXT_CONTINUE;
  }
  int r = m_lps->HandleWrite(m_bioReadBuf.data, m_bioReadBuf.length, this);
  return r == 0 ? Pelum::CONTEXT_CONTINUE : processError(m, r);
}

// Switches to the connected phase and only now passes the accept or connect event to the
// encapsulated protocol, which therefore never starts talking before encryption is in place. The
// phase is changed first because that protocol may write from within the call.
Pelum::Context_Evaluate_e KOV_SSL_Session::handshakeDone(const char* where) {
  m_phase = (m_phase & ~static_cast<uint32_t>(KOV_LPP_HANDSHAKING)) | KOV_LPP_CONNECTED | KOV_LPP_APP_READY;
  if (Super_Context::isLogLpMessageOn()) Super_Context::log(__FILE__, __LINE__, "%s", where);
  return callEncapsulated(m_side == KOV_LP_SERVER_SIDE ? M_SOCKET_ACCEPT : M_SOCKET_CONNECT, 0, nullptr, 0, true);
}

// One handshake step: feed the input, let sslRead advance the handshake, send the answer.
// Application data that came with the peer's last handshake message may already be decrypted into
// m_sslReadBuf; onRecvConnected hands it on at a read event without data.
Pelum::Context_Evaluate_e KOV_SSL_Session::onRecvHandshaking(Message_t* m) {
  if (m->data && m->NumberOfBytesTransferred && !bioWrite(m->data, m->NumberOfBytesTransferred)) {
    KOV_LOG(LEVEL_ERROR, 'E', "KSS") << ctxPrefix() << "[KOV_SSL] onRecvHandshaking: error after bioWrite";
    return processError(m, LPIOS_BIO_WRITE_ERROR);
  }
  if (!sslRead()) {
    KOV_LOG(LEVEL_ERROR, 'E', "KSS") << ctxPrefix() << "[KOV_SSL] onRecvHandshaking: error after sslRead";
    return processError(m, m_sslError);
  }
  if (!bioRead()) {
    KOV_LOG(LEVEL_ERROR, 'E', "KSS") << ctxPrefix() << "[KOV_SSL] onRecvHandshaking: error after bioRead";
    return processError(m, LPIOS_BIO_READ_ERROR);
  }
  // Output goes before the test for completion. If this side's last message finishes the
  // handshake, it must still reach the peer, so the method returns here and onSend calls
  // handshakeDone after the write.
  if (m_bioReadBuf.length) {
    int r = m_lps->HandleWrite(m_bioReadBuf.data, m_bioReadBuf.length, this);
    if (r == 0) return Pelum::CONTEXT_CONTINUE;
    KOV_LOG(LEVEL_ERROR, 'E', "KSS") << ctxPrefix() << "[KOV_SSL] onRecvHandshaking: error " << r
                                     << " after m_lps->HandleWrite";
    return processError(m, r);
  }
  if (SSL_is_init_finished(m_ssl)) {
    Pelum::Context_Evaluate_e r = handshakeDone("onRecvHandshaking: SSL_is_init_finished");
    if (r != Pelum::CONTEXT_CONTINUE)
      KOV_LOG(LEVEL_ERROR, 'E', "KSS") << ctxPrefix() << "[KOV_SSL] onRecvHandshaking: error " << r
                                       << " after callEncapsultaed";
    return r;
  }
  // Nothing to send and not finished means that the peer's message is incomplete or more of its
  // messages are due, so another read is requested.
  return read(m);
}

// Completion of a network write. In the connected and ready phase it is passed to the encapsulated
// protocol; before that it closes a handshake step, which either finishes the handshake or needs
// the peer's next message.
Pelum::Context_Evaluate_e KOV_SSL_Session::onSend(Message_t* m) {
  m_bioReadBuf.length = m->NumberOfBytesTransferred <= m_bioReadBuf.allocated ? m->NumberOfBytesTransferred : 0;
  if (currentPhase(KOV_LPP_CONNECTED)) {
    if (currentPhase(KOV_LPP_APP_READY)) return callEncapsulated(m, true);
    m_phase |= KOV_LPP_APP_READY;
  }
  if (SSL_is_init_finished(m_ssl)) {
    Pelum::Context_Evaluate_e r = handshakeDone("onSend: just after SSL_is_init_finished, calling callEncapsulated");
    if (r != Pelum::CONTEXT_CONTINUE)
      KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "onSend: error after call encapsulated just after SSL_is_init_finished";
    return r;
  }
  return read(m);
}

// Decrypts input on an established session and delivers plaintext upwards. A read event without
// data serves bytes that are already decrypted, so they need no further network traffic.
Pelum::Context_Evaluate_e KOV_SSL_Session::onRecvConnected(Message_t* m) {
  if (!m->data && m_sslReadBuf.length) return callEncapsulated(&m_sslReadBuf, true);
  if (m->data && m->NumberOfBytesTransferred && !bioWrite(m->data, m->NumberOfBytesTransferred)) {
    KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "onRecvConnected: erro em bioWrite";
    return processError(m, LPIOS_BIO_WRITE_ERROR);
  }
  if (m_sslReadBuf.length) {
    KOV_LOG(LEVEL_WARNING, 'W', "KSS") << "onRecvConnected before reset WARNING sslReadBuf not empty sslReadBuff="
                                       << to_string(m_sslReadBuf);
    m_sslReadBuf.reset();
  }
  if (!sslRead()) {
    KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "onRecvConnected: processing error or EOF in SSL_read";
    return processError(m, m_sslError);
  }
  // Input may have unblocked a kept write, and the session may have answers of its own to send.
  int fr = flushPending();
  if (fr != 0) return processError(m, fr);
  if (sizeFreeSpace(m_sslReadBuf) < 0)
    KOV_LOG(LEVEL_WARNING, 'W', "KSS") << "onRecvConnected: WARNING invalid space sslReadBuf=" << to_string(m_sslReadBuf);
  if (m_sslReadBuf.length) return callEncapsulated(&m_sslReadBuf, true);
  // No plaintext came out, so the message is emptied: its count and data described ciphertext that
  // m_bioRecv has already taken over.
  m->NumberOfBytesTransferred = 0;
  if (m->data) m->data[0] = 0;
  switch (m_sslError) {
    // The usual cause is a record split over several reads: if 4096 bytes of a 16000-byte record
    // have arrived, OpenSSL keeps them and the rest must be read. The peer's end of its TLS stream
    // also leads to another read, not to an error.
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_ZERO_RETURN: return read(m);
    case SSL_ERROR_WANT_WRITE: {
      if (!bioRead()) {
        KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "onRecvConnected: erro em bioRead em WANT WRITE";
        return processError(m, LPIOS_BIO_READ_ERROR);
      }
      if (m_bioReadBuf.length) {
        int r = m_lps->HandleWrite(m_bioReadBuf.data, m_bioReadBuf.length, this);
        if (r != 0) {
          KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "onRecvConnected: erro " << r << " no envio de " << m_bioReadBuf.length
                                           << "bytes encriptados pela rede em WANT WRITE";
          return processError(m, r);
        }
        KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "onRecvConnected: envio pela rede bem sucedido em WANT WRITE";
      }
      // No read is requested on this path; if something was sent, its completion arrives as a
      // write event.
      return Pelum::CONTEXT_CONTINUE;
    }
    default:
      KOV_LOG(LEVEL_ERROR, 'E', "KSS") << "onRecvConnected: erro no processamento de dados recebidos da rede m_sslError="
                                       << m_sslError;
      return processError(m, m_sslError);
  }
}

// Acts only after an error and while m_phase is not 0, so a second call does nothing. SSL_clear
// resets the session object for another connection and keeps it allocated; shutdownSSL is the
// fallback when that fails.
void KOV_SSL_Session::close() {
  if (!m_hasError || m_phase == 0) return;
  if (!m_ssl || SSL_clear(m_ssl) != 1) shutdownSSL();
  m_phase = 0;
}

void KOV_SSL_Session::shutdownSSL() {
  // With memory BIOs the closing alert goes into m_bioSend, not onto the network. Sending it takes
  // a bioRead and a HandleWrite, which are not done here. The session itself stays allocated until
  // the destructor.
  if (m_ssl) SSL_shutdown(m_ssl);
  m_phase = 0;
}
