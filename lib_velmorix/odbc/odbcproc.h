// tODBCParam: one stored-procedure parameter as the ODBC catalogue describes it.
#pragma once

#include <sql.h>

#include <cstddef>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tODBCParam {
 public:
  // Catalogue values: COLUMN_NAME, COLUMN_TYPE, DATA_TYPE, BUFFER_LENGTH.
  tODBCParam(const char* n, double iot, double dtt, double len);
  virtual ~tODBCParam() = default;

  const char* Name() const { return name.Str(); }
  msint16 IOType() const { return param_io; }
  char Type() const { return param_type; }
  msint16 iLen() const { return param_iLen; }
  msint16 oLen() const { return param_oLen; }
  msint16 DBType() const { return param_dbtype; }
  msint16 CType() const { return param_ctype; }
  bool IsResult() const { return is_result; }
  // An output text whose catalogue length an int16 buffer length cannot hold:
  // bound, it would come back cut to the wrapped length, or empty.
  bool OutputTooLong() const { return out_too_long; }
  double CatalogLen() const { return catalog_len; }
  void SetiLen(msint16 len) {
    param_iLen = len;
    retLen = len;
    bindSize = -1;
  }
  // A text input's length: an int16 cannot hold a long one, the bind takes it whole.
  void SetTextLen(size_t len) {
    param_iLen = msint16(len > 32767 ? 32767 : len);
    retLen = msint64(len);
    bindSize = msint64(len);
  }
  SQLULEN ColumnSize() const { return SQLULEN(bindSize >= 0 ? bindSize : param_iLen); }

  velmorix::tString name;
  msint16 param_io;  // 1 input, 2 input-output, 4 output
  char param_type;   // 'C', 'I', 'N', 'J'; 0 when unsupported
  msint16 param_dbtype;
  msint16 param_iLen;
  msint16 param_oLen;
  msint16 param_ctype;
  bool is_result;
  msint64 retLen;

 private:
  msint64 bindSize = -1;
  double catalog_len = 0;
  bool out_too_long = false;
};

// A procedure or owner name that may be written into a call text: letters,
// digits, '_', '$', '#', '@', starting with a letter, '_' or '@'; an owner may
// end with one '.' separator.
bool OdbcValidProcName(const char* name);
bool OdbcValidOwner(const char* owner);
