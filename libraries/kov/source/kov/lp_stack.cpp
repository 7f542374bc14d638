/*
 * Builds a handle's layers from its parameters and moves messages and data through them.
 * Completions enter Logical_Protocols::execMessage and climb by callEncapsulated, which advances a
 * cursor, m_it, shared by the stack and its layers, until toContext hands them over. HandleRead
 * and HandleWrite go the other way, from the top or from just below the layer that asks, down to
 * the socket. m_isReading keeps a second read from being posted while one is under way, and
 * m_ctxReadReqs decides whether a finished read is delivered or saved for later.
 */
#include "libraries/kov/source/kov/lp_stack.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/context_manager.h"
#include "libraries/kov/source/kov/lp_buffer.h"
#include "libraries/kov/source/kov/lp_pelum.h"
#include "libraries/kov/source/kov/tls_session.h"

// Defined by the HTTP layer's unit.
Logical_Protocol* kovNewHttpLayer(LP_Interface* lpi, HTTP_Parms* parms, Protocol_Type_e kind);

// The constructor calls through this pointer for the HTTP, WebSocket and Ajax kinds; while it is
// null those layers are left out of the stack.
Logical_Protocol* (*Logical_Protocols::s_httpFactory)(LP_Interface*, HTTP_Parms*, Protocol_Type_e) = kovNewHttpLayer;

// ------------------------------------------------------ the handle's stack

void Handle_t::allocateLogicalProtocols(Super_Context* ctx) {
  // Drops an earlier stack first, so calling this again does not leak it. Without parameters the
  // handle is left with no stack.
  deallocateLogicalProtocols();
  if (logical_protocols_parms) logical_protocols = new Logical_Protocols(logical_protocols_parms, this, ctx);
}

void Handle_t::deallocateLogicalProtocols() {
  delete logical_protocols;
  logical_protocols = nullptr;
}

void Handle_t::setSideForLogicalProtocols(bool isServer) {
  if (logical_protocols) logical_protocols->setSide(isServer);
}


// ------------------------------------------------------------- parameters

Logical_Protocol_Parm::Logical_Protocol_Parm(Protocol_Type_e t) : protocolType(t) {
  parms.ssl = nullptr;
  // The member of the union in use follows from protocolType. An SSL_Parms is created and deleted
  // here, while HTTP parameters are borrowed.
  if (t == LPT_SSL) parms.ssl = new SSL_Parms();
}

Logical_Protocol_Parm::~Logical_Protocol_Parm() {
  if (protocolType == LPT_SSL) delete parms.ssl;
}

Logical_Protocols_Parms::~Logical_Protocols_Parms() {
  for (auto* p : m_protocols) delete p;
  m_protocols.clear();
}

// The order of the add calls is the order of the layers: the first one added sits next to the
// socket, the last one next to the context. ctx is kept as a pointer and not deleted by these
// parameter classes.
void Logical_Protocols_Parms::addSSL(KOV_SSL_Context* ctx) {
  auto* p = new Logical_Protocol_Parm(LPT_SSL);
  p->parms.ssl->kov_ssl_ctx = ctx;
  m_protocols.push_back(p);
  m_ssl = true;
}

void Logical_Protocols_Parms::addHttpKind(Protocol_Type_e t, HTTP_Parms* hp) {
  auto* p = new Logical_Protocol_Parm(t);
  // Borrowed: hp is handed on to the factory whenever a stack is built from these parameters, so
  // it must outlive that use.
  p->parms.http = hp;
  m_protocols.push_back(p);
}

void Logical_Protocols_Parms::addPelum() { m_protocols.push_back(new Logical_Protocol_Parm(LPT_PELUM)); }

Logical_Protocol_Parm* Logical_Protocols_Parms::findProtocol(Protocol_Type_e t) {
  for (auto* p : m_protocols)
    if (p->protocolType == t) return p;
  return nullptr;
}

// ------------------------------------------------------------------ stack

