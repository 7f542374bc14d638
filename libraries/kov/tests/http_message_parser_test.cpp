/*
 * Feeds literal HTTP messages to an incremental parser built on http-parser and checks the fields,
 * URL, body and result codes it reports. The usual path is feed(), which hands one block to
 * parse(), then conCode() for the state: complete, more bytes needed, another message left in the
 * block, or error. On an error, retCode() and status() tell the reason and the HTTP status to
 * answer with. A parser keeps its state between blocks, so the order of feeds within a test
 * matters. The first tests exercise the field collection without a parser.
 */
#include <gtest/gtest.h>
#include <http_parser.h>

#include <string>

#include "libraries/kov/source/kov/http_message_parser.h"
#include "libraries/kov/source/kov/http_url.h"

namespace {
using P = LP_HTTP_PARSER;

std::string bodyOf(P& p) { return std::string(p.body().data, p.body().length); }

size_t feed(P& p, const std::string& s) { return p.parse(s.data(), s.size()); }

std::string field(P& p, const char* name) {
  HTTP_Field_s* f = p.getMessageFields().find(name);
  return f ? f->valuesStr() : "<none>";
}

// Ends with its own line end, so further header lines can be appended directly. The charset
// parameter is there because a form must be recognised with parameters after the media type.
const char kForm[] = "Content-Type: application/x-www-form-urlencoded; charset=UTF-8\r\n";
}  // namespace

TEST(HttpFields, NamesMatchWithoutCaseAndValuesJoin) {
  HTTP_Fields_s fs;
  EXPECT_EQ(fs.begin(), nullptr);
  fs.add("Host", "a");
  fs.add("host", "b");
  fs.add(std::string("X"), std::string(""));
  ASSERT_EQ(fs.size(), 2u);
  HTTP_Field_s* h = fs.find("HOST");
  ASSERT_TRUE(h);
  EXPECT_EQ(h->name, "Host");
  EXPECT_EQ(h->key, "host");
  EXPECT_EQ(h->valuesStr(), "a;b");
  // begin() also sets the cursor that next() and current() share, so the calls below depend on
  // this order: "Host", then "X", then null past the end.
  EXPECT_EQ(fs.begin(), h);
  EXPECT_EQ(fs.next()->name, "X");
  EXPECT_EQ(fs.next(), nullptr);
  EXPECT_EQ(fs.current(), nullptr);

  HTTP_Field_s v("n", "a");
  // A separator is added just where one is needed: "b;" already ends in one, so "c" follows
  // directly, and the empty value adds nothing. The text grows as "a;b;", "a;b;c", then "a;b;c;d".
  for (const char* s : {"b;", "c", "", "d"}) v.add(s);
  EXPECT_EQ(v.valuesStr(), "a;b;c;d");
  // No separator after a leading empty value either.
  HTTP_Field_s e("n", "");
  for (const char* s : {"x", "y"}) e.add(s);
  EXPECT_EQ(e.valuesStr(), "x;y");

  v.clear();
  EXPECT_EQ(v.key, "");
  EXPECT_EQ(v.name, "");
  EXPECT_TRUE(v.values.empty());
  EXPECT_EQ(v.valuesStr(), "");
}

// The collection owns its fields: clear and the destructor delete them.
TEST(HttpFields, ClearAndDestructionDeleteTheFields) {
  // Static because a member function of a local class cannot use an automatic variable of the
  // enclosing function.
  static int alive = 0;
  struct Counted : HTTP_Field_s {
    explicit Counted(const char* n) : HTTP_Field_s(n, "v") { ++alive; }
    ~Counted() override { --alive; }
  };
  {
    HTTP_Fields_s fs;
    fs.fields->push_back(new Counted("a"));
    fs.fields->push_back(new Counted("b"));
    ASSERT_EQ(alive, 2);
    // Moves the cursor off the first field. Without this step the check after clear() would pass
    // even if clear() left the cursor where it was.
    fs.next();
    fs.clear();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(fs.size(), 0u);
    EXPECT_EQ(fs.current(), nullptr);
    fs.fields->push_back(new Counted("c"));
    fs.add("C", "w");  // joins the field already there
    EXPECT_EQ(fs.size(), 1u);
    ASSERT_NE(fs.current(), nullptr) << "the cursor was not reset";
    EXPECT_EQ(fs.current()->valuesStr(), "v;w");
  }
  EXPECT_EQ(alive, 0);
}

