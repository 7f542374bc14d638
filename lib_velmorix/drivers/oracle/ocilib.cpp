/*
 * Loads the Oracle or Tibero client library at run time, resolves its functions into global
 * pointers and supplies the memory and trace callbacks that OCI is given. OpenOCI8 gets the file
 * name from GetOCI8Info, opens the library and fills the pointers, so it must succeed before any
 * of them is called. The load state and the pointers change under zixOCI8Library, while the memory
 * hooks share two counters under crOraDebugMem. pOCICallback times OCI calls through the
 * tOCITraceTarget passed as its context and names them from fnStrName.
 */
#include "lib_velmorix/drivers/oracle/ocilib.h"
#include "lib_velmorix/drivers/oracle/oracledriver.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

#include "lib_base/console.h"
#include "lib_base/msformat.h"
#include "lib_base/translate.h"
#include "lib_base/zixmem.h"
#include "lib_common/configcache.h"
#include "lib_common/errorlog.h"
#include "lib_velmorix/isam/cursorprocess.h"

// Handle from dlopen. It goes back to null when a library is refused, so the next OpenOCI8 opens
// the file again.
void* OCI8_Hdn = nullptr;
bool OCI8_Loaded = false;
msint OCI8_Users = 0;
tCriticalSection zixOCI8Library;

bool glbOraDebugMem = false;
// Sum of _zixmsize over the blocks OCI holds, which may exceed the bytes it asked for. Adding and
// subtracting must use this same measure or the total drifts.
size_t glbOraMemory = 0;
msint glbOraMemCount = 0;
tCriticalSection crOraDebugMem;

fnOCIEnvCreate _OCIEnvCreate = nullptr;
fnOCIEnvNlsCreate _OCIEnvNlsCreate = nullptr;
fnOCINlsCharSetNameToId _OCINlsCharSetNameToId = nullptr;
fnOCILogon _OCILogon = nullptr;
fnOCILogon2 _OCILogon2 = nullptr;
fnOCILogoff _OCILogoff = nullptr;
fnOCIConnectionPoolCreate _OCIConnectionPoolCreate = nullptr;
fnOCIConnectionPoolDestroy _OCIConnectionPoolDestroy = nullptr;
fnOCIHandleAlloc _OCIHandleAlloc = nullptr;
fnOCIHandleFree _OCIHandleFree = nullptr;
fnOCIStmtPrepare _OCIStmtPrepare = nullptr;
fnOCIDefineByPos _OCIDefineByPos = nullptr;
fnOCIBindByPos _OCIBindByPos = nullptr;
fnOCIStmtExecute _OCIStmtExecute = nullptr;
fnOCIStmtFetch _OCIStmtFetch = nullptr;
fnOCITransCommit _OCITransCommit = nullptr;
fnOCITransRollback _OCITransRollback = nullptr;
fnOCIErrorGet _OCIErrorGet = nullptr;
fnOCIParamGet _OCIParamGet = nullptr;
fnOCIAttrGet _OCIAttrGet = nullptr;
fnOCIAttrSet _OCIAttrSet = nullptr;
fnOCIDescribeAny _OCIDescribeAny = nullptr;
fnOCIDescriptorFree _OCIDescriptorFree = nullptr;
fnOCIDescriptorAlloc _OCIDescriptorAlloc = nullptr;
fnOCILobGetLength _OCILobGetLength = nullptr;
fnOCILobRead _OCILobRead = nullptr;
fnOCIClientVersion _OCIClientVersion = nullptr;
fnOCILobCreateTemporary _OCILobCreateTemporary = nullptr;
fnOCILobWrite _OCILobWrite = nullptr;
fnOCIUserCallbackRegister _OCIUserCallbackRegister = nullptr;

// Indexed directly by OCI function code, so the position of an entry is its meaning: code 21 gives
// "OCIStmtExecute". Inserting or dropping an entry would misname every call after it.
const char* const fnStrName[kOCIFnNameCount] = {
    "NULL", "OCIInitialize", "OCIHandleAlloc", "OCIHandleFree", "OCIDescriptorAlloc",
    "OCIDescriptorFree", "OCIEnvInit", "OCIServerAttach", "OCIServerDetach", "FN_09",
    "OCISessionBegin", "OCISessionEnd", "OCIPasswordChange", "OCIStmtPrepare", "FN_14",
    "FN_15", "FN_16", "OCIBindDynamic", "OCIBindObject", "FN_19",
    "OCIBindArrayOfStruct", "OCIStmtExecute", "FN_22", "FN_23", "FN_24",
    "OCIDefineObject", "OCIDefineDynamic", "OCIDefineArrayOfStruct", "OCIStmtFetch",
    "OCIStmtGetBindInfo", "FN_30", "FN_31", "OCIDescribeAny", "OCITransStart",
    "OCITransDetach", "OCITransCommit", "FN_36", "OCIErrorGet", "OCILobFileOpen",
    "OCILobFileClose", "FN_40", "FN_41", "OCILobCopy", "OCILobAppend", "OCILobErase",
    "OCILobGetLength", "OCILobTrim", "OCILobRead", "OCILobWrite", "FN_49", "OCIBreak",
    "OCIServerVersion", "FN_52", "FN_53", "OCIAttrGet", "OCIAttrSet", "OCIParamSet",
    "OCIParamGet", "OCIStmtGetPieceInfo", "OCILdaToSvcCtx", "FN_60", "OCIStmtSetPieceInfo",
    "OCITransForget", "OCITransPrepare", "OCITransRollback", "OCIDefineByPos",
    "OCIBindByPos", "OCIBindByName", "OCILobAssign", "OCILobIsEqual", "OCILobLocatorIsInit",
    "OCILobEnableBuffering", "OCILobCharSetID", "OCILobCharSetForm", "OCILobFileSetName",
    "OCILobFileGetName", "OCILogon", "OCILogoff", "OCILobDisableBuffering",
    "OCILobFlushBuffer", "OCILobLoadFromFile"};

