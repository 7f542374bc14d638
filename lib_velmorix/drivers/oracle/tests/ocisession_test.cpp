// The OCI client of one connection, read from the stand-in's journal:
// environments and the character set, logon, error texts, transactions and
// the call-trace registration.
#include "lib_velmorix/drivers/oracle/ocisession.h"

#include <memory>

#include "lib_velmorix/core/zixglobals.h"
#include "lib_velmorix/drivers/oracle/tests/oci_fixture.h"

using namespace ocitest;

namespace {

bool Has(const std::string& text, const std::string& what) {
  return text.find(what) != std::string::npos;
}

std::string Join(const std::vector<std::string>& lines) {
  std::string out;
  for (auto& l : lines) out += l + "\n";
  return out;
}

// Creating the client already opens the library, so the script and the variant must be in place
// before this is called. The trace target is null: with trace set only the registration can be
// observed, and a test that wants trace lines builds its tOCI8 with a target.
std::unique_ptr<tOCI8> Client(const char* codepage, bool share = false, bool trace = false) {
  return std::make_unique<tOCI8>(share, codepage, "ORACLE", "prod", nullptr, trace);
}

}  // namespace

// In the first row a probe environment is made, WE8MSWIN1252 is looked up as 178, the probe is
// freed and the real environment is created with 178. The second client asks for AL32UTF8 but gets
// 178 too, without a new lookup. An empty code page skips the probe and gives 0, and so does an
// unknown name after its failed lookup.
TEST(OCISession, CharacterSetIsDecidedOnceByTheFirstClient) {
  struct {
    const char* first;
    const char* second;
    const char* journal;  // expected in order, joined by newlines
    const char* console;
  } cases[] = {
      {"WE8MSWIN1252", "AL32UTF8",
       "OCIEnvCreate mode=1 memory=none\nOCINlsCharSetNameToId name=WE8MSWIN1252\n"
       "OCIHandleFree type=1\nOCIEnvNlsCreate mode=1 memory=none charset=178 ncharset=178\n"
       "OCIHandleAlloc type=2\nOCIEnvNlsCreate mode=1 memory=none charset=178 ncharset=178\n",
       ""},
      {"", "WE8MSWIN1252",
       "OCIEnvNlsCreate mode=1 memory=none charset=0 ncharset=0\nOCIHandleAlloc type=2\n"
       "OCIEnvNlsCreate mode=1 memory=none charset=0 ncharset=0\n",
       ""},
      {"NOSUCHSET", "WE8MSWIN1252",
       "OCINlsCharSetNameToId name=NOSUCHSET\nOCIHandleFree type=1\n"
       "OCIEnvNlsCreate mode=1 memory=none charset=0 ncharset=0\n",
       "[ORACLE] CodePage NOSUCHSET NOT RECOGNIZED. Using NLS_LANG instead.\n"},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      // AL32UTF8 is given an id of its own, so that a second client deciding for itself would show
      // up as charset=873.
      tOCIFiles f("charset WE8MSWIN1252 178\ncharset AL32UTF8 873\n", "full");
      tConsoleCapture out;
      auto a = Client(c.first);
      auto b = Client(c.second);
      EXPECT_TRUE(a->Loaded());
      EXPECT_NE(a->GetHandle(), b->GetHandle()) << "no sharing asked for";
      // The expected calls must follow each other directly; any other journal line between them
      // fails the test.
      EXPECT_TRUE(Has(f.Journal(), c.journal)) << c.first << "\n" << f.Journal();
      // "OCIEnvCreate" is not contained in "OCIEnvNlsCreate", so this counts the probes alone.
      EXPECT_EQ(Count(f.Journal(), "OCIEnvCreate"), c.first[0] ? 1u : 0u)
          << "one probe a process at most";
      // An empty console field means unchecked, not silent, because opening the library prints a
      // line of its own.
      if (*c.console) { EXPECT_TRUE(Has(out.text, c.console)) << out.text; }
    });
  }
}

