// The cursor without a database: window arithmetic, select texts, field
// values as SQL literals, record and flag layouts, the record-number lists.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "lib_velmorix/isam/rawsql.h"
#include "lib_velmorix/isam/tests/isam_fixture.h"

using velmorix::tString;

namespace {

// Both ends are included, so Range(1000, 1149) gives 150 numbers, and a range whose end lies below
// its start gives none.
std::vector<msrecno> Range(msrecno from, msrecno to) {
  std::vector<msrecno> v;
  for (msrecno r = from; r <= to; ++r) v.push_back(r);
  return v;
}

}  // namespace

// ---- window ----------------------------------------------------------------

using Window = CursorFixture;

// Clear(true) moves the number in the current slot to slot 250 of the 500 and empties the rest:
// 12345 survives from slot 7, while the 5 left in slot 3 goes. Clear(false) drops the current
// number too and returns to slot 0.
TEST_F(Window, ClearKeepsOnlyTheCurrentRecordAtTheMiddle) {
  tCache* w = file->Cache();
  w->SetPos(3);
  w->SetRecno(5);
  w->SetPos(7);
  w->SetRecno(12345);
  w->Clear(true);
  EXPECT_EQ(w->Position(), 250);
  for (int i = 0; i < tCache::kSlots; ++i) EXPECT_EQ(w->Slot(i), i == 250 ? 12345 : 0) << i;
  w->Clear(false);
  EXPECT_EQ(w->Position(), 0);
  EXPECT_EQ(w->RecNo(), 0);
  EXPECT_EQ(w->FindRecnoPos(12345), -1);
  // Each slot holds 0 by now, yet a search for 0 answers -1: an empty slot is never reported as a
  // record found.
  EXPECT_EQ(w->FindRecnoPos(0), -1);
  // GoTop and GoBottom of the window set the position alone, so they work in an empty window as
  // well and reach its two ends, slots 0 and 499.
  w->GoTop();
  EXPECT_EQ(w->Position(), 0);
  w->GoBottom();
  EXPECT_EQ(w->Position(), 499);
}

// Room is counted from the current slot. Behind slot 400 lie 99 slots, so 150 rows are 51 short:
// the window shifts, the current record lands in slot 349 and the rows fill 350 to 499. Upwards,
// slot 10 has ten slots in front, so 40 rows push the current record to slot 40. 500 rows need the
// whole window and leave the current record no place.
TEST_F(Window, LoadsMergeBesideTheCurrentSlot) {
  struct Case {
    bool down;
    int pos;
    msrecno rows;
    int want_pos;
    int first_slot;  // slot of the lowest delivered record number
  } cases[] = {
      {true, 400, 150, 349, 350},  // moves down by 51 slots
      {true, 10, 40, 10, 11},      // fits behind the current slot
      {false, 10, 40, 40, 0},      // moves up: the current record goes to slot 40
      {false, 300, 40, 300, 260},  // fits in front
      {true, 100, 500, 0, 0},      // a full load replaces the window
      {false, 100, 500, 499, 0},
  };
  // The cases load up to 500 rows, while the fixture's cursor works with a limit of 40 when it has
  // no filter, so the limit is raised to the size of the window first.
  file->nRowCountDefault = 500;
  file->SetRowCountDefault();
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.down) + "/" + std::to_string(c.pos) + "/" +
                 std::to_string(c.rows));
    tCache* w = file->Cache();
    w->Clear(false);
    w->SetPos(c.pos);
    // 99999 lies outside the loaded range, 1000 to 1499 at most, so it can't be mistaken for a
    // delivered row when the current slot is checked afterwards.
    w->SetRecno(99999);
    // Both end marks are set before the load, so that the checks below can tell which of them the
    // load took back.
    w->SetBof(true);
    w->SetEof(true);
    std::vector<msrecno> rows = Range(1000, 1000 + c.rows - 1);
    // LoadUp fills from the current slot towards slot 0, so it takes its rows highest first, as a
    // select for the previous rows delivers them. The slots then still rise from first_slot on.
    if (!c.down) std::reverse(rows.begin(), rows.end());  // a descending select
    conn->next_rows = rows;
    // A load fetches from the statement executed last, so this call must come after next_rows is
    // set and before LoadDown or LoadUp.
    file->Stmt()->Execute("SELECT R_E_C_N_O_", "t", true, false);
    EXPECT_EQ(c.down ? w->LoadDown(0) : w->LoadUp(0), c.rows);
    EXPECT_EQ(w->Position(), c.want_pos);
    for (msrecno k = 0; k < c.rows; ++k) ASSERT_EQ(w->Slot(c.first_slot + int(k)), 1000 + k);
    // The lookup by number is checked apart from the slots: a shift has to update both, or a
    // record would be in the window and not be found there.
    for (msrecno k = 0; k < c.rows; ++k) ASSERT_EQ(w->FindRecnoPos(1000 + k), c.first_slot + int(k));
    if (c.rows < 500) {
      EXPECT_EQ(w->RecNo(), 99999);
      // A shift pushes slots out at one side. After a downward shift the window no longer begins
      // at the start of the file, so Bof is withdrawn and Eof stays; an upward shift does the
      // reverse. A load that fits leaves both marks alone.
      EXPECT_EQ(w->Bof(), !(c.down && c.want_pos != c.pos));
      EXPECT_EQ(w->Eof(), !(!c.down && c.want_pos != c.pos));
    }
  }
}

// Loads that shift the window one way and the other: every number stays
// findable where it lies, and a clear leaves no slot behind.
TEST_F(Window, ShiftedLoadsStayFindableAndAClearEmptiesThemAll) {
  // The same window takes all six loads in turn, so an entry that one shift leaves in the wrong
  // place is still there to be caught after the next.
  file->nRowCountDefault = 500;
  file->SetRowCountDefault();
  tCache* w = file->Cache();
  w->SetPos(0);
  w->SetRecno(99999);
  w->Clear(true);  // the current record alone, at the middle
  struct Load {
    bool down;
    int pos;  // the slot made current before the load
    // The loads' number ranges must not overlap. With a number in two slots, FindRecnoPos could
    // answer only one of them and the check below would fail for the other.
    msrecno from, rows;
  } loads[] = {{true, 250, 6000, 300},  // moves the window down by 51
               {true, 0, 1000, 400},    // into an empty window
               {false, 10, 2000, 30},   // moves it up by 20
               {true, 499, 3000, 20},   // down by 20
               {false, 0, 4000, 30},    // up by 30
               {true, 3, 5000, 500}};   // a full load
  for (const Load& l : loads) {
    w->SetPos(l.pos);
    std::vector<msrecno> rows = Range(l.from, l.from + l.rows - 1);
    if (!l.down) std::reverse(rows.begin(), rows.end());
    conn->next_rows = rows;
    file->Stmt()->Execute("SELECT R_E_C_N_O_", "t", true, false);
    ASSERT_EQ(l.down ? w->LoadDown(0) : w->LoadUp(0), l.rows);
    for (int i = 0; i < tCache::kSlots; ++i) {
      // Shifts and short loads can leave empty slots in the window; they hold 0 and have no
      // position to look up.
      if (w->Slot(i) > 0) {
        ASSERT_EQ(w->FindRecnoPos(w->Slot(i)), i) << "slot " << i;
      }
    }
  }
  w->SetPos(0);
  // The last load filled all 500 slots, so a clear that wiped only part of the window would leave
  // a number behind here.
  w->Clear(false);
  for (int i = 0; i < tCache::kSlots; ++i) ASSERT_EQ(w->Slot(i), 0) << i;
}

// Row limits from the settings are held between 1 and the window's 500 slots: 1000 becomes 500 and
// 0 becomes 1. Of 700 rows on offer the load then takes 500, and the last slot holds record 500.
TEST(WindowLimit, ARowLimitAboveTheWindowIsTakenAtTheWindowsEdge) {
  // The settings must be in place before the cursor is constructed, since it takes its limits from
  // them then. They are cleared right after it, so that later tests don't inherit them.
  SetDBIniValue("General", "DefaultRowCount", "1000");
  SetDBIniValue("General", "FilteredRowCount", "0");
  tCommBuffer buffer;
  tRowsConnection conn;
  tISAMFile file(&conn, MakeDef(), &buffer, 1);
  ClearDBIniValues();
  EXPECT_EQ(file.nRowCountDefault, 500);
  EXPECT_EQ(file.nRowCountFiltered, 1);
  conn.next_rows = Range(1, 700);
  file.Stmt()->Execute("SELECT R_E_C_N_O_", "t", true, false);
  file.Cache()->SetPos(0);
  EXPECT_EQ(file.Cache()->LoadDown(0), 500);
  EXPECT_EQ(file.Cache()->Slot(499), 500);
}

