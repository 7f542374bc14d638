// The HTTP layer object: construction, event dispatch, message reception
// and the client side of requests and of the WebSocket handshake.
#include "libraries/kov/source/kov/lp_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <zlib.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/ipc_execution.h"

// The constructor reads the limits out of parms at once, so a null one has to be turned down
// before it runs.
Logical_Protocol* kovNewHttpLayer(LP_Interface* lpi, HTTP_Parms* parms, Protocol_Type_e kind) {
  if (!parms) return nullptr;
  return new LP_HTTP(lpi, parms, kind);
}

const char* const LP_HTTP::STR_HTTP_METHOD[10] = {"GET",    "HEAD",  "POST",    "PUT",     "PLACE",
                                                  "DELETE", "TRACE", "CONNECT", "OPTIONS", "PATCH"};
const char* const LP_HTTP::STR_HTTP_CONNECTION[4] = {"", "keep-alive", "close", "upgrade"};
bool LP_HTTP::s_DateCtrl = true;
DONT_ZIP_FILES_s LP_HTTP::s_dontZipMap;

// Returns the first match in layer order, or null when there is no stack or no HTTP layer in it.
LP_HTTP* findHttpLayer(Logical_Protocols* lps) {
  if (!lps) return nullptr;
  for (size_t i = 0; i < lps->layers(); ++i)
    if (auto* h = dynamic_cast<LP_HTTP*>(lps->layer(i))) return h;
  return nullptr;
}

// Limits what a log line can take: for 1000 bytes it gives size=1000, shown=256 and the first 256
// bytes as they came.
std::string trace(const char* bytes, size_t size) {
  if (!bytes || size == 0) return "(buffer: size=0)";
  const size_t shown = size < 256 ? size : 256;
  return "(buffer: size=" + std::to_string(size) + " shown=" + std::to_string(shown) + " contents=[" +
         std::string(bytes, shown) + "])";
}

// m_decoded is not allocated here, which is why the clearing methods test it for null. The other
// buffers must exist before clearState runs, since it resets m_leftOverData without a test.
LP_HTTP::LP_HTTP(LP_Interface* lpi, HTTP_Parms* parms, Protocol_Type_e kind)
    : Logical_Protocol(lpi),
      m_subProtocolType(kind),
      m_encoded(new KOV_HTTP_MESSAGE()),
      m_leftOverData(new KOV_HTTP_MESSAGE()),
      m_wrkBuffer(new KOV_HTTP_MESSAGE()),
      m_inBuffer(new KOV_HTTP_MESSAGE()),
      m_parms(parms) {
  m_calcReadSize = READ_SIZE;
  clearState();
  setMaxRequestTime();
  // The settings are signed and the parser's limits are not: a negative setting becomes 0 instead
  // of a huge limit.
  m_lpHttpParser.maxHeadersSize = m_parms->maxHeadersSize > 0 ? static_cast<size_t>(m_parms->maxHeadersSize) : 0;
  m_lpHttpParser.maxBodySize = m_parms->maxBodySize > 0 ? static_cast<size_t>(m_parms->maxBodySize) : 0;
  m_lpHttpParser.maxUrlSize = m_parms->maxUrlSize > 0 ? static_cast<size_t>(m_parms->maxUrlSize) : 0;
}

LP_HTTP::~LP_HTTP() {
  closeFile();
  compressStop();
  delete[] m_peerAddress;
  delete[] m_LocalAddress;
  delete m_encoded;
  delete m_decoded;
  delete m_leftOverData;
  delete m_wrkBuffer;
  delete m_inBuffer;
}

const char* LP_HTTP::name() {
  if (m_subProtocolType == LPT_WEBSOCKETS) return "websockets";
  if (m_subProtocolType == LPT_AJAX) return "ajax";
  return "HTTP";
}

const char* LP_HTTP::strChunked(CHUNK_CONTROL c) {
  return c == CHUNKED ? "chuncked" : c == LAST_CHUNK ? "last chunck" : "not chuncked";
}

// The text is formatted here, cut at 4095 characters, and passed on as the argument of "%s", so a
// percent sign that came in with the data is not read as a format again.
void LP_HTTP::report(const char* file, int line, int conCode, long retCode, const char* format, ...) {
  char text[4096];
  va_list ap;
  va_start(ap, format);
  vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  Super_Context::printMessage(false, file, line, conCode, retCode, nullptr, 0, "%s", text);
}

void LP_HTTP::debugStep(const char* step) {
  if (log_kov::debug()) KOV_LOG(LEVEL_DEBUG, 'D', "LPH") << ctxPrefix() << step;
}

