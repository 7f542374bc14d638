// A scripted stand-in for the OCI client library, for the driver's tests.
// It answers from the script named by OCISTANDIN_SCRIPT and appends one line
// per call to the journal named by OCISTANDIN_JOURNAL (see README.md).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "lib_velmorix/drivers/oracle/oci_min.h"

namespace {

// A scripted answer: the return code plus the error records that Answer puts into the caller's
// error handle. A default reply is a plain success with no records.
struct tReply {
  sword rc = OCI_SUCCESS;
  std::vector<std::pair<sb4, std::string>> errors;
};

// A result column as OCIParamGet and OCIAttrGet report it. Procedure arguments reuse it for their
// name and type.
struct tColumn {
  ub2 type = SQLT_CHR;
  ub2 size = 0;
  ub1 form = SQLCS_IMPLICIT;
  std::string name;
};

// One row to fetch. Values and nulls run in parallel, so a null column still takes its place in
// values, as an empty string.
struct tRow {
  sb4 code = 0;  // 0, or the native code the fetch reports (1405, 1406)
  std::vector<std::string> values;
  std::vector<bool> nulls;
};

// One stmt block of the script: the pattern that selects it and everything a matching statement
// answers, from prepare to fetch.
struct tStmtScript {
  std::regex pattern;
  ub2 type = 0;
  ub4 rowcount = 0;
  tReply exec, prepare;
  std::vector<tColumn> cols;
  std::vector<tRow> rows;
  std::map<ub4, std::string> outs;
  // OCIStmtExecute does the counting down; OCIStmtPrepare only passes over blocks that stand at 0.
  // With times 1, the first execution leaves 0 and still answers from this block, and the next
  // execution looks for another one.
  int times = -1;  // prepares this block still answers (-1: any number)
};

// A described procedure and its arguments.
struct tProcArg {
  std::string name;
  ub2 type = 0;
  ub4 iomode = 0;
};

struct tProc {
  std::string name;
  std::vector<tProcArg> args;
};

// The whole script in memory. Statements and describe handles keep raw pointers into stmts and
// procs, so neither vector may grow once Load has returned.
struct tScript {
  tReply logon, commit, rollback, prepare;
  sword envcreate = OCI_SUCCESS, envnlscreate = OCI_SUCCESS;
  std::map<std::string, ub2> charsets;
  std::vector<tStmtScript> stmts;
  std::vector<tProc> procs;
};

// Held while statement blocks are searched and their times counters change. It isn't recursive and
// Journal is called with it held, so Journal must not take it.
std::mutex gLock;

// Replaces \n, \t, \\ and \xHH in a script value.
std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A backslash at the very end of the value has nothing to escape and is kept as it is.
    if (s[i] != '\\' || i + 1 >= s.size()) { out += s[i]; continue; }
    char c = s[++i];
    if (c == 'n') out += '\n';
    else if (c == 't') out += '\t';
    else if (c == 'x' && i + 2 < s.size() + 1) {
      // The two characters after x are read as one hexadecimal byte: \x41 gives A. This is also
      // how a value can hold a bar, as \x7C, since rows and replies are split at bars before they
      // are unescaped.
      out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
      i += 2;
    } else out += c;
  }
  return out;
}

// Reads a return code, then error records separated by bars. "-1 942 no table|1 duplicate" gives
// rc -1 and the records (942, "no table") and (1, "duplicate"). The loop ends when no further
// number can be read.
tReply ParseReply(std::istringstream& in) {
  tReply r;
  in >> r.rc;
  sb4 code;
  while (in >> code) {
    std::string text;
    std::getline(in, text, '|');
    // Drops the blanks between the code and its text. A text that is empty or all blanks becomes
    // an empty string.
    size_t b = text.find_first_not_of(' ');
    r.errors.emplace_back(code, b == std::string::npos ? "" : Unescape(text.substr(b)));
  }
  return r;
}

