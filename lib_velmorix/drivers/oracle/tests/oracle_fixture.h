// Test support for the Oracle connection on the stand-in: a server script
// that answers the logon sequence, a connection made by the factory, and the
// journal read back as the SQL texts, binds and executions it holds.
#pragma once

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/dbfactory.h"
#include "lib_velmorix/drivers/oracle/oracleconnection.h"
#include "lib_velmorix/drivers/oracle/tests/oci_fixture.h"

namespace ocitest {

// Version banner, session settings and session id of an Oracle 19 server.
inline const char* kOracle19 =
    "stmt ^select \\* from v\\$version\ntype 1\ncol 1 80 1 BANNER\n"
    "row 0 Oracle Database 19c Enterprise Edition Release 19.0.0.0.0 - Production\n"
    "stmt ^ALTER SESSION\ntype 52\n"
    "stmt UNIQUE_SESSION_ID\ntype 1\ncol 1 64 1 CODE\nrow 0 35,102,2\n";

// A Tibero 7 server: the version view has NAME and VALUE columns.
inline const char* kTibero7 =
    "stmt ^select \\* from v\\$version\ntype 1\ncol 1 64 1 NAME\ncol 1 64 1 VALUE\n"
    "row 0 PRODUCT_NAME|Tibero\nrow 0 PRODUCT_MAJOR|7\n"
    "stmt userenv\\('tid'\\)\ntype 1\ncol 1 64 1 CODE\nrow 0 11,7,1\n";

inline std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) out.push_back(l);
  return out;
}

// The journal lines that start with prefix, with the prefix removed.
inline std::string Only(const std::string& journal, const std::string& prefix) {
  std::string out;
  for (const auto& l : Lines(journal))
    if (l.rfind(prefix, 0) == 0) out += l.substr(prefix.size()) + "\n";
  return out;
}

// The SQL texts prepared, one a line.
inline std::string Prepared(const std::string& journal) {
  std::string out;
  for (const auto& l : Lines(journal)) {
    if (l.rfind("OCIStmtPrepare", 0) != 0) continue;
    size_t p = l.find(" sql=");
    out += l.substr(p + 5) + "\n";
  }
  return out;
}

// "K=V;K=V" into the ORACLE section of the settings.
inline void SetOracleSettings(const char* list) {
  std::stringstream in(list ? list : "");
  std::string kv;
  while (std::getline(in, kv, ';')) {
    const size_t eq = kv.find('=');
    if (eq != std::string::npos)
      SetDBIniValue("ORACLE", kv.substr(0, eq).c_str(), kv.substr(eq + 1).c_str());
  }
}

inline bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

// A connection of the factory on the stand-in, with its files.
struct tOraSession {
  tOCIFiles files;
  std::unique_ptr<tOracleConnection> conn;
  explicit tOraSession(const std::string& script, const char* kind = "ORACLE",
                       const char* variant = "full", const char* env = "DB1")
      : files(script, variant) {
    conn.reset(static_cast<tOracleConnection*>(
        GetNewDBConnection(kind, env, "scott", "tiger", false, false)));
  }
  bool Connect() { return conn && conn->Connect(); }
  // Forgets what the journal holds so far.
  void Clear() { std::ofstream(files.dir + "/journal", std::ios::trunc); }
  std::string Journal() { return files.Journal(); }
};

}  // namespace ocitest
