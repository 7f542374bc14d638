// Output of the HTTP layer: the header block, the body (plain, chunked,
// gzip-compressed) and the HTML error page.
#include <zlib.h>

#include <cstdarg>
#include <cstring>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/ipc_execution.h"
#include "libraries/kov/source/kov/lp_http.h"

namespace {

// '%' is in the set too, so text that already holds an escape shows up as "%25..." and stays
// distinguishable from what is encoded here.
const char kErrorChars[] = "\"#%<>[\\]^`{|}~";
const char kHexUpper[] = "0123456789ABCDEF";

// Works in a single pass over the input, so the '&' of an entity just written is not escaped
// again: "a<b&c" becomes "a&lt;b&amp;c".
std::string htmlEscape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

void addEncodedCharForError(char c, std::string& out) {
  // strchr also finds the terminator of the set, so a NUL must be ruled out before the search. For
  // '<' (0x3C) the two nibbles are 3 and 12, which gives "%3C".
  if (c && strchr(kErrorChars, c)) {
    out += '%';
    out += kHexUpper[static_cast<unsigned char>(c) >> 4];
    out += kHexUpper[static_cast<unsigned char>(c) & 0x0F];
  } else {
    out += c;
  }
}

std::string encodeForError(const std::string& text) {
  std::string out;
  for (char c : text) addEncodedCharForError(c, out);
  return out;
}

// Builds the HTTP date from its own name tables, so the process locale has no influence on it; t =
// 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". serveFile also mixes this text into the entity tag, so
// a change of format changes the tags.
std::string LP_HTTP::getTimestamp(time_t t) {
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  struct tm g;
  gmtime_r(&t, &g);
  char buf[64];
  snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[g.tm_wday % 7], g.tm_mday,
           kMonths[g.tm_mon % 12], g.tm_year + 1900, g.tm_hour, g.tm_min, g.tm_sec);
  return buf;
}

// Joins the outgoing message fields into a query string: field a with values 1 and 2 and field b
// with value 3 give "a=1,2&b=3". Nothing is encoded here; makeHttpHeader checks the finished
// request target for characters that would break the line.
void LP_HTTP::makeOutMsgFieldString() {
  m_outMsgFieldString.clear();
  for (HTTP_Field_s* f : *m_outMsgFields.fields) {
    if (!m_outMsgFieldString.empty()) m_outMsgFieldString += "&";
    m_outMsgFieldString += f->name + "=";
    for (size_t i = 0; i < f->values.size(); ++i) m_outMsgFieldString += (i ? "," : "") + f->value(i);
  }
}

