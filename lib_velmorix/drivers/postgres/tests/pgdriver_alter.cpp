// Online alteration through the PostgreSQL driver while another session
// keeps writing, and its deadline; rows and catalogue checked with psql.
#include <chrono>
#include <string>
#include <thread>
#include <tuple>

#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/postgres/tests/pgdriver_fixture.h"
#include "lib_velmorix/lock/lockserver.h"

using velmorix::tString;

class PgAlterOnline : public PgDriverTest {
 protected:
  static void Added(tAutoArray<tActionField>& actions, const char* name, char type, int len) {
    auto* a = new tActionField(name, type, msint16(len), 0);
    a->action = ACT_ADDFIELD;
    actions.Add(a);
  }
  // T (CODE C6, NAME C20, AMT N) with the control columns and a stamp,
  // `rows` rows, an index over NAME, and a shadow copy of its rows.
  void MakeTable(tPostgresConnection* c, int rows) {
    tTableDefinition def("T", fx->dsn.c_str());
    def.AddField("CODE", 'C', 6, 0, true, true);
    def.AddField("NAME", 'C', 20, 0, true, true);
    def.AddField("AMT", 'N', 12, 2, true, true);
    def.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    def.AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
    def.AddField("R_E_C_D_E_L_", 'R', 4, 0, false, true);
    def.AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
    tString q;
    c->GetCreateTable(&def, q);
    ASSERT_TRUE(Run(c, q.Str())) << q.Str() << c->LastErrorText().Str();
    Sql("INSERT INTO t (code, name, amt, r_e_c_n_o_, s_t_a_m_p_) SELECT lpad(i::text, 6, '0'), "
        "'name number ' || i, i + 0.25, i, timestamp '2020-01-01' + i * interval '1 second' FROM "
        "generate_series(1, " + std::to_string(rows) + ") i; CREATE INDEX t_n ON t (name, r_e_c_n_o_, "
        "d_e_l_e_t_); CREATE TABLE shadow AS SELECT * FROM t");
  }

  // The current definition as the request hands it over, and the new one:
  // NAME shortened to 12, FLAG added.
  void Prepare(tPostgresConnection* c, tTableDefinition& current, tTableDefinition& next,
               tAutoArray<tActionField>& actions) {
    ASSERT_TRUE(c->DescribeTable(&current)) << c->LastErrorText().Str();
    // The stamps the writers set are the ones to compare.
    Sql("DROP TRIGGER IF EXISTS t_stamp ON t");
    for (const char* n : {"CODE", "NAME", "AMT"}) {
      tField* f = current.FindField(n);
      ASSERT_TRUE(f) << n;
    }
    actions.Add(new tActionField("CODE", 'C', 6, 0));
    auto* name = new tActionField("NAME", 'C', 12, 0);
    name->action = ACT_CHGLEN;
    name->fromlen = 20;
    actions.Add(name);
    actions.Add(new tActionField("AMT", 'N', 12, 2));
    auto* flag = new tActionField("FLAG", 'L', 1, 0);
    flag->action = ACT_ADDFIELD;
    actions.Add(flag);
    next.AddField("CODE", 'C', 6, 0, true, true);
    next.AddField("NAME", 'C', 12, 0, true, true);
    next.AddField("AMT", 'N', 12, 2, true, true);
    next.AddField("FLAG", 'L', 1, 0, true, true);
    next.AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
    next.AddField("R_E_C_N_O_", 'R', 4, 0, false, true);
    next.AddField("R_E_C_D_E_L_", 'R', 4, 0, false, true);
    next.AddField("S_T_A_M_P_", 'J', 8, 0, false, true);
  }

  // What the alteration may leave behind: tables, triggers, functions.
  std::string Leftovers() {
    return Sql("SELECT (SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() AND "
               "tablename IN ('t_new', 't_logop')) || ':' || (SELECT count(*) FROM pg_trigger WHERE "
               "tgrelid = 't'::regclass AND NOT tgisinternal AND tgname <> 't_stamp') || ':' || (SELECT count(*) FROM pg_proc "
               "p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = current_schema() "
               "AND proname = 't_flog')");
  }

  std::string Rows(const char* table) {
    return Sql(std::string("SELECT count(*) || ' ' || md5(string_agg(code || '|' || rtrim(substr(name, 1, 12)) "
               "|| '|' || amt || '|' || d_e_l_e_t_ || '|' || r_e_c_d_e_l_ || '|' || coalesce(s_t_a_m_p_::text, "
               "'-'), ',' ORDER BY r_e_c_n_o_)) FROM ") + table);
  }
};

