// Stored procedures on Tibero (an anonymous block built from the user's
// argument catalogue, over OCI or ODBC; Oracle's goes through the OCI
// describe call or the ODBC procedure call), bind markers, the round-trip
// ping and ending a session this server opened.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "lib_base/critsec.h"
#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/drivers/oracle/oracleconnection.h"
#include "lib_velmorix/drivers/oracle/oraclestmt.h"
#include "lib_velmorix/odbc/odbcstatement.h"

using velmorix::tString;

namespace {
// Builds and runs a procedure call from the catalogue, checks the connection by ping and
// disconnects recorded sessions. For a call, TiberoSPExec turns each catalogue argument into one
// placeholder and one field, and the same list of fields is then bound by position, through
// ExecBlockOverODBC or a tOracleStmt, so returned values land in the caller's fields. Names and
// session ids that become part of the command text are checked first, while catalogue lookups bind
// theirs. The direct pings share one statement held in pingStmt.
const char* kSPExec = "tOracleConnection::SPExec";

// Runs a procedure's block over ODBC with each field bound in place: the
// inputs as values, the outputs (the fields of `output`) for the values the
// block returns, each output's indicator telling NULL from a value.
bool ExecBlockOverODBC(tOracleConnection* conn, const char* block,
                       const std::vector<tDATAField*>& fields, tAutoArray<tDATAField>& output) {
  tODBCStatement st(conn);
  if (!st.Open(false)) {
    conn->PushError(&st, kSPExec, block, st.rc, true, nullptr);
    return false;
  }
  // ODBC keeps the address of each indicator and uses it at execution, so the vector gets its full
  // size here and must not grow or go away before the block has run.
  std::vector<SQLLEN> ind(fields.size());
  for (size_t i = 0; i < fields.size(); ++i) {
    tDATAField* f = fields[i];
    bool out = false;
    // A field counts as an output when the very same object is in output; names are not compared.
    for (msint o = 0; o < output.Count() && !out; ++o) out = output.Get(o) == f;
    const bool number = f->Type() == 'N';
    // Numbers travel as 8-byte doubles. An input text is read up to its terminating zero, and the
    // buffer size given below leaves room for that zero: a length of 255 gives 256 bytes.
    ind[i] = number ? 8 : (out ? 0 : SQL_NTS);
    const SQLRETURN r = st.BindParameter(
        SQLUSMALLINT(i + 1), out ? SQL_PARAM_OUTPUT : SQL_PARAM_INPUT,
        number ? SQL_C_DOUBLE : SQL_C_CHAR, number ? SQL_DOUBLE : SQL_VARCHAR,
        number ? 8 : SQLULEN(f->Len()), 0, f->ContentPtr(), number ? 8 : SQLLEN(f->Len() + 1),
        &ind[i]);
    if (r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) {
      conn->PushError(&st, kSPExec, block, r, true, nullptr);
      return false;
    }
  }
  st.sSQLStatement = block;
  st.rc = _SQLPrepare(st.hstmt, (SQLCHAR*)block, SQL_NTS);
  if (st.rc != SQL_ERROR) st.rc = _SQLExecute(st.hstmt);
  if (st.rc == SQL_ERROR) {
    conn->PushError(&st, kSPExec, block, st.rc, true, nullptr);
    return false;
  }
  // Only outputs take over the indicator; those of the inputs stay as they were.
  for (size_t i = 0; i < fields.size(); ++i)
    for (msint o = 0; o < output.Count(); ++o)
      if (output.Get(o) == fields[i]) fields[i]->indicator = ind[i];
  return true;
}

// Digits and commas only: the id goes into the command text.
bool SessionIdText(const char* id) {
  if (!id || !*id) return false;
  for (const char* p = id; *p; ++p)
    if (!isdigit(static_cast<unsigned char>(*p)) && *p != ',') return false;
  return true;
}
}  // namespace