// Appends a complete header block to m_encoded without clearing it, so the caller resets the
// buffer first. Returns 0, -1234 for an unknown client method or -1 for text that could break a
// line. bodySize counts only when the answer is not chunked. The outgoing cookies, m_OutHttpStatus
// and m_outUrl are used up here, while m_outHdrFields keeps its content.
int LP_HTTP::makeHttpHeader(uint64_t bodySize) {
  makeOutMsgFieldString();
  for (auto& kv : m_parms->fixedHeaderValues) m_outHdrFields.add(kv.first, kv.second);
  KOV_HTTP_MESSAGE& o = *m_encoded;
  // Remembered so that a bad field found halfway can take back everything appended by this call.
  const size_t start = o.length;
  if (m_side != KOV_LP_CLIENT_SIDE) {
    // processServerHttpMessage and httpSendFile start with status 0, meaning not decided yet; such
    // a status goes out as 200.
    if (m_status < 100) m_status = 200;
    const char* reason = "";
    // A text set for this one answer wins over the status table. With neither, the reason stays
    // empty, which HTTP allows.
    if (!m_OutHttpStatus.empty()) {
      reason = m_OutHttpStatus.c_str();
    } else if (m_parms->httpStatus) {
      HTTP_SD_s* sd = m_parms->httpStatus->get(m_status);
      if (sd) reason = sd->message;
    }
    o.append("HTTP/1.1 " + std::to_string(m_status) + " " + reason + "\r\n");
    m_OutHttpStatus.clear();
    if (m_status != 101)
      o.append("Server: " + (m_site && !m_site->hostName.empty() ? m_site->hostName : m_parms->hostName) + "\r\n");
    // Each server header counts as one request, error pages included. With maxRequests 100 the
    // 100th answer turns to closing, and this has to happen before the Connection line is chosen
    // below.
    if (m_parms->maxRequests != 0 && ++m_qtdRequests >= m_parms->maxRequests)
      m_outConnection = LP_HTTP_CLOSE_AFTER_WRITE;
    // Unknown version (the request failed before it): a closing answer still says so.
    const bool v11 = httpMajorVersion() == 1 && httpMinorVersion() == 1;
    const bool unknown = httpMajorVersion() == 0 && m_outConnection != LP_HTTP_KEEP_ALIVE;
    if (v11 || unknown) {
      switch (m_outConnection) {
        case LP_HTTP_CLOSE_AFTER_WRITE:
        case LP_HTTP_CLOSE: o.append("Connection: close\r\n"); break;
        case LP_HTTP_KEEP_ALIVE:
          // HTTP/1.1 connections are persistent by default, so without a limit to announce no
          // Connection line is needed.
          if (m_parms->inactiveTimeOut != 0 || m_parms->maxRequests != 0) {
            std::string ka;
            if (m_parms->inactiveTimeOut != 0) ka = "timeout=" + std::to_string(m_parms->inactiveTimeOut);
            // A timeout of 30 and a maximum of 100 give "timeout=30, max=100"; the comma appears
            // only when both are set.
            if (m_parms->maxRequests != 0) ka += (ka.empty() ? "" : ", ") + ("max=" + std::to_string(m_parms->maxRequests));
            o.append("Connection: keep-alive\r\nKeep-Alive: " + ka + "\r\n");
          }
          break;
        default: o.append(std::string("Connection: ") + connectionText(m_outConnection) + "\r\n"); break;
      }
    }
    // A field set earlier by the application takes precedence. When a concrete domain is named,
    // the answer depends on the origin, so Vary has to say so or a cache could hand it to another
    // one.
    if (m_httpCors && !m_outHdrFields.find("access-control-allow-origin")) {
      m_outHdrFields.add("Access-Control-Allow-Origin", m_httpCors->domain);
      if (m_httpCors->domain != "*") m_outHdrFields.add("Vary", "Origin, Accept-Encoding");
    } else if (!m_outHdrFields.find("vary")) {
      m_outHdrFields.add("Vary", "Accept-Encoding");
    }
    // Browsers ignore this field over plain HTTP, so it is sent on SSL connections alone.
    if (m_lpInterface->isSsl && m_site && m_site->hsts) {
      std::string v = "max-age=" + std::to_string(m_site->hstsMaxAge);
      if (m_site->hstsIncludeSubDomains) v += "; includeSubDomains";
      m_outHdrFields.add("Strict-Transport-Security", v);
    }
    if (m_site && !m_site->xFrameOptions.empty()) m_outHdrFields.add("X-Frame-Options", m_site->xFrameOptions);
    if (m_parms->xRobotsTag || (m_site && m_site->xRobotsTag)) m_outHdrFields.add("X-Robots-Tag", "noindex");
  } else {
    // The method indexes STR_HTTP_METHOD below, so a value out of range must stop here, before
    // anything has been appended.
    if (m_method < LP_HTTP_GET || m_method >= LP_HTTP_UNKNOW_METHOD) {
      report(__FILE__, __LINE__, CON_COD_ERR_COM, -7, "Unable to make message, unknown HTTP method: %d", m_method);
      return -1234;
    }
    // Room for three characters per input byte ("%XX") plus one more: a URL of 10 bytes gets 31.
    // The length UrlEncode returns then cuts the string to what was written.
    std::string target(m_outUrl.size() * 3 + 1, '\0');
    target.resize(UrlEncode(m_outUrl.data(), m_outUrl.size(), target.data(), target.size()));
    // "/a" with the fields "x=1" becomes "/a?x=1", while "/a?b=2" becomes "/a?b=2&x=1". The fields
    // join after the encoding, which is why the whole target is checked next.
    if (!m_outMsgFieldString.empty()) target += (target.find('?') == std::string::npos ? "?" : "&") + m_outMsgFieldString;
    if (!headerTextIsSafe(target)) {
      report(__FILE__, __LINE__, CON_COD_ERR_PARMS, -1, "Unable to make message, CR, LF or NUL in the query");
      return -1;
    }
    o.append(std::string(STR_HTTP_METHOD[m_method]) + " " + target + " HTTP/1.1\r\n");
    if (m_outConnection != LP_HTTP_CLOSE_AFTER_WRITE)
      o.append(std::string("Connection: ") + connectionText(m_outConnection) + "\r\n");
  }
  // HTTP does not allow a Content-Length beside chunked transfer. For a compressed whole body,
  // encodeHttp passes the compressed size.
  if (m_outChunked == NOT_CHUNKED) o.append("Content-Length: " + std::to_string(bodySize) + "\r\n");
  for (HTTP_Cookie_s* c : m_outCookies) {
    const std::string v = c->valueStr();
    // An unfit cookie is left out and the answer goes on, unlike an unfit field further down,
    // which fails the whole message.
    if (headerTextIsSafe(v)) o.append("Set-Cookie:" + v + "\r\n");
  }
  // Cleared so that the next message on this connection does not repeat them.
  m_outCookies.reset();
  // These fields are written by this method itself. Copies put in by the application or the fixed
  // values are skipped, since a second and different Content-Length would confuse the receiver
  // about where the body ends. The comparison uses f->key with lower-case names.
  static const char* const kOwn[] = {"content-length", "server", "connection", "date", "transfer-encoding"};
  for (HTTP_Field_s* f : *m_outHdrFields.fields) {
    bool own = false;
    for (const char* k : kOwn) own = own || f->key == k;
    if (own) continue;
    for (const std::string& v : f->values) {
      // A field that could end the header line early is never sent: the whole answer fails.
      if (!headerTextIsSafe(f->name) || !headerTextIsSafe(v)) {
        report(__FILE__, __LINE__, CON_COD_ERR_PARMS, -1, "Unable to make message, CR, LF or NUL in field '%s'",
               encodeForError(f->name).c_str());
        o.length = start;
        return -1;
      }
      o.append(f->name + ": " + v + "\r\n");
    }
  }
  if (m_outChunked != NOT_CHUNKED) o.append("Transfer-Encoding: chunked\r\n");
  if (m_side != KOV_LP_CLIENT_SIDE) o.append("Date: " + getTimestamp(time(nullptr)) + "\r\n");
  o.append("\r\n");
  // The target is good for one client request; the next one starts from "/" unless it is set
  // again.
  m_outUrl = "/";
  return 0;
}

