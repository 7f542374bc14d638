/*
 * Turns a parsed filter expression into the text of an SQL condition, each element writing its own
 * part and asking its operands for theirs. What the database cannot evaluate becomes a condition
 * that is true for every row, so the SQL may select too much but should not lose a matching row.
 * The filterok flag carries this upwards: once it is false, the caller must still check the rows
 * itself. Analyze is a separate pass that collects bounds and marks pairs of them, and the
 * dialect's pieces come from theFile.
 */
#include "lib_velmorix/isam/filter/filterelement.h"

#include "lib_velmorix/db/field.h"
#include "lib_velmorix/db/tabledef.h"

using velmorix::tString;

// The neutral condition keeps the surrounding AND or OR valid SQL, while the cleared flag records
// that something was left out.
void tFilterElement::NotSupported(tString& out) {
  out << "1=1";
  filterok = false;
}

// A bare value, such as a field name on its own, is no SQL condition and is replaced by the
// neutral one.
void tFilterElement::GenerateCondition(tString& out) {
  if (!IsCondition()) {
    NotSupported(out);
    return;
  }
  GenerateSQL(out);
}

// ---- range optimiser -------------------------------------------------------

void tRelationRef::Add(tFilterElement* var, tFilterElement* rel, tFilterElement* cons) {
  tRelationRef* entry = this;
  if (relation) {
    while (entry->next) entry = entry->next.get();
    entry->next = std::make_unique<tRelationRef>();
    entry = entry->next.get();
  }
  entry->variable = var;
  entry->relation = rel;
  entry->constant = cons;
}

// Looks for a >= and a <= on the same variable with the same constant, such as CODE >= "A" and
// CODE <= "A", which together mean equality. The outer loop reaches both partners in turn, so both
// relations get marked. Variable names are compared without regard to case.
void tRelationRef::SmartOptimize() {
  for (tRelationRef* a = this; a; a = a->next.get()) {
    if (!a->variable) continue;
    tString aVar = a->variable->Content();
    if (aVar.Len() == 0) continue;
    tString aConst = a->constant->Content();
    for (tRelationRef* b = this; b; b = b->next.get()) {
      if (!b->variable) continue;
      if (velmorix::_stricmp(aVar.Str(), b->variable->Content().Str()) != 0) continue;
      if (aConst != b->constant->Content()) continue;
      if ((a->relation->isGE() && b->relation->isLE()) ||
          (a->relation->isLE() && b->relation->isGE()))
        a->relation->Optimize(true);
    }
  }
}

void tFLTMain::Analyze(tRelationRef* list) {
  expression->Analyze(list);
  list->SmartOptimize();
}

// Both sides of an AND must hold, so bounds from either side may be paired with each other.
void tFLTAnd::Analyze(tRelationRef* list) {
  left->Analyze(list);
  right->Analyze(list);
}

void tFLTRelation::Analyze(tRelationRef* list) {
  // A comparison that is not sent bounds nothing the database sees: paired,
  // it would narrow the bound that is sent.
  if (!IsSupported()) return;
  if ((relation->isGE() || relation->isLE()) && right->isConst())
    list->Add(left.get(), relation.get(), right.get());
  left->Analyze(list);
  right->Analyze(list);
}

// ---- translation -----------------------------------------------------------

void tFLTMain::GenerateSQL(tString& out) {
  expression->GenerateCondition(out);
  FilterOk(expression->isFilterOk());
}

// Neither joins its operands' text in parentheses: the tree already groups
// *AND tighter than *OR, as SQL does.
void tFLTOr::GenerateSQL(tString& out) {
  // An operand that cannot be sent turns the whole OR true, as in "AMT > 5 OR 1=1": nothing is
  // narrowed, but no match is lost.
  left->GenerateCondition(out);
  out << " OR ";
  right->GenerateCondition(out);
  FilterOk(left->isFilterOk() && right->isFilterOk());
}

void tFLTAnd::GenerateSQL(tString& out) {
  // Here the other operand still narrows the result, as in "1=1 AND AMT > 5".
  left->GenerateCondition(out);
  out << " AND ";
  right->GenerateCondition(out);
  FilterOk(left->isFilterOk() && right->isFilterOk());
}

// Both sides must be values; a condition used as an operand of a comparison is not sent.
msboolean tFLTRelation::IsSupported() {
  return left->IsSupported() && right->IsSupported() && !left->IsCondition() &&
         !right->IsCondition();
}

void tFLTRelation::GenerateSQL(tString& out) {
  if (!IsSupported()) {
    NotSupported(out);
    return;
  }
  // The comparison is built aside and appended only when every part succeeded, so a failure
  // halfway leaves no broken piece in out.
  tString text;
  msboolean ok;
  if (relation->IsInStr()) {
    // The contains operator has no common SQL form, so the dialect writes the whole comparison
    // from both operands.
    ok = theFile->GetSQLContains(text, left.get(), right.get());
  } else {
    left->GenerateSQL(text);
    ok = left->isFilterOk();
    if (ok) {
      relation->GenerateSQL(text);
      ok = relation->isFilterOk();
    }
    if (ok) {
      right->GenerateSQL(text);
      ok = right->isFilterOk();
    }
  }
  if (!ok) {
    NotSupported(out);
    return;
  }
  out << text;
  FilterOk(true);
}

