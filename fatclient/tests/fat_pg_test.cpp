// A host program that loads libvelmorix64.so with dlopen (it is linked with
// neither the client nor the server library) and works on the real
// PostgreSQL fixture in process, without a listener of its own.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/odbc_fixture.h"

namespace {

using velmorix::testing::DbFixture;

typedef void* H;
struct tApi {
  void* so = nullptr;
  H (*GetZixConn)(short, short) = nullptr;
  short (*Connect)(H, char*, char*, char*) = nullptr;
  short (*DisConnect)(H) = nullptr;
  short (*Release)(H) = nullptr;
  short (*Open)(H, char*, bool, bool) = nullptr;
  short (*SetKeyC)(H, short, char*) = nullptr;
  short (*Seek)(H, short, char*, short, short) = nullptr;
  short (*SkipRaw)(H, short, char*, int, short) = nullptr;
  short Skip(H h, short w, int n) { return SkipRaw(h, w, nullptr, n, 0); }
  short (*InitRecord)(H, short, char*) = nullptr;
  short (*SetInternalFld)(H, short, const char*, const char*) = nullptr;
  const char* (*GetInternalFld)(H, short, const char*) = nullptr;
  short (*Write)(H, short, char*) = nullptr;
  short (*BeginTran)(H) = nullptr;
  short (*Execute)(H, char*, int) = nullptr;
  short (*Query)(H, char*) = nullptr;
  short (*First)(H, short, char*, short) = nullptr;
  void (*Shutdown)() = nullptr;
  bool** (*SetExitFlag)(bool*) = nullptr;

  template <class F>
  void Sym(F& f, const char* name) {
    f = reinterpret_cast<F>(dlsym(so, name));
  }
  bool Load() {
    so = dlopen(VELMORIX64_SO, RTLD_NOW | RTLD_LOCAL);
    if (!so) return false;
    Sym(GetZixConn, "v40ZQ_GetZixConn");
    Sym(Connect, "v40ZQ_Connect");
    Sym(DisConnect, "v40ZQ_DisConnect");
    Sym(Release, "v40ZQ_Release");
    Sym(Open, "v40ZQ_Open");
    Sym(SetKeyC, "v40ZQ_SetKeyC");
    Sym(Seek, "v40ZQ_Seek2");
    Sym(SkipRaw, "v40ZQ_Skip");
    Sym(InitRecord, "v40ZQ_InitRecord");
    Sym(SetInternalFld, "v40ZQ_SetInternalFld");
    Sym(GetInternalFld, "v40ZQ_GetInternalFld");
    Sym(Write, "v40ZQ_Write");
    Sym(BeginTran, "v40ZQ_StrCmtCtl");
    Sym(Execute, "v40ZQ_Execute");
    Sym(Query, "v40ZQ_Query");
    Sym(First, "v40ZQ_First");
    Sym(Shutdown, "v40ZQ_Shutdown");
    Sym(SetExitFlag, "v40ZQ_SetExitFlag");
    return GetZixConn && Connect && Open && SkipRaw && Write && Seek && SetKeyC && Execute && Query && BeginTran && First;
  }
};

tApi& Api() {
  static tApi api;
  static bool loaded = api.Load();
  (void)loaded;
  return api;
}

std::string Slurp(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The host's working directory holds velmorix.ini; the library reads it from
// there since the host never sets a server directory.
class FatPg : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    const DbFixture& db = DbFixture::Get("pg");
    char tmpl[] = "/tmp/vmxfat-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    dir = tmpl;
    ASSERT_EQ(chdir(dir.c_str()), 0);
    std::string conn = db.dsn.empty() ? "DRIVER={PostgreSQL ANSI};Servername=" + db.host + ";Port=" + db.port +
                                            ";Database=" + db.database + ";UID=" + db.user + ";PWD=" + db.password
                                      : "DSN=" + db.dsn + ";UID=" + db.user + ";PWD=" + db.password;
    password = db.password;
    std::ofstream ini(dir + "/velmorix.ini");
    ini << "[General]\nODBC30=1\n[POSTGRES]\nClientLibrary=libodbc.so.2\n[POSTGRES/VMX]\nConnectionMode=2\n"
        << "ConnectionString=" << conn << "\n";
    ini.close();
    table = "fat_" + std::to_string(getpid());
    int st = 0;
    db.Query("SET client_min_messages = warning; DROP TABLE IF EXISTS " + table + "; CREATE TABLE " + table +
                 " (code char(6) NOT NULL DEFAULT ' ', name char(12) NOT NULL DEFAULT ' ', d_e_l_e_t_ char(1) NOT "
                 "NULL DEFAULT ' ', r_e_c_n_o_ integer NOT NULL DEFAULT 0, r_e_c_d_e_l_ integer NOT NULL DEFAULT 0, "
                 "CONSTRAINT " + table + "_pk PRIMARY KEY (r_e_c_n_o_)); CREATE INDEX " + table + "_1 ON " + table +
                 " (code, r_e_c_n_o_); INSERT INTO " + table +
                 " (code,name,r_e_c_n_o_) SELECT 'C' || lpad(i::text, 5, '0'), 'name ' || i, i FROM "
                 "generate_series(1,20) i; SELECT 1",
             &st);
    ASSERT_TRUE(Api().Load());
  }
  static std::string dir, table, password;

