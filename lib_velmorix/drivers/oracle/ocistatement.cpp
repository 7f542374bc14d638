/*
 * Drives one OCI statement handle from SQL text to fetched rows. Open allocates the handle, Parse
 * prepares a text on it and Exec runs it, while Execute does all of this in one call. For a query,
 * AssignFields describes the selected columns into records and a code list; BindCols then turns
 * those into defines that point at the records and the record buffer, and Fetch fills them in
 * place. Records and buffer must therefore stay where they are until the last fetch. Error texts
 * come from the client's error handle, and the client's transaction flag decides whether an
 * execution commits.
 */
#include "lib_velmorix/drivers/oracle/ocistatement.h"

#include <cstdio>
#include <cstring>

#include "lib_base/translate.h"
#include "lib_common/errorlog.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/drivers/oracle/oraclesettings.h"

namespace {

// Text above this length is still bound; it only raises a warning.
constexpr ub2 kLongTextLimit = 2047;
// Column lengths are stored in 16 signed bits with one byte for the terminator, so a 32766-byte
// text (length 32767) is the longest that fits.
constexpr ub4 kTooBig = 32767;

}  // namespace

tOCI8Stmt::tOCI8Stmt(tOCI* client, tDBConnection* conn, const char* database,
                     const char* environment)
    : tOCIStmt(client), pDbConn(conn) {
  (void)database;
  iStmtPrefetch = ReadDB(kOraOCIPrefetch, nullptr, environment ? environment : "");
}

tOCI8Stmt::~tOCI8Stmt() {
  // During destruction this call resolves to this class's Close, so the handle and its defines are
  // released here.
  if (is_open) Close();
}

bool tOCI8Stmt::Open() {
  if (is_open) Close();
  // The environment is tested first, so no allocation is tried on a client that has none; is_open
  // then says whether stmthp can be used.
  is_open = oci->GetHandle() &&
            _OCIHandleAlloc(oci->GetHandle(), reinterpret_cast<void**>(&stmthp), OCI_HTYPE_STMT,
                            0, nullptr) == OCI_SUCCESS;
  rc = 0;
  return is_open;
}

void tOCI8Stmt::FreeResults() {
  FreeLobArrays();
  if (defines) {
    // binded_cols must still be the size of the array. An entry is null where a column got no
    // define.
    for (msint i = 0; i < binded_cols; ++i)
      if (defines[i]) _OCIHandleFree(defines[i], OCI_HTYPE_DEFINE);
    delete[] defines;
    defines = nullptr;
  }
}

bool tOCI8Stmt::Close() {
  if (!is_open) return false;
  // Defines go before the handle: OCI releases a statement's defines together with it, so freeing
  // them later would touch handles that no longer exist.
  FreeResults();
  _OCIHandleFree(stmthp, OCI_HTYPE_STMT);
  stmthp = nullptr;
  sSQLStatement = "";
  is_open = false;
  return true;
}

bool tOCI8Stmt::Parse(const char* query) {
  if (!is_open) return false;
  // OCI reads the text again while executing and fetching, so it is prepared from this member and
  // not from the caller's buffer, which may be gone by then.
  sSQLStatement = query ? query : "";
  return _OCIStmtPrepare(stmthp, oci->GetErrorHandle(),
                         reinterpret_cast<const OraText*>(sSQLStatement.Str()),
                         static_cast<ub4>(sSQLStatement.Len()), OCI_NTV_SYNTAX,
                         OCI_DEFAULT) == OCI_SUCCESS;
}

// The format must take the code as %i and then the message as %s, and a translation of it must
// keep that order.
void tOCI8Stmt::LogOCIError(const char* format, eSysMsgType type) {
  char msg[4096];
  msint code = oci->GetError(nullptr, msg, sizeof(msg));
  char text[4200];
  snprintf(text, sizeof(text), msTr(format), code, msg);
  LogError(text, false, type, true);
}

// A failure is only logged; the statement still runs, with OCI's own prefetch. fromText is the log
// format, which tells the callers apart.
void tOCI8Stmt::SetPrefetch(const char* fromText) {
  ub4 rows = static_cast<ub4>(GetStmtPrefetch());
  if (rows == 0) return;  // OCI's own default
  if (_OCIAttrSet(stmthp, OCI_HTYPE_STMT, &rows, sizeof(rows), OCI_ATTR_PREFETCH_ROWS,
                  oci->GetErrorHandle()) != OCI_SUCCESS)
    LogOCIError(fromText, eSysMsgError);
}

