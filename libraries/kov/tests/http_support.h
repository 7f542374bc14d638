// Fixtures of the HTTP layer tests: a configured server on a loopback port
// whose application context answers the dynamic paths, and runners for the
// real peers (curl, python3 with tests/http_peer.py, gzip).
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "libraries/kov/source/kov/context_manager.h"
#include "libraries/kov/source/kov/lp_http.h"
#include "libraries/kov/tests/kov_test_support.h"
#include "libraries/kov/tests/layer_support.h"

namespace kovhttp {

struct Run {
  // The exit status of the program, or 127 when it could not be started, -2 when a signal ended it
  // and -1 when it overran the limit.
  int code = -1;
  std::string out;
};

// Runs a program without a shell; its standard output (and error, with err) is returned.
inline Run run(const std::vector<std::string>& args, const std::string& input = "", bool err = false,
               int limitMs = 15000) {
  char tmpl[] = "/tmp/kov-http-run-XXXXXX";
  // mkstemp creates the file and so reserves the name. The descriptor is closed at once because
  // the program gets its output file by name.
  int fd = mkstemp(tmpl);
  std::string outFile = tmpl;
  ::close(fd);
  std::string inFile = outFile + ".in";
  // The temporary stream is closed at the end of this statement, so the input is complete on disk
  // before the program starts.
  std::ofstream(inFile, std::ios::binary) << input;
  const pid_t pid = kovtest::spawnProgram(args, inFile, outFile, err ? kovtest::ErrTo::Out : kovtest::ErrTo::Null);
  Run r;
  int status = 0;
  if (pid < 0) r.code = 127;
  // Polls every 10 ms, so the default limit allows 1500 rounds. The count adds up the sleeps and
  // not the clock, so the real wait can be somewhat longer.
  for (int waited = 0; pid > 0 && waited < limitMs; waited += 10) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      r.code = WIFEXITED(status) ? WEXITSTATUS(status) : -2;
      break;
    }
    usleep(10000);
  }
  // An exit status lies between 0 and 255, so -1 still means that the program was not reaped. It
  // is killed and then waited for, which leaves no zombie behind.
  if (r.code == -1 && pid > 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  r.out = kovtest::readFile(outFile);
  unlink(outFile.c_str());
  unlink(inFile.c_str());
  return r;
}

inline std::string peerScript() { return std::string(KOV_TEST_SOURCE_DIR) + "/http_peer.py"; }

// A python peer that serves until the object goes; port() is what it printed.
struct PythonServer {
  // Returns once the port is known or the wait has run out; in the second case port stays 0.
  explicit PythonServer(const std::vector<std::string>& args) {
    char tmpl[] = "/tmp/kov-http-py-XXXXXX";
    int fd = mkstemp(tmpl);
    out = tmpl;
    ::close(fd);
    std::vector<std::string> all = {"python3", peerScript()};
    all.insert(all.end(), args.begin(), args.end());
    // Errors of the script go to the test's own error output, since the file must begin with the
    // port line.
    pid = kovtest::spawnProgram(all, "", out, kovtest::ErrTo::Inherit);
    kovtest::eventually(
        [&] {
          std::string s = kovtest::readFile(out);
          // The newline is required because the file may be read while it is being written: "port
          // 80" could be the start of "port 8080".
          if (s.rfind("port ", 0) != 0 || s.find('\n') == std::string::npos) return false;
          port = std::stoi(s.substr(5));
          return true;
        },
        std::chrono::seconds(30));  // a loaded machine takes long to start python
  }
  ~PythonServer() {
    // The check matters because kill with a pid of -1 would signal every process it may reach.
    if (pid > 0) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    unlink(out.c_str());
  }
  pid_t pid = -1;
  int port = 0;
  std::string out;
};