// Parses the script line by line, with the first word as keyword. An arg line belongs to the
// latest proc and the block keywords to the latest stmt, so the order of lines matters. Without a
// script path the defaults stay: every reply is a success and no statement block exists.
tScript Load() {
  tScript s;
  const char* path = getenv("OCISTANDIN_SCRIPT");
  if (!path) return s;
  std::ifstream f(path);
  std::string line;
  // Points into s.stmts, whose elements move when the vector grows. It stays valid because each
  // stmt line sets it again right after adding its block.
  tStmtScript* cur = nullptr;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string kw;
    if (!(in >> kw) || kw[0] == '#') continue;
    if (kw == "logon") s.logon = ParseReply(in);
    else if (kw == "commit") s.commit = ParseReply(in);
    else if (kw == "rollback") s.rollback = ParseReply(in);
    else if (kw == "envcreate") in >> s.envcreate;
    else if (kw == "envnlscreate") in >> s.envnlscreate;
    else if (kw == "charset") { std::string n; ub2 id; in >> n >> id; s.charsets[n] = id; }
    else if (kw == "proc") { s.procs.emplace_back(); in >> s.procs.back().name; }
    else if (kw == "arg" && !s.procs.empty()) {
      tProcArg a;
      in >> a.name >> a.type >> a.iomode;
      s.procs.back().args.push_back(a);
    }
    else if (kw == "stmt") {
      std::string re;
      std::getline(in, re);
      s.stmts.emplace_back();
      cur = &s.stmts.back();
      // The rest of the line is the pattern, matched without regard to case. OCIStmtPrepare
      // searches with it, so it may match any part of the SQL unless it is anchored.
      cur->pattern = std::regex(re.substr(re.find_first_not_of(' ')), std::regex::icase);
    } else if (!cur) continue;
    else if (kw == "type") in >> cur->type;
    else if (kw == "rowcount") in >> cur->rowcount;
    else if (kw == "times") in >> cur->times;
    else if (kw == "out") {
      ub4 pos;
      std::string v;
      in >> pos;
      std::getline(in, v);
      // Only the one blank after the position is dropped; further leading blanks belong to the
      // value. "out 2  x" with two blanks returns " x".
      cur->outs[pos] = v.empty() ? v : Unescape(v.substr(1));
    }
    else if (kw == "exec") cur->exec = ParseReply(in);
    else if (kw == "prepare") cur->prepare = ParseReply(in);
    else if (kw == "col") {
      tColumn c;
      // Read as an int because ub1 is a character type: reading "1" straight into it would store
      // the character's code, 49, instead of 1.
      int form;
      in >> c.type >> c.size >> form >> c.name;
      c.form = static_cast<ub1>(form);
      cur->cols.push_back(c);
    } else if (kw == "row") {
      tRow r;
      std::string rest;
      in >> r.code;
      std::getline(in, rest);
      // Removes the single blank after the code, so that the first value starts right behind it
      // and may itself begin with a blank.
      if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
      size_t p = 0;
      // Splits at bars, where an empty part is an empty string and not a null. "row 0 7||\N" gives
      // the values "7", "" and "" with only the third marked null. A row line without values still
      // yields one empty value.
      for (;;) {
        size_t q = rest.find('|', p);
        std::string v = rest.substr(p, q == std::string::npos ? std::string::npos : q - p);
        // The null mark is tested on the raw text, because Unescape would turn \N into a plain N.
        r.nulls.push_back(v == "\\N");
        r.values.push_back(v == "\\N" ? "" : Unescape(v));
        if (q == std::string::npos) break;
        p = q + 1;
      }
      cur->rows.push_back(r);
    }
  }
  return s;
}

// Loads the script at the first use and keeps it for the life of the process, so OCISTANDIN_SCRIPT
// must be set before the first call that needs it. The reference is not const because executions
// count down times.
tScript& Script() {
  static tScript s = Load();
  return s;
}

// VELMORIX_STANDIN_KEEP: a folder that outlives the tests keeps a copy of
// every journal line, one file per process, each line ended by a record
// separator (a statement of several lines stays one record).
void KeepLine(const std::string& line) {
  const char* dir = getenv("VELMORIX_STANDIN_KEEP");
  if (!dir || !*dir) return;
  // The result is ignored: the folder usually exists already, and if it can't be made the fopen
  // below fails and the line is dropped.
  mkdir(dir, 0777);
  const std::string path = std::string(dir) + "/ORACLE." + std::to_string(getpid()) + ".journal";
  FILE* f = fopen(path.c_str(), "a");
  if (!f) return;
  fprintf(f, "%s\x1e\n", line.c_str());
  fclose(f);
}

// Opens, appends and closes for each line, so a line is in the file when the call returns, even if
// the process dies right after. KeepLine runs first and works without OCISTANDIN_JOURNAL.
void Journal(const std::string& line) {
  KeepLine(line);
  const char* path = getenv("OCISTANDIN_JOURNAL");
  if (!path) return;
  FILE* f = fopen(path, "a");
  if (!f) return;
  fprintf(f, "%s\n", line.c_str());
  fclose(f);
}

// Base of every handle and descriptor given to the driver. It has no virtual destructor, so the
// free functions must cast back to the exact derived type before they delete.
struct tHandle {
  ub4 type = 0;
};

// Holds the records of the last reply given through Answer; OCIErrorGet reads them by number.
struct tErr : tHandle {
  std::vector<std::pair<sb4, std::string>> records;
};

// The environment, with the user callback that tCall fires and the memory functions the caller
// passed in.
struct tEnv : tHandle {
  OCIUserCallback cb = nullptr;
  void* cbctx = nullptr;
  OCIFreeFn freefn = nullptr;
  void* block = nullptr;  // taken through the caller's allocator, given back on free
};

// Where a fetch puts one column. The pointers are the driver's own, so its buffers must live until
// the last fetch that uses them.
struct tDefine {
  void* buf = nullptr;
  sb4 size = 0;
  ub2 dty = 0;
  sb2* ind = nullptr;
  ub2* rlen = nullptr;
};

// A LOB locator that carries its content itself: a fetch or OCILobWrite fills it, OCILobRead and
// OCILobGetLength read it.
struct tLob : tHandle {
  std::string value;
};

// A bound variable, kept as an address and not as a copy: OCIStmtExecute reads what the buffer
// holds at that time, which may differ from what it held at the bind.
struct tBound {
  const char* data = nullptr;
  sb4 size = 0;
  ub2 dty = 0;
};

