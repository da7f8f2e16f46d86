// Hostile input to the parsers and to the places where campaign values reach file
// names and command lines: wrong types, huge strings, deep nesting, separators,
// quotes and control characters.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "acquire/remote_config.h"
#include "install/game_packages.h"
#include "install/installer_run.h"
#include "install/install_test_support.h"
#include "support/local_services.h"
#include "support/package_view_recorder.h"
#include "support/test_machine.h"
#include "toolkit/toolkit.h"
#include "ui/language_texts.h"
#include "utility/codec.h"
#include "utility/machine.h"
#include "utility/process.h"
#include "utility/shell_link.h"
#include "utility/task.h"
#include "utility/xml_document.h"
#include "utility/xml_markup.h"

using testing_support::LocalServices;
using testing_support::LogRecorder;
using testing_support::TestMachine;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;

// Builds depth copies of open followed by depth copies of close, so nested(2, "[", "]") gives
// "[[]]". reserve sizes the string once, which matters for the multi-megabyte depths used below.
std::string nested(std::size_t depth, const std::string& open, const std::string& close) {
  std::string text;
  text.reserve(depth * (open.size() + close.size()));
  for (std::size_t i = 0; i < depth; ++i) text += open;
  for (std::size_t i = 0; i < depth; ++i) text += close;
  return text;
}

}  // namespace

// ---- the edition catalogue ----

TEST(HostileCatalogue, NotJsonHugeOrDeeplyNestedIsRefusedAndLeavesTheValues) {
  // One well-formed section whose url value is 50 MiB of 'u'. It is built before the failing cases
  // and parsed at the end, where it must be taken whole.
  const std::string bigString = "{\"mnq9\":{\"url\":\"" + std::string(50 * kMiB, 'u') + "\"}}";
  struct Case {
    const char* what;
    std::string text;
  } cases[] = {
      {"html", "<html><body>502 Bad Gateway</body></html>"},
      {"empty", ""},
      {"truncated", "{\"mnq9\":{\"url\":\"https://h/a.exe\""},
      {"50 MiB of opening brackets", std::string(50 * kMiB, '[')},
      {"50 MiB nested in a section", "{\"mnq9\":" + nested(25 * kMiB / 2, "[", "]") + "}"},
      {"50 MiB of garbage", testing_support::makeBody(50 * kMiB)},
  };
  // Each case starts from playerUrl "kept". The first check allows a true return only if the value
  // stayed. The second demands that no refused, empty or truncated text wipes it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogueValues values, alt32;
    values.playerUrl = L"kept";
    EXPECT_FALSE(remote_config::parseCatalogue(c.text, L"mnq9", false, values, alt32) &&
                 values.playerUrl != L"kept");
    EXPECT_EQ(values.playerUrl, L"kept");
  }
  // Configurations nest a few levels: far deeper nesting is refused before parsing
  // (a text of brackets alone would otherwise cost many times its size in memory).
  CatalogueValues shallow, deep, unused;
  // 60 levels of padding must be accepted and 70 refused, so the nesting limit lies between these
  // two depths; moving it outside them fails one of the checks.
  std::string padding60 = nested(60, "[", "]"), padding70 = nested(70, "[", "]");
  EXPECT_TRUE(remote_config::parseCatalogue(R"({"x":)" + padding60 + R"(,"mnq9":{"url":"u"}})", L"mnq9", false,
                                            shallow, unused));
  EXPECT_EQ(shallow.playerUrl, L"u");
  EXPECT_FALSE(remote_config::parseCatalogue(R"({"x":)" + padding70 + R"(,"mnq9":{"url":"u"}})", L"mnq9", false,
                                             deep, unused));
  // A refused text sets nothing, not even the section that follows the padding.
  EXPECT_TRUE(deep.playerUrl.empty());
  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(remote_config::parseCatalogue(R"({"mnq9":{"url":")" + std::string(1000, '[') + R"(\"{"}})", L"mnq9",
                                            false, shallow, unused));

  // A huge but well-formed value is taken whole.
  CatalogueValues values, alt32;
  ASSERT_TRUE(remote_config::parseCatalogue(bigString, L"mnq9", false, values, alt32));
  // The size of the wide result equals the byte count only because the value is plain ASCII.
  EXPECT_EQ(values.playerUrl.size(), 50 * kMiB);
}

