/*
 * Carries the driver-independent half of a database connection: reading settings, recording and
 * logging errors, tracing, classifying SQL text and bracketing transactions. Settings come from an
 * installed reader or, without one, from a process-wide map, and are asked from the narrowest
 * section out to "General". The constructor reads a few switches and takes over an origin's
 * connection text; SetUp fills what is still unset and needs the final dialect in place by then.
 * Errors go into one record per connection, and ZixErrorMsg and DbLogError mask secrets before
 * they pass a text on. The log target and the settings source are shared by every connection, each
 * under its own mutex.
 */
#include "lib_velmorix/db/dbconnection.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <map>
#include <string>

#include "lib_base/charbuf.h"
#include "lib_base/console.h"
#include "lib_base/hostinfo.h"
#include "lib_base/translate.h"
#include "lib_common/dbkinds.h"
#include "lib_common/storedpwd.h"
#include "lib_velmorix/db/sqlnames.h"
#include "lib_velmorix/db/statement.h"
#include "lib_velmorix/db/sessionservices.h"

using velmorix::tString;

namespace {

// Fallback target of DbLogError. The entry's type is not printed, so all kinds look alike on the
// console.
void ConsoleErrorLog(eDbLogType type, const char* text) {
  msprintf("[BEGINLOG]\n%s\n[ENDLOG]\n", text);
}

// Guards gErrorLog, which is never null: SetDbErrorLog puts the console function in place of a
// null one, so DbLogError calls it unchecked.
std::mutex gLogMutex;
tDbErrorLogFn gErrorLog = ConsoleErrorLog;

// Guards both the reader pointer and the map of IniValues; callers of IniValues hold it while they
// touch the map.
std::mutex gIniMutex;
tDbIniReaderFn gIniReader = nullptr;
// A function-local static is built at its first use, so values can be set even while other globals
// are still being constructed.
std::map<std::string, std::string>& IniValues() {
  static std::map<std::string, std::string> values;
  return values;
}

// Builds the map key in upper case, which makes lookups ignore case: "mydb/Dev" and "ReadOnly"
// give "MYDB/DEV", the byte 1, "READONLY". The separator keeps section "AB" with key "C" apart
// from "A" with "BC". A null part counts as empty.
std::string IniKey(const char* section, const char* key) {
  std::string k = std::string(section ? section : "") + "\x01" + (key ? key : "");
  for (auto& c : k) c = char(std::toupper(static_cast<unsigned char>(c)));
  return k;
}

// Asks a single section. An installed reader replaces the map altogether: a key it lacks is not
// looked up among the values of SetDBIniValue.
bool ReadOne(const char* section, const char* key, tString& value) {
  tDbIniReaderFn reader;
  {
    std::lock_guard<std::mutex> g(gIniMutex);
    reader = gIniReader;
    if (!reader) {
      // The value is copied out while the lock is held, because another thread may change or erase
      // the entry as soon as it is released.
      auto it = IniValues().find(IniKey(section, key));
      if (it == IniValues().end()) return false;
      value = it->second.c_str();
      return true;
    }
  }
  // Called after the lock is released: gIniMutex is not recursive, so a reader that came back to
  // these functions would otherwise block on itself.
  return reader(section, key, value);
}

// An empty value counts as absent: the next section is asked.
bool ReadNonEmpty(const char* section, const char* key, tString& value) {
  return ReadOne(section, key, value) && value.Len() > 0;
}

// 1 on, 0 off, -1 not decided by this section (absent, empty, 99 or more).
int FlagOf(const char* section, const char* key) {
  tString v;
  if (!ReadNonEmpty(section, key, v)) return -1;
  // Text without a leading number reads as 0 and so decides "off": "1" gives 1, "0", "7" and "yes"
  // give 0, "99" gives -1.
  long n = std::strtol(v.Str(), nullptr, 10);
  if (n > 98) return -1;
  return n == 1 ? 1 : 0;
}

// Stops at the first section with a non-empty value: for "mydb" and "dev" it asks "mydb/dev", then
// "mydb", then "General". The value is meaningful only when the answer is true.
bool ReadCascade(const char* db, const char* env, const char* key, tString& value) {
  tString s;
  s << db << "/" << env;
  return ReadNonEmpty(s.Str(), key, value) || ReadNonEmpty(db, key, value) ||
         ReadNonEmpty("General", key, value);
}

// Skips blanks and SQL comments.
const char* SkipSpace(const char* p) {
  // Blanks and comments may alternate, so the loop runs until neither is found. A line comment
  // stops at its newline, which the next pass takes as a blank.
  for (;;) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    if (p[0] == '-' && p[1] == '-') {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*') {
      const char* e = std::strstr(p + 2, "*/");
      p = e ? e + 2 : p + std::strlen(p);
    } else {
      return p;
    }
  }
}


