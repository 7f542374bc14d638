// The process-wide OCI library: which file is chosen, when it is accepted,
// the counting memory callbacks and the call trace.
#include "lib_velmorix/drivers/oracle/ocilib.h"

#include <dlfcn.h>

#include <cstring>

#include "lib_velmorix/drivers/oracle/oracledriver.h"
#include "lib_velmorix/drivers/oracle/tests/oci_fixture.h"

using namespace ocitest;

// The last two rows show that neither case nor a trailing blank is forgiven: "oracle" and "ORACLE
// " both get libtboci.so, the file that TIBERO gets.
TEST(OCILibrary, FileNameFollowsTheDatabaseNameExactly) {
  struct {
    const char* db;
    const char* file;
  } cases[] = {{"ORACLE", "libclntsh.so"}, {"TIBERO", "libtboci.so"},
               {"oracle", "libtboci.so"},  {"ORACLE ", "libtboci.so"}};
  for (auto& c : cases) {
    char dll[256] = {0};
    GetOCI8Info(c.db, "env", dll);
    EXPECT_STREQ(dll, c.file) << c.db;
  }
}

TEST(OCILibrary, MissingLibraryIsLoggedAndTriedAgain) {
  RunIsolated([] {
    tOCIFiles f;
    // The link folder serves the whole binary and keeps the links of the test that ran before, so
    // they must be removed here; a leftover link would let OpenOCI8 succeed.
    UseVariant("none");
    EXPECT_FALSE(OpenOCI8("ORACLE", "prod"));
    std::string log = f.Log();
    EXPECT_NE(log.find("Connection [ORACLE] could not load database (OCI8) client library "
                       "[libclntsh.so]"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("libclntsh.so: cannot open shared object file"), std::string::npos)
        << "the loader's reason follows" << log;
    EXPECT_EQ(OCI8_Hdn, nullptr);
    UseVariant("full");
    EXPECT_TRUE(OpenOCI8("ORACLE", "prod")) << "the next connection tries again";
    // Exactly 1, because the failed attempt above must not have been counted as a user.
    EXPECT_EQ(OCI8_Users, 1);
  });
}

// Unlike a missing file, this one is found and loaded, and is turned down only because an entry
// point is lacking. The refusal must undo the load completely, so that the same process can open a
// good library afterwards.
TEST(OCILibrary, LibraryWithoutEnvCreateIsRefusedClosedAndRetried) {
  RunIsolated([] {
    tOCIFiles f;
    UseVariant("noenv");
    EXPECT_FALSE(OpenOCI8("ORACLE", "prod"));
    EXPECT_NE(f.Log().find("[ERROR] Invalid client library [libclntsh.so] (OCI8) used in "
                           "[ORACLE] connection."),
              std::string::npos)
        << f.Log();
    EXPECT_EQ(OCI8_Hdn, nullptr);
    // Addresses taken from a library that has since been closed would point into unmapped memory,
    // so the refusal has to set them back to null.
    EXPECT_EQ(_OCILogon, nullptr) << "no entry point of a refused library stays callable";
    EXPECT_EQ(OCI8_Users, 0);
    UseVariant("full");
    // The capture starts after the refusal, so the text can only come from the open that succeeds.
    tConsoleCapture out;
    EXPECT_TRUE(OpenOCI8("ORACLE", "prod"));
    EXPECT_NE(out.text.find("[INFO] Connection [ORACLE\\prod] using (OCI8) client library "
                            "[libclntsh.so]"),
              std::string::npos)
        << out.text;
  });
}

TEST(OCILibrary, FirstConnectionChoosesTheFileAndLaterOnesOnlyCount) {
  RunIsolated([] {
    tOCIFiles f;
    UseVariant("full");
    EXPECT_TRUE(OpenOCI8("TIBERO", "t1"));
    void* handle = OCI8_Hdn;
    // RTLD_NOLOAD loads nothing: it returns the handle of a library that is already in the
    // process, or null. Equality therefore proves that libtboci.so is the file behind OCI8_Hdn.
    EXPECT_EQ(handle, dlopen("libtboci.so", RTLD_LAZY | RTLD_NOLOAD));
    // On its own this name would choose libclntsh.so. With a library already loaded it only raises
    // the user count from 1 to 2, and the handle stays the same.
    EXPECT_TRUE(OpenOCI8("ORACLE", "o1"));
    EXPECT_EQ(OCI8_Users, 2);
    EXPECT_EQ(OCI8_Hdn, handle);
    CloseOCI8();
    CloseOCI8();
    // Two opens and two closes leave no user, yet the library is not unloaded.
    EXPECT_TRUE(OCI8_Loaded) << "the library stays loaded";
    // Every entry point the driver calls is found in the full library.
    EXPECT_NE(_OCIStmtExecute, nullptr);
    EXPECT_NE(_OCIClientVersion, nullptr);
    EXPECT_NE(_OCIUserCallbackRegister, nullptr);
  });
}

TEST(OCILibrary, VariantsLackOnlyTheirEntryPoint) {
  struct {
    const char* variant;
    bool version, callback;
  } cases[] = {{"noversion", false, true}, {"nocallback", true, false}};
  for (auto& c : cases) {
    // Each row needs a child of its own: the first open fixes the library for the process, so in a
    // shared process the second row would still see the first variant.
    RunIsolated([&] {
      tOCIFiles f;
      UseVariant(c.variant);
      EXPECT_TRUE(OpenOCI8("ORACLE", "prod")) << c.variant;
      EXPECT_EQ(_OCIClientVersion != nullptr, c.version) << c.variant;
      EXPECT_EQ(_OCIUserCallbackRegister != nullptr, c.callback) << c.variant;
    });
  }
}

TEST(OCIMemory, CountersReturnToStartAndTheReportStaysSilent) {
  // The counters are process-wide and this test runs in the parent process, so the sums are
  // checked against the values found at the start.
  size_t mem = glbOraMemory;
  msint count = glbOraMemCount;
  void* p = oMalloc(nullptr, 100);
  ASSERT_NE(p, nullptr);
  // Only a lower bound, since the counter may hold more than the bytes asked for. After oFree it
  // must match the start exactly.
  EXPECT_GE(glbOraMemory, mem + 100);
  EXPECT_EQ(glbOraMemCount, count + 1);
  // The block may move, so p is replaced. The byte counter follows the new size while the block
  // count stays, as one block takes the place of the other.
  p = oRealloc(nullptr, p, 5000);
  EXPECT_GE(glbOraMemory, mem + 5000);
  EXPECT_EQ(glbOraMemCount, count + 1);
  {
    tConsoleCapture out;
    ShowOCIMemory();
    EXPECT_NE(out.text.find("[ORACLE] OCI Used Memory .... "), std::string::npos) << out.text;
    // This text holds only if no other counted block was live when the test began.
    EXPECT_NE(out.text.find(" in 1 block(s)\n\n"), std::string::npos) << out.text;
  }
  oFree(nullptr, p);
  EXPECT_EQ(glbOraMemory, mem);
  EXPECT_EQ(glbOraMemCount, count);
  tConsoleCapture out;
  ShowOCIMemory();
  // With nothing allocated the report prints nothing at all, not even a line with zeros.
  EXPECT_EQ(out.text, "");
}

// A reallocation of nothing is a new block and a free of nothing changes
// nothing; the housekeeping reports the memory only while the switch is on.
TEST(OCIMemory, BlocksFromNothingAndTheHousekeepingReport) {
  // A fresh child starts with both counters at zero, which allows the absolute values below, and
  // the debug switch it leaves on ends with it.
  RunIsolated([] {
    void* p = oRealloc(nullptr, nullptr, 64);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(glbOraMemCount, 1);
    EXPECT_GE(glbOraMemory, 64u);
    oFree(nullptr, nullptr);
    EXPECT_EQ(glbOraMemCount, 1);
    // The 64-byte block stays live through both passes, so the silence of the first pass comes
    // from the switch and not from a lack of memory to report.
    for (bool on : {false, true}) {
      glbOraDebugMem = on;
      tConsoleCapture out;
      OracleHousekeeping();
      EXPECT_EQ(out.text.find("[ORACLE] OCI Used Memory .... ") != std::string::npos, on) << out.text;
    }
    oFree(nullptr, p);
    EXPECT_EQ(glbOraMemCount, 0);
    EXPECT_EQ(glbOraMemory, 0u);
  });
}

namespace {
// A target whose answers are set through its fields and which records what the callback does to
// it: starts counts the timer starts, lines keeps the text written.
struct tTraceTarget : tOCITraceTarget {
  bool traced = true;
  double elapsed = 0.002;
  int starts = 0;
  std::vector<std::string> lines;
  bool IsTraced() override { return traced; }
  void StartOCITraceTimer() override { ++starts; }
  double OCITraceElapsed() override { return elapsed; }
  void TraceMessage(const char* text, double) override { lines.push_back(text); }
};

sword Callback(tTraceTarget& t, ub4 fcode, ub4 when) {
  // The list never went through va_start, so it can only be passed along; no argument may be read
  // from it.
  va_list none{};
  return pOCICallback(&t, nullptr, OCI_HTYPE_ENV, fcode, when, 0, nullptr, none);
}
}  // namespace

TEST(OCITrace, ExitWritesTheFunctionNameAndEveryCallContinues) {
  struct {
    ub4 fcode;
    double elapsed;
    bool traced;
    const char* line;  // null: no line
  } cases[] = {{21, 0.002, true, "---- OCI Trace Call [OCIStmtExecute]"},
               {14, 0.002, true, "---- OCI Trace Call [FN_14]"},
               {80, 0.002, true, "---- OCI Trace Call [OCILobLoadFromFile]"},
               {21, 0.0, true, nullptr},
               {21, 0.002, false, nullptr}};
  for (auto& c : cases) {
    tTraceTarget t;
    t.elapsed = c.elapsed;
    t.traced = c.traced;
    EXPECT_EQ(Callback(t, c.fcode, OCI_UCBTYPE_ENTRY), OCI_CONTINUE);
    // The row with 0.0 elapsed starts the timer and still writes no line; the untraced row does
    // not even start it.
    EXPECT_EQ(t.starts, c.traced ? 1 : 0);
    EXPECT_EQ(Callback(t, c.fcode, OCI_UCBTYPE_EXIT), OCI_CONTINUE);
    if (c.line) {
      ASSERT_EQ(t.lines.size(), 1u) << c.fcode;
      EXPECT_EQ(t.lines[0], c.line);
    } else {
      EXPECT_TRUE(t.lines.empty()) << c.fcode;
    }
  }
  // The table is indexed by function code. A code without a name has a placeholder with two
  // digits, so 9 gives "FN_09".
  EXPECT_STREQ(fnStrName[9], "FN_09");
  EXPECT_STREQ(fnStrName[77], "OCILogoff");
}
