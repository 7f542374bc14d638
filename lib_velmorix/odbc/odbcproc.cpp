// Stored procedures over ODBC: the catalogue describes the parameters, the
// call escape "{ call owner.name(?,...) }" runs it, inputs come from the
// caller's fields and outputs land in new fields once the results are drained.
#include "lib_velmorix/odbc/odbcproc.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "lib_base/console.h"
#include "lib_base/translate.h"
#include "lib_velmorix/odbc/odbcstatement.h"

using velmorix::tString;

namespace {
// The cast matters: a byte above 127 in a signed char would reach isalpha as a negative value,
// which the C library leaves undefined.
bool IdentStart(char c) {
  return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '@';
}
// Digits, '$' and '#' are taken after the first character. Blanks, quotes, dots and parentheses
// are refused, so a name that passes stays a single token of the call text.
bool IdentChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#' ||
         c == '@';
}

// The driver's escape for catalogue patterns, asked only when a name holds a
// '_'; "" when there is none to ask for or the driver gives none.
std::string PatternEscape(void* hdbc, const std::string& name, const std::string& schema) {
  // A '%' needs no test here, since a name that OdbcValidProcName accepts holds none.
  if (name.find('_') == std::string::npos && schema.find('_') == std::string::npos) return "";
  if (!_SQLGetInfo || !hdbc) return "";
  char buf[16] = {};
  SQLSMALLINT len = 0;
  // The buffer is zeroed and its last byte is withheld from the driver, so buf ends with a NUL
  // even when the escape fills what was offered.
  const SQLRETURN r = _SQLGetInfo(hdbc, SQL_SEARCH_PATTERN_ESCAPE, buf, sizeof buf - 1, &len);
  if ((r != SQL_SUCCESS && r != SQL_SUCCESS_WITH_INFO) || len <= 0) return "";
  return buf;
}

// Puts the escape before '_' and '%', and before the escape's own first character, which would
// otherwise act on what follows it. With the escape "\", GET_ITEM becomes GET\_ITEM and no longer
// matches GETXITEM. An empty escape returns the text as it came, and '_' then still matches any
// character.
std::string LiteralPattern(const std::string& text, const std::string& esc) {
  if (esc.empty()) return text;
  std::string out;
  for (char c : text) {
    if (c == '_' || c == '%' || esc.find(c) == 0) out += esc;
    out += c;
  }
  return out;
}
}  // namespace

// The first character is tested before the length is taken, which also refuses an empty name,
// because its first character is the NUL. Accepted names are 1 to 128 characters long.
bool OdbcValidProcName(const char* name) {
  if (!name || !IdentStart(name[0])) return false;
  size_t n = std::strlen(name);
  if (n > 128) return false;
  for (size_t i = 1; i < n; ++i)
    if (!IdentChar(name[i])) return false;
  return true;
}

// A null or empty owner is valid and means that the call names none. Otherwise the closing dot is
// required, because owner and name are joined without a separator: "dbo." passes, "dbo" and "." do
// not. The limit of 129 is a name of 128 plus the dot.
bool OdbcValidOwner(const char* owner) {
  if (!owner || !*owner) return true;
  size_t n = std::strlen(owner);
  if (owner[n - 1] != '.' || n < 2 || n > 129) return false;
  std::string id(owner, n - 1);
  return OdbcValidProcName(id.c_str());
}

