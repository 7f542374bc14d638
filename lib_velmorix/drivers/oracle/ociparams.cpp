// The OCI statement's binds, arrays of temporary LOBs, large-value reads and
// stored procedures through an anonymous block.
#include <cstdio>
#include <cstring>
#include <memory>

#include "lib_base/zixassert.h"
#include "lib_base/translate.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/drivers/oracle/ocistatement.h"

using velmorix::tString;

// Recognises the six-byte prefix of a stored long value: a two-byte signature, then a four-byte
// length, both low byte first. Length bytes 10 27 00 00 (hex) give 10000. The length is not
// checked against len, so callers must clamp it before using it.
bool LongValueHeader(const char* data, msint len, msint* valueLen) {
  if (!data || len < 6) return false;
  const auto* b = reinterpret_cast<const unsigned char*>(data);
  if ((b[0] | (b[1] << 8)) != kLongValueSignature) return false;
  msuint n = msuint(b[2]) | (msuint(b[3]) << 8) | (msuint(b[4]) << 16) | (msuint(b[5]) << 24);
  // A length of 2 GiB or more turns negative here, which the callers test for.
  if (valueLen) *valueLen = msint(n);
  return true;
}

// Only values of at least kLongValueLimit bytes are examined; a shorter one stays as it is even if
// it happens to begin with the signature.
void StripLongValueHeader(tString& value) {
  msint n = 0;
  if (value.Len() <= kLongValueLimit - 1 || !LongValueHeader(value.Str(), value.Len(), &n)) return;
  // A header claiming more than the buffer holds keeps what is there; so
  // does one of 2 GiB or more, negative here.
  if (n < 0 || n > value.Len() - 6) n = value.Len() - 6;
  // Source and target overlap, so memcpy would not do. Past the limit test, a 70010-byte buffer
  // whose header says 70000 ends at 70000 bytes, and one whose header says 80000 ends at 70004.
  memmove(value.Str(), value.Str() + 6, size_t(n));
  value.SetLen(n);
}