// ---- select texts --------------------------------------------------------------

struct SelectCase {
  const char* name;
  const char* kind;
  // Order 0 is the record number, 1 the index on A and B, 2 the index on J. The record number
  // closes the index orders as their last field.
  int order;
  bool prior;
  // How many fields of the order the key condition uses: the last one is compared with > or <,
  // those before it with =. With -1 there is no key and the select starts at an end of the file;
  // -2 is this table's own mark for an empty window.
  int upto;
  bool hide_deleted;
  // Each text becomes a filter node and reaches the select in parentheses behind an AND. Having
  // one at all also switches the row limit.
  std::vector<const char*> filters;
  const char* want;
};

// Cases print by name, so test names stay the same from build to build.
void PrintTo(const SelectCase& c, std::ostream* os) { *os << c.name; }

class SelectTexts : public CursorFixture, public ::testing::WithParamInterface<SelectCase> {};

// The whole text is compared, double blanks and trailing blanks included, so a change in how the
// pieces are joined shows even where the database would read the same SQL.
TEST_P(SelectTexts, ComposeToTheBlank) {
  const SelectCase& c = GetParam();
  // Make replaces the cursor, so it has to come before the settings below; made later it would
  // throw them away.
  Make(c.kind);
  file->TableDef()->FindField("A")->SetDBType("bpchar");
  file->ChangeIndex(c.order);
  file->SetFilterDeleted(c.hide_deleted);
  for (const char* f : c.filters) file->aIsamFilterList.Add(new tFilterNode(1, f));
  tCache* w = file->Cache();
  if (c.upto != -2) {  // -2: an empty window
    w->Clear(false);
    // After Clear(false) the position is slot 0, so 17 becomes the current record there. It is the
    // number the conditions on R_E_C_N_O_ compare with.
    w->SetRecno(17);
  }
  char* rec = file->cIsamOutputRecord;
  // The key values are taken from the output record, the row the cursor stands on. A is six
  // characters wide, so "ab" appears padded as 'ab    ', and B has two decimals, so 1.5 appears as
  // 1.50.
  Put(rec, "A", "ab");
  Put(rec, "B", 1.5);
  Put(rec, "J", "20240229");
  // With an empty window a forward select gets -1 and starts at the top, "> 0" in record-number
  // order. A backward one gets 0, which yields "< -1" and so matches no record number from 0 up.
  int upto = c.upto == -2 ? (c.prior ? 0 : -1) : c.upto;
  if (c.prior)
    file->GetSelectPrior(upto);
  else
    file->GetSelectNext(upto);
  EXPECT_EQ(Query(), c.want);
  // The limit is read after the select is composed: 40 rows without a filter, 250 with at least
  // one.
  EXPECT_EQ(file->GetRowCountLimit(), c.filters.empty() ? 40 : 250);
}

// Levels 3, 2 and 1 of the index together cover the rows behind the current one without overlap:
// same A and B with a higher record number, then same A with a higher B, then a higher A. The same
// ORDER BY in each lets the three results follow one another. Going back, the comparison and the
// directions are reversed together.
INSTANTIATE_TEST_SUITE_P(
    Cursor, SelectTexts,
    ::testing::Values(
        SelectCase{"TopInRecnoOrder", "MSSQL", 0, false, -2, false, {},
                   "SELECT R_E_C_N_O_ FROM T WHERE R_E_C_N_O_  > 0 ORDER BY R_E_C_N_O_"},
        SelectCase{"EmptyWindowBackwards", "MSSQL", 0, true, -2, false, {},
                   "SELECT R_E_C_N_O_ FROM T WHERE R_E_C_N_O_  < -1 ORDER BY R_E_C_N_O_ DESC"},
        SelectCase{"BottomInRecnoOrder", "MSSQL", 0, true, -1, false, {},
                   "SELECT R_E_C_N_O_ FROM T ORDER BY R_E_C_N_O_ DESC"},
        SelectCase{"NextAfter17DeletedHidden", "MSSQL", 0, false, 1, true, {},
                   "SELECT R_E_C_N_O_ FROM T WHERE R_E_C_N_O_  > 17 AND D_E_L_E_T_ = ' ' ORDER BY "
                   "R_E_C_N_O_"},
        SelectCase{"IndexFinestLevel", "MSSQL", 1, false, 3, false, {},
                   "SELECT R_E_C_N_O_ FROM T WHERE  A = 'ab    ' AND B = 1.50 AND R_E_C_N_O_  > 17 "
                   "ORDER BY A,B,R_E_C_N_O_"},
        SelectCase{"IndexSecondLevel", "MSSQL", 1, false, 2, false, {},
                   "SELECT R_E_C_N_O_ FROM T WHERE  A = 'ab    ' AND B  > 1.50 ORDER BY "
                   "A,B,R_E_C_N_O_"},
        SelectCase{"IndexFirstLevel", "MSSQL", 1, false, 1, false, {"F"},
                   "SELECT R_E_C_N_O_ FROM T WHERE  A  > 'ab    ' AND (F) ORDER BY A,B,R_E_C_N_O_"},
        SelectCase{"IndexPrevious", "MSSQL", 1, true, 3, false, {},
                   "SELECT R_E_C_N_O_ FROM T WHERE  A = 'ab    ' AND B = 1.50 AND R_E_C_N_O_  < 17 "
                   "ORDER BY A DESC ,B DESC ,R_E_C_N_O_ DESC "},
        SelectCase{"IndexTopWithFilters", "MSSQL", 1, false, -1, true, {"F1", "F2"},
                   "SELECT R_E_C_N_O_ FROM T WHERE D_E_L_E_T_ = ' ' AND (F1) AND (F2) ORDER BY "
                   "A,B,R_E_C_N_O_"},
        SelectCase{"PostgresCharKeyIsCast", "POSTGRES", 1, false, 3, false, {},
                   "SELECT R_E_C_N_O_ FROM T WHERE  A = CAST(('ab') AS CHAR(6)) AND B = (1.50) AND "
                   "R_E_C_N_O_  > 17 ORDER BY A,B,R_E_C_N_O_"},
        SelectCase{"PostgresDateTimeDescendingPutsDirectionBeforeNulls", "POSTGRES", 2, true, 2,
                   false, {},
                   "SELECT R_E_C_N_O_ FROM T WHERE  J = '20240229' AND R_E_C_N_O_  < 17 ORDER BY "
                   "J DESC NULLS LAST ,R_E_C_N_O_ DESC "},
        SelectCase{"PostgresDateTimeAscendingNullsFirst", "POSTGRES", 2, false, 1, false, {},
                   "SELECT R_E_C_N_O_ FROM T WHERE  J  > '20240229' ORDER BY J NULLS FIRST "
                   ",R_E_C_N_O_"}),
    [](const auto& info) { return std::string(info.param.name); });

// One cursor's ORDER BY follows its index, its direction and the
// connection's null handling from one select to the next.
TEST_F(CursorFixture, OneCursorsOrderFollowsItsIndexDirectionAndNulls) {
  Make("POSTGRES");
  // A is wrapped in coalesce only when both this mark and the connection's bFieldsAcceptNull are
  // set. The steps with acceptNull false therefore expect plain A, and B, which is not marked
  // here, stays plain even in the step that sets it.
  file->TableDef()->FindField("A")->SetAcceptNull(true);
  // Earlier orders return after a change of direction, of index or of null handling, so an ORDER
  // BY text kept from a previous select and wrongly used again would differ from the one expected.
  struct Step {
    int order;
    bool prior, acceptNull;
    const char* order_by;
  } steps[] = {
      {1, false, false, "A,B,R_E_C_N_O_"},
      {1, true, false, "A DESC ,B DESC ,R_E_C_N_O_ DESC "},
      {1, false, false, "A,B,R_E_C_N_O_"},
      {2, false, false, "J NULLS FIRST ,R_E_C_N_O_"},
      {2, true, false, "J DESC NULLS LAST ,R_E_C_N_O_ DESC "},
      {1, false, true, "coalesce(A,'      '),B,R_E_C_N_O_"},
      {1, false, false, "A,B,R_E_C_N_O_"},
      {0, false, false, "R_E_C_N_O_"},
      {1, true, false, "A DESC ,B DESC ,R_E_C_N_O_ DESC "},
  };
  for (const Step& st : steps) {
    file->ChangeIndex(st.order);
    conn->bFieldsAcceptNull = st.acceptNull;
    if (st.prior)
      file->GetSelectPrior(-1);
    else
      file->GetSelectNext(-1);
    const std::string q = Query();
    const size_t at = q.find(" ORDER BY ");
    ASSERT_NE(at, std::string::npos) << q;
    // The 10 is the length of " ORDER BY " with its blanks, so the comparison starts at the first
    // field.
    EXPECT_EQ(q.substr(at + 10), st.order_by) << "order " << st.order << (st.prior ? " back" : "");
  }
}

