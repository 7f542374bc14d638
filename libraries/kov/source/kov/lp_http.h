// The HTTP/1.1 layer of a handle's protocol stack, in the server role
// (requests in, responses out) and the client role, turning a connection
// into a WebSocket after the upgrade handshake. It answers static requests
// itself (files, redirections, error pages, OPTIONS) and hands dynamic
// requests, WebSocket messages and client responses to the context. No lock
// of its own: a handle's events are evaluated one at a time under the
// context's run lock, and the context's writes reach encode from there.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>

#include "libraries/kov/source/kov/http_cookie.h"
#include "libraries/kov/source/kov/http_fields.h"
#include "libraries/kov/source/kov/http_message_parser.h"
#include "libraries/kov/source/kov/http_parms.h"
#include "libraries/kov/source/kov/lp_buffer.h"
#include "libraries/kov/source/kov/lp_stack.h"

// Only declared here, which is enough for the m_strmCompress pointer. Code that creates, reads or
// deletes the stream needs the full type from zlib.h.
struct z_stream_s;

// The values 0 to 9 match the bounds of STR_HTTP_METHOD. LP_HTTP_UNKNOW_METHOD is 10, one past the
// end of that table, and it is also what m_method starts with, so test a method before using it as
// an index.
enum HTTP_Method {
  LP_HTTP_GET = 0,
  LP_HTTP_HEAD = 1,
  LP_HTTP_POST = 2,
  LP_HTTP_PUT = 3,
  LP_HTTP_PLACE = 4,
  LP_HTTP_DELETE = 5,
  LP_HTTP_TRACE = 6,
  LP_HTTP_CONNECT = 7,
  LP_HTTP_OPTIONS = 8,
  LP_HTTP_PATCH = 9,
  LP_HTTP_UNKNOW_METHOD = 10
};

// The first four values index STR_HTTP_CONNECTION, so their numbers and the order of that table
// must change together. LP_HTTP_FORCE_CLOSE_AFTER_WRITE has no entry there.
enum HTTP_Connection {
  LP_HTTP_CLOSE_AFTER_WRITE = 0,
  LP_HTTP_KEEP_ALIVE = 1,
  LP_HTTP_CLOSE = 2,
  LP_HTTP_UPGRADE = 3,
  LP_HTTP_FORCE_CLOSE_AFTER_WRITE = 4
};

// Used once per direction: m_inChunked and m_outChunked are independent, so a chunked request can
// get an answer that is not chunked.
enum CHUNK_CONTROL { NOT_CHUNKED = 0, CHUNKED = 1, LAST_CHUNK = 2 };

// Applications compare these numbers: they are fixed.
enum DYN_REQ_TYPE {
  WITHOUT_DYNREC = 0,
  CLIENT_RESPONSE = 1,
  HTML_MPFD = 2,
  HTTP_DOWNLOAD = 3,
  SERVER_PAGE = 4,
  WEB_SOCKET = 5,
  AJAX_REST = 6
};

// These are not the opcodes of an RFC 6455 frame. Text is 6 here but 1 on the wire, binary 7 but
// 2, close 3 but 8, so a value must be translated on its way into or out of a frame header.
enum WebSockets_OpCode {
  WSOC_UNDEFINED = 0,
  WSOC_FIRST_FRAGMENT = 1,
  WSOC_CONTINUATION = 2,
  WSOC_CLOSE = 3,
  WSOC_PING = 4,
  WSOC_PONG = 5,
  WSOC_TEXT = 6,
  WSOC_BINARY = 7
};

// Kept apart from the opcode because a continuation frame does not repeat the type. In a
// fragmented message only the first frame says whether the data is text or binary, so the type has
// to be remembered until the last one.
enum WebSockets_Data_Type { WSDT_UNDEFINED = 0, WSDT_TEXT = 1, WSDT_BINARY = 2 };

