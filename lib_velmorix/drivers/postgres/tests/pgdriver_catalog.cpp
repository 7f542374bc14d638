// Table description from the PostgreSQL catalogue, its repairs, and the
// existence tests, against tables created through psql.
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/tests/pgdriver_fixture.h"

using velmorix::tString;

// Describes tables made through psql and checks both the definition the driver fills in and what
// the description changed in the database. DescribeTable reads the columns into a
// tTableDefinition, and DescribeIndexes then adds indexes whose elements are positions in that
// same field list. Describing also repairs: a stamp trigger, a stamp column, a memo column's type
// and a lagging sequence are put right on the way, so the tests read the catalogue back with Sql
// afterwards. Driver settings are written before Connect, and a tCapture is opened before the call
// whose warnings it should catch.
class PgCatalog : public PgDriverTest {};

TEST_F(PgCatalog, EveryMappedTypeDescribesAndTheRecordNumberGetsItsKey) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  // The table starts with neither a trigger nor a primary key, so those found at the end came from
  // the two describe calls.
  Sql("CREATE TABLE every (c char(10) NOT NULL DEFAULT '          ', v varchar(60), u uuid, "
      "b bytea, t text, f float8, s int2, i int4, l int8, d date, ts timestamp, "
      "n numeric(10,2), w varchar, d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', "
      "r_e_c_n_o_ bigint NOT NULL DEFAULT 0, s_t_a_m_p_ timestamp)");
  // The same name in another schema must not mix in.
  Sql("DROP SCHEMA IF EXISTS " + schema + "_x CASCADE; CREATE SCHEMA " + schema +
      "_x; CREATE TABLE " + schema + "_x.every (stranger int)");
  tCapture cap;
  tTableDefinition def("EVERY", fx->dsn.c_str());
  ASSERT_TRUE(c->DescribeTable(&def)) << c->LastErrorText().Str();
  ASSERT_TRUE(c->DescribeIndexes(&def));
  Sql("DROP SCHEMA " + schema + "_x CASCADE");
  // Expected fields in the order of the CREATE TABLE, since they are compared by position.
  // Integers and floats alike become N 15,6, except the record number, which becomes R. A varchar
  // without a length and a numeric become X and are not register fields. Text and bytea are both
  // memos, told apart by length: 11 for text, 10 for bytea.
  struct {
    const char* name;
    char type;
    int len, dec;
    bool reg, null;
    const char* dbtype;
  } const want[] = {
      {"C", 'C', 10, 0, true, false, "bpchar"},      {"V", 'C', 60, 0, true, true, "varchar"},
      {"U", 'C', 36, 0, true, true, "uuid"},         {"B", 'M', 10, 0, true, true, "bytea"},
      {"T", 'M', 11, 0, true, true, "text"},         {"F", 'N', 15, 6, true, true, "float8"},
      {"S", 'N', 15, 6, true, true, "int2"},         {"I", 'N', 15, 6, true, true, "int4"},
      {"L", 'N', 15, 6, true, true, "int8"},         {"D", 'J', 8, 0, true, true, "date"},
      {"TS", 'J', 8, 0, true, true, "timestamp"},    {"N", 'X', 0, 0, false, true, "numeric"},
      {"W", 'X', 0, 0, false, true, "varchar"},      {"D_E_L_E_T_", 'C', 1, 0, true, false, "bpchar"},
      {"R_E_C_N_O_", 'R', 15, 0, false, false, "int8"},
      {"S_T_A_M_P_", 'J', 8, 0, false, true, "timestamp"},
  };
  // This has to stop the test, because the loop below indexes want by field number. With the other
  // schema's column mixed in there would be 17 fields against 16 entries, and the loop would read
  // past the array.
  ASSERT_EQ(def.FieldCount(), int(sizeof want / sizeof want[0]));
  for (int i = 0; i < def.FieldCount(); ++i) {
    tField* f = def.GetField(i);
    const auto& w = want[i];
    EXPECT_STREQ(f->Name(), w.name);
    EXPECT_EQ(f->Type(), w.type) << w.name;
    EXPECT_EQ(f->Len(), w.len) << w.name;
    EXPECT_EQ(f->Dec(), w.dec) << w.name;
    EXPECT_EQ(bool(f->RegisterField()), w.reg) << w.name;
    EXPECT_EQ(bool(f->IsAcceptNull()), w.null) << w.name;
    EXPECT_STREQ(f->GetDBType(), w.dbtype) << w.name;
  }
  EXPECT_TRUE(def.IsLargeRecno());
  EXPECT_TRUE(def.IsUseRowStamp());
  EXPECT_TRUE(def.GetField(0)->isCDefault());
  EXPECT_NE(cap.console.find("[WARN] [WARNING] (tPostgresConnection::DescribeTable) Table [EVERY] "
                             "unsupported field [N] type [1700].\n"),
            std::string::npos)
      << cap.console;
  // The stamp column got its trigger, the record number its key.
  EXPECT_EQ(Sql("SELECT tgname FROM pg_trigger WHERE tgrelid = 'every'::regclass"), "every_stamp");
  // The join gives one line per key column, so a single name also shows that the key covers
  // nothing but the record number.
  EXPECT_EQ(Sql("SELECT a.attname FROM pg_index x JOIN pg_attribute a ON a.attrelid = x.indrelid "
                "AND a.attnum = ANY(x.indkey) WHERE x.indrelid = 'every'::regclass AND "
                "x.indisprimary"),
            "r_e_c_n_o_");
  EXPECT_EQ(def.IndexCount(), 0);  // the key on the record number is not an index of the table
}

