// One sequence of exported calls run through libskorv.so (against the server
// program) and through libvelmorix64.so (served in process), each step's
// return code, error text and values recorded; the two records must agree
// except where the in-process library is meant to answer otherwise.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "client/skorv.h"
#include "tests/support/server_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::tServerProcess;

// Callers check `ok` before they rely on the connection details. When it is false, SetUpTestSuite
// starts nothing and SetUp skips the test with `why` as the reason.
const DbFixture& Db() { return DbFixture::Get(VELMORIX_TEST_DB); }
// A value other than "pg" is treated as MySQL by Section(). Teardown also asks here, because its
// SET client_min_messages prefix is PostgreSQL syntax.
bool IsPg() { return std::strcmp(VELMORIX_TEST_DB, "pg") == 0; }
// The same name goes into the ini text written by SetUpTestSuite and into the environment handed
// to Connect, so the two have to match: with "pg" the section [POSTGRES/VMX] is reached as
// "POSTGRES/VMX".
std::string Section() { return IsPg() ? "POSTGRES" : "MYSQL"; }

// The one list of calls, expanded twice in tLib: once into function pointers and once into
// lookups. A name added here must be declared in skorv.h with the v40ZQ_ prefix and exported by
// both libraries, because Load reports failure when a single one is absent.
#define VMX_CALLS(X)                                                                                                 \
  X(GetZixConn) X(Release) X(Connect) X(DisConnect) X(IsConnected) X(GetServerType) X(GetError) X(Open) X(Close)    \
  X(JustClose) X(GetTotalRecs) X(GetTotalRecsDbl) X(First) X(Last) X(Skip) X(ChainR) X(ChainRDbl) X(RecNo)           \
  X(RecNoDbl) X(Bof) X(Eof) X(SetDeleted) X(GetInternalRec) X(GetInternalFld) X(GetInternalFldN) X(SetInternalFld)   \
  X(SetInternalFldN) X(InitRecord) X(GetColCount) X(GetFieldDesc2) X(Write) X(UpdateR) X(DeleteR) X(RecallR)         \
  X(GetKeyNames) X(SetKey) X(SetKeyC) X(Seek) X(Seek2) X(ChgQuery) X(Lock) X(UnLock) X(FLock) X(FUnLock) X(MultLock) \
  X(GetCreateStruct) X(SetCreateField) X(CreateFile) X(CreateIndex) X(Query) X(Query2) X(SqlToArr) X(RowCount)       \
  X(Execute) X(Execute2) X(StrCmtCtl) X(Commit) X(Rollbk) X(EndCmtCtl) X(DeleteFile) X(CanOpen) X(IsView)            \
  X(Struct) X(Object) X(Config) X(Blob_Length) X(Blob_Read) X(Blob_Write) X(FreeMem) X(SqlPrepare) X(SqlBind)       \
  X(SqlFree) X(Clear) X(Pack) X(Unique) X(Refresh) X(SPExist) X(GetKeys) X(SrvMap) X(FilterEx) X(Write2)            \
  X(DeleteIndex) X(GetServerInfo) X(GetBuild) X(Version) X(GetSecurityLevel) X(AddConfig) X(DeleteRDbl)           \
  X(RecallRDbl) X(LockDbl) X(UnLockDbl) X(UpdateRDbl) X(DrvSetDeleted) X(SoftLock) X(SoftList) X(SoftFree)         \
  X(SyncFiles) X(SetAutoScan) X(SetFields) X(CreateVIndex) X(ViewOne) X(ViewMulti) X(View2DB) X(ViewRename)        \
  X(HasView) X(ViewStruct) X(GetApiBuild)

// The exported calls of one library, looked up by name.
struct tLib {
// The pointer type is taken from the header's declaration inside decltype, which is not evaluated.
// The test is therefore checked against the real signatures without linking to either library.
#define VMX_MEMBER(n) decltype(&::v40ZQ_##n) n = nullptr;
  VMX_CALLS(VMX_MEMBER)
#undef VMX_MEMBER
  void* so = nullptr;
  // Gathers each name that was not found, so one failed load reports them together. Empty after a
  // successful dlopen means the table of calls is complete.
  std::string missing;
  // RTLD_LOCAL keeps the symbols of the two libraries apart, since both export the same names into
  // one process. RTLD_NOW makes an unresolved dependency fail here and not in the middle of a
  // step. If dlopen fails, `missing` stays empty and dlerror() holds the cause.
  bool Load(const char* path) {
    so = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!so) return false;
// For Skip this sets the member `Skip` from the symbol "v40ZQ_Skip", and adds " v40ZQ_Skip" to
// `missing` when the lookup gives null.
#define VMX_LOOKUP(n)                                                   \
  n = reinterpret_cast<decltype(n)>(dlsym(so, "v40ZQ_" #n));            \
  if (!n) missing += " v40ZQ_" #n;
    VMX_CALLS(VMX_LOOKUP)
#undef VMX_LOOKUP
    return missing.empty();
  }
};

// Two lower-case digits per byte, so binary field values can be compared as text. The casts matter
// where plain char is signed: byte 0xA5 must index digits 10 and 5, giving "a5", and a negative
// value would index before the table.
std::string Hex(const char* p, size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[(unsigned char)p[i] >> 4];
    s += digits[(unsigned char)p[i] & 15];
  }
  return s;
}

// One side's state while the steps run.
struct tSide {
  // Borrowed from the fixture, which keeps both libraries for the whole suite. Memory a library
  // hands out is given back through the same `L`.
  tLib* L = nullptr;
  std::string server;
  // The server's port for the client library and 0 for the in-process one, as TEST_F passes them
  // to Run.
  int port = 0;
  // Two connections of the same side: `h` does most of the work, and `h2` exists so that locks can
  // be contested. The connect step fills both and the disconnect step releases both, so the steps
  // between must not release them.
  H_Zix h = nullptr, h2 = nullptr;
  // `w` is the test table opened on `h`, `w2` the same table opened on `h2`, and `q` a query
  // result on `h`. `w` is replaced when the table is closed and opened again, so steps read it
  // from here and keep no copy.
  H_File w = 0, w2 = 0, q = 0;
  std::string table, index;