Logical_Protocols::Logical_Protocols(Logical_Protocols_Parms* parms, Handle_t* handle, Super_Context* ctx)
    : m_lock(true), m_handle(handle), m_ctx(ctx) {
  // Filled before any layer is created, because the base constructor of a layer copies these
  // pointers. They include the addresses of m_it and m_protocols, which ties the layers to this
  // one object.
  m_lpInterface.lpsi.lps = this;
  m_lpInterface.lpsi.ctx = ctx;
  m_lpInterface.lpsi.handle = handle;
  m_lpInterface.lpsi.it = &m_it;
  m_lpInterface.lpsi.protocols = &m_protocols;
  m_lpInterface.isSsl = parms && parms->isSSL();
  m_lpInterface.lisFromSsl = parms && parms->lfromSsl;
  if (!parms) return;
  for (auto* p : parms->getParms()) {
    Logical_Protocol* lp = nullptr;
    switch (p->protocolType) {
      case LPT_SSL: lp = new KOV_SSL_Session(&m_lpInterface, p->parms.ssl ? p->parms.ssl->kov_ssl_ctx : nullptr); break;
      case LPT_HTTP:
      case LPT_WEBSOCKETS:
      case LPT_AJAX:
        if (s_httpFactory) lp = s_httpFactory(&m_lpInterface, p->parms.http, p->protocolType);
        break;
      case LPT_PELUM: lp = new LP_PELUM(&m_lpInterface); break;
      default: break;
    }
    if (lp) m_protocols.push_back(lp);
  }
}

Logical_Protocols::~Logical_Protocols() {
  Locker_t lk(&m_lock);
  // Closes the layers in a pass of its own, so none has been deleted while another is still
  // closing.
  for (auto* lp : m_protocols) lp->close();
  for (auto* lp : m_protocols) delete lp;
  m_protocols.clear();
  for (auto* m : m_readMessages) delete m;
  m_readMessages.clear();
}

void Logical_Protocols::setSide(bool isServer) {
  for (auto* lp : m_protocols) lp->setSide(isServer);
}

Logical_Protocol* Logical_Protocols::findProtocol(Protocol_Type_e type, Protocol_Type_e subType) {
  // Uses a cursor of its own, m_itf, so a search does not disturb m_it, which marks where a
  // message is on its way up. A subType of LPT_UNDEFINED matches any subtype.
  for (m_itf = 0; m_itf < m_protocols.size(); ++m_itf) {
    Logical_Protocol* lp = m_protocols[m_itf];
    if (lp->protocolType() == type && (subType == LPT_UNDEFINED || lp->subProtocolType() == subType)) return lp;
  }
  return nullptr;
}

void Logical_Protocols::pointOnlogicalProtocol(Logical_Protocol* lp) {
  // If lp is not in the stack, m_it ends at the layer count, the position that means past the top.
  for (m_it = 0; m_it < m_protocols.size(); ++m_it)
    if (m_protocols[m_it] == lp) return;
}

Pelum::Context_Evaluate_e Logical_Protocols::toContext(Message_t* m) {
  if (!m_ctx) return Pelum::CONTEXT_QUIT_WITH_ERROR;
  if (Super_Context::isLogContextMessageOn()) Super_Context::logMessageStatic(__FILE__, __LINE__, m, "to context");
  return m_ctx->execMessage(m);
}

Pelum::Context_Evaluate_e Logical_Protocols::execMessage(Message_t* m) {
  TryLocker_t lk(&m_lock);
  if (!lk.isLocked()) return Pelum::CONTEXT_CONTINUE;
  m_msgSize = m->NumberOfBytesTransferred;
  // Cleared before the message is dispatched, since a layer that needs more bytes asks for its
  // next read while handling this one.
  if (m->type == M_READ) m_isReading = false;
  if (m->type == M_WRITE && m_writesInFlight) --m_writesInFlight;
  // A read completion of zero bytes means the peer closed. It is kept away from the layers, where
  // a zero-byte read asks for leftovers instead.
  const bool closed = m->type == M_READ && m->NumberOfBytesTransferred == 0;
  if (m_protocols.empty()) {
    // No layers: the stack passes everything straight through.
    if (m->type == M_READ && !closed) ctxReceiveRead();
    return toContext(m);
  }
  if (m->IoResult == 0 && !closed) {
    m_it = 0;
    return m_protocols[0]->execMessage(m);
  }
  // After an error or a close the layers just clear their state. The context hears of it if it is
  // the client side or the top layer had become ready; otherwise the return value alone ends the
  // connection.
  for (auto* lp : m_protocols) lp->clearState();
  Logical_Protocol* top = m_protocols.back();
  if (top->side() == KOV_LP_CLIENT_SIDE || top->currentPhase(KOV_LPP_APP_READY)) return toContext(m);
  return m->IoResult != 0 ? Pelum::CONTEXT_QUIT_WITH_ERROR : Pelum::CONTEXT_QUIT_OK;
}