// An empty A with ">=" would hold for each value, so GetWhereExpr writes no condition. The deleted
// condition then has to open the WHERE itself instead of adding an AND to nothing, and without it
// the select must have no WHERE at all.
TEST_F(CursorFixture, AKeyConditionDroppedByGreaterOrEqualStillLeavesAValidWhere) {
  file->ChangeIndex(1);
  file->SetFilterDeleted(true);
  char* key = file->cIsamInputRecord;  // A starts with NUL
  // The calls append to one select text, so they must run in the order of the SQL: StartSelect
  // begins it anew, then come key, deleted condition and order.
  file->StartSelect(true, true);
  // A null parameter list asks for the values as literals in the text; with a list they become
  // markers, as in the next test.
  file->GetWhereExpr(key, 1, " >= ", false, nullptr);
  file->GetDeletedExpr(nullptr);
  file->GetOrderExpr(false);
  EXPECT_EQ(Query(), "SELECT R_E_C_N_O_ FROM T WHERE D_E_L_E_T_ = ' ' ORDER BY A,B,R_E_C_N_O_");
  file->SetFilterDeleted(false);
  file->StartSelect(true, true);
  file->GetWhereExpr(key, 1, " >= ", false, nullptr);
  file->GetOrderExpr(false);
  EXPECT_EQ(Query(), "SELECT R_E_C_N_O_ FROM T ORDER BY A,B,R_E_C_N_O_");
}

// With a parameter list the values leave the text: each ? matches the entry at the same place in
// the list, here A, B, the record number and the deleted mark. GetWhereExpr and GetDeletedExpr
// must therefore append to the same list in the order of the text.
TEST_F(CursorFixture, BoundKeyValuesBecomeMarkersAndParameters) {
  file->ChangeIndex(1);
  file->SetFilterDeleted(true);
  char* key = file->cIsamInputRecord;
  Put(key, "A", "x'y");
  Put(key, "B", 2.0);
  file->Cache()->Clear(false);
  // The record number compared at the third level comes from the window's current slot, not from
  // the key buffer, which only receives A and B here.
  file->Cache()->SetRecno(9);
  tAutoArray<tBindParam> params;
  file->StartSelect(true, true);
  file->GetWhereExpr(key, 3, " >= ", false, &params);
  file->GetDeletedExpr(&params);
  EXPECT_EQ(Query(),
            "SELECT R_E_C_N_O_ FROM T WHERE  A = ? AND B = ? AND R_E_C_N_O_  >= ? AND D_E_L_E_T_ = ?");
  ASSERT_EQ(params.Count(), 4);
  // A bound value is the bare text: the quote is neither doubled nor split, and the six-character
  // field is not padded, so the length is 3.
  EXPECT_EQ(std::string(static_cast<char*>(params.Get(0)->Content()), params.Get(0)->len), "x'y");
  // The record number is bound as text as well, so 9 arrives as the single character "9".
  EXPECT_EQ(std::string(static_cast<char*>(params.Get(2)->Content()), params.Get(2)->len), "9");
  EXPECT_EQ(std::string(static_cast<char*>(params.Get(3)->Content()), params.Get(3)->len), " ");

  // In record-number order the number is the one parameter.
  file->ChangeIndex(0);
  tAutoArray<tBindParam> byRecno;
  file->StartSelect(true, true);
  // In this order the key buffer plays no part: A and B still hold values, but the condition uses
  // the number alone.
  file->GetWhereExpr(key, 1, " > ", false, &byRecno);
  EXPECT_EQ(Query(), "SELECT R_E_C_N_O_ FROM T WHERE R_E_C_N_O_  > ?");
  ASSERT_EQ(byRecno.Count(), 1);
  EXPECT_EQ(std::string(static_cast<char*>(byRecno.Get(0)->Content()), byRecno.Get(0)->len), "9");
}

// An empty date-time key is compared with the blanks its column reads as:
// NULL would compare with no row and the walk would lose them all.
TEST_F(CursorFixture, AnEmptyDateTimeKeyComparesWithBlanks) {
  Make("POSTGRES");
  file->ChangeIndex(2);
  file->Cache()->Clear(false);
  file->Cache()->SetRecno(17);
  char* rec = file->cIsamOutputRecord;
  Put(rec, "J", " ");
  // At level 2 of the J order the date must equal the current one and the record number lie above
  // 17. FieldValues shows a blank J written as NULL, so a key condition has to treat the same
  // value differently.
  file->GetSelectNext(2);
  EXPECT_EQ(Query(),
            "SELECT R_E_C_N_O_ FROM T WHERE  J = '        ' AND R_E_C_N_O_  > 17 ORDER BY J NULLS "
            "FIRST ,R_E_C_N_O_");
}

// Padding makes 'ab' into 'ab    ' for a six-character field. The answer depends on the operator
// itself, whatever blanks surround it, and "<=" must not be taken for "<".
TEST_F(CursorFixture, OnlyALessThanKeyValueIsLeftUnpadded) {
  EXPECT_FALSE(file->PutSpacesOnWhere("< "));
  EXPECT_TRUE(file->PutSpacesOnWhere("<="));
  EXPECT_TRUE(file->PutSpacesOnWhere(" >= "));
}

// The record numbers come in blocks and a move inside the block runs no new window select. The
// test tells the two kinds of statement apart: selects of numbers, counted by selects(), and the
// read of a single record, which shows only in the total.
TEST_F(CursorFixture, NavigationRunsTheWindowSelectsOnlyAtTheWindowsEdge) {
  auto selects = [&] {
    int n = 0;
    // rfind with position 0 tests for a prefix. Record selects start with "SELECT A,B", so they
    // are not counted.
    for (auto& q : conn->ran) n += q.rfind("SELECT R_E_C_N_O_", 0) == 0;
    return n;
  };
  conn->next_rows = Range(1, 40);
  ASSERT_TRUE(file->GoTop());
  EXPECT_EQ(file->RecNo(), 1);
  // The 40 rows delivered fill the cursor's limit exactly, so the last of them can't be taken for
  // the end of the file.
  EXPECT_FALSE(file->Cache()->Eof());
  EXPECT_EQ(selects(), 1);
  size_t ran = conn->ran.size();
  // From record 1, 39 steps reach record 40, the last number loaded. It is still inside the
  // window, so only the record itself has to be read.
  ASSERT_TRUE(file->Skip(39));
  EXPECT_EQ(file->RecNo(), 40);
  EXPECT_EQ(conn->ran.size(), ran + 1);  // one record read, no window select
  EXPECT_EQ(conn->ran.back(),
            "SELECT A,B,TBL.D_E_L_E_T_,J,R_E_C_N_O_,D,L FROM T TBL WHERE TBL.R_E_C_N_O_ = 40");
  conn->next_rows = Range(41, 80);
  // Record 40 was the last number loaded, so one step more needs the second window select, which
  // continues behind it with "> 40".
  ASSERT_TRUE(file->Skip(1));
  EXPECT_EQ(file->RecNo(), 41);
  EXPECT_EQ(selects(), 2);
  std::string last;
  for (auto& q : conn->ran)
    if (q.rfind("SELECT R_E_C_N_O_", 0) == 0) last = q;
  EXPECT_EQ(last, "SELECT R_E_C_N_O_ FROM T WHERE R_E_C_N_O_  > 40 ORDER BY R_E_C_N_O_");
  // Going back inside the window needs no statement.
  ran = conn->ran.size();
  // From 41 two steps back give 39, a number from the first block: the second load was put behind
  // it and did not replace it.
  ASSERT_TRUE(file->Skip(-2));
  EXPECT_EQ(file->RecNo(), 39);
  EXPECT_EQ(selects(), 2);
  EXPECT_TRUE(file->Skip(0));
  EXPECT_FALSE(file->bof || file->eof);
  // A record in the window is reached without a statement.
  ran = conn->ran.size();
  EXPECT_TRUE(file->Go(60, false));
  // Go finds 60 among 41 to 80 and moves the position, with no record read yet. RecNo answers from
  // the window.
  EXPECT_EQ(file->RecNo(), 60);
  EXPECT_EQ(conn->ran.size(), ran);
  // A number that can't be reached leaves the cursor on no row, which is shown by bof and eof
  // being set together.
  EXPECT_FALSE(file->Go(0, false));
  EXPECT_TRUE(file->bof && file->eof);
  // A client's number no record can have finds nothing without a statement
  // (converting it to a record number would be undefined).
  for (double d : {std::nan(""), 9223372036854775808.0, 1e300, HUGE_VAL, -HUGE_VAL, -1.0}) {
    SCOPED_TRACE(d);
    ran = conn->ran.size();
    EXPECT_FALSE(file->Go(d, true));
    EXPECT_TRUE(file->bof && file->eof);
    EXPECT_EQ(conn->ran.size(), ran);
  }
}