struct tStmt : tHandle {
  std::string sql;
  // The block that answers this statement, or null when none matched. It points into
  // Script().stmts and isn't owned.
  tStmtScript* script = nullptr;
  // Index of the row the next fetch returns; prepare and execute both set it back to 0.
  size_t next = 0;
  std::map<ub4, tDefine> defines;
  std::map<ub4, tBound> binds;
  // Bind handles belong to their statement and go with it, as in OCI.
  std::vector<std::unique_ptr<tHandle>> bindHandles;
};

// One parameter type for three uses: a result column, a procedure argument, and the two levels
// above arguments, the procedure and its argument list. The list flag marks the one that
// OCIParamGet may index.
struct tParam : tHandle {
  tColumn col;
  const tProc* proc = nullptr;  // a procedure or its argument list
  bool list = false;
  const tParam* argList = nullptr;  // of a procedure's parameter
  ub4 iomode = 0;
};

// A describe handle owns its two parameters, so the pointers OCIAttrGet gives out for them end
// with the handle and must not go to OCIDescriptorFree.
struct tDescribe : tHandle {
  const tProc* proc = nullptr;
  tParam procParam, argList;
};


// The environment whose callback tCall fires. There is one for the process: a later registration
// replaces it, and freeing that environment clears it.
tEnv* gCallbackEnv = nullptr;

// Fires the registered user callback around one call.
struct tCall {
  ub4 fcode;
  // Entry fires on construction and exit on destruction. Functions that lock gLock create their
  // tCall first, so both firings happen without the lock and a callback may call into this library
  // again.
  explicit tCall(ub4 code) : fcode(code) { Fire(OCI_UCBTYPE_ENTRY); }
  ~tCall() { Fire(OCI_UCBTYPE_EXIT); }
  void Fire(ub4 when) {
    if (!gCallbackEnv || !gCallbackEnv->cb) return;
    // The callback gets an empty argument list, so it can't read the arguments of the call it is
    // told about.
    va_list none{};
    gCallbackEnv->cb(gCallbackEnv->cbctx, gCallbackEnv, OCI_HTYPE_ENV, fcode, when, 0, nullptr,
                     none);
  }
};

// Replaces the records of the error handle, so a success reply without records clears old ones.
// The handle must come from OCIHandleAlloc with OCI_HTYPE_ERROR, since the cast isn't checked.
sword Answer(OCIError* errhp, const tReply& r) {
  if (errhp) reinterpret_cast<tErr*>(errhp)->records = r.errors;
  return r.rc;
}

// Shows at most max bytes, 64 by default, so a long value appears in the journal as its first 128
// digits with no mark that it was cut.
std::string Hex(const std::string& s, size_t max = 64) {
  std::string out;
  char b[4];
  for (size_t i = 0; i < s.size() && i < max; ++i) {
    // The cast keeps bytes above 7F from being sign-extended: E9 would otherwise be formatted as
    // FFFFFFE9 and cut to fit the small buffer.
    snprintf(b, sizeof(b), "%02X", static_cast<unsigned char>(s[i]));
    out += b;
  }
  return out;
}

// Shared by both ways to create an environment; the name picks the scripted return code. The call
// is journalled before that code is looked at, so failed attempts show up too, and on failure the
// caller gets a null handle.
sword MakeEnv(OCIEnv** envp, ub4 mode, OCIMallocFn m, OCIFreeFn f, const char* name, const std::string& extra) {
  std::lock_guard<std::mutex> g(gLock);
  const sword rc = std::string(name) == "OCIEnvCreate" ? Script().envcreate : Script().envnlscreate;
  Journal(std::string(name) + " mode=" + std::to_string(mode) +
          " memory=" + (m ? "callbacks" : "none") + extra);
  if (rc != OCI_SUCCESS) {
    *envp = nullptr;
    return rc;
  }
  auto* e = new tEnv;
  e->type = OCI_HTYPE_ENV;
  // The block is taken only when both functions are given, as OCIHandleFree must hand it back
  // through f.
  if (m && f) {  // exercise the caller's allocator
    e->block = m(nullptr, 64);
    e->freefn = f;
  }
  *envp = reinterpret_cast<OCIEnv*>(e);
  return OCI_SUCCESS;
}

}  // namespace