TEST(OCISession, SharedEnvironmentOutlivesItsCreator) {
  RunIsolated([] {
    tOCIFiles f;
    UseVariant("full");
    auto a = Client("", true);
    auto b = Client("", true);
    EXPECT_EQ(a->GetHandle(), b->GetHandle());
    EXPECT_EQ(Count(f.Journal(), "OCIEnvNlsCreate"), 1u);
    a.reset();
    b.reset();
    // Handle type 1 is the environment, which stays even after its last client. Type 2 is the
    // error handle, which each client owns and frees, hence two.
    EXPECT_EQ(Count(f.Journal(), "OCIHandleFree type=1"), 0u) << f.Journal();
    EXPECT_EQ(Count(f.Journal(), "OCIHandleFree type=2"), 2u);
  });
}

TEST(OCISession, LogonAnswers) {
  struct {
    const char* script;
    bool connected;
    bool warning;
  } cases[] = {{"logon 0\n", true, false},
               {"logon 1 28002 ORA-28002: the password will expire within 7 days\n", true, true},
               {"logon -1 1017 ORA-01017: invalid username/password; logon denied\n", false,
                false}};
  for (auto& c : cases) {
    RunIsolated([&] {
      tOCIFiles f(c.script, "full");
      auto a = Client("");
      EXPECT_EQ(a->Connect("db1", "Scott", "Tiger"), c.connected) << c.script;
      // A second Connect on a live session answers true without another logon, while after a
      // failure it tries again. That is why the journal holds one OCILogon for the connected rows
      // and two for the denied one.
      EXPECT_EQ(a->Connect("db1", "Scott", "Tiger"), c.connected);
      std::string j = f.Journal();
      // The journal notes only the length of the password, 5 for "Tiger", so its text can be
      // searched for as a leak in the next check.
      EXPECT_EQ(Count(j, "OCILogon user=Scott pwdlen=5 db=db1"), c.connected ? 1u : 2u) << j;
      EXPECT_FALSE(Has(j, "Tiger"));
      EXPECT_EQ(Has(f.Log(), "Warning : 28002 ( From tOCI8::Connect ) - ORA-28002: the password "
                             "will expire within 7 days"),
                c.warning)
          << f.Log();
      EXPECT_FALSE(Has(f.Log(), "Tiger"));
      a->Disconnect();
      // The repeated Disconnect must do nothing: one logoff for a session that was made, none
      // where the logon was denied.
      a->Disconnect();
      EXPECT_EQ(Count(f.Journal(), "OCILogoff"), c.connected ? 1u : 0u);
    });
  }
}

// A bar in the script separates error records. Their texts are joined by newlines without a
// trailing one, and the code of the last record is returned, here 3. Code 100 comes back as 1. A
// length of 10 holds the 9 characters of "ORA-12154" and the terminator. Without records the
// result is 0 and an empty text.
TEST(OCISession, ErrorRecordsBecomeLinesAndTheLastCode) {
  struct {
    const char* script;
    msint len;
    msint code;
    const char* text;
  } cases[] = {
      {"logon -1 1 first| 2 second| 3 third\n", 4096, 3, "first\nsecond\nthird"},
      {"logon -1 100 no data\n", 4096, 1, "no data"},
      {"logon -1 12154 ORA-12154: could not resolve\n", 10, 12154, "ORA-12154"},
      {"logon -1\n", 4096, 0, ""},
  };
  for (auto& c : cases) {
    RunIsolated([&] {
      tOCIFiles f(c.script, "full");
      auto a = Client("");
      EXPECT_FALSE(a->Connect("db1", "u", "p"));
      // The buffer has exactly the announced size and is filled with x, so a missing terminator
      // cannot pass unnoticed.
      std::vector<char> msg(c.len, 'x');
      EXPECT_EQ(a->GetError(nullptr, msg.data(), c.len), c.code) << c.script;
      EXPECT_STREQ(msg.data(), c.text);
    });
  }
}

// No buffer, or one without room, reads no record; one byte holds the
// empty text and the code still comes back.
TEST(OCISession, ErrorTextWithoutRoom) {
  RunIsolated([] {
    tOCIFiles f("logon -1 1017 ORA-01017: invalid username/password\n", "full");
    auto a = Client("");
    EXPECT_FALSE(a->Connect("db1", "u", "p"));
    // An error with code 1017 is waiting, but without a buffer, or with length 0, the answer is 0.
    // Such a 0 does not mean that there was no error.
    EXPECT_EQ(a->GetError(nullptr, nullptr, 4096), 0);
    char m[2] = {'x', 'y'};
    EXPECT_EQ(a->GetError(nullptr, m, 0), 0);
    EXPECT_EQ(m[0], 'x');
    EXPECT_EQ(a->GetError(nullptr, m, 1), 1017);
    EXPECT_EQ(m[0], 0);
    // The byte behind the announced length must stay untouched.
    EXPECT_EQ(m[1], 'y');
  });
}

