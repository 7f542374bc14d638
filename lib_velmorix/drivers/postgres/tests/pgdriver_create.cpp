// Tables created through the PostgreSQL driver, as the catalogue then sees
// them: types, nullability and defaults, the record-number key, temporary
// tables, the stamp trigger and the statements around them.
#include <string>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/tests/pgdriver_fixture.h"

using velmorix::tString;

// Builds a tTableDefinition, has GetCreateTable turn it into a statement, runs that on the
// driver's connection and compares what the server's catalogue then says. AfterCreateTable follows
// where indexes or the stamp trigger are checked, and DescribeTable reads some tables back into a
// fresh definition. Permanent tables are inspected through psql, but temporary ones through the
// creating connection, since their rows are out of reach for other sessions. Options come from ini
// values set before Connect or from setters called before GetCreateTable. The last test needs no
// connection and checks generated text and error classification.
class PgCreate : public PgDriverTest {
 protected:
  // Column name, type, nullability and default as the catalogue has them.
  std::string Columns(const std::string& table) {
    // Joining text with a null gives null, so each nullable part is wrapped in coalesce: types
    // without a length print none, and a missing default prints as "-". Each column becomes one
    // line, in table order.
    return Sql("SELECT column_name || ' ' || data_type || coalesce('(' || character_maximum_length "
               "|| ')', '') || ' ' || is_nullable || ' ' || coalesce(column_default, '-') FROM "
               "information_schema.columns WHERE table_schema = current_schema() AND table_name "
               "= '" + table + "' ORDER BY ordinal_position");
  }
};

TEST_F(PgCreate, PermanentTablesGetTheSystemDefaults) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  tTableDefinition def("MADE", fx->dsn.c_str());
  def.AddField("NAME", 'C', 10, 0, true, true);
  def.AddField("LONGC", 'C', 300, 0, true, true);
  def.AddField("FLAG", 'L', 1, 0, true, true);
  def.AddField("AMT", 'N', 10, 2, true, true);
  def.AddField("DT", 'D', 8, 0, true, true);
  def.AddField("WHEN_", 'J', 8, 0, true, true);
  // The length of a memo field picks its type: with the default settings 10 becomes bytea, and 11
  // in the next field becomes text.
  def.AddField("NOTES", 'M', 10, 0, true, true);
  def.AddField("TXT", 'M', 11, 0, true, true);
  def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  tString q;
  c->GetCreateTable(&def, q);
  ASSERT_TRUE(Run(c, q.Str())) << q.Str() << c->LastErrorText().Str();
  // Defaults follow the field type: blanks for characters and dates, 'F' for the logical, 0.0 for
  // the number. The blank default stops at 252 characters, so the 300 wide column has a shorter
  // literal than its width. Timestamps and memos stay nullable without a default.
  EXPECT_EQ(Columns("made"),
            "name character(10) NO '          '::bpchar\n"
            "longc character(300) NO '" + std::string(252, ' ') + "'::bpchar\n"
            "flag character(1) NO 'F'::bpchar\n"
            "amt double precision NO 0.0\n"
            "dt character(8) NO '        '::bpchar\n"
            "when_ timestamp without time zone YES -\n"
            "notes bytea YES -\n"
            "txt text YES -\n"
            "d_e_l_e_t_ character(1) NO ' '::bpchar\n"
            "r_e_c_n_o_ integer NO 0");
  EXPECT_EQ(Sql("SELECT conname || ' ' || contype::text FROM pg_constraint WHERE conrelid = "
                "'made'::regclass"),
            "made_pk p");
  // The definition used for creating answers with the server's type names as well.
  EXPECT_STREQ(def.GetField(0)->GetDBType(), "char");
  EXPECT_STREQ(def.GetField(6)->GetDBType(), "bytea");
  EXPECT_EQ(c->AfterCreateTable(&def), 0);

  // Described again: what was created reads back as the same definition.
  tTableDefinition back("MADE", fx->dsn.c_str());
  ASSERT_TRUE(c->DescribeTable(&back));
  EXPECT_EQ(back.FieldCount(), def.FieldCount());
  // The key is a plain integer with default 0, with no sequence behind it, so the definition read
  // back must not claim automatic numbering.
  EXPECT_FALSE(back.IsAutoRecno());
  // The lengths 10 and 11 tell the bytea memo from the text memo after the round trip.
  EXPECT_EQ(back.GetField(6)->Len(), 10);
  EXPECT_EQ(back.GetField(7)->Len(), 11);
}

