// OCI statements on the stand-in: execution modes, column description and
// defines, fetch codes, LOB reads, row counts and the client version.
#include "lib_velmorix/drivers/oracle/ocistatement.h"

#include <memory>

#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/db/dbconnection.h"

#include "lib_velmorix/drivers/oracle/tests/oci_fixture.h"

using namespace ocitest;

namespace {

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

struct tSession {
  tOCI8 client{false, "", "ORACLE", "prod", nullptr, false};
  std::unique_ptr<tOCIStmt> stmt;
  tSession() {
    EXPECT_TRUE(client.Connect("db1", "u", "p"));
    stmt.reset(client.GetNewStmt(nullptr));
  }
};

// A described query of up to 8 columns.
struct tResult {
  DATAField fields[8] = {};
  msint16 map[8] = {};
  msint reclen = -1;
  msint count = 0;
  char record[33280] = {};  // room for the widest RAW column
  ~tResult() {
    for (auto& f : fields)
      if (f.dateContent) _zixfree(f.dateContent, ZIX_Mem_Buffer, __FILE__, __LINE__);
  }
  void Describe(tOCIStmt& s) {
    msint n = s.GetNumCols();
    count = n;
    s.AssignFields(n, fields, reclen, map);
    s.BindCols(n, fields, count, record, map);
  }
};

}  // namespace

TEST(OCIStatement, ExecutionModeFollowsTheTransaction) {
  struct {
    const char* sql;
    bool inTransaction;
    const char* line;
  } cases[] = {
      {"INSERT INTO T VALUES (1)", false, "OCIStmtExecute iters=1 rowoff=0 mode=32 sql=INSERT"},
      {"INSERT INTO T VALUES (1)", true, "OCIStmtExecute iters=1 rowoff=0 mode=0 sql=INSERT"},
      {"SELECT A FROM T", false, "OCIStmtExecute iters=0 rowoff=0 mode=32 sql=SELECT A FROM T"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      tOCIFiles f("stmt ^SELECT\ntype 1\nstmt ^INSERT\ntype 3\nrowcount 1\n", "full");
      tSession s;
      if (c.inTransaction) s.client.StrCmtCtl();
      EXPECT_TRUE(s.stmt->Execute(c.sql));
      std::string j = f.Journal();
      EXPECT_TRUE(Has(j, c.line)) << j;
      EXPECT_TRUE(Has(j, "OCIAttrSet htype=4 attr=11 size=4 value=50")) << "prefetch 50";
      EXPECT_EQ(s.stmt->GetAffectedRows(), Has(c.sql, "INSERT") ? 1 : 0);
    });
  }
}

TEST(OCIStatement, ColumnsAreMappedAndRemoved) {
  RunIsolated([] {
    tOCIFiles f("stmt ^SELECT\ntype 1\n"
                "col 2 22 1 N\ncol 1 10 1 V\ncol 12 7 1 D\ncol 113 4000 1 B\n"
                "col 1 200 2 NV\ncol 23 16 1 R\ncol 2 22 1 SUM(X)\ncol 1 32767 1 HUGE\n",
                "full");
    tSession s;
    ASSERT_TRUE(s.stmt->Execute("SELECT N, V, D, B, NV, R, SUM(X), HUGE FROM T"));
    tResult r;
    r.Describe(*s.stmt);
    struct {
      const char* name;
      char type;
      msint16 len;
      msint offset;
    } want[] = {{"N", 'N', 8, 0},    {"V", 'C', 11, 0},  {"D", 'J', 7, 11},
                {"NV", 'C', 101, 11}, {"R", 'C', 33, 112}, {"CFIELD7", 'N', 8, 145}};
    for (size_t i = 0; i < 6; ++i) {
      EXPECT_STREQ(r.fields[i].field_name, want[i].name) << i;
      EXPECT_EQ(r.fields[i].field_type, want[i].type) << i;
      EXPECT_EQ(r.fields[i].field_len, want[i].len) << i;
      EXPECT_EQ(r.fields[i].offset, want[i].offset) << i;
    }
    msint16 codes[] = {1, 1, 1, 3, 1, 1, 1, 0};
    for (int i = 0; i < 8; ++i) EXPECT_EQ(r.map[i], codes[i]) << i;
    EXPECT_EQ(r.reclen, 11 + 101 + 33);
    EXPECT_EQ(r.count, 6);
    std::string j = f.Journal();
    EXPECT_TRUE(Has(j, "OCIDefineByPos pos=2 dty=5 size=11 buffer=yes"));
    EXPECT_TRUE(Has(j, "OCIDefineByPos pos=3 dty=12 size=7 buffer=yes"));
    EXPECT_TRUE(Has(j, "OCIDefineByPos pos=4 dty=23 size=0 buffer=no")) << j;
    EXPECT_FALSE(Has(j, "OCIDefineByPos pos=8")) << "a column removed for its size gets no define";
  });
}

