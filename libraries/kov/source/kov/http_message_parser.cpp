/*
 * Feeds blocks of bytes to http-parser and collects its callbacks into one HTTP message: target,
 * headers, body and decoded query or form fields. parse() notes where the block ends, and a URL or
 * header piece touching that end is held until a later call brings the rest. The header callbacks
 * and parseFields() share m_currentField, so each stage must flush or clear it before the next
 * begins. Errors are recorded with setLocalStatus() and stop the run, after which parse() derives
 * the conclusion code.
 */
#include "libraries/kov/source/kov/http_message_parser.h"

#include <http_parser.h>

#include <cctype>
#include <string>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/http_tokenizer.h"

namespace {

struct Code_t {
  const char* name;
  const char* descr;
};

// Indexed by message code in setLocalStatus(), so the order must follow the LPHP_ constants, with
// LPHP_UNKNOWN last.
const Code_t kCodes[] = {
    {"LPHP_OK", "success"},
    {"LPHP_MSG_INCOMPLETE", "the message is incomplete, missing more data"},
    {"LPHP_INVALID_HEADER_FIELD_NAME", "the size of the header field name must be between 1 and 256"},
    {"LPHP_QUERY_FIELD_NAME_SIZE_ZERO", "the field name in query string must be informed"},
    {"LPHP_QUERY_FIELD_NAME_INVALID_SIZE", "the size of the field name in query string, must be between 1 and 256"},
    {"LPHP_QUERY_FIELD_NAME_EMPTY_FRAGMENT", "invalid field name in query string, field with spaces in name"},
    {"LPHP_FUE_FIELD_NAME_SIZE_ZERO",
     "the field name in message body for application/x-www-form-urlencoded must be informed"},
    {"LPHP_FUE_FIELD_NAME_INVALID_SIZE",
     "the size of the field name in message body for application/x-www-form-urlencoded, must be between 1 and 256"},
    {"LPHP_FUE_FIELD_NAME_INCOMPLETE",
     "incomplete field name in message body for application/x-www-form-urlencoded, missing data"},
    {"LPHP_FUE_FIELD_NAME_EMPTY_FRAGMENT",
     "invalid field name in message body for application/x-www-form-urlencoded, field with spaces in name"},
    {"LPHP_INVALID_URL", "invalid url"},
    {"LPHP_URI_TOO_LONG", "the size of the URI is greater than is greater than max URI size"},
    {"LPHP_INVALID_DATA", "the data area can not be null and must have content"},
    {"LPHP_URL_EXCEEDED_ADM_SIZE", "the size of the URL is greater than max URL size"},
    {"LPHP_FLD_EXCEEDED_ADM_SIZE", "the size of the header is greater than max field size"},
    {"LPHP_VAL_EXCEEDED_ADM_SIZE", "header value exceeded max headers size"},
    {"LPHP_BODY_EXCEEDED_ADM_SIZE", "the size of the body is greater than max body size"},
    {"LPHP_UNKNOWN", "an unknown error occurred"},
};

// The data pointer is set by parse() before each run.
LP_HTTP_PARSER* parserOf(http_parser* p) { return static_cast<LP_HTTP_PARSER*>(p->data); }

// A piece that reaches the end of the bytes given was cut there.
bool cut(LP_HTTP_PARSER* lp, const char* at, size_t length) { return at + length >= lp->m_dataEnd; }

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Logs at most the first 256 bytes of the block.
void traceError(const char* text, const std::string& extra, const char* data, size_t size) {
  const size_t shown = size < 256 ? size : 256;
  if (!data || size == 0)
    KOV_LOG(LEVEL_ERROR, 'E', "LHP") << text << extra << "(buffer: size=0)";
  else
    KOV_LOG(LEVEL_ERROR, 'E', "LHP") << text << extra << "(buffer: size=" << size << " shown=" << shown
                                     << " contents=[" << std::string(data, shown) << "])";
}

void logPiece(const char* what, const char* p, size_t n) {
  KOV_LOG(LEVEL_HTTP_PARSE, 'N', "LHP") << "added field " << what << "=[" << std::string(p, n) << "] size=" << n;
}

int on_message_begin(http_parser* p) {
  parserOf(p)->clear();
  return 0;
}

// A target split over two blocks is joined in m_urlFull first: "/a?x" is only stored, then "=1"
// completes "/a?x=1", giving the path "/a" and the query "x=1".
int on_url(http_parser* p, const char* at, size_t length) {
  LP_HTTP_PARSER* lp = parserOf(p);
  if (!lp->verifyHeaderSize(p, length)) return 1;
  const bool pieces = lp->m_urlFull.length > 0 || cut(lp, at, length);
  if (pieces) {
    lp->m_urlFull.append(at, length);
    if (lp->maxUrlSize != 0 && lp->maxUrlSize < lp->m_urlFull.length) {
      lp->setLocalStatus(LP_HTTP_PARSER::PARSE_ERROR, LPHP_URL_EXCEEDED_ADM_SIZE, 413, KOV_HPE_BODY_OVERFLOW);
      return 1;
    }
    if (cut(lp, at, length)) return 0;
    // From here on the joined copy is parsed, since the current piece holds only the tail.
    at = lp->m_urlFull.data;
    length = lp->m_urlFull.length;
  }
  http_parser_url u;
  http_parser_url_init(&u);
  if (http_parser_parse_url(at, length, 0, &u) != 0) {
    lp->setLocalStatus(LP_HTTP_PARSER::PARSE_ERROR, LPHP_INVALID_URL, 400, HPE_INVALID_HEADER_TOKEN);
    return 1;
  }
  if (p->method == HTTP_OPTIONS) lp->m_isOptionRequest = true;
  lp->m_method = http_method_str(static_cast<http_method>(p->method));
  if (u.field_set & (1 << UF_PATH)) lp->m_url.copy(at + u.field_data[UF_PATH].off, u.field_data[UF_PATH].len);
  if (u.field_set & (1 << UF_QUERY)) {
    lp->m_messageFields.clear();
    if (!lp->parseFields(at + u.field_data[UF_QUERY].off, u.field_data[UF_QUERY].len, LP_HTTP_PARSER::QUERY_STRING))
      return 1;
    // The header callbacks fill this same field next, so nothing of the query may remain in it.
    lp->m_currentField.clear();
  }
  // The whole target (a fragment keeps its last byte).
  if (!pieces) lp->m_urlFull.copy(at, length);
  // An unsplit target has not been measured yet; a split one was checked at each append. A limit
  // of 0 means none.
  if (lp->maxUrlSize != 0 && lp->maxUrlSize < lp->m_urlFull.length) {
    lp->setLocalStatus(LP_HTTP_PARSER::PARSE_ERROR, LPHP_URL_EXCEEDED_ADM_SIZE, 413, KOV_HPE_BODY_OVERFLOW);
    return 1;
  }
  return 0;
}

int on_status_complete(http_parser*, const char*, size_t) { return 0; }

// A name without a value is still stored, with an empty value; only a wholly empty field is
// skipped.
void addHeader(LP_HTTP_PARSER* lp) {
  HTTP_Current_Field_s& f = lp->m_currentField;
  if (!f.name.empty() || !f.value.empty()) lp->m_headerFields.add(f);
  f.clear();
}

int on_header_field(http_parser* p, const char* at, size_t length) {
  LP_HTTP_PARSER* lp = parserOf(p);
  if (!lp->verifyHeaderSize(p, length)) return 1;
  HTTP_Current_Field_s& f = lp->m_currentField;
  if (lp->m_headerComplete && !lp->m_trailer) {
    // The first trailer field: what the current field holds is the body's last form field.
    lp->m_trailer = true;
    if (!f.name.empty()) lp->addCurrentMessageField();
    f.clear();
  }
  if (f.nameComplete) addHeader(lp);  // the field before had no value
  f.name.append(at, length);
  // The name goes on in the next block, so its length can be judged only later.
  if (cut(lp, at, length)) return 0;
  if (f.name.empty() || f.name.size() > 256) {
    lp->setLocalStatus(LP_HTTP_PARSER::PARSE_ERROR, LPHP_INVALID_HEADER_FIELD_NAME, 400, HPE_INVALID_HEADER_TOKEN);
    return 1;
  }
  f.nameComplete = true;
  return 0;
}

int on_header_value(http_parser* p, const char* at, size_t length) {
  LP_HTTP_PARSER* lp = parserOf(p);
  if (!lp->verifyHeaderSize(p, length)) return 1;
  lp->m_currentField.value.append(at, length);
  // A value touching the end of the block waits: "text" followed by "/html" in the next call is
  // stored once, as "text/html".
  if (!cut(lp, at, length)) addHeader(lp);
  return 0;
}

int on_headers_complete(http_parser* p) {
  LP_HTTP_PARSER* lp = parserOf(p);
  lp->m_headerComplete = true;
  addHeader(lp);
  // A chunked body has no length to check in advance; on_body() counts it as it arrives.
  if (p->flags & F_CHUNKED) return 0;
  if (HTTP_Field_s* f = lp->m_headerFields.find("content-length")) {
    // http-parser has already refused a length that overflows.
    size_t n = 0;
    for (char c : f->value(0)) {
      if (c < '0' || c > '9') break;
      n = n * 10 + static_cast<size_t>(c - '0');
    }
    lp->m_contentLength = n;
    // Refuses an oversized body by its announced length, before any of it is stored.
    if (lp->maxBodySize != 0 && lp->maxBodySize < n) {
      lp->setLocalStatus(LP_HTTP_PARSER::PARSE_ERROR, LPHP_BODY_EXCEEDED_ADM_SIZE, 413, KOV_HPE_BODY_OVERFLOW);
      // For this callback http-parser takes 1 as "no body follows", not as a failure. The error
      // number written by setLocalStatus() is what ends the run.
      return 1;
    }
  }
  return 0;
}

int on_body(http_parser* p, const char* at, size_t length) {
  LP_HTTP_PARSER* lp = parserOf(p);
  // Before the first body bytes the field may still hold leftovers, which would otherwise become
  // part of the first form name.
  if (lp->m_body.length == 0) lp->m_currentField.clear();
  if (length == 0) return 0;
  // Counted over all pieces, so the limit also holds for chunked bodies.
  lp->runningBodySize += length;
  if (lp->maxBodySize != 0 && lp->maxBodySize < lp->runningBodySize) {
    lp->setLocalStatus(LP_HTTP_PARSER::PARSE_ERROR, LPHP_BODY_EXCEEDED_ADM_SIZE, 413, KOV_HPE_BODY_OVERFLOW);
    return 1;
  }
  lp->m_body.append(at, length);
  // The raw body is kept for every method, but form fields are read only from a urlencoded POST
  // that was not sent as XMLHttpRequest.
  if (p->method != HTTP_POST) return 0;
  HTTP_Field_s* ct = lp->m_headerFields.find("content-type");
  if (!ct || lower(ct->value(0)).find("application/x-www-form-urlencoded") == std::string::npos) return 0;
  HTTP_Field_s* xrw = lp->m_headerFields.find("x-requested-with");
  if (xrw && lower(xrw->value(0)) == "xmlhttprequest") return 0;
  return lp->parseFields(at, length, LP_HTTP_PARSER::FORM_URL_ENCODED) ? 0 : 1;
}

int on_message_complete(http_parser* p) {
  LP_HTTP_PARSER* lp = parserOf(p);
  lp->m_messageComplete = true;
  lp->m_chunked = (p->flags & F_CHUNKED) != 0;
  // The last form field has no '&' behind it: of "a=1&b=2", a was added while reading the body and
  // b is added here.
  if (!lp->m_currentField.name.empty()) lp->addCurrentMessageField();
  return 1;  // one message per call
}

const http_parser_settings kSettings =
    kovHttpSettings(on_message_begin, on_url, on_status_complete, on_header_field, on_header_value,
                    on_headers_complete, on_body, on_message_complete);

}  // namespace

