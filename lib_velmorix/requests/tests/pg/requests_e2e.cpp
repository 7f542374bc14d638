// End to end: SQL statements, table creation, queries and prepared
// statements served by the server program against the real PostgreSQL
// fixture; every effect is checked with psql, outside the code under test.
#include <functional>
#include <sstream>

#include "lib_velmorix/requests/tests/pg/rqfixture.h"

namespace {

using namespace rqtest;


// ---- table creation ------------------------------------------------------------

TEST_F(RequestsE2E, CreateTableWithEveryFieldTypeCarriesControlColumnsAndDefaults) {
  auto c = Session();
  const std::string t = Name("allt");
  ASSERT_EQ(Create(*c, t,
                   {{"F_CHAR", 'C', 8, 0, 0},
                    {"F_ALPHA", 'A', 4, 0, 0},
                    {"F_NUM", 'N', 10, 12, 2},
                    {"F_BIN", 'B', 6, 6, 0},
                    {"F_FLT", 'F', 8, 8, 3},
                    {"F_PACK", 'P', 5, 5, 0},
                    {"F_DATE", 'D', 8, 0, 0},
                    {"F_LOGIC", 'L', 1, 0, 0},
                    {"F_MEMO", 'M', 10, 0, 0}}),
            0)
      << LastError(*c);
  const std::string cols = Psql(
      "SELECT string_agg(column_name || ':' || data_type || ':' || coalesce(character_maximum_length, "
      "numeric_precision, 0) || ':' || coalesce(numeric_scale, 0) || ':' || (column_default IS NOT NULL)::text, ' ' "
      "ORDER BY ordinal_position) FROM information_schema.columns WHERE table_name = '" + t + "'");
  // Request order, then the control columns; A as C, B/F/P as N (the
  // driver's double precision), every column but the memo with its default.
  for (const char* want :
       {"f_char:character:8:0:true", "f_alpha:character:4:0:true", "f_num:double precision:53:0:true",
        "f_bin:double precision:53:0:true", "f_flt:double precision:53:0:true",
        "f_pack:double precision:53:0:true", "f_date:character:8:0:true", "f_logic:character:1:0:true",
        "f_memo:bytea:0:0:false", "d_e_l_e_t_:character:1:0:true", "r_e_c_n_o_:", "r_e_c_d_e_l_:"})
    EXPECT_NE(cols.find(want), std::string::npos) << want << " in " << cols;
  // A numeric field takes its size from the precision, not the length.
  std::string upper = t;
  for (auto& ch : upper) ch = char(toupper(ch));
  EXPECT_EQ(Psql("SELECT trim(field_prec) || ':' || trim(field_dec) FROM zix_field "
                 "WHERE upper(field_name) = 'F_NUM' AND upper(field_table) LIKE '%" + upper + "'"),
            "12:2");
  EXPECT_LT(cols.find("f_memo:"), cols.find("d_e_l_e_t_:")) << cols;
  EXPECT_NE(Psql("SELECT count(*) FROM pg_constraint WHERE contype = 'p' AND conrelid = '" + t + "'::regclass"),
            "0");
  // Ready for an open at once.
  msint16 id = 0;
  ASSERT_EQ(OpenTable(*c, t, &id), 0) << LastError(*c);
  // Creating it again while open here is refused and leaves it as it was.
  EXPECT_EQ(Create(*c, t, {{"OTHER", 'C', 2, 0, 0}}), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("STILL IN USE"), std::string::npos);
  EXPECT_EQ(Psql("SELECT count(*) FROM information_schema.columns WHERE table_name = '" + t +
                 "' AND column_name = 'f_char'"),
            "1");
  Close(*c, id);
}

// After internal functions 25 "CLOB" and 31 "NATIVEDATE" a memo is made as a
// large character object (size 11) and a date as a date-time column.
TEST_F(RequestsE2E, CreateAfterTheClobAndNativeDateSwitches) {
  auto c = Session();
  ASSERT_EQ(rqtest::Internal(*c, 25, "CLOB"), "CLOB ENABLED");
  ASSERT_EQ(rqtest::Internal(*c, 31, "NATIVEDATE"), "NATIVEDATE ENABLED");
  const std::string t = Name("clob");
  ASSERT_EQ(Create(*c, t, {{"F_MEMO", 'M', 10, 0, 0}, {"F_DATE", 'D', 8, 0, 0}}), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT string_agg(column_name || ':' || data_type || ':' || is_nullable, ' ' ORDER BY "
                 "ordinal_position) FROM information_schema.columns WHERE table_name = '" + t +
                 "' AND column_name LIKE 'f_%'"),
            "f_memo:text:YES f_date:timestamp without time zone:YES");
  EXPECT_EQ(FieldRows(t), "F_MEMO:M:11");
  msint16 id = 0;
  ASSERT_EQ(OpenTable(*c, t, &id), 0) << LastError(*c);
  Close(*c, id);
}

TEST_F(RequestsE2E, BadNamesAndUnmappedTypesCreateNothing) {
  auto c = Session();
  const std::string t = Name("badn");
  struct {
    std::string table;
    tField field;
    const char* text;
  } cases[] = {
      {t + ";DROP TABLE x", {"A", 'C', 2, 0, 0}, "Invalid table name"},
      {t, {"A B", 'C', 2, 0, 0}, "Invalid field name"},
      {t, {"A'--", 'C', 2, 0, 0}, "Invalid field name"},
      {t, {"A", 'Z', 2, 0, 0}, "unsupported type [Z]"},
  };
  for (auto& k : cases) {
    EXPECT_EQ(Create(*c, k.table, {k.field}), COMMAND_FAILED) << k.table;
    EXPECT_NE(LastError(*c).find(k.text), std::string::npos) << k.text;
    EXPECT_EQ(Psql("SELECT count(*) FROM pg_class WHERE relname LIKE '" + t + "%'"), "0");
  }
  // The session goes on serving.
  EXPECT_EQ(Create(*c, t, {{"A", 'C', 2, 0, 0}}), 0) << LastError(*c);
}

// ---- SQL statements ----------------------------------------------------------------

TEST_F(RequestsE2E, UpdateDeleteAndArrayInsertReportWhatTheyDid) {
  auto c = Session();
  const std::string t = MakeTable("upd", 5);
  auto r = Exec(*c, "UPDATE " + t + " SET pad = 'changed' WHERE r_e_c_n_o_ <= 3");
  EXPECT_EQ(r, std::make_pair(msint16(0), msint(3))) << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE pad = 'changed'"), "3");
  r = Exec(*c, "DELETE FROM " + t + " WHERE r_e_c_n_o_ > 3");
  EXPECT_EQ(r, std::make_pair(msint16(0), msint(2)));
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "3");
  // A failing statement: -19, no rows, the database's reason for request 43.
  r = Exec(*c, "UPDATE " + t + " SET no_such_column = 1");
  EXPECT_EQ(r, std::make_pair(msint16(COMMAND_FAILED), msint(0)));
  EXPECT_NE(LastError(*c).find("no_such_column"), std::string::npos);
  // An empty statement answers 0 alone.
  auto& e = c->Begin(OP_SQLEXEC);
  e.WriteByte(0);
  e.WriteString("   ");
  EXPECT_EQ(c->Call(), 0);
  EXPECT_EQ(c->buf.Remaining(), 0);
  // One statement over three parameter rows, in one transaction of its own.
  auto& a = c->Begin(OP_SQLEXEC2);
  a.WriteString(("INSERT INTO " + t + " (code, pad, amount, r_e_c_n_o_) VALUES (?, ?, ?, ?)").c_str());
  a.WriteInt(3);
  a.WriteString("X1\x02one\x02" "1\x02" "101\x01X2\x02two\x02" "2\x02" "102\x01\x01X3\x02six\x02" "3\x02" "103");
  EXPECT_EQ(c->Call(), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT string_agg(trim(code), ',' ORDER BY code) FROM " + t + " WHERE code LIKE 'X%'"),
            "X1,X2,X3");
}

