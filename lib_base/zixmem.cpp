/*
 * Allocates, resizes, measures and frees blocks through the C library or a host's functions,
 * choosing by the hook pointer at each call. A block does not record which side made it, so the
 * hooks must be a matching set, installed before the first allocation: a block from malloc
 * released after SetMemoryMgmtFn would go to the host's free function. A failed allocation ends in
 * AllocFailure, which throws through DoAssert. The usage report is separate from this path and
 * reads its own tables under csMemManager.
 */
#include "lib_base/zixmem.h"

#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib_base/critsec.h"
#include "lib_base/tstring.h"
#include "lib_base/translate.h"
#include "lib_base/zixassert.h"

extern "C" {
tZixMallocFn __ext_malloc = nullptr;
tZixReallocFn __ext_realloc = nullptr;
tZixFreeFn __ext_free = nullptr;
tZixMsizeFn __ext_msize = nullptr;
}

msuint64 aGlobalMemUsed[ZIX_Mem_ELEMENT_COUNT];
msint aGlobalObjCount[ZIX_Mem_ELEMENT_COUNT];
msboolean bGlbMemProfilerEnabled = false;
tCriticalSection csMemManager;

namespace {

// Indexed by the zixmemtype value, so the order must follow the enumeration: entry 2, "tString",
// belongs to ZIX_Mem_tString = 2. A new type needs its name at the same position, or the later
// names shift.
const char* const kTypeNames[ZIX_Mem_ELEMENT_COUNT] = {
    "Mem_Buffer", "Other Objects", "tString", "StringBuffer", "tCommBuffer",
    "tCommBuffer::buffer", "ClientBuffer", "ClientRecordBuffer", "ClientWorkArea", "tAutoChar",
    "AutoCharBuffer", "TMemoryStream", "tBuffer", "tDBSocket", "Generic Array Lists",
    "tNamedLock", "tDBConnection", "ODBCConn", "tStatement", "tTableDefinition",
    "tLockClientConnThread", "tRecordLockClient", "tLockServerConn", "tVirtualLockNode",
    "tOwnerNode", "tLockServerNode", "tNotifyNode", "tRecordLockNode", "tOpenCloseNode",
    "tLocationOwner", "tTableLocks", "tIndexDefinition", "tField", "tBlobNode", "tDBCallInfo",
    "tDATAField", "tTableCache", "tActionField", "tDBProperties", "tBindParam", "DATAField",
    "FilterNode", "tISAMFile", "QueryFile", "tCache", "tDBServer", "ZixMonitor",
    "Oracle OCI Memory", "tZIXClient", "tManagerClient", "tAuditClient", "tAuditMonitorClient",
    "tLockClient", "tClientTrace", "tClientField", "tClientWorkArea", "tISAMRecordCache",
    "tISAMSeekData", "tSortedISAMSeekData", "tISAMOrderCache", "tISAMFileCache",
    "tSortedIsamCache", "tZixClientEnvCache", "tZixClientEnvCacheList",
    "tCacheClientConnThread", "tQueryCache", "tSortedQueryCache", "tCacheTimeOutJob",
    "tCacheItem", "tThread", "tDB2ISAMFile", "tInformixISAMFile", "tMSSQLISAMFile",
    "tMySQLISAMFile", "tOpenEdgeISAMFile", "tOracleISAMFile", "tPostgresISAMFile",
    "tODBCStatement", "tOCI8", "tOCI8Stmt", "filterYaccStackElement", "tConfigEntry",
    "tNamedLockNode", "tTraceServer", "tTraceNode", "tDBNumbering", "tIniFile", "tIniSection",
    "tIniKey"};

// fmt must fit the branch taken: with a type name it gets size, type, file and line, without one
// only size, file and line. A mismatch would make snprintf read the wrong arguments.
[[noreturn]] void AllocFailure(const char* fmt, size_t size, const char* typeName,
                               const char* file, unsigned line) {
  char text[256];
  if (typeName)
    snprintf(text, sizeof text, msTr(fmt), unsigned(size), typeName, file ? file : "", line);
  else
    snprintf(text, sizeof text, msTr(fmt), unsigned(size), file ? file : "", line);
  DoAssert(__FILE__, __LINE__, text, false);
}

}  // namespace

const char* _memtypestr(int x) {
  if (x < 0 || x >= ZIX_Mem_ELEMENT_COUNT) return "UNKNOWN";
  return kTypeNames[x];
}

