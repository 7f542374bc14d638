// The protocol layer stack of a handle. Completed socket messages enter at
// the bottom layer (next to the socket) and travel up to the context's
// execMessage; the context's reads and writes walk down from the top layer
// to the socket. The stack is entered under the context's run lock; its own
// recursive lock is only tried by a completion, so a stack being torn down
// is never entered and the thread already inside may re-enter.
#pragma once

#include <cstdint>
#include <deque>
#include <list>
#include <vector>

#include "libraries/kov/source/kov/context.h"
#include "libraries/kov/source/kov/lock.h"

class KOV_SSL_Context;
class KOV_LP_BUFFER;
struct HTTP_Parms;

enum Protocol_Type_e : int {
  LPT_UNDEFINED = 0,
  LPT_SSL = 1,
  LPT_HTTP = 2,
  LPT_WEBSOCKETS = 3,
  LPT_AJAX = 4,
  LPT_PELUM = 5
};

enum KOV_LP_PHASES : uint32_t {
  KOV_LPP_CLOSED = 0,
  KOV_LPP_CLOSING = 1,
  KOV_LPP_PRIVATE = 2,
  KOV_LPP_HANDSHAKING = 4,
  KOV_LPP_CONNECTED = 8,
  KOV_LPP_APP_READY = 16
};

enum KOV_LP_PEER_SIDE { KOV_LP_UNKNOWN_SIDE = 0, KOV_LP_CLIENT_SIDE = 1, KOV_LP_SERVER_SIDE = 2 };

enum Logical_Protocol_IO_Status {
  LPIOS_SUCCESS = 0,
  LPIOS_WS_HANDSHAKING_NO_KEY_ERROR = 1,
  LPIOS_WS_WEBSOCKET_HANDSHAKING_WRONG_KEY = 2,
  LPIOS_UNDEFINED_OP_CODE = 3,
  LPIOS_INVALID_PACKET_LENGTH = 4,
  LPIOS_INCOMPLETE_PACKET = 5,
  LPIOS_NONZERO_RSV_FLAGS = 6,
  LPIOS_PROTOCOL_ERROR = 7,
  LPIOS_SSL_WRITE_ERROR = 8,
  LPIOS_SSL_READ_ERROR = 9,
  LPIOS_BIO_WRITE_ERROR = 10,
  LPIOS_BIO_READ_ERROR = 11,
  LPIOS_PELUM_INVALID_DATA_LENGTH = 12
};

struct SSL_Parms {
  KOV_SSL_Context* kov_ssl_ctx = nullptr;
};

union U_Parms {
  SSL_Parms* ssl;
  HTTP_Parms* http;
};

class Logical_Protocol_Parm {
 public:
  explicit Logical_Protocol_Parm(Protocol_Type_e t);
  virtual ~Logical_Protocol_Parm();
  Logical_Protocol_Parm(const Logical_Protocol_Parm&) = delete;
  Logical_Protocol_Parm& operator=(const Logical_Protocol_Parm&) = delete;
  Protocol_Type_e protocolType;
  U_Parms parms;
};

class Logical_Protocols_Parms {
 public:
  Logical_Protocols_Parms() = default;
  virtual ~Logical_Protocols_Parms();
  Logical_Protocols_Parms(const Logical_Protocols_Parms&) = delete;
  Logical_Protocols_Parms& operator=(const Logical_Protocols_Parms&) = delete;

  void addSSL(KOV_SSL_Context* ctx);
  void addHTTP(HTTP_Parms* p) { addHttpKind(LPT_HTTP, p); }
  void addWebSocket(HTTP_Parms* p) { addHttpKind(LPT_WEBSOCKETS, p); }
  void addAjax(HTTP_Parms* p) { addHttpKind(LPT_AJAX, p); }
  void addPelum();
  std::list<Logical_Protocol_Parm*>& getParms() { return m_protocols; }
  bool isSSL() const { return m_ssl; }
  Logical_Protocol_Parm* findProtocol(Protocol_Type_e t);

  bool lfromSsl = false;
  bool m_ssl = false;
  std::list<Logical_Protocol_Parm*> m_protocols;

 private:
  void addHttpKind(Protocol_Type_e t, HTTP_Parms* p);
};

class Logical_Protocol;
class Logical_Protocols;

struct Logical_Protocols_Interface {
  Logical_Protocols* lps = nullptr;
  Handle_t* handle = nullptr;
  Super_Context* ctx = nullptr;
  std::vector<Logical_Protocol*>* protocols = nullptr;
  size_t* it = nullptr;
};

struct LP_Interface {
  bool isSsl = false;
  bool lisFromSsl = false;
  Logical_Protocol_IO_Status status = LPIOS_SUCCESS;
  Logical_Protocol* lp = nullptr;
  Logical_Protocols_Interface lpsi;
};

class Logical_Protocol {
 public:
  explicit Logical_Protocol(LP_Interface* lpi);
  virtual ~Logical_Protocol() = default;
  Logical_Protocol(const Logical_Protocol&) = delete;
  Logical_Protocol& operator=(const Logical_Protocol&) = delete;

  virtual Protocol_Type_e protocolType() = 0;
  virtual Protocol_Type_e subProtocolType() = 0;
  virtual void clearState() = 0;
  virtual bool haveLeftOverData() = 0;
  virtual const char* name() = 0;
  virtual uint64_t estimatedReadSize(uint64_t size) = 0;
  virtual Pelum::Context_Evaluate_e evaluate(Message_t* m) = 0;
  virtual int encode(const char* data, uint64_t size) = 0;
  virtual const char* encodedData() = 0;
  virtual uint64_t encodedDataLength() = 0;
  virtual void close() = 0;