TEST(HostileCatalogue, A50MiBAnswerOfTheResourceHostEndsInTheBuiltInValues) {
  TestMachine machine;
  LocalServices services;
  ASSERT_TRUE(services.ok());
  // The 50 MiB run of '[' is served at the resource path. The checks after threadGetPlayerUrl then
  // show three things: the refusal is logged, no url is taken, a version is still supplied, and
  // the worker still counts as finished.
  services.put("/cv/duzudidov", std::string(50 * kMiB, '['));
  LogRecorder log;
  RemoteConfig config;
  config.threadGetPlayerUrl();
  EXPECT_TRUE(log.contains(L"error 2"));
  EXPECT_TRUE(config.playerUrl().empty());
  EXPECT_FALSE(config.playerVersion().empty());  // the tick-count stand-in version
  EXPECT_TRUE(config.workerFinished());
}

// ---- the campaign configuration, both formats ----

TEST(HostileCampaign, WrongTypesLeaveEveryFieldAtItsDefault) {
  // Every field gets a value of the wrong JSON type, or a number out of range (-1e308, 2^32,
  // 2^64-1), or data is not an object at all. None of these may be taken or converted.
  const char* documents[] = {
      R"({"data":{"packageName":7,"installFileName":[],"installApkUrl":{},"gameid":"x","generateIcon":"2",
          "blockAds":"0","xapk":"1","cleanmodel":true,"resolution":null,"desktopGameName":1.5}})",
      R"({"data":{"gameid":-1e308,"generateIcon":4294967296,"cleanmodel":18446744073709551615}})",
      R"({"data":"text"})",
      R"({"data":null})",
  };
  for (const char* text : documents) {
    SCOPED_TRACE(text);
    AppList apps;
    CampaignSettings settings;
    // Starts non-empty so the check can see whether a refused packageName overwrote it.
    std::wstring package = L"before";
    remote_config::parseCampaignData(text, apps, settings, package);
    EXPECT_TRUE(apps.empty());
    EXPECT_EQ(package, L"before");
    EXPECT_TRUE(settings.shortcutName.empty());
    EXPECT_EQ(settings.generateIcon, CampaignSettings().generateIcon);
  }
  // A result that is not an array, and an array holding scalars, null, an empty array and an
  // object with wrongly typed fields. Both the app list and the launcher settings must stay at
  // their defaults.
  const char* results[] = {
      R"({"result":"x","launch_h":1,"title":[],"ad":"1","root":1,"heapsize":{"a":"b"}})",
      R"({"result":[1,"a",null,[],{"gameid":5,"xapk":1,"app_package_name":[]}]})",
  };
  for (const char* text : results) {
    SCOPED_TRACE(text);
    AppList apps;
    CampaignSettings settings;
    remote_config::parseCampaignResult(text, apps);
    remote_config::parseLauncherSettings(text, settings);
    EXPECT_TRUE(apps.empty());
    EXPECT_TRUE(settings.loadingImageH.empty());
    EXPECT_TRUE(settings.heapSize.empty());
    EXPECT_EQ(settings.adSupport, CampaignSettings().adSupport);
    EXPECT_EQ(settings.root, CampaignSettings().root);
  }
}

