// The message parser of the HTTP layer: drives http-parser over the bytes of
// one connection, collects the target, header, query and form fields and
// the body of one message, enforces the size limits, and ends each call
// with a conclusion. It reads responses on the client side as well. One
// parser belongs to one connection and is used by one thread at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libraries/kov/source/kov/http_fields.h"
#include "libraries/kov/source/kov/http_url.h"
#include "libraries/kov/source/kov/lp_buffer.h"

struct http_parser;

enum http_message_error {
  LPHP_OK = 0,
  LPHP_MSG_INCOMPLETE = 1,
  LPHP_INVALID_HEADER_FIELD_NAME = 2,
  LPHP_QUERY_FIELD_NAME_SIZE_ZERO = 3,
  LPHP_QUERY_FIELD_NAME_INVALID_SIZE = 4,
  LPHP_QUERY_FIELD_NAME_EMPTY_FRAGMENT = 5,
  LPHP_FUE_FIELD_NAME_SIZE_ZERO = 6,
  LPHP_FUE_FIELD_NAME_INVALID_SIZE = 7,
  LPHP_FUE_FIELD_NAME_INCOMPLETE = 8,
  LPHP_FUE_FIELD_NAME_EMPTY_FRAGMENT = 9,
  LPHP_INVALID_URL = 10,
  LPHP_URI_TOO_LONG = 11,
  LPHP_INVALID_DATA = 12,
  LPHP_URL_EXCEEDED_ADM_SIZE = 13,
  LPHP_FLD_EXCEEDED_ADM_SIZE = 14,
  LPHP_VAL_EXCEEDED_ADM_SIZE = 15,
  LPHP_BODY_EXCEEDED_ADM_SIZE = 16,
  LPHP_UNKNOWN = 17,
};

class LP_HTTP_PARSER {
 public:
  enum CONCLUSION_CODE { EXECUTION_OK = 0, LEFT_DATA = 1, MISSING_DATA = 2, PARSE_ERROR = 3 };
  enum HTTP_FIELD_TYPE { QUERY_STRING = 0, FORM_URL_ENCODED = 1 };
  using lp_http_url_encode_char = UrlEncodeChar_t;

  LP_HTTP_PARSER();
  virtual ~LP_HTTP_PARSER();
  LP_HTTP_PARSER(const LP_HTTP_PARSER&) = delete;
  LP_HTTP_PARSER& operator=(const LP_HTTP_PARSER&) = delete;

  // Parses at most one message; returns the bytes consumed. The owner keeps
  // the bytes after a message (LEFT_DATA) and passes them in a later call.
  size_t parse(const char* data, size_t size);
  void clear();
  // Clears and starts the tokenizer afresh: it stops after each message it completes.
  void restart();

  CONCLUSION_CODE conCode() const { return m_conCode; }
  uint32_t status() const { return m_status; }
  int retCode() const { return m_messageCode; }
  const char* retName() const { return m_retName; }
  const char* retDescr() const { return m_retDescr; }
  const char* method() const { return m_method; }
  const char* url() const { return m_url.data; }
  size_t urlLen() const { return m_url.length; }
  const char* urlFull() const { return m_urlFull.data; }
  size_t urlFullLen() const { return m_urlFull.length; }
  bool isChunked() const { return m_chunked; }
  LPHP_BODY& body() { return m_body; }
  HTTP_Fields_s& getHeaderFields() { return m_headerFields; }
  HTTP_Fields_s& getMessageFields() { return m_messageFields; }
  bool headersComplete() const { return m_headerComplete; }
  bool connectionKeepAlive() const;
  int httpMajorVersion() const;
  int httpMinorVersion() const;

  void setLocalStatus(CONCLUSION_CODE c, int messageCode, uint32_t status, int tokenizerError);
  bool verifyHeaderSize(http_parser* p, size_t length);
  bool parseFields(const char* data, size_t size, HTTP_FIELD_TYPE type);
  void addCurrentMessageField();

  static size_t UrlDecode(const char* in, size_t inSize, char* out, size_t outSize) {
    return ::UrlDecode(in, inSize, out, outSize, true);
  }
  static size_t UrlDecodeChars(const char* in, char* out) { return ::UrlDecodeChars(in, out); }
  static size_t UrlEncodeChar(unsigned char c, lp_http_url_encode_char& out) { return ::UrlEncodeChar(c, out); }
  static int fromHex2Char(char c) { return __from_hex(c); }
  static char fromChar2Hex(int n) { return __to_hex(n); }

  size_t maxHeadersSize = 0;
  size_t runningHeadersSize = 0;
  size_t maxBodySize = 0;
  size_t runningBodySize = 0;
  size_t maxUrlSize = 0;
  int m_messageCode = LPHP_OK;
  const char* m_method = "";
  KOV_HTTP_URL m_url;
  KOV_HTTP_URL m_urlFull;
  HTTP_Fields_s m_headerFields;
  HTTP_Fields_s m_messageFields;
  HTTP_Current_Field_s m_currentField;
  LPHP_BODY m_body;
  bool m_headerComplete = false;
  bool m_messageComplete = false;
  bool m_isOptionRequest = false;
  bool m_chunked = false;
  // Trailer fields of a chunked body are arriving: the last form field has been closed.
  bool m_trailer = false;
  size_t m_contentLength = 0;
  http_parser* m_http_parser = nullptr;
  CONCLUSION_CODE m_conCode = EXECUTION_OK;
  uint32_t m_status = 0;
  const char* m_retName = "LPHP_OK";
  const char* m_retDescr = "success";

  // End of the bytes of the running parse: a piece that reaches it was cut
  // by the end of the data and continues in the next call.
  const char* m_dataEnd = nullptr;
};
