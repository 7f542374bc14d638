/*
 * Checks percent coding and decoding, the error texts and the HTTP message parser. The coding
 * tests look at the returned length and at guard bytes around the output, since 0 stands for an
 * output that is too small. The parser tests feed text to one message object, whole or in pieces,
 * and then read its error number and fields. An unfinished message has an error number of its own,
 * which sets it apart from a failure, and the same object goes on with the next block or the next
 * message.
 */
#include <gtest/gtest.h>
#include <http_parser.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "libraries/kov/source/kov/http_url.h"
#include "tests/support/fresh_process.h"

namespace {
// Decoding never lengthens the text, so one byte more than the input is enough. The 'X' filling
// makes the terminator check prove that a zero was really written.
std::string decode(const std::string& in, bool barra) {
  std::string out(in.size() + 1, 'X');
  size_t n = UrlDecode(in.data(), in.size(), out.data(), out.size(), barra);
  EXPECT_EQ(out[n], '\0') << in;
  return out.substr(0, n);
}

// The caller picks the output size, so a test can make it too small; ret then receives the 0 that
// reports it.
std::string encode(const std::string& in, size_t outSize, size_t* ret = nullptr) {
  std::string out(outSize, 'X');
  size_t n = UrlEncode(in.data(), in.size(), out.data(), out.size());
  if (ret) *ret = n;
  return out.substr(0, n);
}

size_t feed(Http_Message_t& m, const std::string& s) { return m.parse(s.data(), s.size()); }
}  // namespace

TEST(HttpUrl, DecodingKeepsEncodedSlashesOfPathsAndStaysInsideItsInput) {
  struct Row {
    std::string in;
    // When true, "%2F" becomes '/'. When false it stays as it is, so an encoded slash cannot pass
    // for a separator, while "%20" and '+' are still decoded.
    bool barra;
    std::string want;
  } rows[] = {
      {"a%2Fb%20c+d", false, "a%2Fb c d"},
      {"a%2Fb%20c+d", true, "a/b c d"},
      {"%41%62", false, "Ab"},
      {"x%4", true, "x%4"},  // an escape cut by the end of the input
      {"x%", true, "x%"},
      {"", true, ""},
  };
  for (auto& r : rows) EXPECT_EQ(decode(r.in, r.barra), r.want) << r.in;

  // A cut escape followed by bytes of the caller's that are not input.
  const char buf[] = "ab%41";
  char out[8];
  // Reading past the given length of 3 would find the digits and yield "abA".
  EXPECT_EQ(UrlDecode(buf, 3, out, sizeof out, true), 3u);
  EXPECT_STREQ(out, "ab%");

  // The output reaching its size ends the decoding with 0.
  char small[3];
  // Three bytes and the terminator need four. UrlEncode further down differs here: it accepts an
  // exact fit and leaves the terminator out.
  EXPECT_EQ(UrlDecode("abc", 3, small, sizeof small, true), 0u);
  // An output of no size is never written.
  char guard[2] = {'g', 'g'};
  EXPECT_EQ(UrlDecode("abc", 3, guard, 0, true), 0u);
  EXPECT_EQ(guard[0], 'g');
  EXPECT_EQ(UrlDecode("a", 1, guard, 1, true), 0u);  // no room for the byte and its terminator
  EXPECT_EQ(guard[1], 'g');

  char c;
  // Returns how many input characters were used: 3 for an escape, and 1 for a plus sign or for a
  // '%' whose digits are cut off.
  EXPECT_EQ(UrlDecodeChars("%2fz", &c), 3u);
  EXPECT_EQ(c, '/');
  EXPECT_EQ(UrlDecodeChars("+", &c), 1u);
  EXPECT_EQ(c, ' ');
  EXPECT_EQ(UrlDecodeChars("%4", &c), 1u);
  EXPECT_EQ(c, '%');
}

