// The server side of the connect challenge, shared by every service that
// admits peers holding the client library's keys: 1,024 random bytes go out
// enciphered with the challenge key; the peer must answer their MD5 hex
// digest enciphered with the answer key, as one 36-byte frame.
#pragma once

#include "lib_base/mstypes.h"

class tSockConn;
class tCommBuffer;

enum class eChallengeResult {
  eChallengeOk,         // the peer proved it holds the keys
  eChallengeLost,       // nothing could be sent or nothing came back
  eChallengeBadFrame,   // an answer of the wrong size
  eChallengeWrongAnswer // an answer of the right size with the wrong digest
};

// A text of n characters in 32..127 from the operating system's random
// source; false when the source failed.
msboolean RandomChallenge(char* out, int n);

// Waits at most waitSecs for the answer. The buffer is left reset.
eChallengeResult ServeChallenge(tSockConn& conn, tCommBuffer& buffer, int waitSecs = 5);