namespace {

// The entry points in lookup order.
struct tEntryPoint {
  const char* name;
  // Address of the global pointer variable, viewed as void** so that one loop can store dlsym
  // results for all the function types.
  void** slot;
};

// Builds the lookup name and the pointer address from one token: OCI_ENTRY(OCILogon) becomes
// {"OCILogon", &_OCILogon}, so the two cannot disagree.
#define OCI_ENTRY(n) {#n, reinterpret_cast<void**>(&_##n)}
const tEntryPoint kEntryPoints[] = {
    OCI_ENTRY(OCIEnvCreate),        OCI_ENTRY(OCIEnvNlsCreate),
    OCI_ENTRY(OCINlsCharSetNameToId), OCI_ENTRY(OCILogon),
    OCI_ENTRY(OCILogon2),           OCI_ENTRY(OCILogoff),
    OCI_ENTRY(OCIConnectionPoolCreate), OCI_ENTRY(OCIConnectionPoolDestroy),
    OCI_ENTRY(OCIHandleAlloc),      OCI_ENTRY(OCIHandleFree),
    OCI_ENTRY(OCIStmtPrepare),      OCI_ENTRY(OCIDefineByPos),
    OCI_ENTRY(OCIBindByPos),        OCI_ENTRY(OCIStmtExecute),
    OCI_ENTRY(OCIStmtFetch),        OCI_ENTRY(OCITransCommit),
    OCI_ENTRY(OCITransRollback),    OCI_ENTRY(OCIErrorGet),
    OCI_ENTRY(OCIParamGet),         OCI_ENTRY(OCIAttrGet),
    OCI_ENTRY(OCIAttrSet),          OCI_ENTRY(OCIDescribeAny),
    OCI_ENTRY(OCIDescriptorFree),   OCI_ENTRY(OCIDescriptorAlloc),
    OCI_ENTRY(OCILobGetLength),     OCI_ENTRY(OCILobRead),
    OCI_ENTRY(OCIClientVersion),    OCI_ENTRY(OCILobCreateTemporary),
    OCI_ENTRY(OCILobWrite),         OCI_ENTRY(OCIUserCallbackRegister),
};
#undef OCI_ENTRY

// The format is translated first and must keep two string placeholders in the order a, b. Text
// beyond 1023 characters is cut.
void LogFormatted(eSysMsgType type, const char* format, const char* a, const char* b) {
  char text[1024];
  snprintf(text, sizeof(text), msTr(format), a, b);
  LogError(text, false, type, true);
}

// [Oracle] DebugOCIMemory: the OCI environment allocates through the
// driver's own memory hooks (a process-wide switch, read here only).
constexpr tSetting<bool> kOraDebugOCIMemory{"Oracle", "DebugOCIMemory", false};

}  // namespace

void GetOCI8Info(const char* cpdatabase, const char* /*cpenvironment*/, char* DllName) {
  tConfigCache* cfg = ProcessConfiguration();
  // Without a configuration the switch is off. It is set before any environment exists, because
  // tOCI8 picks its allocation hooks from it.
  glbOraDebugMem = cfg && Read(kOraDebugOCIMemory, *cfg);
  if (glbOraDebugMem)
    msprintf("[INFO] %s", msTr("[ORACLE] Oracle OCI Connection Debug Memory ENABLED\n"));
  // Only the exact name ORACLE is Oracle's client; every other name is Tibero's.
  strcpy(DllName, cpdatabase && strcmp(cpdatabase, "ORACLE") == 0 ? "libclntsh.so"
                                                                   : "libtboci.so");
}

