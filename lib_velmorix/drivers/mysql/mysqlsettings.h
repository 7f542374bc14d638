// The MySQL / MariaDB driver's own per-database settings (db/dbsettings.h
// holds the shared ones).
#pragma once

#include "lib_velmorix/db/dbsettings.h"

// Memo fields are BLOB rather than TEXT: the connection's switch, and the
// number the information request reports ([MYSQL] without an environment).
inline constexpr tDBSetting<msboolean> kMyMemoAsBlob{"MemoAsBlob", true, "MYSQL"};
inline constexpr tDBSetting<msint> kMyMemoAsBlobInfo{"MemoAsBlob", 0, "MYSQL", ""};
