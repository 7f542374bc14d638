// The SQL Server driver as the connection factory sees it.
#pragma once

class tDBConnection;

// A new, unconnected SQL Server connection (the factory's maker for "MSSQL").
tDBConnection* NewMSSQLConnection(const char* database, const char* env, const char* user,
                                  const char* psw);