TEST_F(PgCreate, InsertionDateAndUuidColumnsFillThemselves) {
  // The extension's generator, in the test's schema: the extension itself is
  // in whichever schema first created it.
  Sql("CREATE FUNCTION uuid_generate_v4() RETURNS uuid AS 'SELECT gen_random_uuid()' LANGUAGE sql");
  // The table space must be set before the connection is made; it then ends the create statement.
  SetDBIniValue("POSTGRES", "TableSpace", "pg_default");
  auto* c = Connect();
  ASSERT_TRUE(c);
  // The connection is told the UUID columns by name, so this has to come before GetCreateTable.
  // NUID is also marked on its field below.
  c->SetUUIDFields("UID");
  c->SetUUIDFields_NC("UIDNC");
  c->SetNewUUIDFieldsPK("NUID");
  tTableDefinition def("FILLED", fx->dsn.c_str());
  def.AddField("NAME", 'C', 10, 0, true, true);
  def.AddField("UID", 'C', 36, 0, true, true);
  def.AddField("UIDNC", 'C', 36, 0, true, true);
  def.AddField("NUID", 'C', 16, 0, true, true);
  def.FindField("NUID")->SetNewUUIDType(true);
  def.AddField("I_N_S_D_T_", 'J', 8, 0, false, true);
  def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  tString q;
  c->GetCreateTable(&def, q);
  EXPECT_TRUE(std::string(q.Str()).ends_with(" TABLESPACE pg_default")) << q.Str();
  ASSERT_TRUE(Run(c, q.Str())) << q.Str() << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT string_agg(column_name || ' ' || data_type || ' ' || is_nullable, ',' "
                "ORDER BY ordinal_position) FROM information_schema.columns WHERE table_schema = "
                "current_schema() AND table_name = 'filled' AND column_name <> 'name' AND "
                "column_name <> 'r_e_c_n_o_'"),
            "uid uuid YES,uidnc uuid YES,nuid character NO,i_n_s_d_t_ timestamp without time zone YES");
  EXPECT_EQ(c->AfterCreateTable(&def), 0) << c->LastErrorText().Str();
  // Besides the primary key there is one index for each of the three UUID columns, looked up once
  // AfterCreateTable has run.
  EXPECT_EQ(Sql("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE "
                "schemaname = current_schema() AND tablename = 'filled'"),
            "filled_nuid_uuid,filled_pk,filled_uid_uuid,filled_uidnc_uuid");
  // Only the name and the record number are given, so whatever the other columns hold comes from
  // their defaults.
  Sql("INSERT INTO filled (name, r_e_c_n_o_) VALUES ('a', 1), ('b', 2)");
  // For two rows the expected 2, 0, 2, 2 means: two different uid values, no uidnc at all since
  // count skips nulls, two different nuid values of 16 upper-case hex digits, and two insertion
  // dates within the last hour. The date column has no time zone, so it is compared with the
  // current time in UTC.
  EXPECT_EQ(Sql("SELECT count(DISTINCT uid), count(uidnc), count(DISTINCT nuid) FILTER (WHERE nuid ~ "
                "'^[0-9A-F]{16}$'), count(*) FILTER (WHERE i_n_s_d_t_ > timezone('utc', now()) - "
                "interval '1 hour') FROM filled"),
            "2\t0\t2\t2");
}

TEST_F(PgCreate, TrimmedStringsAndNullableColumns) {
  // Trimming turns the character columns into varchar, and accepting nulls makes them nullable
  // without a default. The d_e_l_e_t_ column is the exception and keeps NOT NULL with its one
  // blank.
  SetDBIniValue("POSTGRES", "TrimRightSpace", "1");
  SetDBIniValue("POSTGRES", "AcceptNullContent", "1");
  // With this off, a memo of length 10 becomes text, where the default settings give bytea.
  SetDBIniValue("POSTGRES", "MemoAsByte", "0");
  auto* c = Connect();
  ASSERT_TRUE(c);
  tTableDefinition def("TRIMMED", fx->dsn.c_str());
  def.AddField("NAME", 'C', 300, 0, true, true);
  def.AddField("NOTES", 'M', 10, 0, true, true);
  def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  tString q;
  c->GetCreateTable(&def, q);
  ASSERT_TRUE(Run(c, q.Str())) << q.Str();
  EXPECT_EQ(Columns("trimmed"),
            "name character varying(300) YES -\n"
            "notes text YES -\n"
            "d_e_l_e_t_ character varying(1) NO ' '::character varying\n"
            "r_e_c_n_o_ integer NO 0");
  // A not-null column with a one-blank default reads back right-trimmed.
  Sql("ALTER TABLE trimmed ADD other char(5) NOT NULL DEFAULT ' '");
  tTableDefinition back("TRIMMED", fx->dsn.c_str());
  ASSERT_TRUE(c->DescribeTable(&back));
  EXPECT_TRUE(back.FindField("OTHER")->GetRTrim());
  EXPECT_TRUE(back.FindField("NAME")->GetRTrim());
}