// ------------------------------------------------------------- compression

bool LP_HTTP::compressStart() {
  // The application has already encoded the body. No stream is opened and the call still succeeds,
  // so encodeHttp finds m_strmCompress null and sends the bytes as they are.
  if (m_outHdrFields.find("content-encoding")) {
    m_compressOutput = PREVIOUSLY_DEFLATED;
    return true;
  }
  // The parentheses zero the structure, which makes zlib use its default allocation functions.
  m_strmCompress = new z_stream_s();
  // A window value of 31 is 15 (the 32 KB window) plus 16, which selects the gzip wrapper and so
  // matches the "gzip" announced below.
  int r = deflateInit2(m_strmCompress, 9, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY);
  if (r != Z_OK) {
    report(__FILE__, __LINE__, CON_COD_ERR_EXE, r, "deflateInit error: %d, message: %s", r,
           m_strmCompress->msg ? m_strmCompress->msg : "");
    delete m_strmCompress;
    m_strmCompress = nullptr;
    return false;
  }
  // Announced once the stream exists. encodeHttp compresses before it builds the header, so the
  // field still gets into it.
  m_outHdrFields.add("Content-Encoding", "gzip");
  return true;
}

// Leaves the result in m_wrkBuffer, replacing what was there. It needs an open m_strmCompress, and
// the caller has to copy the result out before compressStop resets the buffer.
bool LP_HTTP::compress(const char* data, uint64_t size) {
  // Room for what deflate may produce: incompressible data grow a little.
  const uint64_t room = deflateBound(m_strmCompress, static_cast<uLong>(size)) + 64;
  m_wrkBuffer->allocBuffer(room);
  m_wrkBuffer->length = 0;
  // A middle chunk is flushed so that the receiver can inflate all data so far while the stream
  // stays open. The last chunk or a whole body finishes the stream, which writes the gzip trailer.
  const int flush = m_outChunked == CHUNKED ? Z_SYNC_FLUSH : Z_FINISH;
  // The closing call of a chunked body may come with null data and size 0; deflate then gets an
  // empty input and merely ends the stream.
  m_strmCompress->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data ? data : ""));
  m_strmCompress->avail_in = static_cast<uInt>(size);
  m_strmCompress->next_out = reinterpret_cast<Bytef*>(m_wrkBuffer->data);
  m_strmCompress->avail_out = static_cast<uInt>(room);
  int r = deflate(m_strmCompress, flush);
  // Each flush mode has one good result. Z_OK after Z_FINISH would mean that the output did not
  // fit and the stream is incomplete.
  const bool ok = (flush == Z_FINISH && r == Z_STREAM_END) || (flush == Z_SYNC_FLUSH && r == Z_OK);
  if (!ok) {
    report(__FILE__, __LINE__, CON_COD_ERR_EXE, r, "deflate error: %d, message: %s", r,
           m_strmCompress->msg ? m_strmCompress->msg : "");
    return false;
  }
  // With room for 200 bytes and 150 still free, 50 were produced.
  m_wrkBuffer->length = room - m_strmCompress->avail_out;
  return true;
}