// ---- field values ------------------------------------------------------------

struct ValueCase {
  const char* kind;  // "base" or "pg"
  const char* field;
  const char* text;  // null: number
  // Used only when text is null, since 0 is a valid number and can't itself mark an absent one.
  double number;
  // Whether a character value is filled with blanks to the width of its field: "xy" in A becomes
  // 'xy    ' or stays 'xy'.
  bool spaces;
  const char* want;
  // A refused value is written as NULL, but NULL alone does not mean refusal: a blank J gives NULL
  // with the flag down. Callers have to look at the flag.
  bool refused;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
  *os << c.kind << " " << c.field << " " << (c.text ? c.text : "(number)");
}

class FieldValues : public CursorFixture, public ::testing::WithParamInterface<ValueCase> {};

// No character of a value may close its literal. Numbers, dates and logicals are refused when they
// don't have their type's form; character values are accepted, with the quotes in them moved out
// of the literal.
TEST_P(FieldValues, AreWrittenAsLiteralsNoValueCanEnd) {
  const ValueCase& c = GetParam();
  if (std::string(c.kind) == "pg") Make("POSTGRES", true);
  char* rec = file->cIsamOutputRecord;
  if (c.text)
    Put(rec, c.field, c.text);
  else
    Put(rec, c.field, c.number);
  tAutoChar out(256, __FILE__, __LINE__);
  // The flag is lowered before the call, so that what is read afterwards belongs to this value
  // alone.
  file->bValueRefused = false;
  file->GetFieldData(file->TableDef()->FieldNo(c.field), out, rec, c.spaces, true, true);
  EXPECT_EQ(std::string(out.buf), c.want);
  EXPECT_EQ(file->bValueRefused, c.refused);
}

// Padding counts the characters of the value, not of the SQL made from it. O'Bri has 5 of A's 6
// characters, so one blank follows inside the last piece, 'Bri '. ab' has 3 and ends in the quote,
// so the missing 3 blanks become a piece of their own. On PostgreSQL the backslash leaves the
// literal as CHR(92) in the same way, while other control characters stay in it.
INSTANTIATE_TEST_SUITE_P(
    Cursor, FieldValues,
    ::testing::Values(
        ValueCase{"base", "A", "xy", 0, true, "'xy    '", false},
        ValueCase{"base", "A", "xy", 0, false, "'xy'", false},
        ValueCase{"base", "A", "", 0, false, "''", false},
        ValueCase{"base", "B", nullptr, 12.5, true, "12.50", false},
        ValueCase{"base", "B", nullptr, 2.345, true, "2.35", false},
        ValueCase{"base", "B", nullptr, -12.5, true, "-12.50", false},
        ValueCase{"base", "B", nullptr, 1234, true, "NULL", true},  // wider than N(5,2)
        // No literal stands for these; "nan" or "inf" would name a column.
        ValueCase{"base", "B", nullptr, std::nan(""), true, "NULL", true},
        ValueCase{"base", "B", nullptr, HUGE_VAL, true, "NULL", true},
        ValueCase{"base", "B", nullptr, -HUGE_VAL, true, "NULL", true},
        ValueCase{"base", "R_E_C_N_O_", nullptr, std::nan(""), true, "NULL", true},
        ValueCase{"base", "D", "20240229", 0, true, "'20240229'", false},
        ValueCase{"base", "D", " ", 0, true, "'        '", false},
        ValueCase{"base", "D", "2024'--", 0, true, "NULL", true},
        ValueCase{"base", "J", " ", 0, true, "NULL", false},
        ValueCase{"base", "J", "2024022'", 0, true, "NULL", true},
        ValueCase{"base", "L", " ", 0, true, "'F'", false},
        ValueCase{"base", "L", "T", 0, true, "'T'", false},
        ValueCase{"base", "L", "'", 0, true, "NULL", true},
        // The base form joins a quoted quote with standard concatenation.
        ValueCase{"base", "A", "O'Bri", 0, false, "'O' || '''' || 'Bri'", false},
        ValueCase{"base", "A", "ab'", 0, false, "'ab' || ''''", false},
        ValueCase{"pg", "A", "O'Bri", 0, false, "'O' || CHR(39) || 'Bri'", false},
        ValueCase{"pg", "A", "O'Bri", 0, true, "'O' || CHR(39) || 'Bri '", false},
        ValueCase{"pg", "A", "ab'", 0, false, "'ab' || CHR(39)", false},
        ValueCase{"pg", "A", "ab'", 0, true, "'ab' || CHR(39) || '   '", false},
        ValueCase{"pg", "A", "'x", 0, false, " CHR(39) || 'x'", false},
        ValueCase{"pg", "A", "a\\'", 0, false, "'a' || CHR(92) ||  CHR(39)", false},
        ValueCase{"pg", "A", "a\x01\x7f", 0, false, "'a\x01\x7f'", false}));

// A written number is refused exactly when its text would not fit the field,
// whether or not the check had to print it (B is N(5,2)).
struct tWriteChecks : tISAMFile {
  // C++ lets a protected member be named only through the derived class, but the pointer keeps the
  // type of the class that declares the member. It can therefore be called on the fixture's plain
  // tISAMFile, which is no tWriteChecks.
  static auto Check() { return &tWriteChecks::CheckWrittenValue; }
};

TEST_F(CursorFixture, AWrittenNumberIsRefusedExactlyWhenItsTextIsTooWide) {
  const auto check = tWriteChecks::Check();
  char* rec = file->cIsamOutputRecord;
  const msint16 b = file->TableDef()->FieldNo("B");
  // The values crowd around the points where rounding to two decimals can lengthen the text, such
  // as 9.99 to 10.00 and 99.99 to 100.00, on both sides of zero. The sign counts as well, hence
  // -0.0 and -0.004.
  for (double v : {0.0, -0.0, 0.004, -0.004, 9.99, 9.995, -9.999, 10.0, 99.99, 99.994, 99.995, -99.99,
                   -99.995, 100.0, 123.4, 1e300, std::nan(""), HUGE_VAL, -HUGE_VAL}) {
    SCOPED_TRACE(v);
    Put(rec, "B", v);
    tAutoChar out(256, __FILE__, __LINE__);
    file->bValueRefused = false;
    file->GetFieldData(b, out, rec, true, true, true);
    // The printing route is the reference: its verdict is saved and the flag lowered again before
    // CheckWrittenValue judges the same number. Only their agreement is tested here; the limits
    // themselves are in the FieldValues cases.
    const bool printedRefusal = file->bValueRefused;
    file->bValueRefused = false;
    (file.get()->*check)(b, rec);
    EXPECT_EQ(file->bValueRefused, printedRefusal);
  }
}

// 0.285 has no exact double, and times 100 it falls just under 28.5, yet it has to give 0.29.
// 1.4999999999999 must still round to 1, so the allowance for such errors has to stay very small.
// Negative decimals round before the point: -2 turns 1234.5678 into 1200.
TEST(RoundTest, HalvesGoAwayFromZero) {
  struct {
    double x;
    int decs;
    double want;
  } cases[] = {{2.345, 2, 2.35}, {-0.125, 2, -0.13}, {0.285, 2, 0.29}, {1.4999999999999, 0, 1},
               {12.5, 0, 13},   {-2.5, 0, -3},     {1234.5678, -2, 1200},
               // Past the double's range at that scale: the value as it is.
               {1e300, 32, 1e300}, {-1e300, 8, -1e300}, {1.7e308, 1, 1.7e308}};
  // EXPECT_DOUBLE_EQ accepts a difference in the last few bits, but an infinity from scaling 1e300
  // would not pass as 1e300.
  for (auto& c : cases) EXPECT_DOUBLE_EQ(Round(c.x, c.decs), c.want) << c.x << " " << c.decs;
}