class LP_HTTP : public Logical_Protocol {
 public:
  enum BODY_COMPRESS { INFLATED = 0, DEFLATED = 1, PREVIOUSLY_DEFLATED = 2 };
  // Starts as not ok, so a result that nobody filled in reads as a failure. The context code
  // travels with it because fileStatistics returns nothing and reports through this structure.
  struct fsReturn {
    bool ok = false;
    Pelum::Context_Evaluate_e ce = Pelum::CONTEXT_CONTINUE;
  };

  static const char* const STR_HTTP_METHOD[10];
  static const char* const STR_HTTP_CONNECTION[4];
  // One flag for the whole process: setDateCtrlOn and setDateCtrlOff change it for every
  // connection, not for a single handle.
  static bool s_DateCtrl;
  static DONT_ZIP_FILES_s s_dontZipMap;
  static constexpr uint64_t READ_SIZE = 20480;

  LP_HTTP(LP_Interface* lpi, HTTP_Parms* parms, Protocol_Type_e kind);
  ~LP_HTTP() override;

  // Stays LPT_HTTP even when the connection is a WebSocket. Callers that must tell the two apart
  // have to ask subProtocolType.
  Protocol_Type_e protocolType() override { return LPT_HTTP; }
  Protocol_Type_e subProtocolType() override { return m_subProtocolType; }
  void clearState() override;
  bool haveLeftOverData() override;
  const char* name() override;
  // A WebSocket frame adds a header to the payload of at most 14 bytes: 2 fixed, 8 of extended
  // length and 4 of mask key. The 16 added here cover that, so 1000 bytes give 1016, while plain
  // HTTP leaves 1000 as it is.
  uint64_t estimatedReadSize(uint64_t size) override { return isWebSocket() ? size + 16 : size; }
  Pelum::Context_Evaluate_e evaluate(Message_t* m) override;
  int encode(const char* data, uint64_t size) override;
  // Gives a pointer into m_encoded, not a copy. Use it together with encodedDataLength and before
  // the buffer is filled again or released.
  const char* encodedData() override { return m_encoded->data; }
  uint64_t encodedDataLength() override { return m_encoded->length; }
  void close() override;

  // WebSocket message last delivered, and the frames written next.
  bool readLastFragment() const { return m_wsIsLastFragment; }
  WebSockets_OpCode readOpCode() const { return m_wsReadOpCode; }
  WebSockets_Data_Type readDataType() const { return m_wsReadDataType; }
  // Together with writeOpCode this describes the next frame. The members start as true and
  // WSOC_TEXT, which stands for a whole, unfragmented text message; to send fragments, pass false
  // for each frame before the last.
  void writeLastFragment(bool fin) { m_writeLastFragment = fin; }
  void writeOpCode(WebSockets_OpCode op) { m_writeOpCode = op; }

  const std::string& protocol() const { return m_Protocol; }
  const std::string& getPeerIpAddress();
  int getPeerPort();
  const char* peerAddress();
  const char* localAddress();
  void status(int s) { m_status = s; }
  int status() const { return m_status; }
  // There is no separate flag: a stored boundary is what marks the body as multipart, so clearing
  // m_boundary also ends that state.
  bool isMPFD() const { return !m_boundary.empty(); }
  const char* strInConnection() const { return connectionText(m_inConnection); }
  const char* strOutConnection() const { return connectionText(m_outConnection); }
  static const char* strChunked(CHUNK_CONTROL c);

  void setMaxRequestTime();
  void clearMaxRequestTime() { maxRequestTime = 0; }
  int getMaxRequestTime() const { return maxRequestTime; }
  void clearTimeBaseForRequest() { timeBaseForRequest = 0; }
  // Stores wall-clock time in whole seconds. 0 is the cleared value, so it must not be taken for a
  // real start time when an elapsed time is computed.
  void setTimeBaseForRequest() { timeBaseForRequest = time(nullptr); }
  time_t getTimeBaseForRequest() const { return timeBaseForRequest; }
  void setTimeRemainingForRequest();
  // Returns a stored number that does not count down by itself. Call setTimeRemainingForRequest
  // first when a current value is needed.
  int getTimeRemainingForRequest() const { return timeRemainingForRequest; }

