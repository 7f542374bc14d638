// Stored-procedure calls of the MySQL statement.
#include "lib_velmorix/drivers/mysql/mysqlstatement.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/drivers/mysql/mysqlconnection.h"
#include "lib_velmorix/odbc/odbcproc.h"

using velmorix::tString;

namespace {
// Output variables are one letter each.
constexpr int kMaxOutputs = 26;

// A backtick inside the name is doubled so that it cannot end the identifier: a name of three
// characters with one backtick comes out as six. The name must not be null.
tString QuoteIdent(const char* name) {
  tString q("`");
  for (const char* p = name; *p; ++p) {
    if (*p == '`') q << '`';
    q << *p;
  }
  q << '`';
  return q;
}
}  // namespace

msboolean tMySQLStmt::BlobBindTypes(msint16 kind, SQLSMALLINT& ctype, SQLSMALLINT& sqltype) {
  auto* conn = static_cast<tMySQLConnection*>(pDbConn);
  // Kind 11 is bound as character data whatever the setting. Other kinds follow bMemoAsBlob, so
  // the binding matches the column type, longblob or text.
  const bool text = kind == 11 || !conn->bMemoAsBlob;
  ctype = text ? SQL_C_CHAR : SQL_C_BINARY;
  sqltype = text ? SQL_LONGVARCHAR : SQL_LONGVARBINARY;
  return true;
}

// Returns SQL text that can stand directly as an argument or on the right of a SET. The field's
// own type picks the form, and paramType matters only for character fields: with J, 20240305 is
// wrapped in STR_TO_DATE.
tString tMySQLStmt::DataFieldToString(tDATAField* field, char paramType) {
  tString s;
  switch (field->Type()) {
    case 'C':
    case 'V': {
      const char* text = static_cast<const char*>(field->ContentPtr());
      if (paramType == 'J')
        s << "STR_TO_DATE(" << MySqlQuote(text) << ", '%Y%m%d')";
      else
        s << MySqlQuote(text);
      break;
    }
    case 'I':
      s.sprintf("%d", *static_cast<msint*>(field->ContentPtr()));
      break;
    case 'N':
    case 'R': {
      // Every digit the double holds: a procedure gets the value it was given.
      char buf[40];
      // Seventeen significant digits bring any double back unchanged, so 0.1 is written as
      // 0.10000000000000001. The longest result is about 24 characters and fits the buffer.
      std::snprintf(buf, sizeof buf, "%.17g", *static_cast<double*>(field->ContentPtr()));
      s << buf;
      break;
    }
    default:
      s << MySqlQuote(field->AsText().Str());
  }
  return s;
}

// The reverse of DataFieldToString, used for output values. Text that is no number becomes 0 in
// the numeric types.
void tMySQLStmt::StringToDataField(tDATAField* field, const char* text) {
  switch (field->Type()) {
    case 'I':
      *static_cast<msint*>(field->ContentPtr()) = msint(std::strtol(text, nullptr, 10));
      break;
    case 'N':
    case 'R':
      *static_cast<double*>(field->ContentPtr()) = std::strtod(text, nullptr);
      break;
    default: {
      auto* c = static_cast<char*>(field->ContentPtr());
      size_t n = std::strlen(text);
      // Longer text is cut to the field length, and the terminator goes after it, so the buffer
      // must hold Len() + 1 bytes. A negative length means no cut.
      if (field->Len() >= 0 && n > size_t(field->Len())) n = size_t(field->Len());
      std::memcpy(c, text, n);
      c[n] = '\0';
    }
  }
}

// The caller owns the new field. For an unsupported type the result is null, and SPExec still
// passes the variable but does not select it.
tDATAField* tMySQLStmt::CreateDataField(const tODBCParam* p) {
  switch (p->Type()) {
    case 'C':
    case 'V':
      return new tCharField(p->Name(), p->Type(), p->oLen());
    case 'I':
      return new tIntegerField(p->Name(), 'I', p->oLen());
    case 'N':
    case 'R':
      return new tNumericField(p->Name(), p->Type(), p->oLen(), 0);
    default:
      msprintf(msTr("Unsupported Input Parameter %s Type %c\n"), p->Name(), p->Type());
      return nullptr;
  }
}

