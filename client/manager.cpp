#include "client/manager.h"

#include <cstring>

#include "lib_base/hostinfo.h"
#include "lib_base/sslsocket.h"
#include "lib_common/challenge.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"

tManagerClient::~tManagerClient() {
  // A socket kept after a refused connect closes without request 254.
  DropSocket();
}

msint16 tManagerClient::Connect(const char* server, const char*, const char*, msint16, msint) {
  DropSocket();
  isconnected = false;
  connection = new tSSLSocket(AF_INET, server ? server : "", PT_PORT(prefPort), SOCK_STREAM, 0);
  if (!connection->Connect()) {
    DropSocket();
    return ConnectionFailure(NO_CONNECTION);
  }
  WriteFirstPacketStart(commbuffer, "\xAEZIX\xAE", '1');
  commbuffer->WriteString(GetZIXBuild());
  if (!SendAndReceive(false, kManagerWait)) return ConnectionFailure(NO_CONNECTION);
  if (commbuffer->BytesToRead() == 4 + kChallengeBytes) {
    char challenge[kChallengeBytes];
    char answer[kChallengeAnswerBytes];
    commbuffer->ReadBuffer(challenge, kChallengeBytes);
    AnswerChallenge(challenge, answer);
    commbuffer->Reset();
    commbuffer->WriteBuffer(answer, kChallengeAnswerBytes);
    if (!SendAndReceive(false, 0)) return ConnectionFailure(NO_CONNECTION);
  }
  msint16 code = 0;
  commbuffer->ReadInt16(code);
  if (commbuffer->ReadFailed()) return ConnectionFailure(COMM_PARAM_ERROR);
  isconnected = code == 0;
  if (!isconnected) return code;
  commbuffer->ReadString(server_type);
  if (commbuffer->Available()) commbuffer->ReadString(server_info);
  char build[kShortTextMax] = "";
  if (GetBuild(build) != 0) build[0] = '\0';
  if (BuildNumber(build) <= 20050900) {
    Disconnect();
    code = INVALID_BUILD;
  }
  SetTargetBuild(build);
  if (isconnected && BuildNumber(build) >= 20190101) {
    msint level = 0;
    (void)GetSecurityLevel(level);
  }
  return code;
}
