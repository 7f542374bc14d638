#include "lib_velmorix/numbering/socknumbering.h"

#include <string>

#include "lib_base/hostinfo.h"
#include "lib_base/thread.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/serviceframe.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/numbering/valuefile.h"

using velmorix::tString;

namespace {

constexpr msint16 kOpNumbering = 158;
constexpr msint16 kOpEnd = 254;
constexpr msint16 kSlaveError = -43;
constexpr msint16 kUnknownOp = -52;

// The commands whose argument text starts with the owner triple.
bool TakesOwner(msint16 cmd) {
  return cmd == 15 || cmd == 16 || cmd == 17 || cmd == 22 || cmd == 23 || cmd == 24 || cmd == 26;
}

}  // namespace

tSockNumbering::tSockNumbering(tCommBuffer* buffer) : commbuffer(buffer) {}

tSockNumbering::~tSockNumbering() { delete commbuffer; }

bool tSockNumbering::StopWaiting(void* self) {
  return static_cast<tSockNumbering*>(self)->Terminated() || RegistryClearing();
}

msuint tSockNumbering::Execute() {
  const long tid = long(CurrentThreadID());
  tString peer, build, version, dsn;
  GetPeerIPStr(peer);
  msint16 port16 = 0;
  msint thread = 0;
  commbuffer->ReadString(build);
  commbuffer->ReadString(version);
  commbuffer->ReadInt16(port16);
  commbuffer->ReadInt(thread);
  commbuffer->ReadString(dsn);
  commbuffer->Reset();
  tNumberOwner owner;
  owner.ip = peer.Str();
  if (owner.ip.size() > 15) owner.ip.resize(15);
  owner.port = msuint16(port16);
  owner.thread = msuint(thread);
  msvelmorixlog("tSockNumbering", "Begin tSockNumbering Thread (%ld,%s:%d,Skorv %s)\n", tid, peer.Str(),
                int(owner.port), version.Str());

  tNumberingService* svc = GlobalNumbering();
  if (!svc) {
    // A slave keeps no numbering of its own and has no link to its master's.
    LogError(msTr("Velmorix SLAVE Lock Client error. Check VELMORIX log for details"), false, eSysMsgError, true);
    commbuffer->WriteRet(kSlaveError);
    commbuffer->WriteString(msTr("Velmorix SLAVE Lock Client error. Check VELMORIX log for details"));
    SendServiceFrame(*this, *commbuffer);
    msvelmorixlog("tSockNumbering][ERROR", "Exit ZixClient Thread (%ld) [DBSERVER_INITERROR]\n", tid);
    return msuint(-43);
  }
  tNumbering& numbering = svc->Numbering();

  commbuffer->WriteRet(0);
  commbuffer->WriteString(ZIXServerType());
  commbuffer->WriteString("20240224");
  commbuffer->WriteString("24.1.1.0");
  commbuffer->WriteString(theZIXGlobals ? theZIXGlobals->GetZixModeStr() : "STANDALONE");
  commbuffer->WriteInt(msint(tid));
  const bool greeted = SendServiceFrame(*this, *commbuffer);
  commbuffer->Reset();

  msint16 last = 0;
  while (greeted && !Terminated()) {
    const eFrameResult got = ReceiveServiceFrame(
        *this, *commbuffer, tid, "Thread (%ld) communication failure! (WAITFORRECEIVE)",
        "[tSockNumbering] Thread (%ld) disconnected prematurely.", &tSockNumbering::StopWaiting, this);
    if (got != eFrameResult::Ok) break;
    commbuffer->ReadInt16(last);
    if (last == kOpNumbering) {
      msint16 cmd = 0;
      tString args;
      commbuffer->ReadInt16(cmd);
      commbuffer->ReadString(args);
      commbuffer->Reset();
      std::string text = args.Str(), reply;
      msint16 rc;
      if (cmd < 14 || cmd > 26) {
        // Only numbering is served here: the lock-server commands stay on
        // the lock service, which releases what its peers hold.
        reply = "UNKNOW LOCKCOMMAND " + std::to_string(cmd);
        rc = kUnknownOp;
      } else {
        if (TakesOwner(cmd))
          text = owner.ip + "," + std::to_string(owner.port) + "," + std::to_string(owner.thread) + "," + text;
        rc = numbering.Command(cmd, text, reply);
      }
      commbuffer->WriteRet(rc);
      commbuffer->WriteString(reply.c_str());
    } else if (last == kOpEnd) {
      msprintf(msTr("[tSockNumbering] End ZixClient Thread (%ld)\n"), tid);
      commbuffer->Rewind();  // the request goes back unchanged
    } else {
      tString t;
      t.sprintf(msTr("[tSockNumbering::Execute] Unknow Operation 0x(%X) - Thread (%ld)\n"), unsigned(last), tid);
      LogError(t.Str(), false, eSysMsgWarning, true);
      commbuffer->Reset();
      commbuffer->WriteRet(kUnknownOp);
    }
    const int len = commbuffer->Length();
    if (!SendServiceFrame(*this, *commbuffer)) {
      tString t;
      t.sprintf(msTr("Thread (%ld) communication failure! (SEND %i of %i)"), tid, 0, len);
      LogError(t.Str(), false, eSysMsgError, true);
      break;
    }
  }
  numbering.ReleaseNumbering(owner);
  if (last != kOpEnd) msprintf(msTr("Exit tSockNumbering Thread (%ld) [TERMINATED]\n"), tid);
  return 1;
}