void Logical_Protocols::saveMessage(Message_t* m) {
  if (Super_Context::isLogLpMessageOn()) Super_Context::logMessageStatic(__FILE__, __LINE__, m, "saveMessage");
  auto* s = new Message_t();
  s->type = m->type;
  s->Handle_id = m->Handle_id;
  s->IoResult = m->IoResult;
  s->Context_Manager = m->Context_Manager;
  s->NumberOfBytesTransferred = m->NumberOfBytesTransferred;
  // The bytes are copied because the caller's message may only borrow them. The extra byte holds a
  // terminating zero that NumberOfBytesTransferred does not count.
  s->allocData(m->NumberOfBytesTransferred + 1);
  if (m->NumberOfBytesTransferred && m->data) memcpy(s->data, m->data, m->NumberOfBytesTransferred);
  s->data[m->NumberOfBytesTransferred] = 0;
  m_readMessages.push_back(s);
}

int Logical_Protocols::HandleRead(uint64_t length, Logical_Protocol* requester) {
  // A null requester means the context itself is asking. Its request is counted, and a read saved
  // earlier is delivered at once, oldest first, without touching the socket.
  if (!requester) {
    ++m_ctxReadReqs;
    if (!m_readMessages.empty()) {
      Message_t* m = m_readMessages.front();
      m_readMessages.pop_front();
      auto* ctx = dynamic_cast<Context_t*>(m_ctx);
      if (ctx && m_handle) {
        m_handle->fireReadNotification(ctx, &m);
      }
      delete m;  // null once the notification took it
      return 0;
    }
  }
  // A read is already under way and will serve this request too; for the context, the count raised
  // above remembers it.
  if (m_isReading) return 0;
  m_isReading = true;
  // The context's read passes through all layers, a layer's read just those below it. With TLS at
  // 0 and HTTP at 1, a request from HTTP gives top = 1 and asks TLS alone.
  size_t top = m_protocols.size();
  if (requester) {
    for (top = 0; top < m_protocols.size() && m_protocols[top] != requester; ++top) {
    }
  }
  uint64_t size = length;
  for (size_t i = top; i-- > 0;) {
    Logical_Protocol* lp = m_protocols[i];
    // Each layer may change the size for the one below: a request for 100 bytes leaves the pelum
    // layer as 20480.
    size = lp->calcReadSize(size);
    // Bytes a layer already holds come before new ones from the socket, and the highest such layer
    // goes first. m_isReading stays set until readLeftOverCallBack clears it.
    if (lp->haveLeftOverData()) {
      m_lpInterface.lp = lp;
      auto* ctx = dynamic_cast<Context_t*>(m_ctx);
      if (ctx && m_handle) m_handle->fireReadLeftOverNotification(ctx, &m_lpInterface);
      return 0;
    }
  }
  unsigned long id = 0;
  int r = m_ctx ? m_ctx->HandleExecuteRead(m_handle, &id, size) : -1;
  // A read that was never posted must not block every later one.
  if (r != 0) m_isReading = false;
  // Remembers a read posted before this layer was connected, so that execMessage can recognise its
  // completion if it arrives after the handshake.
  if (r == 0 && requester && !requester->currentPhase(KOV_LPP_CONNECTED)) requester->addPendingMessage(id);
  return r;
}