// Semicolons and comment marks count only outside quotes, and a doubled quote stays inside its
// literal. Quotes and parentheses must be closed: the selects put a filter in parentheses of their
// own, so the ")" in "A = 1)" would close theirs.
TEST(RawSql, KeepsItsMeaningButCannotEndTheStatement) {
  struct {
    const char* text;
    bool allowed;
  } cases[] = {{"A = 1 AND B > 'x'", true},  {"A = ';--/*'", true},   {"A = 'it''s'", true},
               {"(A = 1) OR (B = 2)", true},  {"A = 1; DROP TABLE T", false},
               {"A = 1 -- rest", false},      {"A = 1 /* c */", false}, {"A = 'x", false},
               {"(A = 1", false},             {"A = 1)", false},      {"A = \"x", false}};
  for (auto& c : cases) EXPECT_EQ(RawSqlAllowed(c.text), c.allowed) << c.text;
}

// ---- wire layouts ---------------------------------------------------------------

TEST(OpenReply, DescribesRegisteredFieldsAndNumbersMemos) {
  tCommBuffer buffer;
  tRowsConnection conn;
  auto* def = new tTableDefinition("M", "ENV");
  // The names with a digit end in their place counted from 1, which is also the number a memo is
  // sent under: M2, M5 and M9 get the ids 2, 5 and 9.
  const char* names[] = {"F1", "M2", "J3", "F4", "M5", "R_E_C_N_O_", "F7", "F8", "M9"};
  const char types[] = {'C', 'M', 'J', 'N', 'M', 'R', 'L', 'D', 'M'};
  for (int i = 0; i < 9; ++i) def->AddField(names[i], types[i], types[i] == 'C' ? 4 : 8, 2, true, true);
  // The first flag is false: the field is not registered, so it counts neither in the 9 nor in the
  // bytes sent.
  def->AddField("R_E_C_D_E_L_", 'R', 15, 0, false, true);
  tISAMFile file(&conn, def, &buffer, 1);
  buffer.Reset();
  file.SendFields(&buffer);
  buffer.Rewind();
  msint16 n;
  buffer.ReadInt16(n);
  EXPECT_EQ(n, 9);
  std::string sent;
  for (int i = 0; i < n; ++i) {
    tString name;
    msbyte type;
    msint16 len, dec;
    // The four values must be read in this order for each field, even the unused ones, or the next
    // name would be read from the middle of a field.
    buffer.ReadString(name);
    buffer.ReadByte(type);
    buffer.ReadInt16(len);
    buffer.ReadInt16(dec);
    sent += std::string(name.Str()) + ":" + char(type) + " ";
  }
  // The client is told fewer types than the server knows: J goes out as D and R as N, the others
  // under their own letter.
  EXPECT_EQ(sent, "F1:C M2:M J3:D F4:N M5:M R_E_C_N_O_:N F7:L F8:D M9:M ");
  EXPECT_EQ(buffer.Remaining(), 0);  // nothing of the unregistered field
  ASSERT_EQ(file.GetBlobCount(), 3);
  EXPECT_EQ(file.blob_list.Get(0)->id, 2);
  EXPECT_EQ(file.blob_list.Get(1)->id, 5);
  EXPECT_EQ(file.blob_list.Get(2)->id, 9);
  // The id counts from 1 and field from 0, so the ninth field has id 9 and field 8.
  EXPECT_EQ(file.blob_list.Get(2)->field, 8);
}

TEST(Flags, CarryTheCountAsDoubleOrInt32ByClientBuild) {
  for (bool large : {true, false}) {
    tCommBuffer buffer;
    tRowsConnection conn;
    tISAMFile file(&conn, MakeDef(), &buffer, 1);
    buffer.SetCommLargeRecno(large);
    file.bof = false;
    file.eof = true;
    file.found = false;
    file.SetLastRec(1000);
    file.SetTableId(1);
    buffer.Reset();
    file.SendFlags(&buffer);
    // Three flag bytes and the count: 3 + 8 = 11 with a double, 3 + 4 = 7 with an int. The 4 taken
    // off is the space at the front of the buffer that comes before the data.
    EXPECT_EQ(buffer.Length() - 4, large ? 11 : 7);
    buffer.Rewind();
    msbyte b, e, f;
    buffer.ReadByte(b);
    buffer.ReadByte(e);
    buffer.ReadByte(f);
    // The flags become the digits of one number in the order bof, eof, found. Only eof is set, so
    // 010 gives 10; flags sent in another order would give 100 or 1.
    EXPECT_EQ(b * 100 + e * 10 + f, 10);
    if (large) {
      double d;
      buffer.ReadDouble(d);
      EXPECT_EQ(d, 1000);
    } else {
      msint i;
      buffer.ReadInt(i);
      EXPECT_EQ(i, 1000);
    }
  }
}

TEST(Records, ReverseOnlyNumericFieldsForAClientOfTheOtherByteOrder) {
  tCommBuffer buffer;
  buffer.InvertEndian();
  tRowsConnection conn;
  tISAMFile file(&conn, MakeDef(), &buffer, 1);
  tTableDefinition* def = file.TableDef();
  char* rec = file.cIsamOutputRecord;
  double b = 1.5, r = 7;
  // Values are copied by memcpy, since a field's offset in the record need not suit the alignment
  // of a double.
  std::memcpy(rec + def->FindField("B")->OffSet(), &b, 8);
  std::memcpy(rec + def->FindField("R_E_C_N_O_")->OffSet(), &r, 8);
  std::memcpy(rec, "abc", 3);
  file.Cache()->Clear(false);
  file.Cache()->SetRecno(7);
  buffer.Reset();
  file.SendRecord(&buffer);
  std::string frame(buffer.Buffer + 4, buffer.Length() - 4);
  // The data is the record number as a double, then the record image: 8 bytes and RecLen.
  ASSERT_EQ(int(frame.size()), 8 + def->RecLen());
  double sentRecno;
  std::memcpy(&sentRecno, frame.data(), 8);
  _ZQInvertBytes(&sentRecno, 8);
  EXPECT_EQ(sentRecno, 7);
  const char* image = frame.data() + 8;
  double sentB, sentR;
  std::memcpy(&sentB, image + def->FindField("B")->OffSet(), 8);
  std::memcpy(&sentR, image + def->FindField("R_E_C_N_O_")->OffSet(), 8);
  // R_E_C_N_O_ inside the image is compared without turning its bytes: its type is R, not N, so it
  // goes out in the server's order. The record number in front of the image and the field B are
  // reversed.
  EXPECT_EQ(sentR, 7);
  _ZQInvertBytes(&sentB, 8);
  EXPECT_EQ(sentB, 1.5);
  EXPECT_EQ(std::string(image, 3), "abc");

  // Received the same way, the numeric field comes back in the server's order.
  tCommBuffer in;
  in.InvertEndian();
  in.Reset();
  // The image goes in as it was sent, with B still reversed; turning it back is the work of
  // ReceiveRecord, which is told by the buffer's own byte order.
  in.WriteBuffer(image, def->RecLen());
  in.Rewind();
  file.ReceiveRecord(&in);
  EXPECT_FALSE(file.bRecordShort);
  double got;
  std::memcpy(&got, file.InputRecord() + def->FindField("B")->OffSet(), 8);
  EXPECT_EQ(got, 1.5);
  // A frame holding less than a record is noticed and read no further.
  tCommBuffer shortFrame;
  shortFrame.Reset();
  shortFrame.WriteBuffer("xyz", 3);
  shortFrame.Rewind();
  file.ReceiveRecord(&shortFrame);
  EXPECT_TRUE(file.bRecordShort);
  // The record received before began with "abc" and this frame with "xyz". Neither remains: the
  // input record is zeros, so a short frame can't be mixed with an older record.
  EXPECT_EQ(std::string(file.InputRecord(), 4), std::string(4, '\0'));
}

// ---- record-number lists ----------------------------------------------------------

