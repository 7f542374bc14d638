// End to end: index requests and the alter-table request served by the
// server program against the real PostgreSQL fixture; the catalogue and the
// rows are checked with psql.
#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <thread>
#include <string>
#include <vector>

#include "lib_common/opcodes.h"
#include "lib_velmorix/requests/tests/pg/rqfixture.h"
#include "lib_velmorix/session/tests/protoclient.h"
#include "lib_velmorix/session/tests/serverproc.h"
#include "tests/support/odbc_fixture.h"
#include "tests/support/server_fixture.h"

namespace {

using velmorix::testing::DbFixture;
using velmorix::testing::tProtoClient;
using velmorix::testing::tServerProcess;

using rqtest::Db;
using rqtest::EnvSection;
using rqtest::Psql;

// A column as the client describes it. The int sizes are narrowed to 16 bits where MakeTable
// writes them, but go out as decimal text in Structure, so one value serves both request formats.
struct tCol {
  std::string name;
  char type;
  int len, dec;
};

// The structure text of the alter request: records 0x01, parts 0x02.
std::string Structure(const std::vector<tCol>& cols) {
  // The last record ends with 0x01 like the others, and an empty list gives an empty text.
  // {"CODE", 'C', 6, 0} becomes CODE, 0x02, C, 0x02, 6, 0x02, 0, 0x01.
  std::string s;
  for (auto& c : cols)
    s += c.name + "\x02" + std::string(1, c.type) + "\x02" + std::to_string(c.len) + "\x02" +
         std::to_string(c.dec) + "\x01";
  return s;
}

// Fixture for the tests below. The server is started once for the suite and shared, so tests are
// kept apart by table names of their own. A test opens its sessions through Session, makes tables
// through MakeTable, and compares what the replies say with what psql finds in the catalogue.
class AlterIndexE2E : public velmorix::testing::tServerSuite<AlterIndexE2E> {
 protected:
  // ST is the plain environment; the other four sections differ from it by one setting, so a test
  // picks the behaviour it needs by the environment it logs in to, with no server restart.
  static void SetUpTestSuite() {
    StartSuiteServer(Db(), velmorix::testing::ServerIniFor("POSTGRES", EnvSection("ST") +
                                                                           EnvSection("STRO", "ReadOnly=1\n") +
                                                                           EnvSection("STNI", "IsamConnection=0\n") +
                                                                           EnvSection("STFA", "ForceAlterTable=0\n") +
                                                                           EnvSection("STVI", "VirtualIndex=1\n")));
  }
  // gtest runs this after a failed ASSERT too, so tables are dropped whichever step ended the
  // test. The backup table an alteration can leave goes with them, and the virtual index rows are
  // deleted by hand because they are plain rows of a shared table that DROP TABLE does not touch.
  // Their table name is stored in upper case, hence upper().
  void TearDown() override {
    for (auto& t : tables)
      Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + ", " + t + "_bkp; "
           "DELETE FROM zix_virtualidx WHERE idx_table = upper('" + t + "')");
  }

  // A refused login is recorded as a failure together with the server's output, but the client is
  // still returned, so the test goes on and its next ASSERT normally ends it.
  static std::unique_ptr<tProtoClient> Session(const char* env = "POSTGRES/ST") {
    std::string text;
    int rc = 0;
    auto c = rqtest::Login(server->port, env, &text, &rc);
    if (rc != 0) ADD_FAILURE() << rc << " " << text << server->Output();
    return c;
  }

  // A table made by the create request (CODE C6, NAME C20, AMT N12,2) with
  // `rows` rows written by psql.
  std::string MakeTable(tProtoClient& c, const char* tag, int rows) {
    // The tag separates the tests and the process number separates parallel runs on one database:
    // tag "idx" in process 4321 gives st_idx_4321. The name is lower case because the catalogue
    // queries compare it with PostgreSQL's folded names.
    std::string t = std::string("st_") + tag + "_" + std::to_string(getpid());
    // Registered before anything is created, so TearDown also cleans up after a create request
    // that fails half-way.
    tables.push_back(t);
    Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + t + ", " + t + "_bkp");
    // The body is the table name, the number of fields, and then name, type, length, length again
    // and decimals per field. The count must match the loop below, or the server would read the
    // fields out of step.
    auto& b = c.Begin(OP_CREATEFILE);
    b.WriteString(t.c_str());
    b.WriteInt16(3);
    for (const tCol& f : std::vector<tCol>{{"CODE", 'C', 6, 0}, {"NAME", 'C', 20, 0}, {"AMT", 'N', 12, 2}}) {
      b.WriteString(f.name.c_str());
      b.WriteByte(msbyte(f.type));
      b.WriteInt16(msint16(f.len));
      b.WriteInt16(msint16(f.len));
      b.WriteInt16(msint16(f.dec));
    }
    // EXPECT rather than ASSERT, because ASSERT returns without a value and cannot stand in a
    // function that returns a string. The streamed LastError runs only when the comparison fails,
    // so no extra request is sent on success.
    EXPECT_EQ(c.Call(), 0) << LastError(c);
    // Row 7 gets code 000007, name "name number 7", amt 7.25 and record number 7. Later checks
    // rely on this pattern. The deletion columns are not listed and take their defaults.
    Psql("INSERT INTO " + t + " (code, name, amt, r_e_c_n_o_) SELECT lpad(i::text, 6, '0'), "
         "'name number ' || i, i + 0.25, i FROM generate_series(1, " + std::to_string(rows) + ") i");
    return t;
  }

  // On success the table's id is the first value of the reply and is read straight from the
  // client's buffer. On a refusal *id keeps its old value, so callers must check the code before
  // using it.
  static msint16 Open(tProtoClient& c, const std::string& table, msint16* id, bool exclusive = false) {
    auto& b = c.Begin(OP_OPEN);
    b.WriteString(table.c_str());
    b.WriteByte(0);
    b.WriteByte(exclusive ? 1 : 0);
    msint16 rc = c.Call();
    if (rc == 0 && id) c.buf.ReadInt16(*id);
    return rc;
  }
  static msint16 Close(tProtoClient& c, msint16 id) {
    c.Begin(OP_CLOSE).WriteInt16(id);
    return c.Call();
  }
  // The error text is fetched by a request of its own on the same session, so ask for it right
  // after the refused request and on the same client. The code of this request is ignored.
  static std::string LastError(tProtoClient& c) {
    c.Begin(OP_GETERROR);
    c.Call();
    velmorix::tString text;
    c.buf.ReadString(text);
    return text.Str();
  }
  // Requests 10 and 162; names and keys of the index information on 0.
  static msint16 CreateIndex(tProtoClient& c, msint16 op, msint16 id, const char* name,
                             const char* key, std::string* names = nullptr) {
    // The index is made on an open table, named by its id and not by its name, so the caller must
    // hold the table open. On success the two reply texts are joined with a bar; on a refusal
    // *names is left as it was.
    auto& b = c.Begin(op);
    b.WriteInt16(id);
    b.WriteString(name);
    b.WriteString(key);
    msint16 rc = c.Call();
    if (rc == 0 && names) {
      velmorix::tString n, k;
      c.buf.ReadString(n);
      c.buf.ReadString(k);
      *names = std::string(n.Str()) + "|" + k.Str();
    }
    return rc;
  }
  // Serves requests whose body is two texts: the table, then an index name for OP_DELETEINDEX or a
  // key for OP_UNIQUE. An empty second text has a meaning of its own: drop all the indexes, or
  // drop the unique one.
  static msint16 Strings(tProtoClient& c, msint16 op, const std::string& a, const std::string& b2) {
    auto& b = c.Begin(op);
    b.WriteString(a.c_str());
    b.WriteString(b2.c_str());
    return c.Call();
  }
  static msint16 Alter(tProtoClient& c, const std::string& table, const std::vector<tCol>& from,
                       const std::vector<tCol>& to) {
    // The client sends both the structure it believes the table has and the one it wants. Both
    // pass through Structure and are well formed, which is why the test of malformed texts writes
    // its request by hand.
    auto& b = c.Begin(OP_ALTERFILE);
    b.WriteString(table.c_str());
    b.WriteString(Structure(from).c_str());
    b.WriteString(Structure(to).c_str());
    return c.Call(60000);
  }
  // The names come back sorted and joined by commas, so expected values must list them in that
  // order. coalesce turns the null of a table without indexes into an empty text.
  static std::string Indexes(const std::string& t) {
    return Psql("SELECT coalesce(string_agg(indexname, ',' ORDER BY indexname), '') FROM pg_indexes "
                "WHERE tablename = '" + t + "'");
  }
  // Columns appear in their physical order, such as "code:character(6)" or "amt:double precision".
  // A column that was dropped and made anew therefore moves to the end, which shows how an
  // alteration was carried out. Types without a character length get no brackets.
  static std::string Columns(const std::string& t) {
    return Psql("SELECT string_agg(column_name || ':' || data_type || coalesce('(' || "
                "character_maximum_length || ')', ''), ' ' ORDER BY ordinal_position) FROM "
                "information_schema.columns WHERE table_name = '" + t + "'");
  }

  // The structure MakeTable creates, repeated here as the "from" side of alterations. The two
  // lists must be changed together.
  const std::vector<tCol> kBase{{"CODE", 'C', 6, 0}, {"NAME", 'C', 20, 0}, {"AMT", 'N', 12, 2}};
  std::vector<std::string> tables;
};