// An absent field and a field without values both give null, so callers need only one test.
const char* LP_HTTP::firstValue(const char* name) {
  HTTP_Field_s* f = inpHdrFields().find(name);
  return f && !f->values.empty() ? f->value(0).c_str() : nullptr;
}

const char* LP_HTTP::getHeader(const char* name) { return firstValue(name); }

const char* LP_HTTP::getMessageField(const char* name) {
  HTTP_Field_s* f = inpMsgFields().find(name);
  return f && !f->values.empty() ? f->value(0).c_str() : nullptr;
}

bool LP_HTTP::headerTextIsSafe(const std::string& text) {
  // The length 3 is needed to get the NUL into the set; without it the string would end before it.
  // A CR or LF inside a name or value would end the header line and let the rest pass as another
  // field.
  return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// An empty value is accepted, an empty name is not. Nothing is added on refusal, and the name is
// encoded before it goes into the message because it may hold the very characters that were
// refused.
bool LP_HTTP::addHeaderField(const std::string& name, const std::string& value) {
  if (name.empty() || !headerTextIsSafe(name) || !headerTextIsSafe(value)) {
    report(__FILE__, __LINE__, CON_COD_ERR_PARMS, -1, "header field refused, CR, LF or NUL in '%s'",
           encodeForError(name).c_str());
    return false;
  }
  m_outHdrFields.add(name, value);
  return true;
}

// Gives an empty text, not null, when there is no status table or the status is not in it.
const char* LP_HTTP::getMessageDescription(int status) const {
  HTTP_SD_s* sd = m_parms->httpStatus ? m_parms->httpStatus->get(status) : nullptr;
  return sd ? sd->description : "";
}

// ------------------------------------------------------------ request time

void LP_HTTP::setMaxRequestTime() { maxRequestTime = m_parms->maxRequestTime; }

// With maxRequestTime 30 and a base 12 seconds ago, 18 remain; from 30 seconds on the result is 0,
// never negative.
void LP_HTTP::setTimeRemainingForRequest() {
  const long used = static_cast<long>(time(nullptr) - timeBaseForRequest);
  timeRemainingForRequest = used >= maxRequestTime ? 0 : static_cast<int>(maxRequestTime - used);
}

// Arranges for the next input. The receive timeout is set to what is left of the whole request's
// time, not to a fresh period, so a peer sending a few bytes at a time cannot stretch a request.
// After that it turns to the bytes held in m_leftOverData, or posts a real read.
Pelum::Context_Evaluate_e LP_HTTP::postRead(Message_t* m) {
  if (maxRequestTime > 0 && m_subProtocolType != LPT_AJAX) {
    // The clock starts with the first read after it was cleared; further reads for the same
    // request keep that start. processHTTPMessage clears it once the message is complete.
    if (timeBaseForRequest == 0) setTimeBaseForRequest();
    setTimeRemainingForRequest();
    // A time-out of 0 would mean none: a used-up request time ends the connection instead.
    if (timeRemainingForRequest <= 0) {
      KOV_LOG(LEVEL_ERROR, 'E', "LPH") << ctxPrefix() << "request time of " << maxRequestTime
                                       << " seconds used up, closing";
      return Pelum::CONTEXT_QUIT_OK;
    }
    auto* ctx = dynamic_cast<Context_t*>(m_ctx);
    if (ctx && m_handle) ctx->HandleSetReceiveTimeout(m_handle->id, timeRemainingForRequest);
  }
  // Bytes already held are parsed before anything new is read; a pipelined request waits until the
  // answers before it are written, so the answers go out in order.
  if (m_leftOverData->length && !m_smallLeftOver) {
    if (m_lps->writesInFlight() > 0) return Pelum::CONTEXT_CONTINUE;
    // Only a result of 0 means the held bytes will be delivered; otherwise a normal read is posted
    // below.
    if (m_lps->HandleReadLeftOver(this) == 0) return Pelum::CONTEXT_CONTINUE;
  }
  return read(m);
}

// Called from onWrite to go on with a request that arrived behind the one just answered. If that
// request is answered by a write, the completion of the write leads back here, so held requests
// are worked off one after another.
Pelum::Context_Evaluate_e LP_HTTP::resumeLeftOver() {
  if (!m_leftOverData->length || m_smallLeftOver || m_lps->writesInFlight() > 0) return Pelum::CONTEXT_CONTINUE;
  // The answers before are written: the next held request is taken now, in this evaluation.
  Message_t* lm = newMessage(M_READ, 0, nullptr, 0);
  // The message carries no bytes: onRead lets it through because m_leftOverData is not empty, and
  // the data is then taken from there.
  Pelum::Context_Evaluate_e r = onRead(lm);
  deleteMessage(lm);
  return r;
}

// ------------------------------------------------------------------ state

void LP_HTTP::clearState() {
  // Drops all that belongs to the current message, held bytes included, but leaves m_phase and
  // m_wsOpen alone: evaluate still tests both after this call to decide whether a close frame is
  // due.
  clearWsState();
  clearHttpState();
  m_leftOverData->resetBuffer();
  m_smallLeftOver = false;
  m_handling = false;
}

// Runs when the next message begins rather than when one ends, so the handlers and later write
// completions can still use the fields and state of the message just handled.
void LP_HTTP::clearHttpState() {
  m_lpHttpParser.restart();
  m_outHdrFields.clear();
  if (m_decoded) m_decoded->reset();
  m_calcReadSize = READ_SIZE;
  // These were looked up among the fields of the previous message, so none of them may carry over
  // to the next.
  m_origin = m_Referrer = m_host = nullptr;
  m_site = nullptr;
  m_dynReq = nullptr;
  m_contentType = nullptr;
  m_contentTypeKnown = false;
  m_method = LP_HTTP_UNKNOW_METHOD;
  m_methods.clear();
  m_inUrlFull.clear();
  m_inUrl.clear();
  m_Url.clear();
  m_boundary.clear();
  m_Protocol.clear();
  m_formUrlEncoded = false;
  m_xmlHttpRequest = false;
  m_inChunkCount = 0;
  m_inChunked = m_outChunked = NOT_CHUNKED;
  m_messageComplete = false;
  m_inCookies.reset();
  compressStop();
}

void LP_HTTP::clearWsState() {
  m_wsDataLength = m_wsFragments = m_wsFragLength = m_wsFragLengthParcial = 0;
  m_wsIsLastFragment = m_wsIsMasked = false;
  m_wsInFrame = false;
  m_wsControl.clear();
  if (m_decoded) m_decoded->reset();
}

bool LP_HTTP::haveLeftOverData() {
  // The flag works once: this call answers false, so that a read for more bytes can come first,
  // and the next call looks at the held bytes again.
  if (m_smallLeftOver) {
    m_smallLeftOver = false;
    return false;
  }
  // Held bytes wait for the request being handled and the answers in flight (onWrite takes them up).
  if (m_handling || m_lps->writesInFlight() > 0) return false;
  if (m_leftOverData->length && Super_Context::isLogLpMessageOn())
    Super_Context::log(__FILE__, __LINE__, "%s haveLeftOverData, context(%llu) handle(%llu) bytes(%llu)",
                       ctxPrefix().c_str(), (unsigned long long)(m_ctx ? m_ctx->id() : 0),
                       (unsigned long long)(m_handle ? m_handle->id.load() : 0),
                       (unsigned long long)m_leftOverData->length);
  return m_leftOverData->length > 0;
}

// Fills the address texts on first use and keeps them for the life of the layer. Without a handle,
// or when the system call fails, they stay null and the next call tries again. For an IPC handle
// only the two names are copied; the peer's IP text and port are left as they were.
void LP_HTTP::buildAddresses() {
  if (m_peerAddress && m_LocalAddress) return;
  if (!m_handle) return;
  if (m_handle->type == H_IS_SOCKET && m_handle->socket >= 0) {
    auto fill = [](bool peer, int fd, char** out, std::string* ip, int* port) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      int r = peer ? getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len)
                   : getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
      if (r != 0) return;
      char host[INET6_ADDRSTRLEN] = "";
      int p = 0;
      if (ss.ss_family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
        p = ntohs(a->sin_port);
      } else if (ss.ss_family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
        p = ntohs(a->sin6_port);
      }
      *out = new char[64];
      // The buffer suffices for both forms: an IPv6 text has at most 45 characters, so with
      // brackets, colon, five port digits and the final 0 it takes 54 of the 64 bytes.
      snprintf(*out, 64, ss.ss_family == AF_INET6 ? "[%s]:%d" : "%s:%d", host, p);
      if (ip) *ip = host;
      if (port) *port = p;
    };
    if (!m_peerAddress) fill(true, m_handle->socket, &m_peerAddress, &m_peerIpAddress, &m_peerPort);
    if (!m_LocalAddress) fill(false, m_handle->socket, &m_LocalAddress, nullptr, nullptr);
  } else if (m_handle->type == H_IS_IPC) {
    auto copy = [](const std::string& s, char** out) {
      *out = new char[s.size() + 1];
      memcpy(*out, s.c_str(), s.size() + 1);
    };
    if (!m_peerAddress) copy(m_handle->peerName(), &m_peerAddress);
    if (!m_LocalAddress) copy(m_handle->localName(), &m_LocalAddress);
  }
}

