/*
 * Keeps a list of running table alterations with a status text each, and lets other threads ask
 * for it by table or by environment. A tAlterStatus adds its entry when made, rewrites the entry's
 * text through the list, and takes it out when destroyed. The list must therefore outlive each
 * tAlterStatus made on it.
 */
#include "lib_velmorix/db/alterstatus.h"

#include <cstring>

using velmorix::tString;

tRunningAlterTableList::~tRunningAlterTableList() {}

TableInAlter_st* tRunningAlterTableList::AddTable(const char* table, const char* environment) {
  ZIXWAIT(this);
  auto* e = new TableInAlter_st;
  e->sTableName = table ? table : "";
  e->sDBEnvironment = environment ? environment : "";
  e->sStatus = "PREPARE";
  entries.Add(e);
  return e;
}

void tRunningAlterTableList::RemoveTable(TableInAlter_st* entry) {
  ZIXWAIT(this);
  int i = entries.IndexOf(entry);
  if (i < 0) return;
  // Takes only the pointer out of the list; the entry itself is freed by the next statement.
  entries.Delete(i);
  delete entry;
}

tString tRunningAlterTableList::GetStatus(const char* table, const char* environment) {
  ZIXWAIT(this);
  for (int i = 0; i < entries.Count(); ++i) {
    TableInAlter_st* e = entries.Get(i);
    if (strcmp(e->sTableName, table ? table : "") == 0 &&
        strcmp(e->sDBEnvironment, environment ? environment : "") == 0)
      return e->sStatus;
  }
  return tString();
}

tString tRunningAlterTableList::GetEnvStatus(const char* environment) {
  ZIXWAIT(this);
  tString out;
  for (int i = 0; i < entries.Count(); ++i) {
    TableInAlter_st* e = entries.Get(i);
    if (strcmp(e->sDBEnvironment, environment ? environment : "") != 0) continue;
    out += e->sTableName;
    out += ",";
    out += e->sStatus;
    out += ";";
  }
  return out;
}

void tRunningAlterTableList::SetEntryStatus(TableInAlter_st* entry, const tString& status) {
  ZIXWAIT(this);
  entry->sStatus = status;
}

tAlterStatus::tAlterStatus(tRunningAlterTableList* registry, const char* table, const char* environment)
    : reg(registry), sTableName(table ? table : ""), sDbEnvironment(environment ? environment : "") {
  pTableInAlter = reg->AddTable(sTableName, sDbEnvironment);
}

tAlterStatus::~tAlterStatus() { reg->RemoveTable(pTableInAlter); }

void tAlterStatus::SetOperation(const char* step) {
  ZIXWAIT(reg);
  sOperation = step ? step : "";
}

void tAlterStatus::SetStatus(const char* text) {
  ZIXWAIT(reg);
  tString s;
  if (!sOperation.IsEmptyString()) {
    s = sOperation;
    s += ",";
  }
  s += text ? text : "";
  // SetEntryStatus takes the same lock again, so the lock must be re-entrant. Operation "COPY"
  // with text "10%" stores "COPY,10%", which GetEnvStatus shows as "table,COPY,10%;".
  reg->SetEntryStatus(pTableInAlter, s);
}
