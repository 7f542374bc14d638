// The ALTER TABLE operations now running and their progress texts: the
// registry the monitor reads (one per process, owned by the global object)
// and the scope object of one operation, which the request makes and the
// driver's online alteration reports its steps to. Each call holds the
// registry's lock for its own duration only.
#pragma once

#include "lib_base/critsec.h"
#include "lib_base/tarray.h"
#include "lib_base/tstring.h"

struct TableInAlter_st {
  velmorix::tString sTableName;
  velmorix::tString sDBEnvironment;
  velmorix::tString sStatus;
};

class tRunningAlterTableList : public tCriticalSection {
 public:
  ~tRunningAlterTableList() override;
  TableInAlter_st* AddTable(const char* table, const char* environment);
  void RemoveTable(TableInAlter_st* entry);
  velmorix::tString GetStatus(const char* table, const char* environment);
  // "table,status;" for every entry of the environment, in order.
  velmorix::tString GetEnvStatus(const char* environment);
  // Sets an entry's status under the registry's lock.
  void SetEntryStatus(TableInAlter_st* entry, const velmorix::tString& status);

 private:
  tAutoArray<TableInAlter_st> entries;
};

// Scope object of one ALTER TABLE: registered while it lives.
class tAlterStatus : public tStatusAbs {
 public:
  tAlterStatus(tRunningAlterTableList* registry, const char* table, const char* environment);
  ~tAlterStatus() override;
  void SetOperation(const char* step);
  void SetStatus(const char* text) override;

 private:
  tRunningAlterTableList* reg;
  TableInAlter_st* pTableInAlter;
  velmorix::tString sTableName;
  velmorix::tString sDbEnvironment;
  velmorix::tString sOperation;
};
