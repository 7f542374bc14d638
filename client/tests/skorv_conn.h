// A client handle on one environment of a test's server program, through
// libskorv.so: connect, errors, fields, table creation.
#pragma once

#include <string>
#include <vector>

#include "client/skorv.h"

namespace velmorix::testing {

inline std::string Trimmed(const char* p, size_t n) {
  if (!p) return "<none>";
  std::string s(p, n);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

struct tField {
  const char* name;
  char type;
  short len, prc, dec;
};

// A table's columns as an alter request gives them: name, type, size (a
// number's precision) and decimals, each column ending with \x01.
inline std::string StructureText(const std::vector<tField>& fields) {
  std::string s;
  for (const tField& f : fields)
    s += std::string(f.name) + "\x02" + f.type + "\x02" + std::to_string(f.type == 'N' ? f.prc : f.len) + "\x02" +
         std::to_string(f.dec) + "\x01";
  return s;
}

// A connected handle on one environment of the server.
struct tConn {
  H_Zix h = nullptr;
  short rc = 1;
  tConn(int port, const std::string& env) {
    h = v40ZQ_GetZixConn(0, short(port));
    rc = v40ZQ_Connect(h, const_cast<char*>("127.0.0.1"), const_cast<char*>(env.c_str()),
                       const_cast<char*>("tester"));
  }
  ~tConn() {
    v40ZQ_DisConnect(h);
    v40ZQ_Release(h);
  }
  tConn(const tConn&) = delete;
  tConn& operator=(const tConn&) = delete;
  std::string Error() {
    char text[2048] = "";
    v40ZQ_GetError(h, text, short(sizeof text - 1));
    return text;
  }
  H_File Open(const std::string& t, bool readOnly = false) {
    return v40ZQ_Open(h, const_cast<char*>(t.c_str()), readOnly, false);
  }
  std::string Field(H_File w, const char* name, size_t len) {
    return Trimmed(v40ZQ_GetInternalFld(h, w, name), len);
  }
  void Set(H_File w, const char* name, const std::string& v) { v40ZQ_SetInternalFld(h, w, name, v.c_str()); }
  void SetNumber(H_File w, const char* name, double v) {
    v40ZQ_SetInternalFld(h, w, name, reinterpret_cast<const char*>(&v));
  }
  // A seek on an order for one character key field's value, over len
  // bytes of the key.
  short SeekText(H_File w, short order, const char* field, const std::string& value, short len) {
    v40ZQ_SetKey(h, w, order);
    v40ZQ_InitRecord(h, w, nullptr);
    Set(w, field, value);
    return v40ZQ_Seek(h, w, nullptr, 1, 0, 0, len, 0);
  }
  short Create(const std::string& table, const std::vector<tField>& fields) {
    H_CrtStr d = v40ZQ_GetCreateStruct(short(fields.size()), true, false);
    for (size_t i = 0; i < fields.size(); ++i) {
      const tField& f = fields[i];
      v40ZQ_SetCreateField(d, short(i), const_cast<char*>(f.name), f.type, f.len, f.prc, f.dec);
    }
    return v40ZQ_CreateFile(h, const_cast<char*>(table.c_str()), d);
  }
};

}  // namespace velmorix::testing
