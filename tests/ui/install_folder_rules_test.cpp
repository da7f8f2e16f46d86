/*
 * Checks completeInstallFolder, which normalises a chosen folder when the validator accepts it and
 * appends the vendor-and-product subpath unless the folder already ends in a vendor or product
 * part. It also checks the isRootPath and normalizeFolder helpers.
 */
#include <gtest/gtest.h>

#include "ui/install_folder_rules.h"

using namespace folder_rules;

// A drive root gains the full subpath, and a vendor folder matched without regard to case gains
// only the product part. A product-name match is case-sensitive. For example, "E:/Games//deep"
// turns its slashes into backslashes, collapses the doubled one and gets the full subpath.
TEST(InstallFolderRules, CompletesChosenFolders) {
  ProductNames names{L"tessaro\\Corvane9\\", L"Corvane9", L"Corvane"};
  auto valid = [](const std::wstring&) { return true; };
  struct Case {
    std::wstring in, out;
  } cases[] = {
      {L"D:\\", L"D:\\tessaro\\Corvane9\\"},
      {L"D:", L"D:\\tessaro\\Corvane9\\"},
      {L"E:\\Tessaro\\", L"E:\\Tessaro\\Corvane9\\"},       // vendor test ignores case
      {L"E:\\Tessaro", L"E:\\Tessaro\\Corvane9\\"},
      {L"E:\\corvane\\", L"E:\\corvane\\tessaro\\Corvane9\\"},  // product test does not
      {L"E:\\Games\\", L"E:\\Games\\tessaro\\Corvane9\\"},
      {L"E:\\Corvane9\\", L"E:\\Corvane9\\"},
      {L"E:\\qrhost", L"E:\\qrhost\\"},
      {L"E:\\tessaro\\x\\", L"E:\\tessaro\\x\\tessaro\\Corvane9\\"},
      {L"E:/Games//deep", L"E:\\Games\\deep\\tessaro\\Corvane9\\"},
      {L" E:\\Corvane ", L"E:\\Corvane \\"},
  };
  for (const auto& c : cases) EXPECT_EQ(completeInstallFolder(c.in, names, valid), c.out);
}

// When the validator rejects the folder, its slashes stay as typed, and the subpath is still
// appended after a backslash.
TEST(InstallFolderRules, InvalidFolderIsNotNormalised) {
  ProductNames names{L"tessaro\\Corvane9\\", L"Corvane9", L"Corvane"};
  auto invalid = [](const std::wstring&) { return false; };
  EXPECT_EQ(completeInstallFolder(L"E:/Games", names, invalid), L"E:/Games\\tessaro\\Corvane9\\");
}

// A root is a drive letter, upper or lower case, a colon and either separator; a digit is not a
// drive letter. normalizeFolder trims surrounding blanks, turns slashes into backslashes and ends
// the path with a backslash.
TEST(InstallFolderRules, RootsAndNormalisation) {
  EXPECT_TRUE(isRootPath(L"C:\\"));
  EXPECT_TRUE(isRootPath(L"d:/"));
  EXPECT_FALSE(isRootPath(L"C:\\a\\"));
  EXPECT_FALSE(isRootPath(L"1:\\"));
  EXPECT_EQ(normalizeFolder(L"C:/a//b\\\\\\c"), L"C:\\a\\b\\\\c\\");
  EXPECT_EQ(normalizeFolder(L"  C:\\a  "), L"C:\\a\\");
}
