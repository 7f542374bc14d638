// The server side of the HTTP layer against curl, python3 and gzip.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include <regex>
#include <string>
#include <vector>

#include "libraries/kov/tests/engine_support.h"
#include "libraries/kov/source/kov/tls_context.h"
#include "libraries/kov/tests/http_support.h"
#include "libraries/kov/tests/tls_support.h"

using kovhttp::Config;
using kovhttp::run;
using kovhttp::Server;

namespace {

struct Resp {
  int status = 0;
  std::string head;  // the raw header block(s)
  std::string body;
  int code = -1;
};

// One or more transfers with curl; the headers and body of the last.
Resp curl(const std::vector<std::string>& args) {
  char tmpl[] = "/tmp/kov-http-curl-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  std::vector<std::string> all = {"curl", "-s", "-S", "--max-time", "10", "-D", dir + "/h", "-o", dir + "/b"};
  all.insert(all.end(), args.begin(), args.end());
  Resp r;
  r.code = run(all).code;
  r.head = kovtest::readFile(dir + "/h");
  r.body = kovtest::readFile(dir + "/b");
  std::filesystem::remove_all(dir);
  const size_t last = r.head.rfind("HTTP/1.");
  if (last != std::string::npos) r.status = std::stoi(r.head.substr(last + 9, 3));
  return r;
}

std::string field(const Resp& r, const std::string& name) {
  std::smatch m;
  std::regex re("(^|\r\n)" + name + ": ([^\r]*)\r\n", std::regex::icase);
  return std::regex_search(r.head, m, re) ? m[2].str() : std::string();
}

// Header names of the last response, in order.
std::vector<std::string> names(const Resp& r) {
  std::vector<std::string> out;
  std::string h = r.head.substr(r.head.rfind("HTTP/1."));
  size_t pos = h.find("\r\n") + 2;
  while (pos < h.size()) {
    size_t e = h.find("\r\n", pos);
    if (e == pos || e == std::string::npos) break;
    out.push_back(h.substr(pos, h.find(':', pos) - pos));
    pos = e + 2;
  }
  return out;
}

std::string gunzip(const std::string& bytes) { return run({"gzip", "-dc"}, bytes).out; }

// One request on a connection of its own: every byte the server sends until it closes.
std::string exchange(int port, const std::string& request) {
  const int fd = kov_test::connectTo(port);
  if (fd < 0) return "<no connection>";
  timeval bound{15, 0};  // a server that never closes ends the exchange, not the test run
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::string got;
  if (kov_test::sendAll(fd, request.data(), request.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, n);
  }
  close(fd);
  return got;
}

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST(HttpServer, FilesCarryTheirHeadersInOrderAndAMatchingETagGets304) {
  Config c;
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  Resp a = curl({s.url("/a.txt")});
  ASSERT_EQ(a.status, 200) << a.head;
  EXPECT_EQ(a.body, "alpha file\n");
  EXPECT_EQ(names(a), (std::vector<std::string>{"Server", "Content-Length", "Last-Modified", "ETag", "Content-Type",
                                                "Vary", "Date"}));
  EXPECT_EQ(field(a, "Server"), "kovtest");
  EXPECT_EQ(field(a, "Content-Type"), "text/plain");
  EXPECT_EQ(field(a, "Vary"), "Accept-Encoding");
  EXPECT_TRUE(std::regex_match(field(a, "ETag"), std::regex("W/\"[A-Za-z0-9+/]{27}=\"")));
  EXPECT_TRUE(std::regex_match(field(a, "Date"), std::regex("[A-Z][a-z]{2}, \\d\\d [A-Z][a-z]{2} \\d{4} \\d\\d:\\d\\d:\\d\\d GMT")));
  EXPECT_EQ(a.head.find("Connection:"), std::string::npos);  // keep-alive without limits says nothing

  Resp again = curl({"-H", "If-None-Match: " + field(a, "ETag"), s.url("/a.txt")});
  EXPECT_EQ(again.status, 304);
  EXPECT_EQ(again.body, "");
  Resp other = curl({"-H", "If-None-Match: W/\"other\"", s.url("/a.txt")});
  EXPECT_EQ(other.status, 200);

  Resp head = curl({"-I", s.url("/a.txt")});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(field(head, "Content-Length"), "11");
  EXPECT_EQ(head.body.find("alpha"), std::string::npos);

  Resp dl = curl({s.url("/b.txt?download=1")});
  EXPECT_EQ(field(dl, "Content-Disposition"), "attachment; filename=b.txt");
  EXPECT_NE(dl.head.find("Content-Type: text/plain\r\nContent-Type: application/octet-stream\r\n"), std::string::npos);
  EXPECT_EQ(field(dl, "Content-Description"), "File Transfer");
  EXPECT_EQ(field(dl, "Cache-Control"), "private");
}

// Every way a file's answer goes gives its descriptor back: a file is
// opened before it is known to be one, and handed on open.
TEST(HttpServer, FileAnswersLeaveNoDescriptorOpen) {
  Config c;
  // A name that is there but does not open: a link to nothing.
  std::filesystem::create_symlink(c.root + "/nowhere.txt", c.root + "/dangling.txt");
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  const std::string etag = field(curl({s.url("/a.txt")}), "ETag");
  ASSERT_FALSE(etag.empty());
  const int before = kovtest::openDescriptors();
  struct tCase {
    std::vector<std::string> args;
    int status;
  };
  const tCase cases[] = {
      {{s.url("/a.txt")}, 200},
      {{"-H", "If-None-Match: " + etag, s.url("/a.txt")}, 304},
      {{"-I", s.url("/a.txt")}, 200},
      {{s.url("/dir/")}, 200},
      {{s.url("/dir")}, 301},
      {{s.url("/dangling.txt")}, 404},
  };
  for (const tCase& k : cases) {
    std::vector<std::string> args;
    for (int i = 0; i < 10; ++i) args.insert(args.end(), k.args.begin(), k.args.end());
    EXPECT_EQ(curl(args).status, k.status) << k.args.back();
  }
  EXPECT_TRUE(kovtest::eventually([&] { return kovtest::openDescriptors() <= before; }, std::chrono::seconds(10)))
      << kovtest::openDescriptors() << " open, " << before << " before";
}

TEST(HttpServer, DirectoriesDefaultPagesAndRedirections) {
  Config c;
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  struct Case {
    std::string path;
    int status;
    std::string location;
    std::string body;
  } cases[] = {
      {"/dir", 301, "http://127.0.0.1:" + std::to_string(s.port) + "/dir/", ""},
      {"/dir/", 200, "", "<p>index of dir</p>\n"},  // the first default page is missing, the second is served
      {"/old/page", 307, "https://secure.example/new/page", ""},
      // The request's own bytes are encoded again, so they cannot split the header.
      {"/old/a%0D%0ASet-Cookie:%20x=1", 307, "https://secure.example/new/a%0D%0ASet-Cookie:%20x=1", ""},
      {"/moved.html", 302, "http://other.example/here.html", ""},
  };
  for (auto& k : cases) {
    Resp r = curl({s.url(k.path)});
    EXPECT_EQ(r.status, k.status) << k.path << "\n" << r.head;
    EXPECT_EQ(field(r, "location"), k.location) << k.path;
    if (!k.body.empty()) { EXPECT_EQ(r.body, k.body) << k.path; }
    EXPECT_EQ(field(r, "Set-Cookie"), "") << k.path;
  }
  Resp moved = curl({s.url("/moved.html")});
  EXPECT_NE(moved.body.find("<a href=\"http://other.example/here.html\">"), std::string::npos);
  EXPECT_EQ(field(moved, "Transfer-Encoding"), "chunked");
  Resp hsts = curl({s.url("/old/page")});
  EXPECT_EQ(field(hsts, "Non-Authoritative-Reason"), "HSTS");
}

TEST(HttpServer, CompressionFollowsAcceptEncoding) {
  Config c;
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  const std::string big = kovtest::readFile(c.root + "/big.txt");
  Resp both = curl({"-H", "Accept-Encoding: gzip, deflate", s.url("/big.txt")});
  ASSERT_EQ(both.status, 200);
  EXPECT_EQ(field(both, "Content-Encoding"), "gzip");
  EXPECT_LT(both.body.size(), big.size() / 4);
  EXPECT_EQ(std::to_string(both.body.size()), field(both, "Content-Length"));
  EXPECT_TRUE(gunzip(both.body) == big);
  for (const char* only : {"Accept-Encoding: gzip", "Accept-Encoding: deflate"}) {
    Resp r = curl({"-H", only, s.url("/big.txt")});
    EXPECT_EQ(field(r, "Content-Encoding"), "") << only;
    EXPECT_TRUE(r.body == big) << only;
  }
  // A chunked answer of the application, compressed across its chunks.
  Resp chunked = curl({"-H", "Accept-Encoding: gzip, deflate", s.url("/api/chunked")});
  EXPECT_EQ(field(chunked, "Transfer-Encoding"), "chunked");
  EXPECT_EQ(gunzip(chunked.body), "abcde");
  // python's zlib reads the same stream (gzip wrapper, window bits 31).
  kovhttp::Run py = run({"python3", "-c", "import sys,zlib; sys.stdout.write(zlib.decompress(sys.stdin.buffer.read(), 31).decode())"},
                        both.body);
  EXPECT_TRUE(py.out == big);
  c.parms.sendInflated = true;
  Resp plain = curl({"-H", "Accept-Encoding: gzip, deflate", s.url("/big.txt")});
  EXPECT_EQ(field(plain, "Content-Encoding"), "");
}

// An announced length is the length sent: the compressed one when the body
// went through deflate whole, the plain one when it came in parts; the next
// answer on the connection starts right after it.
TEST(HttpServer, AnnouncedBodyLengthsMatchTheBytesSent) {
  Config c;
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  const std::string want = kovhttp::announcedBody();
  struct Case {
    const char* url;
    bool gzip;
  } cases[] = {{"/api/announced", true}, {"/api/parts", false}};
  for (auto& k : cases) {
    const std::string head = std::string("GET ") + k.url + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept-Encoding: gzip, deflate\r\n\r\n";
    // Two answers of the application, then a file answer that closes the connection.
    // Parenthesised: a std::string argument would make lookup find std::exchange.
    std::string got = (exchange)(s.port, head + head + "GET /a.txt HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 2; ++i) {
      const size_t end = got.find("\r\n\r\n");
      ASSERT_TRUE(got.rfind("HTTP/1.1 200", 0) == 0 && end != std::string::npos)
          << k.url << " #" << i << ": " << got.substr(0, 300);
      Resp r;
      r.head = got.substr(0, end + 2);
      const std::string length = field(r, "Content-Length");
      ASSERT_FALSE(length.empty()) << r.head;
      const std::string body = got.substr(end + 4, std::stoul(length));
      EXPECT_EQ(field(r, "Content-Encoding"), k.gzip ? "gzip" : "") << k.url;
      EXPECT_TRUE((k.gzip ? gunzip(body) : body) == want) << k.url << " #" << i;
      got.erase(0, end + 4 + body.size());
    }
    EXPECT_EQ(got.rfind("HTTP/1.1 200", 0), 0u) << k.url << ": " << got.substr(0, 300);
    EXPECT_TRUE(got.ends_with("alpha file\n")) << k.url;
  }
  // An answer in parts on a connection that closes after it: closed after its last part.
  for (const char* how : {"Connection: close\r\n", ""}) {
    const std::string got = (exchange)(s.port, std::string("GET /api/parts HTTP/1.0\r\nHost: 127.0.0.1\r\n") + how + "\r\n");
    const size_t end = got.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << how << got.substr(0, 300);
    EXPECT_TRUE(got.substr(end + 4) == want) << how << (got.size() - end - 4) << " of " << want.size() << " bytes";
  }
}

TEST(HttpServer, DynamicRequestsReachTheContextWithChunksGzipBodiesAndSafeHeaders) {
  Config c;
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  Resp echo = curl({s.url("/api/echo?name=a%2Fb&x=%3C1%3E")});
  EXPECT_EQ(echo.status, 200);
  EXPECT_EQ(echo.body, "echo:GET /api/echo?name=a/b&x=<1>");
  Resp raw = curl({"--raw", s.url("/api/chunked")});
  EXPECT_EQ(raw.body, "3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n");
  EXPECT_EQ(field(raw, "Content-Length"), "");
  // A gzip-encoded request body reaches the context inflated.
  const std::string text = "a request body that travels compressed";
  const std::string gz = run({"gzip", "-c"}, text).out;
  char tmpl[] = "/tmp/kov-http-gz-XXXXXX";
  int fd = mkstemp(tmpl);
  ASSERT_EQ(write(fd, gz.data(), gz.size()), static_cast<ssize_t>(gz.size()));
  close(fd);
  Resp post = curl({"-H", "Content-Encoding: gzip", "-H", "Content-Type: application/octet-stream",
                    "--data-binary", std::string("@") + tmpl, s.url("/api/upload")});
  unlink(tmpl);
  EXPECT_EQ(post.body, "echo:POST /api/upload body=" + text);
  Resp unsafe = curl({s.url("/api/unsafe")});
  EXPECT_EQ(unsafe.body, "checked");
  EXPECT_EQ(field(unsafe, "Set-Cookie"), "");
  EXPECT_EQ(s.manager.shared.unsafeRefused.load(), 1);
  EXPECT_EQ(s.manager.shared.accepts.load(), 4);  // one per connection that had a dynamic request
}

// A gzip trailer that announces more than its bytes can inflate to gets no
// room made for it. The address space is bounded here so that a 4 GiB
// reservation fails at once instead of filling the machine's memory.
TEST(HttpServer, AGzipTrailerIsTrustedNoFurtherThanItsBytes) {
  Config c;  // no body limit
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  std::string gz = run({"gzip", "-c"}, "a body whose trailer lies").out;
  ASSERT_GT(gz.size(), 18u);
  char tmpl[] = "/tmp/kov-http-gz-XXXXXX";
  const int fd = mkstemp(tmpl);
  const std::string path = tmpl;
  auto post = [&](uint32_t announced) {
    for (int i = 0; i < 4; ++i) gz[gz.size() - 4 + i] = static_cast<char>(announced >> (8 * i));
    EXPECT_EQ(pwrite(fd, gz.data(), gz.size(), 0), static_cast<ssize_t>(gz.size()));
    return curl({"-H", "Content-Encoding: gzip", "-H", "Content-Type: application/octet-stream", "--data-binary",
                 "@" + path, s.url("/api/upload")});
  };
  const std::string status = kovtest::readFile("/proc/self/status");
  const size_t at = status.find("VmSize:");
  ASSERT_NE(at, std::string::npos);
  struct rlimit old {};
  ASSERT_EQ(getrlimit(RLIMIT_AS, &old), 0);
  struct rlimit bounded = old;
  bounded.rlim_cur = std::stoull(status.substr(at + 7)) * 1024 + (1ull << 30);
  ASSERT_EQ(setrlimit(RLIMIT_AS, &bounded), 0);
  Resp lie = post(0xFFFFFFF0u);
  setrlimit(RLIMIT_AS, &old);
  EXPECT_EQ(lie.status, 500) << lie.head;
  EXPECT_NE(lie.body.find("error inflating message body"), std::string::npos);
  Resp honest = post(25);
  EXPECT_EQ(honest.body, "echo:POST /api/upload body=a body whose trailer lies");
  close(fd);
  unlink(path.c_str());
}

TEST(HttpServer, LimitsAndRefusalsGiveTheirPages) {
  Config c;
  c.parms.maxUrlSize = 200;
  c.parms.maxHeadersSize = 2000;
  c.parms.maxBodySize = 1000;
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  const std::string longUrl = "/a.txt?q=" + std::string(300, 'q');
  // A small gzip body that inflates past the body limit.
  char gzTmpl[] = "/tmp/kov-http-gz-XXXXXX";
  const int gzFd = mkstemp(gzTmpl);
  const std::string gz = run({"gzip", "-c"}, std::string(5000, 'z')).out;
  ASSERT_LT(gz.size(), 1000u);
  ASSERT_EQ(write(gzFd, gz.data(), gz.size()), static_cast<ssize_t>(gz.size()));
  close(gzFd);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inPage;
  } cases[] = {
      {{s.url(longUrl)}, 413, "max size 200"},
      {{"-H", "X-Big: " + std::string(3000, 'h'), s.url("/a.txt")}, 413, "max size 2000"},
      {{"--data-binary", std::string(1500, 'b'), s.url("/api/echo")}, 413, "max size 1000"},
      {{"-H", "Content-Encoding: gzip", "--data-binary", std::string("@") + gzTmpl, s.url("/api/echo")}, 500,
       "error inflating message body"},
      {{s.url("/nothing-here.txt")}, 404, "URL: /nothing-here.txt"},
      {{"-X", "DELETE", s.url("/a.txt")}, 501, "method &#39;DELETE&#39; not alowed"},
      {{s.url("/a/../../etc/passwd")}, 404, "URL:"},
      {{"--path-as-is", s.url("/dir/../a.txt")}, 404, "URL: /dir/../a.txt"},
      // Request text on the page cannot become markup.
      {{s.url("/%3Cscript%3Ealert(1)%3C/script%3E&amp")}, 404, "URL: /%3Cscript%3Ealert(1)%3C/script%3E&amp;amp"},
      {{"-H", "Cookie: a=1; Max-Age=abc", s.url("/a.txt")}, 400, "Bad request 400, invalid cookie directive"},
  };
  for (auto& k : cases) {
    Resp r = curl(k.args);
    EXPECT_EQ(r.status, k.status) << k.args.back() << "\n" << r.head;
    EXPECT_NE(r.body.find(k.inPage), std::string::npos) << k.inPage << "\n" << r.body;
    EXPECT_NE(r.body.find("<h3>Server: kovtest</h3>"), std::string::npos);
    EXPECT_NE(r.body.find(std::string("&nbsp;") + kovhttp::statusTable()->get(k.status)->description), std::string::npos)
        << r.body;
    EXPECT_EQ(r.body.find("<script>"), std::string::npos);
    EXPECT_EQ(field(r, "Connection"), "close");
  }
  unlink(gzTmpl);
  EXPECT_TRUE(s.manager.shared.copy(s.manager.shared.requests).empty());
  // Versions other than 1.0, 1.1 and 2.0.
  for (const char* v : {"0.9", "3.0"}) {
    int fd = kov_test::connectTo(s.port);
    ASSERT_GE(fd, 0);
    std::string req = std::string("GET /a.txt HTTP/") + v + "\r\nHost: x\r\n\r\n";
    ASSERT_TRUE(kov_test::sendAll(fd, req.data(), req.size()));
    std::string got;
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) got.append(buf, n);
    close(fd);
    EXPECT_NE(got.find("400"), std::string::npos) << v << got;
  }
}

