// End to end: bulk inserts, stored procedures, table removal, refresh,
// clear and pack, views and the catalogue requests, served by the server
// program against the real PostgreSQL; every effect is checked with psql.
#include <cstring>

#include "lib_base/memstream.h"
#include "lib_velmorix/requests/tests/pg/rqfixture.h"

namespace {

using namespace rqtest;

class StructureE2E : public RequestsE2E {
 protected:
  // Views must be visible to the catalogue answers of the driver.
  // RQTR traces every request into the server's output; RQAN makes the
  // client's fields accept nulls.
  static void SetUpTestSuite() {
    StartServer("ViewEnabled=1\n",
                EnvSection("RQTR", "ViewEnabled=1\nUseTraceLog=1\nTraceLogPerThread=0\n") +
                    EnvSection("RQAN", "AcceptNullContent=1\n") +
                    EnvSection("RQVT", "ViewEnabled=1\nViewType=1\n"));
  }

  // Request 175: "NAME:letter:size:decimals" per column, with ":null" after
  // those that accept nulls when `nulls` is asked for; "-" for the letter a
  // client of an old build (`typed` false) does not receive. `types` gets
  // the database types, one and a blank per column.
  static std::string Structure(tProtoClient& c, const std::string& name, bool nulls = false, bool typed = true,
                               std::string* types = nullptr) {
    c.Begin(OP_STRUCT).WriteString(name.c_str());
    EXPECT_TRUE(c.SendFrame() && c.ReceiveFrame());
    msuint n = 0;
    c.buf.ReadUInt(n);
    std::string out;
    for (msuint i = 0; i < n; ++i) {
      velmorix::tString col, type;
      msbyte null = 0, letter = '-';
      msuint size = 0, prec = 0;
      c.buf.ReadString(col);
      c.buf.ReadString(type);
      c.buf.ReadByte(null);
      c.buf.ReadUInt(size);
      c.buf.ReadUInt(prec);
      if (typed) c.buf.ReadByte(letter);
      out += Upper(col.Str()) + ":" + char(letter) + ":" + std::to_string(size) + ":" + std::to_string(prec) +
             (nulls && null ? ":null" : "") + " ";
      if (types) *types += std::string(type.Str()) + " ";
    }
    return out;
  }

  static std::string Upper(std::string s) {
    for (auto& ch : s) ch = char(toupper(ch));
    return s;
  }

  // The bulk-insert data buffer: row count, column count, then each value
  // as its length and bytes, in the host order the server reads.
  static std::string Rows(const std::vector<std::vector<std::string>>& rows, int cols = -1) {
    std::string out;
    auto put = [&](int32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); };
    put(int32_t(rows.size()));
    put(cols >= 0 ? cols : rows.empty() ? 0 : int32_t(rows[0].size()));
    for (auto& r : rows)
      for (auto& v : r) {
        put(int32_t(v.size()));
        out += v;
      }
    return out;
  }

  static msint16 Insert(tProtoClient& c, const std::string& table, const std::string& fields,
                        const std::string& data, int option = -1, int size = -1) {
    auto& b = c.Begin(option < 0 ? OP_DBINSERT : OP_DBINSERT2);
    b.WriteString(table.c_str());
    b.WriteString(fields.c_str());
    b.WriteInt(size != -1 ? size : msint(data.size()));
    b.WriteBuffer(data.data(), msint(data.size()));
    if (option >= 0) b.WriteInt(option);
    return c.Call();
  }

  static msint16 Named(tProtoClient& c, msint16 op, const std::vector<std::string>& texts) {
    auto& b = c.Begin(op);
    for (auto& t : texts) b.WriteString(t.c_str());
    return c.Call();
  }

  static msint16 OnId(tProtoClient& c, msint16 op, msint16 id) {
    c.Begin(op).WriteInt16(id);
    return c.Call();
  }

  // Master and auxiliary tables made by the create request (registered
  // fields, control columns), with rows 1..n in the master.
  std::pair<std::string, std::string> TwoTables(tProtoClient& c, int n) {
    const std::string m = Upper(Name("vm")), a = Upper(Name("va"));
    EXPECT_EQ(Create(c, m, {{"CODE", 'C', 6, 0, 0}, {"QTY", 'N', 8, 8, 0}}), 0) << LastError(c);
    EXPECT_EQ(Create(c, a, {{"NOTE", 'C', 10, 0, 0}, {"FLAG", 'L', 1, 0, 0}}), 0) << LastError(c);
    for (int i = 1; i <= n; ++i)
      Psql("INSERT INTO " + m + " (code, qty, r_e_c_n_o_) VALUES ('M" + std::to_string(i) + "', " +
           std::to_string(i * 10) + ", " + std::to_string(i) + ")");
    return {m, a};
  }
  void DropView(const std::string& v) {
    Psql("SET client_min_messages = warning; DROP VIEW IF EXISTS " + v + " CASCADE; DELETE FROM zix_view WHERE view_name = '" +
         Upper(v) + "'");
    for (const char* f : {"_fn_ins", "_fn_upd", "_fn_del"})
      Psql("SET client_min_messages = warning; DROP FUNCTION IF EXISTS " + v + f + "()");
  }
  void TearDown() override {
    for (auto& v : views) DropView(v);
    RequestsE2E::TearDown();
  }
  std::string ViewName(const char* tag) {
    std::string v = Upper(std::string("rq_") + tag + "_" + std::to_string(getpid()));
    views.push_back(v);
    return v;
  }
  std::vector<std::string> views;
};

// ---- bulk inserts -----------------------------------------------------------------

TEST_F(StructureE2E, BulkInsertNumbersRowsAboveTheStoredOnesNeverColliding) {
  // Ten stored rows that no cursor of the server has touched.
  const std::string t = MakeTable("bulk", 10);
  auto c = Session();
  const std::string data = Rows({{"B1", "one", "1.5"}, {"B2", "two", "2.5"}, {"B3", "six", "3.5"}});
  ASSERT_EQ(Insert(*c, t, "code,pad,amount", data), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT string_agg(trim(code) || '=' || r_e_c_n_o_, ',' ORDER BY r_e_c_n_o_) FROM " + t +
                  " WHERE trim(code) LIKE 'B%'"),
            "B1=11,B2=12,B3=13");
  // A second session and a second request go on from there.
  auto d = Session();
  ASSERT_EQ(Insert(*d, t, "CODE,,PAD", Rows({{"C1", "x"}, {"C2", "y"}})), 0) << LastError(*d);
  EXPECT_EQ(Psql("SELECT string_agg(r_e_c_n_o_::text, ',' ORDER BY r_e_c_n_o_) FROM " + t +  " WHERE trim(code) LIKE 'C_'"),
            "14,15");
  // Rows sent as deleted carry their own number in R_E_C_D_E_L_.
  ASSERT_EQ(Insert(*c, t, "CODE,D_E_L_E_T_", Rows({{"D1", "*"}, {"D2", " "}})), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT string_agg(trim(code) || ':' || r_e_c_d_e_l_, ',' ORDER BY code) FROM " + t +
                  " WHERE trim(code) LIKE 'D_'"),
            "D1:16,D2:0");
  // The client's own numbers are taken as they are.
  ASSERT_EQ(Insert(*c, t, "CODE,R_E_C_N_O_", Rows({{"E1", "500"}})), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT r_e_c_n_o_ FROM " + t + " WHERE code = 'E1'"), "500");
  EXPECT_EQ(Psql("SELECT count(*) - count(DISTINCT r_e_c_n_o_) FROM " + t), "0");
}

