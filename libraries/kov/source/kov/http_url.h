// URL coding of request targets, and a self-contained HTTP message parser
// over http-parser that keeps its fields in fixed-size records.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

struct http_parser;

struct UrlEncodeChar_t {
  char c0 = 0, c1 = 0, c2 = 0;
};

char __to_hex(int n);
int __from_hex(char c);

// Decodes inSize bytes ("+" is a blank, "%hh" a byte; with lDecodeBarra
// false "%2F" stays as it is). A "%" without two bytes after it inside the
// input is copied as it is. Writes a 0 after each byte; returns the bytes
// written, or 0 once they reach outSize (give at least inSize + 1).
size_t UrlDecode(const char* in, size_t inSize, char* out, size_t outSize, bool lDecodeBarra);
// Decodes the one unit at the start of the NUL-terminated text `in`; returns
// the bytes it took (3 for a whole "%hh" unit, else 1).
size_t UrlDecodeChars(const char* in, char* out);
size_t UrlEncodeChar(unsigned char c, UrlEncodeChar_t& out);
// Encodes inSize bytes; returns the bytes written (a 0 follows when there is
// room), or 0 when the output is too small (give 3 * inSize + 1).
size_t UrlEncode(const char* in, size_t inSize, char* out, size_t outSize);

// Error number of an incomplete message: http-parser 2.9.4 has none, so the
// library uses a number of its own past the tokenizer's enumeration.
constexpr int KOV_HPE_MSG_INCOMPLETE = 64;
// Too many body bytes: also absent from http-parser 2.9.4.
constexpr int KOV_HPE_BODY_OVERFLOW = 65;
// Name and description of a tokenizer error number, the library's own included.
const char* kovHttpErrnoName(int e);
const char* kovHttpErrnoDesc(int e);

struct Http_Field_t {
  Http_Field_t() { init(); }
  Http_Field_t(const Http_Field_t&) = default;
  Http_Field_t(Http_Field_t&&) = default;
  Http_Field_t& operator=(const Http_Field_t&) = default;
  void init();

  char Name[128];
  std::string value;
  int nameSize = 0;
  bool hasValue = false;
};

using Http_Field_Vector = std::vector<Http_Field_t>;
Http_Field_t* Http_Field_Vector_Find(Http_Field_Vector& list, const char* name);

class Http_Message_t {
 public:
  Http_Message_t();
  virtual ~Http_Message_t();
  Http_Message_t(const Http_Message_t&) = delete;
  Http_Message_t& operator=(const Http_Message_t&) = delete;

  void parse_init();
  // Feeds bytes; returns those consumed. Http_Errno() then tells 0 complete,
  // KOV_HPE_MSG_INCOMPLETE more bytes needed, anything else an error.
  size_t parse(const char* data, size_t size);
  void init(bool cleanParser);
  void release(bool doInit);

  bool ConnectionKeepAlive() const;
  int Http_Major() const;
  int Http_Minor() const;
  int Status_Code() const;
  int Http_Errno() const;
  const char* Http_Errno_Desc() const;
  const char* Method() const { return cMethod; }

  size_t Handle_id = 0;
  const char* cMethod = "";
  char URI[2048];
  Http_Field_Vector Http_Header_Fields;
  Http_Field_Vector Http_Method_Fields;
  Http_Field_t Current_Http_Header_Field;
  Http_Field_t Current_Http_Query_Field;
  std::vector<char> Body;
  bool HeaderComplete = false;
  bool MessageComplete = false;
  bool IsOptionRequest = false;
  size_t ContentLength = 0;
  http_parser* parser = nullptr;

  // Splits "&"-separated name=value fields of a query (isURL) or a form body
  // into Http_Method_Fields; false when a name does not fit its record.
  bool parseFields(const char* data, size_t size, bool isURL);
  void setErrno(int e);
};

struct Http_Parser_Data_t {
  Http_Message_t* Http_Message = nullptr;
};