TEST_F(RequestsE2E, DropTableBySqlRemovesTheTableAndChecksUse) {
  auto c = Session();
  const std::string t = Name("drop");
  ASSERT_EQ(Create(*c, t, {{"A", 'C', 2, 0, 0}}), 0) << LastError(*c);
  // Open in another session: the drop is refused and the table stays.
  auto other = Session();
  msint16 id = 0;
  ASSERT_EQ(OpenTable(*other, t, &id), 0) << LastError(*other);
  EXPECT_EQ(Exec(*c, "DROP TABLE " + t).first, FILE_IN_USE);
  EXPECT_NE(Psql("SELECT to_regclass('" + t + "') IS NOT NULL"), "f");
  // Nor does the name with its owner in front get past the check.
  EXPECT_EQ(Exec(*c, "DROP TABLE public." + t).first, COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Invalid table name for DROP TABLE"), std::string::npos) << LastError(*c);
  EXPECT_EQ(Psql("SELECT to_regclass('" + t + "') IS NOT NULL"), "t");
  Close(*other, id);
  // A table no session described is checked as well.
  const std::string raw = MakeTable("dropraw", 1);
  ASSERT_EQ(OpenTable(*other, raw, &id), 0);
  EXPECT_EQ(Exec(*c, "DROP TABLE " + raw).first, FILE_IN_USE);
  Close(*other, id);
  // A drop text that is not one plain table name is refused whole.
  EXPECT_EQ(Exec(*c, "DROP TABLE " + t + ", " + raw).first, COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Invalid table name for DROP TABLE"), std::string::npos) << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_class WHERE relname IN ('" + t + "', '" + raw + "')"), "2");
  // Now it goes, and a later open fails cleanly.
  EXPECT_EQ(Exec(*c, "DROP TABLE " + t).first, 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT to_regclass('" + t + "') IS NULL"), "t");
  std::string upper = t;
  for (auto& ch : upper) ch = char(toupper(ch));
  EXPECT_EQ(Psql("SELECT count(*) FROM zix_field WHERE upper(field_table) LIKE '%" + upper + "'"), "0");
  EXPECT_EQ(OpenTable(*c, t), COMMAND_FAILED);
  EXPECT_EQ(OpenTable(*other, t), COMMAND_FAILED);
}

TEST_F(RequestsE2E, ProcedureDropTakesEveryOverloadAndBindsTheName) {
  auto c = Session();
  const std::string f = "rq_fn_" + std::to_string(getpid());
  Psql("CREATE FUNCTION " + f + "(integer) RETURNS integer AS 'SELECT $1' LANGUAGE sql; CREATE FUNCTION " + f +
       "(text) RETURNS text AS 'SELECT $1' LANGUAGE sql");
  const std::string count = "SELECT count(*) FROM pg_proc WHERE proname = '" + f + "'";
  ASSERT_EQ(Psql(count), "2");
  // A name that tries to widen the lookup matches no function at all.
  EXPECT_EQ(Exec(*c, "DROP PROCEDURE " + f + "' OR proname LIKE '%").first, 0) << LastError(*c);
  EXPECT_EQ(Psql(count), "2");
  EXPECT_EQ(Exec(*c, "DROP PROCEDURE " + f + ";").first, 0) << LastError(*c);
  EXPECT_EQ(Psql(count), "0");
  // The name is found whatever its case in the statement.
  Psql("CREATE FUNCTION " + f + "(integer) RETURNS integer AS 'SELECT $1' LANGUAGE sql");
  std::string upper = f;
  for (auto& ch : upper) ch = char(toupper(ch));
  EXPECT_EQ(Exec(*c, "drop procedure " + upper).first, 0) << LastError(*c);
  EXPECT_EQ(Psql(count), "0");
}

TEST_F(RequestsE2E, TemporaryTablesBelongToTheirSession) {
  auto c = Session();
  const std::string before = Psql("SELECT max(oid) FROM pg_class");
  ASSERT_EQ(Create(*c, "#RQTMP", {{"A", 'C', 4, 0, 0}}), 0) << LastError(*c);
  EXPECT_EQ(Create(*c, "#RQTMP", {{"A", 'C', 4, 0, 0}}), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("already exists"), std::string::npos);
  msint16 id = 0;
  ASSERT_EQ(OpenTable(*c, "#RQTMP", &id), 0) << LastError(*c);
  Close(*c, id);
  auto other = Session();
  EXPECT_EQ(OpenTable(*other, "#RQTMP"), COMMAND_FAILED);  // not its table
  // The session's table in the database is the one made since the test began.
  const std::string stored =
      "SELECT count(*) FROM pg_class WHERE relname LIKE 'tmprqtmp\\_%' AND relkind = 'r' AND oid > " + before;
  EXPECT_EQ(Psql(stored), "1");
  EXPECT_EQ(Exec(*c, "DROP TABLE #RQTMP").first, 0) << LastError(*c);
  EXPECT_EQ(Psql(stored), "0");
  EXPECT_EQ(OpenTable(*c, "#RQTMP"), COMMAND_FAILED);
  // A CREATE the database refuses (no character column of length 0) is
  // answered with its error and keeps no definition: the name stays free.
  EXPECT_EQ(Create(*c, "#RQBAD", {{"A", 'C', 0, 0, 0}}), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("must be at least 1"), std::string::npos) << LastError(*c);
  EXPECT_EQ(OpenTable(*c, "#RQBAD"), COMMAND_FAILED);
  EXPECT_EQ(Create(*c, "#RQBAD", {{"A", 'C', 4, 0, 0}}), 0) << LastError(*c);
  ASSERT_EQ(OpenTable(*c, "#RQBAD", &id), 0) << LastError(*c);
}

// A session's temporary tables leave the database with the session, also
// when its connection stays open for the next session of a pool.
class RequestsTempEnd : public RequestsE2E {
 protected:
  // `name` after the "#", of its own for each suite: the suites run at once.
  static void TemporaryTableGoesWithItsSession(const std::string& name) {
    const std::string count =
        "SELECT count(*) FROM pg_tables WHERE upper(tablename) LIKE 'TMP" + name + "\\_%'";
    const std::string before = Psql(count);
    {
      auto c = Session();
      ASSERT_EQ(Create(*c, "#" + name, {{"A", 'C', 4, 0, 0}}), 0) << LastError(*c);
      ASSERT_EQ(std::stoi(Psql(count)), std::stoi(before) + 1) << "the temporary table is not where it is looked for";
      c->Begin(OP_DISCONNECT);
      ASSERT_TRUE(c->SendFrame());
    }
    std::string left;
    for (int i = 0; i < 100 && (left = Psql(count)) != before; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(left, before) << "the temporary table outlived its session";
  }
};

TEST_F(RequestsTempEnd, TemporaryTablesAreDroppedWhenTheirSessionEnds) { TemporaryTableGoesWithItsSession("RQEND"); }

class RequestsPooled : public RequestsTempEnd {
 protected:
  static void SetUpTestSuite() { StartServer("UseDBPool=1\n"); }
};

TEST_F(RequestsPooled, TemporaryTablesAreDroppedBeforeTheConnectionGoesBackToThePool) {
  TemporaryTableGoesWithItsSession("RQPOOL");
}

// Temporary tables on a connection of their own.
class RequestsTempConn : public RequestsTempEnd {
 protected:
  static void SetUpTestSuite() { StartServer("TempTableConn=1\n"); }
};

TEST_F(RequestsTempConn, TemporaryTablesOfTheirOwnConnectionAreDroppedWithTheSession) {
  TemporaryTableGoesWithItsSession("RQOWNC");
}

// The session names both of its database sessions, and both end with it.
TEST_F(RequestsTempConn, BothDatabaseSessionsAreNamedAndEndWithTheSession) {
  std::vector<std::string> pids;
  {
    auto c = Session();
    ASSERT_EQ(Create(*c, "#RQTC", {{"A", 'C', 4, 0, 0}}), 0) << LastError(*c);
    c->Begin(OP_GETDBSID);
    ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
    velmorix::tString ids;
    c->buf.ReadString(ids);
    std::string text = ids.Str();
    const size_t blank = text.rfind(' ');
    ASSERT_TRUE(blank != std::string::npos && text.back() == ')') << text;
    std::stringstream list(text.substr(blank + 1, text.size() - blank - 2));
    for (std::string pid; std::getline(list, pid, ',');) pids.push_back(pid);
    ASSERT_EQ(pids.size(), 2u) << text;
    for (const auto& pid : pids) EXPECT_EQ(Psql("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid), "1");
    c->Begin(OP_DISCONNECT);
    ASSERT_TRUE(c->SendFrame());
  }
  const std::string alive = "SELECT count(*) FROM pg_stat_activity WHERE pid IN (" + pids[0] + "," + pids[1] + ")";
  std::string left;
  for (int i = 0; i < 100 && (left = Psql(alive)) != "0"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(left, "0") << "a database session outlived its session";
}

// A definition still cached from a table dropped outside the server gives
// way to the new table once nobody has it open; while one open holds it the
// create is refused.
TEST_F(RequestsE2E, CreateOverACachedDefinitionWaitsForItsClose) {
  auto c = Session();
  const std::string t = Name("recr");
  ASSERT_EQ(Create(*c, t, {{"A", 'C', 4, 0, 0}}), 0) << LastError(*c);
  msint16 id = 0;
  ASSERT_EQ(OpenTable(*c, t, &id), 0) << LastError(*c);
  Psql("DROP TABLE " + t);
  EXPECT_EQ(Create(*c, t, {{"B", 'C', 6, 0, 0}}), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("STILL IN USE"), std::string::npos) << LastError(*c);
  Close(*c, id);
  ASSERT_EQ(Create(*c, t, {{"B", 'C', 6, 0, 0}}), 0) << LastError(*c);
  const tDesc d = Query(*c, "SELECT B FROM " + t);
  ASSERT_EQ(d.code, 0) << LastError(*c);
  ASSERT_EQ(OpenTable(*c, t, &id), 0) << LastError(*c);
}

// With the traced temporary tables of the environment, each temporary table
// made, dropped and cleaned up at the end of its session is reported as
// information, without MsgWarnings.
class RequestsTempTrace : public RequestsE2E {
 protected:
  static void SetUpTestSuite() { StartServer("TraceTempTables=1\n"); }
};

TEST_F(RequestsTempTrace, TemporaryTablesAreReportedAsInformation) {
  const size_t from = server->Output().size();
  {
    auto c = Session();
    ASSERT_EQ(Create(*c, "#TRDROP", {{"A", 'C', 4, 0, 0}}), 0) << LastError(*c);
    ASSERT_EQ(Exec(*c, "DROP TABLE #TRDROP").first, 0) << LastError(*c);
    ASSERT_EQ(Create(*c, "#TRKEPT", {{"A", 'C', 4, 0, 0}}), 0) << LastError(*c);
    auto& b = c->Begin(OP_DISCONNECT);
    (void)b;
    ASSERT_TRUE(c->SendFrame());
  }
  for (const char* line : {"(tDBServer::ROP_CREATEFILE) Create Temporary Table [TMPTRDROP_",
                           "(tDBServer::ROP_SQLEXEC(DROP)) Delete Temporary DBName [TMPTRDROP_",
                           "(tDBServer::ROP_CREATEFILE) Create Temporary Table [TMPTRKEPT_",
                           "(tDBServer::FreeTempTables) Cleaning up Temporary Table [TMPTRKEPT_"}) {
    SCOPED_TRACE(line);
    ASSERT_TRUE(server->WaitFor(line, 5000)) << server->Output().substr(from);
    const std::string out = server->Output();
    const size_t at = out.find(line, from);
    ASSERT_NE(at, std::string::npos);
    const size_t lineStart = out.rfind('\n', at) + 1;
    EXPECT_NE(out.find("[INFO] [Thread ", lineStart), std::string::npos);
    EXPECT_LT(out.find("[INFO] [Thread ", lineStart), at) << out.substr(lineStart, at - lineStart);
  }
}

// ---- queries -----------------------------------------------------------------------

TEST_F(RequestsE2E, QueryOfTenThousandRowsIsReadInBatches) {
  auto c = Session();
  const std::string t = MakeTable("big", 10000, 600);
  tDesc d = Query(*c, "SELECT code, pad, amount FROM " + t + " ORDER BY r_e_c_n_o_");
  ASSERT_EQ(d.code, 0) << LastError(*c);
  ASSERT_EQ(d.cols.size(), 3u);
  EXPECT_EQ(d.cols[0].type, 'C');
  EXPECT_EQ(d.cols[2].type, 'N');
  std::string image;
  ASSERT_EQ(First(*c, d, image), 0);
  EXPECT_EQ(Text(d, image, "CODE"), "C00001");
  int rows = 1, exchanges = 1;
  double lastRecno = 1, sum = Number(d, image, "AMOUNT");
  bool end = false;
  while (!end && exchanges < 1000) {
    auto& b = c->Begin(OP_SKIPEX);
    b.WriteInt16(d.id);
    b.WriteInt(0);
    // The reply has no return code: entries, data length, 0, the blocks.
    ASSERT_TRUE(c->SendFrame() && c->ReceiveFrame());
    ++exchanges;
    msint entries = 0, length = 0, zero = 0;
    c->buf.ReadInt(entries);
    c->buf.ReadInt(length);
    c->buf.ReadInt(zero);
    for (int i = 0; i < entries; ++i) {
      msint blockLen = 0;
      msint16 rc = 0;
      c->buf.ReadInt(blockLen);
      c->buf.ReadInt16(rc);
      if (rc != 0) {
        std::string rest(size_t(blockLen - 2), '\0');
        c->buf.ReadBuffer(&rest[0], blockLen - 2);
        end = true;
        break;
      }
      c->buf.ReadDouble(lastRecno);
      image.assign(size_t(d.reclen), '\0');
      c->buf.ReadBuffer(&image[0], d.reclen);
      std::string flags(size_t(blockLen - 2 - 8 - d.reclen), '\0');
      c->buf.ReadBuffer(&flags[0], msint(flags.size()));
      sum += Number(d, image, "AMOUNT");
      ++rows;
    }
  }
  EXPECT_EQ(rows, 10000);
  EXPECT_EQ(lastRecno, 10000);
  EXPECT_EQ(Text(d, image, "CODE"), "C10000");
  EXPECT_DOUBLE_EQ(sum, 10000.0 * 10001 / 2 + 5000);
  EXPECT_GE(exchanges, 80);
  EXPECT_LE(exchanges, 130);
  EXPECT_EQ(Close(*c, d.id), 0);
}

TEST_F(RequestsE2E, QueryRefusalsPlanModesAndRewriting) {
  auto c = Session();
  const std::string t = MakeTable("qry", 3);
  EXPECT_EQ(Query(*c, "select * from " + t + " into x").code, COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Invalid Select / Query Statement"), std::string::npos);
  EXPECT_EQ(Query(*c, "UPDATE " + t + " SET pad = 'x'").code, COMMAND_FAILED);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE pad = 'x'"), "0");
  EXPECT_EQ(Query(*c, "#PLAN3#SELECT * FROM " + t).code, COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Invalid Query Plan Mode"), std::string::npos);
  tDesc plan = Query(*c, "#PLAN1#SELECT * FROM " + t);
  ASSERT_EQ(plan.code, 0) << LastError(*c);
  std::string image;
  ASSERT_EQ(First(*c, plan, image), 0);
  // The plan text comes as a memo after the record and its flags.
  std::string rest(size_t(c->buf.Remaining()), '\0');
  c->buf.ReadBuffer(&rest[0], msint(rest.size()));
  EXPECT_NE((image + rest).find("Scan"), std::string::npos);
  Close(*c, plan.id);
  // Concatenation, aggregates, a comment line and a literal holding "||"
  // and a line feed, which must reach the database unchanged.
  tDesc q = Query(*c, "SELECT trim(code) || '-' || trim(pad) both_, sum(amount) total, 'a||b\n c' lit -- note\n"
                      "FROM " + t + " WHERE r_e_c_n_o_ = 2 GROUP BY code, pad");
  ASSERT_EQ(q.code, 0) << LastError(*c);
  ASSERT_EQ(First(*c, q, image), 0);
  EXPECT_EQ(Text(q, image, "BOTH_"), "C00002-p2");
  EXPECT_EQ(Number(q, image, "TOTAL"), 2.5);
  EXPECT_EQ(Text(q, image, "LIT"), "a||b\n c");
  Close(*c, q.id);
  // Expressions without alias run as written.
  tDesc expr = Query(*c, "SELECT amount + 1, CASE WHEN amount > 2 THEN 'big' ELSE 'small' END FROM " + t +
                             " WHERE r_e_c_n_o_ = 3");
  ASSERT_EQ(expr.code, 0) << LastError(*c);
  Close(*c, expr.id);
  // A query that starts with WITH is a query too.
  tDesc with = Query(*c, "WITH x AS (SELECT code FROM " + t + " WHERE r_e_c_n_o_ = 3) SELECT code FROM x");
  ASSERT_EQ(with.code, 0) << LastError(*c);
  ASSERT_EQ(First(*c, with, image), 0);
  EXPECT_EQ(Text(with, image, "CODE"), "C00003");
  Close(*c, with.id);
  // The whole result at once.
  auto& a = c->Begin(OP_SQLTOARR);
  a.WriteString(("SELECT code FROM " + t + " WHERE code > ? ORDER BY code").c_str());
  a.WriteString("C00001");
  ASSERT_EQ(c->Call(), 0) << LastError(*c);
  tDesc all;
  ReadDesc(*c, all);
  std::string flags(7, '\0');
  c->buf.ReadBuffer(&flags[0], 3);
  double count;
  c->buf.ReadDouble(count);
  std::string codes;
  for (;;) {
    msint16 mark = 0;
    c->buf.ReadInt16(mark);
    if (mark != 0) {
      EXPECT_EQ(mark, NO_RECORD_FOUND);
      break;
    }
    double recno;
    c->buf.ReadDouble(recno);
    std::string rec(size_t(all.reclen), '\0');
    c->buf.ReadBuffer(&rec[0], all.reclen);
    codes += Text(all, rec, "CODE") + ",";
  }
  EXPECT_EQ(codes, "C00002,C00003,");
  // Its id is free again: the next query takes it.
  tDesc next = Query(*c, "SELECT 1 AS one");
  EXPECT_EQ(next.id, all.id);
}

TEST_F(RequestsE2E, StatementsLongerThanSixtyFourKilobytesRunWhole) {
  auto c = Session();
  const std::string t = MakeTable("long", 3);
  const std::string big(70000, 'x');
  auto r = Exec(*c, "UPDATE " + t + " SET pad = 'long' WHERE code <> '" + big + "'");
  EXPECT_EQ(r, std::make_pair(msint16(0), msint(3))) << LastError(*c);
  tDesc q = Query(*c, "SELECT length('" + big + "') AS n, code FROM " + t + " WHERE r_e_c_n_o_ = 1");
  ASSERT_EQ(q.code, 0) << LastError(*c);
  std::string image;
  ASSERT_EQ(First(*c, q, image), 0);
  EXPECT_EQ(Number(q, image, "N"), 70000);
}

TEST_F(RequestsE2E, WholeResultStopsAtItsCap) {
  auto c = Session();
  const std::string t = MakeTable("cap", 2500, 600);
  auto& a = c->Begin(OP_SQLTOARR);
  a.WriteString(("SELECT code, pad FROM " + t + " ORDER BY r_e_c_n_o_").c_str());
  a.WriteString("");
  ASSERT_EQ(c->Call(30000), 0) << LastError(*c);
  const int frame = c->buf.Length();
  tDesc all;
  ReadDesc(*c, all);
  std::string flags(3, '\0');
  c->buf.ReadBuffer(&flags[0], 3);
  double count;
  c->buf.ReadDouble(count);
  int rows = 0, lastRow = 0;
  msint16 mark = 0;
  for (;;) {
    const int before = c->buf.Remaining();
    c->buf.ReadInt16(mark);
    if (mark != 0) break;
    double recno;
    c->buf.ReadDouble(recno);
    std::string rec(size_t(all.reclen), '\0');
    c->buf.ReadBuffer(&rec[0], all.reclen);
    // Memo columns follow the record: a length and the bytes each.
    for (auto& col : all.cols) {
      if (col.type != 'M') continue;
      msint len = 0;
      c->buf.ReadInt(len);
      if (len > 0) {
        std::string memo(size_t(len), '\0');
        c->buf.ReadBuffer(&memo[0], len);
      }
    }
    lastRow = before - c->buf.Remaining();
    ++rows;
  }
  EXPECT_EQ(mark, TOO_MANY_ROWS) << rows << " rows of " << all.reclen << " in " << frame;
  // The row that crossed 1 MiB is the last one in the reply.
  EXPECT_GT(frame - 2, 1048576);
  EXPECT_LE(frame - 2 - lastRow, 1048576);
  EXPECT_LT(rows, 2500);
  EXPECT_EQ(Query(*c, "SELECT 1 AS one").id, all.id);  // its id is free again
}

TEST_F(RequestsE2E, QueryRecordsForTheOtherByteOrderAndNullDates) {
  const std::string t = MakeTable("order", 2);
  tProtoClient big(true);
  ASSERT_TRUE(big.Open(server->port));
  tProtoClient::tLogin l;
  l.environment = "POSTGRES/RQ";
  std::string text;
  ASSERT_EQ(big.Login(l, &text), 0) << text;
  tDesc d = Query(big, "SELECT code, amount, CAST(NULL AS timestamp) AS nodate, "
                       "CAST('2024-02-29 10:00' AS timestamp) AS day FROM " + t + " WHERE r_e_c_n_o_ = 2");
  ASSERT_EQ(d.code, 0) << LastError(big);
  std::string image;
  ASSERT_EQ(First(big, d, image), 0);
  EXPECT_EQ(Text(d, image, "CODE"), "C00002");  // characters as they are
  std::string raw = image.substr(size_t(d.Col("AMOUNT")->offset), 8);
  std::reverse(raw.begin(), raw.end());
  double amount;
  std::memcpy(&amount, raw.data(), 8);
  EXPECT_EQ(amount, 2.5);  // numbers in the client's byte order
  EXPECT_EQ(image.substr(size_t(d.Col("NODATE")->offset), 8), "        ");
  EXPECT_EQ(image.substr(size_t(d.Col("DAY")->offset), 8), "20240229");
}

TEST_F(RequestsE2E, PreparedSelectBoundAndExecutedTwice) {
  auto c = Session();
  const std::string t = MakeTable("prep", 5);
  c->Begin(OP_SQLPREPARE).WriteString(("SELECT code, amount FROM " + t + " WHERE r_e_c_n_o_ = ?").c_str());
  ASSERT_EQ(c->Call(), 0) << LastError(*c);
  tDesc p;
  ReadDesc(*c, p);
  EXPECT_TRUE(p.cols.empty());
  auto bind = [&](msint recno) {
    auto& b = c->Begin(OP_SQLBIND);
    b.WriteInt16(p.id);
    b.WriteInt16(1);
    b.WriteByte('E');
    b.WriteInt(recno);
    return c->Call();
  };
  ASSERT_EQ(bind(2), 0) << LastError(*c);
  tDesc described;
  described.id = p.id;
  ReadDesc(*c, described, false);  // the first bind describes the result
  ASSERT_EQ(described.cols.size(), 2u);
  std::string image;
  ASSERT_EQ(First(*c, described, image), 0);
  EXPECT_EQ(Text(described, image, "CODE"), "C00002");
  c->Begin(OP_SQLFREE).WriteInt16(p.id);
  EXPECT_EQ(c->Call(), FILE_IN_USE);  // its cursor is open
  EXPECT_EQ(Close(*c, p.id), 0);
  ASSERT_EQ(bind(4), 0) << LastError(*c);
  EXPECT_EQ(c->buf.Remaining(), 0);  // later binds answer the code alone
  ASSERT_EQ(First(*c, described, image), 0);
  EXPECT_EQ(Text(described, image, "CODE"), "C00004");
  EXPECT_EQ(Number(described, image, "AMOUNT"), 4.5);
  Close(*c, p.id);
  // A type letter the bind does not know is refused.
  auto& b = c->Begin(OP_SQLBIND);
  b.WriteInt16(p.id);
  b.WriteInt16(1);
  b.WriteByte('Q');
  b.WriteInt(1);
  EXPECT_EQ(c->Call(), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Unknown parameter type [Q]"), std::string::npos);
  c->Begin(OP_SQLFREE).WriteInt16(p.id);
  EXPECT_EQ(c->Call(), 0);
  c->Begin(OP_SQLFREE).WriteInt16(p.id);
  EXPECT_EQ(c->Call(), INVALID_FILE);
}

// Every parameter type of a bind reaches the database as its value, and the
// bytes after it are read as the next parameter ("|end" closes each row).
TEST_F(RequestsE2E, PreparedBindTakesEveryParameterType) {
  auto c = Session();
  const std::string bytes("a\0b", 3);
  struct tCase {
    const char* what;  // the marker's expression
    std::function<void(tCommBuffer&)> put;
    const char* want;
  } cases[] = {
      {"CAST(? AS varchar(20))", [](tCommBuffer& b) { b.WriteByte('A'); b.WriteString("abc"); }, "abc"},
      {"CAST(CAST(? AS numeric(8,2)) AS varchar(20))",
       [](tCommBuffer& b) { b.WriteByte('B'); b.WriteString("12.5"); }, "12.50"},
      {"to_char(CAST(? AS date), 'YYYYMMDD')",
       [](tCommBuffer& b) { b.WriteByte('D'); b.WriteString("29/02/2024"); }, "20240229"},
      {"CAST(CAST(? AS timestamp) AS varchar(30))",
       [](tCommBuffer& b) {
         b.WriteByte('T');
         b.WriteString("2024-02-29 10:11:12");
         b.WriteInt(1);
         b.WriteInt(6);
       },
       "2024-02-29 10:11:12"},
      {"CAST(CAST(? AS integer) * 2 AS varchar(20))",
       [](tCommBuffer& b) { b.WriteByte('E'); b.WriteInt(21); }, "42"},
      {"CAST(CAST(? AS float8) * 2 AS varchar(20))",
       [](tCommBuffer& b) { b.WriteByte('F'); b.WriteDouble(2.5); }, "5"},
      {"encode(?, 'hex')",
       [&](tCommBuffer& b) {
         b.WriteByte('I');
         b.WriteInt(msint(bytes.size()));
         b.WriteBuffer(bytes.data(), msint(bytes.size()));
       },
       "610062"},
      {"CAST(? AS varchar(5))", [](tCommBuffer& b) { b.WriteByte('L'); b.WriteByte('T'); }, "T"},
      {"COALESCE(CAST(? AS varchar(5)), 'null')", [](tCommBuffer& b) { b.WriteByte('X'); b.WriteByte('1'); },
       "null"},
  };
  for (auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string sql = std::string("SELECT CAST(") + k.what + " || '|' || ? AS varchar(60)) AS v";
    c->Begin(OP_SQLPREPARE).WriteString(sql.c_str());
    ASSERT_EQ(c->Call(), 0) << LastError(*c);
    tDesc p;
    ReadDesc(*c, p);
    auto& b = c->Begin(OP_SQLBIND);
    b.WriteInt16(p.id);
    b.WriteInt16(2);
    k.put(b);
    b.WriteByte('A');
    b.WriteString("end");
    ASSERT_EQ(c->Call(), 0) << LastError(*c);
    tDesc d;
    d.id = p.id;
    ReadDesc(*c, d, false);
    std::string image;
    ASSERT_EQ(First(*c, d, image), 0) << LastError(*c);
    std::string v = Text(d, image, "V");
    v.erase(v.find_last_not_of(' ') + 1);
    EXPECT_EQ(v, std::string(k.want) + "|end");
    EXPECT_EQ(Close(*c, p.id), 0);
    c->Begin(OP_SQLFREE).WriteInt16(p.id);
    EXPECT_EQ(c->Call(), 0);
  }
}

// Binds and frees the server cannot serve answer with a code and a reason
// and leave the statement, and a query in another slot, as they were.
TEST_F(RequestsE2E, BindAndFreeRefuseWhatHoldsNoPreparedStatement) {
  auto c = Session();
  const std::string t = MakeTable("bindbad", 3);
  c->Begin(OP_SQLPREPARE).WriteString(("SELECT code FROM " + t + " WHERE r_e_c_n_o_ = ?").c_str());
  ASSERT_EQ(c->Call(), 0) << LastError(*c);
  tDesc p;
  ReadDesc(*c, p);
  auto bind = [&](msint16 id, const std::function<void(tCommBuffer&)>& put) {
    auto& b = c->Begin(OP_SQLBIND);
    b.WriteInt16(id);
    b.WriteInt16(1);
    put(b);
    return c->Call();
  };
  // A binary value announced longer than the request holds.
  EXPECT_EQ(bind(p.id, [](tCommBuffer& b) { b.WriteByte('I'); b.WriteInt(1000); b.WriteBuffer("ab", 2); }),
            COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Binary parameter longer than its request"), std::string::npos) << LastError(*c);
  const auto recno = [](msint n) { return [n](tCommBuffer& b) { b.WriteByte('E'); b.WriteInt(n); }; };
  EXPECT_EQ(bind(0, recno(1)), INVALID_FILE);
  EXPECT_EQ(bind(msint16(p.id + 5), recno(1)), INVALID_FILE);
  const tDesc q = Query(*c, "SELECT code FROM " + t + " ORDER BY code");
  ASSERT_EQ(q.code, 0) << LastError(*c);
  EXPECT_EQ(bind(q.id, recno(1)), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Invalid SqlBind on non-prepared statement table"), std::string::npos);
  c->Begin(OP_SQLFREE).WriteInt16(q.id);
  EXPECT_EQ(c->Call(), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Invalid SqlFree on non-prepared statement table"), std::string::npos);
  std::string image;
  ASSERT_EQ(First(*c, q, image), 0) << LastError(*c);
  EXPECT_EQ(Text(q, image, "CODE"), "C00001");
  // The prepared statement still binds.
  ASSERT_EQ(bind(p.id, recno(3)), 0) << LastError(*c);
  tDesc d;
  d.id = p.id;
  ReadDesc(*c, d, false);
  ASSERT_EQ(First(*c, d, image), 0) << LastError(*c);
  EXPECT_EQ(Text(d, image, "CODE"), "C00003");
}

// Request 245 binds the values of its parameter text to the markers in
// order, a run of separators counting as one; an empty text binds nothing.
// Request 157 refuses a text that is no query before it runs.
TEST_F(RequestsE2E, QueryParameterTextBindsTheMarkersInOrder) {
  auto c = Session();
  const std::string t = MakeTable("q2", 4);
  const std::string agg = "SELECT CAST(string_agg(trim(code), ',' ORDER BY code) AS varchar(60)) AS v FROM " + t;
  auto query2 = [&](const std::string& sql, const std::string& values) {
    auto& b = c->Begin(OP_QUERY2);
    b.WriteString(sql.c_str());
    b.WriteString(values.c_str());
    tDesc d;
    d.code = c->Call();
    std::string image;
    if (d.code != 0) return "<" + std::to_string(d.code) + "> " + LastError(*c);
    ReadDesc(*c, d);
    if (First(*c, d, image) != 0) return "<no row> " + LastError(*c);
    std::string v = Text(d, image, "V");
    Close(*c, d.id);
    return v.erase(v.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(query2(agg + " WHERE code IN (?, ?) AND pad <> ?", "C00004\x02\x02" "C00002\x02x"), "C00002,C00004");
  // A query that succeeds leaves no error of the statement before it.
  EXPECT_EQ(Exec(*c, "UPDATE " + t + " SET nope = 1").first, COMMAND_FAILED);
  EXPECT_EQ(query2(agg, ""), "C00001,C00002,C00003,C00004");
  EXPECT_EQ(LastError(*c), "");
  EXPECT_EQ(Exec(*c, "UPDATE " + t + " SET nope = 1").first, COMMAND_FAILED);
  EXPECT_EQ(Query(*c, agg).code, 0);
  EXPECT_EQ(LastError(*c), "");
  auto& a = c->Begin(OP_SQLTOARR);
  a.WriteString(("UPDATE " + t + " SET pad = ?").c_str());
  a.WriteString("x");
  EXPECT_EQ(c->Call(), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Invalid Select / Query Statement"), std::string::npos);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE pad = 'x'"), "0");
}

// With foreign keys switched on (internal function 12) a DELETE first marks
// the rows it will remove, through an UPDATE with the same condition; a
// trigger on the table shows which rows were marked.
TEST_F(RequestsE2E, DeleteMarksItsRowsFirstWhileForeignKeysAreOn) {
  auto c = Session();
  const std::string t = MakeTable("fkdel", 4);
  const std::string log = Name("fkdel_log");
  Psql("CREATE TABLE " + log + " (code char(6), mark char(1)); CREATE FUNCTION " + log +
       "_fn() RETURNS trigger AS $$ BEGIN INSERT INTO " + log +
       " VALUES (NEW.code, NEW.d_e_l_e_t_); RETURN NEW; END $$ LANGUAGE plpgsql; CREATE TRIGGER " + log +
       "_tr BEFORE UPDATE ON " + t + " FOR EACH ROW EXECUTE FUNCTION " + log + "_fn()");
  const std::string marked = "SELECT coalesce(string_agg(trim(code) || mark, ',' ORDER BY code), '') FROM " + log;
  Internal(*c, 12, "ON");
  EXPECT_EQ(Exec(*c, "DELETE FROM " + t + " WHERE r_e_c_n_o_ = 2"), std::make_pair(msint16(0), msint(1)))
      << LastError(*c);
  EXPECT_EQ(Psql(marked), "C00002*");
  // Without a condition every row is marked.
  EXPECT_EQ(Exec(*c, "delete from " + t).first, 0) << LastError(*c);
  EXPECT_EQ(Psql(marked), "C00001*,C00002*,C00003*,C00004*");
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "0");
  // Switched off, a delete marks nothing.
  Psql("DELETE FROM " + log + "; INSERT INTO " + t + " (code, r_e_c_n_o_) VALUES ('C00009', 9)");
  Internal(*c, 12, "OFF");
  EXPECT_EQ(Exec(*c, "DELETE FROM " + t).first, 0) << LastError(*c);
  EXPECT_EQ(Psql(marked), "");
  Psql("DROP FUNCTION " + log + "_fn() CASCADE");
}

// Request 244 outside a transaction of the client is a transaction of its
// own: a failing row leaves no row of the batch. Inside the client's it
// neither commits nor rolls back.
TEST_F(RequestsE2E, ArrayStatementIsOneTransactionUnlessTheClientHasOne) {
  auto c = Session();
  const std::string t = MakeTable("arrtx", 2);
  auto insert = [&](const char* rows) {
    auto& a = c->Begin(OP_SQLEXEC2);
    a.WriteString(("INSERT INTO " + t + " (code, r_e_c_n_o_) VALUES (?, ?)").c_str());
    a.WriteInt(0);
    a.WriteString(rows);
    return c->Call();
  };
  // The second row repeats a stored record number.
  EXPECT_EQ(insert("Y1\x02" "11\x01Y2\x02" "2\x01Y3\x02" "13"), COMMAND_FAILED);
  // The error was met inside the request's own transaction: the session's
  // entry in it says so.
  EXPECT_NE(LastError(*c).find("duplicate key"), std::string::npos) << LastError(*c);
  EXPECT_NE(LastError(*c).find("InTran [Yes]"), std::string::npos) << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "2");
  c->Begin(OP_STRCMTCTL);
  ASSERT_EQ(c->Call(), 0);
  EXPECT_EQ(insert("Z1\x02" "21\x01Z2\x02" "22"), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "2");  // not committed yet
  c->Begin(OP_ROLLBACK);
  EXPECT_EQ(c->Call(), 0);
  c->Begin(OP_ENDCMTCTL);
  EXPECT_EQ(c->Call(), 0);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "2");
  EXPECT_EQ(insert("Z1\x02" "21\x01Z2\x02" "22"), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT string_agg(trim(code), ',' ORDER BY code) FROM " + t), "C00001,C00002,Z1,Z2");
  // A statement of blanks answers 0 and runs nothing.
  auto& blank = c->Begin(OP_SQLEXEC2);
  blank.WriteString("   ");
  blank.WriteInt(0);
  blank.WriteString("");
  EXPECT_EQ(c->Call(), 0);
  EXPECT_EQ(c->buf.Remaining(), 0);
  // Its own transaction is over: the session's entry says so.
  EXPECT_EQ(Exec(*c, "UPDATE " + t + " SET nope = 1").first, COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("InTran [No]"), std::string::npos) << LastError(*c);
  // A statement that succeeds leaves no error of the one before.
  EXPECT_EQ(Exec(*c, "UPDATE " + t + " SET pad = 'ok'").first, 0);
  EXPECT_EQ(LastError(*c), "");
}

// ---- read-only connections ------------------------------------------------------------

TEST_F(RequestsE2E, ReadOnlyConnectionRefusesEveryWritingPath) {
  const std::string t = MakeTable("ro", 2);
  auto c = Session("POSTGRES/RQRO");
  EXPECT_EQ(Exec(*c, "UPDATE " + t + " SET pad = 'ro'").first, COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("not supported on READONLY Connection"), std::string::npos);
  EXPECT_EQ(Exec(*c, "DROP TABLE " + t).first, COMMAND_FAILED);
  auto& a = c->Begin(OP_SQLEXEC2);
  a.WriteString(("DELETE FROM " + t + " WHERE code = ?").c_str());
  a.WriteInt(1);
  a.WriteString("C00001");
  EXPECT_EQ(c->Call(), COMMAND_FAILED);
  const std::string created = Name("rocreate");
  EXPECT_EQ(Create(*c, created, {{"A", 'C', 2, 0, 0}}), COMMAND_FAILED);
  auto& q2 = c->Begin(OP_QUERY2);
  q2.WriteString(("UPDATE " + t + " SET pad = ? RETURNING code").c_str());
  q2.WriteString("ro");
  EXPECT_EQ(c->Call(), COMMAND_FAILED);
  c->Begin(OP_SQLPREPARE).WriteString(("DELETE FROM " + t).c_str());
  EXPECT_EQ(c->Call(), COMMAND_FAILED);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE pad <> 'ro'"), "2");
  EXPECT_EQ(Psql("SELECT to_regclass('" + created + "') IS NULL"), "t");
  // Reading still works.
  tDesc d = Query(*c, "SELECT code FROM " + t);
  EXPECT_EQ(d.code, 0) << LastError(*c);
}

}  // namespace