TEST_F(StructureE2E, AutoNumberedTablesNumberTheirOwnRows) {
  auto c = Session();
  const std::string t = Name("auto");
  Psql("CREATE TABLE " + t + " (code char(4) NOT NULL DEFAULT ' ', d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', "
       "r_e_c_n_o_ serial PRIMARY KEY); INSERT INTO " + t + " (code) VALUES ('S1'), ('S2')");
  EXPECT_EQ(Insert(*c, t, "CODE,R_E_C_N_O_", Rows({{"X1", "90"}})), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("[ERROR] Unable to set R_E_C_N_O_ field value."), std::string::npos);
  ASSERT_EQ(Insert(*c, t, "CODE", Rows({{"A1"}, {"A2"}})), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT string_agg(trim(code) || '=' || r_e_c_n_o_, ',' ORDER BY r_e_c_n_o_) FROM " + t),
            "S1=1,S2=2,A1=3,A2=4");
  // A view over it needs triggers: the insert leaves the number to the sequence.
  const std::string v = ViewName("vauto");
  ASSERT_EQ(Named(*c, OP_VIEWONE, {v, t}), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_trigger WHERE tgname LIKE lower('" + v + "') || '\\_%'"), "3");
  EXPECT_EQ(Exec(*c, "INSERT INTO " + v + " (code) VALUES ('V1')").first, 0) << LastError(*c);
  EXPECT_EQ(Exec(*c, "DELETE FROM " + v + " WHERE r_e_c_n_o_ = 1").first, 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT string_agg(trim(code) || '=' || r_e_c_n_o_, ',' ORDER BY r_e_c_n_o_) FROM " + t),
            "S2=2,A1=3,A2=4,V1=5");
  // Materialised, the rows keep their numbers (no identity switch outside SQL Server).
  const std::string copy = Upper(Name("autocopy"));
  ASSERT_EQ(Named(*c, OP_VIEW2DB, {v, copy}), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT string_agg(trim(code) || '=' || r_e_c_n_o_, ',' ORDER BY r_e_c_n_o_) FROM " + copy),
            "S2=2,A1=3,A2=4,V1=5");
  EXPECT_EQ(Named(*c, OP_ISVIEW, {copy}), UNKNOWN_FILE);
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {v}), 0) << LastError(*c);
}

TEST_F(StructureE2E, BulkInsertRefusalsInsertNothing) {
  const std::string t = MakeTable("bulkbad", 2);
  auto c = Session();
  const std::string good = Rows({{"Z1", "p"}});
  std::string truncated = Rows({{"Z1", "p"}, {"Z2", "q"}});
  truncated.resize(truncated.size() - 3);
  std::string announced = good;  // far more rows than the bytes hold
  const int32_t many = 100000;
  std::memcpy(&announced[0], &many, 4);
  struct {
    std::string table, fields, data;
    int size;
    const char* text;
  } cases[] = {
      {t + "_none", "CODE,PAD", good, -1, "Table definition ["},
      {t + ";DELETE", "CODE,PAD", good, -1, "Table definition ["},
      {t, "CODE,NOPE", good, -1, "Field [NOPE] not found for table"},
      {t, "CODE,PAD) VALUES ('a','b');--", good, -1, "not found for table"},
      {t, "CODE", good, -1, "Invalid data buffer"},                       // two values per row
      {t, "CODE,PAD", Rows({{"Z1", "p"}}, 3), -1, "Invalid data buffer"},  // three announced
      {t, "CODE,PAD", truncated, -1, "Invalid data buffer"},               // a value cut short
      {t, "CODE,PAD", announced, -1, "100000 rows of 2 columns for 2 fields"},
      {t, "CODE,PAD", Rows({{"Z1", std::string(40, 'p')}}), -1, "Invalid bind parameter size"},
      {t, "CODE,PAD", good, -5, "Invalid data buffer size (-5)"},
      {t, "CODE,PAD", "", -1, "Data buffer greater than the MaxStringSize configuration."},
  };
  for (auto& k : cases) {
    EXPECT_EQ(Insert(*c, k.table, k.fields, k.data, -1, k.size), COMMAND_FAILED) << k.fields;
    EXPECT_NE(LastError(*c).find(k.text), std::string::npos) << k.text << " / " << LastError(*c);
  }
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "2");
  // Read-only connections insert nothing.
  auto ro = Session("POSTGRES/RQRO");
  EXPECT_EQ(Insert(*ro, t, "CODE,PAD", good), COMMAND_FAILED);
  EXPECT_NE(LastError(*ro).find("Insert not supported on READONLY Connection."), std::string::npos);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "2");
  // Another session's table lock holds the range back.
  auto d = Session();
  msint16 id = 0;
  ASSERT_EQ(OpenTable(*d, t, &id), 0) << LastError(*d);
  auto& l = d->Begin(OP_LOCK);
  l.WriteInt16(id);
  l.WriteByte(1);
  l.WriteDouble(0);  // this client sends record numbers as doubles
  ASSERT_EQ(d->Call(), 0) << LastError(*d);
  EXPECT_EQ(Insert(*c, t, "CODE,PAD", good), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("GetNextRecno FAILED."), std::string::npos) << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "2");
  Close(*d, id);
  // The session still serves.
  EXPECT_EQ(Insert(*c, t, "CODE,PAD", good), 0) << LastError(*c);
}

TEST_F(StructureE2E, BulkInsertOptionDecidesSurplusDecimals) {
  auto c = Session();
  const std::string t = Upper(Name("bulkdec"));
  ASSERT_EQ(Create(*c, t, {{"AMOUNT", 'N', 10, 10, 2}}), 0) << LastError(*c);
  EXPECT_EQ(Insert(*c, t, "AMOUNT", Rows({{"1.239"}}), 0), COMMAND_FAILED);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "0");
  ASSERT_EQ(Insert(*c, t, "AMOUNT", Rows({{"1.239"}}), 1), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT amount FROM " + t), "1.24");
}