  // The error text with what names this session or this moment masked.
  std::string Error(H_Zix on = nullptr) {
    // The length passed is one less than the buffer, which leaves room for a closing zero, and the
    // empty start value gives an empty text if nothing is written.
    char text[4096] = "";
    L->GetError(on ? on : h, text, short(sizeof text - 1));
    std::string e = text;
    // These values differ between sessions and from run to run, so they would make equal answers
    // look different. Each is replaced by a star between its brackets: a line "IO [123]" becomes
    // "IO [*]".
    for (const char* tag : {"Thread ID [", "IO [", "DBThread [", "Started [", "RCV [", "SND [", "Memory [", "IDLE ["}) {
      for (size_t at = e.find(tag); at != std::string::npos; at = e.find(tag, at + 1)) {
        // A tag counts at the start of the text or right after a tab or line break. Without this
        // test a short tag such as "IO [" would also match the tail of a longer word.
        if (at > 0 && e[at - 1] != '\t' && e[at - 1] != '\n') continue;
        const size_t from = at + strlen(tag), to = e.find(']', from);
        if (to != std::string::npos) e.replace(from, to - from, "*");
      }
    }
    // The running request stays; how long it has run is this moment's.
    for (size_t at = e.find("Running ["); at != std::string::npos; at = e.find("Running [", at + 1)) {
      // "Running [Skip for 3 ms]" becomes "Running [Skip for *]". If " for " is absent, `time` is
      // npos and fails the comparison with `to`; if it comes after the bracket it fails too, and
      // the text stays as it was.
      const size_t to = e.find(']', at), time = e.find(" for ", at);
      if (to != std::string::npos && time < to) e.replace(time, to - time, " for *");
    }
    return e;
  }
  // A step's code with the error text when it failed.
  std::string Rc(long rc, H_Zix on = nullptr) {
    // The caller's library call has already run as the argument, so the error text is read
    // directly after it. A code that came from `h2` needs `h2` passed as `on`, or the text would
    // be taken from the wrong connection.
    std::string s = "rc=" + std::to_string(rc);
    if (rc < 0) s += " err=[" + Error(on) + "]";
    return s;
  }
  // Works on connection `h`, as do Num, Pos and Codes, so `on` must be a work area of `h` and not
  // `w2`. The value is taken as `n` bytes without looking for a terminator, so `n` must not exceed
  // the field's width. Trailing blanks and zero bytes are cut, which makes "by sql" equal to its
  // padded form.
  std::string Fld(H_File on, const char* name, size_t n) {
    const char* p = L->GetInternalFld(h, on, name);
    if (!p) return "<null>";
    std::string s(p, n);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
  }
  // A numeric field is held as the eight bytes of a double. memcpy reads them without assuming
  // that the pointer is aligned, and a field that is not there counts as 0.
  double Num(H_File on, const char* name) {
    double d = 0;
    if (const char* p = L->GetInternalFld(h, on, name)) memcpy(&d, p, 8);
    return d;
  }
  // A move's code, then where it left the work area.
  std::string After(long rc, H_File on) {
    // Rc gets a statement of its own because Pos makes further library calls. The operands of +
    // have no fixed order, so in one expression the error text could be read after those calls.
    std::string r = Rc(rc);
    return r + Pos(on);
  }
  // Where the work area stands and what its record holds.
  std::string Pos(H_File on) {
    // Two decimals give both sides the same spelling of the amount: the first record, with 1 *
    // 1.25 - 2, shows as -0.75.
    char amt[64];
    snprintf(amt, sizeof amt, "%.2f", Num(on, "AMOUNT"));
    return " recno=" + std::to_string(L->RecNo(h, on)) + " bof=" + std::to_string(L->Bof(h, on)) +
           " eof=" + std::to_string(L->Eof(h, on)) + " code=" + Fld(on, "CODE", 6) + " amount=" + amt;
  }
  // Builds a record in the buffer of `w` and writes it: InitRecord first, so nothing of the
  // previous record is carried over, then the fields, then Write with no record of its own.
  // SetInternalFld is given no length, so each value must supply the full width of its field: 8
  // characters for `date` and 1 for `flag`. MEMO is not set.
  short Append(const std::string& code, const std::string& name, double amount, const char* date, const char* flag) {
    L->InitRecord(h, w, nullptr);
    std::string c = code, n = name;
    // Pads or cuts to the widths used in the create step. "name 1" becomes 12 bytes with six
    // trailing blanks, so a read of the whole field stays inside the string.
    c.resize(6, ' ');
    n.resize(12, ' ');
    L->SetInternalFld(h, w, "CODE", c.c_str());
    L->SetInternalFld(h, w, "NAME", n.c_str());
    L->SetInternalFld(h, w, "AMOUNT", reinterpret_cast<const char*>(&amount));
    L->SetInternalFld(h, w, "DAY", date);
    L->SetInternalFld(h, w, "FLAG", flag);
    return L->Write(h, w, nullptr);
  }
  // Every record code in the current order, with the deleted setting as it is.
  std::string Codes(H_File on) {
    // Steps one record at a time until First or Skip returns something other than 0, giving for
    // example "C00010,C00020,". An empty set gives an empty string. The work area is left where
    // the walk ended, so a step that needs a particular record has to go to it again.
    std::string s;
    for (short rc = L->First(h, on, nullptr, 0); rc == 0; rc = L->Skip(h, on, nullptr, 1, 0))
      s += Fld(on, "CODE", 6) + ",";
    return s;
  }
  // Counts through SQL on the same connection, independent of the work area's filter and deleted
  // setting. `where` is appended as it stands and must begin with a blank. The result set is
  // closed before returning; a query that fails returns its code and error text alone.
  std::string Count(const std::string& where) {
    const std::string sql = "SELECT count(*) AS N FROM " + table + where;
    H_File c = L->Query(h, const_cast<char*>(sql.c_str()));
    if (c <= 0) return Rc(c);
    std::string s = Rc(L->First(h, c, nullptr, 0));
    double n = Num(c, "N");
    const char* p = L->GetInternalFld(h, c, "N");
    // A count that comes back as a 64-bit integer would look like almost nothing when read as a
    // double: the integer 1 reads as about 4.9e-324. The raw bytes are therefore added whenever
    // the value is zero or that small, so a difference in representation shows in the comparison.
    if (p && n < 1e-300 && n > -1e-300) s += " raw=" + Hex(p, 8);
    char t[64];
    snprintf(t, sizeof t, " n=%.0f", n);
    L->Close(h, c);
    return s + t;
  }
};

// `run` returns everything the step observed as one string. With `inProcess` unset the two strings
// must be equal; otherwise it turns the client library's string into the one expected from the
// in-process library. `name` appears in the failure message.
struct tStep {
  const char* name;
  std::function<std::string(tSide&)> run;
  // Where the in-process library is meant to answer otherwise: its answer,
  // made from the client library's.
  std::function<std::string(std::string)> inProcess = nullptr;
};

// The in-process connect leaves no error text in the client.
std::string WithoutErrorText(std::string r) {
  // Empties the text between "err=[" and the next "]", so "err=[abc] next=-1" becomes "err=[]
  // next=-1". The 5 is the length of "err=[", which the string must contain for the positions to
  // be valid.
  const size_t from = r.find("err=[") + 5;
  return r.replace(from, r.find(']', from) - from, "");
}

