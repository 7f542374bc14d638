// Server side of the HTTP layer: what becomes of a received request (site,
// redirection, methods, cross-origin rules, OPTIONS, the context), and the
// file service with entity tags and sliced uploads.
#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/ipc_execution.h"
#include "libraries/kov/source/kov/lp_http.h"

namespace {

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for negative values, which a plain char above 0x7F can
  // have.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Decodes a request path or query; with keepSlash an encoded slash stays "%2F".
std::string decode(const char* in, size_t n, bool keepSlash) {
  if (!in || n == 0) return std::string();
  // Decoding does not lengthen the text, as "%41" shrinks to "A"; one extra byte is kept beyond
  // the input size. The returned length then cuts the string.
  std::string out(n + 1, '\0');
  size_t w = UrlDecode(in, n, out.data(), out.size(), !keepSlash);
  out.resize(w);
  return out;
}

// A request path re-encoded for a header: only the characters a path may carry stay as they are.
std::string encodePath(const std::string& path) {
  static const char kKeep[] = "/-._~!$&'()*+,;=:@";
  std::string out;
  for (unsigned char c : path) {
    // A NUL would match the terminator of kKeep, so it is excluded first and comes out as "%00". A
    // line break becomes "%0D%0A" and a space "%20".
    if (std::isalnum(c) || (c && std::strchr(kKeep, c))) {
      out += static_cast<char>(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0x0F];
    }
  }
  return out;
}

// Returns the text after the last dot of the last path component, case unchanged: "a/b.txt" gives
// "txt". "dir.d/file" and "file." give an empty string, because the dot belongs to a folder or
// nothing follows it.
std::string extensionOf(const std::string& file) {
  const size_t dot = file.rfind('.');
  if (dot == std::string::npos || dot + 1 >= file.size()) return std::string();
  const size_t slash = file.rfind('/');
  if (slash != std::string::npos && slash > dot) return std::string();
  return file.substr(dot + 1);
}

// Compares exactly, case included, and looks at the first value alone; a missing or empty field
// counts as no match.
bool firstValueIs(HTTP_Fields_s& fields, const char* name, const char* value) {
  HTTP_Field_s* f = fields.find(name);
  return f && !f->values.empty() && f->value(0) == value;
}

// Accepts a name that is a single path component. Separators would lead into other folders,
// control characters (NUL among them) could cut or garble the name, and 255 bytes is the usual
// limit of a file name.
bool safeBaseName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." || name.size() > 255) return false;
  for (unsigned char c : name)
    if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

bool isNumericHost(const std::string& host) {
  const std::string h = host.substr(0, host.find(':'));
  if (h.size() > 16) return false;
  in_addr a;
  return inet_pton(AF_INET, h.c_str(), &a) == 1;
}

// -------------------------------------------------------- request handling

Pelum::Context_Evaluate_e LP_HTTP::processServerHttpMessage(Message_t* m) {
  // Status 0 stands for "nothing answered yet"; the steps below test it to learn whether an answer
  // has already gone out. The method, URL and host steps run while their member is still unset, so
  // a further call for the same request does not repeat them.
  m_status = 0;
  m_xmlHttpRequest = firstValueIs(inpHdrFields(), "x-requested-with", "XMLHttpRequest");
  const char* methodText = m_lpHttpParser.method();
  if (m_method == LP_HTTP_UNKNOW_METHOD) {
    m_httpCors = nullptr;
    int found = -1;
    for (int i = 0; i < 10; ++i)
      if (strcmp(methodText, STR_HTTP_METHOD[i]) == 0) found = i;
    if (found < 0)
      return writeHtmlErrorMessage(__FILE__, __LINE__, m, 400, "Bad request 400, unknown HTTP method: %s",
                                   methodText);
    m_method = static_cast<HTTP_Method>(found);
    // A refused OPTIONS ends the connection without an answer.
    if (m_method == LP_HTTP_OPTIONS && !m_parms->withMethodOptions) {
      report(__FILE__, __LINE__, CON_COD_ERR_COM, -3, "HTTP method OPTIONS is not allowed'");
      return Pelum::CONTEXT_QUIT_OK;
    }
  }
  if (m_inUrl.empty()) {
    // An encoded slash stays "%2F" in the path, so it cannot add a path segment that the client
    // did not write as one. In the query it has no such meaning and is decoded.
    m_Url = decode(m_lpHttpParser.url(), m_lpHttpParser.urlLen(), true);
    m_inUrlFull = m_Url;
    const char* full = m_lpHttpParser.urlFull();
    const size_t fullLen = m_lpHttpParser.urlFullLen();
    if (full) {
      const char* q = static_cast<const char*>(memchr(full, '?', fullLen));
      // The length is what remains behind the '?': for "/a?x=1", 6 minus 3 leaves the 3 bytes
      // "x=1".
      if (q) m_inUrlFull += "?" + decode(q + 1, fullLen - static_cast<size_t>(q + 1 - full), false);
    }
    if (m_Url != "*") {
      // processSite searches with the raw path, so m_inUrl holds that during the call and takes
      // the decoded path afterwards.
      m_inUrl.assign(m_lpHttpParser.url() ? m_lpHttpParser.url() : "", m_lpHttpParser.urlLen());
      Pelum::Context_Evaluate_e r = processSite(m);
      m_inUrl = m_Url;
      // A status other than 0 means that processSite has already written an answer (not found or a
      // redirection), and a second one must not follow.
      if (m_status != 0 || r != Pelum::CONTEXT_CONTINUE) return r;
    } else {
      m_inUrl = "*";
      // "*" addresses the server as a whole, which HTTP defines for OPTIONS alone.
      if (m_method != LP_HTTP_OPTIONS)
        return writeHtmlErrorMessage(__FILE__, __LINE__, m, 404, "URL: %s", encodeForError(m_Url).c_str());
    }
  }
  if (!m_host) {
    m_host = inpHdrFields().find("host");
    // With this setting a request must name the server by a host name. A missing or numeric Host
    // ends the connection without an answer.
    if (m_parms->onlyHostnames) {
      if (!m_host || m_host->values.empty()) {
        report(__FILE__, __LINE__, CON_COD_ERR_COM, -3, "missing header '%s'", "Host");
        return Pelum::CONTEXT_QUIT_OK;
      }
      if (isNumericHost(m_host->value(0))) {
        report(__FILE__, __LINE__, CON_COD_ERR_COM, -3, "numeric hosts in 'Host' header are not allowed (%s)",
               m_host->value(0).c_str());
        return Pelum::CONTEXT_QUIT_OK;
      }
    }
  }
  // Starts afresh from the server's list for each request, since the list is narrowed from here
  // on: a method has to be allowed by the server, the site and the dynamic request together.
  m_methods = m_parms->methods;
  if (m_site) m_methods &= m_site->methods;
  if (m_site && m_dynReq) m_methods &= m_dynReq->methods;
  if (currentPhase(KOV_LPP_HANDSHAKING)) {
    // The flag is cleared before the key is looked for, so without a key the request goes on as
    // ordinary HTTP and the test is not repeated.
    m_phase &= ~static_cast<uint32_t>(KOV_LPP_HANDSHAKING);
    if (HTTP_Field_s* key = inpHdrFields().find("sec-websocket-key")) {
      clearMaxRequestTime();
      return wsServerHandshaking(m, key);
    }
  }
  if (m_origin && !m_origin->values.empty()) {
    const std::string& origin = m_origin->value(0);
    const bool isNull = origin == "null";
    if ((!isNull && !m_httpCors) || (isNull && m_method == LP_HTTP_OPTIONS && !m_httpCors)) {
      const std::string base =
          m_Protocol + "://" + (m_host && !m_host->values.empty() ? m_host->value(0) : std::string("localhost"));
      if (origin != base) {
        m_httpCorsOrigin = origin;
        // The rule found stays in m_httpCors, from which makeHttpHeader later writes the
        // Access-Control-Allow-Origin field.
        m_httpCors = m_site ? m_site->getCORS(origin) : nullptr;
        if (!m_httpCors) {
          report(__FILE__, __LINE__, CON_COD_ERR_COM, 401, "cross domain request error, unauthorized domain '%s' base '%s'",
                 origin.c_str(), base.c_str());
          m_status = 401;
          return headerOnlyAnswer(m);
        }
        if (m_method != LP_HTTP_OPTIONS) m_methods &= m_httpCors->methods;
      }
    }
  }
  if (!m_methods.exists(methodText)) {
    bool optionsGoOn = false;
    if (m_method == LP_HTTP_OPTIONS) {
      // OPTIONS may go on although the list lacks it: when no dynamic request is concerned, or
      // when the settings do not leave it to the dynamic request and the site itself lists the
      // method.
      optionsGoOn = !m_dynReq || (m_parms->optionsProcess != HTTP_Parms::USE_DYNREQ && m_site &&
                                  m_site->methods.exists("OPTIONS"));
    }
    if (!optionsGoOn)
      return writeHtmlErrorMessage(__FILE__, __LINE__, m, 501, "Bad request 501, method '%s' not alowed",
                                   methodText);
  }
  Pelum::Context_Evaluate_e r;
  if (m_method == LP_HTTP_OPTIONS) {
    r = httpServerOptions(m);
  } else {
    // The order decides who serves the request. The content type must be known before multipart
    // forms are told apart; those go to the context first, then dynamic requests, and what remains
    // is an upload or a file of the site.
    verifyContentType();
    if (isMPFD()) return contextOwnedRequisition(m, HTML_MPFD);
    if (m_dynReq) return contextOwnedRequisition(m, AJAX_REST);
    if (m_site) {
      if (firstValueIs(inpHdrFields(), "x-requested-upload", "XMLHttpUpload")) {
        r = uploadFile(m);
      } else {
        r = httpSendFile(m);
        if (r != Pelum::CONTEXT_CONTINUE) return r;
        if (m_status == 404 && m_xmlHttpRequest) return contextOwnedRequisition(m, AJAX_REST);
      }
    } else {
      return writeHtmlErrorMessage(__FILE__, __LINE__, m, 404, "unknown site");
    }
  }
  if (r != Pelum::CONTEXT_CONTINUE) return r;
  return postRead(m);
}

// URL and referrer both come from the request, so they are encoded before they enter the message.
Pelum::Context_Evaluate_e LP_HTTP::notFound(Message_t* m) {
  if (m_Referrer && !m_Referrer->values.empty())
    return writeHtmlErrorMessage(__FILE__, __LINE__, m, 404, "URL: %s, referrer: %s", encodeForError(m_Url).c_str(),
                                 encodeForError(m_Referrer->value(0)).c_str());
  return writeHtmlErrorMessage(__FILE__, __LINE__, m, 404, "URL: %s", encodeForError(m_Url).c_str());
}

// Sets m_site and m_dynReq for the rest of the request. The caller has to check m_status as well
// as the result, because a redirection may have been written with the result still
// CONTEXT_CONTINUE.
Pelum::Context_Evaluate_e LP_HTTP::processSite(Message_t* m) {
  const std::string path = lower(m_inUrl);
  m_site = m_parms->sites.search(path);
  if (!m_site) return notFound(m);
  // Must follow the site search, as a redirection of type HRT_HSTS uses the path of the site.
  Pelum::Context_Evaluate_e r = verifyRedirection(m);
  if (m_status != 0 || r != Pelum::CONTEXT_CONTINUE) return r;
  // The dynamic requests of the server are searched before those of the site, so they win when
  // both know the path.
  m_dynReq = m_parms->dynReqs.isDynamicReq(path);
  if (!m_dynReq) m_dynReq = m_site->isDynamicReq(path);
  return Pelum::CONTEXT_CONTINUE;
}

// Answers at once when the URL has a redirection: type HRT_HSTS with a bare 307 that keeps the
// rest of the path, other types with a 302 and a waiting page.
Pelum::Context_Evaluate_e LP_HTTP::verifyRedirection(Message_t* m) {
  HTTP_Redirection* red = m_parms->redirections.search(m_Url);
  if (!red) return Pelum::CONTEXT_CONTINUE;
  std::string target = red->destination;
  if (red->redirectionType == HRT_HSTS && m_site && m_Url.size() > m_site->path.size()) {
    // The request's own path goes into a header: encoded again, it cannot end the line.
    target += encodePath(m_Url.substr(m_site->path.size()));
  }
  if (!headerTextIsSafe(target)) return writeHtmlErrorMessage(__FILE__, __LINE__, m, 500, "invalid redirection");
  // Makes the header announce chunked transfer and lets a single encode call both start and end
  // the body.
  m_outChunked = LAST_CHUNK;
  m_outHdrFields.add("location", target);
  m_encoded->reset();
  if (red->redirectionType == HRT_HSTS) {
    m_status = 307;
    m_outHdrFields.add("Non-Authoritative-Reason", "HSTS");
    if (makeHttpHeader(0) != 0) return Pelum::CONTEXT_QUIT_OK;
    // The header was built directly, so the closing chunk and the return to NOT_CHUNKED, which
    // encodeHttp does in the other branch, have to be done here.
    m_encoded->append("0\r\n\r\n");
    m_outChunked = NOT_CHUNKED;
  } else {
    m_status = 302;
    std::string body = "<html><head><meta charset=\"UTF-8\">";
    body += "<script type=\"text/javascript\">setTimeout(function(){location.href=\"" + target +
            "\"} , 3000);</script>";
    body += "<title>Document Moved</title></head><body bgcolor=\"#f2f2f2\">";
    body += "<center>Please wait, the document will be redirected in 3 seconds...<br>";
    body += "<br>If you aren't automatically redirected, click here<a href=\"" + target + "\">" + target + "</a>...";
    body += "</center></body></html>";
    if (encode(body.data(), body.size()) != 0) return Pelum::CONTEXT_QUIT_OK;
  }
  Pelum::Context_Evaluate_e r = writeEncoded(m);
  if (r != Pelum::CONTEXT_CONTINUE) return r;
  return postRead(m);
}

// Hands the request to the application's context: first, if not yet done, a message that announces
// the connection, then M_READ with the body. Uploads are taken out and served here, and a static
// site has no context to ask.
Pelum::Context_Evaluate_e LP_HTTP::contextOwnedRequisition(Message_t* m, DYN_REQ_TYPE kind) {
  if (m_side == KOV_LP_SERVER_SIDE && m_site && m_site->type == HTTP_Site::STATIC) return notFound(m);
  // Read before the next line overwrites it: whether this connection has had a dynamic request
  // before.
  const bool isNew = m_dynReqType == WITHOUT_DYNREC;
  m_dynReqType = kind;
  if (m_side == KOV_LP_SERVER_SIDE && firstValueIs(inpHdrFields(), "x-requested-upload", "XMLHttpUpload"))
    return uploadFile(m);
  // httpSendFile and uploadFile set this bit for requests served without the context; from here
  // the context takes part.
  m_phase &= ~static_cast<uint32_t>(KOV_LPP_PRIVATE);
  // The context hears of the connection with the first request that concerns it, not when the
  // socket opens. A result other than CONTEXT_CONTINUE ends the request before M_READ.
  if (isNew || !currentPhase(KOV_LPP_APP_READY)) {
    m_phase |= KOV_LPP_APP_READY;
    const Message_Type_e t = m_side == KOV_LP_CLIENT_SIDE ? M_SOCKET_CONNECT : M_SOCKET_ACCEPT;
    Pelum::Context_Evaluate_e r = callEncapsulated(t, 0, nullptr, 0, true);
    if (r != Pelum::CONTEXT_CONTINUE) return r;
    m_lps->pointOnlogicalProtocol(this);
  }
  LPHP_BODY& b = m_lpHttpParser.body();
  if (b.length) {
    HTTP_Field_s* ce = inpHdrFields().find("content-encoding");
    // uncompress replaces the body in place, and b is a reference to it, so the call below passes
    // the inflated data and length.
    if (ce && !ce->values.empty() && ce->value(0).find("gzip") != std::string::npos && !uncompress(&b))
      return writeHtmlErrorMessage(__FILE__, __LINE__, m, 500, "error inflating message body");
  }
  // An empty body is passed as null with length 0.
  return callEncapsulated(M_READ, 0, b.length ? b.data : nullptr, b.length, true);
}

namespace {
// Bounds the size a body may announce: 1000 received bytes may claim at most 1,032,000.
constexpr uint64_t kMaxInflateRatio = 1032;
}  // namespace

// Inflates a gzip body in one go, into memory sized by the length in its trailer. The body is
// replaced after everything has succeeded; on failure it keeps its compressed content and the
// reason has been reported.
bool LP_HTTP::uncompress(KOV_LP_BUFFER* body) {
  // A gzip member has at least 10 bytes of header and 8 of trailer. The check also keeps the
  // trailer read below inside the body.
  if (body->length < 18) {
    report(__FILE__, __LINE__, CON_COD_ERR_EXE, 500, "inflate error: %d, message: %s", Z_DATA_ERROR, "short body");
    return false;
  }
  const auto* t = reinterpret_cast<const unsigned char*>(body->data + body->length - 4);
  // The last four bytes hold the inflated size, lowest byte first: 00 10 00 00 means 4096. The top
  // byte is widened before the shift, because from 0x80 on it would overflow an int.
  const uint64_t announced = t[0] | (t[1] << 8) | (t[2] << 16) | (static_cast<uint64_t>(t[3]) << 24);
  // The trailer is the peer's word: the inflated body is held to the same limit as any body.
  if (m_parms->maxBodySize > 0 && announced > static_cast<uint64_t>(m_parms->maxBodySize)) {
    report(__FILE__, __LINE__, CON_COD_ERR_EXE, 500, "inflate error: %d, message: %s", Z_BUF_ERROR,
           "inflated size over the maximum body size");
    return false;
  }
  // Nor is room made for more than its bytes can inflate to (deflate expands at most 1032 to 1).
  if (announced > static_cast<uint64_t>(body->length) * kMaxInflateRatio) {
    report(__FILE__, __LINE__, CON_COD_ERR_EXE, 500, "inflate error: %d, message: %s", Z_DATA_ERROR,
           "inflated size beyond what the body can hold");
    return false;
  }
  z_stream s{};
  int r = inflateInit(&s);
  if (r != Z_OK) {
    report(__FILE__, __LINE__, CON_COD_ERR_EXE, 500, "inflateInit error: %d, message: %s", r, s.msg ? s.msg : "");
    return false;
  }
  // 31 is the 32 KB window plus 16, which makes zlib accept the gzip format alone; plain
  // inflateInit would expect a zlib header.
  r = inflateReset2(&s, 31);
  if (r != Z_OK) {
    report(__FILE__, __LINE__, CON_COD_ERR_EXE, 500, "inflateReset2 error: %d, message: %s", r, s.msg ? s.msg : "");
    inflateEnd(&s);
    return false;
  }
  std::string out(announced + 1, '\0');
  s.next_in = reinterpret_cast<Bytef*>(body->data);
  s.avail_in = static_cast<uInt>(body->length);
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  // The output is limited to the announced size. A stream that holds more runs into Z_BUF_ERROR
  // instead of writing past the string.
  s.avail_out = static_cast<uInt>(announced);
  do {
    r = inflate(&s, Z_SYNC_FLUSH);
    if (r != Z_OK && r != Z_STREAM_END) break;
    // With input and output both used up and no end seen, the body is cut short or longer than
    // announced. Turning that into an error ends the loop.
    if (r == Z_OK && s.avail_out == 0 && s.avail_in == 0) r = Z_BUF_ERROR;
  } while (r == Z_OK);
  // For gzip, zlib reports the end after the checksum and length of the trailer have matched, so
  // anything else means a damaged body.
  if (r != Z_STREAM_END) {
    report(__FILE__, __LINE__, CON_COD_ERR_EXE, 500, "inflate error: %d, message: %s", r, s.msg ? s.msg : "");
    inflateEnd(&s);
    return false;
  }
  const uint64_t produced = s.total_out;
  r = inflateEnd(&s);
  if (r != Z_OK) {
    report(__FILE__, __LINE__, CON_COD_ERR_EXE, 500, "inflateEnd error: %d, message: %s", r, "");
    return false;
  }
  body->copy(out.data(), produced);
  body->data[produced] = 0;
  return true;
}

// Sends a header without a body. The caller sets m_status and the fields beforehand; postRead is
// called here, so the caller must not call it again.
Pelum::Context_Evaluate_e LP_HTTP::headerOnlyAnswer(Message_t* m) {
  m_encoded->reset();
  if (makeHttpHeader(0) != 0) return Pelum::CONTEXT_QUIT_OK;
  Pelum::Context_Evaluate_e r = writeEncoded(m);
  if (r != Pelum::CONTEXT_CONTINUE) return r;
  return postRead(m);
}

// Distinguishes three cases: a cross-domain preflight, recognised by its Access-Control-Request
// fields; a dynamic request that handles OPTIONS itself; and a plain question answered with Allow.
// Unlike headerOnlyAnswer, it leaves postRead to processServerHttpMessage.
Pelum::Context_Evaluate_e LP_HTTP::httpServerOptions(Message_t* m) {
  HTTP_Field_s* reqHeaders = inpHdrFields().find("access-control-request-headers");
  HTTP_Field_s* reqMethod = inpHdrFields().find("access-control-request-method");
  if (reqHeaders || reqMethod) {
    httpServerCrossDomainHandshaking(reqHeaders, reqMethod);
  } else if (m_parms->optionsProcess != HTTP_Parms::USE_PARMS && m_dynReq && m_dynReq->methods.exists("OPTIONS")) {
    return contextOwnedRequisition(m, AJAX_REST);
  } else {
    m_status = 200;
    // The answer itself shows that OPTIONS works, so it is listed even where the narrowed list
    // lacks it.
    if (!m_methods.exists("OPTIONS")) m_methods.add("OPTIONS");
    m_outHdrFields.add("Allow", m_methods.toString());
  }
  m_encoded->reset();
  if (makeHttpHeader(0) != 0) return Pelum::CONTEXT_QUIT_OK;
  return writeEncoded(m);
}

// Prepares the answer to a preflight but writes nothing: it sets m_status and the fields, and
// httpServerOptions sends them. On an error the status is 400 or 401 and no permission fields are
// added.
void LP_HTTP::httpServerCrossDomainHandshaking(HTTP_Field_s* requestHeaders, HTTP_Field_s* requestMethod) {
  if (!m_origin || m_origin->values.empty()) {
    report(__FILE__, __LINE__, CON_COD_ERR_COM, -2, "cross domain server handshaking header without field '%s'",
           "Origin");
    m_status = 400;
    return;
  }
  if (!m_host || m_host->values.empty()) {
    report(__FILE__, __LINE__, CON_COD_ERR_COM, -3, "cross domain server handshaking header without field '%s'",
           "Host");
    m_status = 400;
    return;
  }
  if (!m_httpCors) {
    report(__FILE__, __LINE__, CON_COD_ERR_COM, -3, "cross domain server handshaking error, unauthorized domain '%s'",
           m_origin->value(0).c_str());
    m_status = 401;
    return;
  }
  if (requestMethod && !requestMethod->values.empty()) {
    METHODS_V asked;
    asked = requestMethod->valuesStr();
    // What is granted is the overlap of allowed and requested methods. If GET and POST are allowed
    // and PUT is asked for, nothing remains, the answer lists OPTIONS alone and the browser holds
    // back the PUT.
    m_methods &= asked;
  }
  if (!m_methods.exists("OPTIONS")) m_methods.add("OPTIONS");
  m_outHdrFields.add("Access-Control-Allow-Methods", m_methods.toString());
  if (requestHeaders && !requestHeaders->values.empty() && !requestHeaders->value(0).empty()) {
    const std::string& v = requestHeaders->value(0);
    // The requested names are echoed as received; makeHttpHeader still refuses the value if it
    // could end the line.
    m_outHdrFields.add("Access-Control-Allow-Headers", v);
    const std::string lv = lower(v);
    if (lv.find("authorization") != std::string::npos || lv.find("set-cookie") != std::string::npos)
      m_outHdrFields.add("Access-Control-Allow-Credentials", "true");
  } else {
    m_outHdrFields.add("Access-Control-Allow-Headers", "content-type, x-requested-with, origin, accept");
  }
  m_outHdrFields.add("Host", m_host->value(0));
  // In seconds: the browser may reuse this permission for ten minutes before it asks again.
  m_outHdrFields.add("Access-Control-Max-Age", "600");
  m_outHdrFields.add("Vary", "Accept-Encoding, Origin");
  m_status = 200;
}

// *stop tells the caller that an error page has been written. The result alone cannot, since
// writing the page may itself return CONTEXT_CONTINUE.
Pelum::Context_Evaluate_e LP_HTTP::processInCookies(Message_t* m, bool* stop) {
  *stop = false;
  HTTP_Field_s* f = inpHdrFields().find("cookie");
  if (!f) return Pelum::CONTEXT_CONTINUE;
  // Drops the cookies of an earlier request on the same connection before the new ones are read.
  m_inCookies.reset();
  std::string err = m_inCookies.parse(f->values);
  if (err.empty()) return Pelum::CONTEXT_CONTINUE;
  *stop = true;
  return writeHtmlErrorMessage(__FILE__, __LINE__, m, 400, "Bad request 400, %s", err.c_str());
}

// Classifies the body once and keeps the result in m_contentTypeKnown, m_formUrlEncoded and
// m_boundary; further calls return at once. Without the header nothing is marked, so a later call
// looks again.
void LP_HTTP::verifyContentType() {
  if (m_contentTypeKnown || m_formUrlEncoded || !m_boundary.empty()) return;
  m_contentType = inpHdrFields().find("content-type");
  if (!m_contentType || m_contentType->values.empty()) return;
  m_contentTypeKnown = true;
  const std::string& v = m_contentType->value(0);
  if (v == "application/x-www-form-urlencoded") {
    m_formUrlEncoded = true;
    return;
  }
  // Parameters are cut off for the comparison. "boundary=" has 9 characters, so
  // "multipart/form-data; boundary=abc" yields "abc"; whatever follows in the value is taken
  // along.
  if (v.substr(0, v.find(';')) == "multipart/form-data") {
    const size_t b = v.find("boundary=");
    if (b != std::string::npos) m_boundary = v.substr(b + 9);
  }
}

// -------------------------------------------------------------------- files

std::string LP_HTTP::makeETag(const std::string& text) {
  unsigned char md[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(text.data()), text.size(), md);
  // The prefix W/ marks a weak tag. serveFile builds the text from path, date and type, not from
  // the content, so the tag cannot promise equality byte for byte.
  return "W/\"" + toBase64(md, sizeof md) + "\"";
}

// The result matters for uploads: bytes still buffered are written by fclose, and a failure there
// means the file is incomplete. Without an open file the call succeeds.
bool LP_HTTP::closeFile() {
  if (!m_file) return true;
  const bool ok = fclose(m_file) == 0;
  m_file = nullptr;
  return ok;
}

// Reports through ret: ok tells whether st is filled, ce what the caller returns if not. With m
// null a failure gives ok = false beside CONTEXT_CONTINUE, so ok has to be tested first.
void LP_HTTP::fileStatistics(Message_t* m, const std::string& file, struct stat* st, fsReturn* ret) {
  if (stat(file.c_str(), st) == 0) {
    ret->ok = true;
    ret->ce = Pelum::CONTEXT_CONTINUE;
    return;
  }
  // Saved at once, because the calls below may change errno.
  const int e = errno;
  ret->ok = false;
  if (!m) {  // probing default pages: no page
    ret->ce = Pelum::CONTEXT_CONTINUE;
    return;
  }
  const std::string url = encodeForError(m_Url);
  // ENOTDIR arises when a file stands where the path needs a folder, as in "/a.html/b"; for the
  // client that is simply not found.
  if (e == ENOENT || e == ENOTDIR) {
    if (Super_Context::isLogLpMessageOn()) Super_Context::log(__FILE__, __LINE__, "\nNo such file, filename: %s\n", file.c_str());
    m_status = 404;
    ret->ce = writeHtmlErrorMessage(__FILE__, __LINE__, m, 404, "URL: %s", url.c_str());
  } else if (e == EINVAL) {
    if (Super_Context::isLogLpMessageOn())
      Super_Context::log(__FILE__, __LINE__, "\nInvalid file EINVAL, filename: %s\n", file.c_str());
    report(__FILE__, __LINE__, CON_COD_ERR_PARMS, 520, "invalid parameter to retrieve file status for file: %s, URL: %s",
           file.c_str(), url.c_str());
    ret->ce = writeHtmlErrorMessage(__FILE__, __LINE__, m, 520, "URL: %s", url.c_str());
  } else {
    if (Super_Context::isLogLpMessageOn()) Super_Context::log(__FILE__, __LINE__, "\nInvalid file, filename: %s\n", file.c_str());
    report(__FILE__, __LINE__, CON_COD_ERR_PARMS, 420,
           "there is impossible to retrieve file statistics for file: %s, URL: %s errno: %d", file.c_str(),
           url.c_str(), e);
    ret->ce = writeHtmlErrorMessage(__FILE__, __LINE__, m, 420, "URL: %s", url.c_str());
  }
}

// Maps m_Url to a path below the site's root and decides how to answer. Server pages go to the
// context, files to serveFile, a folder with a trailing slash to its first usable default page,
// and a folder without one to a 301. m_site must be set.
Pelum::Context_Evaluate_e LP_HTTP::httpSendFile(Message_t* m) {
  m_status = 0;
  // Gives up an upload that was still open on this connection.
  closeFile();
  m_phase |= KOV_LPP_PRIVATE;
  if (m_parms->hostName.empty())
    return writeHtmlErrorMessage(__FILE__, __LINE__, m, 406, "HTTP error - the parameter host name is missing");
  if (m_site->rootPath.empty())
    return writeHtmlErrorMessage(__FILE__, __LINE__, m, 406, "HTTP error - the parameter root path is missing");
  const std::string prefix = m_site->path == "/" ? std::string("/") : m_site->path + "/";
  // With site path "/docs" and root "/srv/docs/", the URL "/docs/a/b.html" leaves "a/b.html" and
  // opens "/srv/docs/a/b.html". No slash is inserted, so the root path has to end in one. A URL no
  // longer than the prefix means the root itself.
  const std::string rest = m_Url.size() > prefix.size() ? m_Url.substr(prefix.size()) : std::string();
  const std::string file = m_site->rootPath + rest;
  // An escaped NUL would cut the name the system opens short of the one judged here.
  if (file.find("..") != std::string::npos || file.find('\0') != std::string::npos)
    return writeHtmlErrorMessage(__FILE__, __LINE__, m, 404, "URL: %s", encodeForError(m_Url).c_str());
  const std::string ext = extensionOf(file);
  // Has to come before the open, or the source of a server page would be sent as a file.
  if (!ext.empty() && m_parms->serverPageExt.exists(ext)) return contextOwnedRequisition(m, SERVER_PAGE);
  // A file is opened first and known by its descriptor: one look-up of the
  // path where a stat and the open took two. What does not open goes the
  // stat's way, which tells why.
  struct stat st;
  bool known = false;
  if (const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC); fd >= 0) {
    known = fstat(fd, &st) == 0;
    // The descriptor passes to serveFile, which closes it; a folder's descriptor is closed here
    // instead.
    if (known && !(st.st_mode & S_IFDIR)) return serveFile(m, file, st, fd);
    ::close(fd);
  }
  // known stays true for a folder, whose st is already filled, so a second look-up is spared.
  if (!known) {
    fsReturn fr;
    fileStatistics(m, file, &st, &fr);
    if (!fr.ok) return fr.ce;
  }
  // Reached when the open failed but stat succeeded, for instance without read permission. No
  // descriptor is passed, so sendFile tries the open again and answers 404 if that fails too.
  if (!(st.st_mode & S_IFDIR)) return serveFile(m, file, st);
  if (!m_Url.empty() && m_Url.back() == '/') {
    if (m_site->defaultPage.empty())
      return writeHtmlErrorMessage(__FILE__, __LINE__, m, 406, "HTTP error - the parameter default page is missing");
    // The first match in the configured order wins. A server page is handed over without a look at
    // the disk, so it hides the entries after it.
    for (const std::string& page : m_site->defaultPage) {
      std::string candidate = m_site->rootPath + rest;
      if (!m_Url.empty() && m_Url.back() != '/') candidate += "/";
      candidate += page;
      const std::string cext = extensionOf(candidate);
      if (!cext.empty() && m_parms->serverPageExt.exists(cext)) return contextOwnedRequisition(m, SERVER_PAGE);
      struct stat cst;
      fsReturn cfr;
      // A null message keeps a missing candidate silent, and the loop tries the next.
      fileStatistics(nullptr, candidate, &cst, &cfr);
      if (cfr.ok && !(cst.st_mode & S_IFDIR)) return serveFile(m, candidate, cst);
    }
    return writeHtmlErrorMessage(__FILE__, __LINE__, m, 404, "URL: %s", encodeForError(m_Url).c_str());
  }
  if (m_host && !m_host->values.empty()) {
    // Without the final slash, relative links in the default page would resolve against the parent
    // folder, so "/docs/a" is sent on to "/docs/a/". The absolute location needs the Host field;
    // without it the answer is 404.
    m_status = 301;
    const std::string location = m_Protocol + "://" + m_host->value(0) + encodePath(m_Url) + "/";
    if (!headerTextIsSafe(location))
      return writeHtmlErrorMessage(__FILE__, __LINE__, m, 404, "URL: %s", encodeForError(m_Url).c_str());
    m_outHdrFields.add("location", location);
    m_encoded->reset();
    if (makeHttpHeader(0) != 0) return Pelum::CONTEXT_QUIT_OK;
    return writeEncoded(m);
  }
  return writeHtmlErrorMessage(__FILE__, __LINE__, m, 404, "URL: %s", encodeForError(m_Url).c_str());
}

