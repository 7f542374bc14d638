// The Informix driver as the connection factory sees it.
#pragma once

class tDBConnection;

// A new, unconnected Informix connection (the factory's maker for "INFORMIX").
tDBConnection* NewInformixConnection(const char* database, const char* env, const char* user,
                                     const char* psw);
