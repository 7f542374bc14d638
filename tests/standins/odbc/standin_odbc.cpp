// A scripted ODBC library for tests of drivers whose database cannot run on
// this machine. It exports the ODBC entry points (declared by unixODBC's
// sql.h/sqlext.h, so the signatures are the standard ones), answers every
// statement from a script file and writes everything it was asked to a
// journal file. See README.md for both formats.
#include <sql.h>
#include <sqlext.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <chrono>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Entry points take it through LOCK, so that one call at a time touches the script, the sequences
// and the handles. Answer relies on it being held exactly once, because its single unlock must
// really let other threads in: code that already holds it must not call an entry point that ends
// in Answer.
std::recursive_mutex gLock;

// ---------------------------------------------------------------- script

struct tColumn {
  std::string name;
  SQLSMALLINT type = SQL_VARCHAR;
  SQLULEN size = 0;
  SQLSMALLINT decimals = 0;
};

struct tDiag {
  std::string state;
  SQLINTEGER native = 0;
  std::string message;
  SQLINTEGER isam = 0;  // Informix's ISAM code, diagnostic field 13 (0: none)
};

// One answer of a statement. Empty columns mark a statement without a result set: SQLFetch then
// refuses, and SQLRowCount gives the count instead of -1.
struct tResult {
  std::vector<tColumn> columns;
  std::vector<std::vector<std::pair<bool, std::string>>> rows;  // (null, text)
  SQLLEN count = 0;
  bool hasError = false;
  bool hasWarning = false;
  // Truncated pieces of SQLGetData report SQL_NO_TOTAL, not what is left.
  bool noTotal = false;
  // Filled by "error" and by "warning" alike, so the later of the two lines decides the text.
  tDiag diag;
  // Statement attributes the statement reads afterwards (SQLGetStmtAttr),
  // as a driver answers a vendor attribute after an execution.
  std::map<int, long long> stmtAttrs;
  // The statement takes this long (milliseconds) before it answers; other
  // threads' calls go on meanwhile. The journal notes its end ("SLEPT").
  long sleepMs = 0;
  // "nextval <name>": the statement advances the sequence; "currval <name>":
  // the answer is one row holding the sequence's last value.
  std::string nextval, currval;
  // "pause <ms>": the call that ran the statement returns that much later,
  // outside the library's lock, so that other connections' calls run meanwhile.
  int pauseMs = 0;
};

// One "when" or "once" block. ParseScript adds the first result together with the rule, so
// results[0] exists in every rule and is read without a check.
struct tRule {
  std::string pattern;
  std::vector<tResult> results;
  bool once = false;
  // Match sets it for "when" rules too, but it only counts for "once".
  bool used = false;
  // With "params": the journal texts of the bound values (first row), "|"
  // between them, that the statement must carry for the rule to answer.
  bool hasParams = false;
  std::string params;
};

struct tInfo {
  char kind = 's';  // s string, h 16-bit, i 32-bit
  std::string value;
};

// ParseScript begins by assigning a fresh tScript, so a new field needs a default that suits a
// script which does not mention it.
struct tScript {
  std::string text;  // what was read, to notice a rewrite
  std::vector<tRule> rules;
  std::map<int, tInfo> info;
  bool connectFails = false;
  tDiag connectDiag;
};

// Looked up after LoadScript has brought it up to date. A pointer into its rules lasts only until
// a later LoadScript finds another text.
tScript gScript;

// Sequences of "nextval"/"currval" rules: the last value any connection
// took, from 0 at load, kept across script rewrites.
std::map<std::string, long long> gSequences;

// Blanks alone give an empty text, by which ParseScript skips empty lines. The carriage return
// goes too, so a key standing alone on a line that ends in CR LF is still recognised.
std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

SQLSMALLINT TypeByName(const std::string& n) {
  static const std::map<std::string, SQLSMALLINT> types = {
      {"CHAR", SQL_CHAR},           {"VARCHAR", SQL_VARCHAR},
      {"LONGVARCHAR", SQL_LONGVARCHAR}, {"WCHAR", SQL_WCHAR},
      {"WVARCHAR", SQL_WVARCHAR},   {"WLONGVARCHAR", SQL_WLONGVARCHAR},
      {"DECIMAL", SQL_DECIMAL},     {"NUMERIC", SQL_NUMERIC},
      {"SMALLINT", SQL_SMALLINT},   {"INTEGER", SQL_INTEGER},
      {"BIGINT", SQL_BIGINT},       {"TINYINT", SQL_TINYINT},
      {"REAL", SQL_REAL},           {"FLOAT", SQL_FLOAT},
      {"DOUBLE", SQL_DOUBLE},       {"BIT", SQL_BIT},
      {"DATE", SQL_TYPE_DATE},      {"TIME", SQL_TYPE_TIME},
      {"TIMESTAMP", SQL_TYPE_TIMESTAMP}, {"BINARY", SQL_BINARY},
      {"VARBINARY", SQL_VARBINARY}, {"LONGVARBINARY", SQL_LONGVARBINARY}};
  auto it = types.find(n);
  if (it != types.end()) return it->second;
  // A type missing from the table can be given by its number: "-150" gives -150, while an unknown
  // word gives 0.
  return SQLSMALLINT(std::atoi(n.c_str()));
}

// "NAME TYPE SIZE [DECIMALS]" items separated by commas.
std::vector<tColumn> ParseColumns(const std::string& s) {
  // For "id INTEGER 10, price DECIMAL 12 2" the first item keeps 0 decimals and the second gets
  // size 12 and 2 decimals. The blank after the comma is skipped by the stream, and an item
  // without a name is dropped.
  std::vector<tColumn> cols;
  std::stringstream all(s);
  std::string item;
  while (std::getline(all, item, ',')) {
    std::stringstream one(item);
    tColumn c;
    std::string type;
    one >> c.name >> type >> c.size >> c.decimals;
    c.type = TypeByName(type);
    if (!c.name.empty()) cols.push_back(c);
  }
  return cols;
}

// Fields separated by '|'; \N is NULL, \| a bar, \\ a backslash, \n a newline.
std::vector<std::pair<bool, std::string>> ParseRow(const std::string& s) {
  // The text a|\N|b\|c gives the fields "a", NULL and "b|c". An empty text still gives one field,
  // which is empty but not NULL.
  std::vector<std::pair<bool, std::string>> row;
  std::string cur;
  bool null = false;
  // The loop runs one step past the end, so that the last field is stored by the same branch as
  // those that end at a bar.
  for (size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == '|') {
      row.emplace_back(null, null ? "" : cur);
      cur.clear();
      null = false;
      continue;
    }
    // A backslash that is the last character of the text stands for itself.
    if (s[i] == '\\' && i + 1 < s.size()) {
      char n = s[++i];
      // The mark holds for the whole field: other characters beside \N are dropped when the field
      // is stored.
      if (n == 'N') null = true;
      else if (n == 'n') cur += '\n';
      else cur += n;
      continue;
    }
    cur += s[i];
  }
  return row;
}

tDiag ParseDiag(const std::string& s) {
  // "42000 -201 Syntax error" gives state 42000, native code -201 and the message "Syntax error".
  // When the second word is no number the stream fails, and the message stays empty.
  tDiag d;
  std::stringstream in(s);
  in >> d.state >> d.native;
  std::string rest;
  std::getline(in, rest);
  d.message = Trim(rest);
  return d;
}