const std::string& LP_HTTP::getPeerIpAddress() {
  buildAddresses();
  return m_peerIpAddress;
}

int LP_HTTP::getPeerPort() {
  buildAddresses();
  return m_peerPort;
}

const char* LP_HTTP::peerAddress() {
  buildAddresses();
  return m_peerAddress ? m_peerAddress : "";
}

const char* LP_HTTP::localAddress() {
  buildAddresses();
  return m_LocalAddress ? m_LocalAddress : "";
}

// ---------------------------------------------------------------- dispatch

Pelum::Context_Evaluate_e LP_HTTP::evaluate(Message_t* m) {
  if (Super_Context::isLogLpMessageOn()) Super_Context::logMessageStatic(__FILE__, __LINE__, m, "http evaluate");
  debugStep("begin evaluate");
  m_return = Pelum::CONTEXT_CONTINUE;
  m_encoded->reset();
  if (m->IoResult != 0) {
    // The phase is set before processError, so whatever that calls already sees the connection as
    // closed.
    m_phase = KOV_LPP_CLOSED;
    debugStep("before processError");
    m_return = processError(m, m->IoResult);
    debugStep("after processError");
  } else {
    debugStep("before switch");
    switch (m->type) {
      case M_SOCKET_ACCEPT:
        debugStep("before onAccept");
        m_return = onAccept(m);
        debugStep("after onAccept");
        break;
      case M_SOCKET_CONNECT:
        debugStep("before onConnect");
        m_return = onConnect(m);
        debugStep("after onConnect");
        break;
      case M_READ:
        debugStep("before onRead");
        m_return = onRead(m);
        debugStep("after onRead");
        break;
      case M_WRITE:
        debugStep("before onWrite");
        m_return = onWrite(m);
        debugStep("after onWrite");
        break;
      default:
        debugStep("onDefault: befora callEncapsulated");
        m_return = callEncapsulated(m, true);
        debugStep("onDefault: after callEncapsulated");
        break;
    }
    debugStep("after switch");
  }
  if (m_return == Pelum::CONTEXT_CONTINUE) {
    // An open WebSocket gets its next read here, after each event that went well. Plain HTTP
    // returns without one, because there the read is posted along the way, as in onAccept or for
    // an incomplete message.
    if (m_wsOpen && currentPhase(KOV_LPP_APP_READY) && currentPhase(KOV_LPP_CONNECTED)) {
      debugStep("end evaluate 1");
      // Anything but CONTINUE becomes QUIT_WITH_ERROR, also the QUIT_OK that postRead gives for a
      // used-up request time.
      return postRead(m) == Pelum::CONTEXT_CONTINUE ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
    }
    debugStep("end evaluate 2");
    return Pelum::CONTEXT_CONTINUE;
  }
  clearState();
  // A WebSocket that ends normally says so with a close frame first; the connection ends when that
  // frame is written (onWrite), not while its write is still under way.
  if (m_return == Pelum::CONTEXT_QUIT_OK && m_wsOpen && currentPhase(KOV_LPP_CONNECTED) &&
      sendWsCloseMessage() == Pelum::CONTEXT_CONTINUE) {
    debugStep("end evaluate 3");
    return Pelum::CONTEXT_CONTINUE;
  }
  // Only a normal end closes the layer here; another result goes back to the caller without close
  // having run.
  if (m_return == Pelum::CONTEXT_QUIT_OK) {
    debugStep("before close");
    close();
    debugStep("after close");
  }
  debugStep("end evaluate 3");
  return m_return;
}