// MySQL returns outputs through session variables, so the work takes three steps on one
// connection: SET the variables, call the procedure, then select the variables into new fields
// added to outputs. Returns 0 on success and kQueryFailed otherwise.
msint16 tMySQLStmt::SPExec(const char* name, const char* /*owner*/,
                           tAutoArray<tDATAField>& inputs, tAutoArray<tDATAField>& outputs) {
  const char* routine = "tMySQLStmt::SPExec";
  if (!RequireConnection(routine)) return kQueryFailed;
  auto* conn = static_cast<tMySQLConnection*>(pDbConn);
  tString schema = conn->GetSchema();
  tString owner(schema);
  if (owner.Len()) owner << ".";
  if (!SPCallAllowed(name, owner.Str(), routine)) return kQueryFailed;
  std::vector<std::unique_ptr<tODBCParam>> params;
  // The ODBC driver takes no schema: the catalogue is searched in the
  // current database, the one the call names.
  if (!DescribeSPParams(name, nullptr, params)) return kQueryFailed;
  Close();

  // Arguments: inputs as literals, outputs as variables; an input-output
  // variable starts with its input value.
  tString call("{ call ");
  if (schema.Len()) call << QuoteIdent(schema.Str()) << ".";
  call << QuoteIdent(name) << "(";
  tString select(" select ");
  std::vector<tString> presets;
  // nextInput walks through the caller's inputs, nextVar picks the variable letter, and selected
  // counts the outputs that will be read back.
  int nextInput = 0, nextVar = 0, selected = 0;
  bool first = true;
  for (auto& up : params) {
    tODBCParam* p = up.get();
    tString arg;
    if (p->IOType() == SQL_PARAM_OUTPUT || p->IOType() == SQL_PARAM_INPUT_OUTPUT) {
      if (nextVar >= kMaxOutputs) {
        pDbConn->PushZixError(kQueryFailed, routine,
                              msTr("Too many output parameters (26 at most)."), nullptr, true);
        return kQueryFailed;
      }
      tString var("@");
      // The letter follows the counter: 0 gives @a and 25 gives @z, which is why kMaxOutputs is
      // 26.
      var << char('a' + nextVar++);
      if (p->IOType() == SQL_PARAM_INPUT_OUTPUT && nextInput < inputs.Count()) {
        tString set("SET ");
        set << var << " = " << DataFieldToString(inputs.Get(nextInput++), p->Type());
        presets.push_back(set);
      } else {
        // User variables live as long as the session, so one left by an earlier call is reset to
        // NULL here. An input-output parameter with no input left starts from NULL as well.
        tString set("SET ");
        set << var << " = NULL";
        presets.push_back(set);
      }
      arg = var;
      if (tDATAField* out = CreateDataField(p)) {
        outputs.Add(out);
        select << (selected++ ? "," : "") << var;
      }
    } else if (nextInput < inputs.Count()) {
      arg = DataFieldToString(inputs.Get(nextInput++), p->Type());
    } else {
      // A parameter without a supplied value is left out of the call. That is why commas depend on
      // first and not on the loop position.
      continue;
    }
    call << (first ? "" : ",") << arg;
    first = false;
  }
  call << ") }";

  // A separate statement can do this because the variables belong to the session, not to the
  // statement. All of them must be set before the call runs.
  for (auto& set : presets) {
    tMySQLStmt st(pDbConn);
    if (!st.Execute(set.Str(), routine, true, false)) return kQueryFailed;
  }
  // Reports before closing, since ODBC keeps the diagnostics on the statement handle.
  auto fail = [&](const char* what, const tString& text) {
    tString r("tODBCStatement::SPExec (");
    r << what << ")";
    Report(r.Str(), text.Str(), rc, true);
    Close();
    return kQueryFailed;
  };
  if (!Open(true)) return fail("_SQLPrepare", call);
  sSQLStatement = call;
  {
    tAutoRunningStmt running(this);
    rc = _SQLPrepare(hstmt, (SQLCHAR*)call.Str(), SQL_NTS);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return fail("_SQLPrepare", call);
    rc = _SQLExecute(hstmt);
    // ODBC may answer SQL_NO_DATA when an update or delete touched no rows, so it is not an error
    // here.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO && rc != SQL_NO_DATA)
      return fail("_SQLExecute", call);
    // A procedure can return several results, and MySQL takes no new command on the connection
    // until they are consumed. The select below depends on this. The function pointer is tested
    // because the entry point may be absent.
    if (_SQLMoreResults)
      while (true) {
        SQLRETURN r = _SQLMoreResults(hstmt);
        if (r == SQL_NO_DATA || r == SQL_ERROR || r == SQL_INVALID_HANDLE) break;
      }
  }
  Close();
  // A procedure without outputs has nothing to select: it ran, that is all.
  if (selected == 0) return 0;
  if (!Open(true)) return fail("_SQLPrepare", select);
  sSQLStatement = select;
  rc = _SQLPrepare(hstmt, (SQLCHAR*)select.Str(), SQL_NTS);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return fail("_SQLPrepare", select);
  rc = _SQLExecute(hstmt);
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return fail("_SQLExecute", select);
  SQLRETURN fetched = _SQLFetch(hstmt);
  if (fetched == SQL_SUCCESS || fetched == SQL_SUCCESS_WITH_INFO) {
    // The caller's array may already hold fields, and the new ones sit at its end. With 5 fields
    // in total and 2 selected, base is 3, so columns 1 and 2 fill fields 3 and 4.
    int base = outputs.Count() - selected;
    for (int n = 0; n < selected; ++n) {
      tString text;
      // Result columns count from 1, fields from 0. If no data is delivered, the field keeps the
      // value it was created with.
      if (GetBlobData(msint16(n + 1), text)) StringToDataField(outputs.Get(base + n), text.Str());
    }
  }
  Close();
  return 0;
}