// If B cannot be sent, "A and B" widens to "A AND 1=1"; its negation would be NOT A and would lose
// the rows where A holds but B does not. So the operand must translate completely, or the whole
// NOT is given up.
void tFLTLogicalNot::GenerateSQL(tString& out) {
  msboolean ok = expression->IsSupported() && expression->IsCondition();
  tString text;
  if (ok) {
    text << " NOT ( ";
    expression->GenerateSQL(text);
    text << " )";
    ok = expression->isFilterOk();
  }
  // Never the negation of a widened operand: that would narrow the superset.
  if (!ok) {
    NotSupported(out);
    return;
  }
  out << text;
  FilterOk(true);
}

void tFLTNested::GenerateSQL(tString& out) {
  if (!expression->IsSupported()) {
    NotSupported(out);
    return;
  }
  out << "( ";
  // GenerateSQL is called and not GenerateCondition, because parentheses may also enclose a plain
  // value.
  expression->GenerateSQL(out);
  out << " )";
  FilterOk(expression->isFilterOk());
}

void tFLTSignOper::GenerateSQL(tString& out) {
  if (!expression->IsSupported()) {
    NotSupported(out);
    return;
  }
  sign->GenerateSQL(out);
  expression->GenerateSQL(out);
  FilterOk(expression->isFilterOk());
}

void tFLTReal::GenerateSQL(tString& out) { out << integer << "." << fract; }

// Gives the same text as GenerateSQL, so bounds are matched as written: 1.5 and 1.50 do not form a
// pair.
tString tFLTReal::Content() {
  tString s(integer);
  s << "." << fract;
  return s;
}

void tFLTString::GenerateSQL(tString& out) { theFile->GetSQLStringConstant(out, string.Str()); }

tField* tFLTIdent::GetField() {
  tTableDefinition* def = theFile->FilterTableDef();
  return def ? def->FindField(identifier.Str()) : nullptr;
}

// On failure this only clears the flag and need not write anything, since "1=1" would make no
// sense in place of a value. The caller has to check the flag before it uses the text.
void tFLTIdent::GenerateSQL(tString& out) {
  tField* field = GetField();
  if (!field) {
    FilterOk(false);
    return;
  }
  switch (field->Type()) {
    case 'J': {
      // A date-time column compares as its 8-character date text; a
      // connection without that conversion cannot compare it.
      int before = out.Len();
      theFile->ConvertDTOC(out, identifier.Str());
      // Success is seen from the text having grown, as the conversion's result is not otherwise
      // examined.
      FilterOk(out.Len() > before);
      return;
    }
    case 'M':
      FilterOk(false);
      return;
    default:
      break;
  }
  // A NULL column would make the comparison neither true nor false, so it is replaced by the
  // field's default: with a default of 0, AMT is sent as the coalesce function over (AMT,0).
  if (field->IsAcceptNull() && theFile->isAcceptNullFields()) {
    tString def;
    field->GetDefaultExpr(def);
    if (def.Len() > 0) {
      out << theFile->GetCoalesceFn() << "(" << identifier << "," << def << ")";
      return;
    }
  }
  out << identifier;
}

void tFLTSubs::GenerateSQL(tString& out) {
  tString text;
  // The length is optional; without it a null pointer is handed to the dialect.
  if (field->IsSupported() && start->IsSupported() && (!len || len->IsSupported()) &&
      theFile->GetSQLSubStr(text, field.get(), start.get(), len.get())) {
    out << text;
    FilterOk(true);
    return;
  }
  NotSupported(out);
}

void tFLTFunction::GenerateSQL(tString& out) {
  tString sql, suffix, text;
  // The dialect may refuse the call, supply the complete SQL, or leave sql empty to have the name
  // written with its translated arguments and an optional suffix.
  msboolean ok = theFile->GetSQLFunctionCall(name, param.get(), sql, suffix);
  if (ok && sql.Len() > 0) {
    text = sql;
  } else if (ok && param) {
    text << name << "(";
    param->GenerateSQL(text);
    text << ")";
    if (suffix.Len() > 0) text << suffix;
    ok = param->isFilterOk();
  } else {
    // A call without arguments and without a replacement is not sent: the
    // dialects' functions all need their arguments.
    ok = false;
  }
  if (!ok) {
    NotSupported(out);
    return;
  }
  out << text;
  FilterOk(true);
}

// Each parameter writes itself and then the rest of the chain, giving "a,b,c". One that fails
// drops the text of all those before it too, since out is written only at the end.
void tFLTParam::GenerateSQL(tString& out) {
  tString text;
  param->GenerateSQL(text);
  msboolean ok = param->isFilterOk();
  if (ok && next) {
    text << ",";
    next->GenerateSQL(text);
    ok = next->isFilterOk();
  }
  FilterOk(ok);
  if (ok) out << text;
}