// Common path of the single-value binds. The position is 1-based here, while the wrappers taking
// pos count from 0 and add one. OCI keeps the address and reads the data at execution, so the
// buffer must stay alive and unchanged until then.
bool tOCI8Stmt::Bind(msint position, const void* data, msint size, ub2 dty) {
  if (!is_open) return false;
  OCIBind* bnd = nullptr;
  rc = _OCIBindByPos(stmthp, &bnd, oci->GetErrorHandle(), ub4(position), const_cast<void*>(data),
                     sb4(size), dty, nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  return rc == OCI_SUCCESS;
}

bool tOCI8Stmt::BindDoubleParam(double value) {
  // The parameter dies on return, so the bound address has to be that of a member. There is one
  // such member, so a second call before execution replaces the first value.
  dBoundDouble = value;
  return Bind(1, &dBoundDouble, 8, SQLT_FLT);
}
bool tOCI8Stmt::BindStrParam(const char* text) {
  // The length leaves out the terminator, which suits SQLT_CHR. The text must not be null, because
  // strlen reads it.
  return Bind(1, text, msint(strlen(text)), SQLT_CHR);
}
bool tOCI8Stmt::BindBlobParam(const void* data, msint len, msint pos) {
  return Bind(pos + 1, data, len, SQLT_LBI);
}
bool tOCI8Stmt::BindClobParam(const void* data, msint len, msint pos) {
  return Bind(pos + 1, data, len, SQLT_LNG);
}
// No indicator variable is passed; the null is expressed by the missing address and the zero size.
bool tOCI8Stmt::BindNullParam(msint pos) { return Bind(pos + 1, nullptr, 0, SQLT_STR); }
bool tOCI8Stmt::BindDblInput(const void* data, msint pos) {
  return Bind(pos + 1, data, 8, SQLT_FLT);
}
bool tOCI8Stmt::BindStrInput(const void* data, msint len, msint pos) {
  // SQLT_AFC is the fixed-length character type, so Oracle compares the value with CHAR columns
  // using blank padding.
  return Bind(pos + 1, data, len, SQLT_AFC);
}
bool tOCI8Stmt::BindSQLTSTRInput(const void* data, msint len, msint pos) {
  // SQLT_STR data ends with a zero byte, and len has to count that byte.
  return Bind(pos + 1, data, len, SQLT_STR);
}
bool tOCI8Stmt::BindDateTimeInput(const void* data, msint len, msint pos) {
  // SQLT_ODT means that data points to an OCIDate structure, not to date text.
  return Bind(pos + 1, data, len, SQLT_ODT);
}
bool tOCI8Stmt::BindTyped(const void* data, msint size, ub2 dty, msint pos) {
  return Bind(pos + 1, data, size, dty);
}

// Relies on the null that ends each locator array to know where to stop. Call it only after the
// statement has executed, because the arrays are bound by address.
void tOCI8Stmt::FreeLobArrays() {
  for (auto& c : aLobLocators) {
    for (OCILobLocator** l = c.locatoraddr; *l; ++l) _OCIDescriptorFree(*l, OCI_DTYPE_LOB);
    delete[] c.locatoraddr;
  }
  aLobLocators.clear();
}

bool tOCI8Stmt::BindLobArray(msint rows, msint iCurrentCol, ub2 dbType) {
  if (!is_open || rows < 0) return false;
  // One slot more than the rows, all zeroed: 3 rows give 4 slots, the last staying null as the end
  // mark. With 0 rows the array holds only that mark.
  auto* locs = new OCILobLocator*[size_t(rows) + 1]();
  ub1 lobType = dbType == SQLT_BLOB ? OCI_TEMP_BLOB : OCI_TEMP_CLOB;
  for (msint r = 0; r < rows; ++r) {
    void* loc = nullptr;
    rc = _OCIDescriptorAlloc(oci->GetHandle(), &loc, OCI_DTYPE_LOB, 0, nullptr);
    // A failed allocation leaves null here, and WriteBlobElement then refuses this row and those
    // after it.
    locs[r] = static_cast<OCILobLocator*>(loc);
    if (loc)
      rc = _OCILobCreateTemporary(oci->GetCtxHandle(), oci->GetErrorHandle(), locs[r], 0,
                                  SQLCS_IMPLICIT, lobType, 1, OCI_DURATION_SESSION);
  }
  // The list takes ownership before the bind, so FreeLobArrays releases the array even when
  // binding fails.
  aLobLocators.push_back({iCurrentCol, locs});
  OCIBind* bnd = nullptr;
  // The bound elements are the locator pointers themselves, 8 bytes each, and not the large
  // values.
  rc = _OCIBindByPos(stmthp, &bnd, oci->GetErrorHandle(), ub4(iCurrentCol + 1), locs, 8, dbType,
                     nullptr, nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
  return rc == OCI_SUCCESS;
}

// Writes one value into the temporary LOB that BindLobArray made for this column and row. An empty
// value, or a column without a LOB array, counts as success and writes nothing.
bool tOCI8Stmt::WriteBlobElement(const void* blob, msint len, msint iCol, msint iRow) {
  if (len <= 0) return true;
  for (auto& c : aLobLocators) {
    if (c.iCol != iCol) continue;
    // A row past the array has no locator to write into.
    for (msint r = 0; r <= iRow; ++r)
      if (!c.locatoraddr[r]) return false;
    ub4 amount = ub4(len);
    rc = _OCILobWrite(oci->GetCtxHandle(), oci->GetErrorHandle(), c.locatoraddr[iRow], &amount, 1,
                      const_cast<void*>(blob), ub4(len), OCI_ONE_PIECE, nullptr, nullptr, 0,
                      SQLCS_IMPLICIT);
    return rc == OCI_SUCCESS;
  }
  return true;
}

// Reads the first column of an already executed query as LONG RAW. The define has to come before
// the fetch, because the fetch fills the buffer directly.
bool tOCI8Stmt::ReadLongRaw(tString& data) {
  constexpr ub4 kMax = 1048576;
  data.SetLen(msint(kMax) + 8);
  OCIDefine* def = nullptr;
  sb2 ind = 0;
  ub2 rlen = 0;
  sword r = _OCIDefineByPos(stmthp, &def, oci->GetErrorHandle(), 1, data.Str(), sb4(kMax),
                            SQLT_LBI, &ind, &rlen, nullptr, OCI_DEFAULT);
  bool ok = false;
  if (r == OCI_SUCCESS) {
    r = _OCIStmtFetch(stmthp, oci->GetErrorHandle(), 1, OCI_FETCH_NEXT, OCI_DEFAULT);
    if (r == OCI_SUCCESS || r == OCI_SUCCESS_WITH_INFO) {
      ok = true;
      msint n = 0;
      // An indicator of -1 marks a database null, returned as an empty value and not as a failure.
      if (ind == -1) {
        data.SetLen(0);
      } else if (rlen == kLongValueLimit && LongValueHeader(data.Str(), msint(kMax), &n)) {
        // The header's length replaces the reported one, limited to the 1048570 bytes that can
        // follow the six header bytes.
        if (n < 0 || n > msint(kMax) - 6) n = msint(kMax) - 6;
        memmove(data.Str(), data.Str() + 6, size_t(n));
        data.SetLen(n);
      } else if (rlen < kLongValueLimit) {
        data.SetLen(rlen);
      }
    }
  }
  // Keeps the result of the last step tried, define or fetch, for error reporting.
  rc = r;
  if (def) _OCIHandleFree(def, OCI_HTYPE_DEFINE);
  return ok;
}

// Runs a query and returns the first column of its first row, with any long-value header removed.
// Anything that fails, including a query without rows, returns false; a null or empty LOB returns
// true with empty data.
bool tOCI8Stmt::GetBlob(const char* query, tString& data) {
  data = "";
  sZixError = "";
  lastLobType = 0;
  if (!Open()) return false;
  bool executed = Parse(query) &&
                  (rc = _OCIStmtExecute(oci->GetCtxHandle(), stmthp, oci->GetErrorHandle(), 0, 0,
                                        nullptr, nullptr, OCI_DEFAULT)) == OCI_SUCCESS;
  // A failed execution keeps its error records for the caller's report.
  if (!executed) {
    Close();
    return false;
  }
  // The column type is known only once the query has executed, and it decides which read path
  // follows.
  ub2 type = GetBindType(1);
  lastLobType = type;
  if (type == SQLT_LBI) return ReadLongRaw(data);
  if (type != SQLT_CLOB && type != SQLT_BLOB) {
    // The memo's column is not a large value (a client's table may say so):
    // an error answer, not the end of the session.
    Close();
    sZixError.sprintf(msTr("[tOCI8Stmt::GetOraBlob] Unexpected DBFieldType %i\n"), int(type));
    return false;
  }
  void* loc = nullptr;
  OCIDefine* def = nullptr;
  sb2 ind = 0;
  bool ok = _OCIDescriptorAlloc(oci->GetHandle(), &loc, OCI_DTYPE_LOB, 0, nullptr) == OCI_SUCCESS;
  // For a LOB the define receives the address of the locator, not a data buffer, so the fetch only
  // brings the locator and the content is read separately.
  ok = ok && _OCIDefineByPos(stmthp, &def, oci->GetErrorHandle(), 1, &loc, -1, type, &ind,
                             nullptr, nullptr, OCI_DEFAULT) == OCI_SUCCESS;
  if (ok) {
    sword r = _OCIStmtFetch(stmthp, oci->GetErrorHandle(), 1, OCI_FETCH_NEXT, OCI_DEFAULT);
    ok = r == OCI_SUCCESS || r == OCI_SUCCESS_WITH_INFO;
  }
  ub4 len = 0;
  if (ok && ind != -1)
    ok = _OCILobGetLength(oci->GetCtxHandle(), oci->GetErrorHandle(),
                          static_cast<OCILobLocator*>(loc), &len) == OCI_SUCCESS;
  if (ok && len > 0) {
    data.SetLen(msint(len));
    ub4 amount = 0;
    ok = _OCILobRead(oci->GetCtxHandle(), oci->GetErrorHandle(), static_cast<OCILobLocator*>(loc),
                     &amount, 1, data.Str(), len, nullptr, nullptr, 0, SQLCS_IMPLICIT) ==
         OCI_SUCCESS;
    // Text is given a closing zero byte unless it already ends with one, and that byte counts in
    // the length: "hello" comes back with length 6.
    if (ok && type == SQLT_CLOB && data.Str()[len - 1] != 0) {
      data.SetLen(msint(len) + 1);
      data.Str()[len] = 0;
    }
  }
  // Success and failure both pass here, so either handle may still be null.
  if (def) _OCIHandleFree(def, OCI_HTYPE_DEFINE);
  if (loc) _OCIDescriptorFree(loc, OCI_DTYPE_LOB);
  Close();
  if (!ok) return false;
  StripLongValueHeader(data);
  return true;
}

namespace {
// One argument of a described procedure.
struct tOracle8Param {
  tString name;
  msint16 io_type;  // 0 in, 1 out, 2 in/out
  char dt_type;     // 'N', 'C' or 0
  OCIBind* bndp = nullptr;
};

// Reduces Oracle type codes to the field letters used by SPExec. A code outside both groups gives
// 0: an output argument is then made numeric.
char ArgTypeLetter(ub2 type) {
  switch (type) {
    case 2: case 3: case 4: case 8: return 'N';
    case 1: case 5: case 12: case 96: return 'C';
    default: return 0;
  }
}
}  // namespace

// Describes the procedure, builds an anonymous block with one placeholder per argument, binds
// fields to them and executes it. Returns 0 on success, -41 when the caller's inputs are too few
// or of the wrong type, and -21 for other failures.
msint16 tOCI8Stmt::SPExec(const char* name, const char* /*owner*/, tAutoArray<tDATAField>& input,
                          tAutoArray<tDATAField>& output) {
  msint16 result = -21;
  sZixError = "";
  OCIError* e = oci->GetErrorHandle();
  void* dsc = nullptr;
  if (!oci->GetHandle() ||
      _OCIHandleAlloc(oci->GetHandle(), &dsc, OCI_HTYPE_DESCRIBE, 0, nullptr) != OCI_SUCCESS)
    return result;
  std::vector<tOracle8Param> args;
  // Every exit after this point goes through here so that the describe handle is released.
  auto done = [&](msint16 r) {
    _OCIHandleFree(dsc, OCI_HTYPE_DESCRIBE);
    return r;
  };
  rc = _OCIDescribeAny(oci->GetCtxHandle(), e, const_cast<char*>(name), ub4(strlen(name)),
                       OCI_OTYPE_NAME, 0, OCI_PTYPE_PROC, static_cast<OCIDescribe*>(dsc));
  if (rc != OCI_SUCCESS) return done(result);
  void* parm = nullptr;
  void* list = nullptr;
  ub2 count = 0;
  // Three steps down the description: procedure, its argument list, then the number of arguments.
  if (_OCIAttrGet(dsc, OCI_HTYPE_DESCRIBE, &parm, nullptr, OCI_ATTR_PARAM, e) != OCI_SUCCESS ||
      _OCIAttrGet(parm, OCI_DTYPE_PARAM, &list, nullptr, OCI_ATTR_LIST_ARGUMENTS, e) !=
          OCI_SUCCESS ||
      _OCIAttrGet(list, OCI_DTYPE_PARAM, &count, nullptr, OCI_ATTR_NUM_PARAMS, e) != OCI_SUCCESS)
    return done(result);
  tString text("begin ");
  text << name << "(";
  // Argument positions start at 1. For a procedure p with two arguments the finished text is
  // "begin p(:1,:2); end;".
  for (ub2 n = 1; n <= count; ++n) {
    void* arg = nullptr;
    if (_OCIParamGet(list, OCI_DTYPE_PARAM, e, &arg, n) != OCI_SUCCESS) return done(result);
    char* aname = nullptr;
    ub4 alen = 0;
    ub2 type = 0;
    ub4 iomode = 0;
    _OCIAttrGet(arg, OCI_DTYPE_PARAM, &aname, &alen, OCI_ATTR_NAME, e);
    _OCIAttrGet(arg, OCI_DTYPE_PARAM, &type, nullptr, OCI_ATTR_DATA_TYPE, e);
    _OCIAttrGet(arg, OCI_DTYPE_PARAM, &iomode, nullptr, OCI_ATTR_IOMODE, e);
    char buf[33] = {0};
    // OCI returns the name with a length and no terminator, so at most 32 bytes are copied into a
    // zeroed buffer of 33.
    if (aname) memcpy(buf, aname, alen < 32 ? alen : 32);
    args.push_back({tString(buf), msint16(iomode), ArgTypeLetter(type)});
    _OCIDescriptorFree(arg, OCI_DTYPE_PARAM);
    text << ":" << itostrz(n);
    if (n < count) text << ",";
  }
  text << "); end;";
  if (!Open() || !Parse(text.Str())) return done(result);
  // Advances for input arguments only: if arguments 1 and 3 are inputs, they take input fields 0
  // and 1.
  msint next = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    tOracle8Param& a = args[i];
    tDATAField* f = nullptr;
    if (a.io_type == 0) {
      if (next >= input.Count()) {
        sZixError.sprintf(msTr("Insufficient number of parameters (%i)."), input.Count());
        return done(-41);
      }
      f = input.Get(next++);
      if (f->Type() != a.dt_type) {
        sZixError.sprintf(msTr("Invalid parameter type (%c - %c)"), f->Type(),
                          a.dt_type ? a.dt_type : '?');
        return done(-41);
      }
    } else {
      if (a.dt_type == 'C')
        f = new tCharField(a.name.Str(), 'C', 255, 0);
      else
        f = new tNumericField(a.name.Str(), 'N', 15, 2);
      output.Add(f);
    }
    bool isNum = f->Type() == 'N';
    // The field's own buffer is bound, so execution writes output values straight into the fields.
    // A 255-character field is bound with 256 bytes to leave room for the terminator.
    rc = _OCIBindByPos(stmthp, &a.bndp, e, ub4(i + 1), f->ContentPtr(),
                       isNum ? 8 : sb4(f->Len() + 1), isNum ? SQLT_FLT : SQLT_STR, nullptr,
                       nullptr, nullptr, 0, nullptr, OCI_DEFAULT);
    if (rc != OCI_SUCCESS) return done(result);
  }
  rc = _OCIStmtExecute(oci->GetCtxHandle(), stmthp, e, 1, 0, nullptr, nullptr, ExecMode());
  return done(rc == OCI_SUCCESS ? 0 : -21);
}
