// Test support: a game-package view that records every task the worker posts, in
// order, as the main window would see them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "install/game_packages.h"

namespace testing_support {

class PackageViewRecorder : public IGamePackageView {
 public:
  void onNextPackage() override { events.push_back("next"); }
  void onPackageProgress(std::int64_t received, std::int64_t total) override {
    progress.emplace_back(received, total);
  }
  void onCurlProgress(int percent) override { curl.push_back(percent); }
  void onInstallPhase() override { events.push_back("install"); }
  void onStartAndLeave(const std::wstring& lastPackage) override {
    events.push_back("leave");
    leftWith = lastPackage;
    done = true;
  }
  std::vector<std::string> events;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
  std::vector<int> curl;
  std::wstring leftWith;
  bool done = false;
};

}  // namespace testing_support