Pelum::Context_Evaluate_e LP_HTTP::onAccept(Message_t* m) {
  clearState();
  // As long as PRIVATE or HANDSHAKING is set, a completed write of an answer without a dynamic
  // request does not mark the layer as APP_READY.
  m_phase = KOV_LPP_PRIVATE | KOV_LPP_HANDSHAKING | KOV_LPP_CONNECTED;
  m_wsOpen = false;
  m_dynReqType = WITHOUT_DYNREC;
  m_inConnection = m_outConnection = LP_HTTP_KEEP_ALIVE;
  m_qtdRequests = 0;
  clearTimeBaseForRequest();
  m_httpCors = nullptr;
  m_httpCorsOrigin.clear();
  m_calcReadSize = READ_SIZE;
  if (m_parms->inactiveTimeOut > 0) {
    auto* ctx = dynamic_cast<Context_t*>(m_ctx);
    // This covers the wait for the first request. When maxRequestTime applies too, postRead below
    // replaces it with the time left for the request.
    if (ctx && m_handle) ctx->HandleSetReceiveTimeout(m_handle->id, m_parms->inactiveTimeOut);
  }
  return postRead(m);
}

// Client side only: a plain HTTP layer is ready at once and passes the event on, while for a
// WebSocket the encapsulated layer hears of the connection only when clientHandshaking has
// accepted the server's answer.
Pelum::Context_Evaluate_e LP_HTTP::onConnect(Message_t* m) {
  m_phase = KOV_LPP_CONNECTED;
  m_wsOpen = false;
  m_dynReqType = CLIENT_RESPONSE;
  m_inConnection = m_outConnection = LP_HTTP_KEEP_ALIVE;
  clearState();
  if (isWebSocket()) return wsClientHandshaking(m);
  m_phase |= KOV_LPP_APP_READY;
  m_httpCors = nullptr;
  m_httpCorsOrigin.clear();
  clearTimeBaseForRequest();
  return callEncapsulated(m, true);
}