extern "C" {

#ifndef OCISTANDIN_NO_ENVCREATE
// Not built when OCISTANDIN_NO_ENVCREATE is defined, which gives a library without this symbol.
sword OCIEnvCreate(OCIEnv** envp, ub4 mode, void*, OCIMallocFn m, OCIReallocFn, OCIFreeFn f,
                   size_t, void**) {
  return MakeEnv(envp, mode, m, f, "OCIEnvCreate", "");
}
#endif

sword OCIEnvNlsCreate(OCIEnv** envp, ub4 mode, void*, OCIMallocFn m, OCIReallocFn, OCIFreeFn f,
                      size_t, void**, ub2 cs, ub2 ncs) {
  return MakeEnv(envp, mode, m, f, "OCIEnvNlsCreate",
                 " charset=" + std::to_string(cs) + " ncharset=" + std::to_string(ncs));
}

// A name the script doesn't list as a charset gives 0. The lookup is exact, upper and lower case
// included.
ub2 OCINlsCharSetNameToId(void*, const OraText* name) {
  std::lock_guard<std::mutex> g(gLock);
  std::string n(reinterpret_cast<const char*>(name));
  Journal("OCINlsCharSetNameToId name=" + n);
  auto it = Script().charsets.find(n);
  return it == Script().charsets.end() ? 0 : it->second;
}

sword OCILogon(OCIEnv*, OCIError* errhp, OCISvcCtx** svchp, const OraText* user, ub4 userlen,
               const OraText*, ub4 pwdlen, const OraText* db, ub4 dblen) {
  tCall c(76);
  std::lock_guard<std::mutex> g(gLock);
  // The password's length only: the journal never holds a secret.
  Journal("OCILogon user=" + std::string(reinterpret_cast<const char*>(user), userlen) +
          " pwdlen=" + std::to_string(pwdlen) +
          " db=" + std::string(reinterpret_cast<const char*>(db), dblen));
  sword rc = Answer(errhp, Script().logon);
  // A success with info also yields a session, with its records left in the error handle. On other
  // codes svchp is not touched.
  if (rc == OCI_SUCCESS || rc == OCI_SUCCESS_WITH_INFO) {
    auto* h = new tHandle;
    h->type = 3;
    *svchp = reinterpret_cast<OCISvcCtx*>(h);
  }
  return rc;
}

// Not scriptable: the call is journalled and fails, and the error handle gets no record. The two
// connection pool functions below do the same.
sword OCILogon2(OCIEnv*, OCIError*, OCISvcCtx**, const OraText*, ub4, const OraText*, ub4,
                const OraText*, ub4, ub4) {
  Journal("OCILogon2");
  return OCI_ERROR;
}

sword OCILogoff(OCISvcCtx* svchp, OCIError*) {
  tCall c(77);
  Journal("OCILogoff");
  // The service context was created in OCILogon as a plain tHandle, so it is deleted as one.
  delete reinterpret_cast<tHandle*>(svchp);
  return OCI_SUCCESS;
}

sword OCIConnectionPoolCreate(OCIEnv*, OCIError*, OCICPool*, OraText**, sb4*, const OraText*,
                              sb4, ub4, ub4, ub4, const OraText*, sb4, const OraText*, sb4,
                              ub4) {
  Journal("OCIConnectionPoolCreate");
  return OCI_ERROR;
}

sword OCIConnectionPoolDestroy(OCICPool*, OCIError*, ub4) {
  Journal("OCIConnectionPoolDestroy");
  return OCI_ERROR;
}

sword OCIHandleAlloc(const void*, void** hndlpp, ub4 type, size_t, void**) {
  tCall c(2);
  Journal("OCIHandleAlloc type=" + std::to_string(type));
  // Picks the derived type that the later casts rely on. Types without data of their own get a
  // plain tHandle.
  tHandle* h = type == OCI_HTYPE_ERROR      ? static_cast<tHandle*>(new tErr)
               : type == OCI_HTYPE_STMT     ? static_cast<tHandle*>(new tStmt)
               : type == OCI_HTYPE_DESCRIBE ? static_cast<tHandle*>(new tDescribe)
                                            : new tHandle;
  h->type = type;
  *hndlpp = h;
  return OCI_SUCCESS;
}

sword OCIHandleFree(void* hndlp, ub4 type) {
  tCall c(3);
  Journal("OCIHandleFree type=" + std::to_string(type));
  auto* h = static_cast<tHandle*>(hndlp);
  if (!h) return OCI_INVALID_HANDLE;
  // The type passed in, not the one stored in the handle, decides how it is deleted, so it must be
  // the type given at allocation.
  if (type == OCI_HTYPE_ERROR) delete static_cast<tErr*>(h);
  else if (type == OCI_HTYPE_STMT) delete static_cast<tStmt*>(h);
  else if (type == OCI_HTYPE_DESCRIBE) delete static_cast<tDescribe*>(h);
  else if (type == OCI_HTYPE_ENV) {
    auto* e = static_cast<tEnv*>(h);
    // The exit firing of c comes after the delete below. Clearing the pointer first keeps it from
    // reaching the freed environment, so that callback sees an entry here but no exit.
    if (gCallbackEnv == e) gCallbackEnv = nullptr;
    if (e->freefn) e->freefn(nullptr, e->block);
    delete e;
  } else delete h;
  return OCI_SUCCESS;
}

// Binds the statement to the first block in script order that matches and isn't used up, so
// special patterns belong before general ones. Without a match the script-wide prepare reply is
// given, which Load leaves at success.
sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* text, ub4 len, ub4 language,
                     ub4 mode) {
  tCall c(13);
  std::lock_guard<std::mutex> g(gLock);
  auto* s = reinterpret_cast<tStmt*>(stmtp);
  // The length is passed on because the text need not end with a zero byte.
  s->sql.assign(reinterpret_cast<const char*>(text), len);
  s->script = nullptr;
  s->next = 0;
  for (auto& st : Script().stmts)
    if (st.times != 0 && std::regex_search(s->sql, st.pattern)) { s->script = &st; break; }
  Journal("OCIStmtPrepare syntax=" + std::to_string(language) + " mode=" + std::to_string(mode) +
          " sql=" + s->sql);
  return Answer(errhp, s->script ? s->script->prepare : Script().prepare);
}

sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnp, OCIError*, ub4 pos, void* valuep,
                     sb4 size, ub2 dty, void* indp, ub2* rlenp, ub2*, ub4 mode) {
  tCall c(65);
  Journal("OCIDefineByPos pos=" + std::to_string(pos) + " dty=" + std::to_string(dty) +
          " size=" + std::to_string(size) + " buffer=" + (valuep ? "yes" : "no") +
          " mode=" + std::to_string(mode));
  auto* s = reinterpret_cast<tStmt*>(stmtp);
  // Defining a position again replaces the earlier buffer.
  s->defines[pos] = tDefine{valuep, size, dty, static_cast<sb2*>(indp), rlenp};
  // A handle is made only when the caller passes in a null one, so repeated defines with the same
  // variable keep the first.
  if (defnp && !*defnp) {
    auto* h = new tHandle;
    h->type = OCI_HTYPE_DEFINE;
    *defnp = reinterpret_cast<OCIDefine*>(h);
  }
  return OCI_SUCCESS;
}

// Journals the value as it is now and stores only its address. With array binds, size is the width
// of one element, so this line shows the first row; the execute journals every row.
sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindp, OCIError*, ub4 pos, void* valuep, sb4 size, ub2 dty,
                   void* indp, ub2*, ub2*, ub4 maxarr, ub4*, ub4 mode) {
  tCall c(66);
  std::string value;
  if (valuep && size > 0) value.assign(static_cast<const char*>(valuep), size);
  Journal("OCIBindByPos pos=" + std::to_string(pos) + " dty=" + std::to_string(dty) +
          " size=" + std::to_string(size) + " maxarr=" + std::to_string(maxarr) +
          " null=" + (indp && *static_cast<sb2*>(indp) == -1 ? "yes" : "no") +
          " mode=" + std::to_string(mode) + " hex=" + Hex(value));
  reinterpret_cast<tStmt*>(stmtp)->binds[pos] = tBound{static_cast<const char*>(valuep), size, dty};
  if (bindp && !*bindp) {
    auto* s = reinterpret_cast<tStmt*>(stmtp);
    s->bindHandles.push_back(std::make_unique<tHandle>());
    *bindp = reinterpret_cast<OCIBind*>(s->bindHandles.back().get());
  }
  return OCI_SUCCESS;
}

// Chooses the block, journals the inputs, then writes the out values. That order matters: out
// values go into the same buffers, and written earlier they would appear in the journal as inputs.
sword OCIStmtExecute(OCISvcCtx*, OCIStmt* stmtp, OCIError* errhp, ub4 iters, ub4 rowoff,
                     const OCISnapshot*, OCISnapshot*, ub4 mode) {
  tCall c(21);
  std::lock_guard<std::mutex> g(gLock);
  auto* s = reinterpret_cast<tStmt*>(stmtp);
  // A block that has answered its number of executions hands over to the
  // next one that matches (a prepared text executed again included).
  if (s->script && s->script->times == 0) {
    s->script = nullptr;
    for (auto& st : Script().stmts)
      if (st.times != 0 && std::regex_search(s->sql, st.pattern)) { s->script = &st; break; }
  }
  // A count of -1 is left alone and so never runs out. At 0 the statement still keeps its block,
  // so fetches and attributes after the last counted execution go on answering from it.
  if (s->script && s->script->times > 0) --s->script->times;
  Journal("OCIStmtExecute iters=" + std::to_string(iters) + " rowoff=" + std::to_string(rowoff) +
          " mode=" + std::to_string(mode) + " sql=" + s->sql);
  // Every bound row of an execution as the driver laid it out.
  for (ub4 r = 0; r < iters; ++r)
    for (auto& [pos, b] : s->binds) {
      std::string v;
      // For LOB types the buffer is an array of locator pointers, one per row, so the content is
      // taken from the locator.
      if (b.dty == SQLT_CLOB || b.dty == SQLT_BLOB) {
        auto* loc = reinterpret_cast<tLob* const*>(b.data)[r];
        v = loc ? loc->value : "";
      } else if (b.data && b.size > 0) {
        // Rows lie one after another, each b.size bytes wide: with size 10, row 2 starts at byte
        // 20. The full width is taken, including what lies behind a shorter value.
        v.assign(b.data + size_t(r) * size_t(b.size), size_t(b.size));
      }
      Journal("  row=" + std::to_string(r) + " pos=" + std::to_string(pos) + " hex=" + Hex(v));
    }
  // Values a block returns in its bound variables.
  if (s->script)
    for (auto& [pos, v] : s->script->outs) {
      auto it = s->binds.find(pos);
      // An out value for a position that isn't bound, or is bound without a buffer, is skipped.
      if (it == s->binds.end() || !it->second.data) continue;
      char* buf = const_cast<char*>(it->second.data);
      // A float bind receives a binary double. Other types receive text cut to the buffer, with a
      // closing zero byte.
      if (it->second.dty == SQLT_FLT) *reinterpret_cast<double*>(buf) = strtod(v.c_str(), nullptr);
      else if (it->second.size > 0) snprintf(buf, size_t(it->second.size), "%s", v.c_str());
    }
  s->next = 0;
  // Without a block the execution succeeds and the error handle keeps its former records.
  return s->script ? Answer(errhp, s->script->exec) : OCI_SUCCESS;
}

