/*
 * Checks the two text sources the interface reads: the tab-separated multi-language table, which
 * fills the global toolkit::TextTable for the toolkit's current language, and the XML string
 * bundles read by LanguageStrings and by QrDownloaderModel. The MultiLanguageTable fixture clears
 * the global table and selects zh_CN before each test, then clears it again afterwards, so keys
 * never leak from one test into the next. Some tests feed small tables built on kHeader. Others
 * read the shipped resource files from the source tree and check their keys, ids and column
 * counts.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/qr_downloader_model.h"
#include "support/test_machine.h"
#include "toolkit/toolkit.h"
#include "ui/language_texts.h"
#include "utility/codec.h"
#include "utility/machine.h"
#include "utility/ufile.h"

namespace {

// The Code row lists one language code per column, counted from zero. en_US is column 2 and zh_CN
// is column 4, so each data row holds a kind, a key, then one value per language.
const char* kHeader = "Code\tlanguage_code\ten_US\tzh_TW\tzh_CN\r\nLanguage\tlanguage_name\tEnglish\t繁體\t简体\r\n";

class MultiLanguageTable : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing first means a key left by an earlier test, or by the shipped table, cannot satisfy
    // a lookup here.
    toolkit::TextTable::Clear();
    // zh_CN is the last column of kHeader, so rows resolve to their last field unless a test picks
    // another language.
    toolkit::SetLanguage(L"zh_CN");
  }
  void TearDown() override { toolkit::TextTable::Clear(); }
  // Returns "<missing>" when Find fails, so a test can tell an absent key from a key stored with
  // an empty value.
  static std::wstring text(const std::wstring& key) {
    std::wstring t;
    return toolkit::TextTable::Find(key, t) ? t : L"<missing>";
  }
};

TEST_F(MultiLanguageTable, PicksTheToolkitLanguageColumn) {
  ASSERT_TRUE(ui::applyMultiLanguageTable(std::string(kHeader) + "Button\tconfirm\tOK\t確定\t确定\r\n"));
  // With zh_CN from SetUp, the value comes from column 4 of the row.
  EXPECT_EQ(text(L"confirm"), L"确定");
}

TEST_F(MultiLanguageTable, FallsBackToTheThirdColumnWithoutTheLanguage) {
  // xx_XX appears in no column of the Code row, so the table falls back to column 2, which is
  // en_US in kHeader.
  toolkit::SetLanguage(L"xx_XX");
  ASSERT_TRUE(ui::applyMultiLanguageTable(std::string(kHeader) + "Button\tconfirm\tOK\t確定\t确定\r\n"));
  EXPECT_EQ(text(L"confirm"), L"OK");
}

TEST_F(MultiLanguageTable, LineRules) {
  std::string table = std::string(kHeader) +
                      "Button\tshort\tonly en\r\n"          // fewer fields than the column
                      "\tshifted\ten\ttw\tcn\textra\r\n"    // the empty first field is lost
                      "Button\tconfirm\tOK\t確定\t确定\r\n"
                      "Button\tconfirm\tOK\t確定\t确定2\n"  // a later row replaces
                      "\r\n\r\n"
                      "Label\tlong\ta\tb\t" + std::string(600, 'x') + "\r\n"  // does not fit: empty
                      "Label\tlast\ta\tb\tno line end";
  // Every odd row below is tolerated: the table as a whole is still accepted.
  ASSERT_TRUE(ui::applyMultiLanguageTable(table));
  EXPECT_EQ(text(L"short"), L"<missing>");
  // The leading tab's empty field is dropped, so the fields shift left by one. "shifted" takes the
  // kind slot, "en" becomes the key, and column 4 reads "extra".
  EXPECT_EQ(text(L"shifted"), L"<missing>");  // the key comes from the column after it
  EXPECT_EQ(text(L"en"), L"extra");
  // The row ending in a bare \n is still parsed, and as the later row it overwrites the earlier
  // value.
  EXPECT_EQ(text(L"confirm"), L"确定2");
  // A 600-character value is stored as empty rather than cut short.
  EXPECT_EQ(text(L"long"), L"");
  // The last row is read even with no line end after it.
  EXPECT_EQ(text(L"last"), L"no line end");
}

TEST_F(MultiLanguageTable, RefusesABadHeader) {
  // This entry is set before the refused tables so the test can show that a refusal leaves
  // existing entries alone.
  toolkit::TextTable::Set(L"keep", L"kept");
  // Refused because the Language row's second field is not language_name.
  EXPECT_FALSE(ui::applyMultiLanguageTable("Code\tlanguage_code\tzh_CN\r\nLanguage\tnames\tx\r\nB\tk\tv\r\n"));
  // Refused because the Code and Language rows have no language columns.
  EXPECT_FALSE(ui::applyMultiLanguageTable("Code\r\nLanguage\tlanguage_name\r\nB\tk\tv\r\n"));
  // Refused because the Language row is absent.
  EXPECT_FALSE(ui::applyMultiLanguageTable("Code\tlanguage_code\tzh_CN\r\n"));
  // The data rows of the refused tables were never added.
  EXPECT_EQ(text(L"k"), L"<missing>");
  EXPECT_EQ(text(L"keep"), L"kept");
}

TEST_F(MultiLanguageTable, GetTextFallsBackToTheKeyAndRemembersIt) {
  // An unknown key comes back as itself, and the next line shows it was also stored under that
  // key.
  EXPECT_EQ(getText("no_such_key"), L"no_such_key");
  EXPECT_EQ(text(L"no_such_key"), L"no_such_key");
  toolkit::TextTable::Set(L"prompt", L"提示");
  EXPECT_EQ(getText("prompt"), L"提示");
  std::string longKey(200, 'k');
  // Only the first 127 characters of a key are kept, so a 200-character key comes back cut to 127.
  EXPECT_EQ(getText(longKey.c_str()), std::wstring(127, L'k'));
}

TEST_F(MultiLanguageTable, TheFileBesideTheProgramTakesPrecedence) {
  testing_support::TestMachine machine;
  // Sets the program's folder, so the table file is looked for beside C:\prog\installer.exe.
  utility::machine::setModulePathForTest(L"C:\\prog\\installer.exe");
  machine.writeFile(L"C:\\prog\\multi_language.tsv", std::string(kHeader) + "Button\tconfirm\tOK\t確定\t好\r\n");
  EXPECT_TRUE(ui::loadMultiLanguageTable());
  EXPECT_EQ(text(L"confirm"), L"好");
  // An empty file is not used: the skin package's table is read instead.
  toolkit::TextTable::Clear();
  machine.writeFile(L"C:\\prog\\multi_language.tsv", "");
  bool fromPackage = toolkit::HasSkinArchive();
  // With an empty file beside the program, loading only succeeds when a skin archive is present to
  // supply the table.
  EXPECT_EQ(ui::loadMultiLanguageTable(), fromPackage);
  // Resetting the module path keeps later tests off the fake program folder.
  utility::machine::setModulePathForTest(L"");
}

TEST(ShippedTextTable, HoldsEveryKeyTheCodeAndLayoutsUse) {
  testing_support::TestMachine machine;
  toolkit::TextTable::Clear();
  toolkit::SetLanguage(L"zh_CN");
  std::string tsv;
  // The read is capped at 1 << 22 bytes, which is 4 MiB.
  ASSERT_TRUE(toolkit::ReadDiskFile(utility::machine::toWindowsPath(std::string(CORVANE_SOURCE_DIR) +
                                                                    "/resources/skin/multi_language.tsv"),
                                    tsv, 1 << 22));
  ASSERT_TRUE(ui::applyMultiLanguageTable(tsv));
  struct Pair {
    const char* key;
    const wchar_t* text;
  } pairs[] = {
      {"prompt", L"提示"}, {"confirm", L"确定"}, {"exist_wait", L"正在退出模拟器 ..."},
      {"install_mainframe_running_notice", L"检测到模拟器正在运行，继续安装将会退出"}, {"view_help", L"查看帮助"},
      {"close_tip", L"关闭"}, {"minimize_tip", L"最小化"}, {"install_confirm_protocol_header", L"已阅读并同意"},
      {"install_user_defined_installation", L"自定义选项"}, {"install_browse", L"浏览"},
      {"install_error_path_notice", L"请选择正确的安装路径"}, {"install_onekey_install", L"一键安装"},
      {"wait_check_install_environ", L"正在准备安装环境 ..."}, {"install_run_player", L"立即体验"},
      {"no_more_prompt_option", L"不再提示"}, {"Button_install_fast", L"立即安装"},
      {"MsgBox_accept_protocol", L"请先阅读并同意用户许可协议"}, {"MsgBox_error", L"错误"},
      {"titlename", L"Corvane模拟器"}, {"Label_choice_path", L"安装路径："},
  };
  // Each key is looked up through getText with zh_CN selected; the key is printed when a value
  // differs.
  for (const Pair& p : pairs) EXPECT_EQ(getText(p.key), p.text) << p.key;
  // Every row has all 19 language columns.
  std::size_t rows = 0;
  for (const std::wstring& line : utility::split(utility::utf8ToWide(tsv), L"\r\n")) {
    if (line.empty()) continue;
    ++rows;
    // 21 fields are the kind, the key and the 19 language columns.
    EXPECT_EQ(utility::split(line, L"\t").size(), 21u) << utility::wideToUtf8(line);
  }
  // Requiring more than 20 non-empty rows stops a nearly empty file from passing the column loop
  // above.
  EXPECT_GT(rows, 20u);
  toolkit::TextTable::Clear();
}

class LanguageBundle : public ::testing::Test {
 protected:
  LanguageStrings strings;
};

TEST_F(LanguageBundle, KeepsStringsWithIdAndText) {
  testing_support::LogRecorder log;
  std::wstring doc =
      L"<StringBundle ver=\"100\"><String id=\"a\"></String><Str id=\"s\">skip</Str>"
      L"<String id=\"k1\">Hello &lt;you&gt;</String><String>no id</String>"
      L"<String id=\"k1\">Again</String><String id=\"k2\">Two</String></StringBundle>";
  // Only String elements with an id and non-empty text are kept. Here "a" has no text, "s" is not
  // a String element, and the last "no id" element has no id; a repeated id takes the later text.
  EXPECT_TRUE(strings.loadLanguage(doc));
  // Two entries: k1 counted once, and k2.
  EXPECT_EQ(strings.size(), 2u);
  EXPECT_EQ(strings.get(L"k1"), L"Again");
  EXPECT_EQ(strings.get(L"k2"), L"Two");
  EXPECT_EQ(strings.get(L"a"), L"");
  EXPECT_EQ(strings.get(L"s"), L"");
  // The log line gives the document's length in wide characters.
  EXPECT_TRUE(log.contains(L"load language length " + std::to_wstring(doc.size())));
}

TEST_F(LanguageBundle, EmptyRootLoadsNothing) {
  // A self-closing root is valid: the load succeeds and stores nothing.
  EXPECT_TRUE(strings.loadLanguage(L"<StringBundle ver=\"100\"/>"));
  EXPECT_EQ(strings.size(), 0u);
}

TEST_F(LanguageBundle, BrokenDocumentFailsWithItsLog) {
  testing_support::LogRecorder log;
  std::wstring broken = L"<StringBundle><String id='a'>x</StringBundle>";
  // The String element is never closed, so the parse fails and the error is logged with the
  // document length.
  EXPECT_FALSE(strings.loadLanguage(broken));
  EXPECT_TRUE(log.containsPrefix(L"language load from string error. length:" + std::to_wstring(broken.size()) +
                                 L", error:"));
  // An empty document also fails.
  EXPECT_FALSE(strings.loadLanguage(L""));
}

TEST_F(LanguageBundle, EveryShippedBundleHasTheFiftyOneIds) {
  testing_support::TestMachine machine;
  const wchar_t* codes[] = {L"ar", L"cn", L"de", L"en", L"es", L"fa", L"fr", L"id",
                            L"jp", L"kr", L"pt", L"ru", L"th", L"tr", L"tw", L"vn"};
  for (const wchar_t* code : codes) {
    std::string bytes;
    std::wstring path = utility::machine::toWindowsPath(std::string(CORVANE_SOURCE_DIR) +
                                                        "/resources/skin/language/downloader_" +
                                                        utility::wideToUtf8(code) + ".xml");
    // Each bundle is read with a 1 MiB cap and converted from UTF-8 before parsing; the language
    // code is printed on failure.
    ASSERT_TRUE(toolkit::ReadDiskFile(path, bytes, 1 << 20)) << utility::wideToUtf8(code);
    LanguageStrings bundle;
    ASSERT_TRUE(bundle.loadLanguage(utility::utf8ToWide(bytes))) << utility::wideToUtf8(code);
    EXPECT_EQ(bundle.size(), 51u) << utility::wideToUtf8(code);
    EXPECT_FALSE(bundle.get(L"download_close").empty());
  }
}

TEST(ModelLanguage, LoadLanguageDelegates) {
  QrDownloaderModel& model = QrDownloaderModel::instance();
  EXPECT_TRUE(model.loadLanguage(L"<StringBundle><String id=\"titlename\">T</String></StringBundle>"));
  EXPECT_EQ(model.languageString(L"titlename"), L"T");
  // A failed load keeps the strings from the previous successful load, as the next line shows.
  EXPECT_FALSE(model.loadLanguage(L"<broken>"));
  EXPECT_EQ(model.languageString(L"titlename"), L"T");
}

}  // namespace