// The first word of a statement: after '(' and blanks, up to a blank or '(',
// at most 7 characters, upper-cased.
std::string QueryFirstWord(const char* q) {
  while (*q == '(' || *q == ' ' || *q == '\t' || *q == '\r' || *q == '\n') ++q;
  // Seven is one more than the longest keyword compared with the result, so "SELECTED" is cut to
  // "SELECTE" and does not pass for SELECT.
  std::string w;
  while (w.size() < 7 && *q && *q != ' ' && *q != '(' && *q != '\t' && *q != '\r' && *q != '\n')
    w += char(std::toupper(static_cast<unsigned char>(*q++)));
  return w;
}

// The words that start a query. "#PLAN" is tested as a prefix, the others must match whole.
bool IsQueryWord(const std::string& w) {
  return w == "SELECT" || w == "SHOW" || w == "WITH" || w == "EXEC" || w.rfind("#PLAN", 0) == 0;
}

// One step of a scan that follows quotes: true when *p opens, closes or lies
// inside a quoted text (with `backslash` a backslash there escapes the next
// character, and p is left on it).
bool QuotedStep(const char*& p, char& quote, bool backslash) {
  // A doubled quote needs no case of its own: in 'it''s' the second quote closes the text and the
  // third reopens it at once, with nothing seen as outside between them. Another kind of quote
  // inside is plain content.
  if (quote) {
    if (backslash && *p == '\\' && p[1])
      ++p;
    else if (*p == quote)
      quote = 0;
    return true;
  }
  if (*p == '\'' || *p == '"' || *p == '`') {
    quote = *p;
    return true;
  }
  return false;
}

// Whether one of the words stands as a whole word outside quotes.
bool HasWordOutsideQuotes(const char* q, std::initializer_list<const char*> words, bool backslash) {
  auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  char quote = 0;
  for (const char* p = q; *p; ++p) {
    if (QuotedStep(p, quote, backslash)) continue;
    // A word character in front means this is the middle of a longer name. The test against q
    // keeps p[-1] from reading before the text.
    if (p != q && isWord(p[-1])) continue;
    for (const char* w : words) {
      const size_t n = std::strlen(w);
      // p[n] is read only after n characters matched, so it is at worst the terminator. "INTO_X"
      // is no match for INTO, since the underscore counts as a word character.
      if (strncasecmp(p, w, n) == 0 && !isWord(p[n])) return true;
    }
  }
  return false;
}

// Blanks and the comments every database skips: not MySQL's "/*!", whose
// text runs, nor "--" before anything but a blank (MySQL reads "--1" as
// minus minus one).
const char* SkipInert(const char* p) {
  for (;;) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) ++p;
    // A "--" that ends the text is a comment too, hence the test for the terminator.
    if (p[0] == '-' && p[1] == '-' && (!p[2] || std::isspace(static_cast<unsigned char>(p[2])))) {
      while (*p && *p != '\n') ++p;
    } else if (p[0] == '/' && p[1] == '*' && p[2] != '!') {
      const char* e = std::strstr(p + 2, "*/");
      p = e ? e + 2 : p + std::strlen(p);
    } else {
      return p;
    }
  }
}

// Whether a statement follows a separator outside quotes and inert
// comments, quotes read as HasWordOutsideQuotes reads them.
bool SecondStatement(const char* p, bool backslash) {
  char quote = 0;
  while (*p) {
    // Quotes are looked at before comments, so a comment mark inside a literal stays content;
    // comments are then skipped whole, so a quote inside one opens nothing.
    if (QuotedStep(p, quote, backslash)) {
      ++p;
      continue;
    }
    const char* after = SkipInert(p);
    if (after != p) {
      p = after;
      continue;
    }
    if (*p == ';' && *SkipInert(p + 1)) return true;
    ++p;
  }
  return false;
}

}  // namespace