bool OpenOCI8(const char* cpdatabase, const char* cpenvironment) {
  // Held for the whole load, so two connections opening at once cannot both load the library or
  // see half-filled pointers.
  tWaiting lock(zixOCI8Library, __FILE__, __LINE__);
  const char* db = cpdatabase ? cpdatabase : "";
  if (!OCI8_Loaded) {
    char DllName[256] = {0};
    GetOCI8Info(db, cpenvironment, DllName);
    if (!OCI8_Hdn) OCI8_Hdn = dlopen(DllName, RTLD_LAZY);
    if (!OCI8_Hdn) {
      LogFormatted(eSysMsgFatal, "Connection [%s] could not load database (OCI8) client library [%s]",
                   db, DllName);
      const char* why = dlerror();
      LogError(why ? why : "", false, eSysMsgError, true);
    } else {
      // A name the library lacks stores null in its slot, which is why users of optional functions
      // such as OCIUserCallbackRegister test the pointer first.
      for (const tEntryPoint& e : kEntryPoints) *e.slot = dlsym(OCI8_Hdn, e.name);
      if (_OCIEnvCreate) {
        OCI8_Loaded = true;
        msprintf(msTr("[INFO] Connection [%s\\%s] using (OCI8) client library [%s]\n"), db,
                 cpenvironment ? cpenvironment : "", DllName);
      } else {
        LogFormatted(eSysMsgError, "[ERROR] Invalid client library [%s] (OCI8) used in [%s] connection.",
                     DllName, db);
        dlclose(OCI8_Hdn);
        OCI8_Hdn = nullptr;
        // No call may go through a library that was refused.
        for (const tEntryPoint& e : kEntryPoints) *e.slot = nullptr;
      }
    }
  }
  // Counts each successful call, including those that found the library already loaded.
  if (OCI8_Loaded) ++OCI8_Users;
  return OCI8_Loaded;
}

// Leaves the library and its pointers in place, so a later OpenOCI8 finds OCI8_Loaded set and
// skips the load.
void CloseOCI8() { tWaiting lock(zixOCI8Library, __FILE__, __LINE__); }

// A failed allocation returns null to OCI and leaves both counters alone.
void* oMalloc(void* /*ctxp*/, size_t size) {
  void* p = _zixmalloc(size, ZIX_Mem_OracleOCI, __FILE__, __LINE__);
  if (p) {
    size_t n = _zixmsize(p);
    tWaiting lock(crOraDebugMem, __FILE__, __LINE__);
    glbOraMemory += n;
    ++glbOraMemCount;
  }
  return p;
}

void* oRealloc(void* /*ctxp*/, void* memptr, size_t newsize) {
  // The old size has to be read before _zixrealloc, which may release the block. Growing a block
  // from 100 to 160 bytes adds 160 and subtracts 100, and the block count stays the same.
  size_t old = memptr ? _zixmsize(memptr) : 0;
  void* p = _zixrealloc(memptr, newsize, ZIX_Mem_OracleOCI, __FILE__, __LINE__);
  if (!p) return nullptr;  // the old block is still held
  size_t n = _zixmsize(p);
  tWaiting lock(crOraDebugMem, __FILE__, __LINE__);
  glbOraMemory += n;
  glbOraMemory -= old;
  if (!memptr) ++glbOraMemCount;  // a reallocation of nothing is a new block
  return p;
}

void oFree(void* /*ctxp*/, void* memptr) {
  if (!memptr) return;
  // Measured before the free, since the block can't be queried afterwards.
  size_t n = _zixmsize(memptr);
  _zixfree(memptr, ZIX_Mem_OracleOCI, __FILE__, __LINE__);
  tWaiting lock(crOraDebugMem, __FILE__, __LINE__);
  glbOraMemory -= n;
  --glbOraMemCount;
}

void ShowOCIMemory() {
  // Held until the report is printed, so the size and the block count belong to the same moment.
  tWaiting lock(crOraDebugMem, __FILE__, __LINE__);
  if (glbOraMemory == 0) return;
  char size[32];
  Bytes2Str(glbOraMemory, size);
  char line[128];
  snprintf(line, sizeof(line), msTr("[ORACLE] OCI Used Memory .... %s in %d block(s)"), size,
           glbOraMemCount);
  msprintf("%s\n\n", line);
}

void OracleHousekeeping() {
  if (glbOraDebugMem) ShowOCIMemory();
}

// Runs on both sides of an OCI call: entry starts the timer, exit reads it and reports. It returns
// OCI_CONTINUE on every path, so tracing never replaces the real call or its result.
extern "C" sword pOCICallback(void* ctxp, void* /*hndlp*/, ub4 /*type*/, ub4 fcode, ub4 when,
                              sword /*returnCode*/, sb4* /*errnop*/, va_list /*arglist*/) {
  auto* target = static_cast<tOCITraceTarget*>(ctxp);
  // The context is null when a session was created without an owner.
  if (!target || !target->IsTraced()) return OCI_CONTINUE;
  if (when == OCI_UCBTYPE_ENTRY) {
    target->StartOCITraceTimer();
    return OCI_CONTINUE;
  }
  double seconds = target->OCITraceElapsed();
  // Zero seconds gives no message; that is also the answer of the shared trace object when no
  // connection is registered.
  if (seconds > 0) {
    char text[64];
    char code[8];
    const char* name = fcode < kOCIFnNameCount ? fnStrName[fcode] : code;
    // The remainder keeps the name at two digits so it fits the buffer: code 81 gives "FN_81" and
    // code 123 gives "FN_23".
    if (fcode >= kOCIFnNameCount) snprintf(code, sizeof(code), "FN_%02u", fcode % 100);
    snprintf(text, sizeof(text), "---- OCI Trace Call [%s]", name);
    target->TraceMessage(text, seconds);
  }
  return OCI_CONTINUE;
}
