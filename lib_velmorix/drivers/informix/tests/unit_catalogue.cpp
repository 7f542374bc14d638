// The Informix catalogue on the scripted ODBC library: column type codes
// into fields (NOT NULL bit, lengths, SERIAL and BIGINT record numbers,
// unsupported types), the code tables, and the catalogue listing.
#include <memory>
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/informix/tests/informix_fixture.h"

using velmorix::tString;

namespace {

// The count serves as the existence test: it says 9, yet a description with 12 column rows still
// yields 12 fields. Without any answer to it the description ends before the columns are asked.
const char* const kNcols =
    "when SELECT ncols from systables where tabtype = 'T' and tabname = 't1'\n"
    "columns N SMALLINT 5\nrow 9\n";
// Used both as the scripted rule and as the expected statement, so a changed query fails on either
// side. The table name is in lower case although definitions may be named T1, and the order by
// colno fixes the order of the fields.
const char* const kColumnsQuery =
    "select colname as colname, collength, coltype, colno from systables a, syscolumns b where "
    "a.tabname = 't1' and a.tabid = b.tabid order by colno asc";

// Each row is name, collength, coltype and colno, separated by bars.
std::string Columns(const std::string& rows) {
  return std::string(kNcols) + "when " + kColumnsQuery +
         "\ncolumns COLNAME VARCHAR 128, COLLENGTH INTEGER 10, COLTYPE SMALLINT 5, COLNO "
         "SMALLINT 5\n" +
         rows;
}

// A coltype carries NOT NULL as 256 on top of the type: 269 is 256 + 13, a CHARACTER VARYING that
// refuses nulls, while 13 alone accepts them. For that type collength packs two lengths: 2580 is
// 10 * 256 + 20, so V2 is 20 long.
TEST_F(InformixTest, ColumnTypeCodesBecomeFields) {
  Open(Columns("row a1|20|269|1\nrow v2|2580|13|2\nrow lv|2048|40|3\nrow by|56|11|4\n"
               "row tx|56|12|5\nrow fl|8|3|6\nrow in|4|258|7\nrow bi|8|52|8\nrow dt|4|7|9\n"
               "row dc|4098|5|10\nrow d_e_l_e_t_|1|256|11\nrow r_e_c_n_o_|8|308|12\n"));
  tTableDefinition def("T1", "E1");
  // The unsupported column is reported on the console only as a warning, so warnings are switched
  // on and captured before the description runs.
  conn->bShowWarnings = true;
  tCapture cap;
  ASSERT_TRUE(conn->DescribeTable(&def)) << Error();
  EXPECT_EQ(Statements(), std::string("EXEC SELECT ncols from systables where tabtype = 'T' and "
                                      "tabname = 't1'\nEXEC ") +
                              kColumnsQuery + "\n");
  // In catalogue order, one entry per scripted row. Numbers get a general length of 15 whatever
  // their storage size, with 6 decimals for INTEGER and FLOAT but none for BIGINT; BYTE and TEXT
  // both become memos.
  struct {
    const char* name;
    char type;
    int len, dec;
    bool nullable;
    const char* dbtype;
  } want[] = {{"A1", 'C', 20, 0, false, "CHARACTER VARYING"},
              {"V2", 'C', 20, 0, true, "CHARACTER VARYING"},  // minimum 10, maximum 20
              {"LV", 'C', 2048, 0, true, "OPAQUE VARIABLE"},
              {"BY", 'M', 10, 0, true, "BYTE"},
              {"TX", 'M', 10, 0, true, "TEXT"},
              {"FL", 'N', 15, 6, true, "FLOAT"},
              {"IN", 'N', 15, 6, false, "INTEGER"},
              {"BI", 'N', 15, 0, true, "BIGINT"},
              {"DT", 'J', 8, 0, true, "DATE"},
              {"DC", 'X', 0, 0, true, "DECIMAL"},
              {"D_E_L_E_T_", 'C', 1, 0, false, "CHARACTER"},
              {"R_E_C_N_O_", 'R', 15, 0, false, "BIGINT"}};
  // The loop indexes want by field number, so a differing count must stop the test here.
  ASSERT_EQ(def.FieldCount(), int(std::size(want)));
  for (int i = 0; i < def.FieldCount(); ++i) {
    tField* f = def.GetField(i);
    EXPECT_STREQ(f->Name(), want[i].name);
    EXPECT_EQ(f->Type(), want[i].type) << want[i].name;
    EXPECT_EQ(f->Len(), want[i].len) << want[i].name;
    EXPECT_EQ(f->Dec(), want[i].dec) << want[i].name;
    EXPECT_EQ(bool(f->IsAcceptNull()), want[i].nullable) << want[i].name;
    EXPECT_STREQ(f->GetDBType(), want[i].dbtype) << want[i].name;
  }
  // DC stays in the definition with type X, which keeps the positions of the later fields, but it
  // is not registered.
  EXPECT_FALSE(def.GetField(9)->RegisterField());  // the unsupported column
  // The record number came as 308, which is 256 + 52: a BIGINT makes it large, and only a SERIAL
  // would make it database-numbered.
  EXPECT_TRUE(def.IsLargeRecno());
  EXPECT_FALSE(def.IsAutoRecno());
  EXPECT_NE(cap.console.find("[WARNING] (tInformixConnection::DescribeTable) Table [T1] "
                             "unsupported field [DC] type [5]."),
            std::string::npos)
      << cap.console << cap.AllLog();
}

// A description is refused when the table has no usable column, is not in the catalogue or is
// temporary; each refusal is told apart by its message or by the statements it ran.
TEST_F(InformixTest, RecordNumberKindsAndRefusedDescriptions) {
  // SERIAL: database-numbered; INTEGER: neither mark.
  struct {
    // Each code is 256 for NOT NULL plus the type: 262 gives SERIAL (6), 258 INTEGER (2) and 308
    // BIGINT (52).
    const char* code;
    bool autoRecno, large;
  } recnos[] = {{"262", true, false}, {"258", false, false}, {"308", false, true}};
  for (auto& r : recnos) {
    // The plain column a is needed, as a table with nothing but its record number would be
    // refused.
    Script(Columns(std::string("row r_e_c_n_o_|4|") + r.code + "|1\nrow a|2|13|2\n") + IfxServer());
    tTableDefinition def("t1", "E1");
    ASSERT_TRUE(Make()->Connect());
    ASSERT_TRUE(conn->DescribeTable(&def)) << r.code;
    EXPECT_EQ(bool(def.IsAutoRecno()), r.autoRecno) << r.code;
    EXPECT_EQ(bool(def.IsLargeRecno()), r.large) << r.code;
  }

  // Only control and unsupported columns: -19 with its message.
  Script(Columns("row r_e_c_n_o_|4|258|1\nrow dc|4098|5|2\n") + IfxServer());
  // The loop's last connection stays in use; only the script under it changes.
  tTableDefinition none("t1", "E1");
  EXPECT_FALSE(conn->DescribeTable(&none));
  EXPECT_NE(Error().find("Table [T1] DOES NOT HAVE ANY SUPPORTED COLUMN."), std::string::npos)
      << Error();

  // No such table (no count), or a temporary one: nothing described.
  Script(IfxServer());
  ClearJournal();
  tTableDefinition missing("t1", "E1");
  EXPECT_FALSE(conn->DescribeTable(&missing));
  EXPECT_EQ(Statements(), "EXEC SELECT ncols from systables where tabtype = 'T' and tabname = 't1'\n");
  ClearJournal();
  tTableDefinition temp("t1", "E1");
  // The mark alone ends the description, before the catalogue is asked anything.
  temp.SetTempTable(true);
  EXPECT_FALSE(conn->DescribeTable(&temp));
  EXPECT_EQ(Statements(), "");
  // A quote in the name stays inside its literal.
  tTableDefinition quoted("o'x", "E1");
  // The result does not matter here, only the text that was sent.
  conn->DescribeTable(&quoted);
  EXPECT_EQ(Statements(),
            "EXEC SELECT ncols from systables where tabtype = 'T' and tabname = 'o''x'\n");
}

// The code tables are static and need no connection; the listing only builds its text.
TEST_F(InformixTest, CodeTablesAndCatalogueListing) {
  struct {
    int code, length;
    const char* name;
    int prec, maxlen;
    bool nullable;
  } codes[] = {{269, 20, "CHARACTER VARYING", 0, 20, false},
               {13, 2580, "CHARACTER VARYING", 0, 20, true},
               {0, 30, "CHARACTER", 0, 30, true},
               {1, 2, "SMALLINT", 5, 0, true},
               {262, 4, "SERIAL", 10, 0, false},
               {5, 4098, "DECIMAL", 16, 0, true},
               {8, 3074, "MONEY", 12, 0, true},
               {52, 8, "BIGINT", 19, 0, true},
               {53, 8, "BIGSERIAL", 19, 0, true},
               {9, 0, "UNKNOWN DATA TYPE", 0, 0, true}};
  // The length means something different per type. For DECIMAL and MONEY the precision is its high
  // byte: 4098 / 256 is 16 and 3074 / 256 is 12. For CHARACTER VARYING the maximum is the low
  // byte, 20 out of 2580. Name, precision and maximum ignore the NOT NULL bit, and an unlisted
  // code such as 9 gets a name instead of an error.
  for (auto& c : codes) {
    EXPECT_STREQ(tInformixConnection::coltype(msint16(c.code)), c.name) << c.code;
    EXPECT_EQ(tInformixConnection::colnumprec(msint16(c.code), c.length), c.prec) << c.code;
    EXPECT_EQ(tInformixConnection::colmaxlen(msint16(c.code), c.length), c.maxlen) << c.code;
    EXPECT_EQ(bool(tInformixConnection::colinullable(msint16(c.code))), c.nullable) << c.code;
  }
  // This table takes the code without the NOT NULL bit: 2 gives 4, but 258 gives -1, the answer
  // also given for 12. The bit has to be removed before the call.
  struct {
    int code, odbc;
  } odbc[] = {{0, 1},   {2, 4},   {6, 4},  {3, 8},  {5, 3},  {7, 9},  {10, 11},
              {11, -4}, {43, 12}, {18, -5}, {45, -7}, {12, -1}, {258, -1}};
  for (auto& o : odbc)
    EXPECT_EQ(tInformixConnection::getODBCTypeCode(msint16(o.code)), o.odbc) << o.code;

  // Not connected on purpose: the listing is composed without a statement. It leaves out tabid up
  // to 99 and names ending in fk.
  Make();
  tString q;
  conn->GetCatalog(q);
  EXPECT_STREQ(q.Str(), "SELECT tabname FNAMF1 FROM systables WHERE tabtype = 'T' and tabname not "
                        "like '%fk' and tabid > 99 ORDER BY tabname");
}

}  // namespace