// Returns the previous target so that a caller can put it back later; null brings back the
// console.
tDbErrorLogFn SetDbErrorLog(tDbErrorLogFn fn) {
  std::lock_guard<std::mutex> g(gLogMutex);
  tDbErrorLogFn old = gErrorLog;
  gErrorLog = fn ? fn : ConsoleErrorLog;
  return old;
}

void DbLogError(eDbLogType type, const char* text) {
  tDbErrorLogFn fn;
  {
    std::lock_guard<std::mutex> g(gLogMutex);
    // Only the pointer is copied under the lock. The target runs outside it and may itself log or
    // call SetDbErrorLog without blocking.
    fn = gErrorLog;
  }
  // Connection strings and login statements reach error texts: no password
  // leaves the process in clear.
  tString safe(text ? text : "");
  MaskSecrets(safe);
  fn(type, safe.Str());
}

tDbIniReaderFn SetDBIniReader(tDbIniReaderFn fn) {
  std::lock_guard<std::mutex> g(gIniMutex);
  tDbIniReaderFn old = gIniReader;
  // The map is left alone, so its values are in force again once the reader is set back to null.
  gIniReader = fn;
  return old;
}

// A null value removes the key. An empty one is stored, but the text and number lookups pass over
// it to the next section, just as if it were absent.
void SetDBIniValue(const char* section, const char* key, const char* value) {
  std::lock_guard<std::mutex> g(gIniMutex);
  if (value)
    IniValues()[IniKey(section, key)] = value;
  else
    IniValues().erase(IniKey(section, key));
}

void ClearDBIniValues() {
  std::lock_guard<std::mutex> g(gIniMutex);
  IniValues().clear();
}

const char* EnumDB2Str(int kind) {
  if (kind == 0) return "(UNKNOWN)";
  for (const tDbKind& k : DbKinds())
    if (k.value == kind) return k.name;
  return "(ENUMDB2STR_ERROR)";
}

eDbDatabase DBStr2Enum(const char* name) {
  const tDbKind* k = FindDbKind(name);
  return k ? eDbDatabase(k->value) : eDatabaseUNKNOW;
}

// Members are initialised in their order of declaration, not in the order listed here: iDbDatabase
// must stay declared after sDbDatabase's group start and before pDialect, whose initialiser reads
// it. No session is opened here.
tDBConnection::tDBConnection(const char* db, const char* env, const char* user_name,
                             const char* psw, tDBConnection* origin)
    : sDbDatabase(db),
      iDbDatabase(DBStr2Enum(db)),
      sDbEnvironment(env),
      sDbUserName(user_name),
      sDbUserPsw(psw),
      iConnectionMode(0),
      aConnIsolation(aIsolationUnspecified),
      bReadOnlyConn(false),
      bIsConnected(false),
      bInTransaction(false),
      bSGDBConnectionError(false),
      bDBWarnings(false),
      bShowWarnings(false),
      bShowAllErrors(false),
      bStmtTraceVerbose(false),
      bUsePrepared(true),
      bAdjustColName(true),
      bSkipResultSet(false),
      bPooledConn(false),
      fDBUnified(eDBUnifiedNotSupported),
      iLastError(0),
      dblDbVersion(-1),
      pRunningStmt(nullptr),
      nOpenedStmtCount(0),
      pDialect(&DialectOf(iDbDatabase)) {
  // ReadIni builds its section names from sDbDatabase and sDbEnvironment, so these reads have to
  // follow the initialisers.
  bUnicodeCharFields = ReadIni(kUnicodeCharFields);
  bUseRTrim = ReadIni(kTrimRightSpace);
  bFieldsAcceptNull = ReadIni(kAcceptNullContent);
  bAdjustColName = ReadIni(kAdjustColName);
  // Only the connection mode and text are inherited. SetUp reads either from the settings only
  // when it is still 0 or empty, so the origin's values win.
  if (origin) {
    iConnectionMode = origin->iConnectionMode;
    sConnectionString = origin->sConnectionString;
  }
}