// The steps, in order. What a step returns is compared between the sides.
std::vector<tStep> Steps() {
  // The steps share one tSide and build on each other: connect before create, open before append,
  // and the record numbers 1 to 5 from the append step are used by many that follow. Moving,
  // adding or removing a step can change the expected state of all later ones. The lambdas capture
  // nothing, so each call of Steps() gives an equivalent list.
  return {
      {"connect",
       [](tSide& s) {
         // Both handles are made before either connects. They use different user names, and the
         // error of the second is read from `h2`.
         s.h = s.L->GetZixConn(0, short(s.port));
         s.h2 = s.L->GetZixConn(0, short(s.port));
         std::string env = Section() + "/VMX";
         short rc = s.L->Connect(s.h, s.server.data(), env.data(), const_cast<char*>("tester"));
         short rc2 = s.L->Connect(s.h2, s.server.data(), env.data(), const_cast<char*>("tester2"));
         return s.Rc(rc) + " second " + s.Rc(rc2, s.h2) + " connected=" + std::to_string(s.L->IsConnected(s.h));
       }},
      {"connect to an unknown environment",
       [](tSide& s) {
         // A handle of its own takes the failure, so `h` stays connected for the later steps. The
         // error text is read before the Skip, which records how a call on an unconnected handle
         // is answered.
         H_Zix x = s.L->GetZixConn(0, short(s.port));
         std::string env = Section() + "/NOPE";
         short rc = s.L->Connect(x, s.server.data(), env.data(), const_cast<char*>("tester"));
         std::string r = "rc=" + std::to_string(rc) + " connected=" + std::to_string(s.L->IsConnected(x));
         r += " err=[" + s.Error(x) + "]";
         r += " next=" + std::to_string(s.L->Skip(x, 1, nullptr, 1, 0));
         s.L->Release(x);
         return r;
       },
       WithoutErrorText},
      {"options queued before a connect",
       [](tSide& s) {
         // The options are added while the handle has no connection yet, and their codes are kept
         // next to the code of Connect. The handle is disconnected and released here, so nothing
         // of it reaches later steps.
         H_Zix x = s.L->GetZixConn(0, short(s.port));
         short a = s.L->AddConfig(x, 1, const_cast<char*>("8388608"));
         short b = s.L->AddConfig(x, 0, const_cast<char*>("1"));
         std::string env = Section() + "/VMX";
         short rc = s.L->Connect(x, s.server.data(), env.data(), const_cast<char*>("tester"));
         std::string r = "add=" + std::to_string(a) + "/" + std::to_string(b) + " connect=" + std::to_string(rc) +
                         " connected=" + std::to_string(s.L->IsConnected(x));
         s.L->DisConnect(x);
         s.L->Release(x);
         return r;
       }},
      {"server texts",
       [](tSide& s) {
         char type[SKORV_SERVER_TEXT] = "", info[SKORV_SERVER_TEXT] = "", build[SKORV_SHORT_TEXT] = "",
              version[SKORV_SHORT_TEXT] = "", api[SKORV_SHORT_TEXT] = "";
         // A start value that is not zero makes it visible in the record if the call leaves the
         // variable untouched.
         int level = -7;
         short t = s.L->GetServerType(s.h, type);
         short i = s.L->GetServerInfo(s.h, info);
         short b = s.L->GetBuild(s.h, build);
         short v = s.L->Version(s.h, version);
         short l = s.L->GetSecurityLevel(s.h, &level);
         short a = s.L->GetApiBuild(s.h, api);
         return "type=" + std::to_string(t) + "[" + type + "] info=" + std::to_string(i) + "[" + info +
                "] build=" + std::to_string(b) + "[" + build + "] version=" + std::to_string(v) + "[" + version +
                "] level=" + std::to_string(l) + "/" + std::to_string(level) + " api=" + std::to_string(a) + "[" +
                api + "]";
       }},
      {"drop leftover", [](tSide& s) { s.L->DeleteFile(s.h, s.table.c_str()); return std::string("-"); }},
      {"create with every field type",
       [](tSide& s) {
         // Columns are set from index 0. The widths and the order are relied on elsewhere: Append
         // pads CODE to 6 and NAME to 12, AMOUNT holds an 8-byte double, and MEMO, index 5 here,
         // is column 6 in the blob calls. A change to this layout has to be carried through to
         // them.
         H_CrtStr d = s.L->GetCreateStruct(6, false, false);
         s.L->SetCreateField(d, 0, const_cast<char*>("CODE"), 'C', 6, 0, 0);
         s.L->SetCreateField(d, 1, const_cast<char*>("NAME"), 'C', 12, 0, 0);
         s.L->SetCreateField(d, 2, const_cast<char*>("AMOUNT"), 'N', 8, 12, 2);
         s.L->SetCreateField(d, 3, const_cast<char*>("DAY"), 'D', 8, 0, 0);
         s.L->SetCreateField(d, 4, const_cast<char*>("FLAG"), 'L', 1, 0, 0);
         s.L->SetCreateField(d, 5, const_cast<char*>("MEMO"), 'M', 10, 0, 0);
         return s.Rc(s.L->CreateFile(s.h, s.table.data(), d));
       }},
      {"create it again",
       [](tSide& s) {
         // Uses a different layout with one column under the same table name. The open step that
         // follows lists the columns, so it would show if this call had replaced the table.
         H_CrtStr d = s.L->GetCreateStruct(1, false, false);
         s.L->SetCreateField(d, 0, const_cast<char*>("CODE"), 'C', 6, 0, 0);
         return s.Rc(s.L->CreateFile(s.h, s.table.data(), d));
       }},
      {"open",
       [](tSide& s) {
         s.w = s.L->Open(s.h, s.table.data(), false, false);
         std::string r = "w=" + std::to_string(s.w) + " " + s.Rc(s.w) +
                         " cols=" + std::to_string(s.L->GetColCount(s.h, s.w));
         // The loop counts from 1 while GetFieldDesc2 takes a column index from 0, hence the i -
         // 1. GetInternalFldN in the record image step takes the number from 1.
         for (short i = 1; i <= s.L->GetColCount(s.h, s.w); ++i) {
           char name[130] = "", type[4] = "";
           short len = 0, prc = 0, dec = 0;
           short rc = s.L->GetFieldDesc2(s.h, s.w, short(i - 1), name, type, &len, &prc, &dec);
           r += " " + std::to_string(rc) + ":" + name + ":" + type + ":" + std::to_string(len) + "/" +
                std::to_string(prc) + "/" + std::to_string(dec);
         }
         return r;
       }},
      {"create index",
       [](tSide& s) {
         short rc = s.L->CreateIndex(s.h, s.w, s.index.data(), const_cast<char*>("CODE"));
         char keys[SKORV_KEYS_TEXT] = "";
         short n = s.L->GetKeyNames(s.h, s.w, keys);
         return s.Rc(rc) + " keys=" + std::to_string(n) + " [" + keys + "]";
       }},
      {"append records",
       [](tSide& s) {
         std::string r;
         // Five records result: C00010 to C00050 with amounts -0.75, 0.50, 1.75, 3.00 and 4.25.
         // The dates include a year end, the leap day of 2000 and a blank date, and one flag is
         // blank, so empty values are compared as well.
         const char* days[] = {"20240131", "19991231", "20000229", "        ", "20240101"};
         const char* flags[] = {"T", "F", "T", " ", "F"};
         for (int i = 1; i <= 5; ++i) {
           char code[8];
           snprintf(code, sizeof code, "C%05d", i * 10);
           short rc = s.Append(code, "name " + std::to_string(i), i * 1.25 - 2, days[i - 1], flags[i - 1]);
           r += s.Rc(rc) + " recno=" + std::to_string(s.L->RecNo(s.h, s.w)) + "; ";
         }
         return r + "total=" + std::to_string(s.L->GetTotalRecs(s.h, s.w)) + "/" +
                std::to_string(s.L->GetTotalRecsDbl(s.h, s.w));
       }},
      {"blob write and read",
       [](tSide& s) {
         // The blob is written to the record the work area stands on, so record 2 is fetched
         // first, and UpdateR comes before the length and content are read back by record number.
         // The 3000 bytes repeat a to z, so a cut or misplaced block makes `back` differ.
         short go = s.L->ChainR(s.h, s.w, nullptr, 2, 0);
         std::string blob(3000, 'x');
         for (size_t i = 0; i < blob.size(); ++i) blob[i] = char('a' + i % 26);
         short wr = s.L->Blob_Write(s.h, s.w, 6, blob.data(), int(blob.size()));
         short up = s.L->UpdateR(s.h, s.w, nullptr, 2);
         int len = s.L->Blob_Length(s.h, s.w, 6, 2);
         std::string back(len > 0 ? size_t(len) : 0, '\0');
         // Nothing is read when the length is zero or negative. The -999 then marks that no read
         // took place.
         short rd = len > 0 ? s.L->Blob_Read(s.h, s.w, 6, 2, back.data(), len) : short(-999);
         return "go=" + std::to_string(go) + " write=" + s.Rc(wr) + " update=" + s.Rc(up) + " len=" +
                std::to_string(len) + " read=" + std::to_string(rd) + " same=" + std::to_string(back == blob);
       }},
      {"set key by name and number",
       [](tSide& s) {
         // The unknown name is tried between two valid choices, and its error text is saved before
         // the next call can replace it. The step ends on the index over CODE, the order the seek
         // and skip steps depend on.
         short c = s.L->SetKey(s.h, s.w, 1);
         char keys[SKORV_KEYS_TEXT] = "";
         short k = s.L->GetKeys(s.h, s.w, keys, 1);
         short b = s.L->SetKeyC(s.h, s.w, "NO_SUCH_INDEX");
         std::string eb = s.Error();
         short a = s.L->SetKeyC(s.h, s.w, s.index.c_str());
         return "byname=" + std::to_string(a) + " unknown=" + std::to_string(b) + " err=[" + eb +
                "] bynumber=" + std::to_string(c) + " getkeys=" + std::to_string(k) + " [" + keys + "]";
       }},
      {"seek hit", [](tSide& s) { return s.After(s.L->Seek2(s.h, s.w, const_cast<char*>("C00030"), 6, 0), s.w); }},
      {"seek miss", [](tSide& s) { return s.After(s.L->Seek2(s.h, s.w, const_cast<char*>("C00035"), 6, 0), s.w); }},
      {"soft seek", [](tSide& s) { return s.After(s.L->Seek2(s.h, s.w, const_cast<char*>("C00035"), 6, 1), s.w); }},
      {"soft seek past the end",
       [](tSide& s) { return s.After(s.L->Seek2(s.h, s.w, const_cast<char*>("Z"), 1, 1), s.w); }},
      {"seek on the record image",
       [](tSide& s) {
         // No key text is passed here: the value to look for is the one just placed in the CODE
         // field of the work area's own buffer.
         s.L->InitRecord(s.h, s.w, nullptr);
         s.L->SetInternalFld(s.h, s.w, "CODE", "C00040");
         return s.After(s.L->Seek(s.h, s.w, nullptr, 1, 0, 0, 6, 0), s.w);
       }},
      {"skip forward and back past both ends",
       [](tSide& s) {
         // Each move starts where the previous one stopped, so every result gets its own
         // statement. With five records, moves of 9 and -9 overshoot either end, and the -2 starts
         // from beyond the last record. The final Skip of 0 shows what a move of no distance
         // reports there.
         std::string r = "first " + s.After(s.L->First(s.h, s.w, nullptr, 0), s.w);
         r += " | back " + s.After(s.L->Skip(s.h, s.w, nullptr, -1, 0), s.w);
         r += " | last " + s.After(s.L->Last(s.h, s.w, nullptr, 0), s.w);
         r += " | on " + s.After(s.L->Skip(s.h, s.w, nullptr, 1, 0), s.w);
         r += " | back2 " + s.After(s.L->Skip(s.h, s.w, nullptr, -2, 0), s.w);
         r += " | on9 " + s.After(s.L->Skip(s.h, s.w, nullptr, 9, 0), s.w);
         r += " | back9 " + s.After(s.L->Skip(s.h, s.w, nullptr, -9, 0), s.w);
         r += " | zero " + s.After(s.L->Skip(s.h, s.w, nullptr, 0, 0), s.w);
         return r;
       }},
      {"go to a record number",
       [](tSide& s) {
         // Record 4 is reached through the short form and record 3 through the double form, and
         // RecNoDbl is read while still on 3. Number 99 lies beyond the five records and shows how
         // a missing one is reported and where it leaves the work area.
         std::string r = s.After(s.L->ChainR(s.h, s.w, nullptr, 4, 0), s.w);
         r += " | dbl " + s.After(s.L->ChainRDbl(s.h, s.w, nullptr, 3.0, 0), s.w);
         r += " recnodbl=" + std::to_string(s.L->RecNoDbl(s.h, s.w));
         r += " | missing " + s.After(s.L->ChainR(s.h, s.w, nullptr, 99, 0), s.w);
         return r;
       }},
      {"read fields and the record image",
       [](tSide& s) {
         s.L->ChainR(s.h, s.w, nullptr, 1, 0);
         std::string r;
         short n = s.L->GetColCount(s.h, s.w);
         // Adds up the widths ahead of MEMO, which is the last column and is left out. With the
         // widths given at creation this is 6 + 12 + 8 + 8 + 1 = 35 bytes, the part of the record
         // image that is compared.
         size_t total = 0;
         for (short i = 1; i <= n; ++i) {
           char name[130] = "", type[4] = "";
           short len = 0, prc = 0, dec = 0;
           s.L->GetFieldDesc2(s.h, s.w, short(i - 1), name, type, &len, &prc, &dec);
           const char* p = s.L->GetInternalFldN(s.h, s.w, i);
           if (type[0] != 'M') r += std::string(name) + "=" + (p ? Hex(p, size_t(len)) : "<null>") + " ";
           if (type[0] != 'M') total += size_t(len);
         }
         const char* image = s.L->GetInternalRec(s.h, s.w);
         r += "image=" + (image ? Hex(image, total) : "<null>");
         // "day" is in lower case although the column was created as DAY, so both libraries must
         // treat the case of a field name alike.
         r += " byname=" + s.Fld(s.w, "NAME", 12) + "/" + s.Fld(s.w, "day", 8) + "/" + s.Fld(s.w, "FLAG", 1);
         return r;
       }},
      {"a field that is not there",
       [](tSide& s) {
         // The pointers are tested for null and not read. Column number 99 is far beyond the six
         // columns of the table.
         const char* p = s.L->GetInternalFld(s.h, s.w, "NO_SUCH_FIELD");
         short set = s.L->SetInternalFld(s.h, s.w, "NO_SUCH_FIELD", "x");
         const char* pn = s.L->GetInternalFldN(s.h, s.w, 99);
         short setn = s.L->SetInternalFldN(s.h, s.w, 99, "x");
         return std::string("get=") + (p ? "ptr" : "null") + " set=" + std::to_string(set) + " getn=" +
                (pn ? "ptr" : "null") + " setn=" + std::to_string(setn);
       }},
      {"update",
       [](tSide& s) {
         // The record is fetched before one field is changed, so the buffer written back holds its
         // other values. The second ChainR reads it again, so the name reported is not simply what
         // was put into the buffer. Updating number 99 shows the answer for a record that does not
         // exist.
         s.L->ChainR(s.h, s.w, nullptr, 3, 0);
         s.L->SetInternalFld(s.h, s.w, "NAME", "updated     ");
         short rc = s.L->UpdateR(s.h, s.w, nullptr, 3);
         short again = s.L->ChainR(s.h, s.w, nullptr, 3, 0);
         short missing = s.L->UpdateR(s.h, s.w, nullptr, 99);
         return s.Rc(rc) + " reread=" + std::to_string(again) + " name=" + s.Fld(s.w, "NAME", 12) +
                " missing=" + s.Rc(missing);
       }},
      {"delete",
       [](tSide& s) {
         // Record 2 is marked deleted and stays that way for the next step. Its code should be
         // gone from the walk, and the total is recorded beside it because a count and a walk may
         // treat deleted records differently.
         short rc = s.L->DeleteR(s.h, s.w, 2);
         std::string r = s.Rc(rc) + " codes=" + s.Codes(s.w);
         r += " total=" + std::to_string(s.L->GetTotalRecs(s.h, s.w));
         return r + " missing=" + s.Rc(s.L->DeleteR(s.h, s.w, 99));
       }},
      {"the deleted filter",
       [](tSide& s) {
         // 0 shows deleted records and 1 hides them. The position on record 2 is read before
         // hiding is switched on again, and the setting is back to 1 when the step ends.
         short off = s.L->SetDeleted(s.h, s.w, 0);
         std::string all = s.Codes(s.w);
         short go = s.L->ChainR(s.h, s.w, nullptr, 2, 0);
         std::string at = s.Pos(s.w);
         short on = s.L->SetDeleted(s.h, s.w, 1);
         return "off=" + std::to_string(off) + " all=" + all + " go=" + std::to_string(go) + at +
                " on=" + std::to_string(on) + " live=" + s.Codes(s.w);
       }},
      {"recall",
       [](tSide& s) {
         // The codes are collected before the second recall, which is aimed at record 3, one that
         // was not deleted, to record the answer for that case.
         short rc = s.L->RecallR(s.h, s.w, 2, nullptr);
         std::string codes = s.Codes(s.w);
         return s.Rc(rc) + " codes=" + codes + " live=" + std::to_string(s.L->RecallR(s.h, s.w, 3, nullptr));
       }},
      {"filter",
       [](tSide& s) {
         // The first condition keeps C00030, C00040 and C00050, the second keeps nothing, and the
         // third names a column that does not exist. Its error text is saved before the filter is
         // cleared. The empty condition at the end is needed because later steps walk the whole
         // table.
         short rc = s.L->ChgQuery(s.h, s.w, "CODE > 'C00020'");
         std::string codes = s.Codes(s.w);
         short none = s.L->ChgQuery(s.h, s.w, "CODE = 'NOPE'");
         std::string empty = s.Codes(s.w);
         short bad = s.L->ChgQuery(s.h, s.w, "NO_SUCH_COLUMN = 1");
         std::string eb = s.Error();
         short off = s.L->ChgQuery(s.h, s.w, "");
         return "rc=" + std::to_string(rc) + " codes=" + codes + " none=" + std::to_string(none) + " empty=" + empty +
                " bad=" + std::to_string(bad) + " err=[" + eb + "] off=" + std::to_string(off) +
                " codes=" + s.Codes(s.w);
       }},
      {"record lock and a refused lock from a second handle",
       [](tSide& s) {
         // `h` locks record 3 and `h2` tries the same one, before and after it is released. The
         // two lists for MultLock overlap in record 4, which `h` holds at that time. Results for
         // `h2` take their error text from `h2`. `w2` stays open for the next step.
         s.w2 = s.L->Open(s.h2, s.table.data(), false, false);
         std::string r = "w2=" + std::to_string(s.w2);
         r += " lock=" + s.Rc(s.L->Lock(s.h, s.w, 3));
         r += " relock=" + s.Rc(s.L->Lock(s.h, s.w, 3));
         r += " other=" + s.Rc(s.L->Lock(s.h2, s.w2, 3), s.h2);
         r += " otherread=" + std::to_string(s.L->ChainR(s.h2, s.w2, nullptr, 3, 1));
         r += " unlock=" + s.Rc(s.L->UnLock(s.h, s.w, 3));
         r += " otheragain=" + s.Rc(s.L->Lock(s.h2, s.w2, 3), s.h2);
         r += " otherunlock=" + s.Rc(s.L->UnLock(s.h2, s.w2, 3), s.h2);
         r += " unlocknotheld=" + s.Rc(s.L->UnLock(s.h, s.w, 4));
         char owner[SKORV_KEYS_TEXT] = "";
         r += " mult=" + s.Rc(s.L->MultLock(s.h, s.w, "1,4", owner));
         r += " othermult=" + s.Rc(s.L->MultLock(s.h2, s.w2, "4,5", owner), s.h2);
         r += " unlock1=" + s.Rc(s.L->UnLock(s.h, s.w, 1));
         r += " unlock4=" + s.Rc(s.L->UnLock(s.h, s.w, 4));
         return r;
       }},
      {"table lock and a refused one from a second handle",
       [](tSide& s) {
         // Uses the `w2` opened by the record lock step and closes it at the end. The roles swap
         // halfway: first `h` holds the table and `h2` asks for the table and for a record, then
         // `h2` asks for the table and `h` for a record.
         std::string r = "flock=" + s.Rc(s.L->FLock(s.h, s.w, 1));
         r += " other=" + s.Rc(s.L->FLock(s.h2, s.w2, 1), s.h2);
         r += " otherrec=" + s.Rc(s.L->Lock(s.h2, s.w2, 1), s.h2);
         r += " funlock=" + s.Rc(s.L->FUnLock(s.h, s.w));
         r += " otherafter=" + s.Rc(s.L->FLock(s.h2, s.w2, 1), s.h2);
         r += " mine=" + s.Rc(s.L->Lock(s.h, s.w, 1));
         r += " otherfunlock=" + s.Rc(s.L->FUnLock(s.h2, s.w2), s.h2);
         r += " close2=" + std::to_string(s.L->Close(s.h2, s.w2));
         return r;
       }},
      {"transaction committed",
       [](tSide& s) {
         // Leaves T00001 in the table for good, so it appears in the walks of later steps, behind
         // the C codes in CODE order. The count is made after Commit.
         std::string r = "begin=" + s.Rc(s.L->StrCmtCtl(s.h));
         r += " write=" + s.Rc(s.Append("T00001", "committed", 1, "20200101", "T"));
         r += " commit=" + s.Rc(s.L->Commit(s.h, const_cast<char*>("one")));
         r += " " + s.Count(" WHERE code = 'T00001'");
         return r;
       }},
      {"transaction rolled back",
       [](tSide& s) {
         // The count should find no T00002, in which case Count also adds the raw bytes. The last
         // Commit has no transaction begun before it and records the answer to that.
         std::string r = "begin=" + s.Rc(s.L->StrCmtCtl(s.h));
         r += " write=" + s.Rc(s.Append("T00002", "rolledback", 2, "20200101", "F"));
         r += " rollback=" + s.Rc(s.L->Rollbk(s.h));
         r += " end=" + s.Rc(s.L->EndCmtCtl(s.h));
         r += " " + s.Count(" WHERE code = 'T00002'");
         r += " commitwithout=" + s.Rc(s.L->Commit(s.h, const_cast<char*>("none")));
         return r;
       }},
      {"sql query",
       [](tSide& s) {
         const std::string sql = "SELECT code, name, amount FROM " + s.table + " WHERE code LIKE 'C%' ORDER BY code";
         s.q = s.L->Query(s.h, const_cast<char*>(sql.c_str()));
         // Whether a result set was opened is compared, not its number, which could differ between
         // the sides without any difference in behaviour.
         std::string r = "q=" + std::to_string(s.q > 0) + " cols=" + std::to_string(s.L->GetColCount(s.h, s.q));
         r += " rows=" + s.Codes(s.q);
         r += " eof=" + std::to_string(s.L->Eof(s.h, s.q));
         // The move is made in its own statement, so CODE is read from the last row and not from
         // where the walk of Codes ended.
         const short last = s.L->Last(s.h, s.q, nullptr, 0);
         r += " last=" + s.Rc(last) + " " + s.Fld(s.q, "CODE", 6);
         r += " close=" + std::to_string(s.L->Close(s.h, s.q));
         const std::string p = "SELECT code FROM " + s.table + " WHERE code = ?";
         H_File q2 = s.L->Query2(s.h, const_cast<char*>(p.c_str()), const_cast<char*>("C00040"));
         r += " q2=" + std::to_string(q2 > 0);
         if (q2 > 0) {
           const short first = s.L->First(s.h, q2, nullptr, 0);
           r += " " + s.Rc(first) + " " + s.Fld(q2, "CODE", 6);
           s.L->Close(s.h, q2);
         }
         char* structure = nullptr;
         char* rows = nullptr;
         const std::string a = "SELECT code FROM " + s.table + " WHERE code < 'C00030' ORDER BY code";
         int count = 0;
         // The condition matches C00010 and C00020. Both buffers come from the library and go back
         // through its FreeMem; either may still be null after a failure, hence the tests before
         // each use.
         short arr = s.L->SqlToArr(s.h, a.c_str(), nullptr, &structure, &rows, &count);
         r += " arr=" + s.Rc(arr) + " n=" + std::to_string(count) + " struct=[" + (structure ? structure : "") + "]";
         if (structure) s.L->FreeMem(structure);
         if (rows) s.L->FreeMem(rows);
         return r;
       }},
      {"sql execute",
       [](tSide& s) {
         const std::string sql = "UPDATE " + s.table + " SET name = 'by sql' WHERE code IN ('C00010', 'C00020')";
         short rc = s.L->Execute(s.h, const_cast<char*>(sql.c_str()), int(sql.size()));
         // Starts at -1 so that a count of 0 can be told from a variable that was not written. The
         // first update matches two records and the second none.
         int n = -1;
         short rcn = s.L->RowCount(s.h, &n);
         const std::string none = "UPDATE " + s.table + " SET name = 'nobody' WHERE code = 'NOPE'";
         short rc0 = s.L->Execute(s.h, const_cast<char*>(none.c_str()), int(none.size()));
         int n0 = -1;
         s.L->RowCount(s.h, &n0);
         // Fetches record 1 again after the SQL update, so the name shown tells whether a change
         // made outside the work area is seen through it.
         s.L->ChainR(s.h, s.w, nullptr, 1, 0);
         return s.Rc(rc) + " rowcount=" + std::to_string(rcn) + "/" + std::to_string(n) + " none=" + s.Rc(rc0) + "/" +
                std::to_string(n0) + " seen=" + s.Fld(s.w, "NAME", 12);
       }},
      {"prepared statement",
       [](tSide& s) {
         const std::string sql = "UPDATE " + s.table + " SET name = ? WHERE code = ?";
         // The statement is prepared and freed but not run, so the table stays as it was for the
         // next steps.
         H_File st = s.L->SqlPrepare(s.h, const_cast<char*>(sql.c_str()));
         std::string r = "prep=" + std::to_string(st > 0) + (st > 0 ? "" : " " + s.Rc(st));
         if (st > 0) {
           r += " free=" + s.Rc(s.L->SqlFree(s.h, st));
         }
         return r;
       }},
      {"bad sql text",
       [](tSide& s) {
         const std::string sql = "UPDATE NO_SUCH_TABLE_AT_ALL SET x = 1 WHERE";
         short rc = s.L->Execute(s.h, const_cast<char*>(sql.c_str()), int(sql.size()));
         // Taken before the next call, which could replace it with its own text.
         std::string e1 = s.Error();
         const std::string sel = "SELEC nothing";
         H_File q = s.L->Query(s.h, const_cast<char*>(sel.c_str()));
         std::string e2 = s.Error();
         // Database messages name the session, so only whether one came is compared.
         return "exec=" + std::to_string(rc) + " text=" + std::to_string(!e1.empty()) + " query=" + std::to_string(q) +
                " text=" + std::to_string(!e2.empty()) + " ok_after=" + std::to_string(s.L->ChainR(s.h, s.w, nullptr, 1, 0));
       }},
      {"unknown table",
       [](tSide& s) {
         H_File x = s.L->Open(s.h, const_cast<char*>("NO_SUCH_TABLE_XYZ"), false, false);
         std::string r = "open=" + s.Rc(x);
         r += " canopen=" + std::to_string(s.L->CanOpen(s.h, "NO_SUCH_TABLE_XYZ", ""));
         r += " canopenours=" + std::to_string(s.L->CanOpen(s.h, s.table.c_str(), ""));
         r += " isview=" + std::to_string(s.L->IsView(s.h, "NO_SUCH_TABLE_XYZ"));
         // Starts as true, so an answer that the table does not exist has to be written by the
         // call to show as 0.
         bool exists = true;
         char type[64] = "";
         const short object = s.L->Object(s.h, "NO_SUCH_TABLE_XYZ", &exists, type);
         r += " object=" + std::to_string(object) + "/" + std::to_string(exists);
         r += " drop=" + s.Rc(s.L->DeleteFile(s.h, "NO_SUCH_TABLE_XYZ"));
         return r;
       }},
      {"a work area that is not there",
       [](tSide& s) {
         return "skip=" + std::to_string(s.L->Skip(s.h, 77, nullptr, 1, 0)) +
                " recno=" + std::to_string(s.L->RecNo(s.h, 77)) + " close=" + std::to_string(s.L->Close(s.h, 77)) +
                " fld=" + (s.L->GetInternalFld(s.h, 77, "CODE") ? "ptr" : "null");
       }},
      {"record number calls in double form",
       [](tSide& s) {
         // Repeats lock, fetch, update, delete and recall for record 4 with the number passed as a
         // double. The recall brings the record back, so apart from its new name the table is as
         // before. "dbl update  " is padded to the 12 bytes of NAME.
         std::string r = "lock=" + s.Rc(s.L->LockDbl(s.h, s.w, 4.0));
         r += " unlock=" + s.Rc(s.L->UnLockDbl(s.h, s.w, 4.0));
         s.L->ChainRDbl(s.h, s.w, nullptr, 4.0, 0);
         s.L->SetInternalFld(s.h, s.w, "NAME", "dbl update  ");
         r += " update=" + s.Rc(s.L->UpdateRDbl(s.h, s.w, nullptr, 4.0));
         r += " delete=" + s.Rc(s.L->DeleteRDbl(s.h, s.w, 4.0));
         r += " codes=" + s.Codes(s.w);
         r += " recall=" + s.Rc(s.L->RecallRDbl(s.h, s.w, 4.0, nullptr));
         r += " codes=" + s.Codes(s.w);
         r += " total=" + std::to_string(s.L->GetTotalRecsDbl(s.h, s.w));
         return r;
       }},
      {"append a deleted record",
       [](tSide& s) {
         // The record is written already marked as deleted, so D00001 should be missing from the
         // first walk and present in the second, made with deleted records shown. The setting
         // returns to 1 at the end.
         s.L->InitRecord(s.h, s.w, nullptr);
         s.L->SetInternalFld(s.h, s.w, "CODE", "D00001");
         std::string r = "write2=" + s.Rc(s.L->Write2(s.h, s.w, nullptr, true));
         r += " recno=" + std::to_string(s.L->RecNo(s.h, s.w));
         r += " live=" + s.Codes(s.w);
         r += " drv=" + std::to_string(s.L->DrvSetDeleted(s.h, 0));
         r += " all=" + s.Codes(s.w);
         r += " drv=" + std::to_string(s.L->DrvSetDeleted(s.h, 1));
         return r;
       }},
      {"soft locks",
       [](tSide& s) {
         s.L->ChainR(s.h, s.w, nullptr, 1, 0);
         // The list and the released text are allocated by the library and freed after they are
         // copied into the result. The lock from `h2` comes after SoftFree, so it shows whether
         // the record is free for others again.
         std::string r = "soft=" + s.Rc(s.L->SoftLock(s.h, s.w, 1, -1));
         char* list = nullptr;
         r += " list=" + s.Rc(s.L->SoftList(s.h, s.w, &list));
         r += std::string(" [") + (list ? list : "") + "]";
         if (list) s.L->FreeMem(list);
         char* released = nullptr;
         r += " free=" + s.Rc(s.L->SoftFree(s.h, s.w, 1, &released));
         r += std::string(" [") + (released ? released : "") + "]";
         if (released) s.L->FreeMem(released);
         // `w2` was closed by the table lock step, so it is opened anew inside the argument list.
         // The two lines below give back the lock and the work area.
         r += " other=" + s.Rc(s.L->Lock(s.h2, s.w2 = s.L->Open(s.h2, s.table.data(), false, false), 1), s.h2);
         s.L->UnLock(s.h2, s.w2, 1);
         s.L->Close(s.h2, s.w2);
         return r;
       }},
      {"obsolete entry points",
       [](tSide& s) {
         return "sync=" + std::to_string(s.L->SyncFiles(s.h, 0)) + " autoscan=" +
                std::to_string(s.L->SetAutoScan(s.h, 0)) + " fields=" + std::to_string(s.L->SetFields(s.h, s.w, 0, 0));
       }},
      {"virtual index and unique key",
       [](tSide& s) {
         // Replaces the last character of the index name: "VMXDIFF_123_1" gives "VMXDIFF_123_V".
         std::string vname = s.index.substr(0, s.index.size() - 1) + "V";
         std::string r = "vindex=" + s.Rc(s.L->CreateVIndex(s.h, s.w, vname.data(), const_cast<char*>("NAME")));
         char keys[SKORV_KEYS_TEXT] = "";
         r += " keys=" + std::to_string(s.L->GetKeyNames(s.h, s.w, keys)) + "[" + keys + "]";
         r += " unique=" + s.Rc(s.L->Unique(s.h, s.table.c_str(), "CODE"));
         r += " uniquebad=" + s.Rc(s.L->Unique(s.h, s.table.c_str(), "NO_SUCH_FIELD"));
         return r;
       }},
      {"views",
       [](tSide& s) {
         // `v2` is renamed to `v3`, so the step drops `v` and `v3` at the end. Teardown knows the
         // same three suffixes and removes a view that a failed step left behind; a new suffix has
         // to be added there too.
         const std::string v = s.table + "_V", v2 = s.table + "_W", v3 = s.table + "_X";
         std::string r = "one=" + s.Rc(s.L->ViewOne(s.h, v.c_str(), s.table.c_str()));
         r += " multi=" + s.Rc(s.L->ViewMulti(s.h, v2.c_str(), s.table.c_str(), "CODE,NAME"));
         char master[SKORV_KEYS_TEXT] = "", fields[SKORV_KEYS_TEXT] = "";
         r += " struct=" + s.Rc(s.L->ViewStruct(s.h, v2.c_str(), master, fields));
         r += std::string(" [") + master + "][" + fields + "]";
         char list[SKORV_KEYS_TEXT] = "";
         r += " has=" + s.Rc(s.L->HasView(s.h, s.table.c_str(), list));
         r += " rename=" + s.Rc(s.L->ViewRename(s.h, v2.c_str(), v3.c_str()));
         r += " isview=" + std::to_string(s.L->IsView(s.h, v3.c_str()));
         r += "/" + std::to_string(s.L->IsView(s.h, v2.c_str()));
         r += " todb=" + s.Rc(s.L->View2DB(s.h, v.c_str(), s.table.c_str()));
         r += " drop=" + s.Rc(s.L->DeleteFile(s.h, v.c_str()));
         r += " drop=" + s.Rc(s.L->DeleteFile(s.h, v3.c_str()));
         return r;
       }},
      {"pack",
       [](tSide& s) {
         // Record 5 is deleted first, and D00001 is still marked from an earlier step, so there is
         // something to remove. Deleted records are shown for the walk, because otherwise one that
         // survived the pack would stay hidden.
         s.L->DeleteR(s.h, s.w, 5);
         std::string r = "pack=" + s.Rc(s.L->Pack(s.h, s.w));
         r += " all=" + std::to_string(s.L->DrvSetDeleted(s.h, 0));
         r += s.Codes(s.w);
         s.L->DrvSetDeleted(s.h, 1);
         r += " total=" + std::to_string(s.L->GetTotalRecs(s.h, s.w));
         return r;
       }},
      {"just close and open again",
       [](tSide& s) {
         // The Skip records how the closed work area answers. `w` is then set to a newly opened
         // one, which the close step relies on.
         std::string r = "justclose=" + std::to_string(s.L->JustClose(s.h, s.w));
         r += " skip=" + std::to_string(s.L->Skip(s.h, s.w, nullptr, 1, 0));
         s.w = s.L->Open(s.h, s.table.data(), false, false);
         r += " w=" + std::to_string(s.w) + " codes=" + s.Codes(s.w);
         return r;
       }},
      {"config", [](tSide& s) {
         char answer[16] = "-";
         short rc = s.L->Config(s.h, "GETMEMOINQUERY", answer, 15);
         return s.Rc(rc) + " [" + answer + "]";
       }},
      {"close",
       [](tSide& s) {
         // A second Close and a Skip on the same number follow, to compare how each side answers
         // for a work area that has just been closed.
         short rc = s.L->Close(s.h, s.w);
         short again = s.L->Close(s.h, s.w);
         short skip = s.L->Skip(s.h, s.w, nullptr, 1, 0);
         return "rc=" + std::to_string(rc) + " again=" + std::to_string(again) + " skip=" + std::to_string(skip);
       }},
      {"drop",
       [](tSide& s) {
         // The refusal's text is read before the open, whose success clears it.
         std::string r = s.Rc(s.L->DeleteFile(s.h, s.table.c_str()));
         r += " again=" + std::to_string(s.L->DeleteFile(s.h, s.table.c_str()));
         return r + " open=" + std::to_string(s.L->Open(s.h, s.table.data(), false, false));
       }},
      {"disconnect",
       [](tSide& s) {
         // Both connections end before the questions about the state afterwards are asked. The
         // handles are released last, since the calls above still need them, and the members keep
         // their old values, so no step that uses them can follow.
         short rc = s.L->DisConnect(s.h);
         short rc2 = s.L->DisConnect(s.h2);
         std::string r = "rc=" + std::to_string(rc) + "/" + std::to_string(rc2) +
                         " connected=" + std::to_string(s.L->IsConnected(s.h)) +
                         " after=" + std::to_string(s.L->Skip(s.h, 1, nullptr, 1, 0));
         s.L->Release(s.h);
         s.L->Release(s.h2);
         return r;
       }},
  };
}