int Logical_Protocols::HandleReadLeftOver(Logical_Protocol* lp) {
  // A read in progress is reported as success, and no second notification is fired.
  if (m_isReading) return 0;
  auto* ctx = dynamic_cast<Context_t*>(m_ctx);
  if (!ctx || !m_handle) return -1;
  m_isReading = true;
  m_lpInterface.lp = lp;
  m_handle->fireReadLeftOverNotification(ctx, &m_lpInterface);
  return 0;
}

int Logical_Protocols::HandleWrite(const char* data, uint64_t length, Logical_Protocol* requester) {
  const bool trace = Super_Context::isLogLpMessageOn() && m_ctx && m_handle;
  if (trace) {
    char from[80];
    // The cut at 63 characters makes the text fit: 5 + 63 + 1 = 69 bytes here and 13 + 63 + 1 = 77
    // for the coded text below, both within 80.
    snprintf(from, sizeof from, requester ? "from %.63s" : "from context", requester ? requester->name() : "");
    const bool tls = requester && requester->protocolType() == LPT_SSL;
    m_ctx->logRequest(__FILE__, __LINE__, from, m_handle->id, 0, M_WRITE, 0, length, tls ? nullptr : data);
  }
  size_t top = m_protocols.size();
  if (requester) {
    for (top = 0; top < m_protocols.size() && m_protocols[top] != requester; ++top) {
    }
  }
  // Stays true once the data has passed a TLS layer; from then on the trace gets the length but a
  // null data pointer.
  bool belowTls = requester && requester->protocolType() == LPT_SSL;
  for (size_t i = top; i-- > 0;) {
    Logical_Protocol* lp = m_protocols[i];
    // The output of one layer is the input of the next one down. 300 bytes from the context leave
    // a pelum layer as 303, and a TLS layer below it would encode those 303. A failing encode
    // stops the walk before anything is posted.
    int r = lp->encode(data, length);
    if (r != 0) return r;
    data = lp->encodedData();
    length = lp->encodedDataLength();
    belowTls = belowTls || lp->protocolType() == LPT_SSL;
    if (trace) {
      char what[80];
      snprintf(what, sizeof what, "was coded to %.63s", lp->name());
      m_ctx->logRequest(__FILE__, __LINE__, what, m_handle->id, 0, M_WRITE, 0, length, belowTls ? nullptr : data);
    }
  }
  m_msgSize = length;
  unsigned long id = 0;
  int r = m_ctx ? m_ctx->HandleExecuteWrite(m_handle, &id, data, length) : -1;
  // Counts posted writes only; execMessage takes one off when a write completion comes back.
  if (r == 0) ++m_writesInFlight;
  if (r == 0 && requester && !requester->currentPhase(KOV_LPP_CONNECTED)) requester->addPendingMessage(id);
  return r;
}

void Logical_Protocols::readLeftOverCallBack(CONTEXT_TO_RUN* cr, LP_Interface* lpi) {
  if (!cr || !cr->Ctx || !lpi || !lpi->lp || !lpi->lpsi.lps) {
    kov::log::_log('W', "LPC", __LINE__) << "warning, ctx " << static_cast<void*>(cr) << "or lp "
                                         << static_cast<void*>(lpi ? lpi->lp : nullptr);
    return;
  }
  Logical_Protocols* lps = lpi->lpsi.lps;
  // callEncapsulated climbs from m_it, so the cursor must stand on this layer before its bytes are
  // processed. m_isReading is cleared for the same reason as on a real completion: the layer may
  // ask for another read.
  lps->pointOnlogicalProtocol(lpi->lp);
  lps->m_isReading = false;
  cr->Ctx->enterStack();
  const Pelum::Context_Evaluate_e r = lpi->lp->processLeftOverData();
  cr->Ctx->leaveStack();
  // The result is acted on after leaveStack, once the layers are no longer running.
  cr->verifyExecution(r);
}

// ------------------------------------------------------------------ layer

Logical_Protocol::Logical_Protocol(LP_Interface* lpi)
    : m_lpInterface(lpi),
      m_handle(lpi->lpsi.handle),
      m_lps(lpi->lpsi.lps),
      m_protocols(lpi->lpsi.protocols),
      m_it(lpi->lpsi.it),
      m_ctx(lpi->lpsi.ctx) {}

