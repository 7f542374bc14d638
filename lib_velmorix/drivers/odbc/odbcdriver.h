// The generic ODBC data source as the connection factory sees it.
#pragma once

class tDBConnection;

// A new, unconnected connection of kind "ODBC" (the factory's maker).
tDBConnection* NewGenericODBCConnection(const char* database, const char* env, const char* user,
                                        const char* psw);
