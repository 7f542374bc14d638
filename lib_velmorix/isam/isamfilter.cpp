// tISAMFile: cursor filters and the ad-hoc order.
#include <cstring>
#include <vector>

#include "lib_base/translate.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/isam/filter/filterengine.h"
#include "lib_velmorix/isam/isamfile.h"
#include "lib_velmorix/isam/rawsql.h"

using velmorix::tString;

namespace {

// SetFilter takes this as the start of an inline order list, as in "A > 1 KEYFLD(B,C)";
// SetFilterEx refuses text that contains it.
const char kKeyMarker[] = "KEYFLD(";

// The field positions of an order list, up to the first name that is no field
// (unknown set then). False for a name too long for the name buffer: such a
// list is refused whole, never cut.
bool ReadOrderList(tTableDefinition* def, const char* list, std::vector<msint16>& fields,
                   bool& unknown) {
  fields.clear();
  unknown = false;
  const char* p = list;
  while (*p == ' ') ++p;
  while (*p) {
    char field[tISAMFile::kMaxOrderName];
    msint n = 0;
    while (*p && *p != ' ' && *p != ',') {
      // The test comes before the store so that one byte stays free for the terminator: a name of
      // kMaxOrderName - 1 characters still fits.
      if (n >= tISAMFile::kMaxOrderName - 1) return false;
      field[n++] = *p++;
    }
    field[n] = '\0';
    bool comma = false;
    while (*p == ' ' || *p == ',') comma |= *p++ == ',';
    msint16 no = def->FieldNo(field);
    if (no < 0) {
      unknown = true;
      break;
    }
    fields.push_back(no);
    // A name with no comma after it ends the list: in "A,B DESC" the fields A and B are taken and
    // DESC is not looked up.
    if (!comma) break;
  }
  return true;
}

tString OrderListMessage(const char* list) {
  tString msg;
  msg.sprintf(msTr("Invalid Field in SetOrderBy Expression [%s]\n"), list);
  return msg;
}

msint16 RefuseOrderList(tISAMFile& file, const char* list) {
  file.dbConn()->PushZixError(-19, "tISAMFile::SetOrderBy", OrderListMessage(list).Str(), &file,
                              false);
  return -19;
}

}  // namespace

msboolean RawSqlAllowed(const char* text) {
  if (!text) return true;
  int depth = 0;
  char quote = 0;
  for (const char* p = text; *p; ++p) {
    char c = *p;
    if (quote) {
      if (c == quote) {
        if (p[1] == quote)
          ++p;  // a doubled quote stays inside the literal
        else
          quote = 0;
      }
      continue;
    }
    switch (c) {
      case '\'':
      case '"':
        quote = c;
        break;
      case ';':
        return false;
      case '-':
        if (p[1] == '-') return false;
        break;
      case '/':
        if (p[1] == '*') return false;
        break;
      case '(':
        ++depth;
        break;
      case ')':
        // Depth is tested at each ')' because equal counts are not enough: "A=1) OR (B=2" has one
        // of each and is refused at its first ')'.
        if (--depth < 0) return false;
        break;
      default:
        break;
    }
  }
  // A literal or parenthesis left open would take in whatever SQL is placed after this text.
  return quote == 0 && depth == 0;
}

// Adds, updates or removes the node of one level; index is -1 when the level has none. Equal text
// returns early and leaves bFilterHasChanged alone, so setting the same filter again does not
// count as a change.
void tISAMFile::ReplaceFilter(msint16 level, int index, const tString& sql, const tString& old) {
  if (sql == old) return;
  bFilterHasChanged = true;
  if (index >= 0) {
    tFilterNode* node = aIsamFilterList.Get(index);
    if (sql.Len()) {
      node->sFilterExpr = sql;
    } else {
      aIsamFilterList.Delete(index);
      delete node;
    }
  } else if (sql.Len()) {
    aIsamFilterList.Add(new tFilterNode(level, sql.Str()));
  }
}

