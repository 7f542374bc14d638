// The client side of the HTTP layer against python's http.server and a python WebSocket server.
#include <gtest/gtest.h>

#include "libraries/kov/tests/http_support.h"

using kovhttp::PythonServer;
using kovhttp::Seen;

namespace {

// One step of a client's script. The body is what HandleWrite receives, so an empty one still
// sends the request with zero bytes of content.
struct Request {
  HTTP_Method method;
  std::string url;
  std::string body;
};

// Writes its requests one after the other on one connection and notes each answer;
// a WebSocket client says "hello" and notes the echo.
class ClientContext : public Context_t {
 public:
  ClientContext(Context_Manager_t* cm, Seen* s) : Context_t(cm), seen(s) {}
  char type() override { return 'c'; }
  // Queues one read of up to 20480 bytes. A read that can't be queued ends the context, since no
  // later M_READ would come to move the script on.
  Pelum::Context_Evaluate_e next() {
    return HandleRead(contextHandleId, 20480) == 0 ? Pelum::CONTEXT_CONTINUE : Pelum::CONTEXT_QUIT_WITH_ERROR;
  }
  // Sends one script entry per call, and execMessage calls it again only after noting the previous
  // answer, so requests never overlap. Once the script is used up it still queues a read: that
  // last read is how the server's close gets noticed.
  Pelum::Context_Evaluate_e sendNext(LP_HTTP* h) {
    if (sent >= script->size()) return next();
    const Request& r = (*script)[sent++];
    // Method, URL and Host have to be in the layer before HandleWrite, which is given only the
    // body.
    h->method(r.method);
    h->outURL(r.url);
    h->addHeaderField("Host", "127.0.0.1");
    if (HandleWrite(contextHandleId, r.body.data(), r.body.size()) != 0) return Pelum::CONTEXT_QUIT_WITH_ERROR;
    return next();
  }
  Pelum::Context_Evaluate_e execMessage(Message_t* m) override {
    LP_HTTP* h = kovhttp::layerOf(this);
    if (m->type == M_SOCKET_CONNECT) {
      // A failed connect or handshake is noted by its code alone, without a "connect" event, and
      // nothing is sent.
      if (m->IoResult) {
        seen->add(seen->events, "error " + std::to_string(m->IoResult));
        return Pelum::CONTEXT_QUIT_WITH_ERROR;
      }
      seen->add(seen->events, "connect");
      if (h && h->subProtocolType() == LPT_WEBSOCKETS) {
        if (HandleWrite(contextHandleId, "hello", 5) != 0) return Pelum::CONTEXT_QUIT_WITH_ERROR;
        return next();
      }
      return h ? sendNext(h) : Pelum::CONTEXT_QUIT_WITH_ERROR;
    }
    if (m->type != M_READ) return Pelum::CONTEXT_CONTINUE;
    if (m->IoResult) {
      seen->add(seen->events, "error " + std::to_string(m->IoResult));
      return Pelum::CONTEXT_QUIT_WITH_ERROR;
    }
    // The data pointer may be null, and a std::string must not be built from null, so an empty
    // literal with length 0 stands in.
    const std::string body(m->data ? m->data : "", m->data ? m->NumberOfBytesTransferred : 0);
    // An empty read means a close only when no message is complete. A complete answer with an
    // empty body falls through and is noted as its status and a space.
    if (!h || (body.empty() && !h->messageComplete())) {
      seen->add(seen->events, "closed");
      return Pelum::CONTEXT_QUIT_OK;
    }
    if (h->subProtocolType() == LPT_WEBSOCKETS) {
      seen->add(seen->events, "ws " + body);
      return Pelum::CONTEXT_QUIT_OK;  // ends with a close frame
    }
    seen->add(seen->events, std::to_string(h->status()) + " " + body);
    return sendNext(h);
  }
  Seen* seen;
  // Borrowed from Client, which sets it before connecting, because sendNext reads it without a
  // null check.
  const std::vector<Request>* script = nullptr;
  size_t sent = 0;
};

using ClientManager = kovtest::SingleKindManager<ClientContext, Seen>;

struct Client {
  Client(Protocol_Type_e kind, const std::vector<Request>& s) : script(s), manager(&messages, &handles) {
    parms.hostName = "kovclient";
    parms.httpStatus = kovhttp::statusTable();
    if (kind == LPT_WEBSOCKETS)
      lp.addWebSocket(&parms);
    else
      lp.addHTTP(&parms);
  }
  // Negative results tell which local step failed: -1 the manager, -2 the context, -3 the socket
  // handle. Zero means only that the connect was begun; a refused handshake shows up later as an
  // event.
  int connect(int port) {
    if (manager.start() != 0) return -1;
    auto* c = static_cast<ClientContext*>(manager.newContext(nullptr, 'c'));
    if (!c) return -2;
    c->script = &script;
    unsigned long h = c->SocketHandleCreate(&lp, H_IS_SOCKET);
    if (!h) return -3;
    return c->SocketHandleConnect(h, "127.0.0.1", static_cast<unsigned long>(port), false);
  }
  // Waits for at least this many events, up to ten seconds. Tests then compare the whole list, so
  // a surplus event already noted fails them too.
  bool waitFor(size_t events) {
    return kovtest::eventually([&] { return manager.shared.copy(manager.shared.events).size() >= events; },
                               std::chrono::seconds(10));
  }
  std::vector<std::string> events() { return manager.shared.copy(manager.shared.events); }
  HTTP_Parms parms;
  Logical_Protocols_Parms lp;
  // The contexts read the script until the manager has stopped.
  std::vector<Request> script;
  // Member order matters: the manager takes the addresses of both pools, so they are built before
  // it, and being last it is destroyed first, while pools, script and parameters still exist.
  Message_Pool_t messages;
  Handle_Pool_t handles;
  ClientManager manager;
};

}  // namespace