  // The attribute lets the compiler check the arguments against the format. The hidden this counts
  // as parameter 1, which makes format the 6th and the variable arguments the 7th; adding a
  // parameter before format means raising both numbers.
  Pelum::Context_Evaluate_e writeHtmlErrorMessage(const char* file, int line, Message_t* m, int status,
                                                  const char* format, ...) __attribute__((format(printf, 6, 7)));
  Pelum::Context_Evaluate_e verifyRedirection(Message_t* m);

  // Accessors for the application.
  HTTP_Site* site() const { return m_site; }
  HTTP_DYN_REQ* dynReq() const { return m_dynReq; }
  // Replaces the pointer only. The previous object is not deleted here, so deal with it before
  // calling this.
  void dynReq(HTTP_DYN_REQ* d) { m_dynReq = d; }
  HTTP_Parms* getParms() const { return m_parms; }
  // Returns a reference to the member. Text that must outlast the current request has to be copied
  // by the caller.
  const std::string& inURLFull() const { return m_inUrlFull; }
  const std::string& inURL() const { return m_inUrl; }
  void outURL(const std::string& url) { m_outUrl = url; }
  HTTP_Method method() const { return m_method; }
  void method(HTTP_Method mt) { m_method = mt; }
  // Comes from the parser, not from m_method. After method(LP_HTTP_GET) is called on a POST
  // request, method() answers GET while this still gives the text the parser holds.
  const char* methodName() const { return m_lpHttpParser.method(); }
  HTTP_Connection inConnection() const { return m_inConnection; }
  HTTP_Connection outConnection() const { return m_outConnection; }
  void outConnection(HTTP_Connection c) { m_outConnection = c; }
  bool writeHeader() const { return m_writeHeader; }
  void outHttpStatus(const std::string& s) { m_OutHttpStatus = s; }
  bool xmlHttpRequest() const { return m_xmlHttpRequest; }
  int httpMajorVersion() const { return m_lpHttpParser.httpMajorVersion(); }
  int httpMinorVersion() const { return m_lpHttpParser.httpMinorVersion(); }
  DYN_REQ_TYPE dynReqType() const { return m_dynReqType; }
  bool isFormUrlEncoded() const { return m_formUrlEncoded; }
  CHUNK_CONTROL outChunked() const { return m_outChunked; }
  void outChunked(CHUNK_CONTROL c) { m_outChunked = c; }
  CHUNK_CONTROL inChunked() const { return m_inChunked; }
  static void setDateCtrlOn() { s_DateCtrl = true; }
  static void setDateCtrlOff() { s_DateCtrl = false; }
  uint64_t bodySize() const { return m_bodySize; }
  void bodySize(uint64_t s) { m_bodySize = s; }
  const char* getMessageDescription(int status) const;
  std::string getContentType(const std::string& extension) const { return m_parms->contentTypes.get(extension); }
  bool isEmpty() { return m_lpHttpParser.body().length == 0; }
  // Points at the parser's own body. Take the length from bodyLength and not from strlen, since a
  // body may contain NUL bytes.
  const char* body() { return m_lpHttpParser.body().data; }
  uint64_t bodyLength() { return m_lpHttpParser.body().length; }
  size_t inChunkCount() const { return m_inChunkCount; }
  bool messageComplete() const { return m_messageComplete; }
  const std::string& filename() const { return m_filename; }
  HTTP_Fields_s& inpHdrFields() { return m_lpHttpParser.getHeaderFields(); }
  HTTP_Fields_s& inpMsgFields() { return m_lpHttpParser.getMessageFields(); }
  HTTP_Fields_s& outHdrFields() { return m_outHdrFields; }
  HTTP_Fields_s& outMsgFields() { return m_outMsgFields; }
  HTTP_Cookies_s& inCookies() { return m_inCookies; }
  HTTP_Cookies_s& outCookies() { return m_outCookies; }
  // False (nothing added) when the name or value holds CR, LF or NUL.
  bool addHeaderField(const std::string& name, const std::string& value);
  // Same result as addHeaderField, so check it. A CR or LF inside a value would end the header
  // line early and turn the rest into a line of its own, which is why such text is refused whole.
  bool addHeader(const std::string& name, const std::string& value) { return addHeaderField(name, value); }
  HTTP_Field_s* getHeaderField(const char* name) { return inpHdrFields().find(name); }
  // The first value of a request field, or null.
  const char* getHeader(const char* name);
  const char* getMessageField(const char* name);
  HTTP_Field_s* getHost() const { return m_host; }
  const std::string& multiPartFormDataBoundary() const { return m_boundary; }

