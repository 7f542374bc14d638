// A small protocol client for the request server's tests and benchmark:
// frames as tCommBuffer writes them, in either byte order, over a plain TCP
// socket, with the connect request and the challenge answer of a client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>

#include "lib_common/bytecipher.h"
#include "lib_common/commbuffer.h"
#include "lib_common/md5.h"
#include "lib_common/storedpwd.h"

namespace velmorix::testing {

class tProtoClient {
 public:
  // bigEndian: the client writes its numbers in the other byte order.
  explicit tProtoClient(bool bigEndian = false) : big(bigEndian) {
    if (big) buf.InvertEndian();
  }
  ~tProtoClient() { Close(); }
  tProtoClient(const tProtoClient&) = delete;
  tProtoClient& operator=(const tProtoClient&) = delete;

  bool Open(int port) {
    Close();
    fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      Close();
      return false;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return true;
  }
  void Close() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
  int Fd() const { return fd; }

  struct tLogin {
    std::string environment;       // "POSTGRES/ENV[/connection string]"
    std::string user = "tester";
    std::string build = "20240224-20240301";
    bool answer = true;            // answer the challenge
    bool wrongAnswer = false;      // with a wrong digest
    int answerBytes = 36;          // size of the answer frame
    bool encipher = true;          // environment in the stored form its build asks for
  };

  // The first packet and the connect request; then the challenge when the
  // build asks for one. Answers the connect reply's code (text in `text`),
  // or 1 when the server closed the connection without a reply.
  int Login(const tLogin& l, std::string* text = nullptr) {
    buf.Reset();
    buf.WriteString("\xAEZIX\xAE");
    buf.WriteByte(big ? '0' : '1');
    buf.WriteByte('0');
    const int build = atoi(l.build.c_str());
    if (build > 20200606 && l.encipher) {
      tString cipher;
      WriteEncryptedPassword(tString(l.environment.c_str()), cipher);
      buf.WriteString((std::string("\\\\") + cipher.Str()).c_str());
    } else {
      buf.WriteString(l.environment.c_str());
    }
    buf.WriteString(l.user.c_str());
    buf.WriteString("osuser");
    buf.WriteString("testhost");
    buf.WriteByte(0);
    buf.WriteString(l.build.c_str());
    buf.WriteString("4242");
    if (!SendFrame()) return 1;
    if (build > 20180605) {
      if (!ReceiveFrame(5000)) return 1;
      if (buf.Length() != 1028) return 2;
      char challenge[1024];
      buf.ReadBuffer(challenge, 1024);
      if (!l.answer) return 0;
      tCryptor(eKeyChallenge).uncrypt(challenge, 1024);
      tMD5 md5;
      md5.update(reinterpret_cast<const unsigned char*>(challenge), 1024);
      md5.finalize();
      char digest[33];
      md5.hex_digest(digest);
      if (l.wrongAnswer) digest[0] = digest[0] == 'a' ? 'b' : 'a';
      tCryptor(eKeyAnswer).crypt(digest, 32);
      std::string frame(size_t(l.answerBytes), '\0');
      int32_t len = l.answerBytes;
      if (big) len = int32_t(__builtin_bswap32(uint32_t(len)));
      memcpy(&frame[0], &len, 4);
      memcpy(&frame[4], digest, size_t(std::min(32, l.answerBytes - 4)));
      if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != ssize_t(frame.size())) return 1;
    }
    if (!ReceiveFrame(15000)) return 1;
    msint16 code = 0;
    buf.ReadInt16(code);
    if (text) {
      tString t;
      buf.ReadString(t);
      *text = t.Str();
    }
    return code;
  }

  // A new request frame that starts with the operation code.
  tCommBuffer& Begin(msint16 op) {
    buf.Reset();
    buf.WriteInt16(op);
    return buf;
  }
  bool SendFrame() {
    const int len = buf.Length();
    return send(fd, buf.GetBuffer(), size_t(len), MSG_NOSIGNAL) == ssize_t(len);
  }
  bool SendRaw(const std::string& bytes) {
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size());
  }
  // One whole reply frame into the buffer, positioned at its first field.
  bool ReceiveFrame(int ms = 10000) {
    char head[4];
    if (!RecvExact(head, 4, ms)) return false;
    int32_t len;
    memcpy(&len, head, 4);
    if (big) len = int32_t(__builtin_bswap32(uint32_t(len)));
    if (len < 4 || len > (1 << 28)) return false;
    buf.Reset();
    buf.Prepare(msuint(len));
    char* into = static_cast<char*>(buf.InternalBuffer(0));
    memcpy(into, head, 4);
    if (!RecvExact(into + 4, len - 4, ms)) return false;
    buf.SetBufferSize(len);
    return true;
  }
  // Sends the request and reads its reply; the reply's first int16, 1 when
  // no reply came, 2 when the reply is too short to hold its code.
  msint16 Call(int ms = 10000) {
    if (!SendFrame() || !ReceiveFrame(ms)) return 1;
    msint16 code = 0;
    buf.ReadInt16(code);
    return buf.ReadFailed() ? msint16(2) : code;
  }
  // True when the server closed the connection within the time.
  bool ClosedWithin(int ms) {
    char c;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      ssize_t n = recv(fd, &c, 1, 0);
      if (n <= 0) return true;
    }
    return false;
  }

  tCommBuffer buf;

 private:
  bool RecvExact(char* into, int n, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int got = 0;
    while (got < n) {
      int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now())
                         .count());
      if (left <= 0) return false;
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      ssize_t r = recv(fd, into + got, size_t(n - got), 0);
      if (r <= 0) return false;
      got += int(r);
    }
    return true;
  }

  bool big;
  int fd = -1;
};

}  // namespace velmorix::testing
