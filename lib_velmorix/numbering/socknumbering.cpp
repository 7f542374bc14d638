/*
 * Holds the conversation with one numbering client, from its first packet until it leaves. The
 * owner is built once from that packet and the socket address, then put in front of the arguments
 * of commands that act for an owner. One buffer carries both request and reply, so what is needed
 * from a request is read out before the buffer is reset and filled again. Commands run through the
 * process's lock engine where there is one, otherwise directly on the numbering service. Once the
 * connection is not refused, the way out of the loop leads to command 22, which frees what the
 * owner holds.
 */
#include "lib_velmorix/numbering/socknumbering.h"

#include <string>

#include "lib_base/hostinfo.h"
#include "lib_base/thread.h"
#include "lib_base/threadlist.h"
#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/serviceframe.h"
#include "lib_velmorix/core/consolelog.h"
#include "lib_velmorix/core/lockhost.h"
#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/lock/lockengine.h"
#include "lib_velmorix/numbering/valuefile.h"

using velmorix::tString;

namespace {

// 158 wraps a numbering command, whose own number follows in the frame; 254 announces the end. The
// negative codes go out as the reply's return code.
constexpr msint16 kOpNumbering = 158;
constexpr msint16 kOpEnd = 254;
constexpr msint16 kSlaveError = -43;
constexpr msint16 kUnknownOp = -52;

// The commands whose argument text starts with the owner triple.
bool TakesOwner(msint16 cmd) {
  // The other served commands, such as 14 (create a key) or 19 (list free values), work on keys
  // whoever asks, so their text goes through as sent.
  return cmd == 15 || cmd == 16 || cmd == 17 || cmd == 22 || cmd == 23 || cmd == 24 || cmd == 26;
}

}  // namespace

// The reads must follow the order in which the client writes the fields, since the frame carries
// no field names.
void ReadNumberingHello(tCommBuffer& frame, const char* peerIp, tNumberingHello& out) {
  msint16 port16 = 0;
  msint thread = 0;
  frame.ReadString(out.build);
  frame.ReadString(out.version);
  frame.ReadInt16(port16);
  frame.ReadInt(thread);
  frame.ReadString(out.dsn);
  out.owner.ip = peerIp ? peerIp : "";
  // 15 characters hold the longest dotted IPv4 address, as in 255.255.255.255.
  if (out.owner.ip.size() > 15) out.owner.ip.resize(15);
  // The port travels as a signed 16-bit number: 60000 arrives as -5536, and the cast turns it back
  // into 60000.
  out.owner.port = msuint16(port16);
  out.owner.thread = msuint(thread);
}

std::string NumberingArguments(msint16 cmd, const tNumberOwner& owner, const std::string& args) {
  if (!TakesOwner(cmd)) return args;
  return owner.ip + "," + std::to_string(owner.port) + "," + std::to_string(owner.thread) + "," + args;
}

tSockNumbering::tSockNumbering(tCommBuffer* buffer) : commbuffer(buffer) {}

// The connection owns the frame handed to its constructor.
tSockNumbering::~tSockNumbering() { delete commbuffer; }

bool tSockNumbering::KeepWaiting(void* self, bool) {
  return !static_cast<tSockNumbering*>(self)->Terminated() && !RegistryClearing();
}