// Delivers one row per call whatever nrows says. A missing block or the end of the rows gives
// OCI_NO_DATA, and the cursor moves on even when the row reports an error code.
sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation, ub4 mode) {
  tCall c(28);
  auto* s = reinterpret_cast<tStmt*>(stmtp);
  Journal("OCIStmtFetch nrows=" + std::to_string(nrows) + " orientation=" +
          std::to_string(orientation) + " mode=" + std::to_string(mode));
  if (!s->script || s->next >= s->script->rows.size()) return OCI_NO_DATA;
  const tRow& r = s->script->rows[s->next++];
  for (auto& [pos, d] : s->defines) {
    // Positions count from 1. Columns beyond the values of a short row leave the driver's buffer
    // and indicator as they were.
    if (pos == 0 || pos > r.values.size()) continue;
    const std::string& v = r.values[pos - 1];
    bool null = r.nulls[pos - 1];
    if (d.ind) *d.ind = null ? -1 : 0;
    // A null sets only the indicator; buffer and length keep what they held before.
    if (null || !d.buf) continue;
    if (d.dty == SQLT_STR && d.size > 0) {
      // One byte is kept for the closing zero: "abcdef" in a buffer of 4 becomes "abc" with length
      // 3.
      size_t n = std::min(v.size(), static_cast<size_t>(d.size - 1));
      memcpy(d.buf, v.data(), n);
      static_cast<char*>(d.buf)[n] = 0;
      if (d.rlen) *d.rlen = static_cast<ub2>(n);
    } else if (d.dty == SQLT_FLT) {
      *static_cast<double*>(d.buf) = strtod(v.c_str(), nullptr);
    } else if (d.dty == SQLT_DAT) {
      // Seven decimal bytes separated by commas.
      std::istringstream in(v);
      std::string b;
      ub1* out = static_cast<ub1*>(d.buf);
      for (int i = 0; i < 7 && std::getline(in, b, ','); ++i) out[i] = static_cast<ub1>(std::stoi(b));
      if (d.rlen) *d.rlen = 7;
    } else if (d.dty == SQLT_CLOB || d.dty == SQLT_BLOB) {
      // The define buffer holds a pointer to the locator, not the data. The content goes into the
      // locator, to be read later with OCILobRead.
      auto* loc = *static_cast<tLob**>(d.buf);
      if (loc) loc->value = v;
    } else if (d.dty == SQLT_LBI) {
      // The returned length is 16 bits: longer values report 65535.
      size_t n = std::min(v.size(), static_cast<size_t>(d.size));
      // Raw bytes, so there is no closing zero and the whole buffer may be filled.
      memcpy(d.buf, v.data(), n);
      if (d.rlen) *d.rlen = static_cast<ub2>(std::min<size_t>(n, 65535));
    }
  }
  // The columns have already been written at this point, so the driver gets both the data and the
  // error, for instance a cut value together with 1406.
  if (r.code) {
    tReply e;
    e.errors.emplace_back(r.code, r.code == 1405 ? "ORA-01405: fetched column value is NULL"
                                                 : "ORA-01406: fetched column value was truncated");
    Answer(errhp, e);
    return OCI_ERROR;
  }
  return OCI_SUCCESS;
}

sword OCITransCommit(OCISvcCtx*, OCIError* errhp, ub4 flags) {
  tCall c(35);
  Journal("OCITransCommit flags=" + std::to_string(flags));
  return Answer(errhp, Script().commit);
}

sword OCITransRollback(OCISvcCtx*, OCIError* errhp, ub4 flags) {
  tCall c(64);
  Journal("OCITransRollback flags=" + std::to_string(flags));
  return Answer(errhp, Script().rollback);
}

// Record numbers start at 1, and OCI_NO_DATA past the last one lets a caller loop until the
// records run out. It neither journals nor fires the callback.
sword OCIErrorGet(void* hndlp, ub4 recordno, OraText*, sb4* errcodep, OraText* bufp, ub4 bufsiz,
                  ub4 type) {
  auto* e = static_cast<tErr*>(hndlp);
  if (!e || type != OCI_HTYPE_ERROR) return OCI_INVALID_HANDLE;
  if (recordno == 0 || recordno > e->records.size()) return OCI_NO_DATA;
  const auto& r = e->records[recordno - 1];
  *errcodep = r.first;
  snprintf(reinterpret_cast<char*>(bufp), bufsiz, "%s", r.second.c_str());
  return OCI_SUCCESS;
}

