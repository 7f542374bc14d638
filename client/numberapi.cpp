// The exported functions of the numbering client.
#include "client/apiutil.h"
#include "client/numberclient.h"

using velmorix::tString;
using namespace skorvapi;

namespace {

// The handle is read as tBasicClient* first and only then narrowed; static_cast makes no check at
// run time, so a handle of another client kind must not come here.
inline tNumberClient* Num(H_Zix h) { return static_cast<tNumberClient*>(static_cast<tBasicClient*>(h)); }

// Null and blank texts both end up empty, so one length test catches them.
tString Trimmed(const char* s) {
  tString t(s ? s : "");
  t.Trim();
  return t;
}

}  // namespace

SKORV_EXPORT H_Zix v40ZQ_GetNumberClient(short prefPort) {
  return NewClient<tNumberClient>("v40ZQ_GetNumberClient", prefPort, "[NUMBERAPI] ZQ_GetNumberClient %p\n");
}

SKORV_EXPORT short v40ZQ_ReleaseNumberClient(H_Zix who) {
  return ReleaseClient("v40ZQ_ReleaseNumberClient", who, "[NUMBERAPI] ZQ_ReleaseNumberClient %p\n");
}

// A missing server or DSN is refused before the client is touched. The DSN goes into Connect's
// environment parameter and iFromThread into its originThread; no user is passed on.
SKORV_EXPORT short v40ZQ_ConnectNumberClient(H_Zix who, char* toServer, short iFromPort, char* dsnname,
                                             int iFromThread) {
  if (!who) return NO_CONNECTION;
  return Guard("v40ZQ_ConnectNumberClient", kFail, [&] {
    const tString server = Trimmed(toServer), dsn = Trimmed(dsnname);
    if (server.Len() == 0 || dsn.Len() == 0) return short(INVALID_PARAMETERS);
    if (Trace())
      msprintf("[NUMBERAPI] ZQ_ConnectNumberClient %p toServer %s FromPort %i DSN %s Thread %d\n", who,
               toServer ? toServer : "", int(iFromPort), dsnname ? dsnname : "", iFromThread);
    return short(Num(who)->Connect(server.Str(), dsn.Str(), nullptr, iFromPort, iFromThread));
  });
}

SKORV_EXPORT short v40ZQ_DisconnectNumberClient(H_Zix who) {
  if (!who) return NO_CONNECTION;
  return Guard("v40ZQ_DisconnectNumberClient", kFail, [&] {
    if (Trace()) msprintf("[NUMBERAPI] ZQ_DisconnectNumberClient %p\n", who);
    Num(who)->Disconnect();
    return short(0);
  });
}

SKORV_EXPORT short v40ZQ_NumberCommand(H_Zix who, short iCmd, const char* cParm, char** ret) {
  if (!who) return NO_CONNECTION;
  return Guard("v40ZQ_NumberCommand", kFail, [&] {
    if (Trace()) msprintf("[NUMBERAPI] ZQ_NumberCommand %p iCmd %d Parm %s\n", who, int(iCmd), cParm ? cParm : "");
    tString answer;
    const short rc = Num(who)->NumberCommand(iCmd, cParm, answer);
    // Done for failures too: NumberCommand fills answer only from a reply it accepted, so after a
    // failed exchange an empty text is handed out.
    HandOut(answer, ret);
    return rc;
  });
}