TEST(HttpUrl, EncodingEscapesAllButTheTargetCharactersAndChecksRoom) {
  const std::string in = "a b/c?d=1&e=\xc3\xa9";
  // Three output bytes for each input byte, and one for the terminator, is the worst case. The
  // accented letter is two bytes in UTF-8, and each is escaped by itself in lower-case digits.
  EXPECT_EQ(encode(in, in.size() * 3 + 1), "a+b/c?d=1&e=%c3%a9");
  size_t n = 99;
  // The first escape fills all three bytes and the second has no room. The result is 0 and not the
  // length of the part that fitted.
  encode("\xc3\xa9", 3, &n);
  EXPECT_EQ(n, 0u);
  // A copied byte needs room as well; nothing is written past the output.
  char room[4] = {'g', 'g', 'g', 'g'};
  EXPECT_EQ(UrlEncode("abc", 3, room, 2), 0u);
  EXPECT_EQ(room[2], 'g');
  EXPECT_EQ(UrlEncode("abc", 3, room, 3), 3u);  // no room for the terminator: none is written
  EXPECT_EQ(std::string(room, 4), "abcg");
  EXPECT_EQ(encode("(){}[]+&?=-_.:,~/", 64), "(){}[]+&?=-_.:,~/");
  EXPECT_EQ(encode(std::string("\0\x7f", 2), 7), "%00%7f");

  // For a single byte '/' is escaped, while UrlEncode keeps it because it works on whole targets.
  struct Row {
    unsigned char c;
    size_t n;
    std::string want;
  } rows[] = {{'/', 3, "%2f"}, {'a', 1, "a"}, {'~', 1, "~"}, {' ', 1, "+"}, {0xff, 3, "%ff"}};
  for (auto& r : rows) {
    UrlEncodeChar_t e;
    ASSERT_EQ(UrlEncodeChar(r.c, e), r.n) << int(r.c);
    // The second and third characters are read just when the length is 3.
    EXPECT_EQ(std::string(&e.c0, 1) + (r.n == 3 ? std::string{e.c1, e.c2} : ""), r.want);
  }
}

TEST(HttpUrl, ErrorNumbersHaveTheTokenizersTextsAndTheLibrarysOwn) {
  struct Row {
    int e;
    std::string name;
  } rows[] = {
      {HPE_OK, "HPE_OK"},
      {HPE_INVALID_TRANSFER_ENCODING, "HPE_INVALID_TRANSFER_ENCODING"},
      {HPE_INVALID_TRANSFER_ENCODING + 1, "HPE_UNKNOWN"},
      {-1, "HPE_UNKNOWN"},
      {KOV_HPE_MSG_INCOMPLETE, "HPE_MSG_INCOMPLETE"},
      {KOV_HPE_BODY_OVERFLOW, "HPE_BODY_OVERFLOW"},
  };
  for (auto& r : rows) {
    EXPECT_EQ(kovHttpErrnoName(r.e), r.name) << r.e;
    // The tokenizer's own function is asked about its own numbers alone; the others are compared
    // with fixed texts below.
    if (r.e >= 0 && r.e <= HPE_INVALID_TRANSFER_ENCODING)
      EXPECT_STREQ(kovHttpErrnoDesc(r.e), http_errno_description(static_cast<http_errno>(r.e))) << r.e;
  }
  EXPECT_STREQ(kovHttpErrnoDesc(HPE_INVALID_TRANSFER_ENCODING + 1), "an unknown error occurred");
  EXPECT_STREQ(kovHttpErrnoDesc(KOV_HPE_BODY_OVERFLOW), "too many body bytes seen; overflow detected");
}

TEST(HttpMessage, RequestTargetQueryAndHeaders) {
  Http_Message_t m;
  const std::string req = "GET /p?x=1&y&x=2&z=a%20b%2Fc HTTP/1.1\r\nHost: h\r\nX-A: 1\r\nx-a: 2\r\n\r\n";
  EXPECT_EQ(feed(m, req), req.size());
  EXPECT_EQ(m.Http_Errno(), 0) << m.Http_Errno_Desc();
  EXPECT_STREQ(m.URI, "/p");
  EXPECT_STREQ(m.Method(), "GET");
  EXPECT_TRUE(m.ConnectionKeepAlive());
  EXPECT_EQ(m.Http_Major(), 1);
  EXPECT_EQ(m.Http_Minor(), 1);
  // Four fields leave three records, because the second x replaces the value of the first. The two
  // X-A headers do the same, and names are found whatever their case.
  ASSERT_EQ(m.Http_Method_Fields.size(), 3u);
  Http_Field_t* x = Http_Field_Vector_Find(m.Http_Method_Fields, "X");
  ASSERT_TRUE(x);
  EXPECT_EQ(x->value, "2");
  Http_Field_t* y = Http_Field_Vector_Find(m.Http_Method_Fields, "y");
  ASSERT_TRUE(y);
  // A name without '=' is told apart from one with an empty value by this flag, since the value is
  // empty in both cases.
  EXPECT_FALSE(y->hasValue);
  EXPECT_EQ(y->value, "");
  EXPECT_EQ(Http_Field_Vector_Find(m.Http_Method_Fields, "z")->value, "a b/c");  // a field's slash is decoded
  ASSERT_TRUE(Http_Field_Vector_Find(m.Http_Header_Fields, "x-A"));
  EXPECT_EQ(Http_Field_Vector_Find(m.Http_Header_Fields, "X-A")->value, "2");
  EXPECT_EQ(Http_Field_Vector_Find(m.Http_Header_Fields, "host")->nameSize, 4);
  EXPECT_EQ(Http_Field_Vector_Find(m.Http_Header_Fields, "nope"), nullptr);

  // The next message on the same parser starts afresh.
  const std::string opt = "OPTIONS /o HTTP/1.1\r\nConnection: close\r\n\r\n";
  EXPECT_EQ(feed(m, opt), opt.size());
  EXPECT_EQ(m.Http_Errno(), 0);
  EXPECT_TRUE(m.IsOptionRequest);
  EXPECT_FALSE(m.ConnectionKeepAlive());
  EXPECT_TRUE(m.Http_Method_Fields.empty());
}

