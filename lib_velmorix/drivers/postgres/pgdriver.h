// The PostgreSQL driver as the connection factory sees it.
#pragma once

class tDBConnection;

// A new, unconnected PostgreSQL connection (the factory's maker for "POSTGRES").
tDBConnection* NewPostgresConnection(const char* database, const char* env, const char* user,
                                     const char* psw);

// Registers the maker under "POSTGRES" again (the factory knows it from the
// start; this undoes a test's replacement).
void RegisterPostgresDriver();