Pelum::Context_Evaluate_e LP_HTTP::onRead(Message_t* m) {
  const uint64_t n = m->data ? m->NumberOfBytesTransferred : 0;
  // No bytes and nothing held means the peer has ended the connection. Clearing CONNECTED keeps
  // evaluate from trying to send a WebSocket close frame to it. An empty message with bytes held
  // is the normal way to take up left-over data.
  if (n == 0 && m_leftOverData->length == 0) {
    m_phase &= ~static_cast<uint32_t>(KOV_LPP_CONNECTED);
    return Pelum::CONTEXT_QUIT_OK;
  }
  if (m_wsOpen) return processWebSocketsMessage(m);
  return processHTTPMessage(m);
}

Pelum::Context_Evaluate_e LP_HTTP::closeAfterWrite() {
  // Without a linger time the handle would never act on the request: end the connection here.
  if (m_handle && m_handle->lingerTimeout > 0) {
    if (auto* ctx = dynamic_cast<Context_t*>(m_ctx)) {
      m_handle->fireCloseNotification(ctx);
      return Pelum::CONTEXT_CONTINUE;
    }
  }
  return Pelum::CONTEXT_QUIT_OK;
}

Pelum::Context_Evaluate_e LP_HTTP::onWrite(Message_t* m) {
  // The last answer is out: QUIT_OK makes evaluate close the connection, and held bytes are not
  // looked at any more.
  if (m_inConnection == LP_HTTP_FORCE_CLOSE_AFTER_WRITE) return Pelum::CONTEXT_QUIT_OK;
  // The client's handshake request: the answer is awaited.
  if (isWebSocket() && m_side == KOV_LP_CLIENT_SIDE && currentPhase(KOV_LPP_HANDSHAKING))
    return Pelum::CONTEXT_CONTINUE;
  if (m_wsOpen) {
    if (currentPhase(KOV_LPP_CONNECTED)) {
      m_phase |= KOV_LPP_APP_READY;
      Pelum::Context_Evaluate_e r = callEncapsulated(m, true);
      // Held bytes are taken up only after the encapsulated layer has seen this completion, so it
      // learns of the finished write before it gets new input.
      return r == Pelum::CONTEXT_CONTINUE ? resumeLeftOver() : r;
    }
    return Pelum::CONTEXT_QUIT_OK;
  }
  // One side wants the connection to end and the header has been written. While the answer is
  // still CHUNKED more parts are to come, so that case goes on below like an open connection.
  if (m_outChunked != CHUNKED &&
      (m_inConnection != LP_HTTP_KEEP_ALIVE || m_outConnection != LP_HTTP_KEEP_ALIVE) && m_writeHeader) {
    if (m_dynReqType != WITHOUT_DYNREC) {
      // The owner of the request is told of the completed write first; if it wants to end, its
      // result decides and the lingering close is skipped.
      Pelum::Context_Evaluate_e r = callEncapsulated(m, true);
      if (r != Pelum::CONTEXT_CONTINUE) return r;
    }
    // An answer written in parts completes part by part: the close waits for the last.
    if (m_lps->writesInFlight() > 0) return Pelum::CONTEXT_CONTINUE;
    return closeAfterWrite();
  }
  // No dynamic request owns this answer, so there is nobody to tell, and the next held request can
  // be taken at once.
  if (m_dynReqType == WITHOUT_DYNREC) {
    if (!currentPhase(KOV_LPP_HANDSHAKING) && !currentPhase(KOV_LPP_PRIVATE)) m_phase |= KOV_LPP_APP_READY;
    return resumeLeftOver();
  }
  Pelum::Context_Evaluate_e r = callEncapsulated(m, true);
  return r == Pelum::CONTEXT_CONTINUE ? resumeLeftOver() : r;
}