// ---- index requests ------------------------------------------------------------

TEST_F(AlterIndexE2E, PhysicalAndVirtualIndexesAreCreatedListedAndDropped) {
  auto c = Session();
  const std::string t = MakeTable(*c, "idx", 5);
  msint16 id = 0;
  ASSERT_EQ(Open(*c, t, &id), 0) << LastError(*c);
  std::string info;
  ASSERT_EQ(CreateIndex(*c, OP_CREATEINDEX, id, (t + "_1").c_str(), "NAME+CODE", &info), 0)
      << LastError(*c);
  // The reply lists the open table's indexes with the client's field positions.
  EXPECT_EQ(info, t + "_1|002,001");
  // The _pk index comes with the create request, so it belongs in the expected list from the
  // start.
  EXPECT_EQ(Indexes(t), t + "_1," + t + "_pk");
  // The server appends the record number and the deletion mark to the key the client asked for, so
  // the definition has four columns for a key of two.
  EXPECT_NE(Psql("SELECT indexdef FROM pg_indexes WHERE indexname = '" + t + "_1'")
                .find("(name, code, r_e_c_n_o_, d_e_l_e_t_)"),
            std::string::npos);

  // A virtual index lives as a row of zix_virtualidx, with the key separated by commas and the
  // record number appended.
  ASSERT_EQ(CreateIndex(*c, OP_CREATEVINDEX, id, "V1", "AMT", &info), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT idx_name || ':' || idx_key FROM zix_virtualidx WHERE idx_table = upper('" + t + "')"),
            "V1:AMT,R_E_C_N_O_");
  // One name is either physical or virtual; a key over an unknown field makes nothing.
  struct {
    msint16 op;
    const char* name;
    const char* key;
    const char* text;
  } refusals[] = {
      {OP_CREATEINDEX, "V1", "CODE", "Virtual index already exists"},
      {OP_CREATEVINDEX, "", "CODE", "Invalid index name"},
      {OP_CREATEINDEX, "X;DROP", "CODE", "Invalid index name"},
      {OP_CREATEINDEX, "I2", "NOPE", "Field [NOPE] not found"},
      {OP_CREATEVINDEX, "V2", "NOPE", "Field [NOPE] not found"},
  };
  for (auto& r : refusals) {
    EXPECT_EQ(CreateIndex(*c, r.op, id, r.name, r.key), COMMAND_FAILED) << r.name;
    EXPECT_NE(LastError(*c).find(r.text), std::string::npos) << r.text;
  }
  // The clash in the other direction. It stands outside the table above because this name is built
  // from the table name at run time.
  const std::string physical = t + "_1";
  EXPECT_EQ(CreateIndex(*c, OP_CREATEVINDEX, id, physical.c_str(), "CODE"), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Physical index already exists"), std::string::npos);
  // No table is open under id 99, and that is answered with a code of its own instead of the
  // general COMMAND_FAILED.
  EXPECT_EQ(CreateIndex(*c, OP_CREATEINDEX, 99, "I3", "CODE"), INVALID_FILE);
  // V1 is still the one virtual row, so the refusals above left nothing behind in either
  // catalogue.
  EXPECT_EQ(Psql("SELECT count(*) FROM zix_virtualidx WHERE idx_table = upper('" + t + "')"), "1");
  EXPECT_EQ(Indexes(t), t + "_1," + t + "_pk");

  // Removal: one virtual, one physical, then all.
  EXPECT_EQ(Strings(*c, OP_DELETEINDEX, t, "V1"), 0) << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) FROM zix_virtualidx WHERE idx_table = upper('" + t + "')"), "0");
  EXPECT_EQ(Strings(*c, OP_DELETEINDEX, t, physical), 0) << LastError(*c);
  EXPECT_EQ(Indexes(t), t + "_pk");
  // One index of each kind is made again so that the empty name below has both to remove. The
  // primary key must survive that request.
  ASSERT_EQ(CreateIndex(*c, OP_CREATEINDEX, id, (t + "_2").c_str(), "CODE"), 0) << LastError(*c);
  ASSERT_EQ(CreateIndex(*c, OP_CREATEVINDEX, id, "V3", "NAME"), 0) << LastError(*c);
  EXPECT_EQ(Strings(*c, OP_DELETEINDEX, t, ""), 0) << LastError(*c);
  EXPECT_EQ(Indexes(t), t + "_pk");
  EXPECT_EQ(Psql("SELECT count(*) FROM zix_virtualidx WHERE idx_table = upper('" + t + "')"), "0");
  EXPECT_EQ(Strings(*c, OP_DELETEINDEX, t, "NOSUCH"), COMMAND_FAILED);
  // The table still serves.
  msint16 again = 0;
  EXPECT_EQ(Open(*c, t, &again), 0);
}