void ParseScript(const std::string& text, tScript& sc) {
  // Information values and the connect error go as well, so a rewritten script has to state again
  // everything it still needs.
  sc = tScript();
  sc.text = text;
  std::stringstream in(text);
  std::string line;
  tRule* rule = nullptr;
  while (std::getline(in, line)) {
    std::string t = Trim(line);
    if (t.empty() || t[0] == '#') continue;
    size_t sp = t.find(' ');
    std::string key = t.substr(0, sp);
    std::string rest = sp == std::string::npos ? "" : Trim(t.substr(sp + 1));
    if (key == "when" || key == "once") {
      sc.rules.emplace_back();
      // Adding a rule may move the vector's elements, so the pointer is taken anew after each
      // emplace_back.
      rule = &sc.rules.back();
      rule->pattern = rest;
      rule->once = key == "once";
      rule->results.emplace_back();
    } else if (key == "info") {
      std::stringstream one(rest);
      int id = 0;
      std::string kind;
      // What follows the number and the kind is the value, up to the end of the line, so it may
      // hold blanks.
      one >> id >> kind;
      std::string value;
      std::getline(one, value);
      tInfo inf;
      inf.kind = kind.empty() ? 's' : kind[0];
      inf.value = Trim(value);
      sc.info[id] = inf;
    } else if (key == "connect-error") {
      sc.connectFails = true;
      sc.connectDiag = ParseDiag(rest);
    } else if (rule) {
      // These lines act on the latest result, the one begun by the last "next". "error" and
      // "warning" replace the whole diagnostic, so an "isam" line must follow them or its code is
      // lost. "params" belongs to the rule, whichever result it stands under.
      tResult& r = rule->results.back();
      // A row is cut from the untrimmed line, so blanks around its fields survive: "row", two
      // blanks and "a" give a field of one blank and "a".
      if (key == "columns") r.columns = ParseColumns(rest);
      else if (key == "row") r.rows.push_back(ParseRow(line.substr(line.find("row") + 4)));
      else if (key == "count") r.count = std::atol(rest.c_str());
      else if (key == "error") r.hasError = true, r.diag = ParseDiag(rest);
      else if (key == "warning") r.hasWarning = true, r.diag = ParseDiag(rest);
      else if (key == "isam") r.diag.isam = SQLINTEGER(std::atol(rest.c_str()));
      else if (key == "next") rule->results.emplace_back();
      else if (key == "no-total") r.noTotal = true;
      else if (key == "nextval") r.nextval = rest;
      else if (key == "currval") r.currval = rest;
      else if (key == "pause") r.pauseMs = std::atoi(rest.c_str());
      else if (key == "params") rule->hasParams = true, rule->params = rest;
      else if (key == "stmtattr") {
        std::istringstream one(rest);
        int id = 0;
        long long value = 0;
        one >> id >> value;
        r.stmtAttrs[id] = value;
      } else if (key == "sleep") {
        r.sleepMs = std::atol(rest.c_str());
      }
    }
  }
}

// Rereads the script when the file changed, so a test may rewrite it
// between steps; used marks of "once" rules last while the text is the same.
void LoadScript() {
  // Without the variable, or with a file that cannot be read, the text is empty: no rule matches
  // and Answer reports plain success.
  const char* path = getenv("VELMORIX_ODBC_SCRIPT");
  std::string text;
  if (path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    text = ss.str();
  }
  if (text != gScript.text || (text.empty() && !gScript.rules.empty())) ParseScript(text, gScript);
}

// '*' any run of characters, '?' one character; everything else literal.
bool Glob(const char* p, const char* s) {
  // The pattern must cover the whole text, and case counts. For "a*c" against "abbc" the 'a'
  // matches, then the '*' tries "c" against "bbc", "bc" and "c" and succeeds with the last.
  if (!*p) return !*s;
  if (*p == '*') {
    // The end of the text is tried as well before giving up, so "COMMIT*" also matches "COMMIT"
    // itself.
    for (const char* q = s;; ++q) {
      if (Glob(p + 1, q)) return true;
      if (!*q) return false;
    }
  }
  if (!*s) return false;
  return (*p == '?' || *p == *s) && Glob(p + 1, s + 1);
}

// The first fitting rule in script order wins, so narrow patterns belong above wide ones. A hit
// uses up a "once" rule even when the caller only looks for an error: "once *" can be spent by the
// "PREPARE ..." lookup of SQLPrepare.
const tRule* Match(const std::string& text, const std::string* params = nullptr) {
  LoadScript();
  for (auto& r : gScript.rules) {
    if (r.once && r.used) continue;
    // SQLPrepare and SQLCancel pass no values and so cannot reach a rule with a "params" line. The
    // values are compared exactly, without wildcards.
    if (r.hasParams && (!params || *params != r.params)) continue;
    if (Glob(r.pattern.c_str(), text.c_str())) {
      r.used = true;
      return &r;
    }
  }
  return nullptr;
}

// --------------------------------------------------------------- journal

// The kept copy of a test's journal: VELMORIX_STANDIN_KEEP names a folder
// that outlives the tests (a test empties or deletes its own journal), one
// file per database kind and process, each line ended by a record separator
// so that a statement of several lines stays one record.
void KeepLine(const std::string& line) {
  const char* dir = getenv("VELMORIX_STANDIN_KEEP");
  if (!dir || !*dir) return;
  std::string kind = getenv("VELMORIX_ODBC_KIND") ? getenv("VELMORIX_ODBC_KIND") : "";
  // Replacing everything but letters and digits keeps the kind from adding a folder level: "My/DB"
  // in process 4711 is kept in My_DB.4711.journal.
  for (char& c : kind)
    if (!isalnum(static_cast<unsigned char>(c))) c = '_';
  if (kind.empty()) kind = "ODBC";
  // The result does not matter: an existing folder is the usual case, and if none can be made the
  // fopen below fails and the line is left out.
  mkdir(dir, 0777);
  const std::string path = std::string(dir) + "/" + kind + "." + std::to_string(getpid()) + ".journal";
  if (FILE* f = fopen(path.c_str(), "a")) {
    fwrite(line.data(), 1, line.size(), f);
    fputs("\x1e\n", f);
    fclose(f);
  }
}

// The file is opened and closed for each line, so a test can read, empty or delete the journal
// between calls while the library stays loaded.
void Journal(const std::string& line) {
  KeepLine(line);
  const char* path = getenv("VELMORIX_ODBC_JOURNAL");
  if (!path) return;
  if (FILE* f = fopen(path, "a")) {
    // Every byte of a value, a zero byte too.
    fwrite(line.data(), 1, line.size(), f);
    fputc('\n', f);
    fclose(f);
  }
}

// The result is cut at 511 characters. Statement texts and character values are therefore appended
// to it by the callers, not formatted through it.
std::string Fmt(const char* fmt, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return buf;
}

std::string Text(SQLCHAR* s, SQLINTEGER len) {
  if (!s) return "";
  if (len == SQL_NTS) return reinterpret_cast<char*>(s);
  // A negative length other than SQL_NTS gives an empty text.
  return std::string(reinterpret_cast<char*>(s), size_t(len < 0 ? 0 : len));
}

// A connection text with the password's value replaced.
std::string HidePassword(const std::string& text) {
  // "DSN=a; pwd =x" becomes "DSN=a; pwd =***": the name is compared trimmed and in capitals but
  // written as it came. A part without '=' passes unchanged.
  std::string out;
  std::stringstream in(text);
  std::string part;
  bool first = true;
  while (std::getline(in, part, ';')) {
    if (!first) out += ';';
    first = false;
    std::string key = part.substr(0, part.find('='));
    std::string up;
    for (char c : key) up += char(toupper(static_cast<unsigned char>(c)));
    up = Trim(up);
    if ((up == "PWD" || up == "PASSWORD") && part.find('=') != std::string::npos)
      out += key + "=***";
    else
      out += part;
  }
  return out;
}

// ---------------------------------------------------------------- handles

enum eKind { kEnv = 1, kDbc, kStmt, kDesc };