// Gives either an argument from a procedure's argument list or a column of a statement. The result
// is a new tParam that the caller frees with OCIDescriptorFree. OCIAttrGet offers no column count
// for a statement, so the error past the last position is what marks the end.
sword OCIParamGet(const void* hndlp, ub4 htype, OCIError*, void** parmdpp, ub4 pos) {
  tCall c(57);
  if (htype == OCI_DTYPE_PARAM) {
    auto* list = static_cast<const tParam*>(hndlp);
    if (!list->list || !list->proc || pos == 0 || pos > list->proc->args.size()) return OCI_ERROR;
    const tProcArg& a = list->proc->args[pos - 1];
    auto* p = new tParam;
    p->type = OCI_DTYPE_PARAM;
    p->col.name = a.name;
    p->col.type = a.type;
    p->iomode = a.iomode;
    *parmdpp = p;
    return OCI_SUCCESS;
  }
  auto* s = static_cast<const tStmt*>(hndlp);
  if (htype != OCI_HTYPE_STMT || !s->script || pos == 0 || pos > s->script->cols.size())
    return OCI_ERROR;
  auto* p = new tParam;
  p->type = OCI_DTYPE_PARAM;
  // A copy, so the parameter doesn't depend on the statement that it came from.
  p->col = s->script->cols[pos - 1];
  *parmdpp = p;
  return OCI_SUCCESS;
}

// Answers from parameter, describe and statement handles; anything else is OCI_ERROR. Each
// attribute is written in its own width, so the caller's variable must match: ub2 for a type or
// size, ub1 for the charset form, ub4 for the row count.
sword OCIAttrGet(const void* trgt, ub4 htype, void* attributep, ub4* sizep, ub4 attr,
                 OCIError*) {
  tCall c(54);
  if (htype == OCI_DTYPE_PARAM) {
    auto* p = static_cast<const tParam*>(trgt);
    switch (attr) {
      case OCI_ATTR_DATA_TYPE: *static_cast<ub2*>(attributep) = p->col.type; return OCI_SUCCESS;
      case OCI_ATTR_DATA_SIZE: *static_cast<ub2*>(attributep) = p->col.size; return OCI_SUCCESS;
      case OCI_ATTR_CHARSET_FORM: *static_cast<ub1*>(attributep) = p->col.form; return OCI_SUCCESS;
      // The name points into the parameter itself and is valid only until that is freed. The
      // length comes back through sizep.
      case OCI_ATTR_NAME:
        *static_cast<const char**>(attributep) = p->col.name.c_str();
        if (sizep) *sizep = static_cast<ub4>(p->col.name.size());
        return OCI_SUCCESS;
      case OCI_ATTR_IOMODE: *static_cast<ub4*>(attributep) = p->iomode; return OCI_SUCCESS;
      // Only the procedure's own parameter has an argument list. The way down is describe handle,
      // procedure parameter, this list, then OCIParamGet for each argument.
      case OCI_ATTR_LIST_ARGUMENTS:
        if (!p->argList) return OCI_ERROR;
        *static_cast<const void**>(attributep) = p->argList;
        return OCI_SUCCESS;
      case OCI_ATTR_NUM_PARAMS:
        if (!p->list) return OCI_ERROR;
        *static_cast<ub2*>(attributep) = static_cast<ub2>(p->proc->args.size());
        return OCI_SUCCESS;
    }
    return OCI_ERROR;
  }
  if (htype == OCI_HTYPE_DESCRIBE && attr == OCI_ATTR_PARAM) {
    auto* d = static_cast<const tDescribe*>(trgt);
    if (!d->proc) return OCI_ERROR;
    *static_cast<const void**>(attributep) = &d->procParam;
    return OCI_SUCCESS;
  }
  if (htype == OCI_HTYPE_STMT) {
    auto* s = static_cast<const tStmt*>(trgt);
    if (attr == OCI_ATTR_STMT_TYPE) {
      *static_cast<ub2*>(attributep) = s->script ? s->script->type : 0;
      return OCI_SUCCESS;
    }
    if (attr == OCI_ATTR_ROW_COUNT) {
      *static_cast<ub4*>(attributep) = s->script ? s->script->rowcount : 0;
      return OCI_SUCCESS;
    }
  }
  return OCI_ERROR;
}

// Stores nothing; tests see the setting in the journal. The value is shown only when the size is
// 4, and other sizes leave it empty.
sword OCIAttrSet(void*, ub4 htype, void* attributep, ub4 size, ub4 attr, OCIError*) {
  tCall c(55);
  std::string v = size == 4 && attributep ? std::to_string(*static_cast<ub4*>(attributep)) : "";
  Journal("OCIAttrSet htype=" + std::to_string(htype) + " attr=" + std::to_string(attr) +
          " size=" + std::to_string(size) + " value=" + v);
  return OCI_SUCCESS;
}

// Finds the procedure by name without regard to case and links it into the describe handle, where
// OCIAttrGet picks it up. An unknown name gives OCI_ERROR with the native code 4043.
sword OCIDescribeAny(OCISvcCtx*, OCIError* errhp, void* objptr, ub4 len, ub1 objtype, ub1,
                     ub1 ptype, OCIDescribe* dschp) {
  tCall c(32);
  std::string name(static_cast<const char*>(objptr), len);
  Journal("OCIDescribeAny name=" + name + " otype=" + std::to_string(objtype) +
          " ptype=" + std::to_string(ptype));
  auto* d = reinterpret_cast<tDescribe*>(dschp);
  for (const tProc& p : Script().procs)
    if (strcasecmp(p.name.c_str(), name.c_str()) == 0) {
      d->proc = &p;
      d->procParam.proc = &p;
      d->procParam.argList = &d->argList;
      d->argList.proc = &p;
      d->argList.list = true;
      return OCI_SUCCESS;
    }
  tReply e;
  e.rc = OCI_ERROR;
  e.errors.emplace_back(4043, "ORA-04043: object " + name + " does not exist");
  return Answer(errhp, e);
}