// The driver's part of the object is already gone here, so an open session can only be reported,
// not closed through the driver. Whoever deletes a connection must disconnect it first, as
// AddToPool and the pool's destructor do.
tDBConnection::~tDBConnection() {
  if (bIsConnected)
    msprintf("[FATAL] %s", msTr("*** tDBConnection DELETED BEFORE DISCONNECT !!! ***\n"));
  delete pQueryStrBuffer;
  FreeJoinList();
}

// Takes over the connection: this base keeps none for reuse but closes and deletes it, so the
// caller must not touch it afterwards.
void tDriverSession::AddToPool(tDBConnection* conn) {
  if (!conn) return;
  if (conn->Connected()) conn->Disconnect();
  delete conn;
}

tConnectionPool::~tConnectionPool() {
  while (Count() > 0) {
    // The entry leaves the list before its connection is closed, which also lets the loop end when
    // an entry is null.
    tDBConnection* conn = Get(0);
    Delete(0);
    if (!conn) continue;
    if (conn->Connected()) {
      if (conn->InTransaction()) {
        // The rollback comes before the end of commitment control and before the disconnect, while
        // there is still a transaction to undo.
        conn->Rollback();
        conn->EndCmtCtl();
      }
      conn->Disconnect();
    }
    delete conn;
  }
}

tAutoChar& tDBConnection::GetQueryStrBuffer() {
  // Made at the first request and kept until the destructor. Composing a new statement overwrites
  // the text of the one before.
  if (!pQueryStrBuffer) pQueryStrBuffer = new tAutoChar(65536, __FILE__, __LINE__);
  return *pQueryStrBuffer;
}

tString tDBConnection::ReadDBIni(const char* database, const char* environment, const char* key,
                                 const char* def) {
  tString v;
  // A default is returned as given; only a stored value goes through the password step below.
  if (!ReadCascade(database, environment, key, v)) return tString(def);
  // Passwords are kept enciphered in the settings.
  if (key && strcasecmp(key, "password") == 0) {
    tString stored(v);
    DecipherStoredPassword(stored, v);
  }
  return v;
}

msint tDBConnection::ReadDBIni(const char* database, const char* environment, const char* key,
                               msint def) {
  tString v;
  if (!ReadCascade(database, environment, key, v)) return def;
  // A value of blanks alone has ended the cascade already but gives the default here. Other text
  // goes through strtol: "12x" reads as 12, "x" as 0 and not as the default.
  v.Trim();
  if (v.Len() == 0) return def;
  return msint(std::strtol(v.Str(), nullptr, 10));
}

msboolean tDBConnection::ReadDBIni(const char* database, const char* environment,
                                   const char* key, msboolean def) {
  // The first section holding a number up to 98 decides, and only 1 is on;
  // 99 and more count as not set.
  tString s;
  s << database << "/" << environment;
  // ReadCascade does not fit here, since a 99 has to hand the question on: with 99 in the first
  // section, 0 in the second and 1 in "General" the answer is false. The array points into s,
  // which must stay unchanged while it is used.
  const char* sections[3] = {s.Str(), database, "General"};
  for (const char* sec : sections) {
    int flag = FlagOf(sec, key);
    if (flag >= 0) return flag == 1;
  }
  return def;
}

msboolean tDBConnection::ReadDBIniSection(const char* section, const char* key, msboolean def) {
  int flag = FlagOf(section, key);
  return flag < 0 ? def : flag == 1;
}

tString tDBConnection::ReadDBIniSection(const char* section, const char* key, const char* def) {
  tString v;
  if (!ReadNonEmpty(section, key, v)) v = def ? def : "";
  return v;
}

tString tDBConnection::ReadIni(const char* key, const char* def) const {
  return ReadDBIni(sDbDatabase.Str(), sDbEnvironment.Str(), key, def);
}
msint tDBConnection::ReadIni(const char* key, msint def) const {
  return ReadDBIni(sDbDatabase.Str(), sDbEnvironment.Str(), key, def);
}
msboolean tDBConnection::ReadIni(const char* key, msboolean def) const {
  return ReadDBIni(sDbDatabase.Str(), sDbEnvironment.Str(), key, def);
}