// DROP INDEX names no table: an index of another table, physical or
// virtual, stays when the request names this one.
TEST_F(AlterIndexE2E, DropOfOneIndexTakesOnlyAnIndexOfTheNamedTable) {
  auto c = Session();
  // Both tables are real, so a refusal below can come only from the index not belonging to the
  // named table, not from an unknown table.
  const std::string t = MakeTable(*c, "dro", 2), u = MakeTable(*c, "drou", 2);
  msint16 uid = 0;
  ASSERT_EQ(Open(*c, u, &uid), 0) << LastError(*c);
  ASSERT_EQ(CreateIndex(*c, OP_CREATEINDEX, uid, (u + "_i").c_str(), "CODE"), 0) << LastError(*c);
  ASSERT_EQ(CreateIndex(*c, OP_CREATEVINDEX, uid, "VU", "NAME"), 0) << LastError(*c);
  // A physical index, a virtual one and the primary key of the other table. The first and last
  // exist in the schema under exactly these names, so a drop that looked at the name alone would
  // find them.
  for (const std::string& other : {u + "_i", std::string("VU"), u + "_pk"}) {
    EXPECT_EQ(Strings(*c, OP_DELETEINDEX, t, other), COMMAND_FAILED) << other;
    EXPECT_NE(LastError(*c).find("not found on table [" + t + "]"), std::string::npos) << other;
  }
  EXPECT_EQ(Indexes(u), u + "_i," + u + "_pk");
  EXPECT_EQ(Psql("SELECT count(*) FROM zix_virtualidx WHERE idx_table = upper('" + u + "')"), "1");
  // The same index goes once the request names its own table, which shows that the earlier
  // refusals depended on the table.
  EXPECT_EQ(Strings(*c, OP_DELETEINDEX, u, u + "_i"), 0) << LastError(*c);
  EXPECT_EQ(Indexes(u), u + "_pk");
  // A table name that is no identifier, or no table at all, drops nothing.
  for (const std::string& index : {std::string("VU"), std::string()}) {
    // Run with an index name and with the empty one, since the empty name takes the drop-all path
    // and needs the same check of the table name.
    EXPECT_EQ(Strings(*c, OP_DELETEINDEX, u + " x", index), COMMAND_FAILED) << index;
    EXPECT_NE(LastError(*c).find("Invalid object name"), std::string::npos) << index;
    EXPECT_EQ(Strings(*c, OP_DELETEINDEX, "st_never_there", index), COMMAND_FAILED) << index;
  }
  EXPECT_EQ(Psql("SELECT count(*) FROM zix_virtualidx WHERE idx_table = upper('" + u + "')"), "1");
}

// With VirtualIndex on, request 10 makes a virtual index and no database index.
TEST_F(AlterIndexE2E, VirtualIndexSettingMakesRequestTenVirtual) {
  auto c = Session("POSTGRES/STVI");
  const std::string t = MakeTable(*c, "vis", 2);
  msint16 id = 0;
  ASSERT_EQ(Open(*c, t, &id), 0) << LastError(*c);
  std::string info;
  // The client cannot tell the difference: the reply has the same form as for a physical index,
  // name and field positions, NAME being the second field and CODE the first.
  ASSERT_EQ(CreateIndex(*c, OP_CREATEINDEX, id, "VI1", "NAME+CODE", &info), 0) << LastError(*c);
  EXPECT_EQ(info, "VI1|002,001");
  EXPECT_EQ(Indexes(t), t + "_pk");
  // The row also carries the environment, here STVI, so the index is recorded under the
  // environment of the session that made it.
  EXPECT_EQ(Psql("SELECT idx_env || ':' || idx_name || ':' || idx_key FROM zix_virtualidx WHERE idx_table = upper('" +
                 t + "')"),
            "STVI:VI1:NAME,CODE,R_E_C_N_O_");
}

TEST_F(AlterIndexE2E, VirtualIndexesStopAtSixtyFourPerTable) {
  auto c = Session();
  const std::string t = MakeTable(*c, "v64", 2);
  msint16 id = 0;
  ASSERT_EQ(Open(*c, t, &id), 0) << LastError(*c);
  // V0 comes from a real request so that the rows copied from it have the environment, table and
  // key exactly as the server writes them.
  ASSERT_EQ(CreateIndex(*c, OP_CREATEVINDEX, id, "V0", "CODE"), 0) << LastError(*c);
  // Rows 2..63 as the request writes them; the 64th is still accepted.
  Psql("INSERT INTO zix_virtualidx (idx_env, idx_table, idx_name, idx_key) SELECT idx_env, idx_table, "
       "'V' || i, idx_key FROM zix_virtualidx, generate_series(1, 62) i WHERE idx_table = upper('" + t +
       "') AND idx_name = 'V0'");
  // V0 and the copied V1 to V62 make 63 rows. V63 is the 64th and fits; V64 would be the 65th and
  // is refused.
  EXPECT_EQ(CreateIndex(*c, OP_CREATEVINDEX, id, "V63", "NAME"), 0) << LastError(*c);
  EXPECT_EQ(CreateIndex(*c, OP_CREATEVINDEX, id, "V64", "NAME"), COMMAND_FAILED);
  // The message names the table in upper case, while t is lower case.
  std::string upper = t;
  for (auto& ch : upper) ch = char(toupper(ch));
  EXPECT_NE(LastError(*c).find("Failed to create VINDEX V64 on Table " + upper +
                               " : TOO MANY VIRTUAL INDEXES ( CURRENT 64 | LIMIT 64 )."),
            std::string::npos)
      << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) FROM zix_virtualidx WHERE idx_table = upper('" + t + "')"), "64");
  // The catalogue test matches the table too: a virtual name of another
  // table does not stop a physical index here.
  const std::string other = MakeTable(*c, "v64b", 1);
  msint16 oid = 0;
  ASSERT_EQ(Open(*c, other, &oid), 0);
  EXPECT_EQ(CreateIndex(*c, OP_CREATEINDEX, oid, "V0", "CODE"), 0) << LastError(*c);
  // The index name v0 carries no process number, and index names are unique within a PostgreSQL
  // schema, so it is removed here at once.
  Psql("DROP INDEX IF EXISTS v0");
}

