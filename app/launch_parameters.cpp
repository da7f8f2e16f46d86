/*
 * Reads launch parameters from two sources. An underscore-separated file name gives type, package,
 * openid and game id. A pipe-separated name=value command line yields one app record when it names
 * an apk URL.
 */
#include "app/launch_parameters.h"

#include "utility/codec.h"
#include "utility/log.h"

using utility::isAllDigits;
using utility::lookup;
using utility::parseKeyValues;
using utility::split;

FileNameParameters parseFileNameParameters(const std::wstring& fileName) {
  FileNameParameters result;
  std::vector<std::wstring> parts = split(fileName, L"_");
  // Fewer than four parts leaves the result not taken. For example, "t_com.x.y_12345_z" has four
  // parts, giving package com.x.y, openid 12345 and no game id.
  if (parts.size() < 4) return result;
  result.taken = true;
  std::wstring type = parts[0], package = parts[1], openId = parts[2];
  std::wstring gameId = parts.size() >= 5 ? parts[3] : L"";
  writeLog("QrDownloaderModel::init", __LINE__, L"type: %s, package:%s, openID:%s gameID %s", type.c_str(),
           package.c_str(), openId.c_str(), gameId.c_str());
  result.type = type;
  // Each field is kept only when it passes its own check, and taken stays true even if every check
  // fails.
  if (openId.size() > 2 && isAllDigits(openId)) result.openId = openId;
  if (package.size() > 3) result.package = package;
  if (isAllDigits(gameId)) result.gameId = gameId;
  return result;
}

std::optional<AppRecord> parseCommandLineParameters(const std::wstring& commandLine) {
  std::wstring text = commandLine;
  // Quotes are stripped only from text longer than five characters, and each end is checked
  // separately.
  if (text.size() > 5) {
    if (text.front() == L'"') text.erase(0, 1);
    if (!text.empty() && text.back() == L'"') text.pop_back();
  }
  auto pairs = parseKeyValues(split(text, L"|"), L"=");
  if (pairs.empty()) return std::nullopt;
  std::wstring name, package, apkUrl;
  lookup(pairs, L"name", name);
  lookup(pairs, L"package", package);
  lookup(pairs, L"apkurl", apkUrl);
  std::optional<AppRecord> record;
  // Without apkurl no record is returned, even when name and package are given.
  if (!apkUrl.empty()) {
    AppRecord r;
    r.apkUrl = apkUrl;
    r.package = package;
    r.name = name;
    record = r;
  }
  writeLog("QrDownloaderModel::init", __LINE__, L"cmdline is %s, %s, %s", name.c_str(), package.c_str(),
           apkUrl.c_str());
  return record;
}