void tDBConnection::SetUp() {
  // Each from the settings only where the connection has none of its own.
  if (iConnectionMode == 0) iConnectionMode = ReadIni(kConnectionMode);
  if (sConnectionString.Len() == 0) sConnectionString = ReadIni(kConnectionString);
  // Levels 0 to 4 map straight onto eConnIsolation; any other number becomes aIsolationOther.
  msint iso = ReadIni(kIsolationLevel);
  switch (iso) {
    case 0: case 1: case 2: case 3: case 4:
      aConnIsolation = eConnIsolation(iso);
      break;
    default:
      aConnIsolation = aIsolationOther;
  }
  // The setting can only switch read-only on: a connection already marked by SetReadOnly keeps the
  // mark whatever the settings say.
  if (!bReadOnlyConn) bReadOnlyConn = ReadIni(kReadOnly);
  SetUpTableSwitches();
  bDBWarnings = ReadIni(kDBWarnings);
  bShowWarnings = ReadIni(kMsgWarnings);
  bShowAllErrors = ReadIni(kShowAllErrors);
  // The fallback comes from the dialect, so a later SetDialect no longer changes this switch.
  bUsePrepared = ReadIni(kPreparedStmt, Dialect().preparedByDefault);
}

msint64 tDBConnection::PushError(tStatement*, const char*, const char*, msint, msboolean,
                                 tString*) {
  return iLastError;
}

void tDBConnection::ClearError() {
  sDbErrorMessage = "";
  iLastError = 0;
  sDBSQLState = "";
}

// Replaces the whole error record, and clears the SQL state so that none from an earlier database
// error stays beside the new code. ZixErrorMsg gets the record's own text by reference, so the
// routine, user details and masking end up in what the client fetches. Code -19 starts it with
// "ZIX Error -19 - ".
void tDBConnection::PushZixError(msint code, const char* routine, const char* text, void* file,
                                 msboolean show) {
  sDbErrorMessage.sprintf(msTr("ZIX Error %i - "), code);
  sDbErrorMessage << text;
  iLastError = code;
  sDBSQLState = "";
  ZixErrorMsg(sDbErrorMessage, routine, file, show);
}

void tDBConnection::ZixErrorMsg(tString& text, const char* routine, void* file, msboolean show) {
  if (routine && *routine) {
    tString from;
    from.sprintf(msTr(" ( From %s )\n"), routine);
    text << from;
  }
  GetUserDetails(text);
  // Runs after everything has been appended and before the trace, because SendErrorTrace passes
  // its text on as it stands.
  MaskSecrets(text);
  if (IsTraced()) SendErrorTrace(routine ? routine : "", text.Str());
  if (show) DbLogError(eDbLogError, text.Str());
}

void tDBConnection::LogLastError() {
  // Works on a copy, so the error record itself keeps its wording.
  tString text(sDbErrorMessage);
  MaskSecrets(text);
  DbLogError(eDbLogError, text.Str());
}

msboolean tDBConnection::IsTraced() { return pDbServer && pDbServer->IsTraced(); }

msboolean tDBConnection::IsDDLTraced() { return pDbServer && pDbServer->IsDDLTraced(); }

// Has to run before the statement: TraceQuery takes both its routine label and its elapsed time
// from what is set here.
void tDBConnection::StartTrace(const char* routine) {
  rTraceClock.Start();
  sRoutineInTrace = routine ? routine : "";
}

// Under the error's own routine and no time, not the last statement's.
void tDBConnection::SendErrorTrace(const char* routine, const char* text) {
  if (pDbServer) pDbServer->SendTrace(routine, 0, text, false);
}

void tDBConnection::TraceQuery(const char* text) {
  if (pDbServer) pDbServer->SendTrace(sRoutineInTrace.Str(), rTraceClock.Elapsed(), text, false);
}

void tDBConnection::TraceMessage(const char* text, double seconds) {
  if (pDbServer) pDbServer->SendTrace(sRoutineInTrace.Str(), seconds, text, false);
}