TEST_F(AlterIndexE2E, UniqueKeyNeedsTheTableOpenExclusively) {
  auto c = Session();
  const std::string t = MakeTable(*c, "unq", 4);
  // The refusals come in steps: a table that does not exist, one that exists but is not open, and
  // one that is open but shared. Each has its own code, and only an exclusive open passes.
  EXPECT_EQ(Strings(*c, OP_UNIQUE, "st_never_there", "CODE"), UNKNOWN_FILE);
  EXPECT_NE(LastError(*c).find("Unknown File"), std::string::npos);
  EXPECT_EQ(Strings(*c, OP_UNIQUE, t, "CODE"), NOT_OPENED);
  EXPECT_NE(LastError(*c).find("File NOT OPENED"), std::string::npos);
  msint16 id = 0;
  ASSERT_EQ(Open(*c, t, &id), 0);
  EXPECT_EQ(Strings(*c, OP_UNIQUE, t, "CODE"), EXCLUSIVE_REQUIRED);
  EXPECT_NE(LastError(*c).find("in use by another process"), std::string::npos);
  Close(*c, id);
  // Found also when an earlier slot was closed.
  const std::string other = MakeTable(*c, "unqb", 1);
  msint16 first = 0, second = 0;
  // The other table is opened first and closed after t is open, which leaves a gap in front of t
  // among the session's open tables. A search that stopped at the gap would answer NOT_OPENED.
  ASSERT_EQ(Open(*c, other, &first), 0);
  ASSERT_EQ(Open(*c, t, &second, true), 0) << LastError(*c);
  Close(*c, first);
  EXPECT_EQ(Strings(*c, OP_UNIQUE, t, "CODE+NAME"), 0) << LastError(*c);
  // The whole definition is compared up to the key, so the tables are expected in the schema
  // public. r_e_c_d_e_l_ closes the key, which lets a deleted row share its key with a live one.
  EXPECT_NE(Psql("SELECT indexdef FROM pg_indexes WHERE indexname = '" + t + "_unq'")
                .find("UNIQUE INDEX " + t + "_unq ON public." + t + " USING btree (code, name, r_e_c_d_e_l_)"),
            std::string::npos)
      << Psql("SELECT indexdef FROM pg_indexes WHERE indexname = '" + t + "_unq'");
  // An empty key drops the unique index and makes none.
  EXPECT_EQ(Strings(*c, OP_UNIQUE, t, ""), 0) << LastError(*c);
  EXPECT_EQ(Indexes(t), t + "_pk");
  // A table without R_E_C_D_E_L_ gets the column first; a deleted row's
  // takes its record number, so that it never collides with a live one.
  Close(*c, second);
  const std::string bare = "st_unqc_" + std::to_string(getpid());
  tables.push_back(bare);
  // Made by psql because the create request would add r_e_c_d_e_l_ itself. Both rows have code A,
  // one marked as deleted, so a unique index over the code alone could not be built.
  Psql("SET client_min_messages = warning; DROP TABLE IF EXISTS " + bare + "; CREATE TABLE " + bare +
       " (code char(6) NOT NULL DEFAULT ' ', d_e_l_e_t_ char(1) NOT NULL DEFAULT ' ', r_e_c_n_o_ bigint NOT NULL, "
       "CONSTRAINT " + bare + "_pk PRIMARY KEY (r_e_c_n_o_)); INSERT INTO " + bare + " VALUES ('A', '*', 1), ('A', ' ', 2)");
  ASSERT_EQ(Open(*c, bare, &second, true), 0) << LastError(*c);
  EXPECT_EQ(Strings(*c, OP_UNIQUE, bare, "CODE"), 0) << LastError(*c);
  // Record 1 is deleted and gets 1, record 2 is live and gets 0. The keys become (A, 1) and (A,
  // 0), which no longer collide.
  EXPECT_EQ(Psql("SELECT string_agg(r_e_c_d_e_l_::text, ',' ORDER BY r_e_c_n_o_) FROM " + bare), "1,0");
  EXPECT_NE(Psql("SELECT indexdef FROM pg_indexes WHERE indexname = '" + bare + "_unq'").find("(code, r_e_c_d_e_l_)"),
            std::string::npos);
}

