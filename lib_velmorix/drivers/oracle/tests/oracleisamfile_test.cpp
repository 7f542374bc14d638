// The Oracle record cursor on the stand-in: the hint forms and the rownum
// limit by setting in its window selects, the row-lock query with its wait,
// and characters that cannot stand inside a literal.
#include <gtest/gtest.h>

#include <cstring>

#include "lib_common/commbuffer.h"
#include "lib_velmorix/db/tabledef.h"
#include "lib_velmorix/drivers/oracle/oracleisamfile.h"
#include "lib_velmorix/drivers/oracle/tests/oracle_fixture.h"

using namespace ocitest;
using velmorix::tString;

namespace {
// T: A C(6), D_E_L_E_T_ C(1), R_E_C_N_O_; index T1 (A, R_E_C_N_O_).
tTableDefinition* Table() {
  auto* d = new tTableDefinition("T", "DB1");
  d->AddField("A", 'C', 6, 0, true, true);
  d->AddField("D_E_L_E_T_", 'C', 1, 0, true, true);
  d->AddField("R_E_C_N_O_", 'R', 15, 0, true, true);
  auto* i1 = new tIndexDefinition("T1", false);
  i1->AddField(0);
  i1->AddField(2);
  d->AddIndex(i1);
  return d;
}
}  // namespace

TEST(OracleCursor, WindowSelectsCarryTheHintsBySetting) {
  struct {
    const char* useHint;      // ORACLE UseHint
    const char* tableHint;    // ORACLE/DB1_USEHINT T, or none
    const char* indexHint;    // ORACLE/DB1_INDEXHINT T, or none
    const char* expect;       // piece of the window select
  } cases[] = {
      {"1", nullptr, nullptr, "SELECT  /*+ FIRST_ROWS(50) */ R_E_C_N_O_ FROM T"},
      {"0", nullptr, "0", "SELECT R_E_C_N_O_ FROM T"},
      {"1", "0", "0", "SELECT R_E_C_N_O_ FROM T"},
      {"2", nullptr, "0", "SELECT * FROM ( SELECT R_E_C_N_O_ FROM T"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      SetDBIniValue("ORACLE", "UseHint", c.useHint);
      if (c.tableHint) SetDBIniValue("ORACLE/DB1_USEHINT", "T", c.tableHint);
      if (c.indexHint) SetDBIniValue("ORACLE/DB1_INDEXHINT", "T", c.indexHint);
      tOraSession s(kOracle19);
      ASSERT_TRUE(s.Connect());
      tCommBuffer buffer;
      std::unique_ptr<tTableDefinition> def(Table());
      std::unique_ptr<tISAMFile> file(s.conn->GetISAMFile(&buffer, def.get(), 1));
      s.Clear();
      EXPECT_FALSE(file->GoTop());  // no rows scripted
      std::string sqls = Prepared(s.Journal());
      auto* ora = dynamic_cast<tOracleISAMFile*>(file.get());
      ASSERT_NE(ora, nullptr);
      EXPECT_TRUE(Has(sqls, c.expect)) << sqls;
      if (std::string(c.useHint) == "2") EXPECT_TRUE(Has(sqls, " ) WHERE rownum < 40")) << sqls;
    });
  }
}

TEST(OracleCursor, RowLockQueryAndLiterals) {
  RunIsolated([] {
    tOraSession s(kOracle19);
    ASSERT_TRUE(s.Connect());
    tCommBuffer buffer;
    std::unique_ptr<tTableDefinition> def(Table());
    std::unique_ptr<tISAMFile> file(s.conn->GetISAMFile(&buffer, def.get(), 1));
    tString q;
    ASSERT_TRUE(file->GetDBLockQuery(q, 42));
    EXPECT_STREQ(q.Str(), "SELECT R_E_C_N_O_ FROM T WHERE R_E_C_N_O_ = 42 FOR UPDATE");
    s.conn->iLockTimeOut = 5;
    ASSERT_TRUE(file->GetDBLockQuery(q, 42));
    EXPECT_STREQ(q.Str(), "SELECT R_E_C_N_O_ FROM T WHERE R_E_C_N_O_ = 42 FOR UPDATE WAIT 5");

    struct {
      const char* value;
      const char* literal;
    } cases[] = {
        {"A'B", "'A' || CHR(39) || 'B   '"},
        {"'AB", " CHR(39) || 'AB   '"},
        {"AB\x01\x02", "'AB' || CHR(1) ||  CHR(2) || '  '"},
        {"plain", "'plain '"},
    };
    char* rec = file->InputRecordBuffer();
    tField* a = file->TableDef()->FindField("A");
    for (auto& c : cases) {
      std::memset(rec + a->OffSet(), 0, 6);
      std::memcpy(rec + a->OffSet(), c.value, std::strlen(c.value));
      tAutoChar out(256, __FILE__, __LINE__);
      file->GetFieldData(0, out, rec, true, true, true);
      EXPECT_EQ(std::string(out.buf), c.literal) << c.value;
    }

    auto* ora = static_cast<tOracleISAMFile*>(file.get());
    EXPECT_EQ(ora->GetTargetKey(file->TableDef()->GetIndexDef(0)), 0);
  });
}