  // Helpers that the unit's parts share; public so that they can be checked alone.
  static std::string getTimestamp(time_t t);
  static std::string makeWSKey(const std::string& key);
  static std::string toBase64(const unsigned char* bytes, size_t length);
  // Bytes from the kernel's random source. OpenSSL's generator keeps a state
  // per thread, which a worker thread still alive at the process's end
  // leaves behind.
  static bool randomBytes(unsigned char* bytes, size_t length);
  static std::string makeETag(const std::string& text);
  static bool headerTextIsSafe(const std::string& text);

 private:
  // Tells which protocol the handle speaks, not that frames may already flow: m_wsOpen records the
  // end of the handshake.
  bool isWebSocket() const { return m_subProtocolType == LPT_WEBSOCKETS; }
  // The range test keeps the index inside the four entries of the table. LP_HTTP_UPGRADE, 3, is
  // the last with a text; LP_HTTP_FORCE_CLOSE_AFTER_WRITE, 4, gives an empty string, never null.
  static const char* connectionText(HTTP_Connection c) {
    return c >= LP_HTTP_CLOSE_AFTER_WRITE && c <= LP_HTTP_UPGRADE ? STR_HTTP_CONNECTION[c] : "";
  }
  void debugStep(const char* step);
  void report(const char* file, int line, int conCode, long retCode, const char* format, ...)
      __attribute__((format(printf, 6, 7)));
  const char* firstValue(const char* name);

  // Dispatch and reception.
  Pelum::Context_Evaluate_e onAccept(Message_t* m);
  Pelum::Context_Evaluate_e onConnect(Message_t* m);
  Pelum::Context_Evaluate_e onRead(Message_t* m);
  Pelum::Context_Evaluate_e onWrite(Message_t* m);
  Pelum::Context_Evaluate_e processHTTPMessage(Message_t* m);
  Pelum::Context_Evaluate_e write(Message_t* m, const char* data, uint64_t size);
  Pelum::Context_Evaluate_e writeEncoded(Message_t* m);
  Pelum::Context_Evaluate_e postRead(Message_t* m);
  Pelum::Context_Evaluate_e resumeLeftOver();
  Pelum::Context_Evaluate_e closeAfterWrite();
  void clearHttpState();
  void clearWsState();
  void buildAddresses();

  // Server request handling.
  Pelum::Context_Evaluate_e processServerHttpMessage(Message_t* m);
  Pelum::Context_Evaluate_e processSite(Message_t* m);
  Pelum::Context_Evaluate_e contextOwnedRequisition(Message_t* m, DYN_REQ_TYPE kind);
  Pelum::Context_Evaluate_e notFound(Message_t* m);
  bool uncompress(KOV_LP_BUFFER* body);
  Pelum::Context_Evaluate_e httpServerOptions(Message_t* m);
  void httpServerCrossDomainHandshaking(HTTP_Field_s* requestHeaders, HTTP_Field_s* requestMethod);
  Pelum::Context_Evaluate_e processInCookies(Message_t* m, bool* stop);
  void verifyContentType();
  Pelum::Context_Evaluate_e headerOnlyAnswer(Message_t* m);