// What the application contexts saw.
struct Seen {
  // Guards the two vectors, which contexts fill while a test reads them. The counters are atomic
  // and need no lock.
  std::mutex lock;
  std::vector<std::string> requests;  // "METHOD target body"
  std::vector<std::string> events;    // client side: "connect", "status 200 body", "error N"
  std::atomic<int> accepts{0};
  std::atomic<int> unsafeRefused{0};
  void add(std::vector<std::string>& v, const std::string& s) {
    std::lock_guard<std::mutex> g(lock);
    v.push_back(s);
  }
  // Hands out a copy made under the lock, so the caller can walk it while more entries arrive. The
  // vector passed must be one of this object's own.
  std::vector<std::string> copy(std::vector<std::string>& v) {
    std::lock_guard<std::mutex> g(lock);
    return v;
  }
};

// Null when the handle is not found, so callers have to check the result.
inline LP_HTTP* layerOf(Context_t* c) {
  Handle_t* h = c->getContext_Manager()->findHandle(c->contextHandleId);
  return h ? findHttpLayer(h->logicalProtocols()) : nullptr;
}

// The body of /api/announced and /api/parts: long and compressible.
inline std::string announcedBody() {
  std::string s;
  for (int i = 0; i < 200; ++i) s += "announced line " + std::to_string(i) + "\n";
  return s;
}

// Server side: answers /api/... requests and echoes WebSocket messages (a ping with a pong).
class AppContext : public Context_t {
 public:
  // The record is borrowed and must outlive the context.
  AppContext(Context_Manager_t* cm, Seen* s) : Context_t(cm), seen(s) {}
  char type() override { return 'h'; }
  // Asks for one more read of up to 20480 bytes. A request that is refused ends the context with
  // an error.
  Pelum::Context_Evaluate_e next() {
    return HandleRead(contextHandleId, 20480) == 0 ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
  }
  Pelum::Context_Evaluate_e send(const std::string& s) {
    return HandleWrite(contextHandleId, s.data(), s.size()) == 0 ? Pelum::CONTEXT_CONTINUE
                                                                 : Pelum::CONTEXT_QUIT_WITH_ERROR;
  }
  // An accept starts the first read, and an answered read asks for the next one, which keeps the
  // connection going. Other message types pass without a new read, so the chain does not branch.
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    LP_HTTP* h = layerOf(this);
    if (m->type == M_SOCKET_ACCEPT) {
      seen->accepts++;
      return next();
    }
    if (m->type != M_READ) return Pelum::CONTEXT_CONTINUE;
    if (m->IoResult) return Pelum::CONTEXT_QUIT_WITH_ERROR;
    // Copies the bytes out, and takes a message without data as an empty body.
    const std::string body(m->data ? m->data : "", m->data ? m->NumberOfBytesTransferred : 0);
    if (!h) return Pelum::CONTEXT_QUIT_OK;
    // Without a defined opcode the read is handled as an HTTP request, even on a WebSocket server.
    if (h->subProtocolType() == LPT_WEBSOCKETS && h->readOpCode() != WSOC_UNDEFINED) {
      const WebSockets_OpCode op = h->readOpCode();
      // After a close no further read is asked for; a pong needs no answer, but reading goes on.
      if (op == WSOC_CLOSE) return Pelum::CONTEXT_CONTINUE;
      if (op == WSOC_PONG) return next();
      // The opcode has to be set before the write it applies to. A ping is answered by a pong with
      // the same bytes, and data goes back in the kind it came in.
      h->writeOpCode(op == WSOC_PING ? WSOC_PONG : h->readDataType() == WSDT_BINARY ? WSOC_BINARY : WSOC_TEXT);
      Pelum::Context_Evaluate_e r = send(body);
      // Back to text, so that a pong or binary opcode does not stay set for later writes.
      h->writeOpCode(WSOC_TEXT);
      return r == Pelum::CONTEXT_CONTINUE ? next() : r;
    }
    if (body.empty() && h->inURL().empty()) return Pelum::CONTEXT_QUIT_OK;  // the peer has gone
    // A request without a body leaves a trailing space in the record, as in "GET /api/x ", and
    // tests comparing whole strings must expect it.
    seen->add(seen->requests, std::string(h->methodName()) + " " + h->inURLFull() + " " + body);
    const std::string& url = h->inURL();
    h->addHeaderField("Content-Type", "text/plain");
    Pelum::Context_Evaluate_e r;
    if (url == "/api/chunked") {
      h->outChunked(CHUNKED);
      r = send("abc");
      if (r == Pelum::CONTEXT_CONTINUE) r = send("de");
      // Chunked coding ends with a chunk of length zero, which is what the empty send is for.
      if (r == Pelum::CONTEXT_CONTINUE) r = send("");
    } else if (url == "/api/announced" || url == "/api/parts") {
      // The length is announced first; the body goes out whole or in two parts.
      const std::string answer = announcedBody();
      // The body is 3690 bytes: 10 lines of 17, 90 of 18 and 100 of 19. In two parts it goes out
      // as 1000 and 2690 bytes, which together must match the announced size.
      h->bodySize(answer.size());
      if (url == "/api/announced") {
        r = send(answer);
      } else {
        r = send(answer.substr(0, 1000));
        if (r == Pelum::CONTEXT_CONTINUE) r = send(answer.substr(1000));
      }
    } else if (url == "/api/unsafe") {
      // The line break in the value would begin a second header. The answer is the same whether or
      // not the field is refused, so the counter is what shows the refusal.
      if (!h->addHeaderField("X-Split", "a\r\nSet-Cookie: evil=1")) seen->unsafeRefused++;
      r = send("checked");
    } else {
      // A POST of "abc" to /api/x?y=1 is answered "echo:POST /api/x?y=1 body=abc"; without a body
      // the last part is left out.
      std::string answer = "echo:" + std::string(h->methodName()) + " " + h->inURLFull();
      if (!body.empty()) answer += " body=" + body;
      r = send(answer);
    }
    return r == Pelum::CONTEXT_CONTINUE ? next() : r;
  }
  Seen* seen;
};