// Outside an explicit transaction every statement commits itself.
ub4 tOCI8Stmt::ExecMode() { return oci->InTransaction() ? OCI_DEFAULT : OCI_COMMIT_ON_SUCCESS; }

bool tOCI8Stmt::ExecTyped() {
  // If the type cannot be read it stays 0, and the text runs as a non-query with one iteration.
  stmtType = 0;
  _OCIAttrGet(stmthp, OCI_HTYPE_STMT, &stmtType, nullptr, OCI_ATTR_STMT_TYPE,
              oci->GetErrorHandle());
  // A query is executed without fetching; rows come by Fetch.
  ub4 iters = stmtType == OCI_STMT_SELECT ? 0 : 1;
  return _OCIStmtExecute(oci->GetCtxHandle(), stmthp, oci->GetErrorHandle(), iters, 0, nullptr,
                         nullptr, ExecMode()) == OCI_SUCCESS;
}

bool tOCI8Stmt::Exec() {
  if (!is_open) return false;
  SetPrefetch("Error : %i ( From _OCIAttrSet ) - %s");
  return ExecTyped();
}

bool tOCI8Stmt::Execute(const char* query) {
  // A kept handle skips Open, so the clean-up and the reset of rc that Open would bring are done
  // here by hand.
  const bool again = bKeepHandle && is_open;
  if (again) {
    FreeResults();
    rc = 0;
  }
  if (!(again || Open()) || !Parse(query)) return false;
  SetPrefetch("Error : %i ( From _OCIAttrSet :: OCI_ATTR_PREFETCH_ROWS ) - %s");
  return ExecTyped();
}

bool tOCI8Stmt::ExecArray(msint rows) {
  // rows becomes an unsigned iteration count, where -1 would turn into 4294967295. Each array
  // bound before must hold at least rows elements.
  if (!is_open || rows < 0) return false;
  return _OCIStmtExecute(oci->GetCtxHandle(), stmthp, oci->GetErrorHandle(),
                         static_cast<ub4>(rows), 0, nullptr, nullptr, ExecMode()) == OCI_SUCCESS;
}

// Positions start at 1. The caller must free the returned descriptor; null means a closed
// statement or a position OCI does not know, such as one past the last column.
OCIParam* tOCI8Stmt::Param(msint pos) {
  void* p = nullptr;
  if (!is_open || _OCIParamGet(stmthp, OCI_HTYPE_STMT, oci->GetErrorHandle(), &p,
                               static_cast<ub4>(pos)) != OCI_SUCCESS)
    return nullptr;
  return static_cast<OCIParam*>(p);
}

msint16 tOCI8Stmt::GetNumCols() {
  msint16 n = 0;
  // Probes positions until one fails: a three-column query is asked for positions 1 to 4 and gives
  // 3.
  while (OCIParam* p = Param(n + 1)) {
    _OCIDescriptorFree(p, OCI_DTYPE_PARAM);
    ++n;
  }
  return n;
}

ub2 tOCI8Stmt::GetBindType(msint iCol) {
  OCIParam* p = Param(iCol);
  if (!p) return 0;
  ub2 type = 0;
  _OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, oci->GetErrorHandle());
  _OCIDescriptorFree(p, OCI_DTYPE_PARAM);
  return type;
}

void tOCI8Stmt::ShowWarning(const char* routine, const char* text) {
  if (pDbConn) pDbConn->ShowWarning(routine, text);
}