  // Output.
  int makeHttpHeader(uint64_t bodySize);
  void makeOutMsgFieldString();
  // compressStart, compress and compressStop share the one stream in m_strmCompress and belong in
  // that order. zlib may hold bytes back until a stream is finished, so the compressed body is not
  // complete before the last step.
  bool compressStart();
  bool compress(const char* data, uint64_t size);
  bool compressStop();
  int encodeHttp(const char* data, uint64_t size);

  // Files.
  Pelum::Context_Evaluate_e httpSendFile(Message_t* m);
  // fd: the file already open (handed over, closed here), or -1.
  Pelum::Context_Evaluate_e serveFile(Message_t* m, const std::string& file, const struct stat& st, int fd = -1);
  Pelum::Context_Evaluate_e sendFile(Message_t* m, const std::string& extension, int fd, const struct stat* st);
  void fileStatistics(Message_t* m, const std::string& file, struct stat* st, fsReturn* ret);
  Pelum::Context_Evaluate_e uploadFile(Message_t* m);
  Pelum::Context_Evaluate_e uploadAnswer(Message_t* m, const std::string& text);
  // A stdio write can succeed into the buffer and fail only when the buffer reaches the disk, for
  // instance when it is full. The result therefore has to be checked before an upload is reported
  // as stored.
  bool closeFile();  // false when buffered bytes could not be written

  // WebSocket.
  Pelum::Context_Evaluate_e wsServerHandshaking(Message_t* m, HTTP_Field_s* key);
  Pelum::Context_Evaluate_e processWebSocketsMessage(Message_t* m);
  Pelum::Context_Evaluate_e wsRefuse(Message_t* m, Logical_Protocol_IO_Status st, long code, const char* text, int value);
  Pelum::Context_Evaluate_e wsDeliver(Message_t* m, const char* data, uint64_t size);
  int encodeWS(const char* data, uint64_t size);
  Pelum::Context_Evaluate_e sendWsCloseMessage();
  Pelum::Context_Evaluate_e wsClientHandshaking(Message_t* m);
  Pelum::Context_Evaluate_e clientHandshaking(Message_t* m);