bool LP_HTTP::compressStop() {
  // Without an open stream this does nothing and succeeds, so error paths may call it freely.
  if (!m_strmCompress) return true;
  m_wrkBuffer->reset();
  int r = deflateEnd(m_strmCompress);
  delete m_strmCompress;
  m_strmCompress = nullptr;
  // Z_DATA_ERROR only says the stream was ended before its end: nothing is lost here.
  if (r != Z_OK && r != Z_DATA_ERROR) {
    report(__FILE__, __LINE__, CON_COD_ERR_EXE, r, "deflateEnd error: %d, message: %s", r, "");
    return false;
  }
  return true;
}

// ------------------------------------------------------------------ encode

int LP_HTTP::encode(const char* data, uint64_t size) {
  if (m_wsOpen) return encodeWS(data, size);
  return encodeHttp(data, size);
}

// Encodes one part of a body into m_encoded for the caller to write. The state between calls is
// m_writeHeader (a new message begins), m_bodySize (bytes still due), m_outChunked and the open
// deflate stream. When a message ends, that state is set back for the next one.
int LP_HTTP::encodeHttp(const char* data, uint64_t size) {
  m_encoded->reset();
  if (m_subProtocolType == LPT_AJAX && m_side == KOV_LP_CLIENT_SIDE && !m_outHdrFields.find("x-requested-with"))
    m_outHdrFields.add("X-REQUESTED-WITH", "XMLHttpRequest");
  // An empty part is how the caller ends a chunked body; it turns into the closing chunk.
  if (size == 0 && m_outChunked == CHUNKED) m_outChunked = LAST_CHUNK;
  // A body announced whole but written in parts cannot be compressed: its length is already said.
  if (m_writeHeader && m_outChunked == NOT_CHUNKED && m_bodySize > size && m_compressOutput == DEFLATED)
    m_compressOutput = INFLATED;
  if (!m_strmCompress && m_compressOutput == DEFLATED) {
    // An empty body goes out plain, since gzip would turn nothing into a header and a trailer.
    if (size == 0)
      m_compressOutput = INFLATED;
    else if (!compressStart())
      return -1;
  }
  if (m_strmCompress) {
    if (!compress(data, size)) {
      compressStop();
      return -1;
    }
    data = m_wrkBuffer->data;
    size = m_wrkBuffer->length;
    // Not chunked, the body went through deflate whole: its compressed length is what is announced.
    if (m_outChunked == NOT_CHUNKED) m_bodySize = size;
  }
  // Zero means that no total was announced, so this part is taken as the whole body.
  if (m_bodySize == 0) m_bodySize = size;
  if (m_writeHeader) {
    int r = makeHttpHeader(m_bodySize);
    m_writeHeader = false;
    // On failure the message is put back to its start, so that a following error page can write
    // its own header.
    if (r != 0) {
      compressStop();
      m_writeHeader = true;
      m_bodySize = 0;
      return r;
    }
  }
  // Counts down what is still due: 1000 announced and parts of 400, 400 and 200 leave 600, 200 and
  // 0. The header is written again only after 0 is reached.
  m_bodySize = m_bodySize > size ? m_bodySize - size : 0;
  if (m_outChunked != NOT_CHUNKED) {
    // A chunk of size 0 would mark the end of the body, so nothing is written when there are no
    // bytes. The size is hexadecimal: 26 bytes are announced as "1A".
    if (size) {
      char head[32];
      snprintf(head, sizeof head, "%llX\r\n", static_cast<unsigned long long>(size));
      m_encoded->append(head);
      m_encoded->append(data, size);
      m_encoded->append("\r\n");
    }
    // Leaves before compressStop, because the following chunks continue the same deflate stream.
    if (m_outChunked == CHUNKED) return 0;
    m_encoded->append("0\r\n\r\n");
    m_writeHeader = true;
    m_outChunked = NOT_CHUNKED;
    m_bodySize = 0;
  } else {
    if (size) m_encoded->append(data, size);
    if (m_bodySize == 0) m_writeHeader = true;
  }
  // The compressed bytes lie in m_encoded by now, so the work buffer may be reset with the stream.
  compressStop();
  return 0;
}