namespace {
// A file descriptor closed when its holder goes, whatever way it goes.
struct OwnedFd {
  explicit OwnedFd(int d) : fd(d) {}
  ~OwnedFd() { close(); }
  // A copy would close the same descriptor twice, the second time perhaps one that has been opened
  // anew.
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  // Passes the duty to close on to the caller; the destructor then finds -1 and leaves the
  // descriptor alone.
  int release() {
    const int d = fd;
    fd = -1;
    return d;
  }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  int fd;
};
}  // namespace

// Takes ownership of fd; a negative one means that sendFile opens m_filename itself. Adds the
// fields that describe the file, and either confirms the client's copy with 304 or goes on to send
// the content.
Pelum::Context_Evaluate_e LP_HTTP::serveFile(Message_t* m, const std::string& file, const struct stat& st, int fd) {
  OwnedFd owned(fd);
  const std::string ext = extensionOf(file);
  const std::string type = m_parms->contentTypes.get(ext);
  const std::string date = getTimestamp(st.st_mtime);
  m_filename = file;
  if (s_DateCtrl) m_outHdrFields.add("Last-Modified", date);
  if (m_parms->withETags) {
    const std::string etag = makeETag(file + date + type);
    m_outHdrFields.add("ETag", etag);
    const char* inm = firstValue("if-none-match");
    // The client sent back the very tag computed now, so its copy is current. The content is not
    // read and a header without a body suffices.
    if (inm && etag == inm) {
      owned.close();
      if (m_status == 0) m_status = 304;
      m_encoded->reset();
      if (makeHttpHeader(0) != 0) return Pelum::CONTEXT_QUIT_OK;
      return writeEncoded(m);
    }
  }
  m_outHdrFields.add("Content-Type", type);
  // st is passed on only together with the open descriptor it was taken from; otherwise sendFile
  // has to measure the file it opens. This must be settled before release, which sets owned.fd to
  // -1.
  const struct stat* known = owned.fd >= 0 ? &st : nullptr;
  return sendFile(m, ext, owned.release(), known);
}