// Works in steps that build on each other: direction, then letter type, then C type and lengths.
// The catalogue length is clamped before it is narrowed to int16, while catalog_len keeps the full
// figure: 40000 gives a param_iLen of 32767 and a catalog_len of 40000.
tODBCParam::tODBCParam(const char* n, double iot, double dtt, double len)
    : name(n && *n ? n : "Result"),
      param_io(msint16(iot)),
      param_type(0),
      param_dbtype(msint16(dtt)),
      param_iLen(msint16(len > 32767 ? 32767 : len < -32768 ? -32768 : len)),
      param_oLen(0),
      param_ctype(0),
      is_result(false),
      retLen(0) {
  switch (param_io) {
    case SQL_RESULT_COL:
      param_io = SQL_PARAM_OUTPUT;
      break;
    case SQL_RETURN_VALUE:
      is_result = true;
      param_io = SQL_PARAM_OUTPUT;
      break;
    // With no direction from the catalogue, the name decides, ignoring case and one leading '@':
    // "@IN_CODE" becomes an input, "TOTAL" an output.
    case SQL_PARAM_TYPE_UNKNOWN: {
      const char* p = name.Str();
      if (*p == '@') ++p;
      param_io = strncasecmp(p, "IN_", 3) == 0 ? SQL_PARAM_INPUT : SQL_PARAM_OUTPUT;
      break;
    }
    default:
      break;
  }
  // Taken after the switch above, so result columns and return values already count as outputs.
  bool out = param_io == SQL_PARAM_OUTPUT || param_io == SQL_PARAM_INPUT_OUTPUT;
  switch (param_dbtype) {
    case SQL_CHAR: case SQL_VARCHAR: case SQL_LONGVARCHAR: case SQL_BIT: case SQL_WCHAR:
    case SQL_WVARCHAR:
      param_type = 'C';
      break;
    // Whole numbers travel differently by direction: an output lands in a 4-byte SQL_C_LONG, while
    // an input is expected as an 8-byte double, so the caller must pass an 'N' field for it.
    case SQL_INTEGER: case SQL_SMALLINT: case SQL_BIGINT: case SQL_TINYINT:
      if (out) {
        param_type = 'I';
        param_iLen = 4;
      } else {
        param_type = 'N';
        param_iLen = 8;
      }
      break;
    case SQL_NUMERIC: case SQL_DECIMAL: case SQL_FLOAT: case SQL_REAL: case SQL_DOUBLE:
      param_type = 'N';
      param_iLen = 8;
      break;
    case 9: case 10: case 11: case 91: case 92: case 93:
      param_type = 'J';
      break;
    // The type stays 0 and the object is still built. Such an output is refused later, in the
    // switch of SPExec.
    default:
      msprintf(msTr("[tODBCParam::tODBCParam] Unknown ODBC ParamType %i\n"), int(param_dbtype));
  }
  switch (param_type) {
    case 'C': param_ctype = SQL_C_CHAR; break;
    case 'I': param_ctype = SQL_C_LONG; break;
    case 'J': param_ctype = SQL_C_TIMESTAMP; break;
    case 'N': param_ctype = SQL_C_DOUBLE; break;
    default: break;
  }
  retLen = param_iLen;
  catalog_len = len;
  // The limit is one below the int16 maximum because the next step adds a byte for the NUL: a
  // length of 32767 would need 32768, which an int16 cannot hold.
  out_too_long = param_type == 'C' && (out || is_result) && len > 32766;
  if (out || is_result) {
    // The output buffer of a text has room for its NUL: 20 characters give 21. Inputs keep an
    // output length of 0.
    param_oLen = msint16(param_iLen + (param_type == 'C' ? 1 : 0));
    if (is_result) param_iLen = 0;
  }
}

// The caller owns the new object; DescribeSPParams puts it into a unique_ptr at once.
tODBCParam* tODBCStatement::GetSPParam(const char* name, double io, double type, double len) {
  return new tODBCParam(name, io, type, len);
}