TEST_F(PgAlterOnline, ChangeWhileAnotherSessionWritesEndsWithTheSameRows) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  MakeTable(c, 3000);
  tTableDefinition current("T", fx->dsn.c_str()), next("T", fx->dsn.c_str());
  tAutoArray<tActionField> actions;
  Prepare(c, current, next, actions);
  // Inserts, updates with deletion marks and stamps, deletes, and record
  // numbers deleted and written again, mirrored into the shadow table. The
  // stamps are the transaction's time, the value the stamp trigger also
  // writes once the change restores it after the swap, so the two tables
  // stay equal whichever side of the swap a write lands on.
  std::string written;
  std::thread other([&] {
    int status = 0;
    written = fx->Query(
        "SET search_path TO " + schema + ";\n"
      "DO $$ DECLARE k int := 0; t0 timestamptz := clock_timestamp(); r int; BEGIN\n"
      "WHILE clock_timestamp() < t0 + interval '2.5 seconds' LOOP\n"
      " k := k + 1;\n"
      " INSERT INTO t (code, name, amt, r_e_c_n_o_, s_t_a_m_p_) VALUES ('N' || k, 'new row ' || k, k, 3000 + k, timezone('utc', now()));\n"
      " INSERT INTO shadow (code, name, amt, d_e_l_e_t_, r_e_c_n_o_, r_e_c_d_e_l_, s_t_a_m_p_) VALUES ('N' || k, 'new row ' || k, k, ' ', 3000 + k, 0, timezone('utc', now()));\n"
      " r := 1 + (k * 37) % (3000 + k);\n"
      " UPDATE t SET name = 'upd ' || k, d_e_l_e_t_ = CASE WHEN k % 3 = 0 THEN '*' ELSE ' ' END, r_e_c_d_e_l_ = CASE WHEN k % 3 = 0 THEN r ELSE 0 END, s_t_a_m_p_ = timezone('utc', now()) WHERE r_e_c_n_o_ = r;\n"
      " UPDATE shadow SET name = 'upd ' || k, d_e_l_e_t_ = CASE WHEN k % 3 = 0 THEN '*' ELSE ' ' END, r_e_c_d_e_l_ = CASE WHEN k % 3 = 0 THEN r ELSE 0 END, s_t_a_m_p_ = timezone('utc', now()) WHERE r_e_c_n_o_ = r;\n"
      " DELETE FROM t WHERE r_e_c_n_o_ = 1 + (k * 101) % (3000 + k);\n"
      " DELETE FROM shadow WHERE r_e_c_n_o_ = 1 + (k * 101) % (3000 + k);\n"
      " IF k % 5 = 0 THEN\n"
      "  DELETE FROM t WHERE r_e_c_n_o_ = 3000 + k - 1; DELETE FROM shadow WHERE r_e_c_n_o_ = 3000 + k - 1;\n"
      "  INSERT INTO t (code, name, amt, r_e_c_n_o_, s_t_a_m_p_) VALUES ('A' || k, 'again ' || k, -k, 3000 + k - 1, timezone('utc', now()));\n"
      "  INSERT INTO shadow (code, name, amt, d_e_l_e_t_, r_e_c_n_o_, r_e_c_d_e_l_, s_t_a_m_p_) VALUES ('A' || k, 'again ' || k, -k, ' ', 3000 + k - 1, 0, timezone('utc', now()));\n"
      " END IF;\n"
      " COMMIT;\n"
      " PERFORM pg_sleep(0.002);\n"
      "END LOOP; END $$",
        &status);
    if (status != 0) written = "failed: " + written;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const bool ok = c->AlterStructOnline("T", actions, &current, &next, nullptr);
  other.join();
  ASSERT_TRUE(ok) << c->LastErrorText().Str();
  EXPECT_EQ(written.find("failed"), std::string::npos) << written;
  EXPECT_EQ(Rows("t"), Rows("shadow"))
      << Sql("(SELECT 't', r_e_c_n_o_, code, rtrim(substr(name, 1, 12)), amt, d_e_l_e_t_, r_e_c_d_e_l_, "
             "s_t_a_m_p_ FROM t EXCEPT SELECT 't', r_e_c_n_o_, code, rtrim(substr(name, 1, 12)), amt, "
             "d_e_l_e_t_, r_e_c_d_e_l_, s_t_a_m_p_ FROM shadow) UNION ALL (SELECT 'shadow', r_e_c_n_o_, "
             "code, rtrim(substr(name, 1, 12)), amt, d_e_l_e_t_, r_e_c_d_e_l_, s_t_a_m_p_ FROM shadow "
             "EXCEPT SELECT 'shadow', r_e_c_n_o_, code, rtrim(substr(name, 1, 12)), amt, d_e_l_e_t_, "
             "r_e_c_d_e_l_, s_t_a_m_p_ FROM t) ORDER BY 2 LIMIT 12");
  EXPECT_EQ(Leftovers(), "0:0:0");
  EXPECT_EQ(Sql("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE schemaname = "
                "current_schema() AND tablename = 't'"),
            "t_n,t_pk");
  EXPECT_EQ(Sql("SELECT string_agg(column_name || ':' || coalesce(character_maximum_length::text, ''), ' ' "
                "ORDER BY ordinal_position) FROM information_schema.columns WHERE table_schema = "
                "current_schema() AND table_name = 't'"),
            "code:6 name:12 amt: flag:1 d_e_l_e_t_:1 r_e_c_n_o_: r_e_c_d_e_l_: s_t_a_m_p_:");
  EXPECT_EQ(Sql("SELECT count(*) FROM t WHERE flag = 'F'"), Sql("SELECT count(*) FROM t"));
}

TEST_F(PgAlterOnline, TableKeptOpenElsewherePastTheDeadlineStaysAsItWas) {
  SetDBIniValue("POSTGRES", "AlterOnlineTimeout", "2");
  auto* c = Connect();
  ASSERT_TRUE(c);
  MakeTable(c, 50);
  tTableDefinition current("T", fx->dsn.c_str()), next("T", fx->dsn.c_str());
  tAutoArray<tActionField> actions;
  Prepare(c, current, next, actions);
  tRecordLockServer engine;
  c->SetLockEngine(&engine);
  ASSERT_TRUE(engine.SetOpen(mshandleT(4242), current.Hash(), current.FullName(), false, 0));
  const std::string before = Rows("t");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(c->AlterStructOnline("T", actions, &current, &next, nullptr));
  const double spent = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(spent, 2.0);
  EXPECT_NE(c->LastErrorText().Pos("stopped after 2 seconds"), -1) << c->LastErrorText().Str();
  EXPECT_EQ(Rows("t"), before);
  EXPECT_EQ(Leftovers(), "0:0:0");
  EXPECT_EQ(Sql("SELECT character_maximum_length FROM information_schema.columns WHERE table_schema = "
                "current_schema() AND table_name = 't' AND column_name = 'name'"),
            "20");
  // The open registered for the change is gone with it.
  EXPECT_TRUE(engine.SetClose(mshandleT(4242), current.Hash(), current.FullName(), 0));
  EXPECT_TRUE(engine.SetOpen(mshandleT(77), current.Hash(), current.FullName(), true, 0));
  c->SetLockEngine(nullptr);
}

TEST_F(PgAlterOnline, AddedColumnsGetTheirDefaultsInExistingRows) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  MakeTable(c, 5000);
  tTableDefinition current("T", fx->dsn.c_str());
  ASSERT_TRUE(c->DescribeTable(&current));
  tAutoArray<tActionField> actions;
  for (const auto& [name, type, len] : {std::tuple<const char*, char, int>{"QTY", 'N', 10},
                                        {"NOTE", 'C', 4}, {"OK", 'L', 1}, {"WHEN_", 'J', 8}}) {
    auto* a = new tActionField(name, type, msint16(len), 0);
    a->action = ACT_ADDFIELD;
    actions.Add(a);
  }
  actions.Add(new tActionField("CODE", 'C', 6, 0));
  ASSERT_TRUE(c->AlterTableAddFields("T", actions, &current, nullptr, nullptr))
      << c->LastErrorText().Str();
  // Every existing row has the new columns' defaults; new rows get them too.
  EXPECT_EQ(Sql("SELECT count(*) FROM t WHERE qty = 0 AND note = '    ' AND ok = 'F' AND when_ IS NULL"),
            "5000");
  Sql("INSERT INTO t (code, r_e_c_n_o_) VALUES ('x', 9999)");
  EXPECT_EQ(Sql("SELECT qty || ':' || ok FROM t WHERE r_e_c_n_o_ = 9999"), "0:F");
  // Names that are no identifiers change nothing.
  tAutoArray<tActionField> bad;
  auto* b = new tActionField("X;DROP", 'C', 2, 0);
  b->action = ACT_ADDFIELD;
  bad.Add(b);
  EXPECT_FALSE(c->AlterTableAddFields("T", bad, &current, nullptr, nullptr));
  tAutoArray<tActionField> more;
  Added(more, "Z int, ADD COLUMN W", 'C', 2);
  EXPECT_FALSE(c->AlterTableAddFields("T", more, &current, nullptr, nullptr));
  // A column the table has already: the failed statement is the answer.
  tAutoArray<tActionField> again;
  Added(again, "QTY", 'N', 10);
  EXPECT_FALSE(c->AlterTableAddFields("T", again, &current, nullptr, nullptr));
  // Nothing to add is done at once.
  tAutoArray<tActionField> none;
  none.Add(new tActionField("CODE", 'C', 6, 0));
  EXPECT_TRUE(c->AlterTableAddFields("T", none, &current, nullptr, nullptr));
  EXPECT_EQ(Sql("SELECT count(*) FROM information_schema.columns WHERE table_schema = current_schema() "
                "AND table_name = 't'"),
            "11");
}