// Record numbers follow the stored maximum also for a table of one stored
// row and for the session's temporary table, which asks no lock engine.
TEST_F(StructureE2E, BulkInsertNumbersFollowTheMaximumOfOneRowAndOfTemporaryTables) {
  auto c = Session();
  const std::string t = MakeTable("bulkone", 1);
  ASSERT_EQ(Insert(*c, t, "CODE", Rows({{"N1"}, {"N2"}})), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT string_agg(trim(code) || '=' || r_e_c_n_o_, ',' ORDER BY r_e_c_n_o_) FROM " + t),
            "C00001=1,N1=2,N2=3");
  // Deleted rows of a table without R_E_C_D_E_L_ need no deletion number.
  const std::string plain = Name("bulkplain");
  Psql("CREATE TABLE " + plain + " (code char(4) NOT NULL DEFAULT ' ', d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', "
       "r_e_c_n_o_ integer PRIMARY KEY)");
  ASSERT_EQ(Insert(*c, plain, "CODE,D_E_L_E_T_", Rows({{"K1", "*"}})), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT trim(code) || d_e_l_e_t_ || r_e_c_n_o_ FROM " + plain), "K1*1");
  // A row of empty values is a row.
  ASSERT_EQ(Insert(*c, t, "CODE,PAD", Rows({{"", ""}})), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE r_e_c_n_o_ = 4 AND trim(code) = ''"), "1");
  ASSERT_EQ(Create(*c, "#TMPN", {{"CODE", 'C', 4, 0, 0}}), 0) << LastError(*c);
  ASSERT_EQ(Insert(*c, "#TMPN", "CODE", Rows({{"T1"}, {"T2"}})), 0) << LastError(*c);
  ASSERT_EQ(Insert(*c, "#TMPN", "CODE", Rows({{"T3"}})), 0) << LastError(*c);
  auto& o = c->Begin(OP_OPEN);
  o.WriteString("#TMPN");
  o.WriteByte(0);
  o.WriteByte(0);
  ASSERT_EQ(c->Call(), 0) << LastError(*c);
  tDesc d;
  ReadDesc(*c, d);
  std::string seen;
  for (msint16 op = OP_FIRST;; op = OP_SKIP) {
    auto& b = c->Begin(op);
    b.WriteInt16(d.id);
    if (op == OP_SKIP) b.WriteInt(1);
    if (c->Call() != 0) break;
    double recno = 0;
    c->buf.ReadDouble(recno);
    std::string image(size_t(d.reclen), '\0');
    c->buf.ReadBuffer(&image[0], d.reclen);
    std::string code = Text(d, image, "CODE");
    code.erase(code.find_last_not_of(' ') + 1);
    seen += code + "=" + std::to_string(int(recno)) + ",";
  }
  EXPECT_EQ(seen, "T1=1,T2=2,T3=3,");
  EXPECT_EQ(Insert(*c, "#TMPN", "CODE,NOPE", Rows({{"T4", "x"}})), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Field [NOPE] not found"), std::string::npos) << LastError(*c);
  EXPECT_EQ(Insert(*c, t, "CODE,R_E_C_N_O_", Rows({{"F1", "50"}, {"F2", "2"}})), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("duplicate key"), std::string::npos) << LastError(*c);
  EXPECT_NE(LastError(*c).find("InTran [Yes]"), std::string::npos) << "in its own transaction";
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "4");
}

// A table the client dropped with its own DROP TABLE leaves nothing behind:
// made again outside the server, it numbers its rows from 1 and is known by
// its new columns.
TEST_F(StructureE2E, TableDroppedBySqlLeavesNoCountAndNoDefinition) {
  auto c = Session();
  const std::string t = Upper(Name("sqldrop"));
  ASSERT_EQ(Create(*c, t, {{"CODE", 'C', 4, 0, 0}}), 0) << LastError(*c);
  ASSERT_EQ(Insert(*c, t, "CODE", Rows({{"A1"}, {"A2"}, {"A3"}})), 0) << LastError(*c);
  ASSERT_EQ(Exec(*c, "drop table " + t).first, 0) << LastError(*c);
  Psql("CREATE TABLE " + t + " (code char(4) NOT NULL DEFAULT ' ', qty char(3) NOT NULL DEFAULT ' ', "
       "d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ integer PRIMARY KEY, "
       "r_e_c_d_e_l_ integer NOT NULL DEFAULT 0)");
  ASSERT_EQ(Insert(*c, t, "CODE,QTY", Rows({{"B1", "7"}})), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT trim(code) || '=' || trim(qty) || '@' || r_e_c_n_o_ FROM " + t), "B1=7@1");
}

// Inside the client's transaction the rows wait for its end: a roll-back
// takes them back, a commit keeps them.
TEST_F(StructureE2E, BulkInsertInsideTheClientsTransactionEndsWithIt) {
  const std::string t = MakeTable("bulktx", 2);
  auto c = Session();
  for (msint16 end : {OP_ROLLBACK, OP_COMMIT}) {
    c->Begin(OP_STRCMTCTL);
    ASSERT_EQ(c->Call(), 0);
    ASSERT_EQ(Insert(*c, t, "CODE", Rows({{"R1"}, {"R2"}})), 0) << LastError(*c);
    EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "2");  // not yet committed
    c->Begin(end);
    EXPECT_EQ(c->Call(), 0);
    c->Begin(OP_ENDCMTCTL);
    EXPECT_EQ(c->Call(), 0);
  }
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "4");
}

// ---- stored procedures -----------------------------------------------------------------

TEST_F(StructureE2E, ProcedureReturnsTypedOutputsAndTakesLogicalInputs) {
  auto c = Session();
  const std::string p = "rq_proc_" + std::to_string(getpid());
  Psql("CREATE OR REPLACE FUNCTION " + p +
       "(a varchar, n numeric, f char, OUT s varchar, OUT k integer) AS $$ BEGIN s := '  ' || a || f || '  '; "
       "k := n::integer + 5; END $$ LANGUAGE plpgsql");
  auto call = [&](tProtoClient& on) {
    auto& b = on.Begin(OP_SPEXEC);
    b.WriteString(p.c_str());
    b.WriteInt16(3);
    b.WriteByte('A');
    b.WriteString("ab");
    b.WriteByte('F');
    b.WriteDouble(2);
    b.WriteByte('L');
    b.WriteByte('T');
    return on.Call();
  };
  msint16 rc = call(*c);
  ASSERT_EQ(rc, 2) << LastError(*c);
  msbyte type = 0;
  velmorix::tString s;
  double k = 0;
  c->buf.ReadByte(type);
  EXPECT_EQ(type, 'C');
  c->buf.ReadString(s);
  EXPECT_STREQ(s.Str(), "abT");  // the logical input reached the procedure, blanks trimmed
  c->buf.ReadByte(type);
  EXPECT_TRUE(type == 'I' || type == 'N') << type;  // as the driver describes the integer
  c->buf.ReadDouble(k);
  EXPECT_EQ(k, 7.0);

  // Traced, the call text shows the inputs and what came back.
  auto traced = Session("POSTGRES/RQTR");
  ASSERT_EQ(call(*traced), 2) << LastError(*traced);
  EXPECT_TRUE(server->WaitFor("-- CALL " + p + " ('ab',2,'T') RETURN ('abT',7)\n", 5000));

  EXPECT_EQ(Named(*c, OP_SPEXIST, {p}), 0);
  EXPECT_EQ(Named(*c, OP_SPEXIST, {p + "_none"}), UNKNOWN_FILE);
  EXPECT_EQ(Named(*c, OP_SPEXIST, {"x' OR '1'='1"}), UNKNOWN_FILE);
  // Too few inputs: the negative code alone.
  auto& f = c->Begin(OP_SPEXEC);
  f.WriteString(p.c_str());
  f.WriteInt16(0);
  EXPECT_LT(c->Call(), 0);
  EXPECT_EQ(c->buf.Remaining(), 0);
  Psql("DROP FUNCTION " + p + "(varchar, numeric, char)");
}

// ---- drop, refresh, clear, pack ------------------------------------------------------------

TEST_F(StructureE2E, DropRemovesTableWithItsRegistrationAndChecksUse) {
  auto c = Session();
  const std::string t = Upper(Name("drop"));
  ASSERT_EQ(Create(*c, t, {{"CODE", 'C', 4, 0, 0}, {"DAY", 'D', 8, 0, 0}}), 0) << LastError(*c);
  ASSERT_EQ(Psql("SELECT count(*) > 0 FROM zix_field WHERE upper(field_table) = '" + t + "'"), "t");
  // Open in another session: refused, nothing changes.
  auto d = Session();
  msint16 id = 0;
  ASSERT_EQ(OpenTable(*d, t, &id), 0) << LastError(*d);
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {t}), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("DROP ERROR : TABLE " + t + " STILL IN USE."), std::string::npos) << LastError(*c);
  EXPECT_EQ(Psql("SELECT to_regclass('" + t + "') IS NOT NULL"), "t");
  Close(*d, id);
  // Open in the same session, or inside a transaction: refused as well.
  ASSERT_EQ(OpenTable(*c, t, &id), 0) << LastError(*c);
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {t}), COMMAND_FAILED);
  Close(*c, id);
  c->Begin(OP_STRCMTCTL);
  ASSERT_EQ(c->Call(), 0);
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {t}), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Invalid operation with active transaction."), std::string::npos);
  c->Begin(OP_ENDCMTCTL);
  c->Call();
  // Refusals: names, read-only connections.
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {t + " CASCADE"}), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Invalid table name"), std::string::npos);
  auto ro = Session("POSTGRES/RQRO");
  EXPECT_EQ(Named(*ro, OP_DELETEFILE, {t}), COMMAND_FAILED);
  EXPECT_NE(LastError(*ro).find("Drop Table not supported on READONLY Connection."), std::string::npos);
  EXPECT_EQ(Psql("SELECT to_regclass('" + t + "') IS NOT NULL"), "t");
  // Dropped: the table, its field rows; a second drop fails.
  ASSERT_EQ(Named(*c, OP_DELETEFILE, {t}), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT to_regclass('" + t + "') IS NULL"), "t");
  EXPECT_EQ(Psql("SELECT count(*) FROM zix_field WHERE upper(field_table) = '" + t + "'"), "0");
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {t}), COMMAND_FAILED);
  EXPECT_EQ(Named(*c, OP_CANOPEN, {t, ""}), UNKNOWN_FILE);
}