TEST(OCISession, TransactionsDecideNothingButTheFlagAndCommit) {
  RunIsolated([] {
    tOCIFiles f("logon 0\ncommit -1 2091 ORA-02091: transaction rolled back\n", "full");
    auto a = Client("");
    ASSERT_TRUE(a->Connect("db1", "u", "p"));
    EXPECT_FALSE(a->InTransaction());
    EXPECT_TRUE(a->StrCmtCtl());
    EXPECT_TRUE(a->InTransaction());
    // The scripted commit fails, and the flag is cleared all the same.
    EXPECT_FALSE(a->EndCmtCtl()) << "a failed commit is no success";
    EXPECT_FALSE(a->InTransaction());
    // The rollback is sent to OCI although the flag is already off; the journal shows it right
    // after the commit.
    EXPECT_TRUE(a->Rollback());
    EXPECT_TRUE(Has(f.Journal(), "OCITransCommit flags=0\nOCITransRollback flags=0\n"));
    char msg[4096];
    EXPECT_EQ(a->GetError(nullptr, msg, sizeof(msg)), 0) << "rollback replaced the records";
  });
}

TEST(OCISession, TraceRegistersEveryCodeOrWarns) {
  struct {
    const char* variant;
    size_t registrations;
    bool warning;
  } cases[] = {{"full", 160, false}, {"nocallback", 0, true}};
  for (auto& c : cases) {
    RunIsolated([&] {
      tOCIFiles f;
      UseVariant(c.variant);
      auto a = Client("", false, true);
      EXPECT_EQ(Count(f.Journal(), "OCIUserCallbackRegister type=1"), c.registrations);
      // A value of 2 for when is OCI_UCBTYPE_EXIT, the call on which a trace line is written. One
      // high function code stands for the rest.
      EXPECT_TRUE(Has(f.Journal(), "fcode=79 when=2") == (c.registrations > 0));
      EXPECT_EQ(Has(f.Log(), "Failed to SET OCITRACE -- API Function OCIUserCallbackRegister "
                             "NOT FOUND on OCI."),
                c.warning);
    });
  }
}

namespace {
// A traced connection as the call trace sees it.
struct tTracedConn : tOCITraceTarget {
  std::vector<std::string> lines;
  bool IsTraced() override { return true; }
  void StartOCITraceTimer() override {}
  // Must be above zero, as the callback writes no line for a call with no elapsed time.
  double OCITraceElapsed() override { return 0.001; }
  void TraceMessage(const char* text, double) override { lines.push_back(text); }
};
}  // namespace

// Traced clients on the shared environment: the calls of whichever client
// is left go to a live connection, never to one already deleted.
TEST(OCISession, SharedTraceContextOutlivesItsConnections) {
  // Case 0 removes the client that created the shared environment, case 1 the one that joined it.
  // The trace context must end up at the remaining connection either way.
  for (int gone : {0, 1}) {
    RunIsolated([&] {
      tOCIFiles f;
      UseVariant("full");
      auto ta = std::make_unique<tTracedConn>();
      auto tb = std::make_unique<tTracedConn>();
      tTracedConn* live = gone == 0 ? tb.get() : ta.get();
      auto a = std::make_unique<tOCI8>(true, "", "ORACLE", "prod", ta.get(), true);
      auto b = std::make_unique<tOCI8>(true, "", "ORACLE", "prod", tb.get(), true);
      ASSERT_EQ(a->GetHandle(), b->GetHandle());
      if (gone == 0) {
        // The client goes before its target, so that no client is left tracing to a deleted
        // object.
        a.reset();
        ta.reset();
      } else {
        b.reset();
        tb.reset();
      }
      tOCI8* left = gone == 0 ? b.get() : a.get();
      // Drops the lines written while the clients were set up, so that the logon found below is
      // the one made after the other client left.
      live->lines.clear();
      ASSERT_TRUE(left->Connect("db1", "u", "p"));
      EXPECT_TRUE(Has(Join(live->lines), "---- OCI Trace Call [OCILogon]")) << Join(live->lines);
      // The last traced client gone, calls run untraced.
      a.reset();
      b.reset();
      // The shared environment survives its clients, so this logon runs through the one on which
      // the traced clients registered their callbacks, now with no traced client left.
      auto c = Client("", true, false);
      EXPECT_TRUE(c->Connect("db1", "u", "p"));
    });
  }
}