TEST(HttpClient, RequestsOnOneConnectionGetTheirAnswersInflatedAndTheCloseIsSeen) {
  kovtest::TempCwd dir;
  std::ofstream(dir.path + "/file.txt") << "served by python\n";
  PythonServer py({"httpserver", dir.path});
  ASSERT_GT(py.port, 0);
  std::string inflated;
  for (int i = 0; i < 50; ++i) inflated += "inflated by the client ";
  Client c(LPT_HTTP, {{LP_HTTP_GET, "/echo/a b", ""},
                      {LP_HTTP_GET, "/file.txt", ""},
                      {LP_HTTP_GET, "/gzip", ""},
                      {LP_HTTP_POST, "/post", "xyz"},
                      {LP_HTTP_GET, "/close", ""}});
  ASSERT_EQ(c.connect(py.port), 0);
  // Seven events: the connect, five answers and the close.
  ASSERT_TRUE(c.waitFor(7)) << ::testing::PrintToString(c.events());
  EXPECT_EQ(c.events(), (std::vector<std::string>{"connect", "200 path=/echo/a+b cookie=", "200 served by python\n",
                                                  "200 " + inflated, "200 posted:xyz", "200 bye", "closed"}));
}

TEST(HttpClient, RequestWithoutAMethodIsRefused) {
  kovtest::TempCwd dir;
  PythonServer py({"httpserver", dir.path});
  Client c(LPT_HTTP, {{LP_HTTP_UNKNOW_METHOD, "/x", ""}});
  ASSERT_EQ(c.connect(py.port), 0);
  ASSERT_TRUE(c.waitFor(1));
  // When HandleWrite fails, sendNext quits without noting anything, so the list must stay at its
  // single "connect" entry. An answer or a close within 300 ms would make it two.
  EXPECT_FALSE(kovtest::eventually([&] { return c.events().size() > 1; }, std::chrono::milliseconds(300)));
}

TEST(HttpClient, WebSocketClientHandshakesWithANonceAndMasksItsFrames) {
  // The server answers the accept value only for a 16-byte key with Host, and closes on an unmasked frame.
  PythonServer py({"wsserver"});
  ASSERT_GT(py.port, 0);
  // The script is empty because the WebSocket branch of execMessage sends its fixed "hello" and
  // never looks at it.
  Client c(LPT_WEBSOCKETS, {});
  ASSERT_EQ(c.connect(py.port), 0);
  ASSERT_TRUE(c.waitFor(2)) << ::testing::PrintToString(c.events());
  EXPECT_EQ(c.events(), (std::vector<std::string>{"connect", "ws echo:hello"}));
}

TEST(HttpClient, WebSocketClientRefusesAWrongAcceptValue) {
  PythonServer py({"wsserver", "wrong"});
  ASSERT_GT(py.port, 0);
  Client c(LPT_WEBSOCKETS, {});
  ASSERT_EQ(c.connect(py.port), 0);
  ASSERT_TRUE(c.waitFor(1));
  EXPECT_EQ(c.events(), (std::vector<std::string>{"error " + std::to_string(LPIOS_WS_WEBSOCKET_HANDSHAKING_WRONG_KEY)}));
}