  H Connected(const char* server = "localhost") {
    H h = Api().GetZixConn(0, 0);
    EXPECT_EQ(Api().Connect(h, const_cast<char*>(server), const_cast<char*>("POSTGRES/VMX"),
                            const_cast<char*>("tester")),
              0);
    return h;
  }
};
std::string FatPg::dir, FatPg::table, FatPg::password;

std::string Fld(H h, short w, const char* name, size_t n) {
  const char* p = Api().GetInternalFld(h, w, name);
  if (!p) return "<none>";
  std::string s(p, n);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

TEST_F(FatPg, ServesInProcessWithoutListener) {
  H h = Connected("LocalHost");
  short w = Api().Open(h, const_cast<char*>(table.c_str()), false, false);
  ASSERT_GT(w, 0);
  ASSERT_EQ(Api().SetKeyC(h, w, const_cast<char*>((table + "_1").c_str())), 0);
  ASSERT_EQ(Api().Seek(h, w, const_cast<char*>("C00007"), 6, false), 0);
  EXPECT_EQ(Fld(h, w, "NAME", 12), "name 7");
  EXPECT_EQ(Api().Skip(h, w, 2), 0);
  EXPECT_EQ(Fld(h, w, "CODE", 6), "C00009");

  Api().InitRecord(h, w, nullptr);
  Api().SetInternalFld(h, w, "CODE", "Z00001");
  Api().SetInternalFld(h, w, "NAME", "appended    ");
  Api().SetInternalFld(h, w, "D_E_L_E_T_", " ");
  EXPECT_EQ(Api().Write(h, w, nullptr), 0);
  int st = 0;
  EXPECT_NE(DbFixture::Get("pg").Query("SELECT name FROM " + table + " WHERE code='Z00001'", &st).find("appended"),
            std::string::npos);
  const std::string upd = "UPDATE " + table + " SET name='bysql' WHERE code='C00001'";
  EXPECT_EQ(Api().Execute(h, const_cast<char*>(upd.c_str()), int(upd.size())), 0);
  const std::string sel = "SELECT code, name FROM " + table + " WHERE code = 'C00001'";
  short q = Api().Query(h, const_cast<char*>(sel.c_str()));
  ASSERT_GT(q, 0);
  ASSERT_EQ(Api().First(h, q, nullptr, 0), 0);
  EXPECT_EQ(Fld(h, q, "NAME", 12), "bysql");
  EXPECT_NE(DbFixture::Get("pg").Query("SELECT name FROM " + table + " WHERE code='C00001'", &st).find("bysql"),
            std::string::npos);

  // No socket of our own listens: the request went through no port.
  char cmd[128];
  snprintf(cmd, sizeof cmd, "ss -ltnp 2>/dev/null | grep -c 'pid=%d,' ", int(getpid()));
  FILE* p = popen(cmd, "r");
  char out[16] = {0};
  ASSERT_TRUE(p);
  (void)!fgets(out, sizeof out, p);
  pclose(p);
  EXPECT_EQ(atoi(out), 0);

  EXPECT_EQ(Api().DisConnect(h), 0);
  // After the disconnect the next call answers -2, on a fresh frame.
  EXPECT_EQ(Api().Skip(h, w, 1), -2);
  Api().Release(h);

  const std::string console = Slurp(dir + "/dbconsole.log");
  EXPECT_NE(console.find("Velmorix started without SOCKETs Interface."), std::string::npos);
  EXPECT_NE(console.find("Begin ZixClient Connection"), std::string::npos);
  EXPECT_EQ(console.find(password), std::string::npos) << "a password reached the console";
}

TEST_F(FatPg, OpenTransactionIsRolledBackAtDisconnect) {
  H h = Connected();
  short w = Api().Open(h, const_cast<char*>(table.c_str()), false, false);
  ASSERT_GT(w, 0);
  ASSERT_EQ(Api().BeginTran(h), 0);
  Api().InitRecord(h, w, nullptr);
  Api().SetInternalFld(h, w, "CODE", "T00001");
  Api().SetInternalFld(h, w, "D_E_L_E_T_", " ");
  EXPECT_EQ(Api().Write(h, w, nullptr), 0);
  EXPECT_EQ(Api().DisConnect(h), 0);
  Api().Release(h);
  int st = 0;
  EXPECT_EQ(DbFixture::Get("pg").Query("SELECT count(*) FROM " + table + " WHERE code='T00001'", &st).find('1'),
            std::string::npos);
  EXPECT_NE(Slurp(dir + "/dbconsole.log").find("[WARNING] Exit with active transaction."), std::string::npos);
}

TEST_F(FatPg, FailedConnectLeavesAUsableHandle) {
  H h = Api().GetZixConn(0, 0);
  EXPECT_LT(Api().Connect(h, const_cast<char*>("localhost"), const_cast<char*>("POSTGRES/NOPE"),
                          const_cast<char*>("tester")),
            0);
  EXPECT_EQ(Api().Skip(h, 1, 1), -2);
  // The same handle connects afterwards.
  EXPECT_EQ(Api().Connect(h, const_cast<char*>("localhost"), const_cast<char*>("POSTGRES/VMX"),
                          const_cast<char*>("tester")),
            0);
  Api().DisConnect(h);
  Api().Release(h);
}

TEST(FatExports, KeptAndLeftOut) {
  FILE* p = popen("nm -D --defined-only '" VELMORIX64_SO "'", "r");
  ASSERT_TRUE(p);
  std::string all;
  char line[512];
  while (fgets(line, sizeof line, p)) all += line;
  pclose(p);
  for (const char* kept : {"v40ZQ_GetZixConn", "v40ZQ_Connect", "v40ZQ_Shutdown", "v40ZQ_SetExitFlag", "ZQ_DummyMode",
                           "ZQ_EmbeddedDBServer", "ZQ_EmbeddedLockServer", "ZQ_EmbeddedMonitor", "pFatAPIExitFlag",
                           "v40ZQ_Open", "v40ZQ_Seek2"})
    EXPECT_NE(all.find(std::string(" ") + kept + "\n"), std::string::npos) << kept;
  for (const char* gone : {"v40ZQ_DBInsert2", "v40ZQ_FieldCount", "v40ZQ_GetInfo2", "v40ZQ_InitCache",
                           "v40ZQ_SetThreadID", "_Znwm", "msprintf"})
    EXPECT_EQ(all.find(std::string(" ") + gone + "\n"), std::string::npos) << gone;
}

}  // namespace