// Markers count from 1 while n counts from 0, so 0 gives ":1". The text lives in a member that the
// next call overwrites: use or copy it before then.
const char* tOracleConnection::GetBindVar(msint n) {
  snprintf(cBindVar, sizeof(cBindVar), ":%d", int(n + 1));
  return cBindVar;
}

msint16 tOracleConnection::TiberoSPExec(const char* name, tAutoArray<tDATAField>& input,
                                        tAutoArray<tDATAField>& output) {
  if (!CheckSqlName(name, kSPExec)) return kCommandFailed;
  // The catalogue keeps unquoted names in upper case, so the lookups bind the raised name; the
  // block uses the name as given.
  tString up(name);
  up.Upper();
  tString q("SELECT OBJECT_NAME FROM USER_PROCEDURES WHERE OBJECT_NAME = ");
  q << GetBindVar(0);
  if (!Exists(q.Str(), kSPExec, up.Str())) {
    tString t;
    t.sprintf(msTr("Stored Procedure %s not found."), name);
    PushZixError(kCommandFailed, kSPExec, t.Str(), nullptr, true);
    return kCommandFailed;
  }
  tString block("begin ");
  block << name << "(";
  std::vector<tDATAField*> bound;
  tString a("SELECT ARGUMENT_NAME, CAST ( DATA_TYPE AS VARCHAR(64) ), IN_OUT, DATA_LENGTH, "
            "DATA_PRECISION, DATA_SCALE, POSITION FROM USER_ARGUMENTS WHERE OBJECT_NAME = ");
  // Markers and fields are matched purely by order, so the rows must come in argument order.
  a << GetBindVar(0) << " ORDER BY POSITION";
  std::unique_ptr<tStatement> args(Query(a.Str(), kSPExec, up.Str()));
  // p numbers every argument, next only the inputs taken. With IN, OUT, IN the block becomes
  // "begin NAME(:1,:2,:3); end;" and the third argument takes input 1, counted from 0.
  msint next = 0, p = 0;
  auto refuse = [&](const char* fmt, const char* x, const char* y) {
    tString t;
    t.sprintf(msTr(fmt), x, y);
    PushZixError(kCommandFailed, kSPExec, t.Str(), nullptr, true);
    return msint16(-41);
  };
  while (args && args->FieldCount() >= 3 && args->Fetch()) {
    tString arg = args->FieldAsString(0), type = args->FieldAsString(1), dir = args->FieldAsString(2);
    arg.Trim();
    type.Trim();
    dir.Trim();
    if (p++ > 0) block << ",";
    block << ":" << itostrz(p);
    tDATAField* f;
    // A direction that contains OUT gets a new field in output and uses up no input.
    if (dir.Pos("OUT") >= 0) {
      if (type.Pos("CHAR") >= 0)
        f = new tCharField(arg.Str(), 'C', 255, 0);
      else if (type.Pos("NUM") >= 0)
        f = new tNumericField(arg.Str(), 'N', 8, 0);
      else
        return refuse("Unsupported Output Param (%s) as (%s).\n", arg.Str(), type.Str());
      output.Add(f);
    } else {
      if (next >= input.Count()) {
        tString t;
        t.sprintf(msTr("Insufficient number of parameters (%i)."), input.Count());
        PushZixError(kCommandFailed, kSPExec, t.Str(), nullptr, true);
        return -41;
      }
      // VARCHAR2 gives 'C' and NUMBER gives 'N'; a type with neither word, such as DATE, is
      // refused.
      char want = type.Pos("CHAR") >= 0 ? 'C' : type.Pos("NUM") >= 0 ? 'N' : 0;
      if (!want) return refuse("Unsupported Input Param (%s) as (%s).\n", arg.Str(), type.Str());
      f = input.Get(next++);
      if (f->Type() != want) {
        tString t;
        t.sprintf(msTr("Invalid parameter type (%c - %c)"), f->Type(), want);
        PushZixError(kCommandFailed, kSPExec, t.Str(), nullptr, true);
        return -41;
      }
    }
    bound.push_back(f);
  }
  block << "); end;";
  // The fields themselves are bound, so the values the block returns land in them.
  if (bOracleODBC) return ExecBlockOverODBC(this, block.Str(), bound, output) ? 0 : kCommandFailed;
  tOracleStmt st(this);
  msboolean ok = st.ExecBlock(block.Str(), bound, kSPExec);
  st.Close();
  return ok ? 0 : kCommandFailed;
}