namespace {

// The trigger name travels as a bound parameter in lower case, so the statement text has no
// literal to protect. Object kinds come from several rows: padding is cut and a repeated kind is
// joined once, so "TABLE   ", INDEX and TABLE give "TABLE,INDEX".
TEST_F(InformixTest, TriggersAreBoundAndObjectKindsJoined) {
  Open("when select trigname from systriggers  where trigname = ? for read only\n"
       "columns T VARCHAR 128\nrow t1_bir\n"
       "when select distinct(object_type) from *\ncolumns O VARCHAR 30\n"
       "row TABLE   \nrow INDEX\nrow TABLE\n");
  EXPECT_TRUE(conn->isTrigger("T1_BIR"));
  EXPECT_NE(Journal().find("PARAM 1 C=1 SQL=1 't1_bir'\n"), std::string::npos) << Journal();
  tString types;
  EXPECT_TRUE(conn->GetObject("o'x", types));
  EXPECT_STREQ(types.Str(), "TABLE,INDEX");
  const std::string s = Statements();
  EXPECT_NE(s.find(") O where object_name = lower('o''x')\n"), std::string::npos) << s;
  // The new script has no rule for the object query, so no kind is found.
  Script(IfxServer());
  tString none("kept");
  EXPECT_FALSE(conn->GetObject("nothing", none));
}

}  // namespace