  // Has no initial value here, so the constructor must set it before anything calls isWebSocket.
  Protocol_Type_e m_subProtocolType;
  LP_HTTP_PARSER m_lpHttpParser;
  std::string m_httpCorsOrigin;
  HTTP_CORS* m_httpCors = nullptr;
  METHODS_V m_methods;
  // This and the other HTTP_Field_s pointers hold addresses, not copies. They must be reset
  // whenever the fields they point to are cleared.
  HTTP_Field_s* m_origin = nullptr;
  HTTP_Field_s* m_host = nullptr;
  HTTP_Field_s* m_Referrer = nullptr;
  HTTP_Connection m_inConnection = LP_HTTP_KEEP_ALIVE;
  HTTP_Connection m_outConnection = LP_HTTP_KEEP_ALIVE;
  HTTP_Method m_method = LP_HTTP_UNKNOW_METHOD;
  BODY_COMPRESS m_compressOutput = INFLATED;
  CHUNK_CONTROL m_inChunked = NOT_CHUNKED;
  size_t m_inChunkCount = 0;
  CHUNK_CONTROL m_outChunked = NOT_CHUNKED;
  uint64_t m_bodySize = 0;
  // Starts true because a message begins with its header. The header goes out once, ahead of the
  // body, however many chunks follow.
  bool m_writeHeader = true;
  bool m_messageComplete = false;
  int m_status = 0;
  std::string m_OutHttpStatus;
  Pelum::Context_Evaluate_e m_return = Pelum::CONTEXT_CONTINUE;
  std::string m_Protocol;
  // An HTTP/1.1 request line cannot have an empty target, so a client that sets no URL asks for
  // the root path.
  std::string m_outUrl = "/";
  std::string m_boundary;
  bool m_formUrlEncoded = false;
  bool m_contentTypeKnown = false;
  HTTP_Cookies_s m_outCookies, m_inCookies;
  HTTP_Fields_s m_outHdrFields, m_outMsgFields;
  std::string m_outMsgFieldString;
  WebSockets_OpCode m_writeOpCode = WSOC_TEXT;
  bool m_writeLastFragment = true;
  WebSockets_Data_Type m_wsReadDataType = WSDT_UNDEFINED;
  WebSockets_OpCode m_wsReadOpCode = WSOC_UNDEFINED;
  bool m_wsIsLastFragment = false;
  bool m_wsIsMasked = false;
  // Must point to a buffer for as long as the object is in use, since encodedData and
  // encodedDataLength read through it without a null test.
  KOV_HTTP_MESSAGE* m_encoded;
  KOV_HTTP_MESSAGE* m_decoded = nullptr;
  // A TCP read does not stop at message boundaries, so it can bring bytes of the next message too.
  // Those must be taken up from here: the socket does not signal again for bytes already read.
  KOV_HTTP_MESSAGE* m_leftOverData;
  bool m_smallLeftOver = false;
  bool m_handling = false;  // a received message is being handled
  KOV_HTTP_MESSAGE* m_wrkBuffer;
  KOV_HTTP_MESSAGE* m_inBuffer;
  HTTP_Parms* m_parms;
  HTTP_Site* m_site = nullptr;
  HTTP_DYN_REQ* m_dynReq = nullptr;
  DYN_REQ_TYPE m_dynReqType = WITHOUT_DYNREC;
  // Signed 64-bit counters are wide enough for a valid frame, as RFC 6455 requires the top bit of
  // the 64-bit length to be zero.
  int64_t m_wsDataLength = 0, m_wsFragments = 0, m_wsFragLength = 0, m_wsFragLengthParcial = 0;
  // Byte i of a frame's payload is XORed with key byte i % 4, counted from the start of that
  // payload. When a payload arrives in parts the count must go on: after 5 bytes, the next one
  // uses key byte 1, not 0.
  unsigned char m_wsMaskKey[4] = {0, 0, 0, 0};
  // The frame being read: its opcode, whether its header was read, and a control frame's payload.
  int m_wsFrameOpCode = 0;
  // A frame can be spread over several reads. This state keeps the next read from taking the rest
  // of a payload for a new frame header.
  bool m_wsInFrame = false;
  bool m_wsOpen = false;  // the handshake is done: the connection carries frames
  // Held apart from the message data because a ping or close may arrive between two fragments of a
  // message and must not mix with them. RFC 6455 limits such a payload to 125 bytes.
  std::string m_wsControl;
  // 1000 is the normal closure of RFC 6455, so only a close for another reason has to assign it.
  uint16_t m_wsCloseCode = 1000;  // the status of the next close frame this side sends
  std::string m_key;
  char* m_peerAddress = nullptr;
  std::string m_peerIpAddress;
  int m_peerPort = 0;
  char* m_LocalAddress = nullptr;
  std::string m_inUrlFull;
  std::string m_inUrl;
  std::string m_Url;
  size_t m_qtdRequests = 0;
  FILE* m_file = nullptr;
  std::string m_filename;
  int m_fileSize = 0, m_slices = 0, m_slice = 0, m_bytes = 0;
  // Null while there is no compression stream.
  z_stream_s* m_strmCompress = nullptr;
  bool m_xmlHttpRequest = false;
  HTTP_Field_s* m_contentType = nullptr;
  int maxRequestTime = 0;
  time_t timeBaseForRequest = 0;
  int timeRemainingForRequest = 0;
};

// The HTTP layer of a stack, or null.
LP_HTTP* findHttpLayer(Logical_Protocols* lps);
// The page text made safe for the error page's detailed message.
std::string encodeForError(const std::string& text);
// The result goes into out, so a longer text can be built by calling this for one character after
// another on the same string.
void addEncodedCharForError(char c, std::string& out);
// The trace text of a block of bytes for log lines.
std::string trace(const char* bytes, size_t size);
bool isNumericHost(const std::string& host);
