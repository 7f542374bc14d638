/*
 * Encodes and decodes URL text and turns the bytes of one HTTP message into a path, header fields,
 * query or form fields, and a body. Http_Message_t::parse runs http-parser over the data; its
 * callbacks reach the message through the parser's data pointer and fill it in wire order: URL,
 * headers, body. Query strings and form bodies share parseFields, which keeps an unfinished field
 * in Current_Http_Query_Field so that the next piece of the body can continue it. The result of a
 * call is left in the parser's http_errno, which also carries the library's own codes.
 */
#include "libraries/kov/source/kov/http_url.h"

#include <http_parser.h>
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "libraries/kov/source/common/log/log.h"
#include "libraries/kov/source/kov/http_tokenizer.h"

char __to_hex(int n) { return "0123456789abcdef"[n & 15]; }

int __from_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  // 87 is 'a' minus 10, so 'b' gives 98 - 87 = 11; lowering the case first gives 'B' the same
  // value.
  return std::tolower(static_cast<unsigned char>(c)) - 87;
}

// Returns the decoded length without the terminating zero. 0 means either empty input or an output
// that is too small, and in the latter case out may already hold the first part of the text.
// Decoding never lengthens the text, so inSize + 1 bytes of output are enough.
size_t UrlDecode(const char* in, size_t inSize, char* out, size_t outSize, bool lDecodeBarra) {
  size_t n = 0;
  if (outSize > 0) out[0] = 0;
  for (size_t i = 0; i < inSize; ++i) {
    char b = in[i];
    if (b == '+') {
      b = ' ';
    } else if (b == '%' && i + 2 < inSize) {
      char d = static_cast<char>(__from_hex(in[i + 1]) << 4 | __from_hex(in[i + 2]));
      // With lDecodeBarra false an escaped slash stays as text: only the '%' is copied here and
      // the next two rounds copy "2F", so it cannot be mistaken for a path separator.
      if (lDecodeBarra || d != '/') {
        b = d;
        i += 2;
      }
    }
    // The byte and the terminating zero must both fit.
    if (n + 1 >= outSize) return 0;
    out[n++] = b;
    out[n] = 0;
  }
  return n;
}

// Decodes one character and returns how many input characters it used, by which the caller
// advances. The input must end in a zero: in[1] is tested before in[2], so an escape cut short by
// the end is not read past it and its '%' is copied as it stands.
size_t UrlDecodeChars(const char* in, char* out) {
  if (in[0] == '+') {
    *out = ' ';
    return 1;
  }
  if (in[0] == '%' && in[1] != 0 && in[2] != 0) {
    *out = static_cast<char>(__from_hex(in[1]) << 4 | __from_hex(in[2]));
    return 3;
  }
  *out = in[0];
  return 1;
}

// Returns how many characters of out are set; after a return of 1, c1 and c2 are untouched. For
// example '/' (0x2F) becomes "%2f" and returns 3.
size_t UrlEncodeChar(unsigned char c, UrlEncodeChar_t& out) {
  if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
    out.c0 = static_cast<char>(c);
    return 1;
  }
  if (c == ' ') {
    out.c0 = '+';
    return 1;
  }
  out.c0 = '%';
  out.c1 = __to_hex(c >> 4);
  out.c2 = __to_hex(c);
  return 3;
}

// Encodes a whole URL, so separators such as '/', '?', '&' and '=' are kept, while '%' itself
// becomes "%25". Returns 0 when the output does not fit.
size_t UrlEncode(const char* in, size_t inSize, char* out, size_t outSize) {
  static const char kKeep[] = "(){}[]+&?=-_.:,~/";
  size_t n = 0;
  for (size_t i = 0; i < inSize; ++i) {
    const unsigned char c = static_cast<unsigned char>(in[i]);
    // strchr also finds the terminating zero of kKeep, so without the test for 0 a zero byte would
    // be copied instead of becoming "%00".
    if (std::isalnum(c) || c == ' ' || (c != 0 && std::strchr(kKeep, c))) {
      if (outSize - n < 1) return 0;
      out[n++] = c == ' ' ? '+' : static_cast<char>(c);
    } else {
      if (outSize - n < 3) return 0;
      out[n++] = '%';
      out[n++] = __to_hex(c >> 4);
      out[n++] = __to_hex(c);
    }
  }
  // A result that fills out exactly gets no terminating zero, so callers must use the returned
  // length or leave one byte spare.
  if (n < outSize) out[n] = 0;
  return n;
}

// ---- fields ---------------------------------------------------------------

void Http_Field_t::init() {
  Name[0] = 0;
  value.clear();
  nameSize = 0;
  hasValue = false;
}

Http_Field_t* Http_Field_Vector_Find(Http_Field_Vector& list, const char* name) {
  for (auto& f : list)
    if (strcasecmp(f.Name, name) == 0) return &f;
  return nullptr;
}