// Reads the whole file named by m_filename into m_inBuffer, then encodes and writes it. The
// descriptor belongs to this method from the start and is closed on every way out.
Pelum::Context_Evaluate_e LP_HTTP::sendFile(Message_t* m, const std::string& extension, int fd, const struct stat* known) {
  OwnedFd file(fd);
  if (s_dontZipMap.find(extension)) m_compressOutput = INFLATED;
  // The content is complete in memory before it is sent, so its length can be announced.
  m_outChunked = NOT_CHUNKED;
  m_status = 200;
  HTTP_Field_s* dl = inpMsgFields().find("download");
  if (dl && !dl->values.empty() && dl->value(0) == "1") {
    if (HTTP_Field_s* ct = m_outHdrFields.find("content-type")) ct->add("application/octet-stream");
    // The client gets the bare name: "/srv/docs/a.pdf" is offered as "a.pdf".
    const size_t cut = m_filename.find_last_of("/\\");
    m_outHdrFields.add("Content-Disposition",
                       "attachment; filename=" + (cut == std::string::npos ? m_filename : m_filename.substr(cut + 1)));
    m_outHdrFields.add("Cache-Control", "private");
    m_outHdrFields.add("Content-Description", "File Transfer");
    m_outHdrFields.add("Content-Transfer-Encoding", "binary");
  }
  // Plain descriptor calls: an open, its size, the reads and a close; the
  // stream calls cost a size probe and two seeks more on every request.
  if (file.fd < 0) {
    file.fd = open(m_filename.c_str(), O_RDONLY | O_CLOEXEC);
    known = nullptr;
  }
  if (file.fd < 0) {
    if (Super_Context::isLogLpMessageOn())
      Super_Context::log(__FILE__, __LINE__, "\nError opening file, filename: %s\n", m_filename.c_str());
    return writeHtmlErrorMessage(__FILE__, __LINE__, m, 404, "URL: %s", encodeForError(m_Url).c_str());
  }
  // The throws below serve as a jump to the handler, so a failed size query and a failed
  // allocation both release the buffer and end in the same 500 page.
  try {
    struct stat st;
    if (known)
      st = *known;
    else if (fstat(file.fd, &st) != 0)
      throw std::bad_alloc();
    if (st.st_size < 0) throw std::bad_alloc();
    const size_t size = static_cast<size_t>(st.st_size);
    m_inBuffer->allocBuffer(static_cast<uint64_t>(size));
    size_t got = 0;
    int error = 0;
    // One read may return fewer bytes than asked, so it is repeated until the measured size is
    // reached, and a signal merely restarts it. A result of 0 means that the file has shrunk
    // meanwhile; bytes added after the measurement are not sent.
    while (got < size) {
      const ssize_t n = ::read(file.fd, m_inBuffer->data + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error = n < 0 ? errno : 0;
        break;
      }
      got += static_cast<size_t>(n);
    }
    if (got < size) {
      if (Super_Context::isLogLpMessageOn())
        Super_Context::log(__FILE__, __LINE__, "read error: %d, file name: %s", error, m_filename.c_str());
      file.close();
      return writeHtmlErrorMessage(__FILE__, __LINE__, m, 500, "Internal server error");
    }
    m_inBuffer->length = got;
    file.close();
  } catch (...) {
    file.close();
    m_inBuffer->resetBuffer();
    return writeHtmlErrorMessage(__FILE__, __LINE__, m, 500, "Internal server error");
  }
  // A HEAD answer carries the header of the file's answer and no body.
  const bool head = m_method == LP_HTTP_HEAD;
  if (head) m_compressOutput = INFLATED;
  int r;
  if (head) {
    m_encoded->reset();
    r = makeHttpHeader(m_inBuffer->length);
  } else {
    r = encode(m_inBuffer->data, m_inBuffer->length);
  }
  // encode has copied the content to m_encoded, so the file buffer can go before the answer is
  // written.
  m_inBuffer->resetBuffer();
  if (r != 0) {
    if (Super_Context::isLogLpMessageOn())
      Super_Context::log(__FILE__, __LINE__, "encode error, file name: %s", m_filename.c_str());
    return writeHtmlErrorMessage(__FILE__, __LINE__, m, 500, "Internal server error");
  }
  return writeEncoded(m);
}