// As in OCIHandleFree, the type passed in decides which type is deleted. Only LOB locators are
// journalled here.
sword OCIDescriptorFree(void* descp, ub4 type) {
  tCall c(5);
  if (type == OCI_DTYPE_PARAM) delete static_cast<tParam*>(descp);
  else if (type == OCI_DTYPE_LOB) {
    Journal("OCIDescriptorFree type=50");
    delete static_cast<tLob*>(descp);
  } else delete static_cast<tHandle*>(descp);
  return OCI_SUCCESS;
}

sword OCIDescriptorAlloc(const void*, void** descpp, ub4 type, size_t, void**) {
  tCall c(4);
  Journal("OCIDescriptorAlloc type=" + std::to_string(type));
  tHandle* h = type == OCI_DTYPE_LOB ? new tLob : new tHandle;
  h->type = type;
  *descpp = h;
  return OCI_SUCCESS;
}

// Counts bytes of the stored value, for character LOBs too.
sword OCILobGetLength(OCISvcCtx*, OCIError*, OCILobLocator* locp, ub4* lenp) {
  tCall c(45);
  *lenp = static_cast<ub4>(reinterpret_cast<tLob*>(locp)->value.size());
  return OCI_SUCCESS;
}

sword OCILobRead(OCISvcCtx*, OCIError*, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp,
                 ub4 bufl, void*, OCICallbackLobRead, ub2 csid, ub1 csfrm) {
  tCall c(47);
  Journal("OCILobRead amount=" + std::to_string(*amtp) + " offset=" + std::to_string(offset) +
          " bufl=" + std::to_string(bufl) + " csid=" + std::to_string(csid) +
          " csfrm=" + std::to_string(csfrm));
  const std::string& v = reinterpret_cast<tLob*>(locp)->value;
  // Offsets count from 1, and 0 is taken as the start as well. With a value of 10 bytes, offset 4
  // and bufl 5, start is 3, five bytes are copied and *amtp becomes 5.
  size_t start = offset ? offset - 1 : 0;
  // At or past the end nothing is copied and the amount comes back as 0. The size of the buffer is
  // the limit; the requested amount is only journalled.
  size_t n = start < v.size() ? std::min<size_t>(v.size() - start, bufl) : 0;
  memcpy(bufp, v.data() + start, n);
  *amtp = static_cast<ub4>(n);
  return OCI_SUCCESS;
}

#ifndef OCISTANDIN_NO_CLIENTVERSION
void OCIClientVersion(sword* major, sword* minor, sword* update, sword* patch, sword* port) {
  *major = 19;
  *minor = 3;
  *update = 0;
  *patch = 0;
  *port = 0;
}
#endif

// Has nothing to set up, since a tLob holds its value from the moment it is allocated.
sword OCILobCreateTemporary(OCISvcCtx*, OCIError*, OCILobLocator*, ub2 csid, ub1 csfrm,
                            ub1 lobtype, int cache, ub2 duration) {
  Journal("OCILobCreateTemporary csid=" + std::to_string(csid) + " csfrm=" +
          std::to_string(csfrm) + " lobtype=" + std::to_string(lobtype) + " cache=" +
          std::to_string(cache) + " duration=" + std::to_string(duration));
  return OCI_SUCCESS;
}

// Sets the whole value of the locator from the buffer. Offset and piece are journalled but don't
// place the bytes.
sword OCILobWrite(OCISvcCtx*, OCIError*, OCILobLocator* locp, ub4* amtp, ub4 offset, void* bufp,
                  ub4 buflen, ub1 piece, void*, OCICallbackLobWrite, ub2, ub1) {
  std::string v(static_cast<const char*>(bufp), buflen);
  Journal("OCILobWrite amount=" + std::to_string(*amtp) + " offset=" + std::to_string(offset) +
          " piece=" + std::to_string(piece) + " hex=" + Hex(v));
  reinterpret_cast<tLob*>(locp)->value = v;
  return OCI_SUCCESS;
}

#ifndef OCISTANDIN_NO_CALLBACK
// Remembers the callback in the environment and makes that one current. The function code and time
// are only journalled: tCall fires the callback on entry and exit of every function that holds
// one.
sword OCIUserCallbackRegister(void* hndlp, ub4 type, void*, OCIUserCallback callback, void* ctxp,
                              ub4 fcode, ub4 when, void*) {
  Journal("OCIUserCallbackRegister type=" + std::to_string(type) + " fcode=" +
          std::to_string(fcode) + " when=" + std::to_string(when));
  auto* e = static_cast<tEnv*>(hndlp);
  e->cb = callback;
  e->cbctx = ctxp;
  gCallbackEnv = e;
  return OCI_SUCCESS;
}
#endif

}  // extern "C"