// A drop the database refuses keeps the table whole; once the database has
// dropped it, its virtual indexes and cached definition go too, even when
// its field rows cannot be removed and the reply is an error.
TEST_F(StructureE2E, DropFailingAtEachStepLeavesNothingOutOfStep) {
  auto c = Session();
  const std::string t = Upper(Name("dropfail"));
  const std::string pv = "rq_dropfail_pv_" + std::to_string(getpid()), fn = "rq_keepfields_" + std::to_string(getpid());
  ASSERT_EQ(Create(*c, t, {{"CODE", 'C', 4, 0, 0}, {"DAY", 'D', 8, 0, 0}}), 0) << LastError(*c);
  Psql("INSERT INTO zix_virtualidx (idx_env, idx_table, idx_name, idx_key) VALUES ('RQ', '" + t +
       "', 'V1', 'CODE,R_E_C_N_O_')");
  const std::string vindexes = "SELECT count(*) FROM zix_virtualidx WHERE idx_table = '" + t + "'";
  const std::string fields = "SELECT count(*) > 0 FROM zix_field WHERE upper(field_table) = '" + t + "'";
  ASSERT_EQ(Named(*c, OP_CANOPEN, {t, ""}), 0);

  // The database refuses: a view of its own over the table.
  Psql("CREATE VIEW " + pv + " AS SELECT * FROM " + t);
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {t}), COMMAND_FAILED);
  EXPECT_EQ(Psql("SELECT to_regclass('" + t + "') IS NOT NULL"), "t");
  EXPECT_EQ(Psql(vindexes), "1");
  EXPECT_EQ(Psql(fields), "t");
  EXPECT_EQ(Named(*c, OP_CANOPEN, {t, ""}), 0);
  Psql("DROP VIEW " + pv);

  // Dropped, but its field rows cannot be removed.
  Psql("CREATE FUNCTION " + fn + "() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN RAISE EXCEPTION 'kept'; END$$; "
       "CREATE TRIGGER " + fn + " BEFORE DELETE ON zix_field FOR EACH ROW WHEN (upper(OLD.field_table) = '" + t +
       "') EXECUTE FUNCTION " + fn + "()");
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {t}), COMMAND_FAILED);
  Psql("DROP TRIGGER " + fn + " ON zix_field; DROP FUNCTION " + fn + "()");
  EXPECT_EQ(Psql("SELECT to_regclass('" + t + "') IS NULL"), "t");
  EXPECT_EQ(Psql(fields), "t");
  EXPECT_EQ(Psql(vindexes), "0");
  EXPECT_EQ(Named(*c, OP_CANOPEN, {t, ""}), UNKNOWN_FILE) << "no cached definition of a table that is gone";
  Psql("DELETE FROM zix_field WHERE upper(field_table) = '" + t + "'");
}

TEST_F(StructureE2E, TemporaryTableDropWaitsForItsClose) {
  auto c = Session();
  ASSERT_EQ(Create(*c, "#TMPD", {{"CODE", 'C', 4, 0, 0}}), 0) << LastError(*c);
  msint16 id = 0;
  ASSERT_EQ(OpenTable(*c, "#TMPD", &id), 0) << LastError(*c);
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {"#TMPD"}), FILE_IN_USE);
  EXPECT_NE(LastError(*c).find("TABLE STILL IN USE : FAILED TO DELETE Temporary Table"), std::string::npos);
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {"#TMPD X"}), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Invalid table name"), std::string::npos) << LastError(*c);
  // Bulk rows go to the session's own table, numbered from its maximum.
  ASSERT_EQ(Insert(*c, "#TMPD", "CODE", Rows({{"T1"}, {"T2"}})), 0) << LastError(*c);
  Close(*c, id);
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {"#TMPD"}), 0) << LastError(*c);
  EXPECT_EQ(OpenTable(*c, "#TMPD"), COMMAND_FAILED);
}

// "%SHTMP%" makes a table under a new name, "SH__" and the hexadecimal of
// the time and a counter that steps by one; the session answers the name.
TEST_F(StructureE2E, SharedTemporaryTablesGetNamesOfTheirOwn) {
  auto c = Session();
  auto lastShared = [&] {
    auto& b = c->Begin(OP_INTERNALF);
    b.WriteByte(32);
    b.WriteInt16(7);
    b.WriteBuffer("%SHTMP%", 7);
    velmorix::tString name;
    if (c->SendFrame() && c->ReceiveFrame()) c->buf.ReadString(name);
    return std::string(name.Str());
  };
  // The clean-up of left-over shared tables in a server of a test running
  // beside this one may drop a table at once (its cache does not hold it):
  // one table seen whole in four is enough, and every table seen is whole.
  std::vector<std::string> names;
  int seen = 0;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(Create(*c, "%SHTMP%", {{"CODE", 'C', 4, 0, 0}}), 0) << LastError(*c);
    names.push_back(lastShared());
    ASSERT_EQ(names.back().rfind("SH__", 0), 0u) << names.back();
    tables.push_back(names.back());
    // The database numbers its rows: no owner is left to number them.
    const std::string columns =
        Psql("SELECT string_agg(column_name || ':' || (column_default LIKE 'nextval(%')::text, ' ' "
             "ORDER BY ordinal_position) FROM information_schema.columns WHERE table_name = lower('" +
             names.back() + "') AND column_name IN ('code', 'r_e_c_n_o_')");
    if (columns.empty()) continue;
    ++seen;
    EXPECT_EQ(columns, "code:false r_e_c_n_o_:true") << names.back();
  }
  EXPECT_GT(seen, 0);
  for (size_t i = 1; i < names.size(); ++i) {
    const unsigned long long first = std::stoull(names[i - 1].substr(4), nullptr, 16),
                             second = std::stoull(names[i].substr(4), nullptr, 16);
    EXPECT_EQ(second & 0xFFFF, (first + 1) & 0xFFFF) << names[i - 1] << " " << names[i];
    EXPECT_GE(second >> 16, first >> 16);
  }
}