TEST_F(PgCreate, TemporaryTablesNumberTheirOwnRecords) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  tString name("tt");
  ASSERT_TRUE(c->GetTempSGDBTableName(name));
  // The connection's ApplicationId ends the name, which keeps the temporary tables of different
  // sessions apart.
  EXPECT_EQ(std::string(name.Str()), "TMPTT_" + std::string(c->ApplicationId.Str()));
  tTableDefinition def(name.Str(), fx->dsn.c_str());
  def.SetTempTable(true);
  def.AddField("NAME", 'C', 10, 0, true, true);
  def.AddField("NOTES", 'M', 10, 0, true, true);
  def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  tString q;
  c->GetCreateTable(&def, q);
  // The rows have to outlive a commit, or the table would be emptied between statements that
  // commit on their own.
  EXPECT_NE(std::string(q.Str()).find(" ON COMMIT PRESERVE ROWS"), std::string::npos);
  ASSERT_TRUE(Run(c, q.Str())) << q.Str();
  // PostgreSQL folds unquoted names to lower case, so the catalogue has to be searched with this
  // spelling and not with the upper-case one from above.
  std::string t = "tmptt_" + std::string(c->ApplicationId.Str());
  EXPECT_EQ(One(c, "SELECT relpersistence FROM pg_class WHERE relname = '" + t + "'"), "t");
  EXPECT_EQ(One(c, "SELECT column_default FROM information_schema.columns WHERE table_name = '" +
                       t + "' AND column_name = 'name'"),
            "'          '::bpchar");
  // The record number is left out on purpose: the table supplies it, and GetInsertedRecno must
  // then report 1 here and 2 after the next insert.
  ASSERT_TRUE(Run(c, "INSERT INTO " + t + " (name) VALUES ('a')"));
  // Clearing first makes sure that the LastError check below speaks for GetInsertedRecno alone.
  c->ClearError();
  EXPECT_EQ(c->GetInsertedRecno(nullptr, &def), 1);
  EXPECT_EQ(c->LastError(), 0) << c->LastErrorText().Str();
  ASSERT_TRUE(Run(c, "INSERT INTO " + t + " (name) VALUES ('b')"));
  EXPECT_EQ(c->GetInsertedRecno(nullptr, &def), 2);
  tTableDefinition none("NOSERIAL", fx->dsn.c_str());
  // A plain int column has no sequence to ask, so the call has to answer below 1 and set the
  // error.
  Sql("CREATE TABLE noserial (r_e_c_n_o_ int)");
  tCapture cap;
  EXPECT_LT(c->GetInsertedRecno(nullptr, &none), 1);
  EXPECT_EQ(c->LastError(), kCommandFailed);
  EXPECT_NE(std::string(c->LastErrorText().Str()).find("Failed to retrieve last inserted record number"),
            std::string::npos)
      << c->LastErrorText().Str();

  struct {
    const char* in;
    const char* out;
  } const idx[] = {{"#IDX1", "TMPIDX1"}, {"idx1", "TMPIDX1"}};
  // A leading "#" is dropped, the rest is upper-cased and TMP goes in front, so both spellings
  // give TMPIDX1. Unlike table names, index names get no ApplicationId.
  for (const auto& k : idx) {
    tString n(k.in);
    EXPECT_TRUE(c->GetTempSGDBIndexName(n));
    EXPECT_EQ(std::string(n.Str()), k.out);
  }
}