TEST(HostileCampaign, HugeAndDeeplyNestedDocumentsDoNotCrash) {
  // A 20 MiB string value is valid and is kept whole. 2 Mi levels of brackets and 1 Mi levels of
  // nested objects are refused. For parseLauncherSettings only returning at all is tested.
  std::string huge = "{\"data\":{\"packageName\":\"" + std::string(20 * kMiB, 'p') + "\"}}";
  AppList apps;
  CampaignSettings settings;
  std::wstring package;
  ASSERT_TRUE(remote_config::parseCampaignData(huge, apps, settings, package));
  EXPECT_EQ(package.size(), 20 * kMiB);

  std::string deep = "{\"data\":" + nested(2 * kMiB, "[", "]") + "}";
  apps.clear();
  EXPECT_FALSE(remote_config::parseCampaignData(deep, apps, settings, package));
  std::string deepResult = "{\"result\":" + nested(kMiB, "{\"a\":", "}") + "}";
  EXPECT_FALSE(remote_config::parseCampaignResult(deepResult, apps));
  remote_config::parseLauncherSettings(deepResult, settings);
  EXPECT_TRUE(apps.empty());
}

// ---- XML: the language bundle ----

TEST(HostileXml, DeeplyNestedBundleIsRefusedWithoutExhaustingTheStack) {
  // A million levels of elements. The bundle loader and XmlDocument must both refuse them and keep
  // nothing: no partial string table and no root.
  std::string deep = "<StringBundle>" + nested(1000000, "<a>", "</a>") + "</StringBundle>";
  LanguageStrings strings;
  EXPECT_FALSE(strings.loadLanguage(utility::utf8ToWide(deep)));
  EXPECT_EQ(strings.size(), 0u);

  utility::XmlDocument document;
  EXPECT_FALSE(document.loadFromString(utility::utf8ToWide(deep)));
  EXPECT_EQ(document.root(), nullptr);
}

// Found by fuzzing: the error message of an element with a long name overflowed the
// message buffer and was read past its end.
TEST(HostileXml, LongNamesInParseErrorsGiveAShortMessage) {
  // 5000 characters is longer than any error message may be, so the size check below shows that
  // the name was cut.
  const std::wstring name(5000, L'n');
  const std::wstring documents[] = {
      L"<root><" + name + L">text</root>",       // not ended
      L"<root></" + name + L"></root>",          // no start tag
      L"<root><!-- " + name,                     // unterminated comment
      L"<root><" + name + L"><b></" + name + L"></root>",  // end tag past an open one
      L"<" + name + L"><" + name + L"x></" + name + L">",  // mismatched, both names long
  };
  for (const std::wstring& text : documents) {
    utility::XmlMarkup markup;
    markup.setDoc(text);
    EXPECT_FALSE(markup.isWellFormed());
    // The first 12 characters of the document identify which one failed.
    EXPECT_FALSE(markup.getError().empty()) << utility::wideToUtf8(text.substr(0, 12));
    EXPECT_LT(markup.getError().size(), name.size());  // the name is cut, never read past
    LanguageStrings strings;
    EXPECT_FALSE(strings.loadLanguage(L"<StringBundle><" + name + L"></StringBundle>"));
  }
}

TEST(HostileXml, ReasonableNestingStillLoads) {
  // 200 levels must still load, so the depth limit lies above that. The string defined before the
  // nesting stays readable.
  std::string text = "<StringBundle><String id=\"a\">A</String>" + nested(200, "<x>", "</x>") + "</StringBundle>";
  LanguageStrings strings;
  ASSERT_TRUE(strings.loadLanguage(utility::utf8ToWide(text)));
  EXPECT_EQ(strings.get(L"a"), L"A");
}

// ---- the multi-language table ----

TEST(HostileTable, HugeFieldsAndLinesDoNotReplaceTextsWithGarbage) {
  // TextTable is shared state. Clearing it keeps texts from an earlier test from satisfying the
  // Find calls below.
  toolkit::TextTable::Clear();
  // The table has two header rows, a row with two 8 MiB fields, a good row, and a last line of 4
  // Mi tabs ended by a bare LF. The good row must survive its neighbours.
  std::string table = "Code\tlanguage_code\ten_US\tzh_CN\r\nLanguage\tlanguage_name\tEnglish\tChinese\r\n";
  table += "K\thuge\t" + std::string(8 * kMiB, 'x') + "\t" + std::string(8 * kMiB, 'y') + "\r\n";
  table += "K\tok\tgood\tgood\r\n";
  table += std::string(4 * kMiB, '\t') + "\n";
  ASSERT_TRUE(ui::applyMultiLanguageTable(table));
  std::wstring text;
  ASSERT_TRUE(toolkit::TextTable::Find(L"ok", text));
  EXPECT_EQ(text, L"good");
  // A field too long for the conversion buffer becomes empty, never a cut text.
  if (toolkit::TextTable::Find(L"huge", text)) {
    EXPECT_TRUE(text.empty()) << text.size();
  }
}