// As reads the kind through a tHandle pointer before it knows the real type. So tHandle must stay
// the first base of the handle types, and these must not gain virtual functions, which could move
// it away from the start of the object.
struct tHandle {
  eKind kind;
  std::vector<tDiag> diags;
  // Holds what the application passed, an integer or a pointer, in the same type; whoever reads an
  // entry has to know which it is.
  std::map<SQLINTEGER, SQLLEN> attrs;
};

struct tEnv : tHandle {
  tEnv() { kind = kEnv; }
};

struct tDbc : tHandle {
  tDbc() { kind = kDbc; }
  bool connected = false;
};

// Serves parameters and columns alike. The pointers stay the application's: parameter values are
// read at execution and columns are written by SQLFetch, so the buffers must live until then.
struct tBind {
  SQLSMALLINT ctype = 0;
  SQLSMALLINT sqltype = 0;
  SQLPOINTER data = nullptr;
  SQLLEN length = 0;
  SQLLEN* ind = nullptr;
};

struct tStmt : tHandle {
  explicit tStmt(tDbc* d) : dbc(d) { kind = kStmt; }
  tDbc* dbc;
  std::string prepared;
  // Ordered by number, so parameters are journalled and asked for in that order, however they were
  // bound.
  std::map<int, tBind> params;
  std::map<int, tBind> cols;
  std::vector<tResult> results;
  size_t result = 0;
  // It is -1 before the first row, and SQLFetch puts it at rows.size() after the last; SQLGetData
  // refuses both.
  long row = -1;
  bool open = false;
  // GetData position: column and characters already handed out.
  int gdCol = 0;
  size_t gdDone = 0;
  bool gdEnded = false;
  // Data-at-execution parameters still to be asked for (row from 0 of a
  // parameter array, parameter number), in row order, and the current one.
  std::vector<std::pair<SQLLEN, int>> pending;
  // Parameter numbers start at 1, so 0 says that no parameter is being filled.
  int current = 0;
  SQLLEN currentRow = 0;
  // The label of the current parameter in the journal: "<n>", or "<row>.<n>"
  // inside a parameter array.
  std::string CurrentLabel() const {
    return setSize > 1 ? Fmt("%ld.%d", long(currentRow + 1), current) : Fmt("%d", current);
  }
  SQLLEN setSize = 1;
  // Run leaves the statement here for SQLParamData, which answers it after the last value.
  std::string atExecText;
  // The bound values of the last execution as a "params" line matches them.
  std::string paramTexts;
  // Gives null once CloseCursor has emptied the results, as after a failed execution, so callers
  // have to check.
  const tResult* Cur() const { return result < results.size() ? &results[result] : nullptr; }
};

SQLRETURN Fail(tHandle* h, const char* state, const char* msg, SQLINTEGER native = 0) {
  h->diags.push_back({state, native, msg});
  return SQL_ERROR;
}

std::string Hex(const unsigned char* p, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += Fmt("%02X", p[i]);
  return s;
}

// 0 stands for types without a fixed width, such as characters and binary, where the length given
// with the binding counts instead.
SQLLEN DefaultCWidth(SQLSMALLINT ctype) {
  switch (ctype) {
    case SQL_C_SHORT: case SQL_C_SSHORT: case SQL_C_USHORT: return 2;
    case SQL_C_LONG: case SQL_C_SLONG: case SQL_C_ULONG: case SQL_C_FLOAT: return 4;
    case SQL_C_SBIGINT: case SQL_C_UBIGINT: case SQL_C_DOUBLE: return 8;
    case SQL_C_TINYINT: case SQL_C_STINYINT: case SQL_C_UTINYINT: case SQL_C_BIT: return 1;
    default: return 0;
  }
}

// The journal text of a bound value: numbers as numbers, characters
// quoted, binary in hex.
// Bound buffers may sit anywhere in a record image: read them bytewise.
template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

std::string ValueText(SQLSMALLINT ctype, const void* p, SQLLEN len) {
  // The markers are tested before the pointer, because with data at execution the pointer is a
  // token and need not lead to a value. SQL_LEN_DATA_AT_EXEC(5) is -105, which lies below the
  // offset of -100 and so gives AT-EXEC too.
  if (len == SQL_NULL_DATA) return "NULL";
  if (len == SQL_DATA_AT_EXEC || len <= SQL_LEN_DATA_AT_EXEC_OFFSET) return "AT-EXEC";
  if (!p) return "NULL-POINTER";
  switch (ctype) {
    case SQL_C_SHORT: case SQL_C_SSHORT: return Fmt("%d", Load<SQLSMALLINT>(p));
    case SQL_C_LONG: case SQL_C_SLONG: return Fmt("%d", int(Load<SQLINTEGER>(p)));
    case SQL_C_SBIGINT: return Fmt("%lld", (long long)Load<SQLBIGINT>(p));
    case SQL_C_DOUBLE: return Fmt("%.15g", Load<double>(p));
    case SQL_C_FLOAT: return Fmt("%.7g", double(Load<float>(p)));
    case SQL_C_BINARY: return "0x" + Hex(static_cast<const unsigned char*>(p), size_t(len));
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
      const auto t = Load<SQL_TIMESTAMP_STRUCT>(p);
      return Fmt("%04d-%02u-%02u %02u:%02u:%02u", int(t.year), unsigned(t.month), unsigned(t.day),
                 unsigned(t.hour), unsigned(t.minute), unsigned(t.second));
    }
    default: {
      const char* c = static_cast<const char*>(p);
      // A length of 0 or more takes exactly that many bytes, zero bytes included; SQL_NTS and
      // other negative lengths read up to the terminating zero.
      size_t n = len == SQL_NTS || len < 0 ? strlen(c) : size_t(len);
      return "'" + std::string(c, n) + "'";
    }
  }
}

void JournalParams(tStmt* s) {
  // Has to run before Answer, whose Match compares the texts gathered here: an integer 5, the
  // characters ab and a NULL give 5|'ab'|NULL.
  s->paramTexts.clear();
  SQLLEN set = s->attrs.count(SQL_ATTR_PARAMSET_SIZE) ? s->attrs[SQL_ATTR_PARAMSET_SIZE] : 1;
  if (set < 1) set = 1;
  SQLLEN bindType = s->attrs.count(SQL_ATTR_PARAM_BIND_TYPE) ? s->attrs[SQL_ATTR_PARAM_BIND_TYPE] : 0;
  for (SQLLEN r = 0; r < set; ++r)
    for (auto& [n, b] : s->params) {
      SQLLEN width = b.length > 0 ? b.length : DefaultCWidth(b.ctype);
      const char* base = static_cast<const char*>(b.data);
      const void* p = base;
      SQLLEN* ind = b.ind;
      // Bound by column, row r lies r * width bytes further on and its indicator r entries
      // further: with width 10 the third row (r = 2) is at byte 20 and at ind + 2. Bound by row,
      // both move by bindType bytes, the size of one row's structure. The first row needs no shift
      // either way.
      if (r > 0 && bindType == SQL_PARAM_BIND_BY_COLUMN) {
        p = base ? base + r * width : nullptr;
        ind = b.ind ? b.ind + r : nullptr;
      } else if (r > 0) {
        p = base ? base + r * bindType : nullptr;
        ind = b.ind ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(b.ind) + r * bindType) : nullptr;
      }
      // Without an indicator, characters are read up to their terminating zero and other types
      // take their width as the length.
      SQLLEN len = ind ? *ind : (b.ctype == SQL_C_CHAR ? SQL_NTS : width);
      std::string head = set > 1 ? Fmt("PARAM %d.%d", int(r + 1), n) : Fmt("PARAM %d", n);
      const std::string value = ValueText(b.ctype, p, len);
      Journal(Fmt("%s C=%d SQL=%d ", head.c_str(), b.ctype, b.sqltype) + value);
      if (r == 0) s->paramTexts += (s->paramTexts.empty() ? "" : "|") + value;
    }
  // These attributes hold the application's pointers as integers. All rows are reported as
  // processed and successful, whatever the script answers afterwards.
  if (s->attrs.count(SQL_ATTR_PARAMS_PROCESSED_PTR) && s->attrs[SQL_ATTR_PARAMS_PROCESSED_PTR])
    *reinterpret_cast<SQLULEN*>(s->attrs[SQL_ATTR_PARAMS_PROCESSED_PTR]) = SQLULEN(set);
  if (s->attrs.count(SQL_ATTR_PARAM_STATUS_PTR) && s->attrs[SQL_ATTR_PARAM_STATUS_PTR]) {
    auto* st = reinterpret_cast<SQLUSMALLINT*>(s->attrs[SQL_ATTR_PARAM_STATUS_PTR]);
    for (SQLLEN r = 0; r < set; ++r) st[r] = SQL_PARAM_SUCCESS;
  }
}