LP_HTTP_PARSER::LP_HTTP_PARSER() : m_http_parser(new http_parser) {
  // HTTP_BOTH lets http-parser tell from the first bytes whether it reads a request or a response.
  http_parser_init(m_http_parser, HTTP_BOTH);
  clear();
}

LP_HTTP_PARSER::~LP_HTTP_PARSER() {
  clear();
  delete m_http_parser;
}

// Drops the collected message but leaves the state of http-parser and m_dataEnd alone, because
// on_message_begin() calls this in the middle of a run.
void LP_HTTP_PARSER::clear() {
  m_headerFields.clear();
  m_messageFields.clear();
  m_currentField.clear();
  m_body.reset();
  m_method = "";
  m_url.resetBuffer();
  m_urlFull.resetBuffer();
  m_url.reset();
  m_urlFull.reset();
  m_headerComplete = m_messageComplete = m_isOptionRequest = m_chunked = m_trailer = false;
  m_contentLength = 0;
  runningHeadersSize = 0;
  runningBodySize = 0;
}

// Unlike clear(), this also resets http-parser, so a half-read message is abandoned and the next
// block starts a new one.
void LP_HTTP_PARSER::restart() {
  clear();
  http_parser_init(m_http_parser, HTTP_BOTH);
  setLocalStatus(EXECUTION_OK, LPHP_OK, 0, HPE_OK);
}