// ---- campaign values that reach command lines ----

namespace {

// The trailing backslash lets file names be appended directly.
const std::wstring kInstallPath = L"C:\\emu\\";

using PackageView = testing_support::PackageViewRecorder;

}  // namespace

// The resolution and the package to run come from the campaign configuration; each
// must reach the console program and the emulator as one argument, whatever it holds.
TEST(HostileCommandLine, CampaignValuesStayOneArgumentOfTheConsoleAndTheShortcut) {
  // Each value tries to break out of one argument: extra options after a blank, a closing quote, a
  // backslash before a quote, a trailing backslash and a leading tab.
  const std::wstring values[] = {
      L"1280,720 --index 5 --evil x",
      L"720\" --evil \"x",
      L"a\\\" b",
      L"x \\",
      L"\ttab",
  };
  for (const std::wstring& value : values) {
    SCOPED_TRACE(utility::wideToUtf8(value));
    // A fresh machine and fresh services for each value, so the runs and shortcut of one value are
    // never read for the next.
    TestMachine machine;
    LocalServices services;
    ASSERT_TRUE(services.ok());
    install_test::placeStandin(machine, kInstallPath + L"qrconsole.exe");
    machine.writeFile(kInstallPath + L"data\\Game.ico", "ICON");
    // A 1 MiB package body for the job to download from the local service.
    services.put("/p.apk", testing_support::makeBody(kMiB));

    AppRecord record;
    record.name = L"game";
    record.apkUrl = services.wurl("/p.apk");
    record.package = L"com.p";
    record.resolution = value;
    GamePackageJob job;
    job.installPath = kInstallPath;
    job.apps = {record};
    job.shortcutName = L"Game";
    // The same value is both the resolution given to the console program and the package that the
    // shortcut runs.
    job.runAppPackage = value;
    PackageView view;
    // Only its address is used: it tags the worker's UI tasks so that cancel below can drop them.
    const char owner = 0;
    {
      GamePackageWorker worker(&view, &owner);
      worker.setInstallPhasePauseForTest(10);
      ASSERT_TRUE(worker.start(job));
      ASSERT_TRUE(utility::UiDispatcher::pumpUntil([&] { return view.done; }, 60000));
      worker.stop(5000);
    }
    // Runs after the worker's block has closed, and drops whatever the worker left queued for
    // owner before owner goes out of scope.
    utility::UiDispatcher::cancel(&owner);

    auto runs = install_test::readRuns(machine.host(kInstallPath));
    ASSERT_FALSE(runs.empty());
    // The first recorded console run must get exactly five arguments, with the whole value as the
    // last one.
    std::vector<std::string> expected = {"modify", "--index", "0", "--resolution", utility::wideToUtf8(value)};
    EXPECT_EQ(runs[0].args, expected);

    std::string lnk = machine.host(utility::machine::desktopDir() + L"\\Game.lnk");
    std::ifstream in(lnk, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    utility::shelllink::ShellLink link;
    ASSERT_TRUE(utility::shelllink::decode(bytes, link));
    // The link's argument string is split by command-line rules behind a program name, and must
    // give back exactly one package= argument.
    std::vector<std::wstring> linkArgs = utility::process::splitCommandLine(L"qrhost.exe " + link.arguments);
    EXPECT_EQ(linkArgs, (std::vector<std::wstring>{L"qrhost.exe", L"package=" + value}));
  }
}