// Whether a table's record number takes NULL is read from the catalogue,
// whatever case the table's name is asked in.
TEST_F(PgCatalog, TheRecordNumberSaysWhetherItTakesNull) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  Sql("CREATE TABLE recno_required (r_e_c_n_o_ bigint NOT NULL)");
  Sql("CREATE TABLE recno_open (r_e_c_n_o_ bigint)");
  EXPECT_FALSE(c->RecnoAcceptNull("recno_required"));
  EXPECT_TRUE(c->RecnoAcceptNull("RECNO_OPEN"));
  // A missing table answers false, the same as a NOT NULL column, so false alone does not prove
  // that the table exists.
  EXPECT_FALSE(c->RecnoAcceptNull("no_such_table"));
  // A table that is not there has no description.
  tTableDefinition none("NO_SUCH_TABLE", fx->dsn.c_str());
  EXPECT_FALSE(c->DescribeTable(&none));
  EXPECT_EQ(none.FieldCount(), 0);
}

TEST_F(PgCatalog, IndexesAreParsedFromTheirDefinitions) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  // Four shapes of index: one on the deletion mark and record number, one ending in the deletion
  // mark, one on an expression, and one on a column whose quoted upper-case name appears in quotes
  // in the index definition.
  Sql("CREATE TABLE ix (a char(4) NOT NULL, \"B\" char(4), d_e_l_e_t_ char(1), r_e_c_n_o_ int);"
      "CREATE INDEX ix_rec ON ix (d_e_l_e_t_, r_e_c_n_o_);"
      "CREATE INDEX ix_1 ON ix (a, \"B\", d_e_l_e_t_);"
      "CREATE INDEX ix_2 ON ix (upper(a));"
      "CREATE INDEX ix_3 ON ix (\"B\")");
  tCapture cap;
  tTableDefinition def("IX", fx->dsn.c_str());
  ASSERT_TRUE(c->DescribeTable(&def));
  ASSERT_TRUE(c->DescribeIndexes(&def));
  // Flattens the indexes into one string to compare order and columns together. IX_1 gives
  // "IX_1:A,B,;" because its trailing deletion mark is not counted as an element, and IX_2 is
  // missing because upper(a) is no plain column.
  std::string got;
  for (int i = 0; i < def.IndexCount(); ++i) {
    tIndexDefinition* x = def.GetIndexDef(i);
    got += std::string(x->IndexName()) + ":";
    for (int k = 0; k < x->Count(); ++k) got += def.GetField(x->GetElement(k))->Name() + std::string(",");
    got += ";";
  }
  EXPECT_EQ(got, "IX_1:A,B,;IX_3:B,;");
  EXPECT_NE(cap.console.find("[POSTGRES] Index Definition IGNORED / INVALID -- Index IX_2 of table IX"),
            std::string::npos)
      << cap.console;
  // ix_rec is the record-number key: no primary key was added.
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_index WHERE indrelid = 'ix'::regclass AND indisprimary"),
            "0");
}