TEST_F(AlterIndexE2E, WritingStructureRequestsRefuseOnAReadOnlyConnection) {
  auto rw = Session();
  // The table is made over a writable session, since the read-only one is there to be refused.
  // Opening it for reading still works below.
  const std::string t = MakeTable(*rw, "ro", 2);
  auto c = Session("POSTGRES/STRO");
  msint16 id = 0;
  ASSERT_EQ(Open(*c, t, &id), 0) << LastError(*c);
  EXPECT_EQ(CreateIndex(*c, OP_CREATEINDEX, id, "I1", "CODE"), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Create Index not supported on READONLY Connection."), std::string::npos);
  EXPECT_EQ(CreateIndex(*c, OP_CREATEVINDEX, id, "V1", "CODE"), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Create Virtual Index not supported on READONLY Connection."),
            std::string::npos);
  EXPECT_EQ(Strings(*c, OP_DELETEINDEX, t, ""), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Drop Index not supported on READONLY Connection."), std::string::npos);
  EXPECT_EQ(Strings(*c, OP_UNIQUE, t, "CODE"), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Create or Drop Unique Index not supported on READONLY Connection."),
            std::string::npos);
  // Closed first, so that the table being open plays no part in the refusal of the alteration.
  Close(*c, id);
  EXPECT_EQ(Alter(*c, t, kBase, {{"CODE", 'C', 6, 0}}), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("AlterFile not supported on READONLY Connection."), std::string::npos);
  EXPECT_EQ(Indexes(t), t + "_pk");
  // AMT is missing from the requested structure, so finding it here shows that the column was not
  // dropped.
  EXPECT_NE(Columns(t).find("amt:double precision"), std::string::npos);
}

// ---- alter table ---------------------------------------------------------------

TEST_F(AlterIndexE2E, AlterInPlaceChangesColumnsKeepsRowsAndIndexes) {
  auto c = Session();
  const std::string t = MakeTable(*c, "alt", 10);
  msint16 id = 0;
  ASSERT_EQ(Open(*c, t, &id), 0);
  // One index over the column that is shortened and one that includes the column that is dropped;
  // the two must fare differently below.
  ASSERT_EQ(CreateIndex(*c, OP_CREATEINDEX, id, (t + "_n").c_str(), "NAME"), 0) << LastError(*c);
  ASSERT_EQ(CreateIndex(*c, OP_CREATEINDEX, id, (t + "_c").c_str(), "CODE+AMT"), 0) << LastError(*c);
  Close(*c, id);
  // NAME shortened, AMT dropped, FLAG added, CODE lengthened.
  ASSERT_EQ(Alter(*c, t, kBase, {{"CODE", 'C', 8, 0}, {"NAME", 'C', 11, 0}, {"FLAG", 'L', 1, 0}}), 0)
      << LastError(*c) << server->Output();
  // CODE was lengthened and kept its place. NAME was shortened and now stands behind the control
  // columns, because its values went into a new column that replaced the old one. FLAG is added
  // last.
  EXPECT_EQ(Columns(t),
            "code:character(8) d_e_l_e_t_:character(1) r_e_c_n_o_:bigint r_e_c_d_e_l_:bigint "
            "name:character(11) flag:character(1)");
  // "name number" is exactly 11 characters, so the cut leaves the same name in all ten rows. The
  // codes survive the longer column, and the new logical column is filled with F, not null.
  EXPECT_EQ(Psql("SELECT count(*) || ':' || min(name) || ':' || max(code) || ':' || min(flag) FROM " + t),
            "10:name number:000010:F");
  EXPECT_EQ(Psql("SELECT name FROM " + t + " WHERE r_e_c_n_o_ = 7"), "name number");
  // The index over the shortened column is back; the one over the dropped
  // column is gone with it.
  EXPECT_EQ(Indexes(t), t + "_n," + t + "_pk");
  EXPECT_NE(Psql("SELECT indexdef FROM pg_indexes WHERE indexname = '" + t + "_n'").find("(name, r_e_c_n_o_, d_e_l_e_t_)"),
            std::string::npos);
  std::string upper = t;
  for (auto& ch : upper) ch = char(toupper(ch));
  EXPECT_EQ(Psql("SELECT string_agg(lower(trim(field_name)), ',' ORDER BY lower(trim(field_name))) FROM "
                 "zix_field WHERE upper(field_table) LIKE '%" + upper + "'"),
            "flag");  // the typed fields: AMT went, FLAG came
  // The open answers the new structure.
  ASSERT_EQ(Open(*c, t, &id), 0) << LastError(*c);
  Close(*c, id);
  // Numeric changes change nothing in the table.
  EXPECT_EQ(Alter(*c, t, {{"CODE", 'C', 8, 0}}, {{"CODE", 'C', 8, 0}}), 0) << LastError(*c);
  // Names padded with blanks are the names without them.
  EXPECT_EQ(Alter(*c, t, {{"CODE  ", 'C', 8, 0}}, {{" CODE", 'C', 8, 0}}), 0) << LastError(*c);
}

TEST_F(AlterIndexE2E, AlterRefusalsChangeNothing) {
  auto c = Session();
  const std::string t = MakeTable(*c, "ref", 3);
  // Taken once and compared again after all the refusals, so a change slipped in by one of them
  // shows at the end.
  const std::string before = Columns(t);
  // Whole request texts, so that malformed structures can be sent as well. The third case gives a
  // column three parts instead of four. Its literal is split after 0x02 because a C right behind
  // it would be read as another hexadecimal digit of the escape.
  struct {
    std::string table, from, to;
    msint16 code;
    const char* text;
  } cases[] = {
      {"#tmp1", Structure(kBase), Structure(kBase), COMMAND_FAILED, "Invalid operation with temporary table"},
      {"st_no_such_table", Structure(kBase), Structure(kBase), COMMAND_FAILED, "does NOT exists"},
      {t, "CODE\x02" "C\x02" "6\x01", Structure(kBase), COMMAND_FAILED, "Invalid column structure on ZQ_ALTER."},
      {t, Structure(kBase), Structure({{"CODE", 'C', 6, 0}, {"BAD NAME", 'C', 2, 0}}), COMMAND_FAILED,
       "Invalid field name"},
      {t, Structure(kBase), Structure({{"CODE", 'C', 6, 0}, {"X", 'Q', 2, 0}}), COMMAND_FAILED,
       "unsupported type [Q]"},
  };
  for (auto& k : cases) {
    auto& b = c->Begin(OP_ALTERFILE);
    b.WriteString(k.table.c_str());
    b.WriteString(k.from.c_str());
    b.WriteString(k.to.c_str());
    EXPECT_EQ(c->Call(), k.code) << k.text;
    EXPECT_NE(LastError(*c).find(k.text), std::string::npos) << k.text << ": " << LastError(*c);
  }
  EXPECT_EQ(Columns(t), before);
  // Open in another session: -15 naming the holder; nothing changed.
  auto other = Session();
  msint16 id = 0;
  // A shared open in another session is enough to block the alteration. It is closed again before
  // the transaction case, so that case is refused for its own reason.
  ASSERT_EQ(Open(*other, t, &id), 0);
  EXPECT_EQ(Alter(*c, t, kBase, {{"CODE", 'C', 6, 0}}), FILE_IN_USE);
  EXPECT_NE(LastError(*c).find("still in use by"), std::string::npos) << LastError(*c);
  Close(*other, id);
  // Inside a transaction.
  c->Begin(OP_STRCMTCTL);
  ASSERT_EQ(c->Call(), 0);
  EXPECT_EQ(Alter(*c, t, kBase, {{"CODE", 'C', 6, 0}}), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("Invalid operation with active transaction"), std::string::npos);
  // The transaction is ended so that the session holds nothing when the structure is compared and
  // the table dropped.
  c->Begin(OP_ENDCMTCTL);
  c->Call();
  EXPECT_EQ(Columns(t), before);
}

TEST_F(AlterIndexE2E, WithoutIsamSupportCreateAndAlterChangeNothing) {
  auto rw = Session();
  const std::string t = MakeTable(*rw, "noisam", 2);
  const std::string before = Columns(t);
  const std::string fresh = "st_noisamnew_" + std::to_string(getpid());
  // Registered although it should not come into being, so that a wrongly accepted request leaves
  // no table behind.
  tables.push_back(fresh);
  auto c = Session("POSTGRES/STNI");
  // Written out by hand because MakeTable expects its request to succeed and then inserts rows.
  auto& b = c->Begin(OP_CREATEFILE);
  b.WriteString(fresh.c_str());
  b.WriteInt16(1);
  b.WriteString("CODE");
  b.WriteByte(msbyte('C'));
  b.WriteInt16(6);
  b.WriteInt16(6);
  b.WriteInt16(0);
  EXPECT_EQ(c->Call(), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("CreateFile not supported when ISAM support is DISABLED."),
            std::string::npos)
      << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_class WHERE relname = '" + fresh + "'"), "0");
  EXPECT_EQ(Alter(*c, t, kBase, {{"CODE", 'C', 8, 0}}), COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("AlterFile only supported when ISAM support is ENABLED."),
            std::string::npos)
      << LastError(*c);
  EXPECT_EQ(Columns(t), before);
}

// After internal function 25 "CLOB" a memo the alteration adds is made as
// the create request makes one on that session: a large character object
// (text, not bytea), registered as M 11 whatever length the client sent.
TEST_F(AlterIndexE2E, MemoAddedAfterTheClobSwitchIsALargeCharacterObject) {
  auto c = Session();
  const std::string t = MakeTable(*c, "clob", 2);
  // The switch belongs to the session, so it has to come before the alteration and on the same
  // client.
  ASSERT_EQ(rqtest::Internal(*c, 25, "CLOB"), "CLOB ENABLED");
  std::vector<tCol> to = kBase;
  // Sent with length 10 on purpose: the registered 11 below then cannot be an echo of the client's
  // value.
  to.push_back({"NOTE", 'M', 10, 0});
  ASSERT_EQ(Alter(*c, t, kBase, to), 0) << LastError(*c);
  // The blank in front makes the match start at a column name and not inside a longer one.
  EXPECT_NE(Columns(t).find(" note:text"), std::string::npos) << Columns(t);
  EXPECT_EQ(rqtest::FieldRows(t), "AMT:P:12 NOTE:M:11");
  msint16 id = 0;
  ASSERT_EQ(Open(*c, t, &id), 0) << LastError(*c);
  Close(*c, id);
}

TEST_F(AlterIndexE2E, AlterFailingHalfWayLeavesEveryRowAsItWas) {
  auto c = Session();
  const std::string t = MakeTable(*c, "half", 6000);
  msint16 id = 0;
  ASSERT_EQ(Open(*c, t, &id), 0);
  ASSERT_EQ(CreateIndex(*c, OP_CREATEINDEX, id, (t + "_n").c_str(), "NAME"), 0) << LastError(*c);
  Close(*c, id);
  // A digest over the values in record order, so that one changed, lost or added row gives another
  // text without fetching 6000 of them.
  const std::string sum = "SELECT md5(string_agg(code || name || amt, '|' ORDER BY r_e_c_n_o_)) FROM " + t;
  const std::string before = Psql(sum), cols = Columns(t);
  // The copy of the values fails in its second block of record numbers.
  Psql("CREATE FUNCTION " + t + "_stop() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.r_e_c_n_o_ = 5000 "
       "THEN RAISE EXCEPTION 'stopped half-way'; END IF; RETURN NEW; END $$; CREATE TRIGGER " + t +
       "_stop BEFORE UPDATE ON " + t + " FOR EACH ROW EXECUTE PROCEDURE " + t + "_stop()");
  // Shortening NAME makes the server update the rows, and the update of record 5000 raises the
  // error. By then earlier records have been handled, so the comparisons below show that their
  // changes were undone too.
  EXPECT_EQ(Alter(*c, t, kBase, {{"CODE", 'C', 6, 0}, {"NAME", 'C', 8, 0}, {"AMT", 'N', 12, 2}}),
            COMMAND_FAILED);
  EXPECT_NE(LastError(*c).find("stopped half-way"), std::string::npos) << LastError(*c);
  std::string upper = t;
  for (auto& ch : upper) ch = char(toupper(ch));
  EXPECT_NE(server->Output().find("ZQ_ALTER FAILED on file [" + upper + "]"), std::string::npos);
  EXPECT_EQ(Psql(sum), before);
  EXPECT_EQ(Columns(t), cols);
  EXPECT_EQ(Indexes(t), t + "_n," + t + "_pk");
  // Usable at once, and the change goes through once the cause is gone.
  ASSERT_EQ(Open(*c, t, &id), 0) << LastError(*c);
  Close(*c, id);
  // The trigger goes first, since PostgreSQL refuses to drop a function that a trigger still uses.
  Psql("DROP TRIGGER " + t + "_stop ON " + t + "; DROP FUNCTION " + t + "_stop()");
  EXPECT_EQ(Alter(*c, t, kBase, {{"CODE", 'C', 6, 0}, {"NAME", 'C', 8, 0}, {"AMT", 'N', 12, 2}}), 0)
      << LastError(*c);
  // The names are cut to "name num", 8 characters, in all 6000 rows.
  EXPECT_EQ(Psql("SELECT count(*) || ':' || max(length(name)) FROM " + t), "6000:8");
  EXPECT_EQ(Indexes(t), t + "_n," + t + "_pk");
}

TEST_F(AlterIndexE2E, RebuildMarksItsBackupOnceEveryRowIsBack) {
  auto c = Session("POSTGRES/STFA");
  const std::string t = MakeTable(*c, "reb", 5000);
  msint16 id = 0;
  ASSERT_EQ(Open(*c, t, &id), 0) << LastError(*c);
  ASSERT_EQ(CreateIndex(*c, OP_CREATEINDEX, id, (t + "_n").c_str(), "NAME"), 0) << LastError(*c);
  Close(*c, id);
  // Marks every seventh record, 714 of the 5000, so the rebuild has deletion marks to lose.
  // r_e_c_d_e_l_ takes the record number, as it does for deleted rows elsewhere.
  Psql("UPDATE " + t + " SET d_e_l_e_t_ = '*', r_e_c_d_e_l_ = r_e_c_n_o_ WHERE r_e_c_n_o_ % 7 = 0");
  // The name is cut to 12 characters and its trailing blanks removed, so the digest is the same
  // before and after the column shrinks from 20 to 12. "name number 42" counts as "name number"
  // both times.
  const std::string kept = "SELECT md5(string_agg(code || rtrim(substr(name, 1, 12)) || d_e_l_e_t_ || "
                           "r_e_c_d_e_l_, '|' ORDER BY r_e_c_n_o_)) FROM " + t;
  const std::string before = Psql(kept);
  // A shorter character column: rebuilt through the backup table, every row
  // and deletion mark kept, the index back, the backup marked as copied.
  ASSERT_EQ(Alter(*c, t, kBase, {{"CODE", 'C', 6, 0}, {"NAME", 'C', 12, 0}, {"AMT", 'N', 12, 2}}), 0)
      << LastError(*c);
  EXPECT_EQ(Psql(kept), before);
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + "_bkp"), "5000");
  EXPECT_EQ(Indexes(t), t + "_n," + t + "_pk");
  EXPECT_EQ(Psql("SELECT obj_description('" + t + "_bkp'::regclass, 'pg_class')"), "copied back");
  // A marked backup gives way to the next rebuild. A type change that cannot
  // carry its values still brings every record back: its backup, marked,
  // keeps the old values until the next change of the table.
  const std::vector<tCol> now{{"CODE", 'C', 6, 0}, {"NAME", 'C', 12, 0}, {"AMT", 'N', 12, 2}};
  // CODE turns from character to numeric while the other columns stay. The check of the backup for
  // 000042 shows that the old text can still be found there.
  ASSERT_EQ(Alter(*c, t, now, {{"CODE", 'N', 6, 0}, {"NAME", 'C', 12, 0}, {"AMT", 'N', 12, 2}}), 0)
      << LastError(*c);
  EXPECT_EQ(Psql("SELECT count(*) || ':' || max(r_e_c_n_o_) FROM " + t), "5000:5000");
  EXPECT_EQ(Psql("SELECT obj_description('" + t + "_bkp'::regclass, 'pg_class')"), "copied back");
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + "_bkp WHERE code = '000042'"), "1");
  ASSERT_EQ(Alter(*c, t, {{"CODE", 'N', 6, 0}, {"NAME", 'C', 12, 0}, {"AMT", 'N', 12, 2}},
                  {{"CODE", 'N', 6, 0}, {"NAME", 'C', 10, 0}, {"AMT", 'N', 12, 2}}),
            0)
      << LastError(*c);
  // NAME is now cut to "name numbe", 10 characters.
  EXPECT_EQ(Psql("SELECT count(*) || ':' || max(length(name)) FROM " + t), "5000:10");
  // The backup was replaced once more and now holds the table as it was before this last change,
  // with CODE already numeric and 0 in all rows.
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + "_bkp WHERE code = 0"), "5000");
}

}  // namespace