// Sets the level 0 filter and, from a KEYFLD list, the ad-hoc order. It edits filterText in place,
// so the caller must pass a writable buffer. The result is 0, -19 for a refusal, or -25 when
// bNeedFirstRecord is set.
msint16 tISAMFile::SetFilter(char* filterText, msboolean& trusted) {
  msint running = 0;
  int levelZero = -1;
  tString old;
  for (int i = 0; i < aIsamFilterList.Count(); ++i) {
    tFilterNode* node = aIsamFilterList.Get(i);
    if (node->nLevel != 0) {
      running += node->sFilterExpr.Len();
    } else {
      levelZero = i;
      old = node->sFilterExpr;
    }
  }
  char* keyList = nullptr;
  if (filterText && *filterText) {
    if (char* marker = std::strstr(filterText, kKeyMarker)) {
      // Ends the filter in front of the marker, dropping the one character that separates the two,
      // so the condition is translated without the order list.
      if (marker != filterText) marker[-1] = '\0';
      keyList = marker + sizeof kKeyMarker - 1;
      char* p = keyList;
      for (; *p && *p != ')'; ++p) {
        if (*p != ' ' || p == keyList) continue;
        char before = p[-1], after = p[1];
        // ReadOrderList stops at a name with no comma after it, so separating spaces become
        // commas: "A B" turns into "A,B". "A ,B" turns into "A,,B", which reads the same because
        // runs of separators are skipped.
        if (before != ' ' && before != ',' && before != '(' && after != ')') *p = ',';
      }
      *p = '\0';
      // Refused before anything changes: the client keeps its filter and order.
      std::vector<msint16> fields;
      bool unknown;
      if (!ReadOrderList(TableDef(), keyList, fields, unknown))
        return RefuseOrderList(*this, keyList);
    }
  }
  tString sql;
  if (filterText && *filterText) {
    if (filterText[0] == '@') {
      if (!RawSqlAllowed(filterText + 1)) {
        pDbConn->PushZixError(-19, "tISAMFile::SetFilter",
                              msTr("SQL filter expression refused."), this, true);
        return -19;
      }
      sql = filterText + 1;
    } else {
      tFilterEngine engine(this, filterText);
      engine.GenerateSQL(sql);
      if (!engine.isFilterOk()) {
        // The partial translation is still applied, with a warning, and the caller learns of it
        // through trusted. SetFilterEx refuses the filter in the same case.
        trusted = false;
        tString text;
        const char* shown = std::strlen(filterText) > 8 ? filterText + 8 : "";
        text.sprintf(msTr("Filter expression not fully translated.\nFilter [%s] replaced as [%s]\n"),
                     shown, sql.Str());
        pDbConn->ShowWarning("tISAMFile::SetFilter", text.Str());
      }
    }
    running += sql.Len();
  }
  // running holds the other levels plus the new text. The old level 0 text is left out because it
  // is about to be replaced.
  if (running > kMaxFilterSize) {
    pDbConn->PushZixError(-19, "tISAMFile::SetFilterEx",
                          msTr("Total filter size TOO BIG - Over 31 KB"), this, true);
    return -19;
  }
  if (pDbConn->bUseConcat && sql.Len()) {
    tAutoChar work(65536, __FILE__, __LINE__);
    work.strncpy(sql.Str(), size_t(sql.Len()));
    pDbConn->adjustConcat(work.buf);
    sql = work.buf;
  }
  ReplaceFilter(0, levelZero, sql, old);
  if (keyList) {
    if (!SetOrderBy(keyList, nullptr)) return -19;
    if (Order() == 0) {
      ChangeIndex(0);
      pIsamCache->Clear(false);
    }
  } else {
    // A filter without a KEYFLD list also drops the ad-hoc order left by an earlier call.
    DelOrderBy();
  }
  msrecno recno = RecNo();
  if (recno == 0 || !Go(double(recno), false)) bNeedFirstRecord = true;
  return bNeedFirstRecord ? -25 : 0;
}

