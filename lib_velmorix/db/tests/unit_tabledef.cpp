// Table definitions without a database: the record-buffer layout, name
// lookups, copies, the hash, the definition string and the information text.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "lib_base/console.h"
#include "lib_velmorix/db/tests/console_capture.h"
#include "lib_base/zixassert.h"
#include "lib_velmorix/db/dbconnection.h"
#include "lib_velmorix/db/tabledef.h"

using velmorix::tString;

namespace {

// The text of the assertion fn raises, or "" when it raises none.
std::string AssertText(const std::function<void()>& fn) {
  // Assertions are thrown as pointers to heap objects, so the handler catches a pointer and has to
  // delete it. An exception of another type passes through and fails the calling test.
  try {
    fn();
  } catch (tAssertException* e) {
    // The text is copied before its object is deleted. A null text becomes "(no text)", so it
    // can't be mistaken for the empty result that means nothing was raised.
    std::string t = e->extra ? e->extra : "(no text)";
    delete e;
    return t;
  }
  return "";
}


// The static buffer is reused by each call, but the result is a std::string copy, so two results
// can be compared in one expression. Zeroing first makes a refused definition come back as "",
// because EXPECT_TRUE records the failure and carries on.
std::string DefStr(const tTableDefinition& d) {
  static char buf[kDefStrBufferSize];
  std::memset(buf, 0, sizeof buf);
  EXPECT_TRUE(d.GetDefStr(buf));
  return buf;
}

}  // namespace

TEST(TableHash, NamesAndValues) {
  // The definition hashes its upper-cased full name.
  EXPECT_EQ(tTableDefinition("TABLE", "ENV").Hash(), 447);
  EXPECT_EQ(tTableDefinition("table", "env").Hash(), 447);
  // With an empty environment the full name is "|B", so the separator is hashed too: 124 * 31 + 66
  // = 3910, and the low nine bits give 326.
  EXPECT_EQ(tTableDefinition("B", "").Hash(), (124 * 31 + 66) & 0x1FF);
  struct {
    const char* text;
    // Each step multiplies the hash by 31 and adds the next byte, keeping nine bits: "AB" is 65 *
    // 31 + 66 = 2081, which leaves 33. Bytes count as signed, so \xC9 is -55 and gives 457, where
    // an unsigned reading would give 201.
    int hash;
  } const raw[] = {{"", 0}, {"A", 65}, {"AB", 33}, {"ENV|TABLE", 447}, {"\xC9", 457}};
  for (const auto& c : raw) EXPECT_EQ(ZIX_hashfunc(c.text), c.hash) << c.text;
  tTableDefinition d("sa1010", "Prod");
  EXPECT_STREQ(d.TableName(), "SA1010");
  EXPECT_STREQ(d.FullName(), "PROD|SA1010");
  // Only the table name and the full name are upper-cased; the environment name is returned as it
  // was passed in.
  EXPECT_STREQ(d.EnvName(), "Prod");
  EXPECT_EQ(d.Hash(), ZIX_hashfunc("PROD|SA1010"));
  // A new name is upper-cased in both names; the hash stays.
  d.SetTableName("sb2020");
  EXPECT_STREQ(d.TableName(), "SB2020");
  EXPECT_STREQ(d.FullName(), "PROD|SB2020");
  EXPECT_EQ(d.Hash(), ZIX_hashfunc("PROD|SA1010"));
}

