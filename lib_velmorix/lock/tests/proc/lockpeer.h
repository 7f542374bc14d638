// A lock-service peer for the tests: the kind '2' first packet with the
// handshake fields, the challenge answer, and requests on tProtoClient's frames.
#pragma once

#include <string>

#include "lib_common/challenge.h"
#include "lib_velmorix/session/tests/protoclient.h"

namespace velmorix::testing {

class tLockPeer : public tProtoClient {
 public:
  struct tHello {
    std::string build = "20240224";
    int origin = 4000;
    bool withKind = true;
    int kind = 1;
    bool answer = true;
    bool wrongAnswer = false;
  };
  // The handshake's answer; 1 when the server closed without one.
  int Hello(const tHello& h) {
    buf.Reset();
    buf.WriteString("\xAEZIX\xAE");
    buf.WriteByte('1');
    buf.WriteByte('2');
    buf.WriteString(h.build.c_str());
    buf.WriteInt16(msint16(h.origin));
    if (h.withKind) buf.WriteInt(h.kind);
    if (!SendFrame() || !ReceiveFrame(5000)) return 1;
    if (buf.Length() == 4 + kChallengeBytes) {
      if (!h.answer) return 2;
      char challenge[kChallengeBytes];
      char answer[kChallengeAnswerBytes];
      buf.ReadBuffer(challenge, kChallengeBytes);
      AnswerChallenge(challenge, answer);
      if (h.wrongAnswer) answer[0] ^= 1;
      buf.Reset();
      buf.WriteBuffer(answer, kChallengeAnswerBytes);
      if (!SendFrame() || !ReceiveFrame(5000)) return 1;
    }
    msint16 code = 0;
    buf.ReadInt16(code);
    return code;
  }
  int Hello() { return Hello(tHello{}); }

  msint16 Lock(msint16 op, int owner, const char* table, double recno, int location = 0) {
    tCommBuffer& b = Begin(op);
    b.WriteInt(owner);
    b.WriteInt(7);
    b.WriteString(table);
    b.WriteDouble(recno);
    b.WriteInt(location);
    return Call(8000);
  }
  // Lock command: code, then the answer text.
  msint16 Command(msint16 cmd, const char* args, std::string& answer) {
    tCommBuffer& b = Begin(150);
    b.WriteInt16(cmd);
    b.WriteString(args);
    const msint16 rc = Call(8000);
    tString t;
    buf.ReadString(t);
    answer = t.Str();
    return rc;
  }
  int Location() {
    Begin(126);
    if (Call() != 0) return -1;
    msint l = 0;
    buf.ReadInt(l);
    return l;
  }
};

}  // namespace velmorix::testing