namespace {

// The order of the fields is what the index tests count by: A is element 0, D_E_L_E_T_ 1 and
// R_E_C_N_O_ 2, one less than their part numbers in the catalogue.
std::unique_ptr<tTableDefinition> IndexedDef() {
  auto d = std::make_unique<tTableDefinition>("T1", "E1");
  d->AddField("A", 'C', 10, 0, true, true);
  d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d->AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  return d;
}

const char* const kIndexQuery =
    "select b.idxname, b.owner, b.tabid, b.part1, b.part2, b.part3, b.part4, b.part5, b.part6, "
    "b.part7, b.part8, b.part9, b.part10, b.part11, b.part12, b.part13, b.part14, b.part15, "
    "b.part16 from informix.systables a, informix.sysindexes b where a.tabname = 't1' and "
    "b.tabid=a.tabid";

// The table's own index count and the index rows are separate answers. A row holds name, owner,
// table id and then all 16 parts, with zeros for unused ones.
std::string Indexes(const char* count, const std::string& rows) {
  std::string parts;
  for (int i = 1; i <= 16; ++i) parts += ", P" + std::to_string(i) + " SMALLINT 5";
  return std::string("when SELECT nindexes from systables where tabtype = 'T' and tabname = "
                     "'t1'\ncolumns N SMALLINT 5\nrow ") +
         count + "\nwhen " + kIndexQuery + "\ncolumns IDXNAME VARCHAR 128, OWNER VARCHAR 32, "
         "TABID INTEGER 10" + parts + "\n" + rows;
}

TEST_F(InformixTest, IndexesFromTheCatalogueParts) {
  // The record-number index (R_E_C_N_O_ and the deletion mark) is not an
  // index of the definition, nor one of the deletion mark alone; a
  // descending part counts by its column.
  Open(Indexes("3", "row t1_pk |dbuser|101|3|2|0|0|0|0|0|0|0|0|0|0|0|0|0|0\n"
                    "row t1a|dbuser|101|1|3|0|0|0|0|0|0|0|0|0|0|0|0|0|0\n"
                    "row t1d|dbuser|101|-1|0|3|0|0|0|0|0|0|0|0|0|0|0|0|0\n"
                    "row t1x|dbuser|101|2|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0\n"));
  // Parts 1|3 of t1a become elements 0 and 2. In t1d, -1 is column 1 descending, thus element 0,
  // and the zero after it ends the list, so the 3 behind it is not read. t1_pk and t1x leave no
  // index.
  auto def = IndexedDef();
  ASSERT_TRUE(conn->DescribeIndexes(def.get())) << Error();
  // No ALTER follows the two queries, because t1_pk already serves as the record-number index.
  EXPECT_EQ(Statements(), std::string("EXEC SELECT nindexes from systables where tabtype = 'T' "
                                      "and tabname = 't1'\nEXEC ") +
                              kIndexQuery + "\n");
  ASSERT_EQ(def->IndexCount(), 2);
  EXPECT_STREQ(def->GetIndexDef(0)->IndexName(), "T1A");
  ASSERT_EQ(def->GetIndexDef(0)->Count(), 2);
  EXPECT_EQ(def->GetIndexDef(0)->GetElement(0), 0);
  EXPECT_EQ(def->GetIndexDef(0)->GetElement(1), 2);
  EXPECT_STREQ(def->GetIndexDef(1)->IndexName(), "T1D");
  ASSERT_EQ(def->GetIndexDef(1)->Count(), 1);
  EXPECT_EQ(def->GetIndexDef(1)->GetElement(0), 0);

  // Without the record-number index the key is added, except on read-only
  // connections and views; a refused key leaves the description good.
  const std::string key =
      "EXEC ALTER TABLE dbuser.T1 ADD CONSTRAINT PRIMARY KEY (R_E_C_N_O_) CONSTRAINT T1_PK\n";
  // Only the writable table gets the key, whether the catalogue counts no index at all or one that
  // is not on the record number.
  struct {
    bool readOnly, view;
    const char* count;
    bool added;
  } cases[] = {{false, false, "0", true}, {true, false, "0", false}, {false, true, "0", false},
               {false, false, "1", true}};
  for (auto& c : cases) {
    Open(Indexes(c.count, "row t1a|dbuser|101|1|0|0|0|0|0|0|0|0|0|0|0|0|0|0|0\n") +
         "when ALTER TABLE*\nerror 42000 -273 No permission\n");
    conn->bReadOnlyConn = c.readOnly;
    auto d = IndexedDef();
    d->SetView(c.view);
    EXPECT_TRUE(conn->DescribeIndexes(d.get())) << Error();
    // added means attempted: the script refuses each ALTER TABLE, yet the description above still
    // has to succeed.
    EXPECT_EQ(Statements().find(key) != std::string::npos, c.added) << Statements();
    conn->bReadOnlyConn = false;
  }
}

}  // namespace