msuint tSockNumbering::Execute() {
  const long tid = long(CurrentThreadID());
  tString peer;
  GetPeerIPStr(peer);
  tNumberingHello hello;
  ReadNumberingHello(*commbuffer, peer.Str(), hello);
  commbuffer->Reset();
  const tNumberOwner& owner = hello.owner;
  msvelmorixlog("tSockNumbering", "Begin tSockNumbering Thread (%ld,%s:%d,Skorv %s)\n", tid, peer.Str(),
                int(owner.port), hello.version.Str());

  // A slave keeps no numbering: its commands go to its master's lock
  // service through the process's lock engine, the proxy.
  const bool slave = theZIXGlobals->GetZixMode() == eZixSlave;
  tNumberingService* svc = GlobalNumbering();
  // Elsewhere the commands go through the process's own lock server too,
  // which repeats them on a mirror.
  tRecordLockEngine* engine = theZIXGlobals->GetGlobalRecordLockEngine();
  // Stays null while the connection can be served; otherwise it holds the untranslated text, which
  // is translated when sent.
  const char* refusal = nullptr;
  if (slave) {
    tString host;
    int port = 0;
    if (!theZIXGlobals->GetMasterConfig(host, port) || host.Len() == 0 || port <= 0) {
      tString t;
      t.sprintf(msTr("Invalid Velmorix Master Config (%s:%i)\n"), host.Str(), port);
      LogError(t.Str(), false, eSysMsgFatal, true);
      refusal = "Velmorix SLAVE configuration error. Check VELMORIX log for details";
    } else if (!engine || !SlaveLockClientReady()) {
      LogError(msTr("Lock Client not available"), false, eSysMsgError, true);
      refusal = "Velmorix SLAVE Lock Client error. Check VELMORIX log for details";
    }
  } else if (!svc) {
    refusal = "Velmorix Numbering is not available. Check VELMORIX log for details";
  }
  if (refusal) {
    // The refusal takes the place of the greeting: code, then text. Returning here skips the
    // release at the end, as no command has run yet.
    commbuffer->WriteRet(kSlaveError);
    commbuffer->WriteString(msTr(refusal));
    SendFrame(*this, *commbuffer);
    msvelmorixlog("tSockNumbering][ERROR", "Exit ZixClient Thread (%ld) [DBSERVER_INITERROR]\n", tid);
    return msuint(-43);
  }
  auto command = [&](msint16 cmd, const std::string& text, std::string& reply) -> msint16 {
    // Without an engine, svc cannot be null here: a slave lacking its engine and a non-slave
    // lacking the service were both refused above.
    if (!engine) return svc->Numbering().Command(cmd, text, reply);
    tString r;
    const msint16 rc = engine->LockCommand(cmd, text.c_str(), r, 0);
    reply = r.Str();
    return rc;
  };

  // The client reads these fields by position: code, four strings, then the thread id.
  commbuffer->WriteRet(0);
  commbuffer->WriteString(ZIXServerType());
  commbuffer->WriteString("20240224");
  commbuffer->WriteString("24.1.1.0");
  commbuffer->WriteString(theZIXGlobals->GetZixModeStr());
  commbuffer->WriteInt(msint(tid));
  const bool greeted = SendFrame(*this, *commbuffer);
  commbuffer->Reset();

  // Keeps the latest operation beyond the loop, where it decides whether the exit is logged as a
  // termination.
  msint16 last = 0;
  while (greeted && !Terminated()) {
    const bool got = ReceiveFrameLogged(*this, *commbuffer, tid, "Thread (%ld) communication failure! (WAITFORRECEIVE)",
                                        "[tSockNumbering] Thread (%ld) disconnected prematurely.",
                                        &tSockNumbering::KeepWaiting, this);
    if (!got) break;
    commbuffer->ReadInt16(last);
    if (last == kOpNumbering) {
      msint16 cmd = 0;
      tString args;
      commbuffer->ReadInt16(cmd);
      commbuffer->ReadString(args);
      commbuffer->Reset();
      std::string text = args.Str(), reply;
      msint16 rc;
      // Commands 14 to 26 pass; 13 or 27 gets -52, and the connection stays open for the next
      // request.
      if (cmd < 14 || cmd > 26) {
        // Only numbering is served here: the lock-server commands stay on
        // the lock service, which releases what its peers hold.
        reply = "UNKNOW LOCKCOMMAND " + std::to_string(cmd);
        rc = kUnknownOp;
      } else {
        rc = command(cmd, NumberingArguments(cmd, owner, text), reply);
      }
      // A refusal by the numbering itself still has code 0 here, with its own code in the text:
      // creating a key without a value gives 0 and "-2".
      commbuffer->WriteRet(rc);
      commbuffer->WriteString(reply.c_str());
    } else if (last == kOpEnd) {
      // The loop goes on after 254, so a client may still send commands until it closes the
      // connection.
      msprintf(msTr("[tSockNumbering] End ZixClient Thread (%ld)\n"), tid);
      commbuffer->Rewind();  // the request goes back unchanged
    } else {
      tString t;
      t.sprintf(msTr("[tSockNumbering::Execute] Unknow Operation 0x(%X) - Thread (%ld)\n"), unsigned(last), tid);
      LogError(t.Str(), false, eSysMsgWarning, true);
      // Drops the rest of the unknown request so that the reply holds the code alone.
      commbuffer->Reset();
      commbuffer->WriteRet(kUnknownOp);
    }
    const int len = commbuffer->Length();
    if (!SendFrame(*this, *commbuffer)) {
      tString t;
      t.sprintf(msTr("Thread (%ld) communication failure! (SEND %i of %i)"), tid, 0, len);
      LogError(t.Str(), false, eSysMsgError, true);
      break;
    }
  }
  std::string released;
  // Takes the same route as the client's commands, so on a slave the release reaches the master.
  // It also runs when the greeting could not be sent.
  command(22, NumberingArguments(22, owner, hello.dsn.Str()), released);  // every value still held goes free
  if (last != kOpEnd) msprintf(msTr("Exit tSockNumbering Thread (%ld) [TERMINATED]\n"), tid);
  return 1;
}