// Inside a transaction an ordinary table is refused by a dialect that does
// not create inside one; a temporary table of the session is made.
TEST_F(StructureE2E, CreateInsideATransactionOnlyMakesTemporaryTables) {
  auto c = Session();
  const std::string t = Name("crtx");
  c->Begin(OP_STRCMTCTL);
  ASSERT_EQ(c->Call(), 0);
  EXPECT_EQ(Create(*c, t, {{"CODE", 'C', 4, 0, 0}}), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Invalid operation with active transaction"), std::string::npos)
      << LastError(*c);
  EXPECT_EQ(Create(*c, "#CRTX", {{"CODE", 'C', 4, 0, 0}}), 0) << LastError(*c);
  c->Begin(OP_ENDCMTCTL);
  c->Call();
  EXPECT_EQ(Psql("SELECT to_regclass('" + t + "') IS NULL"), "t");
}

TEST_F(StructureE2E, RefreshFollowsChangesMadeOutsideTheServer) {
  auto c = Session();
  const std::string t = Name("refresh");
  // Created outside: known after a refresh, then it opens.
  Psql("CREATE TABLE " + t + " (code char(4) NOT NULL DEFAULT ' ', d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', "
       "r_e_c_n_o_ integer NOT NULL DEFAULT 0, PRIMARY KEY (r_e_c_n_o_))");
  EXPECT_EQ(Named(*c, OP_REFRESHFILE, {t}), 0) << LastError(*c);
  msint16 id = 0;
  ASSERT_EQ(OpenTable(*c, t, &id), 0) << LastError(*c);
  Close(*c, id);
  // Dropped outside: -19 and the stale definition is gone.
  Psql("DROP TABLE " + t);
  EXPECT_EQ(Named(*c, OP_REFRESHFILE, {t}), COMMAND_FAILED);
  EXPECT_EQ(Named(*c, OP_CANOPEN, {t, ""}), UNKNOWN_FILE);
  EXPECT_EQ(Named(*c, OP_REFRESHFILE, {t + "'--"}), COMMAND_FAILED);
}

TEST_F(StructureE2E, ClearAndPackWorkOnTheOpenTable) {
  auto c = Session();
  const std::string t = MakeTable("zap", 4);
  Psql("UPDATE " + t + " SET d_e_l_e_t_ = '*' WHERE r_e_c_n_o_ IN (2, 3)");
  msint16 id = 0;
  ASSERT_EQ(OpenTable(*c, t, &id), 0) << LastError(*c);
  EXPECT_EQ(OnId(*c, OP_PACK, id), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT string_agg(r_e_c_n_o_::text, ',' ORDER BY 1) FROM " + t), "1,4");
  EXPECT_EQ(OnId(*c, OP_CLEAR, id), 0) << LastError(*c);
  msbyte bof = 0, eof = 0;
  c->buf.ReadByte(bof);
  c->buf.ReadByte(eof);
  EXPECT_TRUE(bof && eof);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "0");
  // Numbering starts again after a clear.
  ASSERT_EQ(Insert(*c, t, "CODE", Rows({{"N1"}})), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT r_e_c_n_o_ FROM " + t), "1");
  EXPECT_EQ(OnId(*c, OP_CLEAR, 77), INVALID_FILE);
  EXPECT_EQ(OnId(*c, OP_PACK, 77), INVALID_FILE);
  Close(*c, id);
  auto ro = Session("POSTGRES/RQRO");
  ASSERT_EQ(OpenTable(*ro, t, &id), 0) << LastError(*ro);
  EXPECT_EQ(OnId(*ro, OP_CLEAR, id), COMMAND_FAILED);
  EXPECT_NE(LastError(*ro).find("ZAP not supported on READONLY Connection."), std::string::npos);
  EXPECT_EQ(OnId(*ro, OP_PACK, id), COMMAND_FAILED);
  EXPECT_NE(LastError(*ro).find("PACK not supported on READONLY Connection."), std::string::npos);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t), "1");
}

// ---- views -----------------------------------------------------------------------------

TEST_F(StructureE2E, ViewOverTwoTablesTakesWritesAndGuardsItsTables) {
  auto c = Session();
  auto [m, a] = TwoTables(*c, 2);
  const std::string v = ViewName("v1");
  ASSERT_EQ(Named(*c, OP_VIEWMULTI, {v, m, m + ",*," + a + ",NOTE," + a + ",FLAG"}), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_views WHERE viewname = lower('" + v + "')"), "1");
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_trigger WHERE tgname LIKE lower('" + v + "') || '\\_%'"), "3");
  EXPECT_EQ(Psql("SELECT string_agg(trim(table_name) || '.' || trim(fld_name) || ':' || fld_order, ',' ORDER BY "
                 "fld_order) FROM zix_view WHERE view_name = '" + v + "'"),
            m + ".:0," + m + ".CODE:1," + m + ".QTY:2," + a + ".NOTE:3," + a + ".FLAG:4");
  // Unmatched auxiliary rows show the defaults.
  EXPECT_EQ(Psql("SELECT string_agg(trim(code) || '/' || qty || '/' || note || '/' || flag, ',' ORDER BY r_e_c_n_o_) FROM " + v),
            "M1/10//F,M2/20//F");  // blank note, logical false
  // Writes through the view reach both tables.
  EXPECT_EQ(Exec(*c, "INSERT INTO " + v + " (code, qty, note, flag, r_e_c_n_o_) VALUES ('M3', 30, 'third', 'T', 3)").first, 0)
      << LastError(*c);
  EXPECT_EQ(Exec(*c, "UPDATE " + v + " SET note = 'first' WHERE r_e_c_n_o_ = 1").first, 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT string_agg(trim(code), ',' ORDER BY r_e_c_n_o_) FROM " + m), "M1,M2,M3");
  EXPECT_EQ(Psql("SELECT string_agg(r_e_c_n_o_ || '=' || trim(note) || flag, ',' ORDER BY r_e_c_n_o_) FROM " + a),
            "1=firstF,3=thirdT");
  // The view opens like a table and reads its rows; an index over it is virtual.
  msint16 id = 0;
  ASSERT_EQ(OpenTable(*c, v, &id), 0) << LastError(*c);
  auto& ix = c->Begin(OP_CREATEINDEX);
  ix.WriteInt16(id);
  ix.WriteString((v + "_I").c_str());
  ix.WriteString("QTY+CODE");
  ASSERT_EQ(c->Call(), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT idx_name || ':' || idx_key FROM zix_virtualidx WHERE idx_table = '" + v + "'"),
            v + "_I:QTY,CODE,R_E_C_N_O_");
  Close(*c, id);
  // Its tables open for reading only, while the view reads them.
  for (const std::string& table : {m, a}) {
    SCOPED_TRACE(table);
    EXPECT_EQ(OpenTable(*c, table), COMMAND_FAILED);
    EXPECT_NE(LastError(*c).find("OPEN ERROR : TABLE " + table + " REFERENCED IN VIEW(s) " + v), std::string::npos)
        << LastError(*c);
    auto& b = c->Begin(OP_OPEN);
    b.WriteString(table.c_str());
    b.WriteByte(1);  // read only
    b.WriteByte(0);
    ASSERT_EQ(c->Call(), 0) << LastError(*c);
    c->buf.ReadInt16(id);
    Close(*c, id);
  }

  // The catalogue answers.
  EXPECT_EQ(Named(*c, OP_ISVIEW, {v}), 0);
  EXPECT_EQ(Named(*c, OP_ISVIEW, {m}), UNKNOWN_FILE);
  auto hasView = [&](const std::string& name) {
    c->Begin(OP_HASVIEW).WriteString(name.c_str());
    EXPECT_TRUE(c->SendFrame() && c->ReceiveFrame());
    velmorix::tString list;
    msint16 code = -1;
    c->buf.ReadString(list);
    c->buf.ReadInt16(code);
    return std::string(list.Str()) + "|" + std::to_string(code);
  };
  EXPECT_EQ(hasView(m), v + "|1");
  EXPECT_EQ(hasView(a), v + "|1");
  EXPECT_EQ(hasView(v), "|0");
  c->Begin(OP_VIEWSTRUCT).WriteString(v.c_str());
  ASSERT_EQ(c->Call(), 0);
  velmorix::tString master, fields;
  c->buf.ReadString(master);
  c->buf.ReadString(fields);
  EXPECT_EQ(std::string(master.Str()), m);
  EXPECT_EQ(std::string(fields.Str()), m + ",CODE," + m + ",QTY," + a + ",NOTE," + a + ",FLAG");

  // A table under a view cannot go; the view first, then the tables.
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {a}), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("DROP ERROR : TABLE " + a + " STILL REFERENCED IN VIEW(s) " + v), std::string::npos)
      << LastError(*c);
  EXPECT_EQ(Psql("SELECT to_regclass('" + a + "') IS NOT NULL"), "t");
  // Nor does the structure of the view, or of a table under it, change.
  const std::string columns = "CODE\x02" "C\x02" "6\x02" "0\x01";
  const std::string layout = "SELECT string_agg(column_name || data_type, ',' ORDER BY ordinal_position) FROM "
                             "information_schema.columns WHERE table_name = lower('" + m + "')";
  const std::string before = Psql(layout);
  EXPECT_EQ(Named(*c, OP_ALTERFILE, {m, columns, columns}), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Unable to ZQAlter : TABLE " + m + " STILL REFERENCED IN VIEW(s) " + v),
            std::string::npos)
      << LastError(*c);
  EXPECT_EQ(Named(*c, OP_ALTERFILE, {v, columns, columns}), COMMAND_FAILED);
  EXPECT_NE(server->Output().find("Unable to Alter View Structure " + Upper(v) + " using ZQ_ALTER."),
            std::string::npos);
  EXPECT_EQ(Psql(layout), before);
  ASSERT_EQ(Named(*c, OP_DELETEFILE, {v}), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_views WHERE viewname = lower('" + v + "')"), "0");
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_proc WHERE proname LIKE lower('" + v + "') || '\\_fn\\_%'"), "0");
  EXPECT_EQ(Psql("SELECT count(*) FROM zix_virtualidx WHERE idx_table = '" + v + "'"), "0");
  EXPECT_EQ(Psql("SELECT count(*) FROM zix_view WHERE view_name = '" + v + "'"), "0");
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {a}), 0) << LastError(*c);
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {m}), 0) << LastError(*c);
}