// Fills params in the order of the catalogue rows, which SPExec then uses as the order of the
// markers. The owner must be empty or end with its dot, as SPCallAllowed ensures. On success the
// handle stays open on the catalogue result, and the next Open frees it.
msboolean tODBCStatement::DescribeSPParams(const char* name, const char* owner,
                                           std::vector<std::unique_ptr<tODBCParam>>& params) {
  const char* routine = "tODBCStatement::SPExec";
  if (!Open(false)) {
    Report("tODBCStatement::SPExec (_SQLProcedureColumns)", name, rc, true);
    return false;
  }
  tAutoRunningStmt running(this);
  std::string schema(owner ? owner : "");
  // Drops the closing dot, "dbo." to "dbo", since the catalogue knows the bare schema name.
  if (!schema.empty()) schema.pop_back();
  // The catalogue takes both names as patterns, where '_' is any character:
  // escaped, so that no other procedure's parameters are described.
  const std::string esc = PatternEscape(pDbConn->GetHandle(), name, schema);
  schema = LiteralPattern(schema, esc);
  const std::string proc = LiteralPattern(name, esc);
  // An empty owner is passed as a null pointer, which leaves the schema unrestricted; an empty
  // string would ask for procedures without a schema.
  rc = _SQLProcedureColumns(hstmt, nullptr, 0,
                            schema.empty() ? nullptr : (SQLCHAR*)schema.c_str(),
                            SQLSMALLINT(schema.size()), (SQLCHAR*)proc.c_str(),
                            SQLSMALLINT(proc.size()), nullptr, 0);
  if (rc == SQL_ERROR) {
    Report("tODBCStatement::SPExec (_SQLProcedureColumns)", name, rc, true);
    Close();
    return false;
  }
  SQLSMALLINT ncols = 0;
  rc = _SQLNumResultCols(hstmt, &ncols);
  if (rc == SQL_ERROR || ncols <= 0) {
    // Nothing was run: that is no success.
    tString t;
    t.sprintf(msTr("Stored procedure [%s] could not be described."), name);
    pDbConn->PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
    Close();
    return false;
  }
  if (!BindCols(ncols)) {
    Close();
    return false;
  }
  // Catalogue columns by their place in the result: a column the binding
  // removed must not shift the ones after it.
  auto kept = [&](int described) {
    // Turns a zero-based catalogue position into an index among the kept fields, or -1 when that
    // column was removed. If column 1 was removed, position 3 becomes 2, because just columns 0
    // and 2 stand before it.
    if (described >= ncols || pStmtMappedFields[described] <= 0) return -1;
    int k = 0;
    for (int i = 0; i < described; ++i) k += pStmtMappedFields[i] > 0;
    return k;
  };
  const int colName = kept(3), colType = kept(4), colData = kept(5), colLen = kept(8);
  if (colName < 0 || colType < 0 || colData < 0 || colLen < 0) {
    tString t;
    t.sprintf(msTr("Stored procedure [%s] could not be described."), name);
    pDbConn->PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
    Close();
    return false;
  }
  params.clear();
  while (Fetch()) {
    std::unique_ptr<tODBCParam> p(GetSPParam(FieldAsPChar(colName), FieldAsDouble(colType),
                                             FieldAsDouble(colData), FieldAsDouble(colLen)));
    // The return value is left out because the call text has no marker for it; keeping it would
    // shift the number of each parameter after it.
    if (p->IsResult()) continue;
    params.push_back(std::move(p));
  }
  return true;
}

// Gives the caller's field for one input, or null after pushing an error. A text passed for a date
// is converted, and the new field takes its slot in the array, so a pointer kept to the old field
// is no longer valid.
tDATAField* tODBCStatement::SPInputField(tAutoArray<tDATAField>& input, int index, tODBCParam* p,
                                         const char* routine) {
  tDATAField* field = nullptr;
  if (index >= input.Count()) {
    pDbConn->PushZixError(kCommandFailed, routine, msTr("Insufficient number of parameters."),
                          nullptr, true);
    return nullptr;
  }
  field = input.Get(index);
  // Reads the date by position and stops a part at its first non-digit: "20240315" gives 2024, 3
  // and 15, while "202403" leaves the day as the new field had it.
  if (p->Type() == 'J' && field->Type() == 'C') {
    msint len = p->iLen() >= 25 ? p->iLen() : 24;
    auto* dt = new tDateTimeField("", 'J', len);
    const char* s = static_cast<const char*>(field->ContentPtr());
    auto num = [&](int at, int n) {
      int v = 0;
      for (int k = 0; k < n && s[at + k] >= '0' && s[at + k] <= '9'; ++k)
        v = v * 10 + (s[at + k] - '0');
      return v;
    };
    size_t sl = std::strlen(s);
    if (sl >= 4) dt->value.year = msint16(num(0, 4));
    if (sl >= 6) dt->value.month = msuint16(num(4, 2));
    if (sl >= 8) dt->value.day = msuint16(num(6, 2));
    // The old field goes last, because s points into its content until the parts have been read.
    input.Put(index, dt);
    delete field;
    field = dt;
  } else if (field->Type() != p->Type()) {
    // Other mismatches are refused, as the driver would read the content by the C type of the
    // parameter and not by that of the field.
    pDbConn->PushZixError(kCommandFailed, routine, msTr("Invalid parameter type."), nullptr,
                          true);
    return nullptr;
  }
  return field;
}