using AppManager = kovtest::SingleKindManager<AppContext, Seen>;

// Status texts: reason phrase and page description.
inline HTTP_Status_t* statusTable() {
  // Built on first use and shared by every configuration of the process. It is not freed, so
  // pointers to it stay valid to the end.
  static HTTP_Status_t* t = [] {
    auto* s = new HTTP_Status_t();
    struct Row {
      int code;
      const char* message;
      const char* description;
    };
    static const Row rows[] = {
        {101, "Switching Protocols", "switching protocols"},
        {200, "OK", "ok"},
        {301, "Moved Permanently", "moved permanently"},
        {302, "Found", "found"},
        {304, "Not Modified", "not modified"},
        {307, "Temporary Redirect", "temporary redirect"},
        {400, "Bad Request", "The request could not be understood"},
        {401, "Unauthorized", "unauthorized"},
        {403, "Forbidden", "forbidden"},
        {404, "Not Found", "The requested resource is not available"},
        {406, "Not Acceptable", "not acceptable"},
        {413, "Payload Too Large", "The request is larger than the server allows"},
        {500, "Internal Server Error", "internal server error"},
        {501, "Not Implemented", "not implemented"},
    };
    for (const Row& r : rows) {
      auto* sd = new HTTP_SD_s();
      sd->message = r.message;
      sd->messageSize = strlen(r.message);
      sd->description = r.description;
      sd->descriptionSize = strlen(r.description);
      (*s)[r.code] = sd;
    }
    // Must follow the loop, which creates the entry for 500 that is shared here.
    s->m_unknowStatus = (*s)[500];
    return s;
  }();
  return t;
}