// Kept columns fill consecutive records, while field_map has one code for each selected column.
// Selecting a text, a BLOB and a number without LOB binding gives the codes 1, 3, 1 and uses only
// the first two records.
void tOCI8Stmt::AssignFields(msint ncols, DATAField* field_list, msint& stmt_reclen,
                             msint16* field_map) {
  binded_cols = ncols;
  msint offset = 0;
  msint reclen = 0;
  DATAField* rec = field_list;
  // The cast is unchecked: the client must be a tOCI8.
  auto* ocix = static_cast<tOCI8*>(oci);
  for (msint i = 1; i <= ncols; ++i) {
    OCIParam* p = Param(i);
    ub2 type = 0, size = 0;
    ub1 form = 0;
    char* cname = nullptr;
    ub4 namelen = 0;
    // A column that cannot be described keeps type 0, which ends in the default case below:
    // removed, with a warning.
    if (p) {
      OCIError* e = oci->GetErrorHandle();
      _OCIAttrGet(p, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, e);
      // OCI hands back a pointer to its own text plus a length, so the name is copied by length
      // and the descriptor is freed only at the end of the loop.
      _OCIAttrGet(p, OCI_DTYPE_PARAM, &cname, &namelen, OCI_ATTR_NAME, e);
      _OCIAttrGet(p, OCI_DTYPE_PARAM, &size, nullptr, OCI_ATTR_DATA_SIZE, e);
      _OCIAttrGet(p, OCI_DTYPE_PARAM, &form, nullptr, OCI_ATTR_CHARSET_FORM, e);
    }
    char name[64] = {0};
    if (ocix->isAdjustColName()) {
      if (cname && namelen > 0 && namelen <= 63) {
        memcpy(name, cname, namelen);
        AdjustColName(name, i);
      } else {
        // A missing name, or one above 63 bytes, is replaced by its position: the third column
        // becomes CFIELD3.
        snprintf(name, sizeof(name), "CFIELD%i", i);
      }
    } else if (cname) {
      memcpy(name, cname, namelen < 63 ? namelen : 63);
    }
    memcpy(rec->field_name, name, sizeof(rec->field_name));
    rec->offset = offset;
    rec->read_len = 1;
    // A record used again keeps no CLOB mark of the column it held before.
    rec->field_prc = 0;
    msint16 code = kOCIColKept;
    char warn[512] = {0};
    switch (type) {
      case 2:
      case SQLT_INT:
      case SQLT_FLT:
        // Numbers arrive as an 8-byte double inside the record, whatever their declared precision.
        rec->field_type = 'N';
        rec->field_len = 8;
        break;
      case SQLT_CHR:
      case SQLT_STR:
      case 9:
      case SQLT_AFC:
      case 97: {
        // The size of a national-character column is halved: 200 gives 100 here and a field length
        // of 101.
        ub4 sz = form == SQLCS_NCHAR ? size / 2 : size;
        if (sz >= kTooBig) {
          snprintf(warn, sizeof(warn),
                   msTr("[WARNING] Column [%s] type [%i] IGNORED : Precision (%i) TOO BIG\n"),
                   name, type, static_cast<int>(sz));
          code = kOCIColRemoved;
          break;
        }
        if (sz > kLongTextLimit)
          snprintf(warn, sizeof(warn),
                   msTr("[WARNING] Column [%s] type [%i] bind using (%i) bytes exceeded 2047 "
                        "bytes.\n"),
                   name, type, static_cast<int>(sz));
        rec->field_type = 'C';
        rec->field_len = static_cast<msint16>(sz + 1);
        break;
      }
      case SQLT_BIN:
        // Read as hexadecimal text: twice the bytes must still fit a column length.
        if (2 * ub4(size) + 1 > kTooBig) {
          snprintf(warn, sizeof(warn),
                   msTr("[WARNING] Column [%s] type [%i] IGNORED : Precision (%i) TOO BIG\n"),
                   name, type, static_cast<int>(size));
          code = kOCIColRemoved;
          break;
        }
        rec->field_type = 'C';
        // Two hexadecimal digits a byte and a terminator: 16 bytes need 33. The longest accepted
        // is 16383 bytes, which gives exactly 32767.
        rec->field_len = static_cast<msint16>(2 * size + 1);
        break;
      case SQLT_DAT:
      case SQLT_ODT:
      case 187:
        rec->field_type = 'J';
        rec->field_len = 7;
        // The buffer stays with the record and is used again when the record later describes
        // another date.
        if (!rec->dateContent) rec->dateContent = _zixmalloc(7, ZIX_Mem_Buffer, __FILE__, __LINE__);
        break;
      case SQLT_CLOB:
      case SQLT_BLOB:
        if (bBindLobFields) {
          rec->field_type = 'M';
          rec->field_len = 0;
          // The locator comes with BindCols; the union may hold another kind's value.
          rec->content = nullptr;
        } else {
          snprintf(warn, sizeof(warn),
                   msTr("[WARNING] Unsupported type [%i] in field %s - Column removed from result "
                        "set because blob/clob data types are not supported in query.\n"),
                   type, name);
          // CLOB and BLOB get different codes because BindCols picks the define type from them.
          code = type == SQLT_CLOB ? kOCIColRemovedClob : kOCIColRemovedBlob;
        }
        break;
      case SQLT_LBI:
        snprintf(warn, sizeof(warn),
                 msTr("[WARNING] Unsupported type [%i] in field %s - Column removed from result "
                      "set because long raw data type is not supported in query.\n"),
                 type, name);
        code = kOCIColRemovedLongRaw;
        break;
      default:
        snprintf(warn, sizeof(warn),
                 msTr("[WARNING] Unsupported column type [%i] in field %s - Column removed from "
                      "result set - unknown data type in query.\n"),
                 type, name);
        code = kOCIColRemoved;
    }
    if (*warn) ShowWarning("tOCI8Stmt::AssignFields", warn);
    field_map[i - 1] = code;
    if (code == kOCIColKept) {
      // Only text lies in the record buffer. Text of 10, a number and text of 5 give offsets 0 and
      // 11 for the texts and a record length of 17.
      if (rec->field_type == 'C') {
        offset += rec->field_len;
        reclen += rec->field_len;
      }
      ++rec;
    } else {
      // rec does not advance here, so the next column takes over this record and must find it
      // blank.
      void* date = rec->dateContent;  // keep an earlier column's buffer owned
      memset(rec, 0, sizeof(*rec));
      rec->dateContent = date;
    }
    if (p) _OCIDescriptorFree(p, OCI_DTYPE_PARAM);
  }
  stmt_reclen = reclen;
}