// The connection is tested first because the later refusals are pushed to it. The names are tested
// before anything is built, since they are written into the call text as they stand.
msboolean tODBCStatement::SPCallAllowed(const char* name, const char* owner, const char* routine) {
  if (!RequireConnection(routine)) return false;
  if (!OdbcValidProcName(name) || !OdbcValidOwner(owner)) {
    tString t;
    t.sprintf(msTr("Invalid stored procedure name [%s%s]."), owner ? owner : "", name ? name : "");
    pDbConn->PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
    return false;
  }
  // A procedure may write: a read-only connection runs none.
  if (pDbConn->bReadOnlyConn) {
    tString t;
    t.sprintf(msTr("Invalid statement execute due READONLY connection. STMT (%s)"), name);
    pDbConn->PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
    return false;
  }
  return true;
}

// Uses the handle twice, first for the catalogue and then for the call. Returns 0 or kQueryFailed.
// The output fields belong to the output array as soon as they are added, and those added before a
// failure stay in it. The params must live until the results are drained, because the driver
// writes lengths into them.
msint16 tODBCStatement::SPExec(const char* name, const char* owner, tAutoArray<tDATAField>& input,
                               tAutoArray<tDATAField>& output) {
  const char* routine = "tODBCStatement::SPExec";
  if (!SPCallAllowed(name, owner, routine)) return kQueryFailed;
  std::vector<std::unique_ptr<tODBCParam>> params;
  if (!DescribeSPParams(name, owner, params)) return kQueryFailed;
  tString text("{ call ");
  text << (owner ? owner : "") << name;
  // Frees the catalogue handle and opens one that still scans for escapes; with the scan off, the
  // driver would send the "{ call" braces to the server untranslated.
  if (!Open(true)) {
    Report("tODBCStatement::SPExec (Prepare)", text.Str(), rc, true);
    return kQueryFailed;
  }
  int nextInput = 0;
  std::vector<std::pair<tDATAField*, tODBCParam*>> outs;
  for (size_t i = 0; i < params.size(); ++i) {
    tODBCParam* p = params[i].get();
    // Builds the list marker by marker: owner "dbo.", name P and two parameters give "{ call
    // dbo.P(?,?", and the bracket and brace follow after the loop.
    text << (i == 0 ? "(" : "") << "?" << (i + 1 < params.size() ? "," : "");
    tDATAField* field = nullptr;
    if (p->IOType() == SQL_PARAM_OUTPUT || p->IOType() == SQL_PARAM_INPUT_OUTPUT) {
      if (p->OutputTooLong()) {
        tString t;
        t.sprintf(msTr("Output parameter %s is too long (%.0f bytes)."), p->Name(), p->CatalogLen());
        pDbConn->PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
        Close();
        return kQueryFailed;
      }
      switch (p->Type()) {
        case 'C': field = new tCharField(p->Name(), 'C', p->oLen()); break;
        case 'I': field = new tIntegerField(p->Name(), 'I', p->oLen()); break;
        case 'N': field = new tNumericField(p->Name(), 'N', p->oLen()); break;
        // Date outputs end here too: 'J' has no output field of its own.
        default: {
          tString t;
          t.sprintf(msTr("Unsupported Input Parameter %s Type %c\n"), p->Name(),
                    p->Type() ? p->Type() : '?');
          msprintf("%s", t.Str());
          pDbConn->PushZixError(kCommandFailed, routine, t.Str(), nullptr, true);
          Close();
          return kQueryFailed;
        }
      }
      output.Add(field);
      outs.emplace_back(field, p);
    } else {
      field = SPInputField(input, nextInput, p, routine);
      if (!field) {
        Close();
        return kQueryFailed;
      }
      // Inputs are counted apart from markers: with the parameters output, input, input, the
      // caller's fields 0 and 1 go to markers 2 and 3.
      ++nextInput;
      if (p->Type() == 'C') p->SetTextLen(std::strlen(static_cast<const char*>(field->ContentPtr())));
    }
    if (p->Type() == 'J') p->SetiLen(msint16(field->Len()));
    // Binding passes addresses, not values: the driver reads the content and retLen at execution
    // and writes outputs back to the same places.
    rc = BindParameter(SQLUSMALLINT(i + 1), p->IOType(), p->CType(), p->DBType(),
                       p->ColumnSize(), 0, field->ContentPtr(), p->oLen(),
                       reinterpret_cast<SQLLEN*>(&p->retLen));
    if (rc != SQL_SUCCESS) {
      Report("tODBCStatement::SPExec (SQLBindParameter)", nullptr, rc, true);
      Close();
      return kQueryFailed;
    }
  }
  if (!params.empty())
    text << ")";
  else
    text << GetEmptySPArg();
  text << " }";
  sSQLStatement = text;
  rc = _SQLPrepare(hstmt, (SQLCHAR*)text.Str(), SQL_NTS);
  if (rc == SQL_ERROR) {
    Report("tODBCStatement::SPExec (Prepare)", text.Str(), rc, true);
    Close();
    return kQueryFailed;
  }
  rc = _SQLExecute(hstmt);
  if (rc == SQL_ERROR) {
    Report("tODBCStatement::SPExec (Execute)", text.Str(), rc, true);
    Close();
    return kQueryFailed;
  }
  // A driver may deliver output values only after the last result has been passed, so the results
  // are skipped until none is left. The guard ends the loop for a driver that keeps announcing
  // more.
  if (_SQLMoreResults) {
    for (int guard = 0; guard < 100000; ++guard) {
      SQLRETURN m = _SQLMoreResults(hstmt);
      if (m == SQL_NO_DATA || m == SQL_ERROR || m == SQL_INVALID_HANDLE) break;
    }
  }
  // The indicator of each output tells a NULL (-1) from a value.
  for (auto& [field, param] : outs) field->indicator = param->retLen;
  return 0;
}