TEST_F(PgCatalog, TheSequenceFollowsTheHighestRecordNumber) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  // With the sequence at 7, the next numbers would be 8, 9 and then 10, which a row already has,
  // so it is moved to 11 and not yet called: the next number is 11 itself. At 10 and already
  // called, the next number is 11 anyway, and the sequence stays as it is.
  struct {
    int last;
    std::string after;
  } const cases[] = {{7, "11\tf"}, {10, "10\tt"}};
  for (const auto& k : cases) {
    // Explicit record numbers do not advance a serial's sequence. Rows 2500 and 10000 are deleted
    // again, which leaves 10, 3 and 4, so the highest number is 10.
    Sql("DROP TABLE IF EXISTS sq; CREATE TABLE sq (a char(1), r_e_c_n_o_ serial PRIMARY KEY);"
        "INSERT INTO sq VALUES ('x', 2500), ('y', 10), ('z', 3); DELETE FROM sq WHERE a = 'x';"
        "INSERT INTO sq VALUES ('x', 10000); DELETE FROM sq WHERE r_e_c_n_o_ = 10000;"
        "INSERT INTO sq VALUES ('w', 4)");
    Sql("UPDATE sq SET r_e_c_n_o_ = r_e_c_n_o_; SELECT setval('sq_r_e_c_n_o__seq', " +
        std::to_string(k.last) + ")");
    // The answer is the highest record number, not the number of rows, which is three here.
    EXPECT_EQ(c->GetRecCount("SQ", false), 10);
    tTableDefinition def("SQ", fx->dsn.c_str());
    ASSERT_TRUE(c->DescribeTable(&def));
    EXPECT_TRUE(def.IsAutoRecno());
    EXPECT_EQ(Sql("SELECT last_value, is_called FROM sq_r_e_c_n_o__seq"), k.after) << k.last;
  }
  Sql("CREATE TABLE em (r_e_c_n_o_ int)");
  // Zero means an empty table, while -1 means that no count could be had, so callers must keep the
  // two apart.
  EXPECT_EQ(c->GetRecCount("EM", false), 0);
  EXPECT_EQ(c->GetRecCount("NOSUCH", false), -1);
  EXPECT_EQ(c->GetRecCount("x;drop", false), -1);
}

TEST_F(PgCatalog, ExistenceTestsAndObjectKinds) {
  SetDBIniValue("POSTGRES", "ViewEnabled", "1");
  auto* c = Connect();
  ASSERT_TRUE(c);
  Sql("CREATE TABLE ex (r_e_c_n_o_ serial); CREATE INDEX ex_i ON ex(r_e_c_n_o_);"
      "CREATE VIEW exv AS SELECT * FROM ex; CREATE SEQUENCE exseq;"
      "CREATE FUNCTION exfn() RETURNS trigger AS $$ BEGIN RETURN NEW; END $$ LANGUAGE plpgsql;"
      "CREATE TRIGGER ex_tr BEFORE UPDATE ON ex FOR EACH ROW EXECUTE PROCEDURE exfn()");
  EXPECT_TRUE(c->CanOpen("EX", nullptr));
  // An empty index name asks about the table alone, as a null one does.
  EXPECT_TRUE(c->CanOpen("EXV", ""));  // views count with ViewEnabled
  EXPECT_TRUE(c->CanOpen("EX", "EX_I"));
  EXPECT_FALSE(c->CanOpen("EX", "EX_J"));
  EXPECT_FALSE(c->CanOpen("NOSUCH", nullptr));
  EXPECT_TRUE(c->isView("EXV"));
  EXPECT_FALSE(c->isView("EX"));
  EXPECT_TRUE(c->isSequence("exseq"));
  EXPECT_FALSE(c->isSequence("EXSEQ"));  // compared as given
  EXPECT_TRUE(c->isTrigger("EX_TR"));
  EXPECT_TRUE(c->isFunction("EXFN"));
  // ViewTest returns a status, where 0 is success, unlike the true or false of the tests around
  // it.
  EXPECT_EQ(c->ViewTest("EXV"), 0);
  EXPECT_EQ(c->ViewTest("NOSUCH"), kCommandFailed);
  tString kinds;
  EXPECT_TRUE(c->GetObject("EX", kinds));
  EXPECT_EQ(std::string(kinds.Str()), "TABLE");
  // PostgreSQL lets a function and a table share a name, so both kinds are reported. Their order
  // is not fixed, and either is accepted.
  Sql("CREATE FUNCTION ex() RETURNS int AS 'SELECT 1' LANGUAGE sql");
  EXPECT_TRUE(c->GetObject("ex", kinds));
  EXPECT_TRUE(kinds == "FUNCTION,TABLE" || kinds == "TABLE,FUNCTION") << kinds.Str();
  EXPECT_FALSE(c->GetObject("O'Brien", kinds));
  tString catalog;
  // GetCatalog hands back the text of a query, not its result. The query runs after zix_param is
  // created, so that table is absent because the query leaves it out, not because it came too
  // late.
  c->GetCatalog(catalog);
  Sql("CREATE TABLE zix_param (a int)");
  EXPECT_EQ(Sql(catalog.Str()), "ex\nexv");
}

