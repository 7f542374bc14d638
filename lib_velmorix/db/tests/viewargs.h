// The arguments of a driver's GetCreateView for the view tests: view V over
// master T (field A, the deletion mark, optionally R_E_C_D_E_L_, the record
// number) and, when joined, table U (numeric field B).
#pragma once

#include <memory>
#include <string>

#include "lib_base/stringlist.h"
#include "lib_velmorix/db/tabledef.h"

struct tView {
  std::unique_ptr<tTableDefinition> master{new tTableDefinition("T", "E1")};
  std::unique_ptr<tTableDefinition> aux{new tTableDefinition("U", "E1")};
  tArray<tField> fields;
  tStringList tables, names, joins;
  tStringList queries;

  explicit tView(bool joined, bool recdel = false) {
    master->AddField("A", 'C', 3, 0, true, true);
    master->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    if (recdel) master->AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
    master->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    aux->AddField("B", 'N', 10, 2, true, true);
    aux->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
    fields.Add(master->GetField(0));
    tables.AddString("T");
    names.AddString("A");
    joins.AddString("T");
    if (joined) {
      fields.Add(aux->GetField(0));
      tables.AddString("U");
      names.AddString("B");
      joins.AddString("U");
    }
  }
  template <class tConn>
  bool Build(tConn* c) {
    return c->GetCreateView(queries, "T", "V", fields, master.get(), tables, names, joins);
  }
  std::string At(int i) { return queries.GetString(i); }
};