// The server process and the two loaded libraries are static and shared by the suite, because
// starting and loading them is costly and both runs need them. SetUpTestSuite prepares the server,
// SetUp loads the libraries on first use, and Run plays the steps against one of them.
class FatDiff : public ::testing::Test {
 protected:
  // Without a database it returns early and leaves `server` null, which is why SetUp checks the
  // fixture before anything else. Otherwise both sides receive the same database settings: as
  // velmorix.ini in a new working directory and as text for the server process.
  static void SetUpTestSuite() {
    if (!Db().ok) return;
    const DbFixture& db = Db();
    std::string conn;
    if (!db.dsn.empty())
      conn = "DSN=" + db.dsn + ";UID=" + db.user + ";PWD=" + db.password;
    else
      conn = "DRIVER={PostgreSQL ANSI};Servername=" + db.host + ";Port=" + db.port + ";Database=" + db.database +
             ";UID=" + db.user + ";PWD=" + db.password;
    const std::string ini = "[General]\nODBC30=1\n[" + Section() + "]\nClientLibrary=libodbc.so.2\n[" + Section() +
                            "/VMX]\nConnectionMode=2\nConnectionString=" + conn + "\n";
    // mkdtemp writes the final name over the X characters, so this has to be a writable array. The
    // chdir below then changes the working directory of the whole test process.
    char tmpl[] = "/tmp/vmxdiff-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    ASSERT_EQ(chdir(tmpl), 0);
    std::ofstream(std::string(tmpl) + "/velmorix.ini") << ini;
    // substr(10) drops "[General]" and its line break, ten characters, because the text in front
    // supplies that heading together with the ThreadMin line. A change to the start of `ini` has
    // to keep this count right.
    server = new tServerProcess("[General]\nThreadMin=4\n" + ini.substr(10), VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
    started = server->Start();
  }
  static void TearDownTestSuite() {
    // Database client libraries are torn down at exit: the in-process server stops first.
    if (fat.so)
      if (auto shutdown = reinterpret_cast<void (*)()>(dlsym(fat.so, "v40ZQ_Shutdown"))) shutdown();
    // Also fine when no server was made, since deleting a null pointer does nothing.
    delete server;
    // What a failed step left behind.
    if (Db().ok) {
      // The views go first, since PostgreSQL refuses to drop a table that views still depend on.
      // IF EXISTS makes this harmless after a full run, and the status in `st` is not looked at.
      const std::string t = Table();
      int st = 0;
      for (const char* v : {"_V", "_W", "_X"})
        Db().Query(std::string(IsPg() ? "SET client_min_messages = warning; " : "") + "DROP VIEW IF EXISTS " + t + v, &st);
      Db().Query(std::string(IsPg() ? "SET client_min_messages = warning; " : "") + "DROP TABLE IF EXISTS " + t, &st);
    }
  }
  // The order matters: without a database `server` is null, so the skip must come before the line
  // that may ask for its output.
  void SetUp() override {
    if (!Db().ok) GTEST_SKIP() << Db().why;
    ASSERT_TRUE(started) << server->Output();
    // Loaded once and kept for later tests. On failure dlerror() explains a library that would not
    // open and `missing` lists the calls it lacks.
    ASSERT_TRUE(client.so || client.Load(SKORV_SO)) << dlerror() << client.missing;
    ASSERT_TRUE(fat.so || fat.Load(VELMORIX64_SO)) << dlerror() << fat.missing;
  }
  // The process id keeps test processes that share a database on one host apart. Both runs use the
  // same name, so texts that contain it can be compared directly, and the first run has to drop
  // the table before the second begins.
  static std::string Table() { return "VMXDIFF_" + std::to_string(getpid()); }
  // Starts from a fresh tSide and runs every step even after one has failed, so both records have
  // one entry per step and entry i belongs to step i.
  static std::vector<std::string> Run(tLib& lib, const std::string& name, int port) {
    tSide s;
    s.L = &lib;
    s.server = name;
    s.port = port;
    s.table = Table();
    s.index = s.table + "_1";
    std::vector<std::string> out;
    for (const tStep& step : Steps()) out.push_back(step.run(s));
    return out;
  }
  static inline tServerProcess* server = nullptr;
  static inline bool started = false;
  static inline tLib client, fat;
};

TEST_F(FatDiff, SameCallsGiveTheSameAnswers) {
  // The runs follow one another and do not overlap, as they work on the same table. The name and
  // port choose the way: the address and port of the server process here, "localhost" with port 0
  // for the in-process library below.
  const std::vector<std::string> remote = Run(client, "127.0.0.1", server->port);
  const std::vector<std::string> local = Run(fat, "localhost", 0);
  const std::vector<tStep> steps = Steps();
  ASSERT_EQ(remote.size(), local.size());
  for (size_t i = 0; i < remote.size(); ++i) {
    // The expected answer is derived from the client library's record, so no fixed values are kept
    // here. EXPECT_EQ lets the loop go on and report every step that differs, but one early
    // difference can cause several later ones, so the first reported is the one to look at.
    const std::string want = steps[i].inProcess ? steps[i].inProcess(remote[i]) : remote[i];
    EXPECT_EQ(want, local[i]) << "step: " << steps[i].name << "\nclient library: " << remote[i];
  }
}

}  // namespace