// A server configuration: the site "/" serves the files of a fresh folder, "/api/*" goes to the context,
// "/up" takes uploads, "/old" is redirected (HSTS) and "/moved" simply.
struct Config {
  // The parameters keep pointers to the sites and entries that are members of this object, so it
  // must stay in place and outlive the server that uses it.
  Config() {
    char tmpl[] = "/tmp/kov-http-root-XXXXXX";
    root = mkdtemp(tmpl);
    parms.hostName = "kovtest";
    parms.httpStatus = statusTable();
    parms.methods = "GET,HEAD,POST,PUT,OPTIONS";
    parms.withETags = true;
    parms.withMethodOptions = true;
    parms.contentTypes["html"] = "text/html";
    parms.contentTypes["txt"] = "text/plain";
    parms.contentTypes.defaultContentType = "application/octet-stream";
    site.type = HTTP_Site::APLICATION;
    site.path = "/";
    site.rootPath = root + "/";
    // The first name does not exist on disk, so a request for /dir/ has to go on to the second,
    // past the space after the comma.
    site.defaultPage = "missing.html, index.html";
    site.methods = "GET,HEAD,POST,PUT,OPTIONS";
    cors.domain = "http://friend.example";
    cors.methods = "GET,POST";
    site.corsV.push_back(&cors);
    api.path = "/api/*";
    api.pathSegments = "/api/*";
    api.methods = "GET,POST,PUT";
    site.dynReqs.push_back(&api);
    parms.sites["/"] = &site;
    upSite.type = HTTP_Site::STATIC;
    upSite.path = "/up";
    upSite.rootPath = root + "/up/";
    upSite.methods = "GET,POST,PUT";
    upSite.allowUpload = true;
    parms.sites["/up"] = &upSite;
    // The deepest boundary a site search tries; left at 0, no site would be found.
    parms.sites.maxSegments = 8;
    hsts.redirectionType = HRT_HSTS;
    hsts.searchType = HRT_SUB_DOMAINS;
    hsts.path = "/old";
    // Depth 2 covers "/" and "/old", so paths below "/old" are redirected as well.
    hsts.segments = 2;
    hsts.destination = "https://secure.example/new";
    parms.redirections["/old"] = &hsts;
    moved.path = "/moved.html";
    moved.destination = "http://other.example/here.html";
    parms.redirections["/moved.html"] = &moved;
    oldSite.path = "/old";
    oldSite.rootPath = root + "/";
    oldSite.methods = "GET";
    parms.sites["/old"] = &oldSite;
    // The folders come first, because opening an output stream does not create them.
    std::filesystem::create_directories(root + "/dir");
    std::filesystem::create_directories(root + "/up/upload");
    file("a.txt", "alpha file\n");
    file("b.txt", "bravo file\n");
    file("dir/index.html", "<p>index of dir</p>\n");
    std::string big;
    // Gives about 130 KB, 4000 lines of 30 to 33 bytes, far more than one read of the context asks
    // for.
    for (int i = 0; i < 4000; ++i) big += "line " + std::to_string(i) + " of a compressible file\n";
    file("big.txt", big);
  }
  ~Config() { std::filesystem::remove_all(root); }
  // The name is relative to the root folder, and an existing file is replaced.
  void file(const std::string& name, const std::string& text) {
    std::ofstream(root + "/" + name, std::ios::binary) << text;
  }
  std::string root;
  HTTP_Parms parms;
  HTTP_Site site, upSite, oldSite;
  HTTP_CORS cors;
  HTTP_DYN_REQ api;
  HTTP_Redirection hsts, moved;
};

struct Server {
  // The configuration is passed on by address and must outlive the server. TLS is added ahead of
  // the HTTP or WebSocket layer that runs over it.
  explicit Server(Config& c, Protocol_Type_e kind = LPT_HTTP, KOV_SSL_Context* tls = nullptr)
      : manager(&messages, &handles) {
    if (tls) {
      lp.addSSL(tls);
      scheme = "https";
    }
    if (kind == LPT_WEBSOCKETS)
      lp.addWebSocket(&c.parms);
    else
      lp.addHTTP(&c.parms);
  }
  int start() {
    int r = manager.start("127.0.0.1", -1, 'h', &lp, nullptr, false);
    // The start is given -1 and no fixed port, so the real one is asked for afterwards. Until then
    // port is 0 and url() gives no usable address.
    port = manager.getPort();
    return r;
  }
  std::string url(const std::string& path) const {
    return scheme + "://" + (tls() ? "localhost" : "127.0.0.1") + ":" + std::to_string(port) + path;
  }
  bool tls() const { return scheme == "https"; }
  std::string scheme = "http";
  Logical_Protocols_Parms lp;
  Message_Pool_t messages;
  Handle_Pool_t handles;
  // Declared after the pools whose addresses it gets, so it is built after them and destroyed
  // before them.
  AppManager manager;
  int port = 0;
};

}  // namespace kovhttp