TEST_F(StructureE2E, ViewRolesRenameAndMaterialise) {
  auto c = Session();
  auto [m, a] = TwoTables(*c, 3);
  const std::string v = ViewName("v2"), w = ViewName("v2w"), r = ViewName("v2r");
  ASSERT_EQ(Named(*c, OP_VIEWMULTI, {v, m, m + ",CODE," + a + ",NOTE"}), 0) << LastError(*c);
  // Refusals with their texts; nothing of them is left behind.
  struct {
    msint16 op;
    std::vector<std::string> args;
    const char* text;
  } cases[] = {
      {OP_VIEWMULTI, {w, a, a + ",NOTE"}, "cannot be used as MASTER on View - Already referenced by"},
      {OP_VIEWMULTI, {w, m, m + ",CODE," + a}, "Invalid table or field ("},
      {OP_VIEWMULTI, {w, m, m + ",NOPE"}, "not found."},
      {OP_VIEWMULTI, {v, m, m + ",CODE"}, "Object already exists"},
      {OP_VIEWMULTI, {w + ";DROP", m, m + ",CODE"}, "Invalid object name"},
      {OP_VIEWMULTI, {w, m, m + ",CODE) AS SELECT 1;--"}, "Invalid object name"},
      {OP_VIEWMULTI, {"#TV", m, m + ",CODE"}, "Invalid View Name"},
      {OP_VIEWONE, {w, v}, "Cannot create a View over ANOTHER VIEW"},
      {OP_VIEWONE, {w, m + "_none"}, "NOT FOUND"},
      {OP_VIEWRENAME, {w, r}, "DOES NOT EXISTS"},
      {OP_VIEW2DB, {v, m}, "ALREADY EXISTS"},
  };
  for (auto& k : cases) {
    EXPECT_EQ(Named(*c, k.op, k.args), COMMAND_FAILED) << k.text;
    EXPECT_NE(LastError(*c).find(k.text), std::string::npos) << k.text << " / " << LastError(*c);
  }
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_views WHERE viewname = lower('" + w + "')"), "0");
  EXPECT_EQ(Psql("SELECT count(*) FROM zix_view WHERE view_name = '" + w + "'"), "0");
  // A second view over the same master is fine.
  ASSERT_EQ(Named(*c, OP_VIEWONE, {w, m}), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_trigger WHERE tgname LIKE lower('" + w + "') || '\\_%'"), "0");

  // Rename keeps master, fields and their order.
  ASSERT_EQ(Named(*c, OP_VIEWRENAME, {v, r}), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_views WHERE viewname = lower('" + v + "')"), "0");
  EXPECT_EQ(Psql("SELECT string_agg(trim(table_name) || '.' || trim(fld_name), ',' ORDER BY fld_order) FROM zix_view "
                 "WHERE view_name = '" + r + "'"),
            m + ".," + m + ".CODE," + a + ".NOTE");
  // Materialised into a table with the view's rows and numbers.
  const std::string copy = Upper(Name("v2copy"));
  ASSERT_EQ(Named(*c, OP_VIEW2DB, {r, copy}), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT string_agg(trim(code) || '=' || r_e_c_n_o_, ',' ORDER BY r_e_c_n_o_) FROM " + copy),
            "M1=1,M2=2,M3=3");
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_views WHERE viewname = lower('" + copy + "')"), "0");

  // Read-only connections change nothing.
  auto ro = Session("POSTGRES/RQRO");
  EXPECT_EQ(Named(*ro, OP_VIEWONE, {v, m}), COMMAND_FAILED);
  EXPECT_NE(LastError(*ro).find("Create View not supported on READONLY Connection."), std::string::npos);
  EXPECT_EQ(Named(*ro, OP_VIEWMULTI, {v, m, m + ",CODE"}), COMMAND_FAILED);
  EXPECT_EQ(Named(*ro, OP_VIEW2DB, {r, copy + "X"}), COMMAND_FAILED);
  EXPECT_NE(LastError(*ro).find("Materialize View not supported on READONLY Connection."), std::string::npos);
  EXPECT_EQ(Named(*ro, OP_VIEWRENAME, {r, v}), COMMAND_FAILED);
  EXPECT_NE(LastError(*ro).find("Rename View not supported on READONLY Connection."), std::string::npos);
  EXPECT_EQ(Named(*ro, OP_ISVIEW, {r}), 0);  // the next request is read normally
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_views WHERE viewname IN (lower('" + v + "'), lower('" + copy + "x'))"), "0");

  EXPECT_EQ(Named(*c, OP_DELETEFILE, {r}), 0) << LastError(*c);
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {w}), 0) << LastError(*c);
}

