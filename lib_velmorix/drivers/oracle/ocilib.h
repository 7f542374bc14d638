// The process-wide OCI client library: loaded at run time by file name
// ("libclntsh.so" for the database name "ORACLE", "libtboci.so" for any
// other, through the loader's normal search), never unloaded once accepted.
// Every OCI call of the driver goes through the entry-point pointers below;
// a pointer is null when the library lacks that name, and only OCIEnvCreate
// decides whether the library is accepted.
#pragma once

#include <cstddef>

#include "lib_base/critsec.h"
#include "lib_base/mstypes.h"
#include "lib_velmorix/drivers/oracle/oci_min.h"

extern void* OCI8_Hdn;
extern bool OCI8_Loaded;
extern msint OCI8_Users;
extern tCriticalSection zixOCI8Library;

extern bool glbOraDebugMem;
extern size_t glbOraMemory;
extern msint glbOraMemCount;
extern tCriticalSection crOraDebugMem;

extern fnOCIEnvCreate _OCIEnvCreate;
extern fnOCIEnvNlsCreate _OCIEnvNlsCreate;
extern fnOCINlsCharSetNameToId _OCINlsCharSetNameToId;
extern fnOCILogon _OCILogon;
extern fnOCILogon2 _OCILogon2;
extern fnOCILogoff _OCILogoff;
extern fnOCIConnectionPoolCreate _OCIConnectionPoolCreate;
extern fnOCIConnectionPoolDestroy _OCIConnectionPoolDestroy;
extern fnOCIHandleAlloc _OCIHandleAlloc;
extern fnOCIHandleFree _OCIHandleFree;
extern fnOCIStmtPrepare _OCIStmtPrepare;
extern fnOCIDefineByPos _OCIDefineByPos;
extern fnOCIBindByPos _OCIBindByPos;
extern fnOCIStmtExecute _OCIStmtExecute;
extern fnOCIStmtFetch _OCIStmtFetch;
extern fnOCITransCommit _OCITransCommit;
extern fnOCITransRollback _OCITransRollback;
extern fnOCIErrorGet _OCIErrorGet;
extern fnOCIParamGet _OCIParamGet;
extern fnOCIAttrGet _OCIAttrGet;
extern fnOCIAttrSet _OCIAttrSet;
extern fnOCIDescribeAny _OCIDescribeAny;
extern fnOCIDescriptorFree _OCIDescriptorFree;
extern fnOCIDescriptorAlloc _OCIDescriptorAlloc;
extern fnOCILobGetLength _OCILobGetLength;
extern fnOCILobRead _OCILobRead;
extern fnOCIClientVersion _OCIClientVersion;
extern fnOCILobCreateTemporary _OCILobCreateTemporary;
extern fnOCILobWrite _OCILobWrite;
extern fnOCIUserCallbackRegister _OCIUserCallbackRegister;

// Display names of OCI function codes 0..80 for the call trace.
constexpr int kOCIFnNameCount = 81;
extern const char* const fnStrName[kOCIFnNameCount];

// Reads [Oracle] DebugOCIMemory and writes the library file name into
// DllName (at least 256 bytes). cpenvironment is not consulted.
void GetOCI8Info(const char* cpdatabase, const char* cpenvironment, char* DllName);
// Loads the library when not loaded yet (a refused or missing library is
// tried again on the next call); counts one user on success.
bool OpenOCI8(const char* cpdatabase, const char* cpenvironment);
void CloseOCI8();

// Counting memory callbacks handed to OCI when DebugOCIMemory is on.
void* oMalloc(void* ctxp, size_t size);
void* oRealloc(void* ctxp, void* memptr, size_t newsize);
void oFree(void* ctxp, void* memptr);
// Console report of the OCI memory counters; silent while nothing is held.
void ShowOCIMemory();

// What the call trace needs of its owning connection.
class tOCITraceTarget {
 public:
  virtual ~tOCITraceTarget() = default;
  virtual bool IsTraced() = 0;
  virtual void StartOCITraceTimer() = 0;
  // Elapsed seconds since the timer was started, without restarting it.
  virtual double OCITraceElapsed() = 0;
  virtual void TraceMessage(const char* text, double seconds) = 0;
};

// The OCI user callback; ctxp is the owning connection's tOCITraceTarget.
extern "C" sword pOCICallback(void* ctxp, void* hndlp, ub4 type, ub4 fcode, ub4 when,
                              sword returnCode, sb4* errnop, va_list arglist);