TEST(HttpParser, RequestCutAnywhereCompletes) {
  const std::string req = "GET /path?x=1&y HTTP/1.1\r\nHost: h\r\nX-Long-Name: some value\r\n\r\n";
  // Each cut leaves both pieces non-empty and gets a new parser. The pieces are temporaries that
  // are gone once feed() returns, so the URL and fields read afterwards must come from bytes the
  // parser keeps itself.
  for (size_t cutAt = 1; cutAt < req.size(); ++cutAt) {
    P p;
    EXPECT_EQ(feed(p, req.substr(0, cutAt)), cutAt);
    EXPECT_EQ(p.conCode(), P::MISSING_DATA) << cutAt;
    feed(p, req.substr(cutAt));
    ASSERT_EQ(p.conCode(), P::EXECUTION_OK) << cutAt << " " << p.retName();
    EXPECT_EQ(std::string(p.url(), p.urlLen()), "/path") << cutAt;
    EXPECT_EQ(std::string(p.urlFull(), p.urlFullLen()), "/path?x=1&y") << cutAt;
    EXPECT_EQ(field(p, "x"), "1") << cutAt;
    EXPECT_EQ(field(p, "y"), "") << cutAt;
    ASSERT_TRUE(p.getHeaderFields().find("x-long-name")) << cutAt;
    EXPECT_EQ(p.getHeaderFields().find("x-long-name")->valuesStr(), "some value") << cutAt;
    // A cut inside a name or value must continue the same field; starting a new one would raise
    // this count above 2.
    EXPECT_EQ(p.getHeaderFields().size(), 2u) << cutAt;
    EXPECT_STREQ(p.method(), "GET");
  }
}

TEST(HttpParser, AnAbsoluteTargetGivesItsPath) {
  P p;
  feed(p, "GET http://h.example:8080/p/q?x=1 HTTP/1.1\r\nHost: h.example\r\n\r\n");
  ASSERT_EQ(p.conCode(), P::EXECUTION_OK) << p.retName();
  EXPECT_EQ(std::string(p.url(), p.urlLen()), "/p/q");
  EXPECT_EQ(std::string(p.urlFull(), p.urlFullLen()), "http://h.example:8080/p/q?x=1");
  EXPECT_EQ(field(p, "x"), "1");
}

TEST(HttpParser, PipelinedRequestsComeOneAtATime) {
  P p;
  const std::string a = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
  const std::string b = "POST /b HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nxyz";
  const std::string both = a + b;
  // parse() stops at the end of the first message and returns its length, 28 here. That is the
  // offset at which the caller must feed the rest; LEFT_DATA says that there is a rest.
  size_t n = feed(p, both);
  EXPECT_EQ(n, a.size());
  EXPECT_EQ(p.conCode(), P::LEFT_DATA);
  EXPECT_EQ(std::string(p.url(), p.urlLen()), "/a");
  EXPECT_EQ(feed(p, both.substr(n)), b.size());
  EXPECT_EQ(p.conCode(), P::EXECUTION_OK);
  EXPECT_EQ(std::string(p.url(), p.urlLen()), "/b");
  EXPECT_EQ(bodyOf(p), "xyz");
  EXPECT_TRUE(p.connectionKeepAlive());
  EXPECT_EQ(p.httpMinorVersion(), 1);
}