// A table keeps one role across views: the master of one is no auxiliary of
// another, an auxiliary serves one master only. Refusals leave nothing; an
// inner-join view fills its auxiliary tables with the master's numbers.
TEST_F(StructureE2E, ViewTablesKeepOneRoleAndInnerViewsFillTheirAuxiliaries) {
  auto c = Session();
  auto [m, a] = TwoTables(*c, 3);
  const std::string b = Upper(Name("vb"));
  ASSERT_EQ(Create(*c, b, {{"TAG", 'C', 4, 0, 0}}), 0) << LastError(*c);
  const std::string v = ViewName("v3"), w = ViewName("v3w"), x = ViewName("v3x");
  ASSERT_EQ(Named(*c, OP_VIEWMULTI, {v, m, m + ",CODE," + a + ",NOTE"}), 0) << LastError(*c);
  struct {
    msint16 op;
    std::vector<std::string> args;
    msint16 rc;
    std::string text;
  } cases[] = {
      {OP_VIEWMULTI, {w, b, b + ",TAG," + m + ",CODE"}, COMMAND_FAILED,
       "Table " + m + " already referenced to another view (" + v + ") as MASTER table."},
      {OP_VIEWMULTI, {w, b, b + ",TAG," + a + ",NOTE"}, COMMAND_FAILED,
       "Table " + a + " already referenced as AUXILIARY table to view (" + v + ") with different master table (" + m +
           ")."},
      {OP_VIEWSTRUCT, {w}, NO_RECORD_FOUND, "Structure Definition NOT FOUND for View [" + w + "]"},
      {OP_VIEW2DB, {m, w}, COMMAND_FAILED, "Source Object (" + m + ") is NOT A VIEW"},
      {OP_VIEW2DB, {w, w + "C"}, COMMAND_FAILED, "Source View (" + w + ") DOES NOT EXISTS"},
      {OP_VIEWRENAME, {m, w}, COMMAND_FAILED, "Source Object (" + m + ") is NOT A VIEW"},
      {OP_VIEWRENAME, {v, m}, COMMAND_FAILED, "Target View to Rename (" + m + ") ALREADY EXISTS"},
  };
  for (auto& k : cases) {
    EXPECT_EQ(Named(*c, k.op, k.args), k.rc) << k.text;
    EXPECT_NE(LastError(*c).find(k.text), std::string::npos) << k.text << " / " << LastError(*c);
  }
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_views WHERE viewname = lower('" + w + "')"), "0");
  EXPECT_EQ(Psql("SELECT count(*) FROM zix_view WHERE view_name IN ('" + w + "', '" + m + "')"), "0");
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_views WHERE viewname = lower('" + v + "')"), "1");
  // A rename whose drop fails (another view reads the old one) keeps the old view.
  const std::string dep = ViewName("v3d"), y = ViewName("v3y");
  Psql("CREATE VIEW " + dep + " AS SELECT * FROM " + v);
  EXPECT_EQ(Named(*c, OP_VIEWRENAME, {v, y}), COMMAND_FAILED);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_views WHERE viewname IN (lower('" + v + "'), lower('" + y + "'))"), "1");
  EXPECT_EQ(Psql("SELECT count(*) || '/' || count(*) FILTER (WHERE view_name = '" + v +
                 "') FROM zix_view WHERE view_name IN ('" + v + "', '" + y + "')"),
            "3/3");
  Psql("DROP VIEW " + dep);
  // An auxiliary table shared by two views of one master.
  ASSERT_EQ(Named(*c, OP_VIEWMULTI, {w, m, m + ",QTY," + a + ",FLAG"}), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT string_agg(DISTINCT trim(view_name), ',' ORDER BY trim(view_name)) FROM zix_view WHERE "
                 "trim(table_name) = '" + a + "'"),
            w + "," + v);  // "W" sorts before "_"
  // Inner joins: every master row gets its row in the auxiliary table.
  auto inner = Session("POSTGRES/RQVT");
  Psql("INSERT INTO " + b + " (tag, r_e_c_n_o_) VALUES ('B2', 2)");
  ASSERT_EQ(Named(*inner, OP_VIEWMULTI, {x, m, m + ",CODE," + b + ",TAG"}), 0) << LastError(*inner);
  EXPECT_EQ(Psql("SELECT string_agg(r_e_c_n_o_ || ':' || trim(tag), ',' ORDER BY r_e_c_n_o_) FROM " + b),
            "1:,2:B2,3:");
  EXPECT_EQ(Psql("SELECT string_agg(trim(code) || '/' || trim(tag), ',' ORDER BY r_e_c_n_o_) FROM " + x),
            "M1/,M2/B2,M3/");
  // A view whose master the catalogue no longer names does not open.
  auto setMaster = [&](const std::string& t) {
    Psql("UPDATE zix_view SET table_name = '" + t + "' WHERE view_name = '" + x + "' AND fld_order = 0");
  };
  setMaster("RQ_NOMASTER");
  EXPECT_NE(OpenTable(*c, x), 0);
  EXPECT_NE(server->Output().find("Master Definition [RQ_NOMASTER] empty or not found."), std::string::npos);
  setMaster(m);
  for (const std::string& view : {x, w, v}) EXPECT_EQ(Named(*c, OP_DELETEFILE, {view}), 0) << LastError(*c);
}

// ---- catalogue and structure ---------------------------------------------------------------

TEST_F(StructureE2E, CanOpenAndStructureDescribeTables) {
  auto c = Session();
  const std::string t = Upper(Name("cat"));
  ASSERT_EQ(Create(*c, t, {{"CODE", 'C', 6, 0, 0}, {"AMOUNT", 'N', 10, 10, 2}, {"MEMO", 'M', 10, 0, 0}}), 0)
      << LastError(*c);
  Psql("CREATE INDEX " + t + "_IX1 ON " + t + " (code)");
  EXPECT_EQ(Named(*c, OP_REFRESHFILE, {t}), 0) << LastError(*c);
  // A virtual index of another table does not count for this one.
  Psql("INSERT INTO zix_virtualidx (idx_env, idx_table, idx_name, idx_key) VALUES ('RQ', 'OTHER', '" + t +
       "_V1', 'CODE'), ('RQ', '" + t + "', '" + t + "_V2', 'CODE')");
  struct {
    std::string table, index;
    msint16 rc;
  } cases[] = {
      {t, "", 0},
      {t, t + "_ix1", 0},
      {t, t + "_IX", UNKNOWN_FILE},  // whole names only
      {t, t + "_V2", 0},
      {t, t + "_V1", UNKNOWN_FILE},
      {t + "_none", "", UNKNOWN_FILE},
      {t + "' OR '1'='1", "", UNKNOWN_FILE},
      {"#NOTEMP", "", UNKNOWN_FILE},
  };
  for (auto& k : cases) EXPECT_EQ(Named(*c, OP_CANOPEN, {k.table, k.index}), k.rc) << k.table << " " << k.index;
  Psql("DELETE FROM zix_virtualidx WHERE idx_name LIKE '" + t + "%'");

  auto structure = [&](const std::string& name) { return Structure(*c, name); };
  const std::string s = structure(t);
  EXPECT_NE(s.find("CODE:C:6:0 "), std::string::npos) << s;
  EXPECT_NE(s.find("AMOUNT:N:10:2 "), std::string::npos) << s;
  EXPECT_NE(s.find("R_E_C_N_O_:N:"), std::string::npos) << s;
  // [GENERAL] MaxStringSize, 50 MiB unless set.
  EXPECT_NE(s.find("MEMO:M:" + std::to_string(50 * 1048576) + ":"), std::string::npos) << s;
  EXPECT_EQ(structure(t + "_none"), "");
  EXPECT_EQ(structure("#NOTEMP"), "");
}

// Request 175 describes a table no session has touched yet and gives a
// temporary table's memo its own length; each column carries its database
// type, and its type letter only for clients after build 20171117.
TEST_F(StructureE2E, StructureOfUncachedAndTemporaryTablesForEachClientBuild) {
  auto c = Session();
  const std::string raw = MakeTable("structraw", 1);
  EXPECT_EQ(Structure(*c, raw).find("CODE:C:6:0 PAD:C:10:0 "), 0u) << Structure(*c, raw);
  ASSERT_EQ(Create(*c, "#TMPS", {{"CODE", 'C', 6, 0, 0}, {"MEMO", 'M', 10, 0, 0}}), 0) << LastError(*c);
  EXPECT_EQ(Structure(*c, "#TMPS").find("CODE:C:6:0 MEMO:M:10:0 "), 0u) << Structure(*c, "#TMPS");
  EXPECT_EQ(Named(*c, OP_CANOPEN, {"#TMPS", ""}), 0);
  EXPECT_EQ(Named(*c, OP_CANOPEN, {"#TMPS", "TMPS_NOIDX"}), UNKNOWN_FILE);
  tServerProcess old(velmorix::testing::ServerIniFor("POSTGRES", EnvSection("RQ"),
                                                     "ThreadMin=6\nCanAcceptSkorvOutdated=1\n"),
                     VELMORIX_SERVER_BIN, VELMORIX_NOFILE_SHIM);
  ASSERT_TRUE(old.Start()) << old.Output();
  for (const char* build : {"20171117-20171117", "20171118-20171118"}) {
    SCOPED_TRACE(build);
    const bool typed = std::string(build) > "20171117-20171117";
    tProtoClient client;
    ASSERT_TRUE(client.Open(old.port));
    tProtoClient::tLogin l;
    l.environment = "POSTGRES/RQ";
    l.build = build;
    std::string text;
    ASSERT_EQ(client.Login(l, &text), 0) << text;
    std::string types;
    const std::string columns = Structure(client, raw, false, typed, &types);
    EXPECT_EQ(client.buf.Remaining(), 0);
    EXPECT_EQ(columns.find(typed ? "CODE:C:6:0 PAD:C:10:0 " : "CODE:-:6:0 PAD:-:10:0 "), 0u) << columns;
    EXPECT_EQ(types.find("bpchar bpchar "), 0u) << types;
  }
}