namespace {

// Valid only inside a callback: parse sets the data pointer just for the duration of
// http_parser_execute.
Http_Message_t* messageOf(http_parser* p) { return static_cast<Http_Parser_Data_t*>(p->data)->Http_Message; }

// The environment is read once, at the first call; a later change has no effect.
bool putFieldSource() {
  static const bool on = std::getenv("kov_http_put_field_source") != nullptr;
  return on;
}

// A name holds at most 127 bytes plus its zero. The result is the room left, not the size granted,
// so a size of 0 still succeeds while there is room.
int spaceForFieldName(const Http_Field_t& f, int size) {
  const int room = 127 - f.nameSize;
  if (room > 0 && room >= size) return room;
  if (room <= 0)
    KOV_LOG(LEVEL_ERROR, 'E', "KHT") << "erro, tamanho invalido " << size << " de nome de campo em __parseFields (1)";
  else
    KOV_LOG(LEVEL_ERROR, 'E', "KHT") << "erro, tamanho invalido " << size << " de nome de campo em __parseFields (2)";
  return 0;
}

// Adds name bytes (after the source letter when the name is new); false when
// they do not fit the record.
bool appendName(Http_Field_t& f, const char* p, int n, bool isURL) {
  const bool letter = putFieldSource() && f.nameSize == 0;
  if (!spaceForFieldName(f, n + (letter ? 1 : 0))) return false;
  if (letter) f.Name[f.nameSize++] = isURL ? 'g' : 'p';
  std::memcpy(f.Name + f.nameSize, p, static_cast<size_t>(n));
  f.nameSize += n;
  f.Name[f.nameSize] = 0;
  return true;
}

// Appends rather than assigns, so a value that arrives in two pieces is joined. The buffer of n +
// 1 bytes always holds the decoded text and its zero.
int copyValueToField(Http_Field_t& f, const char* begin, const char* end) {
  if (!begin || end <= begin) {
    KOV_LOG(LEVEL_DEBUG, 'D', "KHT") << "campo " << f.Name << " com valor vazio";
    return 0;
  }
  const size_t n = static_cast<size_t>(end - begin);
  std::string out(n + 1, '\0');
  const size_t got = UrlDecode(begin, n, out.data(), out.size(), true);
  f.value.append(out.data(), got);
  return static_cast<int>(got);
}

// Names are unique regardless of case and the last value wins: "a=1&A=2" leaves one field, spelled
// "a", with value 2.
void storeField(Http_Field_Vector& list, const Http_Field_t& f) {
  if (Http_Field_t* old = Http_Field_Vector_Find(list, f.Name)) {
    old->value = f.value;
    old->hasValue = f.hasValue;
  } else {
    list.push_back(f);
  }
}

bool isFieldEnd(char c) { return c == '&' || c == ' ' || c == '\r' || c == '\n'; }

int on_message_begin(http_parser* p) {
  // Must pass false: init(true) would delete the parser that is running this callback.
  messageOf(p)->init(false);
  return 0;
}

int on_url(http_parser* p, const char* at, size_t length) {
  Http_Message_t* m = messageOf(p);
  http_parser_url u;
  http_parser_url_init(&u);
  int r = http_parser_parse_url(at, length, 0, &u);
  if (r != 0) {
    KOV_LOG(LEVEL_ERROR, 'E', "KHT") << "erro " << r << " em __on_url";
    return r;
  }
  if (p->method == HTTP_OPTIONS) m->IsOptionRequest = true;
  // Has to be set before parseFields below, which reads cMethod. For a POST, the body size and
  // ContentLength are both still 0 here, so the query is taken as complete.
  m->cMethod = http_method_str(static_cast<http_method>(p->method));
  if (u.field_set & (1 << UF_PATH)) {
    const size_t len = u.field_data[UF_PATH].len;
    if (len > sizeof(m->URI) - 1) {
      KOV_LOG(LEVEL_ERROR, 'E', "KHT") << "erro, tamanho " << len << " muito grande de URL";
      return 1;
    }
    std::memcpy(m->URI, at + u.field_data[UF_PATH].off, len);
    m->URI[len] = 0;
  }
  if (u.field_set & (1 << UF_QUERY)) {
    if (!m->parseFields(at + u.field_data[UF_QUERY].off, u.field_data[UF_QUERY].len, true)) {
      KOV_LOG(LEVEL_ERROR, 'E', "KHT") << "erro em __parseFields em __on_url";
      return 1;
    }
  }
  return 0;
}

int on_status_complete(http_parser*, const char*, size_t) { return 0; }

int on_header_field(http_parser* p, const char* at, size_t length) {
  Http_Field_t& f = messageOf(p)->Current_Http_Header_Field;
  if (length == 0 || length > 127) return 1;
  std::memcpy(f.Name, at, length);
  f.Name[length] = 0;
  f.nameSize = static_cast<int>(length);
  return 0;
}

int on_header_value(http_parser* p, const char* at, size_t length) {
  Http_Message_t* m = messageOf(p);
  Http_Field_t& f = m->Current_Http_Header_Field;
  f.value.assign(at, length);
  storeField(m->Http_Header_Fields, f);
  return 0;
}

int on_headers_complete(http_parser* p) {
  Http_Message_t* m = messageOf(p);
  m->HeaderComplete = true;
  if (!(p->flags & F_CHUNKED))
    if (Http_Field_t* f = Http_Field_Vector_Find(m->Http_Header_Fields, "Content-Length")) {
      size_t n = 0;
      // http-parser has already refused a length that overflows.
      for (char c : f->value) {
        if (c < '0' || c > '9') break;
        n = n * 10 + static_cast<size_t>(c - '0');
      }
      m->ContentLength = n;
    }
  return 0;
}

int on_body(http_parser* p, const char* at, size_t length) {
  Http_Message_t* m = messageOf(p);
  // The piece is added before parseFields runs, because that compares the body size with
  // ContentLength to tell whether more is coming. With a length of 10 arriving as 4 and 6 bytes,
  // the first call sees 4 and keeps the last field open, the second sees 10 and closes it.
  m->Body.insert(m->Body.end(), at, at + length);
  if (p->method == HTTP_POST)
    if (Http_Field_t* ct = Http_Field_Vector_Find(m->Http_Header_Fields, "Content-Type")) {
      std::string v = ct->value;
      for (auto& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (v.find("application/x-www-form-urlencoded") != std::string::npos && !m->parseFields(at, length, false))
        return 1;
    }
  return 0;
}

int on_message_complete(http_parser* p) {
  messageOf(p)->MessageComplete = true;
  // The nonzero return makes http-parser stop with HPE_CB_message_complete, which parse turns back
  // into HPE_OK.
  return 1;  // stop after one message
}

const http_parser_settings kSettings =
    kovHttpSettings(on_message_begin, on_url, on_status_complete, on_header_field, on_header_value,
                    on_headers_complete, on_body, on_message_complete);

}  // namespace

// ---- message --------------------------------------------------------------

Http_Message_t::Http_Message_t() { init(true); }

Http_Message_t::~Http_Message_t() { release(false); }

void Http_Message_t::parse_init() {
  if (!parser) parser = new http_parser;
  // HTTP_BOTH lets http-parser decide from the first bytes whether this is a request or a
  // response.
  http_parser_init(parser, HTTP_BOTH);
  init(false);
}

void Http_Message_t::init(bool cleanParser) {
  Http_Header_Fields.clear();
  Http_Method_Fields.clear();
  Body.clear();
  Current_Http_Header_Field.init();
  Current_Http_Query_Field.init();
  cMethod = "";
  URI[0] = 0;
  HeaderComplete = MessageComplete = IsOptionRequest = false;
  ContentLength = 0;
  if (cleanParser) {
    delete parser;  // forgetting it would leak it
    parser = nullptr;
    Handle_id = 0;
  }
}

void Http_Message_t::release(bool doInit) {
  Http_Header_Fields.clear();
  Http_Method_Fields.clear();
  Body.clear();
  delete parser;
  parser = nullptr;
  if (doInit) init(true);
}

void Http_Message_t::setErrno(int e) {
  // http_errno is a 7-bit field that shares its word with other parser state, hence the mask.
  if (parser) parser->http_errno = static_cast<unsigned>(e) & 0x7f;
}

size_t Http_Message_t::parse(const char* data, size_t size) {
  if (!parser) parse_init();
  // http-parser takes a length of 0 as the end of the connection, so an empty call is answered
  // here and never reaches it.
  if (!data || size == 0) {
    setErrno(HPE_UNKNOWN);
    return 0;
  }
  Http_Parser_Data_t d{this};
  parser->data = &d;
  // http-parser refuses to run while an error is set, and an incomplete message leaves one, so
  // without this reset the next piece would not be parsed.
  parser->http_errno = HPE_OK;
  const size_t n = http_parser_execute(parser, &kSettings, data, size);
  parser->data = nullptr;
  const int e = static_cast<int>(parser->http_errno);
  if (!MessageComplete && e == HPE_OK)
    setErrno(KOV_HPE_MSG_INCOMPLETE);
  else if (MessageComplete && e == HPE_CB_message_complete)
    setErrno(HPE_OK);
  else if (n == 0 && e == HPE_OK)
    setErrno(HPE_UNKNOWN);
  return n;
}

bool Http_Message_t::ConnectionKeepAlive() const { return parser && http_should_keep_alive(parser) != 0; }
// These getters return -1 while there is no parser, that is before the first parse and after a
// release.
int Http_Message_t::Http_Major() const { return parser ? parser->http_major : -1; }
int Http_Message_t::Http_Minor() const { return parser ? parser->http_minor : -1; }
int Http_Message_t::Status_Code() const { return parser ? static_cast<int>(parser->status_code) : -1; }
int Http_Message_t::Http_Errno() const { return parser ? static_cast<int>(parser->http_errno) : -1; }

const char* Http_Message_t::Http_Errno_Desc() const { return parser ? kovHttpErrnoDesc(parser->http_errno) : ""; }

const char* kovHttpErrnoName(int e) {
  if (e == KOV_HPE_MSG_INCOMPLETE) return "HPE_MSG_INCOMPLETE";
  if (e == KOV_HPE_BODY_OVERFLOW) return "HPE_BODY_OVERFLOW";
  // Guards the table lookup of http-parser, which accepts only its own codes; the library's two
  // codes are handled before it.
  if (e < 0 || e > HPE_INVALID_TRANSFER_ENCODING) return "HPE_UNKNOWN";
  return http_errno_name(static_cast<http_errno>(e));
}

const char* kovHttpErrnoDesc(int e) {
  if (e == KOV_HPE_MSG_INCOMPLETE) return "message OK but incomplete";
  if (e == KOV_HPE_BODY_OVERFLOW) return "too many body bytes seen; overflow detected";
  if (e < 0 || e > HPE_INVALID_TRANSFER_ENCODING) return "an unknown error occurred";
  return http_errno_description(static_cast<http_errno>(e));
}

// Splits "name=value" pairs and stores each finished one. Only the first '=' separates, so "a=b=c"
// gives a the value "b=c", and a name without '=' is stored with hasValue false. An empty name, as
// in "a=1&&b=2", is logged and skipped. False means that a name did not fit.
bool Http_Message_t::parseFields(const char* data, size_t size, bool isURL) {
  Http_Field_t& cur = Current_Http_Query_Field;
  // A value cut in the previous call goes on at offset 0 of this one: "ab=12" followed by "3&"
  // stores ab as "123". A cut name needs no flag, since appendName adds to what is already there.
  bool valueMode = cur.hasValue;
  if (valueMode)
    KOV_LOG(LEVEL_WARNING, 'W', "KHT") << "__parseFields: continuando parsing incompleto " << "nome=" << cur.Name;
  size_t nameStart = 0, valueStart = 0;
  size_t i = 0;
  bool partial = false;
  // Runs one step past the data: at i == size an imagined '&' closes the last field, unless more
  // of a POST body is due.
  for (; i <= size; ++i) {
    char c;
    if (i == size) {
      if (std::strcmp(cMethod, "POST") == 0 && Body.size() != ContentLength) {
        partial = true;
        break;
      }
      c = '&';
    } else {
      c = data[i];
    }
    if (!valueMode && c == '=') {
      valueMode = true;
      if (!appendName(cur, data + nameStart, static_cast<int>(i - nameStart), isURL)) return false;
      valueStart = i + 1;
      continue;
    }
    if (!isFieldEnd(c)) continue;
    if (!valueMode && !appendName(cur, data + nameStart, static_cast<int>(i - nameStart), isURL)) return false;
    // With the source letter switched on, an empty name is one byte long, so that length counts as
    // empty too.
    const bool letterOnly = putFieldSource() && cur.nameSize == 1;
    if (cur.nameSize == 0 || letterOnly) {
      KOV_LOG(LEVEL_WARNING, 'W', "KHT") << "tamanho zerado do nome do campo em __parseFields !!!";
      KOV_LOG(LEVEL_WARNING, 'W', "KHT") << "nome de campo vazio!";
    } else {
      if (valueMode) copyValueToField(cur, data + valueStart, data + i);
      cur.hasValue = valueMode;
      storeField(Http_Method_Fields, cur);
    }
    // Needed after each field, stored or skipped, because names and values are appended and the
    // next field would otherwise grow out of this one.
    cur.init();
    valueMode = false;
    nameStart = i + 1;
  }
  if (partial) {
    if (valueMode) {
      copyValueToField(cur, data + valueStart, data + size);
      cur.hasValue = true;
      KOV_LOG(LEVEL_WARNING, 'W', "KHT") << "__parseFields: parsing incompleto de valor: " << "nome=" << cur.Name << " "
                                         << "valor=" << cur.value << " " << "(tam parcial: " << cur.value.size();
    } else {
      if (!appendName(cur, data + nameStart, static_cast<int>(size - nameStart), isURL)) return false;
      KOV_LOG(LEVEL_WARNING, 'W', "KHT") << "__parseFields: parsing incompleto de nome: " << cur.nameSize;
    }
    setErrno(KOV_HPE_MSG_INCOMPLETE);
  }
  return true;
}