// A refused request gets one answer, and a static site hands nothing to the application.
TEST(HttpServer, RefusalsAreAnsweredOnceAndStaticSitesKeepToTheirFiles) {
  Config c;
  c.file("up/there.txt", "up file\n");
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  const std::string missing = exchange(s.port, "GET /nothing-here.txt HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_EQ(count(missing, "HTTP/1.1 "), 1u) << missing;
  EXPECT_EQ(missing.find("HTTP/1.1 404"), 0u) << missing;
  Resp file = curl({s.url("/up/there.txt")});
  EXPECT_EQ(file.body, "up file\n");
  Resp form = curl({"-F", "a=1", s.url("/up/there.txt")});
  EXPECT_EQ(form.status, 404) << form.head;
  EXPECT_TRUE(s.manager.shared.copy(s.manager.shared.requests).empty());
}

// An escaped NUL would end the name the system opens before the name the
// server judged: a server page would go out as its own source.
TEST(HttpServer, AnEscapedNulNamesNoFile) {
  Config c;
  c.parms.serverPageExt = "sp";
  c.file("page.sp", "source of the page");
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  Resp page = curl({s.url("/page.sp")});
  EXPECT_EQ(page.body, "echo:GET /page.sp");  // the context answers it
  for (const char* path : {"/page.sp%00.txt", "/a.txt%00.html", "/dir%00/"}) {
    Resp r = curl({s.url(path)});
    EXPECT_EQ(r.status, 404) << path << "\n" << r.head;
    EXPECT_EQ(r.body.find("source of the page"), std::string::npos) << path;
    EXPECT_EQ(r.body.find("alpha"), std::string::npos) << path;
  }
}

TEST(HttpServer, KeepAliveRequestLimitsAndHttp10) {
  Config c;
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  // One curl, three transfers: with keep-alive only the first connects.
  auto connects = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"curl", "-s", "-w", "%{num_connects} "};
    args.insert(args.end(), extra.begin(), extra.end());
    for (int i = 0; i < 3; ++i) {
      args.push_back("-o");
      args.push_back("/dev/null");
      args.push_back(s.url(i == 1 ? "/api/echo" : "/a.txt"));
    }
    return run(args).out;
  };
  EXPECT_EQ(connects({}), "1 0 0 ");
  EXPECT_EQ(connects({"-0"}), "1 1 1 ");  // HTTP/1.0 closes after each answer
  c.parms.maxRequests = 2;
  c.parms.inactiveTimeOut = 15;
  EXPECT_EQ(connects({}), "1 0 1 ");
  Resp first = curl({s.url("/a.txt")});
  EXPECT_EQ(field(first, "Connection"), "keep-alive");
  EXPECT_EQ(field(first, "Keep-Alive"), "timeout=15, max=2");
  Resp ten = curl({"-0", s.url("/a.txt")});
  EXPECT_EQ(field(ten, "Connection"), "");
  // Pipelined requests are answered in order, the static ones and the application's alike.
  c.parms.maxRequests = 0;
  kovhttp::Run p = run({"python3", kovhttp::peerScript(), "pipeline", std::to_string(s.port)});
  EXPECT_EQ(p.out, "ok\n");
}

