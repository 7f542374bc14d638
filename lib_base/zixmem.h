// Accounted allocator: every heap block of the system's own objects and
// buffers goes through these four functions, which name what the block is for
// (a memory type) and where it was requested. Blocks come from the C library
// or from a replacement set of functions installed by a host; new blocks are
// zero-filled and a failed allocation is an assertion (tAssertException), so
// the functions never return null. No header is added to a block.
#pragma once

#include <cstddef>

#include "lib_base/mstypes.h"

namespace velmorix {
class tString;
}
class tCriticalSection;

enum zixmemtype : msint {
  ZIX_Mem_Buffer = 0,
  ZIX_Mem_Object = 1,
  ZIX_Mem_tString = 2,
  ZIX_Mem_StringBuffer = 3,
  ZIX_Mem_tCommBuffer = 4,
  ZIX_Mem_CommInternalBuffer = 5,
  ZIX_Mem_ClientBuffer = 6,
  ZIX_Mem_ClientRecordBuffer = 7,
  ZIX_Mem_ClientWorkArea = 8,
  ZIX_Mem_tAutoChar = 9,
  ZIX_Mem_AutoChar_buffer = 10,
  ZIX_Mem_TMemoryStream = 11,
  ZIX_Mem_tBuffer = 12,
  ZIX_Mem_tDBSocket = 13,
  ZIX_Mem_List = 14,
  ZIX_Mem_tNamedLock = 15,
  ZIX_Mem_tDBConnection = 16,
  ZIX_Mem_ODBCConn = 17,
  ZIX_Mem_tStatement = 18,
  ZIX_Mem_tTableDefinition = 19,
  ZIX_Mem_tLockClientConnThread = 20,
  ZIX_Mem_tRecordLockClient = 21,
  ZIX_Mem_tLockServerConn = 22,
  ZIX_Mem_tVirtualLockNode = 23,
  ZIX_Mem_tOwnerNode = 24,
  ZIX_Mem_tLockServerNode = 25,
  ZIX_Mem_tNotifyNode = 26,
  ZIX_Mem_tRecordLockNode = 27,
  ZIX_Mem_tOpenCloseNode = 28,
  ZIX_Mem_tLocationOwner = 29,
  ZIX_Mem_tTableLocks = 30,
  ZIX_Mem_tIndexDefinition = 31,
  ZIX_Mem_tField = 32,
  ZIX_Mem_tBlobNode = 33,
  ZIX_Mem_tDBCallInfo = 34,
  ZIX_Mem_tDATAField = 35,
  ZIX_Mem_tTableCache = 36,
  ZIX_Mem_tActionField = 37,
  ZIX_Mem_tDBProperties = 38,
  ZIX_Mem_tBindParam = 39,
  ZIX_Mem_DATAField = 40,
  ZIX_Mem_tFilterNode = 41,
  ZIX_Mem_tISAMFile = 42,
  ZIX_Mem_tQueryFile = 43,
  ZIX_Mem_tCache = 44,
  ZIX_Mem_tDBServer = 45,
  ZIX_Mem_Monitor = 46,
  ZIX_Mem_OracleOCI = 47,
  ZIX_Mem_tZIXClient = 48,
  ZIX_Mem_tManagerClient = 49,
  ZIX_Mem_tAuditClient = 50,
  ZIX_Mem_tAuditMonitorClient = 51,
  ZIX_Mem_tLockClient = 52,
  ZIX_Mem_tClientTrace = 53,
  ZIX_Mem_tClientField = 54,
  ZIX_Mem_tClientWorkArea = 55,
  ZIX_Mem_tISAMRecordCache = 56,
  ZIX_Mem_tISAMSeekData = 57,
  ZIX_Mem_tSortedISAMSeekData = 58,
  ZIX_Mem_tISAMOrderCache = 59,
  ZIX_Mem_tISAMFileCache = 60,
  ZIX_Mem_tSortedIsamCache = 61,
  ZIX_Mem_tZixClientEnvCache = 62,
  ZIX_Mem_tZixClientEnvCacheList = 63,
  ZIX_Mem_tCacheClientConnThread = 64,
  ZIX_Mem_tQueryCache = 65,
  ZIX_Mem_tSortedQueryCache = 66,
  ZIX_Mem_tCacheTimeOutJob = 67,
  ZIX_Mem_tCacheItem = 68,
  ZIX_Mem_tThread = 69,
  ZIX_Mem_tDB2ISAMFile = 70,
  ZIX_Mem_tInformixISAMFile = 71,
  ZIX_Mem_tMSSQLISAMFile = 72,
  ZIX_Mem_tMySQLISAMFile = 73,
  ZIX_Mem_tOpenEdgeISAMFile = 74,
  ZIX_Mem_tOracleISAMFile = 75,
  ZIX_Mem_tPostgresISAMFile = 76,
  ZIX_Mem_tODBCStatement = 77,
  ZIX_Mem_tOCI8 = 78,
  ZIX_Mem_tOCI8Stmt = 79,
  ZIX_Mem_filterYaccStackElement = 80,
  ZIX_Mem_tConfigEntry = 81,
  ZIX_Mem_tNamedLockNode = 82,
  ZIX_Mem_tTraceServer = 83,
  ZIX_Mem_tTraceNode = 84,
  ZIX_Mem_tDBNumbering = 85,
  ZIX_Mem_tIniFile = 86,
  ZIX_Mem_tIniSection = 87,
  ZIX_Mem_tIniKey = 88,
  ZIX_Mem_ELEMENT_COUNT = 89
};