TEST(HttpMessage, FormBodyCutAcrossBlocksCompletesLater) {
  Http_Message_t m;
  // The body "a=1&bb=222" has the 10 declared bytes. This block brings 6 of them and ends inside
  // the second name, and the other 4 follow later. The content type is recognised in mixed case.
  feed(m,
       "POST /f HTTP/1.1\r\nContent-Type: Application/X-WWW-Form-Urlencoded\r\nContent-Length: 10\r\n\r\n"
       "a=1&bb");
  EXPECT_EQ(m.Http_Errno(), KOV_HPE_MSG_INCOMPLETE);
  EXPECT_STREQ(m.Http_Errno_Desc(), "message OK but incomplete");
  EXPECT_EQ(m.ContentLength, 10u);
  ASSERT_EQ(m.Http_Method_Fields.size(), 1u);
  EXPECT_STREQ(m.Http_Method_Fields[0].Name, "a");
  EXPECT_EQ(m.Http_Method_Fields[0].value, "1");
  // A field that is not finished waits here and joins the list when its value is complete.
  EXPECT_STREQ(m.Current_Http_Query_Field.Name, "bb");
  feed(m, "=222");
  EXPECT_EQ(m.Http_Errno(), 0) << m.Http_Errno_Desc();
  EXPECT_TRUE(m.MessageComplete);
  ASSERT_EQ(m.Http_Method_Fields.size(), 2u);
  EXPECT_EQ(Http_Field_Vector_Find(m.Http_Method_Fields, "bb")->value, "222");
  // The raw body is gathered across the blocks, next to the decoded fields.
  EXPECT_EQ(std::string(m.Body.begin(), m.Body.end()), "a=1&bb=222");
  feed(m, "GET /next HTTP/1.1\r\n\r\n");  // the next message declares nothing
  EXPECT_EQ(m.Http_Errno(), 0);
  EXPECT_EQ(m.ContentLength, 0u);
  EXPECT_TRUE(m.Body.empty());

  // A value cut in two is joined.
  Http_Message_t v;
  // The body is cut after "ab", 4 of its 8 bytes. The second half is joined to the value and its
  // '+' is decoded to a space.
  feed(v, "POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 8\r\n\r\nk=ab");
  EXPECT_EQ(v.Http_Errno(), KOV_HPE_MSG_INCOMPLETE);
  feed(v, "cd+e");
  EXPECT_EQ(v.Http_Errno(), 0);
  EXPECT_EQ(Http_Field_Vector_Find(v.Http_Method_Fields, "k")->value, "abcd e");
}