// The prepared text, the bindings and the attributes stay, so the statement can be executed again
// without repeating them.
void CloseCursor(tStmt* s) {
  s->results.clear();
  s->result = 0;
  s->row = -1;
  s->open = false;
  s->gdCol = 0;
}

// Runs text (already journalled) against the script.
SQLRETURN Answer(tStmt* s, const std::string& text) {
  CloseCursor(s);
  const tRule* r = Match(text, &s->paramTexts);
  // The results are copied, so an open cursor stays readable after a later LoadScript replaces the
  // rules. Without a matching rule the statement gets one empty result: a success with count 0 and
  // no columns.
  if (r) s->results = r->results;
  else s->results.emplace_back();
  s->open = true;
  tResult& first = s->results[0];
  // They go into the same map that SQLSetStmtAttr fills, so a scripted value replaces one the
  // application has set.
  for (const auto& [id, value] : first.stmtAttrs) s->attrs[id] = decltype(s->attrs)::mapped_type(value);
  if (first.sleepMs > 0) {
    // Entry points hold the library lock once: let the others in meanwhile.
    gLock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(first.sleepMs));
    gLock.lock();
    Journal(Fmt("SLEPT %ld", first.sleepMs));
  }
  // A statement scripted to fail leaves the sequence alone. The first use creates the entry at 0
  // and raises it to 1.
  if (!first.hasError && !first.nextval.empty()) ++gSequences[first.nextval];
  // One cell takes the place of the scripted rows, NULL as long as no "nextval" has run. The rule
  // still needs a "columns" line, because SQLFetch refuses a result without columns.
  if (!first.currval.empty()) {
    auto it = gSequences.find(first.currval);
    first.rows = {{it == gSequences.end() ? std::make_pair(true, std::string())
                                          : std::make_pair(false, std::to_string(it->second))}};
  }
  if (first.hasError) {
    // The diagnostic is copied before CloseCursor destroys the results that first refers to. With
    // them gone Cur is null, so the callers find no pause after an error.
    s->diags.push_back(first.diag);
    CloseCursor(s);
    return SQL_ERROR;
  }
  if (first.hasWarning) {
    s->diags.push_back(first.diag);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLRETURN Run(tStmt* s, const std::string& text) {
  // Parameters left over from an execution that was given up halfway must not be asked for again.
  s->pending.clear();
  // Every row of a column-wise parameter array asks for its own values.
  SQLLEN set = s->attrs.count(SQL_ATTR_PARAMSET_SIZE) ? s->attrs[SQL_ATTR_PARAMSET_SIZE] : 1;
  if (set < 1) set = 1;
  const bool byColumn = !s->attrs.count(SQL_ATTR_PARAM_BIND_TYPE) ||
                        s->attrs[SQL_ATTR_PARAM_BIND_TYPE] == SQL_PARAM_BIND_BY_COLUMN;
  s->setSize = byColumn ? set : 1;
  // Two rows with parameters 1 and 3 at execution give the list (0,1), (0,3), (1,1), (1,3), which
  // SQLParamData works off from the front.
  for (SQLLEN r = 0; r < s->setSize; ++r)
    for (auto& [n, b] : s->params) {
      const SQLLEN* ind = b.ind ? b.ind + r : nullptr;
      if (ind && (*ind == SQL_DATA_AT_EXEC || *ind <= SQL_LEN_DATA_AT_EXEC_OFFSET))
        s->pending.push_back({r, n});
    }
  JournalParams(s);
  // The script is not asked yet: the statement reaches Answer from SQLParamData, after the values
  // have been supplied.
  if (!s->pending.empty()) {
    s->atExecText = text;
    s->current = 0;
    return SQL_NEED_DATA;
  }
  return Answer(s, text);
}

template <class T>
T* As(SQLHANDLE h, eKind k) {
  // Null and a handle of another kind both give null, which the ENTER macros turn into
  // SQL_INVALID_HANDLE. The kind must be compared before the cast to the derived type.
  tHandle* p = static_cast<tHandle*>(h);
  return p && p->kind == k ? static_cast<T*>(p) : nullptr;
}

void CopyOut(const std::string& v, SQLCHAR* out, SQLSMALLINT room, SQLSMALLINT* len) {
  // The length is the whole one even when the copy is cut: "ABCDEF" with room 4 gives "ABC", a
  // zero byte and the length 6. It is also given when there is no buffer.
  if (len) *len = SQLSMALLINT(v.size());
  if (out && room > 0) {
    size_t n = std::min(v.size(), size_t(room - 1));
    memcpy(out, v.data(), n);
    out[n] = 0;
  }
}

// Converts one cell into a C buffer; for characters and binary the part
// from `from`, answering the whole remaining length in *ind.
SQLRETURN Convert(tStmt* s, const std::pair<bool, std::string>& cell, SQLSMALLINT ctype,
                  SQLPOINTER buf, SQLLEN room, SQLLEN* ind, size_t from, size_t* given) {
  // Stays 0 for NULL and for numbers, which are handed out whole and not piece by piece.
  if (given) *given = 0;
  if (cell.first) {
    if (!ind) return Fail(s, "22002", "Indicator variable required but not supplied");
    *ind = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  const std::string& v = cell.second;
  switch (ctype) {
    case SQL_C_SHORT: case SQL_C_SSHORT:
      if (buf) Store(buf, SQLSMALLINT(atoi(v.c_str())));
      if (ind) *ind = 2;
      return SQL_SUCCESS;
    case SQL_C_LONG: case SQL_C_SLONG:
      if (buf) Store(buf, SQLINTEGER(atol(v.c_str())));
      if (ind) *ind = 4;
      return SQL_SUCCESS;
    case SQL_C_SBIGINT:
      if (buf) Store(buf, SQLBIGINT(atoll(v.c_str())));
      if (ind) *ind = 8;
      return SQL_SUCCESS;
    case SQL_C_DOUBLE:
      if (buf) Store(buf, atof(v.c_str()));
      if (ind) *ind = 8;
      return SQL_SUCCESS;
    case SQL_C_FLOAT:
      if (buf) Store(buf, float(atof(v.c_str())));
      if (ind) *ind = 4;
      return SQL_SUCCESS;
    default: break;
  }
  // What is neither a number type above nor binary is given as characters, with one byte of the
  // room kept for the terminating zero.
  bool text = ctype != SQL_C_BINARY;
  // "abcdef" with room 4 from position 0 has 6 left and a cap of 3: it gives "abc", the indicator
  // 6 and a warning. From position 3 the remaining 3 fit, so "def" comes with the indicator 3 and
  // plain success.
  size_t left = from < v.size() ? v.size() - from : 0;
  if (ind) *ind = SQLLEN(left);
  size_t cap = room <= 0 ? 0 : size_t(room) - (text ? 1 : 0);
  size_t n = std::min(left, cap);
  if (buf && room > 0) {
    memcpy(buf, v.data() + from, n);
    if (text) static_cast<char*>(buf)[n] = 0;
  }
  if (given) *given = n;
  // With a room of 0 nothing is copied and given stays 0, so a caller can first ask for the length
  // and then read from the same position.
  if (n < left) {
    s->diags.push_back({"01004", 0, "String data, right truncated"});
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

}  // namespace

// ------------------------------------------------------------ entry points

#define LOCK std::lock_guard<std::recursive_mutex> guard(gLock)
// Every call on a handle: one call at a time, the handle checked, and the
// diagnostics of the previous call dropped.
#define ENTER_STMT(h)                        \
  LOCK;                                      \
  tStmt* s = As<tStmt>(h, kStmt);            \
  if (!s) return SQL_INVALID_HANDLE;         \
  s->diags.clear()
// Both macros may return from the function they stand in, and they declare guard and the handle in
// the enclosing block. The lock lasts to the end of that block, which SQLExecDirect and SQLExecute
// use to pause without it.
#define ENTER_DBC(h)                         \
  LOCK;                                      \
  tDbc* d = As<tDbc>(h, kDbc);               \
  if (!d) return SQL_INVALID_HANDLE;         \
  d->diags.clear()

extern "C" {

SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT type, SQLHANDLE in, SQLHANDLE* out) {
  LOCK;
  if (!out) return SQL_ERROR;
  *out = nullptr;
  // The output is null from here on, so a refused allocation leaves no old handle behind.
  switch (type) {
    case SQL_HANDLE_ENV: *out = new tEnv; return SQL_SUCCESS;
    case SQL_HANDLE_DBC:
      if (!As<tEnv>(in, kEnv)) return SQL_INVALID_HANDLE;
      *out = new tDbc;
      return SQL_SUCCESS;
    case SQL_HANDLE_STMT: {
      tDbc* d = As<tDbc>(in, kDbc);
      if (!d) return SQL_INVALID_HANDLE;
      // The diagnostic goes to the connection, because there is no statement yet that could carry
      // it.
      if (!d->connected) return Fail(d, "08003", "Connection not open");
      *out = new tStmt(d);
      return SQL_SUCCESS;
    }
    default: return SQL_ERROR;
  }
}

SQLRETURN SQL_API SQLAllocEnv(SQLHENV* env) { return SQLAllocHandle(SQL_HANDLE_ENV, nullptr, env); }
SQLRETURN SQL_API SQLAllocConnect(SQLHENV env, SQLHDBC* dbc) {
  return SQLAllocHandle(SQL_HANDLE_DBC, env, dbc);
}
SQLRETURN SQL_API SQLAllocStmt(SQLHDBC dbc, SQLHSTMT* stmt) {
  return SQLAllocHandle(SQL_HANDLE_STMT, dbc, stmt);
}

SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT type, SQLHANDLE h) {
  LOCK;
  tHandle* p = static_cast<tHandle*>(h);
  if (!p) return SQL_INVALID_HANDLE;
  // Each handle is deleted through its own type: tHandle has no virtual destructor, so deleting
  // through it would not properly destroy the members of the derived type.
  if (type == SQL_HANDLE_STMT) delete As<tStmt>(h, kStmt);
  else if (type == SQL_HANDLE_DBC) delete As<tDbc>(h, kDbc);
  else if (type == SQL_HANDLE_ENV) delete As<tEnv>(h, kEnv);
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLFreeEnv(SQLHENV h) { return SQLFreeHandle(SQL_HANDLE_ENV, h); }
SQLRETURN SQL_API SQLFreeConnect(SQLHDBC h) { return SQLFreeHandle(SQL_HANDLE_DBC, h); }

SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT h, SQLUSMALLINT option) {
  ENTER_STMT(h);
  // SQL_CLOSE also accepts a statement without an open cursor, which SQLCloseCursor refuses with
  // 24000. After SQL_DROP the statement is gone, so nothing below the switch may touch s.
  switch (option) {
    case SQL_CLOSE: CloseCursor(s); break;
    case SQL_UNBIND: s->cols.clear(); break;
    case SQL_RESET_PARAMS: s->params.clear(); break;
    case SQL_DROP: delete s; break;
    default: break;
  }
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT h) {
  ENTER_STMT(h);
  if (!s->open) return Fail(s, "24000", "Invalid cursor state");
  CloseCursor(s);
  return SQL_SUCCESS;
}

// Attributes: every set is journalled as "<KIND>ATTR <id> <value>".
SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV h, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER) {
  LOCK;
  tEnv* e = As<tEnv>(h, kEnv);
  if (!e) return SQL_INVALID_HANDLE;
  e->attrs[attr] = reinterpret_cast<SQLLEN>(v);
  Journal(Fmt("ENVATTR %d %ld", int(attr), long(reinterpret_cast<SQLLEN>(v))));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV h, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER, SQLINTEGER* len) {
  LOCK;
  tEnv* e = As<tEnv>(h, kEnv);
  if (!e) return SQL_INVALID_HANDLE;
  // An environment attribute that was never set answers SQL_NO_DATA, whereas connection and
  // statement attributes read as 0.
  if (!e->attrs.count(attr)) return SQL_NO_DATA;
  if (v) *static_cast<SQLINTEGER*>(v) = SQLINTEGER(e->attrs[attr]);
  if (len) *len = 4;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER len) {
  ENTER_DBC(h);
  // SQL_NTS or a positive length marks a character value, shown in quotes. Otherwise the pointer
  // itself is the number: switching SQL_ATTR_AUTOCOMMIT off is journalled as "CONNATTR 102 0".
  std::string shown = len == SQL_NTS || len > 0
                          ? "'" + Text(static_cast<SQLCHAR*>(v), len) + "'"
                          : Fmt("%ld", long(reinterpret_cast<SQLLEN>(v)));
  Journal(Fmt("CONNATTR %d ", int(attr)) + shown);
  // A refusal of a vendor attribute is scripted as "when CONNATTR <id> <value>".
  LoadScript();
  // The search is done here and not through Match: a fitting rule with neither an error nor a
  // warning does not end it.
  for (auto& r : gScript.rules)
    if (r.pattern.rfind("CONNATTR ", 0) == 0 && Glob(r.pattern.c_str(), Fmt("CONNATTR %d ", int(attr)).append(shown).c_str())) {
      const tResult& res = r.results[0];
      if (res.hasError) return d->diags.push_back(res.diag), SQL_ERROR;
      if (res.hasWarning) return d->diags.push_back(res.diag), SQL_SUCCESS_WITH_INFO;
    }
  d->attrs[attr] = reinterpret_cast<SQLLEN>(v);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetConnectOption(SQLHDBC h, SQLUSMALLINT opt, SQLULEN v) {
  return SQLSetConnectAttr(h, opt, reinterpret_cast<SQLPOINTER>(v), 0);
}

SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC h, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER, SQLINTEGER* len) {
  ENTER_DBC(h);
  if (v) *static_cast<SQLUINTEGER*>(v) = d->attrs.count(attr) ? SQLUINTEGER(d->attrs[attr]) : 0;
  if (len) *len = 4;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER) {
  ENTER_STMT(h);
  s->attrs[attr] = reinterpret_cast<SQLLEN>(v);
  // Pointers differ between runs; the journal shows only that one was set.
  bool pointer = attr == SQL_ATTR_PARAM_STATUS_PTR || attr == SQL_ATTR_PARAMS_PROCESSED_PTR ||
                 attr == SQL_ATTR_ROW_STATUS_PTR || attr == SQL_ATTR_ROWS_FETCHED_PTR;
  Journal(pointer ? Fmt("STMTATTR %d %s", int(attr), v ? "PTR" : "NULL")
                  : Fmt("STMTATTR %d %ld", int(attr), long(reinterpret_cast<SQLLEN>(v))));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLSetStmtOption(SQLHSTMT h, SQLUSMALLINT opt, SQLULEN v) {
  return SQLSetStmtAttr(h, opt, reinterpret_cast<SQLPOINTER>(v), 0);
}

SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT h, SQLINTEGER attr, SQLPOINTER v, SQLINTEGER, SQLINTEGER* len) {
  ENTER_STMT(h);
  // Values scripted by "stmtattr" are read here too, since Answer stores them in the same map. A
  // full SQLULEN is written, so the caller's variable must be that wide.
  if (v) *static_cast<SQLULEN*>(v) = s->attrs.count(attr) ? SQLULEN(s->attrs[attr]) : 0;
  if (len) *len = sizeof(SQLULEN);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLConnect(SQLHDBC h, SQLCHAR* dsn, SQLSMALLINT dl, SQLCHAR* uid, SQLSMALLINT ul,
                             SQLCHAR*, SQLSMALLINT) {
  ENTER_DBC(h);
  // The password parameter has no name and never reaches the journal.
  Journal("CONNECT DSN=" + Text(dsn, dl) + " UID=" + Text(uid, ul));
  LoadScript();
  // The connection stays unconnected, so SQLAllocHandle goes on refusing statements on it.
  if (gScript.connectFails) return d->diags.push_back(gScript.connectDiag), SQL_ERROR;
  d->connected = true;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDriverConnect(SQLHDBC h, SQLHWND, SQLCHAR* in, SQLSMALLINT il, SQLCHAR* out,
                                   SQLSMALLINT room, SQLSMALLINT* ol, SQLUSMALLINT) {
  ENTER_DBC(h);
  // The masked text serves both the journal and the connection text handed back to the caller.
  std::string shown = HidePassword(Text(in, il));
  Journal("DRIVERCONNECT " + shown);
  LoadScript();
  if (gScript.connectFails) return d->diags.push_back(gScript.connectDiag), SQL_ERROR;
  CopyOut(shown, out, room, ol);
  d->connected = true;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDisconnect(SQLHDBC h) {
  ENTER_DBC(h);
  Journal("DISCONNECT");
  // This only stops new statements; those already allocated stay until they are freed.
  d->connected = false;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLEndTran(SQLSMALLINT, SQLHANDLE, SQLSMALLINT kind) {
  LOCK;
  // The handle is not looked at, which is why SQLTransact can pass null. Any kind but SQL_COMMIT
  // is journalled as a rollback.
  Journal(kind == SQL_COMMIT ? "COMMIT" : "ROLLBACK");
  return SQL_SUCCESS;
}
SQLRETURN SQL_API SQLTransact(SQLHENV, SQLHDBC, SQLUSMALLINT kind) {
  return SQLEndTran(SQL_HANDLE_DBC, nullptr, SQLSMALLINT(kind));
}

SQLRETURN SQL_API SQLGetInfo(SQLHDBC h, SQLUSMALLINT id, SQLPOINTER v, SQLSMALLINT room, SQLSMALLINT* len) {
  ENTER_DBC(h);
  LoadScript();
  auto it = gScript.info.find(id);
  // Only the numbers named by "info" lines are answered, so a script must list those its driver
  // depends on.
  if (it == gScript.info.end()) return Fail(d, "HY096", "Information type out of range");
  const tInfo& inf = it->second;
  // The kind decides how many bytes are written: 2 for 'h', 4 for 'i', and for any other letter a
  // text that fits the room.
  if (inf.kind == 'h') {
    if (v) *static_cast<SQLUSMALLINT*>(v) = SQLUSMALLINT(atoi(inf.value.c_str()));
    if (len) *len = 2;
  } else if (inf.kind == 'i') {
    if (v) *static_cast<SQLUINTEGER*>(v) = SQLUINTEGER(atol(inf.value.c_str()));
    if (len) *len = 4;
  } else {
    CopyOut(inf.value, static_cast<SQLCHAR*>(v), room, len);
  }
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetFunctions(SQLHDBC, SQLUSMALLINT, SQLUSMALLINT* supported) {
  if (supported) *supported = SQL_TRUE;
  return SQL_SUCCESS;
}

// The pause of the statement a call just answered, taken after the lock is let go.
void PauseAfter(int ms) {
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

SQLRETURN SQL_API SQLExecDirect(SQLHSTMT h, SQLCHAR* text, SQLINTEGER len) {
  SQLRETURN rc;
  int pause = 0;
  {
    ENTER_STMT(h);
    std::string t = Text(text, len);
    Journal("EXEC " + t);
    rc = Run(s, t);
    // Read inside the block, because the statement may only be touched under the lock.
    pause = s->Cur() ? s->Cur()->pauseMs : 0;
  }
  PauseAfter(pause);
  return rc;
}

SQLRETURN SQL_API SQLPrepare(SQLHSTMT h, SQLCHAR* text, SQLINTEGER len) {
  ENTER_STMT(h);
  CloseCursor(s);
  s->prepared = Text(text, len);
  Journal("PREPARE " + s->prepared);
  // A scripted error for "PREPARE <text>" refuses the preparation itself.
  const tRule* r = Match("PREPARE " + s->prepared);
  // Only an error counts here; rows, counts and warnings of such a rule are ignored. The "PREPARE
  // " in front keeps a pattern written for the statement's own beginning from being matched
  // already now.
  if (r && r->results[0].hasError) {
    s->diags.push_back(r->results[0].diag);
    return SQL_ERROR;
  }
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLExecute(SQLHSTMT h) {
  SQLRETURN rc;
  int pause = 0;
  {
    ENTER_STMT(h);
    if (s->prepared.empty()) return Fail(s, "HY010", "Function sequence error");
    // The line carries no text, as the PREPARE line before it shows the statement; the rules are
    // still matched against the prepared text.
    Journal("EXECUTE");
    rc = Run(s, s->prepared);
    pause = s->Cur() ? s->Cur()->pauseMs : 0;
  }
  PauseAfter(pause);
  return rc;
}

SQLRETURN SQL_API SQLBindParameter(SQLHSTMT h, SQLUSMALLINT n, SQLSMALLINT io, SQLSMALLINT ctype,
                                   SQLSMALLINT sqltype, SQLULEN size, SQLSMALLINT dec, SQLPOINTER data,
                                   SQLLEN room, SQLLEN* ind) {
  ENTER_STMT(h);
  // Binding a number again replaces its earlier entry, and the other parameters keep theirs.
  tBind& b = s->params[n];
  // The default type is recorded as characters, which decides how the value is later measured and
  // written to the journal.
  b.ctype = ctype == SQL_C_DEFAULT ? SQL_C_CHAR : ctype;
  b.sqltype = sqltype;
  b.data = data;
  b.length = room;
  b.ind = ind;
  Journal(Fmt("BIND %d IO=%d C=%d SQL=%d SIZE=%lu DEC=%d", int(n), int(io), int(ctype),
              int(sqltype), (unsigned long)size, int(dec)));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumParams(SQLHSTMT h, SQLSMALLINT* n) {
  ENTER_STMT(h);
  SQLSMALLINT c = 0;
  // Counts in the text of the last SQLPrepare; SQLExecDirect does not store its text there.
  for (char ch : s->prepared) c += ch == '?';
  if (n) *n = c;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLParamData(SQLHSTMT h, SQLPOINTER* token) {
  ENTER_STMT(h);
  // With two parameters waiting, the first call hands out the first one, the second call journals
  // its END and hands out the second, and the third call journals that END and runs the statement.
  // Its return code is then the statement's own.
  if (s->current > 0) Journal("PUTDATA " + s->CurrentLabel() + " END");
  if (s->pending.empty()) {
    // Nothing waits and nothing was being filled, so no execution has asked for data.
    if (s->current == 0) return Fail(s, "HY010", "Function sequence error");
    s->current = 0;
    return Answer(s, s->atExecText);
  }
  s->currentRow = s->pending.front().first;
  s->current = s->pending.front().second;
  s->pending.erase(s->pending.begin());
  // The token is the row's own slot of the parameter's buffer.
  const tBind& b = s->params[s->current];
  // With a width of 10, row 2 of the array (counted from 0) gets the token data + 20. The driver
  // recognises by it which value to send.
  const SQLLEN width = b.length > 0 ? b.length : DefaultCWidth(b.ctype);
  if (token)
    *token = b.data ? static_cast<char*>(b.data) + s->currentRow * width : nullptr;
  return SQL_NEED_DATA;
}

SQLRETURN SQL_API SQLPutData(SQLHSTMT h, SQLPOINTER data, SQLLEN len) {
  ENTER_STMT(h);
  if (s->current == 0) return Fail(s, "HY010", "Function sequence error");
  // Each piece is journalled as it comes and not gathered, so a "params" line sees such a
  // parameter as AT-EXEC, not as its value.
  Journal("PUTDATA " + s->CurrentLabel() + " " + ValueText(s->params[s->current].ctype, data, len));
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT h, SQLSMALLINT* n) {
  ENTER_STMT(h);
  const tResult* r = s->Cur();
  // 0 tells the driver that the statement has no result set.
  if (n) *n = r ? SQLSMALLINT(r->columns.size()) : 0;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT h, SQLUSMALLINT col, SQLCHAR* name, SQLSMALLINT room,
                                 SQLSMALLINT* nlen, SQLSMALLINT* type, SQLULEN* size,
                                 SQLSMALLINT* dec, SQLSMALLINT* nullable) {
  ENTER_STMT(h);
  const tResult* r = s->Cur();
  // Columns count from 1. The description comes from the script's "columns" line, so it is
  // available before the first fetch.
  if (!r || col < 1 || col > r->columns.size()) return Fail(s, "07009", "Invalid descriptor index");
  const tColumn& c = r->columns[col - 1];
  CopyOut(c.name, name, room, nlen);
  if (type) *type = c.type;
  if (size) *size = c.size;
  if (dec) *dec = c.decimals;
  if (nullable) *nullable = SQL_NULLABLE;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLColAttribute(SQLHSTMT h, SQLUSMALLINT col, SQLUSMALLINT field, SQLPOINTER out,
                                  SQLSMALLINT room, SQLSMALLINT* len, SQLLEN* num) {
  ENTER_STMT(h);
  const tResult* r = s->Cur();
  if (!r || col < 1 || col > r->columns.size()) return Fail(s, "07009", "Invalid descriptor index");
  const tColumn& c = r->columns[col - 1];
  // Names go to the character buffer and numbers to num; a field not listed here gives 0.
  switch (field) {
    case SQL_DESC_NAME: case SQL_DESC_LABEL: CopyOut(c.name, static_cast<SQLCHAR*>(out), room, len); break;
    case SQL_DESC_CONCISE_TYPE: case SQL_DESC_TYPE: if (num) *num = c.type; break;
    case SQL_DESC_LENGTH: case SQL_DESC_PRECISION: case SQL_DESC_DISPLAY_SIZE: if (num) *num = SQLLEN(c.size); break;
    case SQL_DESC_SCALE: if (num) *num = c.decimals; break;
    case SQL_DESC_NULLABLE: if (num) *num = SQL_NULLABLE; break;
    default: if (num) *num = 0; break;
  }
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLBindCol(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT ctype, SQLPOINTER data,
                             SQLLEN room, SQLLEN* ind) {
  ENTER_STMT(h);
  // A null buffer takes the binding away, as ODBC defines it, so SQLFetch leaves that column out.
  if (!data) {
    s->cols.erase(col);
    return SQL_SUCCESS;
  }
  tBind& b = s->cols[col];
  b.ctype = ctype;
  b.data = data;
  b.length = room;
  b.ind = ind;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLFetch(SQLHSTMT h) {
  ENTER_STMT(h);
  const tResult* r = s->Cur();
  if (!s->open || !r || r->columns.empty()) return Fail(s, "24000", "Invalid cursor state");
  if (size_t(s->row + 1) >= r->rows.size()) {
    // Standing past the last row keeps further fetches at SQL_NO_DATA and makes SQLGetData refuse.
    s->row = long(r->rows.size());
    return SQL_NO_DATA;
  }
  ++s->row;
  // Columns count from 1, so 0 makes the first SQLGetData on the new row start at the beginning of
  // its value.
  s->gdCol = 0;
  SQLRETURN ret = SQL_SUCCESS;
  for (auto& [n, b] : s->cols) {
    const auto& row = r->rows[size_t(s->row)];
    // A scripted row may have fewer fields than there are bound columns; the buffers of the
    // missing ones stay as they were.
    if (n < 1 || size_t(n) > row.size()) continue;
    SQLRETURN one = Convert(s, row[size_t(n - 1)], b.ctype, b.data, b.length, b.ind, 0, nullptr);
    // An error ends the fetch at this column, with the row already advanced. A truncation only
    // changes the return code, and the remaining columns are still filled.
    if (one == SQL_ERROR) return one;
    if (one == SQL_SUCCESS_WITH_INFO) ret = one;
  }
  return ret;
}

SQLRETURN SQL_API SQLGetData(SQLHSTMT h, SQLUSMALLINT col, SQLSMALLINT ctype, SQLPOINTER buf,
                             SQLLEN room, SQLLEN* ind) {
  ENTER_STMT(h);
  const tResult* r = s->Cur();
  if (!r || s->row < 0 || size_t(s->row) >= r->rows.size())
    return Fail(s, "24000", "Invalid cursor state");
  const auto& row = r->rows[size_t(s->row)];
  if (col < 1 || col > row.size()) return Fail(s, "07009", "Invalid descriptor index");
  // Changing the column starts its value from the beginning, also for a column that was read
  // before.
  if (s->gdCol != col) {
    s->gdCol = col;
    s->gdDone = 0;
    s->gdEnded = false;
  } else if (s->gdEnded) {
    return SQL_NO_DATA;
  }
  size_t given = 0;
  SQLRETURN ret = Convert(s, row[col - 1], ctype, buf, room, ind, s->gdDone, &given);
  // Advancing by the bytes handed out lets a long value be read in pieces: "abcdef" with room 4
  // gives "abc" with a warning, then "def" with success, then SQL_NO_DATA. NULL and numbers are
  // finished after one call.
  s->gdDone += given;
  if (ret == SQL_SUCCESS) s->gdEnded = true;
  // The last piece comes with plain success and therefore keeps its true length.
  if (ret == SQL_SUCCESS_WITH_INFO && r->noTotal && ind) *ind = SQL_NO_TOTAL;
  return ret;
}

SQLRETURN SQL_API SQLRowCount(SQLHSTMT h, SQLLEN* n) {
  ENTER_STMT(h);
  const tResult* r = s->Cur();
  // Without any result, as after a failed execution, the answer is -1 too.
  if (n) *n = r ? (r->columns.empty() ? r->count : -1) : -1;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLMoreResults(SQLHSTMT h) {
  ENTER_STMT(h);
  // Written as an addition because the results may be empty, where size() - 1 would wrap around to
  // a huge number.
  if (s->result + 1 >= s->results.size()) {
    CloseCursor(s);
    return SQL_NO_DATA;
  }
  ++s->result;
  s->row = -1;
  s->gdCol = 0;
  const tResult& r = s->results[s->result];
  // Unlike in Answer, an error here keeps the results, so another call goes on to the next one.
  // Sequences, sleeps and "stmtattr" values are not applied here; Answer does that for the first
  // result only.
  if (r.hasError) return s->diags.push_back(r.diag), SQL_ERROR;
  if (r.hasWarning) return s->diags.push_back(r.diag), SQL_SUCCESS_WITH_INFO;
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLCancel(SQLHSTMT h) {
  ENTER_STMT(h);
  Journal("CANCEL");
  // A scripted error for "CANCEL" refuses it, as a driver that cannot reach its server does.
  const tRule* r = Match("CANCEL");
  // A refused cancel leaves the waiting parameters in place, so the application can go on
  // supplying them.
  if (r && r->results[0].hasError) {
    s->diags.push_back(r->results[0].diag);
    return SQL_ERROR;
  }
  // From here SQLParamData and SQLPutData answer HY010 until another execution asks for data.
  s->pending.clear();
  s->current = 0;
  return SQL_SUCCESS;
}

// Catalogue functions answer as the statement "<function> <arguments>".
namespace {
std::string Arg(SQLCHAR* s, SQLSMALLINT l) { return s ? Text(s, l) : ""; }
// "<function> <catalog>.<schema>.<object> <last>"
std::string Named(const char* fn, SQLCHAR* a, SQLSMALLINT al, SQLCHAR* b, SQLSMALLINT bl,
                  SQLCHAR* c, SQLSMALLINT cl, SQLCHAR* x, SQLSMALLINT xl) {
  // Missing names leave their place empty but keep the dots: a call for table ORDERS of type TABLE
  // gives "SQLTables ..ORDERS TABLE", which is the text a pattern has to match.
  return std::string(fn) + " " + Arg(a, al) + "." + Arg(b, bl) + "." + Arg(c, cl) + " " + Arg(x, xl);
}
SQLRETURN Catalogue(SQLHSTMT h, const std::string& text) {
  // The caller must hold the lock already, exactly once, because this ends in Answer.
  tStmt* s = As<tStmt>(h, kStmt);
  if (!s) return SQL_INVALID_HANDLE;
  s->diags.clear();
  // Values of an earlier execution must not decide whether a rule with "params" fits this call.
  s->paramTexts.clear();
  Journal("EXEC " + text);
  return Answer(s, text);
}
}  // namespace

SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT h, SQLCHAR* cat, SQLSMALLINT cl, SQLCHAR* sch,
                                      SQLSMALLINT sl, SQLCHAR* proc, SQLSMALLINT pl, SQLCHAR* col,
                                      SQLSMALLINT ccl) {
  LOCK;
  return Catalogue(h, Named("SQLProcedureColumns", cat, cl, sch, sl, proc, pl, col, ccl));
}

SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT h, SQLSMALLINT type) {
  LOCK;
  return Catalogue(h, Fmt("SQLGetTypeInfo %d", int(type)));
}

SQLRETURN SQL_API SQLTables(SQLHSTMT h, SQLCHAR* cat, SQLSMALLINT cl, SQLCHAR* sch, SQLSMALLINT sl,
                            SQLCHAR* tab, SQLSMALLINT tl, SQLCHAR* typ, SQLSMALLINT yl) {
  LOCK;
  return Catalogue(h, Named("SQLTables", cat, cl, sch, sl, tab, tl, typ, yl));
}

SQLRETURN SQL_API SQLColumns(SQLHSTMT h, SQLCHAR* cat, SQLSMALLINT cl, SQLCHAR* sch, SQLSMALLINT sl,
                             SQLCHAR* tab, SQLSMALLINT tl, SQLCHAR* col, SQLSMALLINT ccl) {
  LOCK;
  return Catalogue(h, Named("SQLColumns", cat, cl, sch, sl, tab, tl, col, ccl));
}

// Diagnostics: records are read newest call first, and the next call on the
// handle that fails or warns replaces them.
namespace {
// The handle has to be of the kind that the type names; otherwise the result is null and the
// caller reports an invalid handle.
tHandle* AnyHandle(SQLSMALLINT type, SQLHANDLE h) {
  switch (type) {
    case SQL_HANDLE_ENV: return As<tEnv>(h, kEnv);
    case SQL_HANDLE_DBC: return As<tDbc>(h, kDbc);
    case SQL_HANDLE_STMT: return As<tStmt>(h, kStmt);
    default: return nullptr;
  }
}
}  // namespace

SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n, SQLCHAR* state,
                                SQLINTEGER* native, SQLCHAR* msg, SQLSMALLINT room, SQLSMALLINT* len) {
  LOCK;
  tHandle* p = AnyHandle(type, h);
  if (!p) return SQL_INVALID_HANDLE;
  if (n < 1 || size_t(n) > p->diags.size()) return SQL_NO_DATA;
  // With three records, number 1 reads diags[2] and number 3 reads diags[0]. Reading removes
  // nothing, so a record can be asked for repeatedly.
  const tDiag& d = p->diags[p->diags.size() - size_t(n)];
  if (state) CopyOut(d.state, state, 6, nullptr);
  if (native) *native = d.native;
  CopyOut(d.message, msg, room, len);
  return SQL_SUCCESS;
}

SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT n, SQLSMALLINT field,
                                  SQLPOINTER out, SQLSMALLINT room, SQLSMALLINT* len) {
  LOCK;
  tHandle* p = AnyHandle(type, h);
  if (!p) return SQL_INVALID_HANDLE;
  // The count belongs to the handle and not to a record, so it is answered before the record
  // number is checked; callers usually pass 0 there.
  if (field == SQL_DIAG_NUMBER) {
    if (out) *static_cast<SQLINTEGER*>(out) = SQLINTEGER(p->diags.size());
    return SQL_SUCCESS;
  }
  if (n < 1 || size_t(n) > p->diags.size()) return SQL_NO_DATA;
  const tDiag& d = p->diags[p->diags.size() - size_t(n)];
  if (field == SQL_DIAG_NATIVE) {
    if (out) *static_cast<SQLINTEGER*>(out) = d.native;
  } else if (field == SQL_DIAG_SQLSTATE) {
    CopyOut(d.state, static_cast<SQLCHAR*>(out), room, len);
  } else if (field == SQL_DIAG_MESSAGE_TEXT) {
    CopyOut(d.message, static_cast<SQLCHAR*>(out), room, len);
  } else if (field == 13 && d.isam != 0) {
    if (out) *static_cast<SQLINTEGER*>(out) = d.isam;
  } else {
    return SQL_NO_DATA;
  }
  return SQL_SUCCESS;
}

// The ODBC 1 call hands out each record once, newest first.
SQLRETURN SQL_API SQLError(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, SQLCHAR* state, SQLINTEGER* native,
                           SQLCHAR* msg, SQLSMALLINT room, SQLSMALLINT* len) {
  LOCK;
  // The most specific handle given is the one asked: the statement, else the connection, else the
  // environment.
  tHandle* p = stmt ? static_cast<tHandle*>(stmt) : dbc ? static_cast<tHandle*>(dbc)
                                                         : static_cast<tHandle*>(env);
  if (!p) return SQL_INVALID_HANDLE;
  if (p->diags.empty()) return SQL_NO_DATA;
  // A copy is needed, because pop_back destroys the record before its fields are written out.
  tDiag d = p->diags.back();
  p->diags.pop_back();
  if (state) CopyOut(d.state, state, 6, nullptr);
  if (native) *native = d.native;
  CopyOut(d.message, msg, room, len);
  return SQL_SUCCESS;
}

}  // extern "C"