bool LP_HTTP_PARSER::connectionKeepAlive() const {
  return m_http_parser && http_should_keep_alive(m_http_parser) != 0;
}
int LP_HTTP_PARSER::httpMajorVersion() const { return m_http_parser ? m_http_parser->http_major : -1; }
int LP_HTTP_PARSER::httpMinorVersion() const { return m_http_parser ? m_http_parser->http_minor : -1; }

// Writes the outcome both here and into http-parser, whose error number makes it stop. The masks
// fit the values to its 16-bit status and 7-bit error fields. A message code outside the table
// gets the texts of LPHP_UNKNOWN.
void LP_HTTP_PARSER::setLocalStatus(CONCLUSION_CODE c, int messageCode, uint32_t status, int tokenizerError) {
  m_conCode = c;
  m_messageCode = messageCode;
  m_status = status & 0xffff;
  m_http_parser->status_code = static_cast<unsigned>(status & 0xffff);
  m_http_parser->http_errno = static_cast<unsigned>(tokenizerError) & 0x7f;
  const Code_t& t = kCodes[messageCode >= 0 && messageCode <= LPHP_UNKNOWN ? messageCode : LPHP_UNKNOWN];
  m_retName = t.name;
  m_retDescr = t.descr;
}

// Adds up target, header names and header values over all calls for a message. A total equal to
// the limit passes, and a limit of 0 means none.
bool LP_HTTP_PARSER::verifyHeaderSize(http_parser*, size_t length) {
  runningHeadersSize += length;
  if (maxHeadersSize != 0 && runningHeadersSize > maxHeadersSize) {
    setLocalStatus(PARSE_ERROR, LPHP_VAL_EXCEEDED_ADM_SIZE, 413, HPE_HEADER_OVERFLOW);
    return false;
  }
  return true;
}