TEST(RecnoLists, ZeroStandsForTheWholeFileAndHeldTimesAreReported) {
  // The list keeps each number once in rising order, and AddRecno answers whether the number was
  // new. An entry 0 makes FindRecno true for any number asked, while DelRecno(5) still fails
  // because 5 itself was never added. Deleting 0 empties the list.
  tRecnoList list;
  EXPECT_TRUE(list.AddRecno(9));
  EXPECT_TRUE(list.AddRecno(3));
  EXPECT_FALSE(list.AddRecno(9));
  EXPECT_FALSE(list.FindRecno(77));
  EXPECT_TRUE(list.AddRecno(0));
  EXPECT_TRUE(list.FindRecno(77));
  EXPECT_EQ(*list.Get(0), 0);
  EXPECT_EQ(*list.Get(2), 9);
  EXPECT_FALSE(list.DelRecno(5));
  EXPECT_TRUE(list.DelRecno(0));
  EXPECT_EQ(list.Count(), 0);

  tRecnoTimerList held;
  held.AddRecno(9);
  held.AddRecno(5);
  held.AddRecno(7);
  double now = tMSTimer::Now();
  // SetTakenAt goes by place, not by record number. The list has sorted 9, 5, 7 into 5, 7, 9, so
  // place 0 is record 5.
  held.SetTakenAt(0, now - 40);   // record 5
  held.SetTakenAt(1, now - 1);    // record 7
  held.SetTakenAt(2, now - 100);  // record 9
  tString one;
  // The answer is how many records were removed; the text names only those held longer than the 30
  // seconds given. Record 7 was held for 1 second, so it is removed without a word.
  EXPECT_EQ(held.DelRecnoCheckTimer(7, 30, one), 1);
  EXPECT_EQ(one, "");
  EXPECT_EQ(held.DelRecnoCheckTimer(8, 30, one), 0);
  tString report;
  // Record 0 releases what is left, 5 and 9, and both are reported, since 40 and 100 seconds are
  // above 30.
  EXPECT_EQ(held.DelRecnoCheckTimer(0, 30, report), 2);
  EXPECT_EQ(report, "Record 5 (40 s.),Record 9 (100 s.)");
  EXPECT_EQ(held.Count(), 0);

  // A record counts as held when it is, or when the table (0) is, whatever
  // numbers below 0 are held besides.
  const struct {
    std::vector<msrecno> held;
    msrecno asked;
    bool found;
  } cases[] = {
      {{}, 5, false},         {{5}, 5, true},      {{5}, 6, false},     {{0, 5}, 6, true},
      {{-3}, 6, false},       {{-3, 0}, 6, true},  {{-3, 4}, -3, true}, {{-7, -3, 4}, 0, false},
  };
  for (const auto& c : cases) {
    tRecnoTimerList list;
    for (msrecno r : c.held) list.AddRecno(r);
    EXPECT_EQ(bool(list.FindRecno(c.asked)), c.found) << c.asked << " among " << c.held.size();
  }
}

// Whatever order the records come in (appends in rising numbers, locks in
// any), the held list keeps each once, in number order, with the reading
// it was taken at.
TEST(RecordLists, HeldRecordsStayInOrderOnceEach) {
  struct tCase {
    const char* name;
    std::vector<msrecno> added;
    // One answer for each number in added, at the same place: false where the number was held
    // already, 0 included.
    std::vector<bool> answers;
    std::vector<msrecno> held;
  };
  const std::vector<tCase> cases = {
      {"rising", {1, 2, 3, 10}, {true, true, true, true}, {1, 2, 3, 10}},
      {"falling", {10, 3, 2, 1}, {true, true, true, true}, {1, 2, 3, 10}},
      {"again at the end", {4, 7, 7}, {true, true, false}, {4, 7}},
      {"again inside", {4, 7, 4, 5}, {true, true, false, true}, {4, 5, 7}},
      {"the table entry", {8, 0, 9, 0}, {true, true, true, false}, {0, 8, 9}},
  };
  for (const tCase& c : cases) {
    SCOPED_TRACE(c.name);
    tRecnoTimerList held;
    // Record r taken 100 + r seconds ago.
    const double now = tMSTimer::Now();
    // The reading is passed in instead of taken from the clock, and it differs by record, so a
    // reading left at the wrong place after an insertion would show in the report.
    for (size_t i = 0; i < c.added.size(); ++i)
      EXPECT_EQ(bool(held.AddRecno(c.added[i], now - 100.0 - double(c.added[i]))), c.answers[i]) << i;
    ASSERT_EQ(held.Count(), int(c.held.size()));
    std::string expected;
    for (int i = 0; i < held.Count(); ++i) {
      EXPECT_EQ(held.Get(i), c.held[size_t(i)]) << i;
      const msrecno r = c.held[size_t(i)];
      expected += (i ? ",Record " : "Record ") + std::to_string(r) + " (" + std::to_string(100 + r) + " s.)";
    }
    // Each reading went with its record.
    tString report;
    // With a limit of 1 second each record is overdue, as the shortest was held for 100, so the
    // report names them all. The entry 0 is counted and reported like a record.
    EXPECT_EQ(held.DelRecnoCheckTimer(0, 1, report), int(c.held.size()));
    EXPECT_EQ(std::string(report.Str()), expected);
  }
}

// ---- record select ------------------------------------------------------------------

TEST_F(CursorFixture, RecordSelectNamesJoinedFieldsAndIsComposedOnce) {
  auto* joins = new tAutoArray<tJoinInfo>();
  // In the field list "Y|Z" reads column Y under the name Z. A join without an alias of its own is
  // named by its place in the list, TBL0 for the first; the second brings its alias P.
  joins->Add(new tJoinInfo("T2", "X,Y|Z", "C", ""));
  joins->Add(new tJoinInfo("T3", "W", "C3", "P"));
  file->SetJoinList(joins);
  file->Cache()->Clear(false);
  file->Cache()->SetRecno(5);
  ASSERT_TRUE(file->GetCurrentRecord(false, false));
  EXPECT_EQ(conn->ran.back(),
            "SELECT A,B,TBL.D_E_L_E_T_,J,R_E_C_N_O_,D,L, TBL0.X, TBL0.Y AS Z,P.W FROM T TBL "
            "LEFT JOIN T2 TBL0 ON ( C AND TBL0.D_E_L_E_T_ != '*' )  LEFT JOIN T3 P ON ( C3 AND "
            " P.D_E_L_E_T_ != '*' )  WHERE TBL.R_E_C_N_O_ = 5");
  // The same record is not read again unless forced; the text is kept.
  size_t ran = conn->ran.size();
  ASSERT_TRUE(file->GetCurrentRecord(false, false));
  EXPECT_EQ(conn->ran.size(), ran);
  file->Cache()->SetRecno(6);
  ASSERT_TRUE(file->GetCurrentRecord(false, false));
  // The 24 is the length of "WHERE TBL.R_E_C_N_O_ = 6". Only the number at the end changes from
  // record to record.
  EXPECT_EQ(conn->ran.back().substr(conn->ran.back().size() - 24), "WHERE TBL.R_E_C_N_O_ = 6");
  ASSERT_TRUE(file->GetCurrentRecord(true, false));
  // Two reads were added since the count was taken: record 6 when the window moved to it, and the
  // forced read of the same record.
  EXPECT_EQ(conn->ran.size(), ran + 2);
}

// Handing back the definition or join list the cursor holds keeps it: it is
// not freed under the cursor, nor counted as a new definition.
TEST_F(CursorFixture, HandingBackTheCurrentDefinitionOrJoinListKeepsIt) {
  tTableDefinition* def = file->TableDef();
  // The generation counts changes of the definition, so it shows whether the cursor took the same
  // pointer for a new one.
  const msuint generation = file->TableDefGeneration();
  file->ReplaceTableDef(def);
  EXPECT_EQ(file->TableDefGeneration(), generation);
  EXPECT_STREQ(file->TableName(), "T");
  auto* joins = new tAutoArray<tJoinInfo>();
  joins->Add(new tJoinInfo("T2", "X", "C", ""));
  file->SetJoinList(joins);
  // The cursor owns the list given to it. Releasing the old list before looking at the new one
  // would free this very list, and the record select below would then read its joins from freed
  // memory.
  file->SetJoinList(joins);
  file->Cache()->Clear(false);
  file->Cache()->SetRecno(5);
  ASSERT_TRUE(file->GetCurrentRecord(false, false));
  EXPECT_NE(conn->ran.back().find("LEFT JOIN T2 TBL0 ON ( C"), std::string::npos) << conn->ran.back();
}

// The record select names the fields read with the record: memos are read on
// their own and fields that are not query columns are not in the table.
TEST(RecordSelect, LeavesOutMemosAndFieldsThatAreNoColumns) {
  tCommBuffer buffer;
  tRowsConnection conn;
  auto* def = new tTableDefinition("M", "ENV");
  def->AddField("A", 'C', 4, 0, true, true);
  def->AddField("MM", 'M', 10, 0, true, true);
  // With the last flag false the field is known to the cursor but is no column of the query, so
  // naming it in the select would make the database refuse the statement. MM is left out for its
  // type.
  def->AddField("X", 'C', 2, 0, true, false);
  def->AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
  tISAMFile file(&conn, def, &buffer, 1);
  file.Cache()->Clear(false);
  file.Cache()->SetRecno(5);
  ASSERT_TRUE(file.GetCurrentRecord(false, false));
  EXPECT_EQ(conn.ran.back(), "SELECT A,R_E_C_N_O_ FROM M TBL WHERE TBL.R_E_C_N_O_ = 5");
}