TEST(TableDefinition, ColumnsTakeTheirPlacesInTheRecordBuffer) {
  // Each row gives what is asked for, then the type and length the definition settles on, then the
  // bytes the record buffer grows by. Reserved names override the request: R_E_C_N_O_ asked for as
  // 'C' 10 becomes 'R' 15. Numbers take 8 bytes whatever their length, while memos and
  // unregistered columns take none.
  struct {
    const char* name;
    char type;
    int len;
    bool reg;
    char wantType;
    int wantLen;
    int grows;
  } const cases[] = {
      {"A_CODE", 'C', 6, true, 'C', 6, 6},       {"R_E_C_N_O_", 'C', 10, true, 'R', 15, 8},
      {"D_E_L_E_T_", 'C', 1, true, 'C', 1, 1},   {"A_VALUE", 'N', 12, true, 'N', 12, 8},
      {"A_DATE", 'D', 8, true, 'D', 8, 8},       {"A_FLAG", 'L', 1, true, 'L', 1, 1},
      {"A_MEMO", 'M', 10, true, 'M', 10, 0},     {"A_FREE", 'C', 20, false, 'C', 20, 0},
      {"S_T_A_M_P_", 'C', 3, true, 'J', 8, 8},   {"R_E_C_D_E_L_", 'N', 3, true, 'R', 15, 8},
      {"I_N_S_D_T_", 'C', 3, false, 'J', 8, 0},  {"R_E_C_I_N_P_", 'N', 3, true, 'R', 15, 8},
  };
  tTableDefinition d("T", "E");
  int expected = 0, registered = 0;
  for (const auto& c : cases) {
    tField* f = d.AddField(c.name, c.type, c.len, 2, c.reg, true);
    EXPECT_EQ(f->Type(), c.wantType) << c.name;
    EXPECT_EQ(f->Len(), c.wantLen) << c.name;
    // The offset is compared before the row's growth is added, since a column starts where the
    // previous ones end. The first four columns start at 0, 6, 14 and 15, and the full record is
    // 56 bytes. A column that takes no space still gets the current end as its offset.
    EXPECT_EQ(f->OffSet(), expected) << c.name;
    expected += c.grows;
    registered += c.reg;
    EXPECT_EQ(d.RecLen(), expected) << c.name;
  }
  EXPECT_EQ(d.RegisteredFields(), registered);
  // These positions are column indexes in the order of the AddField calls, not byte offsets.
  // I_N_S_D_T_ is found at 10 although it is unregistered.
  EXPECT_EQ(d.RecnoPos(), 1);
  EXPECT_EQ(d.DeletePos(), 2);
  EXPECT_EQ(d.StampPos(), 8);
  EXPECT_EQ(d.RecDelPos(), 9);
  EXPECT_EQ(d.InsDtPos(), 10);
  EXPECT_EQ(d.RecInpPos(), 11);
  EXPECT_TRUE(d.HasMemo());
  EXPECT_TRUE(d.DBUsedDateTimeField());
  EXPECT_TRUE(d.IsUseRowStamp());
  EXPECT_TRUE(d.IsUseRowInsDt());
  EXPECT_EQ(d.GetField(1)->Dec(), 0);  // forced for R_E_C_N_O_
  EXPECT_EQ(d.GetField(3)->Dec(), 2);
  // Names are exact and case-sensitive.
  EXPECT_EQ(d.FindField("r_e_c_n_o_"), nullptr);
  EXPECT_EQ(d.FieldNo("R_E_C_N_O_"), 1);
  EXPECT_EQ(d.FieldNo("NOPE"), -1);
  EXPECT_EQ(d.FindField("A_MEMO"), d.GetField(6));
  // Only registered query columns are written.
  EXPECT_FALSE(d.GetField(7)->QueryField());
  EXPECT_TRUE(d.GetField(0)->QueryField());
  // Neither flag without its type; an unregistered memo sets none.
  tTableDefinition plain("P", "E");
  plain.AddField("A_CODE", 'C', 6, 0, true, true);
  // A plain 'D' date does not count as a date-time column; in the table above the flag comes with
  // the 'J' columns.
  plain.AddField("A_DATE", 'D', 8, 0, true, true);
  plain.AddField("A_MEMO", 'M', 10, 0, false, true);
  EXPECT_FALSE(plain.HasMemo());
  EXPECT_FALSE(plain.DBUsedDateTimeField());
}

TEST(TableDefinition, ConsistencyFailures) {
  tTableDefinition d("T", "E");
  d.AddField("A", 'C', 1, 0, true, true);
  EXPECT_EQ(AssertText([&] { d.AddField("X", 'Q', 1, 0, true, true); }),
            "Unexpected Registered field Type [Q] at field [X]");
  // The refused column must not be left half added: the count still shows only A.
  EXPECT_EQ(d.FieldCount(), 1);
  EXPECT_NO_THROW(d.AddField("Y", 'Q', 1, 0, false, true));  // outside the buffer: allowed
  // Y was accepted as column 1, so 2 is the first index past the end.
  EXPECT_EQ(AssertText([&] { d.GetField(2); }),
            "[FATAL ERROR] tTableDefinition::GetField - Invalid FielNo 2");
  EXPECT_NE(AssertText([&] { d.GetField(-1); }), "");
  EXPECT_NE(AssertText([&] { d.GetIndexDef(0); }), "");
  tIndexDefinition idx("I", false);
  EXPECT_NE(AssertText([&] { idx.AddField(-1); }), "");
  EXPECT_NE(AssertText([&] { idx.GetElement(0); }), "");
  tTableDefinition empty("E", "E");
  EXPECT_NE(AssertText([&] { d.UpdateTableDefinition(empty); }), "");
}

