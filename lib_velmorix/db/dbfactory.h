// The one place where driver connection objects are made: each kind's row
// (lib_common/dbkinds.def) that names a driver registers its routine (name,
// maker, dialect) under the kind's name; RegisterDriver adds more at run
// time. A routine that lacks a required entry is refused.
#pragma once

#include "lib_base/mstypes.h"
#include "lib_base/tstring.h"

class tDBConnection;
struct tDialect;

typedef tDBConnection* (*tDBConnectionMaker)(const char* database, const char* env,
                                             const char* user, const char* psw);

// A driver as the factory knows it. Every entry is required.
struct tDriverRoutine {
  // The database name it serves ("POSTGRES").
  const char* name;
  // A new, unconnected connection of the driver; null when it cannot be made.
  tDBConnectionMaker make;
  // The driver's dialect table (db/dialect.h), whole in its required entries.
  const tDialect* dialect;
  // The driver's part of the listener's periodic housekeeping; may be null.
  void (*housekeeping)() = nullptr;
};

// Runs the housekeeping of every registered driver, once per routine.
void RunDriverHousekeeping();

// Registers (or replaces) a driver. False, with the reason logged and in why
// (may be null), when the routine or its dialect lacks a required entry: the
// driver is then not registered (one registered before stays).
msboolean RegisterDriver(const tDriverRoutine& routine, velmorix::tString* why);

// Registers (or replaces, or with a null maker removes) the maker of a name,
// with the dialect of the name's kind.
void RegisterDBConnectionMaker(const char* database, tDBConnectionMaker maker);

// Whether the text names a database kind (an alias such as "MSSQL7" and any
// case included) or a registered driver: the check of a connect's kind.
msboolean IsDatabaseKindName(const char* name);

// A new connection of the driver registered under the exact (upper-case)
// name, read-only when asked, after SetUp; null for a name not registered.
// A kind whose dialect takes its owner from the settings ("ORACLE",
// "TIBERO") also gets the owner and system-table switches.
tDBConnection* GetNewDBConnection(velmorix::tString database, velmorix::tString env,
                                  velmorix::tString user, velmorix::tString psw,
                                  bool isConnectionString, bool isReadOnly);