void* _zixmalloc(size_t size, zixmemtype mtype, const char* file, unsigned line);
// Resizing to 0 bytes keeps a valid one-byte block (never frees behind the
// caller's back); release blocks with _zixfree.
void* _zixrealloc(void* tmp, size_t newsize, zixmemtype mtype, const char* file, unsigned line);
void _zixfree(void* tmp, zixmemtype mtype, const char* file, unsigned line);
size_t _zixmsize(void* tmp);

// Used memory of the process in bytes; not measured on this platform (0).
size_t msgetusedmem();

typedef void* (*tZixMallocFn)(size_t);
typedef void* (*tZixReallocFn)(void*, size_t);
typedef void (*tZixFreeFn)(void*);
typedef size_t (*tZixMsizeFn)(void*);

// Replacement allocation functions of a host; null means the C library.
extern "C" {
extern tZixMallocFn __ext_malloc;
extern tZixReallocFn __ext_realloc;
extern tZixFreeFn __ext_free;
extern tZixMsizeFn __ext_msize;
}

// Stores all four unconditionally (null puts that operation back on the C library).
void SetMemoryMgmtFn(tZixMallocFn _fnmalloc, tZixReallocFn _fnrealloc, tZixFreeFn _fnfree,
                     tZixMsizeFn _fnmsize);

// Display name of a memory type; "UNKNOWN" outside the enumeration.
const char* _memtypestr(int x);

// Appends the memory usage report to sMemInfo.
void GetMemoryStr(velmorix::tString& sMemInfo);

// Usage tables read by the report (nothing in the allocator writes them).
extern msuint64 aGlobalMemUsed[ZIX_Mem_ELEMENT_COUNT];
extern msint aGlobalObjCount[ZIX_Mem_ELEMENT_COUNT];
extern msboolean bGlbMemProfilerEnabled;
extern tCriticalSection csMemManager;

#define ZIXMALLOC(size, mtype) _zixmalloc((size), (mtype), __FILE__, __LINE__)
#define ZIXREALLOC(p, size, mtype) _zixrealloc((p), (size), (mtype), __FILE__, __LINE__)
#define ZIXFREE(p, mtype) _zixfree((p), (mtype), __FILE__, __LINE__)

// Class-level allocation operators through the accounted allocator.
#define ZIX_CLASS_ALLOC(mtype)                                                  \
  static void* operator new(size_t n) { return _zixmalloc(n, mtype, __FILE__, __LINE__); } \
  static void operator delete(void* p) { _zixfree(p, mtype, __FILE__, __LINE__); }