TEST(HttpParser, LimitsAndBadInputGiveTheirCodes) {
  struct Row {
    const char* what;
    // A limit of 0 refuses nothing, so a row sets just the limit it is about.
    size_t maxHeaders, maxBody, maxUrl;
    std::string req;
    int code;
    // Status 0 marks the row that must parse. Code 0 with status 400 marks a refusal by
    // http-parser itself, which has no code of the parser's own.
    uint32_t status;
  } rows[] = {
      {"name 257", 0, 0, 0, "GET / HTTP/1.1\r\n" + std::string(257, 'n') + ": v\r\n\r\n", 2, 400},
      {"declared body", 0, 10, 0, "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n", 16, 413},
      {"declared body with a zero", 0, 10, 0, "POST / HTTP/1.1\r\nContent-Length: 20\r\n\r\n", 16, 413},
      {"chunked body", 0, 10, 0,
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n5\r\n12345\r\n6\r\n123456\r\n0\r\n\r\n", 16, 413},
      {"url", 0, 0, 8, "GET /123456789 HTTP/1.1\r\n\r\n", 13, 413},
      {"headers", 20, 0, 0, "GET / HTTP/1.1\r\nAbc: 01234567890123456\r\n\r\n", 15, 413},
      {"query blank", 0, 0, 0, "GET /?a%20b=1 HTTP/1.1\r\n\r\n", 0, 0},
      {"query empty name", 0, 0, 0, "GET /?=1 HTTP/1.1\r\n\r\n", 3, 400},
      {"query long name", 0, 0, 0, "GET /?" + std::string(257, 'q') + "=1 HTTP/1.1\r\n\r\n", 4, 400},
      {"target without its host", 0, 0, 0, "GET http:///x HTTP/1.1\r\n\r\n", 10, 400},
      {"tokenizer", 0, 0, 0, "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 0, 400},
      {"NUL in value", 0, 0, 0, std::string("GET / HTTP/1.1\r\nA: x\0y\r\n\r\n", 26), 0, 400},
      {"NUL in name", 0, 0, 0, std::string("GET / HTTP/1.1\r\nA\0B: x\r\n\r\n", 26), 0, 400},
      {"CR in value", 0, 0, 0, "GET / HTTP/1.1\r\nA: x\ry\r\n\r\n", 0, 400},
      {"LF in name", 0, 0, 0, "GET / HTTP/1.1\r\nA\nB: x\r\n\r\n", 0, 400},
  };
  for (auto& r : rows) {
    P p;
    p.maxHeadersSize = r.maxHeaders;
    p.maxBodySize = r.maxBody;
    p.maxUrlSize = r.maxUrl;
    feed(p, r.req);
    if (r.status == 0) {  // a percent-escaped blank is no blank in the name
      EXPECT_EQ(p.conCode(), P::EXECUTION_OK) << r.what;
      EXPECT_EQ(field(p, "a%20b"), "1") << r.what;
      continue;
    }
    EXPECT_EQ(p.conCode(), P::PARSE_ERROR) << r.what;
    EXPECT_EQ(p.retCode(), r.code) << r.what;
    EXPECT_EQ(p.status(), r.status) << r.what;
    // In the chunked row the first chunk's 5 bytes fit, but 5 + 6 = 11 passes the limit of 10, so
    // the second chunk must not be stored whole before the refusal.
    EXPECT_TRUE(p.body().length <= 10) << r.what;
    if (r.code == 0) {  // the tokenizer's own name and description reach the page
      EXPECT_STRNE(p.retName(), "LPHP_OK") << r.what;
      EXPECT_STREQ(p.retDescr(), kovHttpErrnoDesc(static_cast<int>(HTTP_PARSER_ERRNO(p.m_http_parser)))) << r.what;
    }
  }

  // Exactly at each limit is within it, for a second message on the same parser too.
  const std::string atLimit = "POST /123456789 HTTP/1.1\r\nAbc: 0123456789\r\nContent-Length: 10\r\n\r\n0123456789";
  P at;
  at.maxUrlSize = 10;
  // The terms are the URL, "Abc", its value, "Content-Length" and its value "10": 39, with nothing
  // for colons, blanks or line ends. The "headers" row counts the same way: 1 + 3 + 17 = 21, over
  // its 20.
  at.maxHeadersSize = 10 + 3 + 10 + 14 + 2;
  at.maxBodySize = 10;
  // The second pass fails if a size count survives the first message: the headers would then reach
  // 78 and the body 20.
  for (int i = 0; i < 2; ++i) {
    feed(at, atLimit);
    EXPECT_EQ(at.conCode(), P::EXECUTION_OK) << i << " " << at.retName();
    EXPECT_EQ(bodyOf(at), "0123456789") << i;
  }

  P ok;
  // 256 bytes is the longest name accepted; the 257 of the first row are refused.
  feed(ok, "GET / HTTP/1.1\r\n" + std::string(256, 'n') + ": v\r\n\r\n");
  EXPECT_EQ(ok.conCode(), P::EXECUTION_OK);

  P declared;
  declared.maxBodySize = 10;
  feed(declared, "POST / HTTP/1.1\r\nContent-Length: 11\r\n\r\n0123456789A");
  EXPECT_EQ(declared.body().length, 0u);  // refused before any body byte

  P none;
  // No data at all is an error, not a wait for more bytes as after a partial message.
  EXPECT_EQ(none.parse(nullptr, 0), 0u);
  EXPECT_EQ(none.conCode(), P::PARSE_ERROR);
  EXPECT_EQ(none.retCode(), LPHP_INVALID_DATA);
  EXPECT_STREQ(none.retName(), "LPHP_INVALID_DATA");
  EXPECT_EQ(none.status(), 400u);
}

// Pieces are split at "&" and empty ones skipped, so "&&x" gives just x. The first "=" ends the
// name, so "a=x=y" has the value "x=y". In values "+" becomes a blank and escapes are decoded:
// "1+2%41" gives "1 2A". Repeated names join their values with ";".
TEST(HttpParser, QueryFieldsFollowTheSplittingRules) {
  struct Row {
    const char* query;
    int code;
    std::string name, value;
  } rows[] = {
      {"=1", 3, "", ""},       {"&&x", 0, "x", ""}, {"a=x=y", 0, "a", "x=y"},
      {"a=1+2%41", 0, "a", "1 2A"}, {"a=%2F", 0, "a", "/"}, {"a=1&a=2", 0, "a", "1;2"},
  };
  for (auto& r : rows) {
    P p;
    std::string req = std::string("GET /?") + r.query + " HTTP/1.1\r\n\r\n";
    feed(p, req);
    EXPECT_EQ(p.retCode(), r.code) << r.query;
    if (r.code) {
      EXPECT_EQ(p.conCode(), P::PARSE_ERROR) << r.query;
      EXPECT_EQ(p.status(), 400u) << r.query;
    } else {
      EXPECT_EQ(p.conCode(), P::EXECUTION_OK) << r.query;
      EXPECT_EQ(field(p, r.name.c_str()), r.value) << r.query;
    }
  }
}

TEST(HttpParser, BlanksInFieldNamesAreRefused) {
  // http-parser ends the target at a blank, so a query reaches the splitter
  // with one only when called directly.
  P q;
  // The last argument says where the text comes from and so selects the error code: the same
  // mistake in a form body below gives the LPHP_FUE_ code instead.
  EXPECT_FALSE(q.parseFields("a b=1", 5, P::QUERY_STRING));
  EXPECT_EQ(q.retCode(), LPHP_QUERY_FIELD_NAME_EMPTY_FRAGMENT);
  EXPECT_EQ(q.status(), 400u);
  P f;
  feed(f, std::string("POST /f HTTP/1.1\r\n") + kForm + "Content-Length: 9\r\n\r\nv=a b&c d");
  EXPECT_EQ(f.conCode(), P::PARSE_ERROR);
  EXPECT_EQ(f.retCode(), LPHP_FUE_FIELD_NAME_EMPTY_FRAGMENT);
  // Fields split off before the faulty one stay in the collection after the error, so finding a
  // field does not prove that the message was accepted.
  EXPECT_EQ(field(f, "v"), "a b");  // a value may hold blanks
}

TEST(HttpParser, FormBodiesSplitAcrossBlocks) {
  const std::string head = std::string("POST /f HTTP/1.1\r\n") + kForm;
  {
    P p;
    // 11 of the 12 announced bytes. The last value cannot be closed at the end of a block: the "d"
    // that follows still belongs to it and makes "A cd".
    feed(p, head + "Content-Length: 12\r\n\r\na=1&b=%41+c");
    EXPECT_EQ(p.conCode(), P::MISSING_DATA);
    feed(p, "d");
    ASSERT_EQ(p.conCode(), P::EXECUTION_OK) << p.retName();
    EXPECT_EQ(field(p, "a"), "1");
    EXPECT_EQ(field(p, "b"), "A cd");
  }
  {
    P p;
    feed(p, head + "Content-Length: 6\r\n\r\nna");
    feed(p, "me=v");
    EXPECT_EQ(p.conCode(), P::EXECUTION_OK);
    EXPECT_EQ(field(p, "name"), "v");
    // One field, since the "na" of the first block must be held back as an unfinished name and not
    // stored as a field without a value.
    EXPECT_EQ(p.getMessageFields().size(), 1u);
  }
  {
    P p;
    // With this header the form is not split: there are no message fields and the body stays
    // whole, even though the content type matches.
    feed(p, head + "X-Requested-With: XMLHttpRequest\r\nContent-Length: 3\r\n\r\na=1");
    EXPECT_EQ(p.conCode(), P::EXECUTION_OK);
    EXPECT_EQ(p.getMessageFields().size(), 0u);
    EXPECT_EQ(bodyOf(p), "a=1");
  }
  {
    P p;
    // The line end is within the announced 5 bytes. It is neither dropped nor taken into the value
    // of a, but refused as a name of size zero.
    feed(p, head + "Content-Length: 5\r\n\r\na=1\r\n");
    EXPECT_EQ(p.conCode(), P::PARSE_ERROR);
    EXPECT_EQ(p.retCode(), LPHP_FUE_FIELD_NAME_SIZE_ZERO);
    EXPECT_EQ(p.status(), 400u);
  }
  {
    P p;  // not a form: the body stays whole
    feed(p, "POST /f HTTP/1.1\r\nContent-Length: 3\r\n\r\na=1");
    EXPECT_EQ(p.getMessageFields().size(), 0u);
  }
}

TEST(HttpParser, ReadsResponses) {
  P p;
  feed(p, "HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\nno");
  EXPECT_EQ(p.conCode(), P::EXECUTION_OK);
  // For a response status() is the code from its status line; for a refused request it is the
  // status to answer with.
  EXPECT_EQ(p.status(), 404u);
  EXPECT_EQ(bodyOf(p), "no");
  P c;
  feed(c, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n");
  EXPECT_EQ(c.conCode(), P::EXECUTION_OK);
  EXPECT_TRUE(c.isChunked());
  EXPECT_EQ(bodyOf(c), "abc");
  // A response malformed after its status line is an error, never a wait for more bytes.
  P bad;
  feed(bad, "HTTP/1.1 200 OK\r\nContent-Length: 1x\r\n\r\n");
  EXPECT_EQ(bad.conCode(), P::PARSE_ERROR);
}

TEST(HttpParser, ResponseStatusSurvivesABodyInALaterBlockAndARestart) {
  P p;
  feed(p, "HTTP/1.1 201 Created\r\nContent-Length: 3\r\n\r\n");
  EXPECT_EQ(p.conCode(), P::MISSING_DATA);
  feed(p, "abc");
  EXPECT_EQ(p.conCode(), P::EXECUTION_OK);
  EXPECT_EQ(p.status(), 201u);
  // The tokenizer stops after a message: restart() takes the next one.
  p.restart();
  // Complete without a Content-Length, because a 204 response has no body in HTTP.
  feed(p, "HTTP/1.1 204 No Content\r\n\r\n");
  EXPECT_EQ(p.conCode(), P::EXECUTION_OK);
  EXPECT_EQ(p.status(), 204u);
}

// A trailer follows the body's last form field: that field stays a form
// field and never becomes a header field.
TEST(HttpParser, AChunkedFormsLastFieldIsNoHeaderFieldOfItsTrailer) {
  const std::string body = "a=1&x-requested-upload=XMLHttpUpload";
  // Chunk sizes are hexadecimal: "20" announces the 32 bytes of
  // "x-requested-upload=XMLHttpUpload". The first chunk ends right after "&", so the second starts
  // with a new field name.
  const std::string req = std::string("POST /f HTTP/1.1\r\n") + kForm + "Transfer-Encoding: chunked\r\n\r\n4\r\n" +
                          body.substr(0, 4) + "\r\n" + "20\r\n" + body.substr(4) + "\r\n0\r\nX-T: v\r\n\r\n";
  // The trailer with its closing blank line takes 10 bytes, so size - 8 cuts after "X-", and size
  // - 12 cuts between the last chunk's "0" and its line end.
  for (size_t cutAt : {req.size(), req.size() - 8, req.size() - 12}) {  // whole, inside the trailer, before it
    P p;
    feed(p, req.substr(0, cutAt));
    if (cutAt < req.size()) feed(p, req.substr(cutAt));
    ASSERT_EQ(p.conCode(), P::EXECUTION_OK) << cutAt << " " << p.retName();
    EXPECT_EQ(field(p, "a"), "1") << cutAt;
    EXPECT_EQ(field(p, "x-requested-upload"), "XMLHttpUpload") << cutAt;
    // The server tests send this name as a header to start a sliced upload, so a form field that
    // leaked into the headers could change how the request is handled.
    EXPECT_EQ(p.getHeaderFields().find("x-requested-upload"), nullptr) << cutAt;
    ASSERT_TRUE(p.getHeaderFields().find("x-t")) << cutAt;
    EXPECT_EQ(p.getHeaderFields().find("x-t")->valuesStr(), "v") << cutAt;
  }
}