// A name cut by the end of a body block is held to its record's size as a whole.
TEST(HttpMessage, AFormFieldNameCutAcrossBlocksStaysWithinItsRecord) {
  // Each piece is short enough by itself, so only a check of the sum tells 100 + 27 = 127, which
  // fits, from 100 + 28 = 128, which does not.
  for (size_t second : {27u, 28u}) {
    Http_Message_t m;
    const std::string body = std::string(100, 'n') + std::string(second, 'm') + "=1";
    feed(m, "POST /f HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                std::to_string(body.size()) + "\r\n\r\n" + body.substr(0, 100));
    EXPECT_EQ(m.Http_Errno(), KOV_HPE_MSG_INCOMPLETE);
    feed(m, body.substr(100));
    if (second == 27) {  // 127 bytes: the record's most
      EXPECT_EQ(m.Http_Errno(), 0) << m.Http_Errno_Desc();
      ASSERT_EQ(m.Http_Method_Fields.size(), 1u);
      EXPECT_EQ(m.Http_Method_Fields[0].nameSize, 127);
      EXPECT_EQ(m.Http_Method_Fields[0].value, "1");
    } else {
      EXPECT_NE(m.Http_Errno(), 0);
      // A failure must not look like a message that is still waiting for bytes.
      EXPECT_NE(m.Http_Errno(), KOV_HPE_MSG_INCOMPLETE);
      EXPECT_TRUE(m.Http_Method_Fields.empty());
    }
  }
}

// The setting is read once per process: the case runs in a process of its
// own, started afresh, and leaves the variable unset for the other tests.
TEST(HttpMessage, FieldNamesCarryTheirSourceWhenAsked) {
  IN_A_FRESH_PROCESS();
  setenv("kov_http_put_field_source", "1", 1);
  Http_Message_t m;
  feed(m,
       "POST /f?x=1 HTTP/1.1\r\nContent-Type: application/x-www-form-urlencoded\r\nContent-Length: 3\r\n\r\n"
       "a=2");
  EXPECT_EQ(m.Http_Errno(), 0);
  // The field from the query gets a 'g' before its name and the one from the body a 'p', so x
  // becomes "gx" and a becomes "pa".
  ASSERT_TRUE(Http_Field_Vector_Find(m.Http_Method_Fields, "gx"));
  ASSERT_TRUE(Http_Field_Vector_Find(m.Http_Method_Fields, "pa"));
  EXPECT_EQ(Http_Field_Vector_Find(m.Http_Method_Fields, "gx")->value, "1");
  EXPECT_EQ(Http_Field_Vector_Find(m.Http_Method_Fields, "pa")->value, "2");
}

TEST(HttpMessage, OversizedOrMissingInputFails) {
  struct Row {
    const char* what;
    std::string req;
  } rows[] = {
      {"header name of 128", "GET / HTTP/1.1\r\n" + std::string(128, 'h') + ": v\r\n\r\n"},
      {"path of 2048", "GET /" + std::string(2047, 'p') + " HTTP/1.1\r\n\r\n"},
      {"query name of 128", "GET /?" + std::string(128, 'n') + "=1 HTTP/1.1\r\n\r\n"},
      {"query name of 128 without a value", "GET /?a=1&" + std::string(128, 'n') + " HTTP/1.1\r\n\r\n"},
      {"garbage", "\x01\x02 nonsense\r\n\r\n"},
  };
  for (auto& r : rows) {
    // A new object for each row, so that one failure cannot hide in the next.
    Http_Message_t m;
    feed(m, r.req);
    EXPECT_NE(m.Http_Errno(), 0) << r.what;
    EXPECT_NE(m.Http_Errno(), KOV_HPE_MSG_INCOMPLETE) << r.what;
  }
  Http_Message_t ok;
  feed(ok, "GET / HTTP/1.1\r\n" + std::string(127, 'h') + ": v\r\n\r\n");
  EXPECT_EQ(ok.Http_Errno(), 0);
  // The slash and 2046 letters make 2047 bytes, one less than the path refused above.
  feed(ok, "GET /" + std::string(2046, 'p') + " HTTP/1.1\r\n\r\n");  // a path of 2047 bytes fits
  EXPECT_EQ(ok.Http_Errno(), 0);
  EXPECT_EQ(strlen(ok.URI), 2047u);
  Http_Message_t response;
  feed(response, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");  // a response has no path
  EXPECT_EQ(response.Http_Errno(), 0);
  EXPECT_EQ(response.Status_Code(), 404);
  EXPECT_STREQ(response.URI, "");

  Http_Message_t none;
  // Before the first parse the number is -1 and the text is empty.
  EXPECT_EQ(none.Http_Errno(), -1);
  EXPECT_STREQ(none.Http_Errno_Desc(), "");
  // A null pointer or a length of zero uses no bytes and sets HPE_UNKNOWN. The object can still be
  // used afterwards: the cut request line below is reported as incomplete and not as a failure.
  EXPECT_EQ(none.parse(nullptr, 0), 0u);
  EXPECT_EQ(none.Http_Errno(), HPE_UNKNOWN);
  EXPECT_EQ(none.parse("GET", 0), 0u);
  EXPECT_EQ(none.Http_Errno(), HPE_UNKNOWN);
  feed(none, "GET / HT");
  EXPECT_EQ(none.Http_Errno(), KOV_HPE_MSG_INCOMPLETE);
}