// Unlike SPExec, this leaves the statement open with its columns bound, ready for Fetch, and
// treats a call without result columns as a failure. The caller supplies the described parameters.
msint16 tODBCStatement::CallReturningRow(const char* name,
                                         std::vector<std::unique_ptr<tODBCParam>>& params,
                                         tAutoArray<tDATAField>& input, const char* routine,
                                         msboolean infoFails) {
  // With infoFails set, a success that carries a message counts as a failure as well.
  auto failed = [&](SQLRETURN r) {
    return r != SQL_SUCCESS && (infoFails || r != SQL_SUCCESS_WITH_INFO);
  };
  tString text("{ call ");
  text << name;
  if (!Open(true)) {
    Report(routine, text.Str(), rc, true);
    return kQueryFailed;
  }
  tAutoRunningStmt running(this);
  if (!params.empty()) {
    text << "(";
    int nextInput = 0, bound = 0;
    for (auto& up : params) {
      tODBCParam* p = up.get();
      // Pure outputs get neither a marker nor a number, so bound can lag behind the position in
      // params: for output, input the input is marker 1.
      if (p->IOType() != SQL_PARAM_INPUT && p->IOType() != SQL_PARAM_INPUT_OUTPUT) continue;
      // Every parameter that is bound gets its marker, input-output ones too.
      text << "?,";
      tDATAField* field = SPInputField(input, nextInput++, p, routine);
      if (!field) {
        Close();
        return kQueryFailed;
      }
      if (p->Type() == 'J') p->SetiLen(msint16(field->Len()));
      if (p->Type() == 'C' || p->Type() == 'V')
        p->SetTextLen(std::strlen(static_cast<const char*>(field->ContentPtr())));
      rc = BindParameter(SQLUSMALLINT(++bound), p->IOType(), p->CType(), p->DBType(),
                         p->ColumnSize(), 0, field->ContentPtr(), p->oLen(),
                         reinterpret_cast<SQLLEN*>(&p->retLen));
      if (failed(SQLRETURN(rc))) {
        Report(routine, text.Str(), rc, true);
        Close();
        return kQueryFailed;
      }
    }
    // Cuts the comma after the last marker, "(?,?," to "(?,?". When no parameter was bound the
    // text ends in "(", and the call becomes "P()".
    if (text[text.Len() - 1] == ',') text.SetLen(text.Len() - 1);
    text << ")";
  }
  text << "}";
  sSQLStatement = text;
  rc = _SQLExecDirect(hstmt, (SQLCHAR*)text.Str(), SQL_NTS);
  if (failed(SQLRETURN(rc))) {
    Report(routine, text.Str(), rc, true);
    Close();
    return kQueryFailed;
  }
  SQLSMALLINT ncols = 0;
  rc = _SQLNumResultCols(hstmt, &ncols);
  if (rc == SQL_ERROR || ncols <= 0) {
    pDbConn->PushZixError(kQueryFailed, routine, msTr("Failed to retrieve _SQLNumResultCols"),
                          nullptr, true);
    Close();
    return kQueryFailed;
  }
  if (!BindCols(ncols)) {
    Close();
    return kQueryFailed;
  }
  return 0;
}