// A rebuild through the backup table failing at one step (a test trigger
// refuses it): the whole change is one transaction, so the table keeps its
// rows and shape, no backup is left, and the answer names the step.
TEST_F(PgAlterOnline, ARebuildFailingAtAnyStepLeavesTheTableAsItWas) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  MakeTable(c, 9000);
  const std::string before = Rows("t"), shape = Sql(
      "SELECT string_agg(column_name || ':' || coalesce(character_maximum_length::text, ''), ' ' "
      "ORDER BY ordinal_position) FROM information_schema.columns WHERE table_schema = "
      "current_schema() AND table_name = 't'");
  // The new table gets a trigger that refuses the row numbered 5000; the
  // second cell refuses the index made again at the end.
  Sql("CREATE FUNCTION stop_row() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
      "NEW.r_e_c_n_o_ = 5000 THEN RAISE EXCEPTION 'injected'; END IF; RETURN NEW; END $$;"
      "CREATE FUNCTION inject() RETURNS event_trigger LANGUAGE plpgsql AS $$ DECLARE r record; "
      "BEGIN FOR r IN SELECT * FROM pg_event_trigger_ddl_commands() WHERE schema_name = '" +
      schema + "' LOOP IF r.command_tag = 'CREATE TABLE' AND r.object_identity = '" + schema +
      ".t' AND current_setting('velmorix.inject', true) = 'row' THEN EXECUTE 'CREATE TRIGGER "
      "stop_row BEFORE INSERT ON " + schema + ".t FOR EACH ROW EXECUTE PROCEDURE " + schema +
      ".stop_row()'; END IF; IF r.command_tag = 'CREATE INDEX' AND r.object_identity = '" + schema +
      ".t_n' AND current_setting('velmorix.inject', true) = 'index' THEN RAISE EXCEPTION "
      "'injected'; END IF; END LOOP; END $$;"
      "CREATE EVENT TRIGGER inject_" + schema + " ON ddl_command_end EXECUTE PROCEDURE inject()");
  struct {
    const char* inject;
    const char* step;
  } cells[] = {{"row", "copying the rows back"}, {"index", "making the numbering and indexes"}};
  for (const auto& cell : cells) {
    SCOPED_TRACE(cell.inject);
    ASSERT_TRUE(Run(c, std::string("SET velmorix.inject = '") + cell.inject + "'"));
    tTableDefinition current("T", fx->dsn.c_str());
    ASSERT_TRUE(c->DescribeTable(&current)) << c->LastErrorText().Str();
    tAutoArray<tActionField> actions;
    actions.Add(new tActionField("CODE", 'C', 6, 0));
    auto* name = new tActionField("NAME", 'C', 12, 0);
    name->action = ACT_CHGLEN;
    name->fromlen = 20;
    actions.Add(name);
    actions.Add(new tActionField("AMT", 'N', 12, 2));
    EXPECT_FALSE(c->AlterStructure("T", actions, &current));
    EXPECT_NE(std::string(c->LastErrorText().Str()).find(cell.step), std::string::npos)
        << c->LastErrorText().Str();
    EXPECT_EQ(Rows("t"), before);
    EXPECT_EQ(Sql("SELECT string_agg(column_name || ':' || coalesce(character_maximum_length::text, "
                  "''), ' ' ORDER BY ordinal_position) FROM information_schema.columns WHERE "
                  "table_schema = current_schema() AND table_name = 't'"),
              shape);
    EXPECT_EQ(Sql("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() AND "
                  "tablename = 't_bkp'"),
              "0");
  }
  Sql("DROP EVENT TRIGGER inject_" + schema);
  ASSERT_TRUE(Run(c, "SET velmorix.inject = ''"));
}