void LP_HTTP::close() {
  clearState();
  closeFile();
  m_phase = KOV_LPP_CLOSED;
}

// CONTINUE means only that the write was accepted; its completion comes back later as an M_WRITE
// event. A refused write is reported and its code handed to processError, whose result the caller
// has to return.
Pelum::Context_Evaluate_e LP_HTTP::write(Message_t* m, const char* data, uint64_t size) {
  int r = m_lps->HandleWrite(data, size, this);
  if (r == 0) return Pelum::CONTEXT_CONTINUE;
  report(__FILE__, __LINE__, CON_COD_ERR_COM, r, "LP_HTTP::write, error: %d", r);
  return processError(m, r);
}

Pelum::Context_Evaluate_e LP_HTTP::writeEncoded(Message_t* m) {
  Pelum::Context_Evaluate_e r = write(m, m_encoded->data, m_encoded->length);
  m_encoded->reset();
  return r;
}

// --------------------------------------------------------------- reception

Pelum::Context_Evaluate_e LP_HTTP::processHTTPMessage(Message_t* m) {
  const char* data;
  size_t size;
  const bool fromLeftOver = m_leftOverData->length > 0;
  if (fromLeftOver) {
    // New bytes go behind the held ones, so that the parser sees a message split over several
    // reads as one piece.
    if (m->data && m->NumberOfBytesTransferred) m_leftOverData->append(m->data, m->NumberOfBytesTransferred);
    // Read after the append, which may have moved the storage.
    data = m_leftOverData->data;
    size = m_leftOverData->length;
  } else {
    data = m->data;
    size = m->NumberOfBytesTransferred;
  }
  // The previous message was finished, so its state goes now. After a partial message the flag is
  // false, and both the parser and the state go on where they stopped.
  if (m_messageComplete) clearHttpState();
  LP_HTTP_PARSER& p = m_lpHttpParser;
  const size_t parsed = p.parse(data, size);
  if (parsed == 0) {
    KOV_LOG(LEVEL_ERROR, 'E', "LPH") << "error in parsing of HTTP request " << trace(data, size);
    return writeHtmlErrorMessage(__FILE__, __LINE__, m, p.status() ? static_cast<int>(p.status()) : 400,
                                 "HTTP parse error: %s, code: %d, description: %s", p.retName(), p.retCode(),
                                 p.retDescr());
  }
  ++m_inChunkCount;
  switch (p.conCode()) {
    case LP_HTTP_PARSER::EXECUTION_OK:
    case LP_HTTP_PARSER::LEFT_DATA:
      if (p.isChunked()) m_inChunked = LAST_CHUNK;
      m_messageComplete = true;
      clearTimeBaseForRequest();
      break;
    case LP_HTTP_PARSER::MISSING_DATA: {
      m_calcReadSize = READ_SIZE;
      bool now = false;
      // A message that is not complete is normally held back until the rest arrives. Multipart
      // forms, chunked bodies and configurations with partialMessage are handed on piece by piece
      // once the headers are there, since waiting would mean gathering the whole body first.
      if (p.headersComplete()) {
        verifyContentType();
        if (isMPFD()) now = true;
        if (p.isChunked() || inpHdrFields().find("transfer-encoding")) {
          m_inChunked = CHUNKED;
          now = true;
        }
        if (m_parms->partialMessage) now = true;
      }
      // These bytes have been through the parser; kept here, they would be parsed a second time
      // together with the next read.
      if (fromLeftOver) m_leftOverData->reset();
      if (!now) return postRead(m);
      break;
    }
    case LP_HTTP_PARSER::PARSE_ERROR:
    default: {
      const char* what = nullptr;
      int limit = 0;
      switch (p.retCode()) {
        case LPHP_URL_EXCEEDED_ADM_SIZE:
          what = "error, URL exceeded maximum size (max=";
          limit = m_parms->maxUrlSize;
          break;
        case LPHP_VAL_EXCEEDED_ADM_SIZE:
          what = "error, headers exceeded maximum size (max=";
          limit = m_parms->maxHeadersSize;
          break;
        case LPHP_BODY_EXCEEDED_ADM_SIZE:
          what = "error, body exceeded maximum size (max=";
          limit = m_parms->maxBodySize;
          break;
        default: break;
      }
      if (what) {
        KOV_LOG(LEVEL_ERROR, 'E', "LPH") << what << limit << ") " << trace(data, size);
        return writeHtmlErrorMessage(__FILE__, __LINE__, m, static_cast<int>(p.status()),
                                     "HTTP parse error, code: %d, description: %s, max size %d", p.retCode(),
                                     p.retDescr(), limit);
      }
      KOV_LOG(LEVEL_ERROR, 'E', "LPH") << "error in parsing of HTTP request " << trace(data, size);
      return writeHtmlErrorMessage(__FILE__, __LINE__, m, p.status() ? static_cast<int>(p.status()) : 400,
                                   "HTTP parse error, code: %d, description: %s", p.retCode(), p.retDescr());
    }
  }
  if (!p.headersComplete()) {
    KOV_LOG(LEVEL_ERROR, 'E', "LPH") << "error in parsing of HTTP request: incomplete headers " << trace(data, size);
    return writeHtmlErrorMessage(__FILE__, __LINE__, m, 400, "Malformed header");
  }
  const int major = p.httpMajorVersion(), minor = p.httpMinorVersion();
  // HTTP/1.0 closes after the answer whatever its Connection field says. HTTP/1.1 stays open
  // without that field, and closes when the field is there but connectionKeepAlive() is false.
  if (major == 1 && minor == 0) {
    m_inConnection = LP_HTTP_CLOSE_AFTER_WRITE;
  } else if (major == 1 && minor == 1) {
    m_inConnection = !inpHdrFields().find("connection") || p.connectionKeepAlive() ? LP_HTTP_KEEP_ALIVE
                                                                                   : LP_HTTP_CLOSE_AFTER_WRITE;
  } else if (major == 2 && minor == 0) {
    m_inConnection = LP_HTTP_KEEP_ALIVE;
  } else {
    return writeHtmlErrorMessage(__FILE__, __LINE__, m, 400, "Bad request 400, unsuported HTTP version: HTTP/%d.%d",
                                 major, minor);
  }
  if (m_inConnection == LP_HTTP_CLOSE_AFTER_WRITE && Super_Context::isLpHttpForceKeepConnection())
    m_inConnection = LP_HTTP_KEEP_ALIVE;
  // An application that asked to close keeps its wish for the rest of the connection.
  if (m_outConnection != LP_HTTP_CLOSE) m_outConnection = m_inConnection;
  m_origin = inpHdrFields().find("origin");
  m_Referrer = inpHdrFields().find("referer");
  m_Protocol = m_lpInterface->isSsl || m_lpInterface->lisFromSsl ? "https" : "http";
  m_compressOutput = INFLATED;
  if (!m_parms->sendInflated) {
    const char* ae = firstValue("accept-encoding");
    // Both names must occur in the value: a client that sends only "gzip" gets its answer
    // uncompressed.
    if (ae && strstr(ae, "gzip") && strstr(ae, "deflate")) m_compressOutput = DEFLATED;
  }
  bool stop = false;
  Pelum::Context_Evaluate_e r = processInCookies(m, &stop);
  if (stop) return r;
  // The parser holds copies of what it took: the bytes after it are kept now, so that a read the
  // handler posts finds them.
  if (fromLeftOver) {
    // With 500 bytes held and 300 parsed, the other 200 move to the front and become the start of
    // the next request. After a partial message the buffer is already empty and the first branch
    // applies.
    if (parsed >= m_leftOverData->length)
      m_leftOverData->reset();
    else
      m_leftOverData->shiftLeft(parsed);
  } else if (parsed < size) {
    m_leftOverData->copy(data + parsed, size - parsed);
  }
  // While this is set haveLeftOverData answers false, so a read posted by the handler does not
  // start the next held request inside the current one.
  m_handling = true;
  if (m_side == KOV_LP_CLIENT_SIDE) {
    m_status = static_cast<int>(p.status());
    // The first answer on a client connection still in HANDSHAKING settles the handshake; later
    // ones are responses for the encapsulated layer.
    if (currentPhase(KOV_LPP_HANDSHAKING) && m_outConnection != LP_HTTP_CLOSE)
      r = clientHandshaking(m);
    else
      r = contextOwnedRequisition(m, CLIENT_RESPONSE);
  } else if (m_outConnection != LP_HTTP_CLOSE) {
    // Once the application has asked to close, new requests are no longer dispatched: input still
    // reaches an existing owner of the request, and without one the connection ends.
    r = processServerHttpMessage(m);
  } else if (m_dynReqType != WITHOUT_DYNREC) {
    r = contextOwnedRequisition(m, m_dynReqType);
  } else {
    r = Pelum::CONTEXT_QUIT_OK;
  }
  m_handling = false;
  if (r != Pelum::CONTEXT_CONTINUE) return r;
  clearTimeBaseForRequest();
  // The handler has had this part of the body. Dropping it makes the next call deliver only the
  // bytes that follow, and keeps a long body from piling up.
  if (!m_messageComplete && p.body().length) p.body().reset();
  return Pelum::CONTEXT_CONTINUE;
}

