// A monitor peer for the tests: the kind '1' first packet, the challenge
// answer, and requests over the session tests' frame client.
#pragma once

#include <string>

#include "lib_common/challenge.h"
#include "lib_velmorix/session/tests/protoclient.h"

namespace velmorix::testing {

struct tMonitorPeer {
  // How the peer answers the challenge.
  enum eAnswer { kRight, kWrong, kShort };

  // The handshake's first int16 (0 accepted, -4 refused), or 1 when the
  // server closed without a reply.
  int Open(int port, const char* build, eAnswer answer = kRight) {
    if (!c.Open(port)) return 1;
    c.buf.Reset();
    c.buf.WriteString("\xAEZIX\xAE");
    c.buf.WriteByte('1');
    c.buf.WriteByte('1');
    if (build) c.buf.WriteString(build);
    if (!c.SendFrame()) return 1;
    if (build && atoi(build) >= 20180606) {
      if (!c.ReceiveFrame(5000) || c.buf.Length() != 1028) return 1;
      char challenge[kChallengeBytes], reply[kChallengeAnswerBytes];
      c.buf.ReadBuffer(challenge, kChallengeBytes);
      AnswerChallenge(challenge, reply);
      if (answer == kWrong) reply[0] ^= 1;
      const int32_t len = answer == kShort ? 35 : 36;
      std::string frame(size_t(len), '\0');
      memcpy(&frame[0], &len, 4);
      memcpy(&frame[4], reply, size_t(len - 4));
      if (!c.SendRaw(frame)) return 1;
    }
    if (!c.ReceiveFrame(5000)) return 1;
    msint16 code = 1;
    c.buf.ReadInt16(code);
    return code;
  }
  msint16 Login(const char* user, const char* password) {
    c.Begin(250).WriteString(user);
    c.buf.WriteString(password);
    return c.Call();
  }
  std::string String() {
    tString s;
    c.buf.ReadString(s);
    return s.Str();
  }
  tProtoClient c;
};

}  // namespace velmorix::testing