TEST(HttpServer, OptionsCrossOriginAndHostRules) {
  Config c;
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  Resp star = curl({"-X", "OPTIONS", "--request-target", "*", s.url("/")});
  EXPECT_EQ(star.status, 200);
  EXPECT_EQ(field(star, "Allow"), "GET, HEAD, OPTIONS, POST, PUT");
  Resp getStar = curl({"--request-target", "*", s.url("/")});
  EXPECT_EQ(getStar.status, 404);
  // A foreign origin without an entry: 401 and no body; an allowed one: the allow-origin field.
  Resp foreign = curl({"-H", "Origin: http://evil.example", s.url("/a.txt")});
  EXPECT_EQ(foreign.status, 401);
  EXPECT_EQ(field(foreign, "Content-Length"), "0");
  Resp own = curl({"-H", "Origin: http://127.0.0.1:" + std::to_string(s.port), s.url("/a.txt")});
  EXPECT_EQ(own.status, 200);
  Resp friendly = curl({"-H", "Origin: http://friend.example", s.url("/a.txt")});
  EXPECT_EQ(friendly.status, 200);
  EXPECT_EQ(field(friendly, "Access-Control-Allow-Origin"), "http://friend.example");
  EXPECT_EQ(field(friendly, "Vary"), "Origin, Accept-Encoding");
  // Pre-flights: the methods asked for (or every allowed one), the headers echoed (or the usual ones),
  // credentials when an authorization is among them.
  struct Preflight {
    std::vector<std::string> asks;
    const char *methods, *headers, *credentials;
  } preflights[] = {
      {{"Access-Control-Request-Method: POST", "Access-Control-Request-Headers: Authorization"}, "OPTIONS, POST",
       "Authorization", "true"},
      {{"Access-Control-Request-Headers: X-Custom"}, "GET, OPTIONS, POST, PUT", "X-Custom", ""},
      {{"Access-Control-Request-Method: POST"}, "OPTIONS, POST", "content-type, x-requested-with, origin, accept", ""},
  };
  for (const Preflight& k : preflights) {
    std::vector<std::string> args = {"-X", "OPTIONS", "-H", "Origin: http://friend.example"};
    for (const std::string& a : k.asks) args.insert(args.end(), {"-H", a});
    args.push_back(s.url("/api/echo"));
    Resp r = curl(args);
    EXPECT_EQ(r.status, 200) << k.asks[0] << "\n" << r.head;
    EXPECT_EQ(field(r, "Access-Control-Allow-Methods"), k.methods) << k.asks[0];
    EXPECT_EQ(field(r, "Access-Control-Allow-Headers"), k.headers) << k.asks[0];
    EXPECT_EQ(field(r, "Access-Control-Allow-Credentials"), k.credentials) << k.asks[0];
    EXPECT_EQ(field(r, "Access-Control-Max-Age"), "600") << k.asks[0];
  }
  // An Origin of "null" is checked on OPTIONS only.
  EXPECT_EQ(curl({"-H", "Origin: null", s.url("/a.txt")}).status, 200);
  // Only host names: a numeric Host closes without an answer, a bracketed IPv6 literal is a name here.
  c.parms.onlyHostnames = true;
  Resp numeric = curl({"-H", "Host: 10.0.0.1:8080", s.url("/a.txt")});
  EXPECT_EQ(numeric.status, 0);
  Resp named = curl({"-H", "Host: [::1]:8080", s.url("/a.txt")});
  EXPECT_EQ(named.status, 200);
  // An allowed Origin on a kept connection lets no other Origin in after it.
  c.parms.onlyHostnames = false;
  kovhttp::Run kept = run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} ", "-H", "Origin: http://friend.example",
                           s.url("/a.txt"), "--next", "-s", "-o", "/dev/null", "-w", "%{http_code} %{num_connects}",
                           "-H", "Origin: http://evil.example", s.url("/a.txt")});
  EXPECT_EQ(kept.out, "200 401 0");
}

