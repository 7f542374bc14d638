// The DB2 driver as the connection factory sees it.
#pragma once

class tDBConnection;

// A new, unconnected DB2 connection (the factory's maker for "DB2").
tDBConnection* NewDB2Connection(const char* database, const char* env, const char* user,
                                const char* psw);