// Sends the small result text of an upload uncompressed. Failures reported this way also go out
// with HTTP status 200 unless one is set; the client has to read the status in the text.
Pelum::Context_Evaluate_e LP_HTTP::uploadAnswer(Message_t* m, const std::string& text) {
  if (m_status == 0) m_status = 200;
  m_compressOutput = INFLATED;
  // Forces a new header and takes the length from the text, whatever an earlier message left in
  // this state.
  m_bodySize = 0;
  m_writeHeader = true;
  if (encode(text.data(), text.size()) != 0) return Pelum::CONTEXT_QUIT_OK;
  Pelum::Context_Evaluate_e r = writeEncoded(m);
  if (r != Pelum::CONTEXT_CONTINUE) return r;
  return postRead(m);
}

// Handles one slice per request and keeps the file open in m_file between them. The text answers
// status 0 for a slice taken, 9 for a finished file and 1 for an error. Errors in writing or in
// the byte count close the file, so the next slice is treated as the start of a new upload.
Pelum::Context_Evaluate_e LP_HTTP::uploadFile(Message_t* m) {
  m_phase |= KOV_LPP_PRIVATE;
  char text[1024];
  text[0] = 0;
  // Uploads write into the server's folders: only sites that say so take them.
  if (!m_site || !m_site->allowUpload) {
    closeFile();
    return writeHtmlErrorMessage(__FILE__, __LINE__, m, 403, "uploads are not allowed here, URL: %s",
                                 encodeForError(m_Url).c_str());
  }
  const uint64_t bodyLen = m_lpHttpParser.body().length;
  // The first slice carries the name, total size and number of slices; later ones rely on the
  // members set here.
  if (!m_file) {
    if (m_site->rootPath.empty())
      return writeHtmlErrorMessage(__FILE__, __LINE__, m, 406, "HTTP error - the parameter root path is missing");
    const char* name = firstValue("file-name");
    m_filename = name ? name : "";
    if (!name || m_filename.empty()) {
      snprintf(text, sizeof text, "{status:1, message:'error the parameter file name is missing'}");
      return uploadAnswer(m, text);
    }
    // The folder "upload" below the site's root has to exist already, as open creates the file but
    // no folder.
    const std::string target = m_site->rootPath + "upload/" + m_filename;
    if (target.find("..") != std::string::npos || !safeBaseName(m_filename))
      return writeHtmlErrorMessage(__FILE__, __LINE__, m, 404, "URL: %s", encodeForError(m_Url).c_str());
    const std::string shown = encodeForError(m_filename);
    const char* size = firstValue("file-size");
    const char* slices = firstValue("slices");
    if (!size) {
      snprintf(text, sizeof text, "{status:1, message:'error the parameter file size is missing, file %s'}",
               shown.c_str());
      return uploadAnswer(m, text);
    }
    if (!slices) {
      snprintf(text, sizeof text, "{status:1, message:'error the parameter slices is missing, file %s'}",
               shown.c_str());
      return uploadAnswer(m, text);
    }
    // atoi yields 0 for text without a number, so a slice count that is no number is refused by
    // the next test. That test also protects the division by m_slices further down.
    m_fileSize = atoi(size);
    m_slices = atoi(slices);
    if (m_slices < 1) {
      snprintf(text, sizeof text, "{status:1, message:'error the file must have at least one slice, file %s'}",
               shown.c_str());
      return uploadAnswer(m, text);
    }
    // The body limit applies here to the whole file, so slicing does not get round it.
    if (m_fileSize < 0 || (m_parms->maxBodySize > 0 && m_fileSize > m_parms->maxBodySize)) {
      snprintf(text, sizeof text, "{status:1, message:'error the file size is over the limit, file %s'}",
               shown.c_str());
      return uploadAnswer(m, text);
    }
    m_slice = m_bytes = 0;
    // Created, never replaced or followed through a link.
    const int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // O_EXCL makes the open fail if the name exists, so uploading the same name twice is answered
    // with an error. The mode 0600 leaves the file to the server's own user.
    m_file = fd >= 0 ? fdopen(fd, "wb") : nullptr;
    if (!m_file) {
      // When fdopen fails, the descriptor still belongs to this method and has to be closed here.
      if (fd >= 0) ::close(fd);
      snprintf(text, sizeof text, "{status:1, message:'error opening file %s'}", shown.c_str());
      return uploadAnswer(m, text);
    }
  } else if (const char* name = firstValue("file-name"); name && *name && m_filename != name) {
    // A slice of another file would be written into this one.
    snprintf(text, sizeof text, "{status:1, message:'error the upload of file %s is under way, file %s'}",
             encodeForError(m_filename).c_str(), encodeForError(name).c_str());
    return uploadAnswer(m, text);
  }
  const std::string shown = encodeForError(m_filename);
  // Tested before the write, in 64 bits so that the sum cannot wrap. With 1000 bytes announced and
  // 800 received, a slice of 300 makes 1100 and ends the upload.
  if (static_cast<uint64_t>(m_bytes) + bodyLen > static_cast<uint64_t>(m_fileSize)) {
    closeFile();
    snprintf(text, sizeof text, "{status:1, message:'error writing on file %s, bytes received: %u, bytes written: %d'}",
             shown.c_str(), static_cast<unsigned>(m_bytes + bodyLen), m_bytes);
    return uploadAnswer(m, text);
  }
  // Counted before the write, so the answer already includes this slice.
  ++m_slice;
  m_bytes += static_cast<int>(bodyLen);
  const size_t written = bodyLen ? fwrite(m_lpHttpParser.body().data, 1, bodyLen, m_file) : 0;
  // Whole-number division: slice 1 of 3 reports 33, slice 3 of 3 reports 100.
  const unsigned pct = m_slices >= 1 ? static_cast<unsigned>(m_slice * 100 / m_slices) : 0;
  if (written != bodyLen) {
    // A short write leaves the file incomplete, so the upload ends here and later slices cannot
    // continue it.
    closeFile();
    snprintf(text, sizeof text, "{status:1, message:'error writing on file %s, bytes received: %u, bytes written: %d'}",
             shown.c_str(), static_cast<unsigned>(bodyLen), static_cast<int>(written));
  } else if (m_slice < m_slices || m_bytes < m_fileSize) {
    // Buffered bytes reach the file here or at the close; a failure there
    // (full disk, size limit) is this slice's error.
    if (fflush(m_file) != 0) {
      closeFile();
      snprintf(text, sizeof text, "{status:1, message:'error writing on file %s'}", shown.c_str());
    } else {
      // Status 0 also covers the case where the last slice has arrived but bytes are still due:
      // the file stays open until both counts are reached.
      snprintf(text, sizeof text, "{status:0, filename:'%s', slice:%u, slices:%u, percentage:%u, bytes:%u, filesize:%u}",
               shown.c_str(), m_slice, m_slices, pct, m_bytes, m_fileSize);
    }
  } else if (!closeFile()) {
    snprintf(text, sizeof text, "{status:1, message:'error writing on file %s'}", shown.c_str());
  } else {
    // Status 9 is given after the close has succeeded, so a failure to write the last buffered
    // bytes cannot be reported as a finished upload.
    snprintf(text, sizeof text, "{status:9, filename:'%s', slice:%u, slices:%u, percentage:%u, bytes:%u, filesize:%u}",
             shown.c_str(), m_slice, m_slices, pct, m_bytes, m_fileSize);
  }
  return uploadAnswer(m, text);
}