TEST(HttpServer, SlicedUploadsOnlyWhereAllowedToSafeNewFiles) {
  Config c;
  c.parms.maxBodySize = 100;
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  auto slice = [&](const std::string& name, const std::string& data, const std::string& path = "/up/x") {
    return curl({"-H", "X-REQUESTED-UPLOAD: XMLHttpUpload", "-H", "file-name: " + name, "-H", "file-size: 10",
                 "-H", "slices: 3", "--data-binary", data, s.url(path)});
  };
  // One connection carries all three slices (the file stays open between them).
  kovhttp::Run three = run({"curl", "-s", "-H", "X-REQUESTED-UPLOAD: XMLHttpUpload", "-H", "file-name: ten.bin", "-H",
                            "file-size: 10", "-H", "slices: 3", "--data-binary", "abc", s.url("/up/x"), "--next",
                            "-H", "X-REQUESTED-UPLOAD: XMLHttpUpload", "--data-binary", "def", s.url("/up/x"),
                            "--next", "-H", "X-REQUESTED-UPLOAD: XMLHttpUpload", "--data-binary", "ghij",
                            s.url("/up/x")});
  EXPECT_EQ(three.out,
            "{status:0, filename:'ten.bin', slice:1, slices:3, percentage:33, bytes:3, filesize:10}"
            "{status:0, filename:'ten.bin', slice:2, slices:3, percentage:66, bytes:6, filesize:10}"
            "{status:9, filename:'ten.bin', slice:3, slices:3, percentage:100, bytes:10, filesize:10}");
  EXPECT_EQ(kovtest::readFile(c.root + "/up/upload/ten.bin"), "abcdefghij");
  Resp firstOnly = slice("part.bin", "abc");
  EXPECT_EQ(firstOnly.body,
            "{status:0, filename:'part.bin', slice:1, slices:3, percentage:33, bytes:3, filesize:10}");
  // An existing file is never replaced; names with a folder part are refused.
  EXPECT_EQ(slice("ten.bin", "zzz").body, "{status:1, message:'error opening file ten.bin'}");
  EXPECT_EQ(kovtest::readFile(c.root + "/up/upload/ten.bin"), "abcdefghij");
  EXPECT_EQ(slice("../escape.bin", "x").status, 404);
  EXPECT_EQ(slice("sub\\name", "x").status, 404);
  EXPECT_FALSE(std::filesystem::exists(c.root + "/up/escape.bin"));
  // More bytes than announced.
  EXPECT_EQ(slice("over.bin", "0123456789ABC").body,
            "{status:1, message:'error writing on file over.bin, bytes received: 13, bytes written: 0'}");
  // A site without uploads.
  Resp refused = slice("site.bin", "abc", "/a.txt");
  EXPECT_EQ(refused.status, 403);
  EXPECT_FALSE(std::filesystem::exists(c.root + "/upload/site.bin"));
  Resp noSize = curl({"-H", "X-REQUESTED-UPLOAD: XMLHttpUpload", "-H", "file-name: n.bin", "-H", "slices: 1",
                      "--data-binary", "abc", s.url("/up/x")});
  EXPECT_EQ(noSize.body, "{status:1, message:'error the parameter file size is missing, file n.bin'}");
  // A slice naming another file while an upload is under way joins nothing: the upload goes on intact.
  const std::vector<std::string> up = {"-H", "X-REQUESTED-UPLOAD: XMLHttpUpload", "-H", "file-size: 6", "-H", "slices: 2"};
  std::vector<std::string> two = {"curl", "-s"};
  for (const char* name : {"one.bin", "two.bin", ""}) {
    if (two.size() > 2) two.push_back("--next");
    two.insert(two.end(), up.begin(), up.end());
    if (*name) two.insert(two.end(), {"-H", std::string("file-name: ") + name});
    two.insert(two.end(), {"--data-binary", *name == 't' ? "xyz" : *name ? "abc" : "def", s.url("/up/x")});
  }
  EXPECT_EQ(run(two).out,
            "{status:0, filename:'one.bin', slice:1, slices:2, percentage:50, bytes:3, filesize:6}"
            "{status:1, message:'error the upload of file one.bin is under way, file two.bin'}"
            "{status:9, filename:'one.bin', slice:2, slices:2, percentage:100, bytes:6, filesize:6}");
  EXPECT_EQ(kovtest::readFile(c.root + "/up/upload/one.bin"), "abcdef");
  EXPECT_FALSE(std::filesystem::exists(c.root + "/up/upload/two.bin"));
}

