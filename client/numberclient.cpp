/*
 * Connects to the numbering service and sends it commands. Connect writes the whole first packet,
 * then takes either a refusal with an optional text for sLastError or an accept with the server's
 * details; NumberCommand afterwards wraps each command in the one request kNumberRequest.
 */
#include "client/numberclient.h"

#include "lib_base/hostinfo.h"
#include "lib_common/commbuffer.h"
#include "lib_common/opcodes.h"

using velmorix::tString;

namespace {
constexpr msint16 kNumberRequest = 158;
}

tNumberClient::~tNumberClient() { CloseSocketQuietly(); }

msint16 tNumberClient::Connect(const char* server, const char* environment, const char*, msint16 originPort,
                               msint originThread) {
  msint16 rc = OpenSocket(server);
  if (rc) return rc;
  WriteFirstPacketStart(commbuffer, "\xAEZIX\xAE", '6');
  commbuffer->WriteString(ZIX_BUILD_STAMP);
  commbuffer->WriteString(ZIX_VERSION);
  commbuffer->WriteInt16(originPort);
  commbuffer->WriteInt(originThread);
  commbuffer->WriteString(environment);
  if ((rc = SendFirstPacket(0))) return rc;
  msint16 code = 0;
  commbuffer->ReadInt16(code);
  if (commbuffer->ReadFailed()) return ConnectionFailure(NO_CONNECTION);
  if (code != 0) {
    sLastError = "";
    if (commbuffer->Available()) commbuffer->ReadString(sLastError);
    isconnected = false;
    // A refusal drops the socket at once, unlike in tManagerClient; the text read above stays in
    // sLastError for the caller.
    DropSocket();
    return code;
  }
  sEnvironment = environment ? environment : "";
  isconnected = true;
  commbuffer->ReadString(sSrvType);
  commbuffer->ReadString(sSrvBuild);
  commbuffer->ReadString(sSrvVersion);
  commbuffer->ReadString(sSrvMode);
  msint thread = 0;
  commbuffer->ReadInt(thread);
  iSrvThread = thread;
  // An accept cut short is a failure like any other: no connection is kept.
  if (commbuffer->ReadFailed()) return ConnectionFailure(BadReply("numbering connect"));
  return 0;
}

msint16 tNumberClient::NumberCommand(msint16 command, const char* parameter, tString& answer) {
  msint16 rc = Begin(kNumberRequest);
  if (rc) return rc;
  commbuffer->WriteInt16(command);
  commbuffer->WriteString(parameter);
  if ((rc = Exchange())) return rc;
  msint16 code = 0;
  commbuffer->ReadInt16(code);
  tString text;
  // The text is optional, so a reply of just a code is complete and gives an empty answer.
  if (commbuffer->Available()) commbuffer->ReadString(text);
  if ((rc = CheckReply("numbering command"))) return rc;
  // Set only after CheckReply, so a reply cut short leaves the caller's text alone.
  answer = text;
  return code;
}