// An environment OCI does not make leaves the client loaded but without
// handles: the logon fails without reaching OCI.
TEST(OCISession, EnvironmentFailureLeavesNoHandles) {
  // The named code page makes the first row fail in the probe, after which the real environment is
  // not even asked for. The empty one skips the probe, so the second row fails in OCIEnvNlsCreate
  // itself.
  struct {
    const char* script;
    const char* codepage;
    const char* console;
    bool nlsCreate;  // the client's environment was asked for
  } cases[] = {{"envcreate -1\n", "WE8MSWIN1252", "[ORACLE] OCIEnvCreate FAILED.\n", false},
               {"envnlscreate -1\n", "", "[ORACLE] OCIEnvNlsCreate FAILED.\n", true}};
  for (auto& c : cases) {
    RunIsolated([&] {
      tOCIFiles f(c.script, "full");
      tConsoleCapture out;
      auto a = Client(c.codepage);
      EXPECT_TRUE(a->Loaded());
      EXPECT_EQ(a->GetHandle(), nullptr);
      EXPECT_EQ(a->GetErrorHandle(), nullptr);
      EXPECT_TRUE(Has(out.text, c.console)) << out.text;
      // Loaded() is true here, so it alone does not tell that a client can log on; Connect has to
      // cope with the null handles.
      EXPECT_FALSE(a->Connect("db1", "u", "p"));
      const std::string j = f.Journal();
      EXPECT_EQ(Has(j, "OCIEnvNlsCreate"), c.nlsCreate) << j;
      EXPECT_FALSE(Has(j, "OCIHandleAlloc")) << j;
      EXPECT_FALSE(Has(j, "OCILogon")) << j;
      a.reset();
      // Nothing was made, so the destructor must not hand null handles to OCI.
      EXPECT_FALSE(Has(f.Journal(), "OCIHandleFree")) << f.Journal();
    });
  }
}

TEST(OCISession, WithoutLibraryNothingIsCalled) {
  RunIsolated([] {
    tOCIFiles f;
    UseVariant("none");
    auto a = Client("WE8MSWIN1252");
    EXPECT_FALSE(a->Loaded());
    EXPECT_FALSE(a->Connect("db1", "u", "p"));
    EXPECT_FALSE(a->Commit());
    // GetError must overwrite the x with an empty text even when there is no library to ask.
    char msg[16] = "x";
    EXPECT_EQ(a->GetError(nullptr, msg, sizeof(msg)), 0);
    EXPECT_STREQ(msg, "");
  });
}

TEST(OCISession, DebugMemoryRoutesOCIAllocationsThroughTheCounters) {
  RunIsolated([] {
    tOCIFiles f;
    std::string ini = f.dir + "/velmorix.ini";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the globals read it.
    std::ofstream(ini) << "[Oracle]\nDebugOCIMemory=1\n";
    // The settings must be installed before the client is created, because the memory mode is
    // chosen when its environment is made. The child process keeps them away from the other tests.
    InstallGlobals(new tZIXGlobals(ini.c_str()));
    UseVariant("full");
    tConsoleCapture out;
    auto a = Client("");
    EXPECT_TRUE(Has(out.text, "[INFO] [ORACLE] Oracle OCI Connection Debug Memory ENABLED\n"))
        << out.text;
    EXPECT_TRUE(Has(f.Journal(), "OCIEnvNlsCreate mode=1 memory=callbacks"));
    EXPECT_EQ(glbOraMemCount, 1);
    // The client does not share its environment, so deleting it must give back every counted byte.
    a.reset();
    EXPECT_EQ(glbOraMemCount, 0);
    EXPECT_EQ(glbOraMemory, 0u);
  });
}