// ----------------------------------------------------------- client side

bool LP_HTTP::randomBytes(unsigned char* bytes, size_t length) {
  size_t got = 0;
  while (got < length) {
    // getrandom may deliver fewer bytes than asked for or be interrupted by a signal, so the loop
    // goes on until the array is full. On false the array may be partly filled and must not be
    // used.
    ssize_t n = getrandom(bytes + got, length - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += size_t(n);
  }
  return true;
}

Pelum::Context_Evaluate_e LP_HTTP::wsClientHandshaking(Message_t* m) {
  m_phase |= KOV_LPP_PRIVATE | KOV_LPP_HANDSHAKING;
  // A fresh random nonce per handshake: a key made from the clock could be predicted.
  unsigned char nonce[16];
  if (!randomBytes(nonce, sizeof nonce)) {
    report(__FILE__, __LINE__, CON_COD_ERR_EXE, -1, "WebSocket client handshaking, no random key");
    return Pelum::CONTEXT_QUIT_OK;
  }
  const std::string key = toBase64(nonce, sizeof nonce);
  // Holds the accept value expected from the server, worked out from the key sent;
  // clientHandshaking compares the answer with it.
  m_key = makeWSKey(key);
  buildAddresses();
  m_status = 0;
  m_method = LP_HTTP_GET;
  m_outConnection = LP_HTTP_UPGRADE;
  m_outHdrFields.add("Upgrade", "WebSocket");
  m_outHdrFields.add("Origin", localAddress());
  m_outHdrFields.add("Host", peerAddress());
  m_outHdrFields.add("Pragma", "no-cache");
  m_outHdrFields.add("Cache-Control", "no-cache");
  m_outHdrFields.add("Sec-WebSocket-Key", key);
  m_outHdrFields.add("Sec-WebSocket-Version", "13");
  m_outHdrFields.add("User-Agent", "Pelum 1.0.0");
  m_encoded->reset();
  if (makeHttpHeader(0) != 0) return Pelum::CONTEXT_QUIT_OK;
  // The fields belong to the handshake alone; left in place they would go out again with a later
  // header.
  m_outHdrFields.clear();
  Pelum::Context_Evaluate_e r = writeEncoded(m);
  if (r != Pelum::CONTEXT_CONTINUE) return r;
  // The read for the server's answer is posted right here, so onWrite has nothing to do when the
  // request's write completes.
  return m_lps->HandleRead(m_calcReadSize, this) == 0 ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
}

Pelum::Context_Evaluate_e LP_HTTP::clientHandshaking(Message_t* m) {
  // Cleared for either outcome: from here on onWrite no longer passes over completions as part of
  // the handshake.
  m_phase &= ~static_cast<uint32_t>(KOV_LPP_HANDSHAKING);
  if (isWebSocket()) {
    const char* accept = firstValue("sec-websocket-accept");
    if (!accept || m_key != accept) {
      const bool missing = !accept;
      const char* text = missing ? "Handshaking no accept Key" : "Client handshaking accept key does't match";
      int w = m_lps->HandleWrite(text, strlen(text), this);
      if (w != 0) {
        report(__FILE__, __LINE__, CON_COD_ERR_COM, missing ? -5 : -6,
               missing ? "client handshaking wrong key error, HandleWrite error: %d"
                       : "client handshaking key error, HandleWrite error: %d",
               w);
        return processError(m, w);
      }
      m_outConnection = LP_HTTP_CLOSE;
      Pelum::Context_Evaluate_e r =
          processError(m, missing ? LPIOS_WS_HANDSHAKING_NO_KEY_ERROR : LPIOS_WS_WEBSOCKET_HANDSHAKING_WRONG_KEY);
      // The connection has to end after a failed handshake, so a CONTINUE from processError is
      // turned into QUIT_OK.
      return r == Pelum::CONTEXT_CONTINUE ? Pelum::CONTEXT_QUIT_OK : r;
    }
  }
  m_phase |= KOV_LPP_APP_READY;
  m_phase &= ~static_cast<uint32_t>(KOV_LPP_PRIVATE);
  // From now on onRead treats incoming bytes as WebSocket frames, no longer as HTTP, and evaluate
  // posts the next read after each event.
  m_wsOpen = isWebSocket();
  m_outConnection = m_inConnection = LP_HTTP_KEEP_ALIVE;
  m_messageComplete = true;
  m_lpHttpParser.restart();
  // The encapsulated layer gets its connect event only now, made up here because the real one was
  // spent on starting the handshake. The phase and m_wsOpen are set before it, so the layer can
  // write from within this call.
  return callEncapsulated(M_SOCKET_CONNECT, 0, nullptr, 0, true);
}