// glibc's calloc bypasses malloc's per-thread cache, which makes it several
// times dearer than malloc and a fill for the small blocks most objects are;
// from the size malloc takes fresh pages from the kernel, already zero, calloc
// spares the fill.
constexpr size_t kCallocFrom = 128 * 1024;

void* _zixmalloc(size_t size, zixmemtype mtype, const char* file, unsigned line) {
  void* p;
  if (tZixMallocFn fn = __ext_malloc) {
    p = fn(size);
    // A host function need not clear its blocks, so the fill that callers rely on is done here.
    if (p) memset(p, 0, size);
  } else if (size < kCallocFrom) {
    // malloc(0) may return null, which the check below would take for a failure; one byte is
    // requested instead, and the fill then writes nothing.
    p = malloc(size ? size : 1);
    if (p) memset(p, 0, size);
  } else {
    // Reached from 131,072 bytes (128 * 1024) upward; a request of 131,071 still takes the malloc
    // and fill above.
    p = calloc(1, size);
  }
  if (!p)
    AllocFailure("\n*** Memory Allocation Failure ***\n*** Failed to alloc %u bytes as [%s] ***\n"
                 "*** Request from file [%s] line [%u] ***\n",
                 size, _memtypestr(mtype), file, line);
  return p;
}

// Bytes gained by growing are not cleared, unlike those of a new block. When the C library's
// realloc fails, the old block stays valid and still belongs to the caller, who has to release it
// after catching the assertion.
void* _zixrealloc(void* tmp, size_t newsize, zixmemtype mtype, const char* file, unsigned line) {
  // realloc(p, 0) may free p and return null; keep a one-byte block instead
  // so the caller's block is never released behind its back.
  size_t n = newsize ? newsize : 1;
  void* p;
  if (tZixReallocFn fn = __ext_realloc)
    p = fn(tmp, n);
  else
    p = realloc(tmp, n);
  if (!p)
    AllocFailure("\n*** Memory Allocation Failure ***\n*** Failed to realloc %u bytes ] ***\n"
                 "*** Request from file [%s] line [%u] ***\n",
                 newsize, nullptr, file, line);
  return p;
}

void _zixfree(void* tmp, zixmemtype, const char*, unsigned) {
  // Null is dropped before the hook is looked at, so a host's free function is not called with it
  // from here.
  if (!tmp) return;
  if (tZixFreeFn fn = __ext_free)
    fn(tmp);
  else
    free(tmp);
}

size_t _zixmsize(void* tmp) {
  if (tZixMsizeFn fn = __ext_msize) return fn(tmp);
  // This is the usable size, which can be larger than the size once requested.
  return tmp ? malloc_usable_size(tmp) : 0;
}

size_t msgetusedmem() { return 0; }

void SetMemoryMgmtFn(tZixMallocFn _fnmalloc, tZixReallocFn _fnrealloc, tZixFreeFn _fnfree,
                     tZixMsizeFn _fnmsize) {
  __ext_malloc = _fnmalloc;
  __ext_realloc = _fnrealloc;
  __ext_free = _fnfree;
  __ext_msize = _fnmsize;
}

void GetMemoryStr(velmorix::tString& sMemInfo) {
  const char* fmt = msTr("%40s ... %12ld Byte(s) ( %7d )\n");
  msuint64 totalBytes = 0;
  msint totalObjs = 0;
  char line[256];
  if (bGlbMemProfilerEnabled) {
    // Appending to sMemInfo can allocate while this lock is held; that works because the
    // allocation functions do not take csMemManager themselves.
    tWaiting w(csMemManager, __FILE__, __LINE__);
    for (int i = 0; i < ZIX_Mem_ELEMENT_COUNT; ++i) {
      // A type with no bytes is left out of both totals too: 0 bytes with 3 objects adds nothing
      // to the object count.
      if (aGlobalMemUsed[i] == 0) continue;
      totalBytes += aGlobalMemUsed[i];
      totalObjs += aGlobalObjCount[i];
      snprintf(line, sizeof line, fmt, _memtypestr(i), long(aGlobalMemUsed[i]),
               int(aGlobalObjCount[i]));
      sMemInfo << line;
    }
  }
  // Written even when the profiler is off, in which case the report is this single line with
  // zeros.
  snprintf(line, sizeof line, fmt, msTr("=== Total Allocated Memory"), long(totalBytes),
           int(totalObjs));
  sMemInfo << line;
}