// May be called repeatedly for one message; returns how many bytes were consumed. The error number
// is reset before each run because http-parser refuses to work while one is set, and even a
// finished message leaves HPE_CB_message_complete behind.
size_t LP_HTTP_PARSER::parse(const char* data, size_t size) {
  if (!data || size == 0) {
    setLocalStatus(PARSE_ERROR, LPHP_INVALID_DATA, 400, HPE_INVALID_EOF_STATE);
    return 0;
  }
  m_http_parser->data = this;
  // A response's status line may have come in an earlier call: its code is kept.
  setLocalStatus(EXECUTION_OK, LPHP_OK, m_http_parser->status_code, HPE_OK);
  // Callbacks compare the end of a piece with this to see whether it was cut. It is valid only
  // during the run, as the bytes belong to the caller.
  m_dataEnd = data + size;
  const size_t n = http_parser_execute(m_http_parser, &kSettings, data, size);
  m_dataEnd = nullptr;
  m_status = m_http_parser->status_code;
  const int e = static_cast<int>(m_http_parser->http_errno);
  // The callbacks here store a status of 400 or 413 with their errors, so a status of 0 shows that
  // http-parser itself found the fault, and its own texts are used.
  if (e != HPE_OK && m_status == 0 && e != HPE_CB_message_complete) {
    m_conCode = PARSE_ERROR;
    m_status = 400;
    m_retName = kovHttpErrnoName(e);
    m_retDescr = kovHttpErrnoDesc(e);
  } else if (m_conCode == EXECUTION_OK) {
    // HPE_CB_message_complete is the regular end, caused by on_message_complete() returning 1. If
    // a block holds two requests, the run stops after the first, n is below size and the result is
    // LEFT_DATA; the second request starts at offset n.
    if (e == HPE_OK && !m_messageComplete)
      m_conCode = MISSING_DATA;
    else if (e != HPE_OK && e != HPE_CB_message_complete)
      m_conCode = PARSE_ERROR;
    else if (e == HPE_CB_message_complete && n < size)
      m_conCode = LEFT_DATA;
  }
  return n;
}