namespace {
// A definition with something in every member the string carries.
void Fill(tTableDefinition& d) {
  // Columns go in before the indexes because an index refers to them by position. Tests below rely
  // on this order, for instance A_ID at 2 and A_VALUE at 3.
  d.AddField("R_E_C_N_O_", 'N', 10, 0, true, true);
  d.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  tField* f = d.AddField("A_ID", 'C', 36, 0, true, true);
  f->SetDBType("uuid");
  f->SetAcceptNull(true);
  f->SetRTrim(true);
  f->SetCDefault(true);
  f->SetNewUUIDType(true);
  d.AddField("A_VALUE", 'N', 14, 4, true, true)->SetDBType("numeric");
  d.AddField("A_MEMO", 'M', 10, 0, true, true);
  d.AddField("A_TS", 'J', 8, 0, true, true);
  auto* i1 = new tIndexDefinition("T_IDX1", true);
  i1->SetVirtual(true);
  // The key order is A_VALUE, then R_E_C_N_O_, deliberately not the column order, so that a copy
  // or round trip that sorted the parts would be noticed.
  i1->AddField(3);
  i1->AddField(0);
  d.AddIndex(i1);
  auto* i2 = new tIndexDefinition("T_PK", false);
  i2->AddField(0);
  d.AddIndex(i2);
  d.SetMasterName("MASTER");
  d.SetAudit(true);
  d.SetAutoRecno(true);
  d.SetLargeRecno(true);
  d.SetDb2RecnoIdx(3);
  d.SetTempTable(true);
  d.SetKeepAlive(60);
  d.SetView(true);
}
}  // namespace

TEST(TableDefinition, CopiesAreUnsharedAndCarryEverything) {
  tTableDefinition d("T", "Env");
  Fill(d);
  d.SetShared(true);
  // The query flag is not part of the definition string, so the string comparison below can't
  // detect it. It is switched off here to show that a copy starts with it on again.
  d.GetField(2)->SetQueryField(false);
  tTableDefinition c(d);
  EXPECT_FALSE(c.isShared());
  EXPECT_EQ(DefStr(c), DefStr(d));  // every carried member agrees
  EXPECT_TRUE(c.GetField(2)->QueryField());
  EXPECT_TRUE(c.GetIndexDef(0)->isReverse());
  EXPECT_TRUE(c.GetIndexDef(0)->isVirtual());
  // The copy owns separate column objects, and its name lookup must lead to those rather than back
  // to the source's.
  EXPECT_NE(c.GetField(0), d.GetField(0));
  EXPECT_STREQ(c.EnvName(), "Env");
  EXPECT_EQ(c.FindField("A_TS"), c.GetField(5));

  // A refresh keeps the object and its shared flag.
  tTableDefinition fresh("T", "Env");
  fresh.AddField("R_E_C_N_O_", 'N', 10, 0, true, true);
  fresh.AddField("B_NEW", 'C', 3, 0, true, true);
  d.UpdateTableDefinition(fresh);
  EXPECT_TRUE(d.isShared());
  EXPECT_EQ(d.FieldCount(), 2);
  EXPECT_EQ(d.IndexCount(), 0);
  // The length is rebuilt from the new columns, 8 for the record number plus 3 for B_NEW.
  // Positions of columns that have gone return to -1, as a stale one would point at an unrelated
  // column.
  EXPECT_EQ(d.RecLen(), 11);
  EXPECT_EQ(d.FieldNo("B_NEW"), 1);
  EXPECT_EQ(d.FindField("A_TS"), nullptr);
  EXPECT_EQ(d.DeletePos(), -1);
}

