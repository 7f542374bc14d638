// The Oracle and Tibero driver as the connection factory sees it.
#pragma once

class tDBConnection;

// A new, unconnected connection (the factory's maker for "ORACLE" and "TIBERO").
tDBConnection* NewOracleConnection(const char* database, const char* env, const char* user,
                                   const char* psw);
// The driver's part of the listener's housekeeping: with [Oracle]
// DebugOCIMemory, the OCI memory report.
void OracleHousekeeping();