// Only the value is URL-decoded; the name is stored as received. The buffer is sized from the
// encoded value and then cut to the length UrlDecode() returns.
void LP_HTTP_PARSER::addCurrentMessageField() {
  HTTP_Current_Field_s& f = m_currentField;
  std::string decoded;
  if (!f.value.empty()) {
    decoded.assign(f.value.size() + 1, '\0');
    decoded.resize(UrlDecode(f.value.data(), f.value.size(), decoded.data(), decoded.size()));
  }
  m_messageFields.add(f.name, decoded);
  f.clear();
}

// Reads name=value pairs, keeping an unfinished one in m_currentField between calls. A form body
// cut into "na" and "me=1" therefore yields one field "name", while the end of a query string
// always closes its last field.
bool LP_HTTP_PARSER::parseFields(const char* data, size_t size, HTTP_FIELD_TYPE type) {
  const bool query = type == QUERY_STRING;
  HTTP_Current_Field_s& f = m_currentField;
  auto fail = [&](int code, const char* text, const std::string& extra) {
    setLocalStatus(PARSE_ERROR, code, 400, HPE_INVALID_HEADER_TOKEN);
    traceError(text, extra, data, size);
    return false;
  };
  size_t pos = 0;
  for (;;) {
    if (pos >= size) {
      // Reached with a pending field when the query ends right after '=', as in "a=", which adds a
      // with an empty value.
      if (query && !f.name.empty()) addCurrentMessageField();
      return true;
    }
    size_t j = pos;
    for (; j < size; ++j) {
      const char c = data[j];
      // '=' ends a name but not a value, so "a=b=c" gives a the value "b=c". Likewise a space is
      // refused in names only.
      if ((c == '=' && !f.nameComplete) || c == '&' || c == '\r' || c == '\n') break;
      if (c == ' ' && !f.nameComplete)
        return fail(query ? LPHP_QUERY_FIELD_NAME_EMPTY_FRAGMENT : LPHP_FUE_FIELD_NAME_EMPTY_FRAGMENT,
                    "error, field name incomplete in query string or POST field (space at the end) ", "");
    }
    const char* frag = data + pos;
    const size_t fragLen = j - pos;
    const char stop = j < size ? data[j] : 0;
    pos = j < size ? j + 1 : size;
    // Skips stray separators: the second '&' in "a=1&&b=2" creates no field.
    if (stop == '&' && fragLen == 0 && f.name.empty() && !f.nameComplete) continue;
    // A stop of 0 means the data ran out. While a form body is still arriving that leaves the
    // field open for the next piece.
    const bool ends = stop == '&' || stop == '\r' || stop == '\n' || (stop == 0 && (query || m_messageComplete));
    if (f.nameComplete) {
      f.value.append(frag, fragLen);
      logPiece("value", frag, fragLen);
    } else {
      f.name.append(frag, fragLen);
      logPiece("name", frag, fragLen);
      if (stop != '=' && !ends) continue;  // a name cut by the end of a body block
      f.nameComplete = true;
      // Catches input such as "=5".
      if (f.name.empty())
        return fail(query ? LPHP_QUERY_FIELD_NAME_SIZE_ZERO : LPHP_FUE_FIELD_NAME_SIZE_ZERO,
                    "error, field name with size zero in query string or POST field ", "");
      // Measures the joined name, so a name spread over several pieces cannot pass the limit.
      if (f.name.size() > 256)
        return fail(query ? LPHP_QUERY_FIELD_NAME_INVALID_SIZE : LPHP_FUE_FIELD_NAME_INVALID_SIZE,
                    "error, field name with size too long in query string or POST field: ",
                    std::to_string(f.name.size()) + " ");
    }
    if (ends) addCurrentMessageField();
  }
}