namespace {

TEST_F(AlterIndexE2E, SecondAlterOfATableBeingAlteredIsRefused) {
  auto a = Session();
  auto b = Session();
  const std::string t = MakeTable(*a, "lock", 3000);
  const std::string other = MakeTable(*b, "lockb", 2);
  msint16 id = 0;
  // Opened and closed by the second session before the first starts to alter, so its later refusal
  // does not hang on reading the definition of a table under change.
  ASSERT_EQ(Open(*b, t, &id), 0);  // the definition is cached
  Close(*b, id);
  // The first change holds on its first row for a while.
  Psql("CREATE FUNCTION " + t + "_slow() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN IF NEW.r_e_c_n_o_ = 1 "
       "THEN PERFORM pg_sleep(2); END IF; RETURN NEW; END $$; CREATE TRIGGER " + t +
       "_slow BEFORE UPDATE ON " + t + " FOR EACH ROW EXECUTE PROCEDURE " + t + "_slow()");
  const std::vector<tCol> to{{"CODE", 'C', 6, 0}, {"NAME", 'C', 10, 0}, {"AMT", 'N', 12, 2}};
  // Starts as a failure code, so the check after the join passes only if the alteration really
  // answered 0.
  msint16 first = 1;
  // Client a belongs to this thread until the join; the main thread must send nothing on it
  // meanwhile, and reads its error text only afterwards.
  std::thread running([&] { first = Alter(*a, t, kBase, to); });
  // 0.7 seconds let the first request reach record 1, where the trigger sleeps for 2 seconds. The
  // second request then arrives while the first still holds the table. Shortening either time
  // would make the test depend on chance.
  usleep(700000);
  EXPECT_EQ(Alter(*b, t, kBase, to), COMMAND_FAILED);
  // The lock is the table's own: another table is altered meanwhile.
  EXPECT_EQ(Alter(*b, other, kBase, to), 0) << LastError(*b);
  running.join();
  EXPECT_EQ(first, 0) << LastError(*a);
  std::string upper = t;
  for (auto& ch : upper) ch = char(toupper(ch));
  EXPECT_NE(server->Output().find("Unable to Alter Table -- File " + upper + " already being altered by tester"),
            std::string::npos);
  // The refused request left the first one's lock alone; once it ended the
  // table can be altered again.
  EXPECT_EQ(Psql("SELECT max(length(name)) FROM " + t), "10");
  // Removed before the table is altered back, or an update of record 1 would wait for 2 seconds
  // again.
  Psql("DROP TRIGGER " + t + "_slow ON " + t + "; DROP FUNCTION " + t + "_slow()");
  EXPECT_EQ(Alter(*b, t, to, kBase), 0) << LastError(*b);
}

}  // namespace