TEST_F(CursorFixture, AJoinWhoseNamesOrConditionCouldEndTheSelectIsDropped) {
  // A join's parts are placed bare in the select, so each one is checked. The condition "C) OR
  // (1=1" has as many opening as closing parentheses, but its first one would close the ON's own,
  // so counting the two is not enough.
  const char* bad[][4] = {{"T2; DROP TABLE T", "X", "C", ""},
                          {"T2", "X FROM T --", "C", ""},
                          {"T2", "X", "C) OR (1=1", ""},
                          {"T2", "X", "C; DELETE FROM T", ""},
                          {"T2", "X", "C", "P Q"}};
  for (auto& b : bad) {
    Make();
    auto* joins = new tAutoArray<tJoinInfo>();
    joins->Add(new tJoinInfo(b[0], b[1], b[2], b[3]));
    file->SetJoinList(joins);
    // The list is taken over as it is; it is Init that checks it and removes the join.
    file->Init(&buffer, 1);
    EXPECT_EQ(file->aFileJoinList->Count(), 0) << b[0] << " " << b[1] << " " << b[2];
  }
}

TEST_F(CursorFixture, AFieldMapReadsTheNamedKeyAndControlFieldsOnly) {
  // The index is chosen before the map, because its key fields A and B have to be read whether or
  // not the map names them. The walk takes its next key from the record.
  file->ChangeIndex(1);
  tString map("D,NOPE");
  // A name that is no field is passed over and the call still succeeds. J and L are real fields
  // but not named, so the next select leaves them out.
  EXPECT_EQ(file->SrvMap(map), 0);
  EXPECT_FALSE(file->FullMapping());
  file->Cache()->Clear(false);
  file->Cache()->SetRecno(5);
  ASSERT_TRUE(file->GetCurrentRecord(false, false));
  EXPECT_EQ(conn->ran.back(), "SELECT A,B,TBL.D_E_L_E_T_,R_E_C_N_O_,D FROM T TBL WHERE TBL.R_E_C_N_O_ = 5");
  tString all;
  // An empty map means all fields, not none.
  file->SrvMap(all);
  EXPECT_TRUE(file->FullMapping());
  ASSERT_TRUE(file->GetCurrentRecord(false, false));  // mapping changed: read again
  EXPECT_EQ(conn->ran.back(),
            "SELECT A,B,TBL.D_E_L_E_T_,J,R_E_C_N_O_,D,L FROM T TBL WHERE TBL.R_E_C_N_O_ = 5");
}

// ---- filters ---------------------------------------------------------------------

TEST_F(CursorFixture, FiltersKeepTheirLevelsAndRefuseWhatTheyCannotHold) {
  msboolean trusted = true;
  char first[] = "'A *EQ \"x\"'";
  EXPECT_EQ(file->SetFilter(first, trusted), -25);  // no current record yet
  EXPECT_TRUE(trusted);
  ASSERT_EQ(file->aIsamFilterList.Count(), 1);
  EXPECT_TRUE(file->isFilterChanged());
  file->SetFilterChanged(false);
  // The second call gets its own writable copy, so it doesn't matter what the first did to its
  // buffer. The same filter set again is no change, and the flag stays down.
  char same[] = "'A *EQ \"x\"'";
  file->SetFilter(same, trusted);
  EXPECT_FALSE(file->isFilterChanged());

  // Level 0 belongs to SetFilter alone. The higher levels take neither a key list nor raw SQL
  // behind "@", and a part that can't be translated refuses the whole text, where SetFilter puts
  // something in its place. An empty text removes the level, which undoes the second case.
  struct {
    msint16 level;
    const char* text;
    msint16 rc;
    const char* error;
  } ex[] = {{1, "'B *GT 2'", 0, nullptr},
            {2, "'A *EQ \"y\"'", 0, nullptr},
            {0, "'B *GT 2'", -19, "Invalid level in FilterEX."},
            {3, "'B *GT 2' KEYFLD(A)", -19, "Unsupported Key field in FilterEX."},
            {3, "@B > 2", -19, "Invalid use of SQL expression in FilterEX."},
            {3, "'RIGHT(A, 1) *EQ \"x\"'", -19, "Filter Extended Error."},
            {2, "", 0, nullptr}};
  for (auto& e : ex) {
    SCOPED_TRACE(e.text);
    std::string t = e.text;
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    tString converted;
    EXPECT_EQ(file->SetFilterEx(e.level, buf.data(), converted), e.rc);
    // The error is looked at only after a refusal, since the connection may still hold the text of
    // an earlier one.
    if (e.error) {
      EXPECT_NE(std::string(conn->LastErrorText().Str()).find(e.error), std::string::npos)
          << conn->LastErrorText().Str();
      EXPECT_EQ(conn->LastError(), -19);
    }
  }
  // Levels 0 and 1 remain, in the order they came.
  ASSERT_EQ(file->aIsamFilterList.Count(), 2);
  EXPECT_EQ(file->aIsamFilterList.Get(0)->nLevel, 0);
  EXPECT_EQ(file->aIsamFilterList.Get(1)->nLevel, 1);

  // The total of all levels is bounded; a refused filter changes nothing.
  std::string big = "@" + std::string(tISAMFile::kMaxFilterSize, '1') + " = 1";
  std::vector<char> buf(big.begin(), big.end());
  buf.push_back('\0');
  // The text behind "@" is the full limit plus the 4 characters of " = 1", so it is too big by
  // itself, whatever the other levels hold.
  EXPECT_EQ(file->SetFilter(buf.data(), trusted), -19);
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Total filter size TOO BIG - Over 31 KB"),
            std::string::npos);
  EXPECT_EQ(conn->LastError(), -19);
  ASSERT_EQ(file->aIsamFilterList.Count(), 2);
  EXPECT_EQ(std::string(file->aIsamFilterList.Get(0)->sFilterExpr.Str()).find("1111"),
            std::string::npos);

  // Untranslatable parts make the filter untrusted but it is still set.
  trusted = true;
  char partial[] = "'RIGHT(A, 1) *EQ \"x\" *AND B *GT 2'";
  file->SetFilter(partial, trusted);
  // The part with RIGHT can't be translated and becomes 1=1, so the SQL lets through more rows
  // than the client asked for. trusted tells the caller so, and it was set to true just before to
  // show that this call lowers it.
  EXPECT_FALSE(trusted);
  EXPECT_NE(std::string(file->aIsamFilterList.Get(0)->sFilterExpr.Str()).find("1=1"),
            std::string::npos);

  // Filters join the selects with the filtered row limit.
  file->ChangeIndex(1);
  file->GetSelectNext(-1);
  EXPECT_EQ(file->GetRowCountLimit(), 250);
  EXPECT_NE(Query().find(" WHERE ("), std::string::npos) << Query();

  // An empty text removes the level-0 filter and the ad-hoc order.
  char keys[] = "KEYFLD(B A)";
  file->SetFilter(keys, trusted);
  ASSERT_TRUE(file->theIndex0);
  // Count is one above the number of names given: KEYFLD(B A) yields 3 here and KEYFLD(A) yields 2
  // in the next test.
  EXPECT_EQ(file->theIndex0->Count(), 3);
  char none[] = "";
  trusted = true;
  file->SetFilter(none, trusted);
  EXPECT_TRUE(trusted);
  EXPECT_FALSE(file->theIndex0);
  ASSERT_EQ(file->aIsamFilterList.Count(), 1);
  EXPECT_EQ(file->aIsamFilterList.Get(0)->nLevel, 1);
}

