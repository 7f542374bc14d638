// WebSocket on the server side against a python client of the standard library.
#include <gtest/gtest.h>

#include "libraries/kov/tests/http_support.h"

using kovhttp::Config;
using kovhttp::run;
using kovhttp::Server;

namespace {

std::string scenario(int port, const char* name) {
  return run({"python3", kovhttp::peerScript(), "wsclient", std::to_string(port), name}, "", false, 30000).out;
}

}  // namespace

// Each scenario of the python client on a server of its own: the handshake with the RFC 6455 vectors,
// frames of every length form, two messages in one read, data URLs and the close; fragments with a ping
// between them; protocol faults and oversized messages (each ends the connection); origins.
TEST(HttpWebSocket, PythonClientScenarios) {
  struct Case {
    const char* name;
    Protocol_Type_e kind;  // a plain HTTP entry upgrades too
    int maxBodySize;
  } cases[] = {{"handshake", LPT_HTTP, 0},
               {"fragments", LPT_WEBSOCKETS, 0},
               {"refused", LPT_WEBSOCKETS, 4096},
               {"origin", LPT_WEBSOCKETS, 0}};
  for (const Case& k : cases) {
    Config c;
    c.parms.maxBodySize = k.maxBodySize;
    Server s(c, k.kind);
    ASSERT_EQ(s.start(), 0);
    EXPECT_EQ(scenario(s.port, k.name), "ok\n") << k.name;
    if (std::string(k.name) == "handshake") { EXPECT_EQ(s.manager.shared.accepts.load(), 1); }
  }
}

// A client that is not ours (the websockets package of the system's python) against the echo server:
// messages up to several MiB, fragments, ping/pong and close codes; an oversized message closes only its
// own connection with 1009; a header announcing 2^62 bytes with no limit set closes its connection and
// the process goes on serving.
TEST(HttpWebSocket, ForeignClientAgainstTheServer) {
  const std::string peer = std::string(KOV_TEST_SOURCE_DIR) + "/ws_peer.py";
  struct Case {
    const char* name;
    int maxBodySize;
  } cases[] = {{"messages", 0}, {"oversized", 4096}, {"crafted", 0}};
  for (const Case& k : cases) {
    Config c;
    c.parms.maxBodySize = k.maxBodySize;
    Server s(c, LPT_WEBSOCKETS);
    ASSERT_EQ(s.start(), 0);
    EXPECT_EQ(run({"/usr/bin/python3", peer, std::to_string(s.port), k.name}, "", false, 90000).out, "ok\n")
        << k.name;
  }
}

TEST(HttpWebSocket, AcceptValueDatesTraceTextsAndHosts) {
  EXPECT_EQ(LP_HTTP::makeWSKey("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  EXPECT_EQ(LP_HTTP::getTimestamp(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(encodeForError("a<b>\"c"), "a%3Cb%3E%22c");
  EXPECT_EQ(trace("abc", 3), "(buffer: size=3 shown=3 contents=[abc])");
  EXPECT_EQ(trace(std::string(300, 'x').c_str(), 300), "(buffer: size=300 shown=256 contents=[" + std::string(256, 'x') + "])");
  EXPECT_TRUE(isNumericHost("10.0.0.1:8080"));
  EXPECT_FALSE(isNumericHost("[::1]:8080"));
  EXPECT_FALSE(isNumericHost("example.org"));
  // The request kinds applications compare by number.
  const int kinds[] = {WITHOUT_DYNREC, CLIENT_RESPONSE, HTML_MPFD, HTTP_DOWNLOAD,
                       SERVER_PAGE,    WEB_SOCKET,      AJAX_REST};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(kinds[i], i);
}
