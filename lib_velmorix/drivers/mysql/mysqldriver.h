// The MySQL driver as the connection factory sees it.
#pragma once

class tDBConnection;

// A new, unconnected MySQL connection (the factory's maker for "MYSQL").
tDBConnection* NewMySQLConnection(const char* database, const char* env, const char* user,
                                  const char* psw);

// Registers the maker under "MYSQL" again (the factory knows it from the
// start; this undoes a test's replacement).
void RegisterMySQLDriver();
