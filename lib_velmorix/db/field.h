// tField: one column of a table definition. Array inserts describe their
// columns with it too (only name, type, length, decimals and UUID matter there).
#pragma once

#include <cstring>

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"
#include "lib_base/zixmem.h"

class tField {
 public:
  tField(const char* name, char type, msint len, msint dec, msboolean reg = false,
         msboolean query = false)
      : field_name(name),
        field_type(type),
        field_len(msint16(len)),
        field_dec(msint16(dec)),
        register_field(reg),
        query_field(query) {}
  virtual ~tField() = default;
  tField(const tField&) = delete;
  tField& operator=(const tField&) = delete;

  ZIX_CLASS_ALLOC(ZIX_Mem_tField)

  const char* Name() const { return field_name.Str(); }
  char Type() const { return field_type; }
  msint Len() const { return field_len; }
  msint Dec() const { return field_dec; }
  msint OffSet() const { return offset; }
  msint16 ListPos() const { return list_pos; }
  msboolean RegisterField() const { return register_field; }
  // Only registered query columns take part in generated updates.
  msboolean QueryField() const { return query_field && register_field; }
  msboolean IsAcceptNull() const { return accept_null; }
  const char* GetDBType() const { return field_dbtype.Str(); }
  msboolean GetRTrim() const { return bHasRTrim; }
  msboolean IsUUIDType() const { return bIsUUIDType; }
  msboolean IsNewUUIDType() const { return bIsNewUUIDType; }
  msboolean isCDefault() const { return bHasCDefault; }

  void SetName(const char* n) { field_name = n; }
  void SetType(char t) { field_type = t; }
  void SetLen(msint n) { field_len = msint16(n); }
  void SetDec(msint n) { field_dec = msint16(n); }
  void SetOffSet(msint n) { offset = n; }
  void SetListPos(msint16 n) { list_pos = n; }
  void SetAcceptNull(msboolean b) { accept_null = b; }
  void SetRTrim(msboolean b) { bHasRTrim = b; }
  void SetUUIDType(msboolean b) { bIsUUIDType = b; }
  void SetNewUUIDType(msboolean b) { bIsNewUUIDType = b; }
  void SetCDefault(msboolean b) { bHasCDefault = b; }
  void SetQueryField(msboolean b) { query_field = b; }

  // Stores the database's type name; UUID type names mark the column (never unmark).
  void SetDBType(const char* type);
  // Whether the column's value in a record buffer is empty. Inline: a write
  // asks it of each of its fields.
  msboolean IsNull(const char* record) const {
    const char* p = record + offset;
    switch (field_type) {
      case 'C':
        return p[0] == '\0';
      case 'D':
      case 'J':
      case 'L':
        return p[0] == ' ' || p[0] == '\0';
      case 'N':
      case 'R': {
        double d;
        std::memcpy(&d, p, sizeof d);
        return d == 0.0;
      }
      default:
        return false;
    }
  }
  // Length used when the column is compared inside a key.
  msint CmpLen() const;
  // The SQL default literal of a new column of this type.
  void GetDefaultExpr(velmorix::tString& text) const;

  velmorix::tString field_name;
  char field_type;
  velmorix::tString field_dbtype;
  msint16 field_len;
  msint16 field_dec;
  msboolean register_field;
  msboolean query_field;
  msboolean accept_null = false;
  msint offset = 0;
  msint16 list_pos = -1;
  msboolean bHasRTrim = false;
  msboolean bIsUUIDType = false;
  msboolean bHasCDefault = false;
  msboolean bIsNewUUIDType = false;
};