// Changes in place (ForceAlterTable on): every row keeps its record number,
// deletion mark and stamp, a changed column its value as far as the new
// type holds it, and the index over a changed column comes back.
class PgAlterInPlace : public PgAlterOnline {
 protected:
  // Every third row deleted, a descending index over AMT, then a shadow
  // copy to compare with.
  void Fill(tPostgresConnection* c, int rows) {
    MakeTable(c, rows);
    Sql("CREATE INDEX t_a ON t (amt DESC, r_e_c_n_o_)");
    // Backslashes are characters of the value, never escapes.
    Sql("UPDATE t SET d_e_l_e_t_ = '*', r_e_c_d_e_l_ = r_e_c_n_o_ WHERE r_e_c_n_o_ % 3 = 0;"
        "UPDATE t SET name = '\\x4142' WHERE r_e_c_n_o_ = 1; UPDATE t SET name = 'o\\\\k' "
        "WHERE r_e_c_n_o_ = 2;"
        "DROP TABLE shadow; CREATE TABLE shadow AS SELECT * FROM t");
  }
  // The action list of T's three fields, with one or two of them changed.
  static void Actions(tAutoArray<tActionField>& actions) {
    actions.Add(new tActionField("CODE", 'C', 6, 0));
    actions.Add(new tActionField("NAME", 'C', 20, 0));
    actions.Add(new tActionField("AMT", 'N', 12, 2));
  }
  std::string Backups() {
    return Sql("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema() AND "
               "tablename = 't_bkp'");
  }
  static void Change(tActionField* a, msuint16 action, char type, int len) {
    a->fromtype = a->type;
    a->fromlen = a->len;
    a->fromdec = a->dec;
    a->action = action;
    a->type = type;
    a->len = msint16(len);
  }
  std::string Shape() {
    return Sql("SELECT string_agg(column_name || ':' || data_type || coalesce(':' || "
               "character_maximum_length::text, ''), ' ' ORDER BY column_name ~ '_$', column_name) FROM "
               "information_schema.columns WHERE table_schema = current_schema() AND table_name = 't'");
  }
  std::string Indexes() {
    return Sql("SELECT string_agg(indexname, ',' ORDER BY indexname) FROM pg_indexes WHERE "
               "schemaname = current_schema() AND tablename = 't'");
  }
  // Rows of T whose control columns and CODE match the shadow's and for
  // which `same` (over t and s) holds.
  std::string Matching(const std::string& same) {
    return Sql("SELECT count(*) FROM t JOIN shadow s USING (r_e_c_n_o_) WHERE t.code = s.code AND "
               "t.d_e_l_e_t_ = s.d_e_l_e_t_ AND t.r_e_c_d_e_l_ = s.r_e_c_d_e_l_ AND t.s_t_a_m_p_ = "
               "s.s_t_a_m_p_ AND " + same);
  }
};

