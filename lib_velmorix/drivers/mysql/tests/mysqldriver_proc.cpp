// Stored procedures against the real server: inputs as literals, outputs
// and input-outputs through session variables.
#include <string>

#include "lib_velmorix/drivers/mysql/tests/mysqldriver_fixture.h"

// The tests create their procedures through the mariadb client, call them with SPExec on a fixture
// connection, and check the out array or read the tables back through the client. The in array
// holds the inputs in parameter order with pure outputs left out, and the out array answers
// outputs and input-outputs in that same order. SPExec gives 0 for a call that ran and -21 for one
// refused or failed, with the reason in LastErrorText. The output variables belong to the session,
// so consecutive calls on one connection share them.
TEST_F(MyDriverTest, ProceduresTakeInputsAndAnswerOutputs) {
  // DELIMITER is a command of the client: without it the first semicolon inside the body would end
  // CREATE PROCEDURE. The SELECT 1 in the body gives the call a result set of its own, and the
  // outputs must still arrive after it.
  Sql("DELIMITER //\nCREATE PROCEDURE P1(IN IN_A varchar(20), OUT OUT_B varchar(40), IN IN_C "
      "double, OUT OUT_D double, INOUT IO_E int) "
      "BEGIN SET OUT_B = concat('<', IN_A, '>'); SET OUT_D = IN_C * 2; SET IO_E = IO_E + 1; "
      "SELECT 1; END//\nDELIMITER ;\nSELECT 1");
  Sql("CREATE TABLE LOG1 (V varchar(40)); CREATE PROCEDURE P2(IN IN_A varchar(40)) "
      "INSERT INTO LOG1 VALUES (IN_A)");
  auto* c = Connect();
  ASSERT_TRUE(c);
  {
    tAutoArray<tDATAField> in, out;
    auto* a = new tCharField("IN_A", 'C', 20);
    // The text is O'Neil\x. Left unescaped in a literal, the quote would end it and the backslash
    // would be lost.
    a->SetText("O'Neil\\x");
    in.Add(a);
    in.Add(new tNumericField("IN_C", 'N', 8, 0, 12.75));
    in.Add(new tNumericField("IO_E", 'N', 8, 0, 41));
    ASSERT_EQ(c->SPExec("P1", in, out), 0) << c->LastErrorText().Str();
    // OUT_B, OUT_D and IO_E make three. The casts below are unchecked, so they have to follow the
    // parameter types: double answers a tNumericField, int a tIntegerField, even though IO_E went
    // in as a numeric field.
    ASSERT_EQ(out.Count(), 3);
    EXPECT_STREQ(out.Get(0)->Name(), "OUT_B");
    EXPECT_STREQ(static_cast<tCharField*>(out.Get(0))->Text(), "<O'Neil\\x>");
    // The number reached the procedure whole: 12.75 * 2.
    EXPECT_DOUBLE_EQ(static_cast<tNumericField*>(out.Get(1))->value, 25.5);
    // The input-output parameter started from its input.
    EXPECT_EQ(static_cast<tIntegerField*>(out.Get(2))->value, 42);
  }
  {
    // Without outputs the call is the whole work, and a success.
    tAutoArray<tDATAField> in, out;
    auto* a = new tCharField("IN_A", 'C', 40);
    a->SetText("it's ok");
    in.Add(a);
    EXPECT_EQ(c->SPExec("P2", in, out), 0) << c->LastErrorText().Str();
    EXPECT_EQ(out.Count(), 0);
    // The client is a session of its own, so the row has to be visible outside the connection that
    // made the call.
    EXPECT_EQ(Sql("SELECT V FROM LOG1"), "it's ok");
  }
  tAutoArray<tDATAField> in, out;
  // A name that is more than an identifier is refused whole: LOG1 still exists and still has its
  // single row.
  EXPECT_EQ(c->SPExec("P2`; DROP TABLE LOG1; --", in, out), -21);
  EXPECT_EQ(Sql("SELECT count(*) FROM LOG1"), "1");
  auto* ro = Connect(true);
  ASSERT_TRUE(ro);
  EXPECT_EQ(ro->SPExec("P2", in, out), -21);
}

// The letter passed in chooses the form of the literal, not the field's own type: a 'C' field
// asked for as 'J' becomes a date expression.
TEST_F(MyDriverTest, ProcedureLiteralsFollowTheParameterType) {
  tCharField date("D", 'C', 8);
  date.SetText("20240131");
  EXPECT_STREQ(tMySQLStmt::DataFieldToString(&date, 'J').Str(),
               "STR_TO_DATE('20240131', '%Y%m%d')");
  tIntegerField seven("I", 'I', 4, 7);
  EXPECT_STREQ(tMySQLStmt::DataFieldToString(&seven, 'I').Str(), "7");
  tNumericField precise("N", 'N', 8, 0, 0.1);
  // Compared exactly, without a tolerance: the text must read back as the very same double.
  EXPECT_EQ(std::stod(tMySQLStmt::DataFieldToString(&precise, 'N').Str()), 0.1);
  tNumericField out("N", 'N', 8, 0);
  tMySQLStmt::StringToDataField(&out, "12.5");
  EXPECT_DOUBLE_EQ(out.value, 12.5);
  tCharField shortText("C", 'C', 3);
  // The other direction respects the field's length: six characters into a field of 3 leave the
  // first three.
  tMySQLStmt::StringToDataField(&shortText, "abcdef");
  EXPECT_STREQ(shortText.Text(), "abc");
}