// The definition the create request caches says which columns accept
// nulls as the catalogue does after a refresh: memos and date-times always,
// the other client fields where the environment lets them, never the
// control columns.
TEST_F(StructureE2E, CreatedDefinitionAcceptsNullsAsTheCatalogueSays) {
  const std::string memo = "MEMO:M:" + std::to_string(50 * 1048576) + ":0:null ";
  const struct {
    const char* env;
    std::string fields;
  } cases[] = {
      {"POSTGRES/RQ", "CODE:C:6:0 AMOUNT:N:10:2 " + memo + "STAMP:J:8:0:null "},
      {"POSTGRES/RQAN", "CODE:C:6:0:null AMOUNT:N:10:2:null " + memo + "STAMP:J:8:0:null "},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.env);
    auto c = Session(k.env);
    const std::string t = Upper(Name(k.env + 9));
    ASSERT_EQ(Create(*c, t, {{"CODE", 'C', 6, 0, 0}, {"AMOUNT", 'N', 10, 10, 2}, {"MEMO", 'M', 10, 0, 0},
                             {"STAMP", 'J', 8, 0, 0}}),
              0)
        << LastError(*c);
    const std::string created = Structure(*c, t, true);
    EXPECT_EQ(created.substr(0, created.find("D_E_L_E_T_")), k.fields);
    for (const char* control : {"D_E_L_E_T_:C:1:0 ", "R_E_C_N_O_:N:", "R_E_C_D_E_L_:"})
      EXPECT_NE(created.find(control), std::string::npos) << control << " in " << created;
    EXPECT_EQ(created.find("_:null"), std::string::npos) << created;
    ASSERT_EQ(Named(*c, OP_REFRESHFILE, {t}), 0) << LastError(*c);
    EXPECT_EQ(Structure(*c, t, true), created);
  }
}

// The session's UUID lists decide how the create request makes those
// fields: UUID columns (the first list's with a default) and new-UUID keys
// of 16 characters, registered as U, all listed back by the options.
TEST_F(StructureE2E, CreateMakesTheFieldsOfTheSessionsUuidLists) {
  auto c = Session();
  for (const char* o : {"SETUUIDFIELDS=U_ID", "SETUUIDFIELDSNC=U_REF", "SETNEWUUIDPK=N_PK", "SETNEWUUIDFK=N_FK"})
    ASSERT_EQ(Option(*c, o), "OK") << o;
  const std::string t = Name("uuid");
  ASSERT_EQ(Create(*c, t, {{"U_ID", 'C', 10, 0, 0}, {"U_REF", 'C', 10, 0, 0}, {"N_PK", 'C', 10, 0, 0},
                           {"N_FK", 'C', 10, 0, 0}, {"CODE", 'C', 4, 0, 0}}),
            0)
      << LastError(*c);
  EXPECT_EQ(Psql("SELECT string_agg(column_name || ':' || data_type || coalesce('(' || character_maximum_length || "
                 "')', '') || ':' || is_nullable, ' ' ORDER BY ordinal_position) FROM information_schema.columns "
                 "WHERE table_name = '" + t + "' AND column_name NOT LIKE '%\\_'"),
            "u_id:uuid:YES u_ref:uuid:YES n_pk:character(16):NO n_fk:character(16):NO code:character(4):NO");
  const std::string upper = Upper(t);
  EXPECT_EQ(Option(*c, "LISTUUIDFIELDS=" + upper), "*U_ID,U_REF");
  EXPECT_EQ(Option(*c, "LISTNEWUUID=" + upper), "*N_PK,N_FK");
  EXPECT_EQ(FieldRows(t), "N_FK:U:16 N_PK:U:16");
  // The cached definition's null rules are the catalogue's.
  const std::string created = Structure(*c, t, true);
  EXPECT_NE(created.find("U_ID:C:36:0:null U_REF:C:36:0:null N_PK:C:16:0 N_FK:C:16:0 CODE:C:4:0 "), std::string::npos)
      << created;
  ASSERT_EQ(Named(*c, OP_REFRESHFILE, {t}), 0) << LastError(*c);
  EXPECT_EQ(Structure(*c, t, true), created);
}

TEST_F(StructureE2E, CatalogueAndViewRequestsTraceWhatTheyDid) {
  auto c = Session("POSTGRES/RQTR");
  const std::string t = Upper(Name("trc"));
  ASSERT_EQ(Create(*c, t, {{"CODE", 'C', 4, 0, 0}}), 0) << LastError(*c);
  const std::string v = ViewName("vtrc");
  EXPECT_EQ(Named(*c, OP_CANOPEN, {t, "NOIDX"}), UNKNOWN_FILE);
  EXPECT_EQ(Named(*c, OP_VIEWONE, {v, t}), 0) << LastError(*c);
  EXPECT_EQ(Named(*c, OP_ISVIEW, {v}), 0);
  EXPECT_EQ(Named(*c, OP_VIEWRENAME, {v, v}), COMMAND_FAILED);
  EXPECT_EQ(Named(*c, OP_SPEXIST, {"RQ_NO_PROC"}), UNKNOWN_FILE);
  EXPECT_EQ(Named(*c, OP_DELETEFILE, {v}), 0) << LastError(*c);
  auto& b = c->Begin(OP_SPEXEC);
  b.WriteString("RQ_NO_PROC");
  b.WriteInt16(3);
  b.WriteByte('A');
  b.WriteString("x");
  b.WriteByte('F');
  b.WriteDouble(1.75);
  b.WriteByte('D');
  b.WriteString("y");
  EXPECT_LT(c->Call(), 0);
  // A query with its parameters, a prepared statement freed, a view made a table.
  auto& q = c->Begin(OP_QUERY2);
  q.WriteString(("SELECT code FROM " + t + " WHERE code <> ?").c_str());
  q.WriteString("zz");
  ASSERT_EQ(c->Call(), 0) << LastError(*c);
  msint16 query = 0;
  c->buf.ReadInt16(query);
  c->Begin(OP_SQLPREPARE).WriteString("SELECT 1 AS one");
  ASSERT_EQ(c->Call(), 0) << LastError(*c);
  msint16 prepared = 0;
  c->buf.ReadInt16(prepared);
  EXPECT_EQ(OnId(*c, OP_SQLFREE, prepared), 0);
  const std::string copy = Upper(Name("trccopy"));
  EXPECT_EQ(Named(*c, OP_VIEW2DB, {v + "_NONE", copy}), COMMAND_FAILED);
  const std::string opened = "-- Opened Query ID " + std::to_string(query) + "\n";
  ASSERT_TRUE(server->WaitFor(opened, 5000));
  const std::string out = server->Output();
  EXPECT_NE(out.find("#1 [C] [zz]", out.find(opened)), std::string::npos) << out.substr(out.find(opened));
  for (const std::string& want :
       {"-- Free Prepared Query ID " + std::to_string(prepared), "-- ROP_VIEW2DB View " + v + "_NONETable " + copy +
        " return -19", "-- ROP_CANOPEN Table " + t + " Index NOIDX return FALSE",
        "-- ROP_VIEWONE View " + v + "Table " + t + " return 0",
        "-- ROP_ISVIEW Object " + v + " return TRUE", "-- ROP_VIEWRENAME View " + v + " Rename To " + v + " return -19",
        std::string("-- Stored Procedure RQ_NO_PROC[NOT EXISTS]"), std::string("-- CALL RQ_NO_PROC ('x',2,'y') FAILED.")})
    EXPECT_NE(out.find(want + "\n"), std::string::npos) << want;
}

}  // namespace