TEST_F(PgAlterInPlace, EachKindOfChangeKeepsTheRowsAndTheIndex) {
  // Columns in name order, the control columns last.
  const std::string name = "name:character:20", amt = "amt:double precision",
                    rest = " d_e_l_e_t_:character:1 r_e_c_d_e_l_:integer r_e_c_n_o_:integer "
                           "s_t_a_m_p_:timestamp without time zone";
  struct {
    const char* what;
    int field;  // -1: AMT dropped and FLAG added
    msuint16 action;
    char type;
    int len;
    std::string shape, same;
    int rows = 40;
  } const cases[] = {
      {"shorter name", 1, ACT_CHGLEN, 'C', 12, amt + " code:character:6 name:character:12",
       "rtrim(t.name) = rtrim(substr(s.name, 1, 12)) AND t.amt = s.amt"},
      {"longer name", 1, ACT_CHGLEN, 'C', 30, amt + " code:character:6 name:character:30",
       "t.name = s.name AND t.amt = s.amt"},
      {"number resized", 2, ACT_CHGLEN | ACT_CHGDEC, 'N', 14, amt + " code:character:6 " + name,
       "t.name = s.name AND t.amt = s.amt"},
      {"number to character", 2, ACT_CHGTYPE, 'C', 10, "amt:character:10 code:character:6 " + name,
       "t.name = s.name AND rtrim(t.amt) = s.amt::text"},
      {"character to memo", 1, ACT_CHGTYPE, 'M', 10, amt + " code:character:6 name:bytea",
       "t.name = convert_to(rtrim(s.name), current_setting('server_encoding')) || '\\x00'::bytea "
       "AND t.amt = s.amt"},
      {"column dropped, one added", -1, 0, 'L', 1, "code:character:6 flag:character:1 " + name,
       "t.name = s.name AND t.flag = 'F'"},
      {"shorter name of an empty table", 1, ACT_CHGLEN, 'C', 12,
       amt + " code:character:6 name:character:12", "true", 0},
      {"shorter name of a one-row table", 1, ACT_CHGLEN, 'C', 12,
       amt + " code:character:6 name:character:12",
       "rtrim(t.name) = rtrim(substr(s.name, 1, 12)) AND t.amt = s.amt", 1},
  };
  auto* c = Connect();
  ASSERT_TRUE(c);
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Sql("DROP TABLE IF EXISTS t, shadow");
    Fill(c, k.rows);
    tTableDefinition current("T", fx->dsn.c_str());
    ASSERT_TRUE(c->DescribeTable(&current)) << c->LastErrorText().Str();
    Sql("DROP TRIGGER IF EXISTS t_stamp ON t");
    tAutoArray<tActionField> actions;
    Actions(actions);
    if (k.field >= 0) {
      Change(actions.Get(k.field), k.action, k.type, k.len);
    } else {
      actions.Get(2)->action = ACT_DELFIELD;
      Added(actions, "FLAG", 'L', 1);
    }
    ASSERT_TRUE(c->AlterTable("T", actions, &current)) << c->LastErrorText().Str();
    EXPECT_EQ(Shape(), k.shape + rest);
    EXPECT_EQ(Matching(k.same), std::to_string(k.rows))
        << Sql("SELECT r_e_c_n_o_, name FROM t WHERE r_e_c_n_o_ < 3 ORDER BY 1");
    // The index over a dropped column goes with it.
    EXPECT_EQ(Indexes(), k.field < 0 ? "t_n,t_pk" : "t_a,t_n,t_pk");
    EXPECT_EQ(Backups(), "0");
  }
}