// Needs the records and field_map as AssignFields left them, and a stmt_record of at least its
// stmt_reclen bytes. A define that fails is logged and kept in rc while the others go on; the
// result is true all the same, so callers look at GetRc.
bool tOCI8Stmt::BindCols(msint ncols, DATAField* field_list, msint& field_count,
                         char* stmt_record, msint16* field_map) {
  if (defines) {
    for (msint i = 0; i < binded_cols; ++i)
      if (defines[i]) _OCIHandleFree(defines[i], OCI_HTYPE_DEFINE);
    delete[] defines;
  }
  binded_cols = ncols;
  // Null entries make OCI allocate the define itself, and mark those with nothing to free.
  defines = new OCIDefine*[ncols > 0 ? ncols : 1]();
  DATAField* rec = field_list;
  OCIError* e = oci->GetErrorHandle();
  for (msint i = 1; i <= ncols; ++i) {
    OCIDefine** d = &defines[i - 1];
    ub4 pos = static_cast<ub4>(i);
    msint16 code = field_map[i - 1];
    if (code == kOCIColKept) {
      sword r = OCI_SUCCESS;
      switch (rec->field_type) {
        case 'C':
          rec->content = stmt_record + rec->offset;
          r = _OCIDefineByPos(stmthp, d, e, pos, rec->content, rec->field_len, SQLT_STR,
                              &rec->null, nullptr, nullptr, OCI_DEFAULT);
          break;
        case 'J':
          // 16 bits of read_len receive the returned length.
          r = _OCIDefineByPos(stmthp, d, e, pos, rec->dateContent, 7, SQLT_DAT, &rec->null,
                              reinterpret_cast<ub2*>(&rec->read_len), nullptr, OCI_DEFAULT);
          break;
        case 'M': {
          // The record says only 'M', so the column is described again to tell CLOB from BLOB;
          // field_prc 1 marks a CLOB for GetData.
          ub2 type = GetBindType(i);
          if (type == SQLT_CLOB) rec->field_prc = 1;
          void* loc = nullptr;
          if (_OCIDescriptorAlloc(oci->GetHandle(), &loc, OCI_DTYPE_LOB, 0, nullptr) ==
              OCI_SUCCESS) {
            rec->content = static_cast<char*>(loc);
            r = _OCIDefineByPos(stmthp, d, e, pos, &rec->content, -1, type, &rec->null, nullptr,
                                nullptr, OCI_DEFAULT);
          }
          break;
        }
        case 'N':
          r = _OCIDefineByPos(stmthp, d, e, pos, &rec->dblval, 8, SQLT_FLT, &rec->null, nullptr,
                              nullptr, OCI_DEFAULT);
          break;
      }
      if (r != OCI_SUCCESS) {
        rc = r;
        LogOCIError("Error : %i ( From tOCI8Stmt::BindCols ) - %s", eSysMsgError);
      }
      ++rec;
      continue;
    }
    // field_count comes in as the number of selected columns and leaves as the number kept: 5 with
    // 2 removed gives 3.
    --field_count;
    ub2 dty = code == kOCIColRemovedClob   ? SQLT_CHR
              : code == kOCIColRemovedBlob ? SQLT_BIN
              : code == kOCIColRemovedLongRaw ? SQLT_LBI
                                              : 0;
    if (dty)
      _OCIDefineByPos(stmthp, d, e, pos, nullptr, 0, dty, nullptr, nullptr, nullptr, OCI_DEFAULT);
  }
  return true;
}