tAutoDDLTrace::tAutoDDLTrace(tSessionServices* server) : pDbServer(server) {
  if (pDbServer && pDbServer->IsDDLTraced()) pDbServer->InDDLTrace(true);
}

tAutoDDLTrace::~tAutoDDLTrace() {
  // Clears the mark without asking IsDDLTraced again, so it goes even when the trace was switched
  // off during the request.
  if (pDbServer) pDbServer->InDDLTrace(false);
}

void tDBConnection::ShowWarning(const char* routine, const char* text) {
  // The constructor leaves this switch off, so no warning is printed until SetUp has read the
  // setting.
  if (!bShowWarnings) return;
  msprintf("[WARN] [Thread %ld][%s/%s] (%s) %s\n", long(syscall(SYS_gettid)), sDbDatabase.Str(),
           sDbEnvironment.Str(), routine ? routine : "", text ? text : "");
}

void tDBConnection::ShowInfo(const char* routine, const char* text) {
  msprintf("[INFO] [Thread %ld][%s/%s] (%s) %s\n", long(syscall(SYS_gettid)), sDbDatabase.Str(),
           sDbEnvironment.Str(), routine ? routine : "", text ? text : "");
}

void tDBConnection::GetUserDetails(tString& text) {
  // Without a session, or when it has no user details to give, a short note stands in and the
  // build lines are left out.
  if (!pDbServer || !pDbServer->SessionUserInfo(text)) {
    text << msTr("( DBSERVER NOT SET )");
    return;
  }
  text << "ZQBuild [" << GetZIXBuild() << "]\t"
       << "ZQVersion [24.1.1.0]\t"
       << "ARCH [64]\t"
       << "OS [LINUX]\t"
       << "BUILD [DEBUG]\t\n";
}

msint tDBConnection::LastErrorInfo(tString& text) {
  // Appends to the caller's text and leaves the record in place, so it can be fetched again.
  text << sDbErrorMessage;
  return iLastError;
}

tString tDBConnection::GetConnStrInfo() { return tString(); }

msboolean tDBConnection::IsSelect(const char* query) { return IsQueryText(query); }

msboolean tDBConnection::IsQueryText(const char* query) {
  if (!query) return false;
  // Leading blanks and parentheses are skipped here but comments are not; a caller that allows for
  // them, such as IsSingleSelect, moves past them first.
  const std::string word = QueryFirstWord(query);
  if (!IsQueryWord(word)) return false;
  // SELECT ... INTO makes a table. Each single quote toggles the quoted state;
  // a match is a single blank, I, N, T, O in either case, and a blank.
  static const char kInto[] = " INTO ";
  bool quoted = false;
  int matched = 0;
  for (const char* p = query; *p; ++p) {
    const char c = *p;
    if (c == '\'') {
      quoted = !quoted;
      matched = 0;
      continue;
    }
    if (quoted) continue;
    // matched is the number of characters found so far and also the index of the next one wanted.
    // In "SELECT 1 INTO t" the blank after 1 makes it 1, the letters bring it to 5 and the blank
    // after O to 6, so the text is no query.
    if (matched > 0 && std::toupper(static_cast<unsigned char>(c)) == kInto[matched]) {
      if (++matched == 6) return false;
    } else {
      matched = c == ' ' && matched == 0 ? 1 : 0;
    }
  }
  return true;
}

msboolean tDBConnection::IsRowChangeText(const char* query) {
  if (!query) return false;
  const std::string word = QueryFirstWord(SkipSpace(query));
  return word == "INSERT" || word == "UPDATE" || word == "DELETE";
}