// A failure at any statement of the change (an event trigger refuses the
// n-th DDL statement of the session, a row trigger the copy of values)
// rolls the whole change back.
TEST_F(PgAlterInPlace, AFailureAtAnyStepLeavesTheTableAsItWas) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  Fill(c, 30);
  tTableDefinition current("T", fx->dsn.c_str());
  ASSERT_TRUE(c->DescribeTable(&current)) << c->LastErrorText().Str();
  Sql("DROP TRIGGER IF EXISTS t_stamp ON t");
  Sql("CREATE SEQUENCE ddl_n;"
      "CREATE FUNCTION fail_ddl() RETURNS event_trigger LANGUAGE plpgsql AS $$ BEGIN IF "
      "current_setting('velmorix.fail_at', true) ~ '^[0-9]+$' THEN IF nextval('" + schema +
      ".ddl_n') = current_setting('velmorix.fail_at')::int THEN RAISE EXCEPTION 'injected'; END "
      "IF; ELSIF current_setting('velmorix.fail_at', true) = 'commit' THEN INSERT INTO " + schema +
      ".commit_guard VALUES (1); END IF; END $$;"
      "CREATE EVENT TRIGGER fail_" + schema + " ON ddl_command_end EXECUTE PROCEDURE fail_ddl();"
      // A row whose deferred check refuses the commit.
      "CREATE TABLE commit_guard (x int);"
      "CREATE FUNCTION refuse_commit() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE "
      "EXCEPTION 'injected'; END $$;"
      "CREATE CONSTRAINT TRIGGER refuse_commit AFTER INSERT ON commit_guard DEFERRABLE INITIALLY "
      "DEFERRED FOR EACH ROW EXECUTE PROCEDURE refuse_commit();"
      "CREATE FUNCTION fail_row() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF "
      "current_setting('velmorix.fail_at', true) = 'update' THEN RAISE EXCEPTION 'injected'; END "
      "IF; RETURN NEW; END $$;"
      "CREATE TRIGGER fail_row BEFORE UPDATE ON t FOR EACH ROW EXECUTE PROCEDURE fail_row()");
  const std::string shape = Shape();
  const std::string all = Sql("SELECT md5(string_agg(t::text, ',' ORDER BY r_e_c_n_o_)) FROM t");
  // Two index drops, rename aside, column drop, column adds, the copy, drop
  // of the column set aside, type change, index made again, commit.
  const char* const steps[] = {"1", "2", "3", "4", "5", "update", "6", "7", "8", "commit"};
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(Run(c, "SELECT setval('ddl_n', 1, false)"));
    ASSERT_TRUE(Run(c, std::string("SET velmorix.fail_at = '") + step + "'"));
    tAutoArray<tActionField> actions;
    Actions(actions);
    Change(actions.Get(0), ACT_CHGLEN, 'C', 8);
    Change(actions.Get(1), ACT_CHGLEN, 'C', 12);
    actions.Get(2)->action = ACT_DELFIELD;
    Added(actions, "FLAG", 'L', 1);
    EXPECT_FALSE(c->AlterTable("T", actions, &current));
    EXPECT_NE(std::string(c->LastErrorText().Str()).find("injected"), std::string::npos)
        << c->LastErrorText().Str();
    EXPECT_EQ(Shape(), shape);
    EXPECT_EQ(Sql("SELECT md5(string_agg(t::text, ',' ORDER BY r_e_c_n_o_)) FROM t"), all);
    EXPECT_EQ(Indexes(), "t_a,t_n,t_pk");
  }
  ASSERT_TRUE(Run(c, "SET velmorix.fail_at = ''"));
  Sql("DROP EVENT TRIGGER fail_" + schema);
  // A table that is not there changes nothing and says so.
  tAutoArray<tActionField> actions;
  Actions(actions);
  EXPECT_FALSE(c->AlterTable("NOSUCH", actions, &current));
}