  KOV_LP_PEER_SIDE side() const { return m_side; }
  void setSide(bool isServer) { m_side = isServer ? KOV_LP_SERVER_SIDE : KOV_LP_CLIENT_SIDE; }
  bool currentPhase(uint32_t phase) const { return (m_phase & phase) == phase; }
  uint32_t phase() const { return m_phase; }
  Logical_Protocols* logicalProtocols() { return m_lps; }
  bool hasError() const { return m_hasError; }

  Pelum::Context_Evaluate_e execMessage(Message_t* m);
  Pelum::Context_Evaluate_e callEncapsulated(Message_t* m, bool lWalk);
  Pelum::Context_Evaluate_e callEncapsulated(KOV_LP_BUFFER* buffer, bool lWalk);
  Pelum::Context_Evaluate_e callEncapsulated(Message_Type_e type, int ioResult, const char* data, uint64_t size,
                                             bool lWalk);
  uint64_t calcReadSize(uint64_t size) {
    m_calcReadSize = estimatedReadSize(size);
    return m_calcReadSize;
  }
  uint64_t readSize() const { return m_calcReadSize; }
  Pelum::Context_Evaluate_e processLeftOverData();
  void addPendingMessage(uint64_t messageId) { m_pendingMessage.push_back(messageId); }
  std::string phaseName() const;
  static char* getDateTime(char* dtHr);

 protected:
  Pelum::Context_Evaluate_e read(Message_t* m);
  Pelum::Context_Evaluate_e processError(Message_t* m, int error);
  Message_t* newMessage(Message_Type_e type, int ioResult, const char* data, uint64_t size);
  Message_t* allocNewMessage(Message_Type_e type, int ioResult, const char* data, uint64_t size);
  // Deletes a message of newMessage (its bytes are borrowed); those of allocNewMessage are deleted plainly.
  static void deleteMessage(Message_t* m);
  std::string ctxPrefix() const;

  uint64_t m_calcReadSize = 0;
  LP_Interface* m_lpInterface;
  Handle_t* m_handle;
  Logical_Protocols* m_lps;
  std::vector<Logical_Protocol*>* m_protocols;
  size_t* m_it;
  Super_Context* m_ctx;
  KOV_LP_PEER_SIDE m_side = KOV_LP_UNKNOWN_SIDE;
  uint32_t m_phase = 0;
  bool m_hasError = false;
  std::list<uint64_t> m_pendingMessage;

 private:
  bool remPendingMessage(uint64_t messageId);
};

class Logical_Protocols {
 public:
  // Builds the HTTP, WebSocket and Ajax layers; set by the HTTP layer's unit.
  static Logical_Protocol* (*s_httpFactory)(LP_Interface* lpi, HTTP_Parms* parms, Protocol_Type_e kind);

  Logical_Protocols(Logical_Protocols_Parms* parms, Handle_t* handle, Super_Context* ctx);
  virtual ~Logical_Protocols();
  Logical_Protocols(const Logical_Protocols&) = delete;
  Logical_Protocols& operator=(const Logical_Protocols&) = delete;

  Pelum::Context_Evaluate_e execMessage(Message_t* m);
  int HandleRead(uint64_t length, Logical_Protocol* requester);
  int HandleWrite(const char* data, uint64_t length, Logical_Protocol* requester);
  // A layer that holds bytes of its own asks for them to come back as a read of zero bytes.
  int HandleReadLeftOver(Logical_Protocol* lp);
  void setSide(bool isServer);
  Logical_Protocol* findProtocol(Protocol_Type_e type, Protocol_Type_e subType);
  void pointOnlogicalProtocol(Logical_Protocol* lp);
  static void readLeftOverCallBack(CONTEXT_TO_RUN* cr, LP_Interface* lpInterface);

  void saveMessage(Message_t* m);
  bool isCtxReading() const { return m_ctxReadReqs != 0; }
  void ctxReceiveRead() {
    if (m_ctxReadReqs) --m_ctxReadReqs;
  }
  uint64_t ctxReadRequests() const { return m_ctxReadReqs; }
  size_t savedReads() const { return m_readMessages.size(); }
  // Writes posted to the handle whose completion has not come back yet.
  uint64_t writesInFlight() const { return m_writesInFlight; }
  LP_Interface* lpInterface() { return &m_lpInterface; }
  uint64_t msgSize() const { return m_msgSize; }
  bool isReading() const { return m_isReading; }
  void resetReading() { m_isReading = false; }
  Super_Context* context() { return m_ctx; }
  Handle_t* handle() { return m_handle; }
  size_t layers() const { return m_protocols.size(); }
  Logical_Protocol* layer(size_t i) { return i < m_protocols.size() ? m_protocols[i] : nullptr; }
  // Hands a message that passed the top layer to the context.
  Pelum::Context_Evaluate_e toContext(Message_t* m);

 private:
  Lock_t m_lock;
  // Reads that reached the top while the context had none outstanding, oldest first.
  std::deque<Message_t*> m_readMessages;
  uint64_t m_ctxReadReqs = 0;
  uint64_t m_writesInFlight = 0;
  uint64_t m_msgSize = 0;
  LP_Interface m_lpInterface;
  Handle_t* m_handle;
  Super_Context* m_ctx;
  std::vector<Logical_Protocol*> m_protocols;
  size_t m_it = 0;
  size_t m_itf = 0;
  bool m_isReading = false;
};