// -------------------------------------------------------------- error page

Pelum::Context_Evaluate_e LP_HTTP::writeHtmlErrorMessage(const char* file, int line, Message_t* m, int status,
                                                         const char* format, ...) {
  // In a single-page site, errors on the server side are answered with the root page: with site
  // path "/app", the URL "/app/users/7" becomes "/app/". If the root itself fails, the URLs are
  // equal and the ordinary page below is written, which ends the recursion through httpSendFile.
  if (m_site && m_site->lIsSPA && m_side != KOV_LP_CLIENT_SIDE) {
    const std::string root = m_site->path == "/" ? std::string("/") : m_site->path + "/";
    if (m_Url != root) {
      if (Super_Context::isLogLpMessageOn())
        Super_Context::log(__FILE__, __LINE__, "\nSPA -> URL: \"%s\" to new URL: \"%s\"\n", m_Url.c_str(),
                           root.c_str());
      m_Url = root;
      m_outHdrFields.clear();
      return httpSendFile(m);
    }
    if (Super_Context::isLogLpMessageOn())
      Super_Context::log(__FILE__, __LINE__, "\nSPA -> URL: \"%s\" to new URL: \"%s\" (equals - ignored)\n",
                         m_Url.c_str(), root.c_str());
  }
  // The page replaces whatever answer was being prepared.
  compressStop();
  m_outHdrFields.clear();
  m_outChunked = NOT_CHUNKED;
  m_bodySize = 0;
  m_writeHeader = true;
  m_status = status;
  m_outConnection = LP_HTTP_CLOSE_AFTER_WRITE;
  m_outHdrFields.add("Content-Type", m_parms->contentTypes.get("html"));
  HTTP_SD_s* sd = m_parms->httpStatus ? m_parms->httpStatus->get(status) : nullptr;
  const char* description = sd ? sd->description : "";
  std::string detail;
  if (format) {
    // Longer details are cut to 2047 characters.
    char text[2048];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    detail = text;
  }
  const std::string st = std::to_string(status);
  std::string page =
      "<!DOCTYPE html PUBLIC \"-//W3C//DTD XHTML 1.0 Strict//EN\" "
      "\"http://www.w3.org/TR/xhtml1/DTD/xhtml1-strict.dtd\">"
      "<html xmlns=\"http://www.w3.org/1999/xhtml\"><head>";
  page += "<meta http-equiv=\"Content-Type\" content=\"text/html'..textCharset..'\"><title>";
  page += htmlEscape(m_parms->hostName) + "- Error report</title>";
  page += "<style type=\"text/css\"><!--";
  page += "BODY {font-family:Tahoma,Arial,sans-serif;color:blue;background-color:white;}";
  page += "H1 {font-size:22px;}H2 {font-size:16px;}H3 {font-size:14px;}b {font-size:14px;}P {font-size:12px;}";
  page += "HR {color : Blue;}";
  page += "--></style></head><body><h3>Server: " + htmlEscape(m_parms->hostName);
  page += "</h3><hr/><h1>HTTP Status: " + st;
  page += "</h1><hr/><b>description: </b>&nbsp;" + std::string(description);
  // The detailed message carries request text: escaped, it cannot become markup.
  if (format) page += "</h1><hr/><b>detailed message: </b>&nbsp;" + htmlEscape(detail);
  page += "<hr/></body></html>";
  // Everything but 404 is also reported to the log, under the file and line of the caller.
  if (status != 404) {
    if (format)
      Super_Context::printMessage(false, file, line, CON_COD_ERR_COM, status,
                                  nullptr, 0, "HTTP Status: %s, description: %s, detailed message: %s", st.c_str(),
                                  description, detail.c_str());
    else
      Super_Context::printMessage(false, file, line, CON_COD_ERR_COM, status, nullptr, 0,
                                  "HTTP Status: %s, description: %s", st.c_str(), description);
  }
  m_encoded->reset();
  if (makeHttpHeader(page.size()) != 0) return Pelum::CONTEXT_QUIT_OK;
  // A HEAD answer keeps the Content-Length of the page but carries no body.
  if (m_method != LP_HTTP_HEAD) m_encoded->append(page);
  m_inConnection = LP_HTTP_FORCE_CLOSE_AFTER_WRITE;
  return writeEncoded(m);
}