// With ForceAlterTable off a change of length goes through the backup
// table: the rows travel whole, the backup is marked as copied back, so the
// next change may take it, and the table keeps its own numbering kind.
class PgAlterRebuild : public PgAlterInPlace {};

TEST_F(PgAlterRebuild, TwoRebuildsInARowCarryEveryRow) {
  SetDBIniValue("POSTGRES", "ForceAlterTable", "0");
  auto* c = Connect();
  ASSERT_TRUE(c);
  Fill(c, 5000);
  {
    // A number resized and a column added need no rebuild.
    tTableDefinition current("T", fx->dsn.c_str());
    ASSERT_TRUE(c->DescribeTable(&current)) << c->LastErrorText().Str();
    tAutoArray<tActionField> actions;
    Actions(actions);
    Change(actions.Get(2), ACT_CHGLEN, 'N', 14);
    Added(actions, "FLAG", 'L', 1);
    ASSERT_TRUE(c->AlterTable("T", actions, &current)) << c->LastErrorText().Str();
    EXPECT_EQ(Backups(), "0");
    Sql("ALTER TABLE t DROP COLUMN flag");
  }
  for (int len : {12, 8}) {
    SCOPED_TRACE(len);
    tTableDefinition current("T", fx->dsn.c_str());
    ASSERT_TRUE(c->DescribeTable(&current)) << c->LastErrorText().Str();
    Sql("DROP TRIGGER IF EXISTS t_stamp ON t");
    tAutoArray<tActionField> actions;
    Actions(actions);
    actions.Get(1)->len = msint16(len == 12 ? 20 : 12);
    Change(actions.Get(1), ACT_CHGLEN, 'C', len);
    ASSERT_TRUE(c->AlterTable("T", actions, &current)) << c->LastErrorText().Str();
    const std::string n = std::to_string(len);
    EXPECT_EQ(Shape(), "amt:double precision code:character:6 name:character:" + n +
                           " d_e_l_e_t_:character:1 r_e_c_d_e_l_:integer r_e_c_n_o_:integer "
                           "s_t_a_m_p_:timestamp without time zone");
    EXPECT_EQ(Matching("rtrim(t.name) = rtrim(substr(s.name, 1, " + n + ")) AND t.amt = s.amt"),
              len == 12 ? "5000" : "4990");
    EXPECT_EQ(Sql("SELECT count(*) FROM t"), len == 12 ? "5000" : "4990");
    EXPECT_EQ(Indexes(), "t_a,t_n,t_pk");
    EXPECT_EQ(Sql("SELECT obj_description('t_bkp'::regclass, 'pg_class')"), "copied back");
    // No numbering of the database's own came with the new table.
    EXPECT_EQ(Sql("SELECT column_default FROM information_schema.columns WHERE "
                  "table_schema = current_schema() AND table_name = 't' AND column_name = "
                  "'r_e_c_n_o_'"),
              "0");
    // Rows deleted after a change never come back from its backup.
    Sql("DELETE FROM t WHERE r_e_c_n_o_ > 4990; DELETE FROM shadow WHERE r_e_c_n_o_ > 4990");
  }
  // A number turned character is written in digits of the new length.
  tTableDefinition current("T", fx->dsn.c_str());
  ASSERT_TRUE(c->DescribeTable(&current)) << c->LastErrorText().Str();
  Sql("DROP TRIGGER IF EXISTS t_stamp ON t");
  tAutoArray<tActionField> actions;
  Actions(actions);
  actions.Get(1)->len = 8;
  Change(actions.Get(2), ACT_CHGTYPE, 'C', 10);
  ASSERT_TRUE(c->AlterTable("T", actions, &current)) << c->LastErrorText().Str();
  EXPECT_EQ(Matching("rtrim(t.name) = rtrim(substr(s.name, 1, 8)) AND rtrim(t.amt) = "
                     "to_char(s.amt, 'FM9999999999')"),
            "4990");
}