// Bytes that stay in the file's buffer until the flush or the close: a
// failure there (here a file size limit, as a full disk) is the upload's
// error, never its success.
TEST(HttpServer, AnUploadWhoseBytesDoNotReachTheFileIsRefused) {
  Config c;
  c.parms.maxBodySize = 10000;
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  const std::string data(2000, 'x');  // under one stdio buffer, over the limit
  const struct {
    const char* name;
    const char* size;
    const char* slices;
  } cases[] = {{"last.bin", "2000", "1"}, {"first.bin", "4000", "2"}};
  for (const auto& k : cases) {
    struct rlimit old {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = 512;
    auto* oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    Resp r = curl({"-H", "X-REQUESTED-UPLOAD: XMLHttpUpload", "-H", std::string("file-name: ") + k.name, "-H",
                   std::string("file-size: ") + k.size, "-H", std::string("slices: ") + k.slices, "--data-binary", data,
                   s.url("/up/x")});
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(r.body, std::string("{status:1, message:'error writing on file ") + k.name + "'}") << k.name;
  }
}

TEST(HttpServer, ARequestThatTricklesInPastItsTimeIsCutOff) {
  Config c;
  c.parms.maxRequestTime = 1;
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  int fd = kov_test::connectTo(s.port);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(kov_test::sendAll(fd, "GET /a.txt HTTP/1.1\r\n", 21));
  EXPECT_TRUE(kov_test::waitForClose(fd, 5000));
  close(fd);
  Resp whole = curl({s.url("/a.txt")});  // a request that comes at once is served
  EXPECT_EQ(whole.status, 200);
}

TEST(HttpServer, OverTlsTheAnswersSayHttpsAndCarryStrictTransportSecurity) {
  tlstest::Certs certs;
  ASSERT_TRUE(certs.ok);
  KOV_SSL_Context tls((certs / "server.pem").c_str(), (certs / "server.key").c_str(), "TLSv1.2", nullptr, false,
                      nullptr, false);
  ASSERT_TRUE(tls.isInitializedOK());
  Config c;
  c.site.hsts = true;
  c.site.hstsMaxAge = 3600;
  c.site.hstsIncludeSubDomains = true;
  Server s(c, LPT_HTTP, &tls);
  ASSERT_EQ(s.start(), 0);
  const std::string ca = certs / "ca.pem";
  Resp a = curl({"--cacert", ca, "-H", "Accept-Encoding: gzip, deflate", s.url("/big.txt")});
  ASSERT_EQ(a.status, 200) << a.head;
  EXPECT_EQ(field(a, "Strict-Transport-Security"), "max-age=3600; includeSubDomains");
  EXPECT_TRUE(gunzip(a.body) == kovtest::readFile(c.root + "/big.txt"));
  Resp dir = curl({"--cacert", ca, s.url("/dir")});
  EXPECT_EQ(field(dir, "location"), "https://localhost:" + std::to_string(s.port) + "/dir/");
  kovhttp::Run kept = run({"curl", "-s", "--cacert", ca, "-w", "%{num_connects} ", "-o", "/dev/null", s.url("/a.txt"),
                           "-o", "/dev/null", s.url("/api/echo")});
  EXPECT_EQ(kept.out, "1 0 ");
  // An answer in parts on a connection that closes after it: whole, then the
  // close, with the TLS layer between them (a close left waiting times out).
  const char* readToClose =
      "import socket, ssl, sys\n"
      "ctx = ssl.create_default_context(cafile=sys.argv[2])\n"
      "s = ctx.wrap_socket(socket.create_connection(('localhost', int(sys.argv[1]))), server_hostname='localhost')\n"
      "s.settimeout(15)\n"
      "s.sendall(b'GET /api/parts HTTP/1.1\\r\\nHost: localhost\\r\\nConnection: close\\r\\n\\r\\n')\n"
      "d = b''\n"
      "try:\n"
      "    while True:\n"
      "        c = s.recv(65536)\n"
      "        if not c: break\n"
      "        d += c\n"
      "except socket.timeout:\n"
      "    sys.stdout.write('TIMEOUT ')\n"
      "except ssl.SSLEOFError:\n"
      "    pass\n"
      "sys.stdout.write(d.partition(b'\\r\\n\\r\\n')[2].decode())\n";
  kovhttp::Run parts = run({"python3", "-c", readToClose, std::to_string(s.port), ca});
  EXPECT_TRUE(parts.out == kovhttp::announcedBody()) << parts.out.substr(0, 100) << " (" << parts.out.size() << " bytes)";
  // Over plain HTTP the same site says nothing of it.
  Server plain(c);
  ASSERT_EQ(plain.start(), 0);
  Resp p = curl({plain.url("/a.txt")});
  EXPECT_EQ(p.status, 200);
  EXPECT_EQ(field(p, "Strict-Transport-Security"), "");
}

TEST(HttpServer, SinglePageSitesAnswerWithTheirRootAndOnlyTheFirstRequestUpgrades) {
  Config c;
  c.site.lIsSPA = true;
  Server s(c);
  ASSERT_EQ(s.start(), 0);
  Resp missingRoot = curl({s.url("/no/such/page")});
  EXPECT_EQ(missingRoot.status, 404);  // the root itself fails: the error page
  c.file("index.html", "<p>spa root</p>");
  Resp spa = curl({s.url("/no/such/page")});
  EXPECT_EQ(spa.status, 200);
  EXPECT_EQ(spa.body, "<p>spa root</p>");
  // A second request of a kept connection asking for an upgrade is answered as a plain request.
  const std::string origin = "Origin: http://127.0.0.1:" + std::to_string(s.port);
  kovhttp::Run two = run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code} ", s.url("/a.txt"), "--next", "-s",
                          "-o", "/dev/null", "-w", "%{http_code} %{num_connects}", "-H",
                          "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "-H", origin, s.url("/a.txt")});
  EXPECT_EQ(two.out, "200 200 0");
}