TEST(DefinitionString, SmallestExampleHasItsExactSize) {
  tTableDefinition d("T", "ENV");
  d.AddField("A", 'C', 10, 0, true, true);
  std::string s = DefStr(d);
  // The string is hexadecimal, two digits a byte, so 202 characters carry 101 bytes.
  EXPECT_EQ(s.size(), 202u);
  EXPECT_EQ(s.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  // The table name and full name come from the string, and the name argument is overridden. The
  // environment argument survives only in EnvName, so the hash still matches the source.
  tTableDefinition r("ignored", "env2", s.c_str());
  EXPECT_STREQ(r.TableName(), "T");
  EXPECT_STREQ(r.FullName(), "ENV|T");
  EXPECT_STREQ(r.EnvName(), "env2");
  ASSERT_EQ(r.FieldCount(), 1);
  EXPECT_STREQ(r.GetField(0)->Name(), "A");
  EXPECT_EQ(r.GetField(0)->OffSet(), 0);
  EXPECT_EQ(r.GetField(0)->ListPos(), 0);
  // A definition read from a string has its query flags off, unlike one built by AddField or by
  // copying.
  EXPECT_FALSE(r.GetField(0)->query_field);
  EXPECT_EQ(r.RecnoPos(), -1);
  EXPECT_EQ(r.Hash(), d.Hash());
}

// The identity record-number mark reaches the definition a slave reads from
// the lock service; a table without it keeps the string of the format.
TEST(DefinitionString, IdentityRecordNumbersTravelWithTheDefinition) {
  tTableDefinition d("T", "ENV");
  d.AddField("A", 'C', 10, 0, true, true);
  const std::string plain = DefStr(d);
  d.SetAutoRecno(true);
  d.SetIdentityRecno(true);
  const std::string marked = DefStr(d);
  // The mark costs one byte, two digits. Readers have to accept both lengths and take a missing
  // mark as false.
  EXPECT_EQ(marked.size(), plain.size() + 2);
  EXPECT_TRUE(tTableDefinition("T", "ENV", marked.c_str()).IsIdentityRecno());
  EXPECT_FALSE(tTableDefinition("T", "ENV", plain.c_str()).IsIdentityRecno());
  EXPECT_TRUE(tTableDefinition(d).IsIdentityRecno());
}

TEST(DefinitionString, RoundTripsEveryMember) {
  tTableDefinition d("T", "Env");
  Fill(d);
  std::string s = DefStr(d);
  tTableDefinition r("T", "Env", s.c_str());
  // Writing the result out again compares all the members the string carries at once; the checks
  // below then name single ones.
  EXPECT_EQ(DefStr(r), s);
  EXPECT_FALSE(r.isShared());
  EXPECT_TRUE(r.isView());
  EXPECT_TRUE(r.isTempTable());
  EXPECT_STREQ(r.MasterName(), "MASTER");
  EXPECT_TRUE(r.GetField(2)->IsUUIDType());
  EXPECT_EQ(r.FieldNo("A_VALUE"), 3);
  EXPECT_EQ(r.GetField(3)->Dec(), 4);
  const tIndexDefinition* i = r.GetIndexDef(0);
  EXPECT_TRUE(i->isReverse());
  EXPECT_TRUE(i->isVirtual());
  ASSERT_EQ(i->Count(), 2);
  EXPECT_EQ(i->GetElement(0), 3);
  EXPECT_EQ(i->GetElement(1), 0);
  EXPECT_EQ(r.lastKeepAlive.GetStart(), d.lastKeepAlive.GetStart());
  // Lower-case digits read the same, and blanks around are trimmed.
  std::string lower = "  " + s + "  ";
  // Only the hexadecimal digits change case, so the encoded names keep theirs. The cast is needed
  // because std::tolower is undefined for negative char values.
  for (auto& ch : lower) ch = char(std::tolower(static_cast<unsigned char>(ch)));
  tTableDefinition l("T", "Env", lower.c_str());
  EXPECT_EQ(DefStr(l), s);
  // The stored UUID flag wins over what the type name says.
  tTableDefinition u("U", "E");
  u.AddField("X", 'C', 16, 0, true, true)->SetDBType("uuid");
  // Setting the type name "uuid" turned the flag on, so it is cleared afterwards. A reader that
  // derived the flag from the type name again would turn it back on.
  u.GetField(0)->SetUUIDType(false);
  tTableDefinition ur("U", "E", DefStr(u).c_str());
  EXPECT_FALSE(ur.GetField(0)->IsUUIDType());
}

TEST(DefinitionString, RefusesWhatDoesNotFit) {
  tTableDefinition d("BIG", "E");
  // 21 + name + type bytes per column: about 400 columns of 20-byte names fill it.
  char name[32];
  for (int i = 0; i < 400; ++i) {
    std::snprintf(name, sizeof name, "COLUMN_NUMBER_%06d", i);
    d.AddField(name, 'C', 1, 0, false, true);
  }
  static char buf[kDefStrBufferSize];
  // The filler shows that a refusal writes nothing: the first and last bytes must still be 'x'
  // after the call.
  std::memset(buf, 'x', sizeof buf);
  tConsoleCapture cap;
  EXPECT_FALSE(d.GetDefStr(buf));
  EXPECT_EQ(buf[0], 'x');
  EXPECT_EQ(buf[kDefStrBufferSize - 1], 'x');
  EXPECT_NE(cap.text.find("[FATAL] [tTableDefinition::GetDefStr] Table Structure String Overflow."),
            std::string::npos);
  // Just below the limit it fits.
  tTableDefinition s("S", "E");
  for (int i = 0; i < 300; ++i) {
    std::snprintf(name, sizeof name, "COLUMN_NUMBER_%06d", i);
    s.AddField(name, 'C', 1, 0, false, true);
  }
  EXPECT_TRUE(s.GetDefStr(buf));
  // The buffer was filled with 'x' beforehand, so strlen depends on the terminator GetDefStr
  // writes, which must fit inside the buffer as well.
  EXPECT_LT(std::strlen(buf), size_t(kDefStrBufferSize));
  // Two ways a string can be unreadable: a character that is no hexadecimal digit, and valid
  // digits that end before the definition is complete. The constructor raises an assertion for
  // both.
  EXPECT_NE(AssertText([] { tTableDefinition bad("B", "E", "0G"); }), "");
  EXPECT_NE(AssertText([] { tTableDefinition cut("B", "E", "0001"); }), "");
}

TEST(TableInfo, ReportsPropertiesColumnsAndIndexes) {
  tTableDefinition d("T", "Env");
  d.AddField("R_E_C_N_O_", 'N', 10, 0, true, true);
  d.AddField("A_NAME", 'C', 20, 0, false, true)->SetDBType("char");
  auto* i = new tIndexDefinition("T_1", false);
  i->AddField(1);
  i->AddField(0);
  d.AddIndex(i);
  tString text("before");
  d.GetFileInfoStr(text);
  std::string t = text.Str();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test. It
  // also shows that the report is appended to the text already there.
  EXPECT_EQ(t.rfind("before\n[TABLE DEFINITION PROPERTIES]\nTable Full Name ..........: ENV|T\n", 0),
            0u);
  // Only R_E_C_N_O_ counts towards the length; A_NAME is unregistered and adds nothing.
  EXPECT_NE(t.find("Record Buffer Length .....: 8\n"), std::string::npos);
  EXPECT_NE(t.find("Automatic RECNO Numbering : NO\n"), std::string::npos);
  EXPECT_NE(t.find("Fld [  1] Name [              A_NAME] Type [C] DBType [char] Len [ 20] Dec "
                   "[ 0] Reg [N]\n"),
            std::string::npos);
  EXPECT_NE(t.find("Idx [  0] Name [                 T_1] Fields [A_NAME,R_E_C_N_O_]\n"),
            std::string::npos);
  tTableDefinition none("N", "E");
  tString n;
  none.GetFileInfoStr(n);
  std::string nt = n.Str();
  const std::string tail = "\n[INDEX DEFINITION]\n( no indexes found )\n";
  // Without this guard a short text would make the subtraction wrap round and substr throw.
  ASSERT_GT(nt.size(), tail.size());
  EXPECT_EQ(nt.substr(nt.size() - tail.size()), tail);
}

TEST(Field, TypeRules) {
  // The last value is the number of bytes to compare: 8 for 'N' and 'R', whose values are doubles
  // whatever the declared length, and the column length for the others. A character default is a
  // quoted run of blanks as wide as the column.
  struct {
    char type;
    int len;
    const char* def;
    int cmp;
  } const cases[] = {{'C', 3, "'   '", 3}, {'N', 9, "0", 8}, {'R', 15, "0", 8}, {'L', 1, "'F'", 1},
                     {'D', 8, "'        '", 8}, {'M', 10, "", 10}, {'J', 8, "", 8}};
  for (const auto& c : cases) {
    tField f("F", c.type, c.len, 0);
    tString t;
    f.GetDefaultExpr(t);
    EXPECT_STREQ(t.Str(), c.def) << c.type;
    EXPECT_EQ(f.CmpLen(), c.cmp) << c.type;
  }
  tField u("U", 'C', 36, 0);
  u.SetDBType("UUID");
  EXPECT_TRUE(u.IsUUIDType());
  // The type name is matched without regard to case, and a later name that is no UUID leaves the
  // flag set.
  u.SetDBType("varchar");
  EXPECT_TRUE(u.IsUUIDType());
  EXPECT_STREQ(u.GetDBType(), "varchar");
  // Emptiness by type, in a record buffer.
  char rec[16] = {};
  double zero = 0, one = 1;
  tField n("N", 'N', 8, 0), c("C", 'C', 4, 0), l("L", 'L', 1, 0), m("M", 'M', 0, 0);
  std::memcpy(rec, &zero, 8);
  EXPECT_TRUE(n.IsNull(rec));
  std::memcpy(rec, &one, 8);
  EXPECT_FALSE(n.IsNull(rec));
  // Both columns look at the same byte. A single blank followed by zero bytes is a value for 'C'
  // but empty for 'L'. The memo answers false, having no bytes in the record to judge by.
  rec[8] = ' ';
  c.SetOffSet(8);
  l.SetOffSet(8);
  EXPECT_FALSE(c.IsNull(rec));
  EXPECT_TRUE(l.IsNull(rec));
  EXPECT_FALSE(m.IsNull(rec));
}

TEST(TableDefinition, KeepAliveAndSharedTemporaryNames) {
  tTableDefinition d("SH__TMP1", "E");
  EXPECT_TRUE(d.isSharedTempTable());
  EXPECT_TRUE(tTableDefinition("sh__x", "E").isSharedTempTable());  // names are upper-cased
  EXPECT_FALSE(d.IsKeepAlive());  // no time-out
  d.SetKeepAlive(60);
  tConsoleCapture cap;
  d.KeepAlive();
  EXPECT_NE(cap.text.find("[INFO] Keepalive refresh on Table SH__TMP1"), std::string::npos);
  EXPECT_TRUE(d.IsKeepAlive());
  double start = d.lastKeepAlive.GetStart();
  // With a time-out of 60 seconds, 59 is still alive and 61 is not.
  EXPECT_TRUE(d.IsKeepAliveAt(start + 59));
  EXPECT_FALSE(d.IsKeepAliveAt(start + 61));
  // Started late yesterday, read early today.
  d.lastKeepAlive.Start(86390);
  EXPECT_TRUE(d.IsKeepAliveAt(20));
  EXPECT_FALSE(d.IsKeepAliveAt(100));
  // The static check does not change case, unlike the definition, which upper-cases its name
  // first. Callers with a raw name must pass it in upper case.
  EXPECT_FALSE(tDBConnection::isSharedTempTable("sh__lower"));
  EXPECT_TRUE(tDBConnection::isSharedTempTable("SH__UPPER"));
}

TEST(DatabaseKinds, NamesBothWays) {
  struct {
    const char* name;
    eDbDatabase kind;
  } const cases[] = {{" mssql7 ", eDatabaseMSSQL}, {"postgres", eDatabasePOSTGRES},
                     {"OPENEDGE", eDatabaseOPENEDGE}, {"SYBASE", eDatabaseUNKNOW}, {"", eDatabaseUNKNOW}};
  // Blanks around the name and its case are ignored; an unlisted or empty name gives the unknown
  // kind rather than an error.
  for (const auto& c : cases) EXPECT_EQ(DBStr2Enum(c.name), c.kind) << c.name;
  EXPECT_STREQ(EnumDB2Str(0), "(UNKNOWN)");
  EXPECT_STREQ(EnumDB2Str(9), "ODBC");
  // Zero is a valid kind with its own text, while numbers outside the range get the error text on
  // both sides.
  EXPECT_STREQ(EnumDB2Str(11), "(ENUMDB2STR_ERROR)");
  EXPECT_STREQ(EnumDB2Str(-1), "(ENUMDB2STR_ERROR)");
}

TEST(SortedFields, FindOnEmptyLeavesTheIndex) {
  tSortedFields s;
  int index = 7;
  EXPECT_FALSE(s.Find("A", index));
  // A failed search on an empty list does not write the index, so a caller must test the result
  // before using it.
  EXPECT_EQ(index, 7);
}
