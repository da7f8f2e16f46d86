/*
 * Checks the two launch-parameter parsers against tables of inputs and expected results.
 * parseFileNameParameters splits a program file name on underscores into type, package, openid and
 * game id. parseCommandLineParameters reads |-separated key=value pairs into an optional record.
 * LogRecorder captures what each parse logs, so the tests check the log lines as well as the
 * values. Each row runs under a SCOPED_TRACE of its input, so a failure names the row.
 */
#include <gtest/gtest.h>

#include "app/launch_parameters.h"
#include "support/test_machine.h"

using testing_support::LogRecorder;

TEST(FileNameParameters, Table) {
  // taken tells whether the name was accepted at all; a part that is rejected on its own is
  // expected back as an empty string.
  struct Case {
    std::wstring name;
    bool taken;
    std::wstring type, package, openId, gameId;
  } cases[] = {
      {L"corvane5(64)_com.a.b_12345_678_x", true, L"corvane5(64)", L"com.a.b", L"12345", L"678"},
      {L"CORVANE64_abcd_12_0_x", true, L"CORVANE64", L"abcd", L"", L"0"},
      {L"corvane9_abc_123456_x", true, L"corvane9", L"", L"123456", L""},
      {L"corvane9_com.a.b_12a45_9_x", true, L"corvane9", L"com.a.b", L"", L"9"},
      {L"Corvane9_com.example.game_100234_5567_1", true, L"Corvane9", L"com.example.game", L"100234", L"5567"},
      {L"corvane9_com.example.game_100234", false, L"", L"", L"", L""},
      {L"corvane-installer", false, L"", L"", L"", L""},
      {L"", false, L"", L"", L"", L""},
      {L" corvane9 _ com.a.b _ 123 _  _", true, L"corvane9", L"com.a.b", L"123", L""},
      {L"a_b_c_d_e_f_g", true, L"a", L"", L"", L""},
  };
  // The rows set out the rules. Fewer than four underscore-separated parts is not taken: the
  // three-part row fails and the four-part row passes. Spaces around parts are dropped, and the
  // type keeps the case it was given. A part that fails its own check, such as openid "12a45" or
  // game id "x", comes back empty while the other parts stay.
  for (const auto& c : cases) {
    // Widening back char by char only holds for these ASCII names.
    SCOPED_TRACE(std::string(c.name.begin(), c.name.end()));
    FileNameParameters p = parseFileNameParameters(c.name);
    EXPECT_EQ(p.taken, c.taken);
    EXPECT_EQ(p.type, c.type);
    EXPECT_EQ(p.package, c.package);
    EXPECT_EQ(p.openId, c.openId);
    EXPECT_EQ(p.gameId, c.gameId);
  }
}

TEST(FileNameParameters, LogsTheFourParts) {
  LogRecorder log;
  parseFileNameParameters(L"corvane9_abc_123456_x");
  // The game id "x" is rejected, yet the line is still written with all four labels and an empty
  // game id.
  EXPECT_TRUE(log.contains(L"type: corvane9, package:abc, openID:123456 gameID "));
}

TEST(CommandLineParameters, Table) {
  struct Case {
    std::wstring line;
    bool record;
    std::wstring url, name, package;
    bool logged;
  } cases[] = {
      {L"\"name=A|apkurl=u\"", true, L"u", L"A", L"", true},
      {L"abc", false, L"", L"", L"", false},
      {L"NAME = x | ApkUrl = y", true, L"y", L"x", L"", true},
      {L"a\"", false, L"", L"", L"", false},
      {L"|name=Some Game|package=com.example.game|apkurl=https://h/x.apk|", true, L"https://h/x.apk",
       L"Some Game", L"com.example.game", true},
      {L"package=com.x|name=n", false, L"", L"", L"", true},
      {L"apkurl=a|apkurl=b", true, L"b", L"", L"", true},
      {L"", false, L"", L"", L"", false},
  };
  // The rows set out the rules. A record needs an apkurl value. Keys match whatever their case,
  // and spaces around keys and values are dropped. Empty fields between bars are skipped. A
  // repeated key keeps its last value: "a|b" gives "b". "cmdline is" is logged once the line holds
  // any key=value pair, even when no record comes back.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line.begin(), c.line.end()));
    LogRecorder log;
    auto r = parseCommandLineParameters(c.line);
    ASSERT_EQ(r.has_value(), c.record);
    if (r) {
      EXPECT_EQ(r->apkUrl, c.url);
      EXPECT_EQ(r->name, c.name);
      EXPECT_EQ(r->package, c.package);
    }
    EXPECT_EQ(log.containsPrefix(L"cmdline is "), c.logged);
  }
}

TEST(CommandLineParameters, QuotesOnlyStrippedFromLinesLongerThanFive) {
  // 5 characters: the quotes stay part of the text.
  auto r = parseCommandLineParameters(L"\"a=b\"");
  EXPECT_FALSE(r.has_value());
  // Ten characters, so the surrounding quotes are removed and the value is x with no quote.
  auto s = parseCommandLineParameters(L"\"apkurl=x\"");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->apkUrl, L"x");
}