// The numbering of an auto-numbered table goes on above its highest record
// number after the rebuild.
TEST_F(PgAlterRebuild, AnAutoNumberedTableNumbersOnAboveItsRows) {
  SetDBIniValue("POSTGRES", "ForceAlterTable", "0");
  auto* c = Connect();
  ASSERT_TRUE(c);
  Sql("CREATE TABLE ta (code char(6) NOT NULL DEFAULT ' ', name char(20) NOT NULL DEFAULT ' ', "
      "d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ serial, r_e_c_d_e_l_ int NOT NULL "
      "DEFAULT 0, CONSTRAINT ta_pk PRIMARY KEY (r_e_c_n_o_));"
      "INSERT INTO ta (code, name) SELECT i::text, 'row ' || i FROM generate_series(1, 60) i;"
      "DELETE FROM ta WHERE r_e_c_n_o_ > 50; UPDATE ta SET d_e_l_e_t_ = '*', r_e_c_d_e_l_ = "
      "r_e_c_n_o_ WHERE r_e_c_n_o_ % 4 = 0");
  const std::string before = Sql("SELECT md5(string_agg(code || name || d_e_l_e_t_ || r_e_c_n_o_ "
                                 "|| ':' || r_e_c_d_e_l_, ',' ORDER BY r_e_c_n_o_)) FROM ta");
  tTableDefinition current("TA", fx->dsn.c_str());
  ASSERT_TRUE(c->DescribeTable(&current)) << c->LastErrorText().Str();
  ASSERT_TRUE(current.IsAutoRecno());
  // The numbering kind comes from the cached definition.
  c->AddCacheTableDef(new tTableDefinition(current), c->sDbEnvironment.Str());
  tAutoArray<tActionField> actions;
  actions.Add(new tActionField("CODE", 'C', 6, 0));
  actions.Add(new tActionField("NAME", 'C', 20, 0));
  Change(actions.Get(1), ACT_CHGLEN, 'C', 12);
  const bool ok = c->AlterTable("TA", actions, &current);
  c->DelCacheTableDef("TA", c->sDbEnvironment.Str());
  ASSERT_TRUE(ok) << c->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT md5(string_agg(code || name || d_e_l_e_t_ || r_e_c_n_o_ || ':' || "
                "r_e_c_d_e_l_, ',' ORDER BY r_e_c_n_o_)) FROM ta"),
            before);
  EXPECT_EQ(Sql("INSERT INTO ta (code) VALUES ('new') RETURNING r_e_c_n_o_"), "51");
}

// A new-UUID key added in place: every row gets its own value, new rows
// theirs, and the key its index.
TEST_F(PgAlterInPlace, ANewUuidKeyIsFilledAndIndexed) {
  auto* c = Connect();
  ASSERT_TRUE(c);
  Fill(c, 20);
  c->SetNewUUIDFieldsPK("NUID");
  tTableDefinition current("T", fx->dsn.c_str());
  ASSERT_TRUE(c->DescribeTable(&current)) << c->LastErrorText().Str();
  tAutoArray<tActionField> actions;
  Actions(actions);
  Change(actions.Get(0), ACT_CHGLEN, 'C', 8);
  Added(actions, "NUID", 'C', 16);
  ASSERT_TRUE(c->AlterTable("T", actions, &current)) << c->LastErrorText().Str();
  Sql("INSERT INTO t (code, r_e_c_n_o_) VALUES ('x', 99)");
  EXPECT_EQ(Sql("SELECT count(DISTINCT nuid) || ':' || count(*) FILTER (WHERE length(nuid) = 16) FROM t"),
            "21:21");
  EXPECT_EQ(Indexes(), "t_a,t_n,t_nuid_uuid,t_pk");
  EXPECT_EQ(Matching("t.name = s.name AND t.amt = s.amt"), "20");
}