// The key list ends the filter text, raw SQL too; the filter of a positioned
// cursor keeps its record, and an ad-hoc order leaves a chosen index alone.
TEST_F(CursorFixture, AKeyListEndsTheFilterTextAndTheRecordIsKept) {
  conn->next_rows = Range(1, 40);
  ASSERT_TRUE(file->GoTop());
  file->ChangeIndex(1);
  msboolean trusted = true;
  char raw[] = "@B > 2 KEYFLD(A)";
  // The cursor stands on record 1, so the answer is 0. In the test before, the same call without a
  // current record gave -25 although the filter was set.
  EXPECT_EQ(file->SetFilter(raw, trusted), 0);
  ASSERT_EQ(file->aIsamFilterList.Count(), 1);
  // The "@" and the blank before KEYFLD are not part of the SQL kept.
  EXPECT_EQ(std::string(file->aIsamFilterList.Get(0)->sFilterExpr.Str()), "B > 2");
  ASSERT_TRUE(file->theIndex0);
  EXPECT_EQ(file->theIndex0->Count(), 2);
  EXPECT_EQ(file->Order(), 1);
  EXPECT_EQ(file->RecNo(), 1);
  // The level-1 request hands its SQL back.
  tString converted("was: ");
  char ex[] = "'A *EQ \"y\"'";
  EXPECT_EQ(file->SetFilterEx(1, ex, converted), 0);
  // The SQL is appended to what the caller's string already holds, so a caller who wants it alone
  // must pass an empty one.
  EXPECT_EQ(std::string(converted.Str()), "was: A = 'y'");
  // Raw SQL that could end the statement is refused and changes nothing.
  char evil[] = "@1=1; DELETE FROM T";
  EXPECT_EQ(file->SetFilter(evil, trusted), -19);
  EXPECT_EQ(conn->LastError(), -19);
  EXPECT_EQ(std::string(file->aIsamFilterList.Get(0)->sFilterExpr.Str()), "B > 2");
}

// A key list with a name too long for any field is refused before anything
// changes: the client is told -19, so the cursor keeps the filter and the
// order it had.
TEST_F(CursorFixture, ARefusedKeyListLeavesTheFilterAndTheOrderAsTheyWere) {
  msboolean trusted = true;
  char set[] = "'A *EQ \"x\"' KEYFLD(B A)";
  file->SetFilter(set, trusted);
  ASSERT_EQ(file->aIsamFilterList.Count(), 1);
  ASSERT_TRUE(file->theIndex0);
  // The pointer itself is kept for comparison: an order rebuilt with the same three entries would
  // still mean that the refused call had touched it.
  tIndexDefinition* order = file->theIndex0;
  const std::string longName(tISAMFile::kMaxOrderName, 'N');
  // The long name is tried alone, behind blanks, and behind a valid name with a comma or a blank
  // between them, so its length must be checked wherever in the list it stands.
  for (const std::string& keys : {longName, "  " + longName, "B," + longName, "B " + longName}) {
    std::string t = "'A *EQ \"y\"' KEYFLD(" + keys + ")";
    SCOPED_TRACE(t);
    std::vector<char> buf(t.begin(), t.end());
    buf.push_back('\0');
    file->SetFilterChanged(false);
    EXPECT_EQ(file->SetFilter(buf.data(), trusted), -19);
    EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Invalid Field in SetOrderBy"),
              std::string::npos);
    ASSERT_EQ(file->aIsamFilterList.Count(), 1);
    EXPECT_EQ(std::string(file->aIsamFilterList.Get(0)->sFilterExpr.Str()), "A = 'x'");
    EXPECT_FALSE(file->isFilterChanged());
    ASSERT_EQ(file->theIndex0, order);
    EXPECT_EQ(order->Count(), 3);
  }
  // Behind a name that is no field the list is not read further.
  std::string t = "'A *EQ \"y\"' KEYFLD(B ZZ " + longName + ")";
  std::vector<char> buf(t.begin(), t.end());
  buf.push_back('\0');
  // Reading stops at ZZ, so the long name is never reached and can't cause -19. B, which came
  // before, remains as the order. The exact answer isn't tested, because without a current record
  // it need not be 0.
  EXPECT_NE(file->SetFilter(buf.data(), trusted), -19);
  EXPECT_EQ(std::string(file->aIsamFilterList.Get(0)->sFilterExpr.Str()), "A = 'y'");
  ASSERT_TRUE(file->theIndex0);
  EXPECT_EQ(file->theIndex0->Count(), 2);
}

// All levels together hold at most kMaxFilterSize bytes of SQL, whichever
// request brings the byte that is one too many.
TEST_F(CursorFixture, TheFiltersOfAllLevelsShareOneSizeBound) {
  tString converted;
  char other[] = "'B *GT 2'";  // "B > 2": 5 bytes at level 1
  ASSERT_EQ(file->SetFilterEx(1, other, converted), 0);
  // Level 1 already uses 5 bytes, so this is the longest text level 0 can still take; one byte
  // more gives kMaxFilterSize + 1 together.
  const msint room = tISAMFile::kMaxFilterSize - 5;
  struct {
    msint len;
    bool fits;
  } cases[] = {{room, true}, {room + 1, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.len);
    // The "@" only marks raw SQL and isn't counted, or the case of exactly room bytes would not
    // fit.
    std::string raw = "@" + std::string(size_t(c.len), '1');
    std::vector<char> buf(raw.begin(), raw.end());
    buf.push_back('\0');
    msboolean trusted = true;
    msint16 rc = file->SetFilter(buf.data(), trusted);
    // Only -19 means a refusal. A filter that was set without a current record may answer with
    // another number than 0.
    EXPECT_EQ(rc == -19, !c.fits) << rc;
    EXPECT_EQ(file->aIsamFilterList.Count(), c.fits ? 2 : 1);
    char none[] = "";
    file->SetFilter(none, trusted);
    // The same bound seen from the level-1 request.
    raw = "@" + std::string(size_t(c.len), '1');
    buf.assign(raw.begin(), raw.end());
    buf.push_back('\0');
    char clear[] = "";
    ASSERT_EQ(file->SetFilterEx(1, clear, converted), 0);
    // With level 1 cleared the longer text fits too, as it is still 4 bytes under the bound. The 5
    // bytes of level 1 below then bring the total to the limit or one above it.
    ASSERT_NE(file->SetFilter(buf.data(), trusted), -19);
    char again[] = "'B *GT 2'";
    EXPECT_EQ(file->SetFilterEx(1, again, converted), c.fits ? 0 : -19);
    EXPECT_EQ(file->aIsamFilterList.Count(), c.fits ? 2 : 1);
    file->SetFilter(none, trusted);
    // Level 1 is set again at the end, since the next case starts by counting on its 5 bytes.
    ASSERT_EQ(file->SetFilterEx(1, again, converted), 0);
  }
}

// The field is looked for inside the parentheses of a call, behind "->" and up to the first comma,
// without blanks around it. Of STR(VAL,10) only VAL remains, and of DTOS(A->DATA) only DATA.
TEST(KeyField, IsTheNameInsideCallsAndAfterAnArrow) {
  struct {
    const char* element;
    const char* name;
  } cases[] = {{"CODE", "CODE"}, {"UPPER(NAME)", "NAME"}, {"DTOS(A->DATA)", "DATA"},
               {" B ,C", "B"}, {"STR(VAL,10)", "VAL"}};
  for (auto& c : cases) {
    tString out;
    tISAMFile::GetKeyField(c.element, out);
    EXPECT_EQ(std::string(out.Str()), c.name) << c.element;
  }
}

TEST_F(CursorFixture, AStoredKeyThatCannotBeALiteralStopsTheWalkWithAnError) {
  file->ChangeIndex(2);
  file->Cache()->Clear(false);
  file->Cache()->SetRecno(17);
  Put(file->cIsamOutputRecord, "J", "2024'--");
  // Such a value would be written as NULL, which compares with no row, and the walk would seem to
  // have reached the end of the file. So GetSelect fails with an error and sends no statement.
  EXPECT_FALSE(file->GetSelect(false, false));
  EXPECT_TRUE(conn->ran.empty());
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Key value does not fit its field type."),
            std::string::npos);
}

TEST_F(CursorFixture, AKeyLongerThanTheIndexKeyIsRefused) {
  file->ChangeIndex(1);  // A C(6), B N(5,2), R_E_C_N_O_: 22 bytes, 11 characters of text
  // The 22 bytes are A's 6 and two doubles of 8, for B and the record number; a key of 23 is one
  // too many. Seek2 takes the key as text, where A has 6 characters and B 5, so 12 is one above
  // its 11.
  EXPECT_EQ(file->Seek(1, 23, false), -19);
  EXPECT_EQ(file->Seek2("abcdef123456", 12, false), -19);
  EXPECT_TRUE(conn->ran.empty());
  EXPECT_NE(std::string(conn->LastErrorText().Str()).find("Key longer than the index key."),
            std::string::npos);
  // A refused seek leaves the cursor at the end, like one that finds nothing, so the caller can't
  // go on from a row it did not ask for.
  EXPECT_TRUE(file->eof);
}