msint16 tOracleConnection::SPExec(const char* name, tAutoArray<tDATAField>& input,
                                  tAutoArray<tDATAField>& output) {
  // This test comes first, so from here only ODBC connections reach TiberoSPExec.
  if (!bOracleODBC) return tDBConnection::SPExec(name, input, output);
  if (bIsTibero) return TiberoSPExec(name, input, output);
  std::unique_ptr<tStatement> st(GetNewStatement());
  return st->SPExec(name, sOraOwner.Str(), input, output);
}

namespace {
constexpr const char* kPingQuery = "SELECT 1 FROM DUAL";
}

msboolean tOracleConnection::PingRun() {
  // Made on the first ping and kept, so later pings reuse the statement.
  if (!pingStmt) {
    auto st = std::make_unique<tOracleStmt>(this);
    st->KeepHandle();
    pingStmt = std::move(st);
  }
  // A failed execution closes the statement, and with it the handle.
  return pingStmt->Execute(kPingQuery, "tOracleConnection::Ping", true, false);
}

msint tOracleConnection::Ping() {
  if (bOracleODBC) return PingOnce(kPingQuery);
  if (PingRun()) return 0;
  // A failure that left no error code must still not answer 0, which means success.
  return iLastError != 0 ? iLastError : kCommandFailed;
}

msuint tOracleConnection::Ping(msuint count) {
  if (bOracleODBC) return PingWith(kPingQuery, count);
  // Also keeps the division below from having a zero divisor.
  if (count == 0) return 0;
  tMSTimer timer;
  timer.Start();
  for (msuint i = 0; i < count; ++i) PingRun();
  // The average per ping, cut to a whole number: an Elapsed of 0.25 over 100 pings gives 2.5 and
  // returns 2. Failed pings count as well.
  return msuint(1000.0 * timer.Elapsed() / count);
}

msint tOracleConnection::KillInDatabase(tString& id) {
  if (id.Len() == 0) return kCommandFailed;
  // Only a session a connection of this server opened, named by its numbers.
  if (!SessionIdText(id.Str()) || !OracleSessionRecorded(id.Str())) {
    tString t;
    t.sprintf(msTr("Session [%s] was not opened by this server.\n"), id.Str());
    PushZixError(kCommandFailed, "tOracleConnection::KillInDatabase", t.Str(), nullptr, true);
    return kCommandFailed;
  }
  // The record check above needs the whole id, but the command takes only session and serial
  // number. Everything from the last comma on is dropped: "12,345,6" becomes "12,345". An id
  // without a comma stays whole.
  tString cut(id);
  int comma = -1;
  for (int i = 0; i < cut.Len(); ++i)
    if (cut[i] == ',') comma = i;
  if (comma > 0) cut = cut.Copy(0, comma);
  tString t("[INFO] ");
  tString m;
  m.sprintf(msTr("[tOracleConnection::KillInDatabase] Dropping Database Connection %s\n"), cut.Str());
  t << m;
  // Logged before the command runs, so an attempt that fails leaves its trace too.
  LogError(t.Str(), false, eSysMsgInfo, true);
  tString q("ALTER SYSTEM DISCONNECT SESSION '");
  q << cut << "' IMMEDIATE";
  return Exec(q.Str(), "tOracleConnection::KillInDatabase") ? 0 : kCommandFailed;
}
