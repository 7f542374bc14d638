// Requests 46 and 38: a stored procedure called with typed inputs, its
// outputs returned typed; whether a procedure exists.
#include <cstdio>

#include "lib_base/translate.h"
#include "lib_common/commbuffer.h"
#include "lib_common/errorlog.h"
#include "lib_common/opcodes.h"
#include "lib_velmorix/core/auditclient.h"
#include "lib_velmorix/core/dbpulse.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/session/dbserver.h"

using velmorix::tString;

// Reads the name and typed inputs, runs the procedure and writes the outputs back, each with its
// type byte. Alongside, it builds a readable text of the call, such as "-- CALL P ('A',5) RETURN
// (7)", which serves the trace, the error log and the audit.
void tDBServer::ROP_SPEXEC() {
  const char* routine = "tDBServer::ROP_SPEXEC";
  tString name;
  msint16 count = 0;
  ReadText(name);
  commbuffer->ReadInt16(count);
  tAutoArray<tDATAField> inputs, outputs;
  tString call;
  call.sprintf("-- CALL %s (", name.Str());
  for (int i = 0; i < count && !commbuffer->ReadFailed(); ++i) {
    msbyte type = 0;
    commbuffer->ReadByte(type);
    switch (type) {
      case 'A':
      case 'D': {
        tString v;
        ReadText(v);
        // Dates travel the same way as text here: both become a character field exactly as long as
        // the value.
        auto* f = new tCharField("", 'C', v.Len());
        f->SetText(v.Str());
        inputs.Add(f);
        call << "'" << v << "'";
        break;
      }
      case 'F': {
        msdouble v = 0;
        commbuffer->ReadDouble(v);
        inputs.Add(new tNumericField("", 'N', 15, 0, v));
        // The text shows no decimals, so 12.7 is logged as 13; the field above is built from the
        // unrounded value.
        call << tString().sprintf("%.0f", v);
        break;
      }
      case 'L': {
        // A logical reaches the procedure as its one character.
        msbyte v = 0;
        commbuffer->ReadByte(v);
        const char text[2] = {char(v), '\0'};
        auto* f = new tCharField("", 'C', 1);
        f->SetText(text);
        inputs.Add(f);
        call << "'" << text << "'";
        break;
      }
      default:
        break;
    }
    if (i + 1 < count) call << ",";
  }
  call << ")";
  // Checked after the last input has been read and before anything touches the database, so an
  // incomplete request never runs the procedure.
  if (!RequestReady()) return;
  // Marks the session as being inside this procedure; the mark is taken back after the call, on
  // success and failure alike.
  if (pDbProperties) pDbProperties->setInProc(name.Str());
  pDbConnection->AutoCommitEnd();
  pDbConnection->ClearError();
  if (pDbConnection->IsTraced()) pDbConnection->StartTrace(routine);
  msint16 rc;
  {
    // A long call keeps the client informed.
    tDBAutoPulse pulse(PulseSession());
    // The pulse lives for this block alone, so it has ended before the reply is written.
    rc = pDbConnection->SPExec(name.Str(), inputs, outputs);
  }
  pDbConnection->AutoCommitStart();
  if (pDbProperties) pDbProperties->setInProc(nullptr);
  // The sign tells the outcomes apart. A negative code is the whole reply; otherwise the reply
  // opens with the number of outputs, which can be 0.
  if (rc < 0) {
    commbuffer->WriteRet(rc);
    call << " FAILED.";
    LogError(call.Str(), false, eSysMsgInfo, false);
  } else {
    call << " RETURN (";
    commbuffer->WriteInt16(msint16(outputs.Count()));
    for (int i = 0; i < outputs.Count(); ++i) {
      tDATAField* f = outputs.Get(i);
      if (i) call << ",";
      // The type goes first because it decides how the value after it is read: a string for C, a
      // double for the rest.
      commbuffer->WriteByte(msbyte(f->Type()));
      if (f->Type() == 'C') {
        tString v(static_cast<const char*>(f->ContentPtr()));
        v.Trim();
        commbuffer->WriteString(v);
        call << "'" << v << "'";
      } else if (f->Type() == 'I') {
        // The content pointer is untyped, so the cast must match the field type. An integer is
        // widened to a double for sending but still announced as I.
        const msint v = *static_cast<const msint*>(f->ContentPtr());
        commbuffer->WriteDouble(msdouble(v));
        call << tString().sprintf("%i", int(v));
      } else {
        const double v = *static_cast<const double*>(f->ContentPtr());
        commbuffer->WriteDouble(v);
        call << tString().sprintf("%.0f", v);
      }
    }
    call << ")";
  }
  if (pDbConnection->IsTraced()) pDbConnection->TraceQuery(call.Str());
  // After the reply, whatever the outcome; a failure never changes it.
  if (audit_log && audit_level > 1 && audit_procexec && AuditClientConn) {
    const tString user(audit_user);
    // The audited text already includes the outputs or the FAILED mark, which is why the entry is
    // written this late.
    const msint16 arc = AuditClientConn->WriteAudit("X", "", 0, "", call.Str(), GetAuditUserId(),
                                                   user.Str(), nullptr);
    AuditFailure(arc, "tDBServer:ROP_SPEXEC", true);
  }
}

void tDBServer::ROP_SPEXIST() {
  tString name;
  ReadText(name);
  if (!RequestReady()) return;
  const msboolean exists = pDbConnection->SPExist(name.Str());
  if (IsTraced()) {
    sTraceMsg += "-- Stored Procedure ";
    sTraceMsg += name;
    sTraceMsg += exists ? " [EXISTS]" : "[NOT EXISTS]";
  }
  // A missing procedure is answered with the same code as an unknown table.
  commbuffer->WriteRet(exists ? 0 : UNKNOWN_FILE);
}
