// The OpenEdge driver as the connection factory sees it.
#pragma once

class tDBConnection;

// A new, unconnected OpenEdge connection (the factory's maker for "OPENEDGE").
tDBConnection* NewOpenEdgeConnection(const char* database, const char* env, const char* user,
                                     const char* psw);