TEST_F(PgCatalog, DescriptionRepairsStampColumnAndMemoTypeButNotOnReadOnly) {
  SetDBIniValue("POSTGRES", "MEMOADJUSTTYPE", "1");
  auto* ro = Connect(true);
  auto* c = Connect();
  ASSERT_TRUE(c && ro);
  const char* table =
      "CREATE TABLE rp (name char(4) NOT NULL DEFAULT '    ', notes text, "
      "d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ int NOT NULL DEFAULT 0)";
  Sql(table);
  // Backslashes in a memo are its characters, not bytea escapes.
  Sql("INSERT INTO rp (notes) VALUES ('C:\\temp \\x41 \\\\ done')");
  const std::string columns =
      "SELECT string_agg(column_name || ':' || data_type, ',' ORDER BY ordinal_position) FROM "
      "information_schema.columns WHERE table_schema = current_schema() AND table_name = 'rp'";
  // The read-only connection must go first: it has to meet the unrepaired table and leave it so.
  // After the other connection's turn, notes would already be bytea and the stamp column would be
  // there.
  for (auto* conn : {ro, c}) {
    conn->bUseRowStamp = conn->bAutoStamp = true;
    conn->bAutoInsDt = true;  // without bUseRowInsDt no insertion-date column comes
    tCapture cap;
    tTableDefinition def("RP", fx->dsn.c_str());
    ASSERT_TRUE(conn->DescribeTable(&def)) << conn->LastErrorText().Str();
    EXPECT_EQ(def.FindField("NOTES")->Len(), 11);  // this definition keeps what it read
    if (conn == ro) {
      EXPECT_EQ(Sql(columns), "name:character,notes:text,d_e_l_e_t_:character,r_e_c_n_o_:integer");
      EXPECT_FALSE(def.IsUseRowStamp());
    } else {
      EXPECT_TRUE(cap.LogHas("[WARNING] Postgres - Env " + fx->dsn +
                             " Table RP MEMO Field NOTES using TEXT type.\n"))
          << cap.AllLog();
      EXPECT_EQ(Sql(columns),
                "name:character,notes:bytea,d_e_l_e_t_:character,r_e_c_n_o_:integer,"
                "s_t_a_m_p_:timestamp without time zone");
      EXPECT_EQ(Sql("SELECT notes = convert_to('C:\\temp \\x41 \\\\ done', "
                    "current_setting('server_encoding')) FROM rp"),
                "t");
      EXPECT_TRUE(def.IsUseRowStamp());
      // No key on the record number is in this list, as DescribeTable ran without DescribeIndexes.
      // In the test of mapped types both ran, and the key was there.
      EXPECT_EQ(Sql("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE "
                    "tablename = 'rp'"),
                "rp_st");
      EXPECT_EQ(Sql("SELECT count(*) FROM pg_trigger WHERE tgname = 'rp_stamp'"), "1");
    }
  }
  // A fresh definition sees the converted column, so the memo length is now 10 instead of 11.
  tTableDefinition again("RP", fx->dsn.c_str());
  ASSERT_TRUE(c->DescribeTable(&again));
  EXPECT_EQ(again.FindField("NOTES")->Len(), 10);

  // Inside a transaction the column is not added.
  Sql("DROP TABLE rp");
  // Made anew without a stamp column, so that the description has something to add if it ignores
  // the transaction.
  Sql(table);
  ASSERT_EQ(c->StrCmtCtl(), 0);
  c->bInTransaction = true;
  // Together with bAutoInsDt, still set from the loop, this asks for the insertion-date column as
  // well, so its absence below is due to the transaction and not to a missing setting.
  c->bUseRowInsDt = true;
  tTableDefinition inTx("RP", fx->dsn.c_str());
  // Skipping the additions is no failure: the table is still described, just without the two
  // columns.
  EXPECT_TRUE(c->DescribeTable(&inTx));
  EXPECT_FALSE(inTx.IsUseRowStamp());
  EXPECT_FALSE(inTx.IsUseRowInsDt());
  EXPECT_EQ(inTx.FindField("I_N_S_D_T_"), nullptr);
  c->Rollback();
  c->bInTransaction = false;
  c->EndCmtCtl();
}