// False means either the end of the rows or a failure; only a failure sets rc and is pushed to the
// connection.
bool tOCI8Stmt::Fetch() {
  if (!is_open) return false;
  sword r = _OCIStmtFetch(stmthp, oci->GetErrorHandle(), 1, OCI_FETCH_NEXT, OCI_DEFAULT);
  if (r == OCI_SUCCESS || r == OCI_SUCCESS_WITH_INFO) return true;
  if (r == OCI_NO_DATA) return false;
  char msg[4096];
  msint code = oci->GetError(nullptr, msg, sizeof(msg));
  // A NULL or truncated value still delivers the row.
  if (code == 1405 || code == 1406) return true;
  rc = r;
  if (pDbConn)
    pDbConn->PushError(nullptr, "tOCI8Stmt::Fetch", sSQLStatement.Str(), GetRc(), true, nullptr);
  return false;
}

// col counts kept records from 1. A NULL and an empty LOB both give true with an empty buffer.
bool tOCI8Stmt::GetData(msint col, velmorix::tString& buffer, DATAField* field_list) {
  buffer = "";
  if (!field_list || col < 1) return false;
  DATAField* rec = &field_list[col - 1];
  if (rec->field_type != 'M') return false;  // no locator to read
  if (rec->null == -1) return true;
  auto* loc = reinterpret_cast<OCILobLocator*>(rec->content);
  ub4 len = 0;
  if (!loc || _OCILobGetLength(oci->GetCtxHandle(), oci->GetErrorHandle(), loc, &len) !=
                  OCI_SUCCESS)
    return false;
  if (len == 0) return true;
  buffer.SetLen(static_cast<int>(len));
  ub4 amount = 0;
  // An amount of 0 asks OCI to read up to the end of the LOB.
  sword r = _OCILobRead(oci->GetCtxHandle(), oci->GetErrorHandle(), loc, &amount, 1,
                        buffer.Str(), len, nullptr, nullptr, 0, SQLCS_IMPLICIT);
  // CLOB text is handed over with a closing zero byte: 5 characters without one become 6 bytes,
  // while a text stored with its own zero stays as it is. len is above 0 here, so len - 1 is a
  // valid index.
  if (rec->field_prc == 1 && buffer.Str()[len - 1] != 0) {
    buffer.SetLen(static_cast<int>(len + 1));
    buffer.Str()[len] = 0;
  }
  return r == OCI_SUCCESS;
}

msint tOCI8Stmt::GetAffectedRows() {
  ub4 rows = 0;
  // A closed statement takes the failure path too: a warning is logged and 0 is returned.
  sword r = is_open ? _OCIAttrGet(stmthp, OCI_HTYPE_STMT, &rows, nullptr, OCI_ATTR_ROW_COUNT,
                                  oci->GetErrorHandle())
                    : OCI_INVALID_HANDLE;
  if (r != OCI_SUCCESS) {
    rc = r;
    LogOCIError("Warning : %i ( From _OCIAttrGet ) - %s", eSysMsgWarning);
  }
  return static_cast<msint>(rows);
}

bool tOCI8Stmt::GetOCIVersion(velmorix::tString& text) {
  if (!_OCIClientVersion) {
    // The text is appended to what the caller already has there, not put in its place.
    text << "*** NOT AVAILABLE ***";
    return false;
  }
  sword major = 0, minor = 0, update = 0, patch = 0, port = 0;
  _OCIClientVersion(&major, &minor, &update, &patch, &port);
  char v[80];
  snprintf(v, sizeof(v), "%d.%d.%d.%d:%d", major, minor, update, patch, port);
  text << v;
  return true;
}

void tOCI8Stmt::FreeLobLocator(void* locator) {
  // rc takes the result of the free, so an earlier error code must be read before this call.
  if (locator) rc = _OCIDescriptorFree(locator, OCI_DTYPE_LOB);
}