bool Logical_Protocol::remPendingMessage(uint64_t id) {
  for (auto it = m_pendingMessage.begin(); it != m_pendingMessage.end(); ++it)
    if (*it == id) {
      m_pendingMessage.erase(it);
      return true;
    }
  return false;
}

Pelum::Context_Evaluate_e Logical_Protocol::execMessage(Message_t* m) {
  if (m->type == M_SOCKET_ACCEPT) setSide(true);
  if (m->type == M_SOCKET_CONNECT) setSide(false);
  // Order matters: the id is taken off the list even if the layer is not connected yet, and then
  // the message is evaluated as usual. The message is dropped only when the id was pending and the
  // handshake is over.
  if (!m_pendingMessage.empty() && remPendingMessage(m->m_id) && currentPhase(KOV_LPP_CONNECTED)) {
    // Posted during the handshake and completed after it: stale.
    if (Super_Context::isLogLpMessageOn())
      Super_Context::logMessage(__FILE__, __LINE__, m->type, m->IoResult, m->NumberOfBytesTransferred,
                                protocolType() == LPT_SSL ? nullptr : m->data, m->m_id, m_handle,
                                m_ctx ? m_ctx->id() : 0, m_ctx);
    return Pelum::CONTEXT_CONTINUE;
  }
  return evaluate(m);
}

Pelum::Context_Evaluate_e Logical_Protocol::callEncapsulated(Message_t* m, bool lWalk) {
  const size_t n = m_protocols->size();
  // With two layers and the cursor at 0, the first call moves it to 1 and runs layer 1; that
  // layer's own call moves it to 2, which is past the top. The cursor stops at n.
  if (lWalk && *m_it < n) ++*m_it;
  // A message with an error skips the remaining layers and goes on to the context handling below.
  if (*m_it < n && m->IoResult == 0) return (*m_protocols)[*m_it]->execMessage(m);
  if (m->type == M_READ) {
    // A read the context has not asked for is saved until HandleRead fetches it. Otherwise one
    // request is settled before delivery, so a read issued from the handler counts as a new one.
    if (!m_lps->isCtxReading()) {
      m_lps->saveMessage(m);
      return Pelum::CONTEXT_CONTINUE;
    }
    m_lps->ctxReceiveRead();
  }
  return m_lps->toContext(m);
}

Pelum::Context_Evaluate_e Logical_Protocol::callEncapsulated(KOV_LP_BUFFER* b, bool lWalk) {
  Message_t* m = newMessage(M_READ, 0, b->data, b->length);
  Pelum::Context_Evaluate_e r = callEncapsulated(m, lWalk);
  // The message borrowed the buffer's bytes, so the reset waits until the call is over.
  b->reset();
  deleteMessage(m);
  return r;
}

Pelum::Context_Evaluate_e Logical_Protocol::callEncapsulated(Message_Type_e type, int ioResult, const char* data,
                                                             uint64_t size, bool lWalk) {
  Message_t* m = newMessage(type, ioResult, data, size);
  Pelum::Context_Evaluate_e r = callEncapsulated(m, lWalk);
  deleteMessage(m);
  return r;
}

Message_t* Logical_Protocol::newMessage(Message_Type_e type, int ioResult, const char* data, uint64_t size) {
  // Pair this with deleteMessage, and keep data alive until then.
  auto* m = new Message_t();
  m->type = type;
  m->Handle_id = m_handle ? m_handle->id.load() : 0;
  m->IoResult = ioResult;
  m->NumberOfBytesTransferred = size;
  m->data_size = size;
  m->data = const_cast<char*>(data);  // borrowed: deleteMessage gives it back
  auto* ctx = dynamic_cast<Context_t*>(m_ctx);
  m->Context_Manager = ctx ? ctx->getContext_Manager() : nullptr;
  return m;
}