// A read-only connection calls no procedure, even one that would run.
TEST_F(MyDriverTest, AReadOnlyConnectionCallsNoProcedure) {
  Sql("CREATE TABLE LOG2 (V varchar(40)); CREATE PROCEDURE P4(IN IN_A varchar(40)) "
      "INSERT INTO LOG2 VALUES (IN_A)");
  auto* ro = Connect(true);
  ASSERT_TRUE(ro);
  tAutoArray<tDATAField> in, out;
  // The one input is supplied, so the refusal cannot come from a missing argument.
  auto* a = new tCharField("IN_A", 'C', 40);
  a->SetText("written");
  in.Add(a);
  tCapture quiet;
  EXPECT_EQ(ro->SPExec("P4", in, out), -21);
  EXPECT_NE(std::string(ro->LastErrorText().Str()).find("READONLY"), std::string::npos)
      << ro->LastErrorText().Str();
  EXPECT_EQ(Sql("SELECT count(*) FROM LOG2"), "0");
}

// An input-output parameter without an input starts from NULL, never from
// the value an earlier call left in its variable; a call short of inputs
// fails and says why.
TEST_F(MyDriverTest, MissingInputsAreNullOrAFailedCall) {
  Sql("CREATE PROCEDURE P5(INOUT IO_A int) SET IO_A = coalesce(IO_A, -1) + 1; "
      "CREATE PROCEDURE P6(IN IN_A int, IN IN_B int) SELECT IN_A + IN_B");
  auto* c = Connect();
  ASSERT_TRUE(c);
  {
    // This call leaves 42 in the session variable. It must come first and on the same connection,
    // or the next block would prove nothing.
    tAutoArray<tDATAField> in, out;
    in.Add(new tNumericField("IO_A", 'N', 8, 0, 41));
    ASSERT_EQ(c->SPExec("P5", in, out), 0) << c->LastErrorText().Str();
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(static_cast<tIntegerField*>(out.Get(0))->value, 42);
  }
  {
    tAutoArray<tDATAField> in, out;
    // NULL becomes -1 through coalesce, and -1 + 1 is 0. A value left over from the first call
    // would give 43.
    ASSERT_EQ(c->SPExec("P5", in, out), 0) << c->LastErrorText().Str();
    ASSERT_EQ(out.Count(), 1);
    EXPECT_EQ(static_cast<tIntegerField*>(out.Get(0))->value, 0);
  }
  tCapture quiet;
  tAutoArray<tDATAField> in, out;
  in.Add(new tNumericField("IN_A", 'N', 8, 0, 1));
  EXPECT_EQ(c->SPExec("P6", in, out), -21);
  EXPECT_NE(std::string(c->LastErrorText().Str()).find("SPExec (_SQLExecute)"), std::string::npos)
      << c->LastErrorText().Str();
}

// Outputs are the variables @a to @z: 26 come back, a 27th is refused
// before the call.
TEST_F(MyDriverTest, TwentySixOutputsAnswerAndATwentySeventhIsRefused) {
  // For n = 2 this builds "OUT O0 int, OUT O1 int" and "SET O0 = 0; SET O1 = 3; ". Tripling the
  // index gives each output a distinct value, so swapped outputs would show.
  auto make = [&](const char* name, int n) {
    std::string params, body;
    for (int i = 0; i < n; ++i) {
      params += std::string(i ? ", " : "") + "OUT O" + std::to_string(i) + " int";
      body += "SET O" + std::to_string(i) + " = " + std::to_string(i * 3) + "; ";
    }
    Sql(std::string("DELIMITER //\nCREATE PROCEDURE ") + name + "(" + params + ") BEGIN " + body +
        "END//\nDELIMITER ;\nSELECT 1");
  };
  make("P26", 26);
  // The server accepts 27 parameters; the limit belongs to the driver, with its one letter for
  // each variable.
  make("P27", 27);
  auto* c = Connect();
  ASSERT_TRUE(c);
  {
    tAutoArray<tDATAField> in, out;
    ASSERT_EQ(c->SPExec("P26", in, out), 0) << c->LastErrorText().Str();
    ASSERT_EQ(out.Count(), 26);
    for (int i = 0; i < 26; ++i) EXPECT_EQ(static_cast<tIntegerField*>(out.Get(i))->value, i * 3) << i;
  }
  tCapture quiet;
  tAutoArray<tDATAField> in, out;
  EXPECT_EQ(c->SPExec("P27", in, out), -21);
  EXPECT_NE(std::string(c->LastErrorText().Str()).find("Too many output parameters (26 at most)."),
            std::string::npos)
      << c->LastErrorText().Str();
}