namespace {

using rqtest::Option;

// Online, numeric resizes alone rewrite only the field rows, the first
// column of the list as the others.
TEST_F(AlterIndexE2E, OnlineNumericResizeRewritesEveryResizedFieldRow) {
  auto c = Session();
  const std::string t = MakeTable(*c, "onum", 2);
  ASSERT_EQ(Option(*c, "SETALTERSTRUCTONLINE=ON"), "OK");
  // The list starts with AMT although the table starts with CODE, to put the resized column first.
  // The length goes from 12 to 14 and the decimals from 2 to 4, so both registered values must
  // change.
  const std::vector<tCol> from{{"AMT", 'N', 12, 2}, {"CODE", 'C', 6, 0}, {"NAME", 'C', 20, 0}};
  ASSERT_EQ(Alter(*c, t, from, {{"AMT", 'N', 14, 4}, {"CODE", 'C', 6, 0}, {"NAME", 'C', 20, 0}}), 0)
      << LastError(*c);
  EXPECT_EQ(rqtest::FieldRows(t), "AMT:P:14");
  EXPECT_EQ(Psql("SELECT trim(field_dec) FROM zix_field WHERE upper(trim(field_name)) = 'AMT' AND "
                 "upper(field_table) LIKE '%' || upper('" + t + "')"),
            "4");
}

TEST_F(AlterIndexE2E, OnlineAlterWhileOthersWriteEndsWithTheSameRows) {
  auto a = Session();
  auto b = Session();
  const std::string t = MakeTable(*a, "onl", 4000);
  msint16 id = 0;
  ASSERT_EQ(Open(*a, t, &id), 0);
  ASSERT_EQ(CreateIndex(*a, OP_CREATEINDEX, id, (t + "_n").c_str(), "NAME"), 0) << LastError(*a);
  Close(*a, id);
  // The shadow starts as an exact copy and later receives the same writes, but is not altered. It
  // is the expected content after the alteration. It must be filled before the writer starts, or
  // the two would differ from the outset.
  Psql("CREATE TABLE " + t + "_shadow (LIKE " + t + " INCLUDING DEFAULTS); INSERT INTO " + t + "_shadow SELECT * FROM " + t);
  tables.push_back(t + "_shadow");
  ASSERT_EQ(Option(*a, "SETALTERSTRUCTONLINE=ON"), "OK");
  // Another session keeps the table open for a while, psql writes meanwhile
  // (inserts, deletion marks, deletes, a record number deleted and written
  // again), mirrored into the shadow table.
  ASSERT_EQ(Open(*b, t, &id), 0);
  std::string written;
  std::thread writer([&] {
    // Both tables are written in the same transaction in each round, so they stay in step at every
    // commit. In round 4 record 10004 is inserted, 213 marked, 405 deleted, and 10003 deleted and
    // written again with name "again 4" and amount -4.
    const std::string s = t + "_shadow";
    std::string body;
    for (const std::string& x : {t, s})
      body += " INSERT INTO " + x + " (code, name, amt, r_e_c_n_o_) VALUES ('W' || k, 'write ' || k, k, 10000 + k);\n"
              " UPDATE " + x + " SET d_e_l_e_t_ = '*', r_e_c_d_e_l_ = r_e_c_n_o_, name = 'marked ' || k WHERE r_e_c_n_o_ = 1 + (k * 53) % 4000;\n"
              " DELETE FROM " + x + " WHERE r_e_c_n_o_ = 1 + (k * 101) % 4000;\n"
              " IF k % 4 = 0 THEN DELETE FROM " + x + " WHERE r_e_c_n_o_ = 10000 + k - 1; INSERT INTO " + x +
              " (code, name, amt, r_e_c_n_o_) VALUES ('A' || k, 'again ' || k, -k, 10000 + k - 1); END IF;\n";
    int status = 0;
    // The block commits after each round, so the alteration meets many short transactions and not
    // one long one. PostgreSQL allows COMMIT in a DO block only when it is not run inside an outer
    // transaction.
    written = Db().Query("DO $$ DECLARE k int := 0; t0 timestamptz := clock_timestamp(); BEGIN\n"
                         "WHILE clock_timestamp() < t0 + interval '2 seconds' LOOP\n k := k + 1;\n" + body +
                         " COMMIT;\n PERFORM pg_sleep(0.003);\nEND LOOP; END $$", &status);
    // A failure is kept as text and checked by the main thread after the join.
    if (status != 0) written = "failed: " + written;
  });
  // Releases the table after 1.5 seconds, while the writer goes on until 2. The thread uses client
  // b and reads id by reference, so neither may be touched by the main thread before the join.
  std::thread closer([&] {
    usleep(1500000);
    Close(*b, id);
  });
  const std::vector<tCol> to{{"CODE", 'C', 6, 0}, {"NAME", 'C', 12, 0}, {"AMT", 'N', 12, 2}, {"FLAG", 'L', 1, 0}};
  const msint16 rc = Alter(*a, t, kBase, to);
  // Both threads are joined before the first ASSERT. A failing ASSERT returns from the test, and
  // destroying a thread that was not joined would end the whole program.
  writer.join();
  closer.join();
  ASSERT_EQ(rc, 0) << LastError(*a);
  EXPECT_EQ(written.find("failed"), std::string::npos) << written;
  // The name is compared in its first 12 characters, since the altered table cut it there and the
  // shadow still has 20. FLAG is left out because the shadow lacks it.
  auto sum = [&](const std::string& x) {
    return Psql("SELECT count(*) || ' ' || md5(string_agg(code || '|' || rtrim(substr(name, 1, 12)) || '|' || amt "
                "|| '|' || d_e_l_e_t_ || '|' || r_e_c_d_e_l_, ',' ORDER BY r_e_c_n_o_)) FROM " + x);
  };
  EXPECT_EQ(sum(t), sum(t + "_shadow"));
  // The helper tables of the online change must be gone when the request has answered.
  EXPECT_EQ(Psql("SELECT count(*) FROM pg_tables WHERE tablename IN ('" + t + "_new', '" + t + "_logop')"), "0");
  EXPECT_EQ(Indexes(t), t + "_n," + t + "_pk");
  EXPECT_NE(Columns(t).find("name:character(12)"), std::string::npos) << Columns(t);
  // The altered table serves at once, with its new columns (and the
  // deletion mark); adding a column online goes in place.
  auto openedFields = [&] {
    // Open is not used here because the field count lies further on in the reply: the id and the
    // record length have to be read first to reach it. The table is closed again, so the next
    // alteration does not find it open. A failed open gives -1, which matches no expected count.
    auto& o = a->Begin(OP_OPEN);
    o.WriteString(t.c_str());
    o.WriteByte(0);
    o.WriteByte(0);
    msint16 opened = 0, fields = -1;
    msint recLen = 0;
    if (a->Call() != 0) return -1;
    a->buf.ReadInt16(opened);
    a->buf.ReadInt(recLen);
    a->buf.ReadInt16(fields);
    Close(*a, opened);
    return int(fields);
  };
  // CODE, NAME, AMT and FLAG with the deletion mark make 5; QTY raises it to 6 below.
  EXPECT_EQ(openedFields(), 5) << LastError(*a);
  // The oid identifies the table itself and not its name. A table built anew and renamed would
  // have another one, so an equal oid proves that the change was made in place.
  const std::string oid = Psql("SELECT '" + t + "'::regclass::oid");
  std::vector<tCol> more = to;
  more.push_back({"QTY", 'N', 8, 0});
  EXPECT_EQ(Alter(*a, t, to, more), 0) << LastError(*a);
  // The rows that existed before get 0 in the new column, not null, which this comparison would
  // not count.
  EXPECT_EQ(Psql("SELECT count(*) FROM " + t + " WHERE qty = 0"), Psql("SELECT count(*) FROM " + t));
  EXPECT_EQ(Psql("SELECT '" + t + "'::regclass::oid"), oid);
  EXPECT_EQ(openedFields(), 6) << LastError(*a);
  // A numeric resize alone changes the registration only, in place as well.
  std::vector<tCol> wider = more;
  // Position 2 is AMT in the list that began as `to`.
  wider[2] = {"AMT", 'N', 14, 2};
  EXPECT_EQ(Alter(*a, t, more, wider), 0) << LastError(*a);
  EXPECT_EQ(Psql("SELECT '" + t + "'::regclass::oid"), oid);
  // The client's columns but the character ones are registered, no control
  // column among them, AMT with its new precision.
  std::string upper = t;
  for (auto& ch : upper) ch = char(toupper(ch));
  EXPECT_EQ(Psql("SELECT string_agg(upper(trim(field_name)) || ':' || coalesce(trim(field_prec), ''), ',' ORDER BY "
                 "upper(trim(field_name))) FROM zix_field WHERE upper(field_table) LIKE '%" + upper + "'"),
            "AMT:14,FLAG:1,QTY:8");
}

}  // namespace