// RAW is read as hexadecimal text of twice its bytes: the widest that still
// fits a column length is kept, a wider one is removed (the connection warns
// of its size) where its length would turn negative.
TEST(OCIStatement, WideRawColumnsAreRemoved) {
  RunIsolated([] {
    tOCIFiles f("stmt ^SELECT\ntype 1\ncol 23 16383 1 R1\ncol 23 16384 1 R2\ncol 23 32767 1 R3\n"
                "col 2 22 1 N\n",
                "full");
    tSession s;
    ASSERT_TRUE(s.stmt->Execute("SELECT R1, R2, R3, N FROM T"));
    tResult r;
    r.Describe(*s.stmt);
    EXPECT_EQ(r.count, 2);
    EXPECT_STREQ(r.fields[0].field_name, "R1");
    EXPECT_EQ(r.fields[0].field_len, 32767);
    EXPECT_STREQ(r.fields[1].field_name, "N");
    EXPECT_EQ(r.reclen, 32767);
    msint16 codes[] = {1, 0, 0, 1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(r.map[i], codes[i]) << i;
    const std::string j = f.Journal();
    EXPECT_TRUE(Has(j, "OCIDefineByPos pos=1 dty=5 size=32767 buffer=yes")) << j;
    EXPECT_FALSE(Has(j, "OCIDefineByPos pos=2")) << j;
  });
}

TEST(OCIStatement, FetchDeliversRowsWithNullAndTruncationAndEndsQuietly) {
  RunIsolated([] {
    tOCIFiles f("stmt ^SELECT\ntype 1\ncol 2 22 1 N\ncol 1 3 1 V\ncol 12 7 1 D\n"
                "row 0 1.5|abc|120,124,2,24,14,6,10\nrow 1405 \\N|\\N|\\N\nrow 1406 2|abcdef|\\N\n",
                "full");
    tSession s;
    ASSERT_TRUE(s.stmt->Execute("SELECT N, V, D FROM T"));
    tResult r;
    r.Describe(*s.stmt);
    ASSERT_TRUE(s.stmt->Fetch());
    EXPECT_EQ(r.fields[0].dblval, 1.5);
    EXPECT_STREQ(r.record + r.fields[1].offset, "abc");
    const ub1 date[7] = {120, 124, 2, 24, 14, 6, 10};
    EXPECT_EQ(memcmp(r.fields[2].dateContent, date, 7), 0);
    ASSERT_TRUE(s.stmt->Fetch()) << "1405 is a row";
    EXPECT_EQ(r.fields[0].null, -1);
    EXPECT_EQ(r.fields[1].null, -1);
    ASSERT_TRUE(s.stmt->Fetch()) << "1406 is a row";
    EXPECT_STREQ(r.record + r.fields[1].offset, "abc");
    EXPECT_FALSE(s.stmt->Fetch());
    EXPECT_EQ(s.stmt->GetRc(), 0) << "the end is no error";
  });
}

TEST(OCIStatement, LobColumnsReadWhole) {
  RunIsolated([] {
    tOCIFiles f("stmt ^SELECT\ntype 1\ncol 112 4000 1 C\ncol 113 4000 1 B\n"
                "row 0 abc|abc\nrow 0 \\N|\n",
                "full");
    tSession s;
    s.stmt->SetBindLobFields(true);
    ASSERT_TRUE(s.stmt->Execute("SELECT C, B FROM T"));
    tResult r;
    r.Describe(*s.stmt);
    EXPECT_EQ(r.fields[0].field_type, 'M');
    EXPECT_EQ(r.count, 2);
    ASSERT_TRUE(s.stmt->Fetch());
    velmorix::tString clob, blob;
    EXPECT_TRUE(s.stmt->GetData(1, clob, r.fields));
    EXPECT_TRUE(s.stmt->GetData(2, blob, r.fields));
    EXPECT_EQ(clob.Len(), 4) << "a CLOB ends in a zero byte";
    EXPECT_EQ(clob.Str()[3], 0);
    EXPECT_EQ(blob.Len(), 3);
    EXPECT_TRUE(Has(f.Journal(), "OCILobRead amount=0 offset=1 bufl=3 csid=0 csfrm=1"));
    ASSERT_TRUE(s.stmt->Fetch());
    EXPECT_TRUE(s.stmt->GetData(1, clob, r.fields));
    EXPECT_EQ(clob.Len(), 0) << "NULL";
    EXPECT_TRUE(s.stmt->GetData(2, blob, r.fields));
    EXPECT_EQ(blob.Len(), 0) << "empty";
    s.stmt->FreeLobLocator(r.fields[0].content);
    s.stmt->FreeLobLocator(r.fields[1].content);
  });
}

// The records of a statement run again serve the next text's columns: a
// record that held a CLOB keeps no CLOB mark for the BLOB read in it next,
// whose bytes come back as they are.
TEST(OCIStatement, ARecordReusedForABlobKeepsNoClobMark) {
  RunIsolated([] {
    tOCIFiles f("stmt ^SELECT C\ntype 1\ncol 112 4000 1 C\nrow 0 abc\n"
                "stmt ^SELECT B\ntype 1\ncol 113 4000 1 B\nrow 0 ab\n",
                "full");
    tSession s;
    s.stmt->SetBindLobFields(true);
    tResult r;
    velmorix::tString v;
    ASSERT_TRUE(s.stmt->Execute("SELECT C FROM T"));
    r.Describe(*s.stmt);
    ASSERT_TRUE(s.stmt->Fetch());
    ASSERT_TRUE(s.stmt->GetData(1, v, r.fields));
    EXPECT_EQ(v.Len(), 4);
    s.stmt->FreeLobLocator(r.fields[0].content);
    ASSERT_TRUE(s.stmt->Execute("SELECT B FROM T"));
    r.Describe(*s.stmt);
    ASSERT_TRUE(s.stmt->Fetch());
    ASSERT_TRUE(s.stmt->GetData(1, v, r.fields));
    EXPECT_EQ(std::string(v.Str(), size_t(v.Len())), "ab");
    EXPECT_NE(r.fields[0].field_prc, 1);
    s.stmt->FreeLobLocator(r.fields[0].content);
  });
}

// A value that starts like the long header but claims 2 GiB or more (a
// negative length as a signed number) keeps the bytes it holds; the define
// of the read is freed.
TEST(OCIStatement, LongHeaderOfAHugeLengthKeepsWhatIsThere) {
  const std::string value = "\\xCF\\xFB\\xFF\\xFF\\xFF\\xFF" + std::string(70000, 'h');
  struct {
    const char* type;
    msint len;
  } cases[] = {{"113", 70000}, {"24", 1048570}};
  for (auto& c : cases) {
    RunIsolated([&] {
      tOCIFiles f(std::string("stmt ^SELECT V\ntype 1\ncol ") + c.type + " 4000 1 V\nrow 0 " + value + "\n",
                  "full");
      tSession s;
      velmorix::tString v;
      ASSERT_TRUE(s.stmt->GetBlob("SELECT V FROM T", v)) << c.type;
      EXPECT_EQ(v.Len(), c.len) << c.type;
      EXPECT_EQ(std::string(v.Str(), 70000), std::string(70000, 'h')) << c.type;
      EXPECT_EQ(Count(f.Journal(), "OCIHandleFree type=6"), 1u) << c.type;
    });
  }
}

// A NULL large value reads as an empty one, whatever the column's kind.
TEST(OCIStatement, NullLargeValuesReadEmpty) {
  for (const char* type : {"24", "112", "113"}) {
    RunIsolated([&] {
      tOCIFiles f(std::string("stmt ^SELECT V\ntype 1\ncol ") + type + " 4000 1 V\nrow 0 \\N\n", "full");
      tSession s;
      velmorix::tString v("stale");
      ASSERT_TRUE(s.stmt->GetBlob("SELECT V FROM T", v)) << type;
      EXPECT_EQ(v.Len(), 0) << type;
    });
  }
}

// A statement with no handle makes no OCI call and answers false; an open
// one refuses a negative row count before anything is allocated, and a
// read of a record that holds no locator.
TEST(OCIStatement, ClosedStatementsAndWrongArgumentsCallNothing) {
  RunIsolated([] {
    tOCIFiles f("stmt ^SELECT\ntype 1\ncol 2 22 1 N\nrow 0 1\n", "full");
    tSession s;
    const size_t before = f.Journal().size();
    const double d = 1;
    EXPECT_FALSE(s.stmt->Close());
    EXPECT_FALSE(s.stmt->Parse("SELECT N FROM T"));
    EXPECT_FALSE(s.stmt->Exec());
    EXPECT_FALSE(s.stmt->ExecArray(1));
    EXPECT_FALSE(s.stmt->Fetch());
    EXPECT_FALSE(s.stmt->BindTyped(&d, 8, SQLT_FLT, 0));
    EXPECT_FALSE(s.stmt->BindLobArray(1, 0, SQLT_BLOB));
    EXPECT_EQ(s.stmt->GetNumCols(), 0);
    EXPECT_EQ(f.Journal().substr(before), "");
    ASSERT_TRUE(s.stmt->Open());
    EXPECT_FALSE(s.stmt->ExecArray(-1));
    EXPECT_FALSE(s.stmt->BindLobArray(-1, 0, SQLT_BLOB));
    // Only a LOB record has a locator to read.
    DATAField text = {};
    text.field_type = 'C';
    velmorix::tString v("stale");
    EXPECT_FALSE(s.stmt->GetData(1, v, &text));
    EXPECT_EQ(v.Len(), 0);
    EXPECT_FALSE(s.stmt->GetData(0, v, &text));
    EXPECT_FALSE(s.stmt->GetData(1, v, nullptr));
    const std::string j = f.Journal().substr(before);
    EXPECT_FALSE(Has(j, "OCIStmtExecute")) << j;
    EXPECT_FALSE(Has(j, "OCIDescriptorAlloc")) << j;
    EXPECT_FALSE(Has(j, "OCIBindByPos")) << j;
    EXPECT_FALSE(Has(j, "OCILob")) << j;
  });
}

// Rows come OCIPrefetch at a time; 0 leaves OCI's own default and sets
// nothing. A prefetch that is set logs nothing.
TEST(OCIStatement, PrefetchFollowsTheSetting) {
  struct {
    const char* setting;
    const char* line;  // null: no prefetch attribute is set
  } cases[] = {{"7", "OCIAttrSet htype=4 attr=11 size=4 value=7"}, {"0", nullptr}};
  for (auto& c : cases) {
    RunIsolated([&] {
      SetDBIniValue("ORACLE", "OCIPrefetch", c.setting);
      tOCIFiles f("stmt ^SELECT\ntype 1\ncol 2 22 1 N\n", "full");
      tSession s;
      ASSERT_TRUE(s.stmt->Execute("SELECT N FROM T"));
      ASSERT_TRUE(s.stmt->Open());
      ASSERT_TRUE(s.stmt->Parse("SELECT N FROM T"));
      ASSERT_TRUE(s.stmt->Exec());
      const std::string j = f.Journal();
      if (c.line)
        EXPECT_EQ(Count(j, c.line), 2u) << j;
      else
        EXPECT_FALSE(Has(j, "attr=11")) << j;
      EXPECT_FALSE(Has(f.Log(), "OCIAttrSet")) << f.Log();
    });
  }
}

// With name adjustment off the described names stay as they are, cut to 63
// bytes.
TEST(OCIStatement, ColumnNamesAsDescribedWithoutAdjustment) {
  RunIsolated([] {
    tOCIFiles f("stmt ^SELECT\ntype 1\ncol 2 22 1 SUM(X)\ncol 1 4 1 " + std::string(70, 'L') + "\n",
                "full");
    const std::string ini = f.dir + "/velmorix.ini";
    std::ofstream(ini) << "[ORACLE]\nAdjustColName=0\n";
    InstallGlobals(new tZIXGlobals(ini.c_str()));
    tSession s;
    ASSERT_TRUE(s.stmt->Execute("SELECT 1"));
    tResult r;
    r.Describe(*s.stmt);
    EXPECT_STREQ(r.fields[0].field_name, "SUM(X)");
    EXPECT_STREQ(r.fields[1].field_name, std::string(63, 'L').c_str());
  });
}

// A statement that keeps its handle runs the next text on it: no new handle,
// the last text's defines freed first.
TEST(OCIStatement, KeptHandleRunsTheNextTextOnIt) {
  RunIsolated([] {
    tOCIFiles f("stmt ^SELECT\ntype 1\ncol 2 22 1 N\ncol 1 4 1 V\nrow 0 1|a\n", "full");
    tSession s;
    s.stmt->KeepHandle();
    ASSERT_TRUE(s.stmt->Execute("SELECT N, V FROM T"));
    tResult r;
    r.Describe(*s.stmt);
    ASSERT_TRUE(s.stmt->Execute("SELECT N, V FROM T"));
    const std::string j = f.Journal();
    EXPECT_EQ(Count(j, "OCIHandleAlloc type=4"), 1u) << j;
    EXPECT_EQ(Count(j, "OCIHandleFree type=6"), 2u) << j;
    EXPECT_EQ(Count(j, "OCIStmtPrepare"), 2u) << j;
    r.Describe(*s.stmt);
    ASSERT_TRUE(s.stmt->Fetch());
    EXPECT_STREQ(r.record + r.fields[1].offset, "a");
  });
}

TEST(OCIStatement, ClientVersionOrItsAbsence) {
  struct {
    const char* variant;
    bool ok;
    const char* text;
  } cases[] = {{"full", true, "19.3.0.0:0"}, {"noversion", false, "*** NOT AVAILABLE ***"}};
  for (auto& c : cases) {
    RunIsolated([&] {
      tOCIFiles f("", c.variant);
      tSession s;
      velmorix::tString v;
      EXPECT_EQ(s.stmt->GetOCIVersion(v), c.ok);
      EXPECT_STREQ(v.Str(), c.text);
    });
  }
}