// Sets the filter of one level other than 0, which belongs to SetFilter. Null or empty text leaves
// sql empty, so ReplaceFilter removes the level's node. converted is appended to, not overwritten.
msint16 tISAMFile::SetFilterEx(msint16 level, char* filterText, tString& converted) {
  const msboolean show = pDbConn->bShowWarnings;
  if (filterText && *filterText && std::strstr(filterText, kKeyMarker)) {
    pDbConn->PushZixError(-19, "tISAMFile::SetFilterEx",
                          msTr("Unsupported Key field in FilterEX."), this, show);
    return -19;
  }
  if (filterText && filterText[0] == '@') {
    pDbConn->PushZixError(-19, "tISAMFile::SetFilterEx",
                          msTr("Invalid use of SQL expression in FilterEX."), this, show);
    return -19;
  }
  if (level == 0) {
    pDbConn->PushZixError(-19, "tISAMFile::SetFilterEx", msTr("Invalid level in FilterEX."),
                          this, show);
    return -19;
  }
  msint running = 0;
  int mine = -1;
  tString old;
  for (int i = 0; i < aIsamFilterList.Count(); ++i) {
    tFilterNode* node = aIsamFilterList.Get(i);
    if (node->nLevel == level) {
      mine = i;
      old = node->sFilterExpr;
    } else {
      running += node->sFilterExpr.Len();
    }
  }
  tString sql;
  if (filterText && *filterText) {
    tFilterEngine engine(this, filterText);
    engine.GenerateSQL(sql);
    if (!engine.isFilterOk()) {
      tString text;
      text.sprintf(msTr("[WARNING] Filter Extended Error.\nExpression [%s]"), filterText);
      pDbConn->PushZixError(-19, "tISAMFile::SetFilterEx", text.Str(), this, show);
      return -19;
    }
    converted << sql;
    running += sql.Len();
  }
  if (running > kMaxFilterSize) {
    pDbConn->PushZixError(-19, "tISAMFile::SetFilterEx",
                          msTr("Total filter size TOO BIG - Over 31 KB"), this, true);
    return -19;
  }
  ReplaceFilter(level, mine, sql, old);
  return 0;
}

// Builds theIndex0 from a list of field names. If a marker is given but absent from the text, the
// order stays as it is and the result is true. An unknown name only warns: "A,X,B" without a field
// X orders by A, then by record number.
msboolean tISAMFile::SetOrderBy(char* text, const char* marker) {
  char* list = text;
  if (marker) {
    char* at = std::strstr(text, marker);
    if (!at) return true;
    list = at + std::strlen(marker);
  }
  while (*list == ' ') ++list;
  tTableDefinition* def = TableDef();
  std::vector<msint16> fields;
  bool unknown;
  if (!ReadOrderList(def, list, fields, unknown)) {
    RefuseOrderList(*this, list);
    return false;
  }
  if (unknown) pDbConn->ShowWarning("tISAMFile::SetOrderBy", OrderListMessage(list).Str());
  // The old order is freed after the new list has been read, so a refused list leaves it in place.
  delete theIndex0;
  tString name("__");
  name << TableName() << "__";
  theIndex0 = new tIndexDefinition(name.Str(), false);
  theIndex0->SetVirtual(true);
  for (msint16 no : fields) theIndex0->AddField(no);
  theIndex0->AddField(def->RecnoPos());
  pDbConn->TraceIndex(def->TableName(), theIndex0);
  pIsamCache->SetOrder(-1);
  return true;
}

void tISAMFile::DelOrderBy() {
  if (!theIndex0) return;
  delete theIndex0;
  // SetOrderBy deletes theIndex0 without testing it, so the pointer must not be left dangling
  // here.
  theIndex0 = nullptr;
  pIsamCache->SetOrder(-1);
}