Message_t* Logical_Protocol::allocNewMessage(Message_Type_e type, int ioResult, const char* data, uint64_t size) {
  // Starts from an empty message and then gives it memory of its own, so it may outlive data.
  // Passing it to deleteMessage would lose that memory.
  Message_t* m = newMessage(type, ioResult, nullptr, 0);
  m->data = nullptr;
  m->allocData(size);
  if (size && data) memcpy(m->data, data, size);
  m->NumberOfBytesTransferred = size;
  return m;
}

void Logical_Protocol::deleteMessage(Message_t* m) {
  if (!m) return;
  // A message of newMessage points at bytes it does not own.
  m->data = nullptr;
  m->data_size = 0;
  delete m;
}

Pelum::Context_Evaluate_e Logical_Protocol::processLeftOverData() {
  Message_t* m = newMessage(M_READ, 0, nullptr, 0);
  // Goes to the layer's execMessage, not to the stack's, which would take the zero bytes for a
  // closed connection.
  Pelum::Context_Evaluate_e r = execMessage(m);
  deleteMessage(m);
  return r;
}

Pelum::Context_Evaluate_e Logical_Protocol::read(Message_t* m) {
  int r = m_lps->HandleRead(m_calcReadSize, this);
  if (r == 0) return Pelum::CONTEXT_CONTINUE;
  return processError(m, r);
}

std::string Logical_Protocol::ctxPrefix() const {
  return "ctx:" + kovSmallId(m_ctx ? m_ctx->smallId() : 0) + " " + phaseName() + " ";
}

Pelum::Context_Evaluate_e Logical_Protocol::processError(Message_t* m, int error) {
  m_hasError = true;
  // Overwrites the result in the caller's message, which is the one the context receives if the
  // top layer is ready.
  m->IoResult = error;
  if (log_kov::debug()) KOV_LOG(LEVEL_DEBUG, 'D', "LPT") << ctxPrefix() << "processError start " << error;
  Logical_Protocol* top = m_protocols->empty() ? nullptr : m_protocols->back();
  Pelum::Context_Evaluate_e r;
  if (top && top->currentPhase(KOV_LPP_APP_READY)) {
    r = m_lps->toContext(m);
  } else if (m_side == KOV_LP_SERVER_SIDE) {
    KOV_LOG(LEVEL_ERROR, 'E', "LPT") << ctxPrefix() << "[KOV_LP] error " << error << " in server handshake";
    r = Pelum::CONTEXT_QUIT_WITH_ERROR;
  } else {
    // On the client side the context is still waiting for its connection, so the failure is
    // reported as a connect message carrying the error.
    Message_t* c = newMessage(M_SOCKET_CONNECT, error, nullptr, 0);
    r = m_lps->toContext(c);
    deleteMessage(c);
  }
  if (log_kov::debug()) KOV_LOG(LEVEL_DEBUG, 'D', "LPT") << ctxPrefix() << "processError end " << r;
  return r;
}

std::string Logical_Protocol::phaseName() const {
  static const struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {{KOV_LPP_CLOSING, "CLOSING"},
                {KOV_LPP_PRIVATE, "PRIVATE"},
                {KOV_LPP_HANDSHAKING, "HANDSHAKE"},
                {KOV_LPP_CONNECTED, "CONNECTED"},
                {KOV_LPP_APP_READY, "APP_READY"}};
  std::string s = "[@";
  bool first = true;
  for (auto& n : kNames)
    if (m_phase & n.bit) {
      if (!first) s += ",";
      s += n.name;
      first = false;
    }
  return s + "@]";
}

char* Logical_Protocol::getDateTime(char* dtHr) {
  static const char* const kDays[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
  time_t t = time(nullptr);
  struct tm tmv;
  localtime_r(&t, &tmv);
  // dtHr needs 24 bytes for a four-digit year: 19 for date and time, a space, three letters and
  // the terminating zero. tm_year counts from 1900 and tm_mon from 0, hence the additions.
  sprintf(dtHr, "%04d-%02d-%02d %02d:%02d:%02d %s", tmv.tm_year + 1900, tmv.tm_mon + 1, tmv.tm_mday, tmv.tm_hour,
          tmv.tm_min, tmv.tm_sec, kDays[tmv.tm_wday % 7]);
  return dtHr;
}