msboolean tDBConnection::IsSingleSelect(const char* query) {
  if (!query) return false;
  const char* p = SkipInert(query);
  while (*p == '(') p = SkipInert(p + 1);
  const std::string word = QueryFirstWord(p);
  // EXEC counts as a query elsewhere because it may answer rows, but a procedure may also write.
  // IsQueryText gets p, not query, since it does not skip comments.
  if (!IsQueryWord(word) || word == "EXEC" || !IsQueryText(p)) return false;
  // Whether a backslash escapes inside quotes depends on the database and
  // its settings (MySQL, PostgreSQL's E'...'): both readings must find a
  // single query.
  for (const bool backslash : {false, true}) {
    // Matches INTO as a whole word, so it also finds one set off by tabs or line breaks, which the
    // blank-delimited match of IsQueryText passes over.
    if (HasWordOutsideQuotes(p, {"INTO"}, backslash)) return false;
    // PostgreSQL runs DELETE, UPDATE and INSERT inside WITH.
    if (word == "WITH" && HasWordOutsideQuotes(p, {"DELETE", "UPDATE", "INSERT", "MERGE"}, backslash))
      return false;
    // In "SELECT 'a\'; DELETE FROM t --'" the plain reading ends the literal after the backslash
    // and finds a second statement, while the escaping one sees a single literal. One such finding
    // is enough to refuse the text.
    if (SecondStatement(p, backslash)) return false;
  }
  return true;
}

msboolean tDBConnection::IsDDL(const char* query) {
  if (!query) return false;
  // The word must be followed by white space, so neither "CREATED" nor a lone "DROP" passes.
  auto begins = [](const char* p, const char* word) {
    const size_t n = std::strlen(word);
    return strncasecmp(p, word, n) == 0 && std::isspace(static_cast<unsigned char>(p[n]));
  };
  const char* p = query;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  if (begins(p, "CREATE") || begins(p, "DROP")) return true;
  if (!begins(p, "ALTER")) return false;
  // Session settings change no structure.
  p += 5;
  while (std::isspace(static_cast<unsigned char>(*p))) ++p;
  // "ALTER TABLE ..." answers true, "ALTER SESSION SET ..." false.
  return strncasecmp(p, "SESSION", 7) != 0;
}

msint16 tDBConnection::SPExec(const char* name, tAutoArray<tDATAField>& input,
                              tAutoArray<tDATAField>& output) {
  // The statement lives for this one call; its result is kept in r so that it can be deleted
  // before returning.
  tStatement* st = GetNewStatement();
  if (!st) return kQueryFailed;
  tString owner = GetOwner();
  msint16 r = st->SPExec(name, owner.Str(), input, output);
  delete st;
  return r;
}

void tDBConnection::TraceQuery(const char* text, const char* recno) {
  tString t(text);
  t << " -- ( R = " << recno << " )";
  TraceQuery(t.Str());
}

void tDBConnection::TraceQuery(const char* text, double recno) {
  tString r;
  // Prints the record number without decimals or exponent: 1234567 gives " -- ( R = 1234567 )"
  // behind the statement.
  r.sprintf("%.0f", recno);
  TraceQuery(text, r.Str());
}

void tDBConnection::PushEchoStmt(const char* routine, const char* text) {
  msprintf("[VERBOSELOG][Thread %ld][%s] %s\n", long(syscall(SYS_gettid)), routine ? routine : "",
           text ? text : "");
}

void tDBConnection::PushEchoMsg(const char* routine, const char* text, msboolean flag) {
  PushEchoStmt(routine, text);
  // The console line is written in either case; the flag only adds an entry to the error log.
  if (flag) DbLogError(eDbLogInfo, text);
}

msboolean tDBConnection::CancelRunningStmt() {
  std::lock_guard<tLightLock> g(csRunningStmt);
  // Nothing running counts as success. The lock stays held through CancelStmt, so
  // ForgetRunningStmt waits until the cancel is over.
  if (!pRunningStmt) return true;
  return pRunningStmt->CancelStmt();
}

tDbWork::tDbWork(tDBConnection* c)
    : conn(c), own(c->Dialect().ddlInTransaction && !c->InTransaction()) {
  // Inside a transaction begun elsewhere nothing is started, so the unit's work stands or falls
  // with that outer transaction.
  if (own) conn->StrCmtCtl();
}

tDbWork::~tDbWork() {
  if (!own) return;
  // Leaving the scope without Commit, by an early return for example, undoes the unit; the
  // transaction bracket is closed either way.
  if (!done) conn->Rollback();
  conn->EndCmtCtl();
}

msboolean tDbWork::Commit() {
  done = true;
  // A unit that began nothing answers true without touching the database: inside an outer
  // transaction its work is still waiting for that one's commit.
  return !own || conn->Commit() == 0;
}