TEST_F(PgCreate, StampTriggerSetsTheStampAndGoesAgain) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  tTableDefinition def("ST", fx->dsn.c_str());
  def.AddField("NAME", 'C', 10, 0, true, true);
  def.AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
  def.AddField("R_E_C_N_O_", 'R', 15, 0, false, true);
  tString q;
  c->GetCreateTable(&def, q);
  ASSERT_TRUE(Run(c, q.Str())) << q.Str();
  EXPECT_EQ(c->AfterCreateTable(&def), 0) << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT indexname FROM pg_indexes WHERE tablename = 'st' ORDER BY 1"),
            "st_pk\nst_st");
  // The update writes a null on purpose: a stamp that is set afterwards can only come from the
  // trigger.
  Sql("INSERT INTO st (name, r_e_c_n_o_) VALUES ('a', 1); UPDATE st SET s_t_a_m_p_ = NULL");
  EXPECT_EQ(Sql("SELECT s_t_a_m_p_ IS NOT NULL FROM st"), "t");
  EXPECT_TRUE(c->DisableTrigger("ST", "ST_STAMP", "test"));
  // The same update with the trigger disabled leaves the null in place, which shows that nothing
  // else fills the column.
  Sql("UPDATE st SET s_t_a_m_p_ = NULL");
  EXPECT_EQ(Sql("SELECT s_t_a_m_p_ IS NULL FROM st"), "t");
  EXPECT_TRUE(c->EnableTrigger("ST", "ST_STAMP", "test"));
  // The trigger name must be a plain identifier; one with a second statement attached is refused
  // with false.
  EXPECT_FALSE(c->EnableTrigger("ST", "ST_STAMP; DROP TABLE st", "test"));
  // Dropping takes the trigger and its function st_fn_stamp with it, as the two counts below
  // check.
  EXPECT_TRUE(c->DropStampTrigger("ST", "test"));
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_trigger WHERE tgname = 'st_stamp'"), "0");
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_proc WHERE proname = 'st_fn_stamp'"), "0");
  EXPECT_TRUE(c->DropStampTrigger("ST", "test"));  // nothing left to drop
  // A name that is no identifier never reaches the plpgsql body.
  EXPECT_EQ(c->CreateStampTrigger("st() returns trigger as $$ begin end $$ language plpgsql; --"),
            kCommandFailed);
  // With creation switched off the call still answers 0, so callers see success although no
  // trigger is made.
  c->SetCanCreateStampTrigger(false);
  EXPECT_EQ(c->CreateStampTrigger("ST"), 0);
  EXPECT_EQ(Sql("SELECT count(*) FROM pg_trigger WHERE tgname = 'st_stamp'"), "0");
}

TEST_F(PgCreate, ClearingRestartsTheRecordNumbers) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  tString report;  // the control tables the definition cache reads
  ASSERT_TRUE(c->InitialCheckUp(report)) << report.Str();
  Sql("CREATE TABLE cl (name char(4), d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ serial PRIMARY KEY);"
      "INSERT INTO cl (name) VALUES ('a'), ('b')");
  ASSERT_TRUE(c->ClearTable("CL", false)) << c->LastErrorText().Str();
  // The first two rows took 1 and 2 from the serial column. Getting 1 again shows that clearing
  // restarts the sequence; deleting the rows alone would give 3.
  Sql("INSERT INTO cl (name) VALUES ('c')");
  EXPECT_EQ(Sql("SELECT r_e_c_n_o_ FROM cl"), "1");
}

TEST_F(PgCreate, SmallAnswers) {
  tPostgresConnection c("POSTGRES", "env", "u", "p");
  // Either sign is enough: the native code -10102 without any state, or state 23505, a unique
  // violation. A foreign key violation, 23503, does not count, and a null state must be tolerated.
  EXPECT_TRUE(c.IsRecnoViolation(-10102, nullptr));
  EXPECT_TRUE(c.IsRecnoViolation(0, "23505"));
  EXPECT_FALSE(c.IsRecnoViolation(0, "23503"));
  EXPECT_FALSE(c.IsRecnoViolation(0, nullptr));
  struct {
    const char* value;
    const char* out;
  } const ctod[] = {{nullptr, "NULL"}, {"", "NULL"}, {" 2024", "NULL"},
                    {"NULL", "NULL"},  {"'20240101'", "'20240101'"}};
  // A quoted literal passes through unchanged, while a null pointer or a value starting with a
  // blank becomes the bare word NULL.
  for (const auto& k : ctod) {
    tString q;
    c.ConvertCTOD(q, k.value);
    EXPECT_EQ(std::string(q.Str()), k.out);
  }
  tString q;
  // With true as the last argument no statement is written; with false the same table gets its
  // primary key.
  c.GetRecnoIndex("T", q, true);
  EXPECT_EQ(q.Len(), 0);
  c.GetRecnoIndex("T", q, false);
  EXPECT_EQ(std::string(q.Str()), "ALTER TABLE T ADD PRIMARY KEY (R_E_C_N_O_)");
  // The string still holds the statement from the call before, so a length of 0 shows that a
  // refused name also empties it.
  c.GetRecnoIndex("T;DROP TABLE T", q, false);
  EXPECT_EQ(q.Len(), 0);
  // A name that is no identifier gives no statement.
  tTableDefinition bad("x;drop", "env");
  // The definition has a field, so its name is the only reason left for getting no statement.
  bad.AddField("A", 'C', 1, 0, true, true);
  c.GetCreateTable(&bad, q);
  EXPECT_EQ(q.Len(), 0);
}
