// The fuzz targets' entry functions. Each takes one input as libFuzzer hands it
// over and returns 0; a crash, a sanitizer report or a failed check (abort) is a
// finding. The same functions run under libFuzzer (fuzz/, clang) and in the
// corpus replay of the ordinary test suite (tests/hardening).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvane_fuzz {

using Entry = int (*)(const std::uint8_t* data, std::size_t size);

struct Target {
  const char* name;  // also the corpus folder: fuzz/corpus/<name>/
  Entry entry;
};

int xmlMarkup(const std::uint8_t* data, std::size_t size);
int languageBundle(const std::uint8_t* data, std::size_t size);
int multiLanguageTable(const std::uint8_t* data, std::size_t size);
int catalogue(const std::uint8_t* data, std::size_t size);
int campaignData(const std::uint8_t* data, std::size_t size);
int campaignResult(const std::uint8_t* data, std::size_t size);
int launchParameters(const std::uint8_t* data, std::size_t size);
int shellLink(const std::uint8_t* data, std::size_t size);
int base64(const std::uint8_t* data, std::size_t size);
int commandLine(const std::uint8_t* data, std::size_t size);
int telemetryBody(const std::uint8_t* data, std::size_t size);

inline constexpr Target kTargets[] = {
    {"xml_markup", xmlMarkup},
    {"language_bundle", languageBundle},
    {"multi_language_table", multiLanguageTable},
    {"catalogue", catalogue},
    {"campaign_data", campaignData},
    {"campaign_result", campaignResult},
    {"launch_parameters", launchParameters},
    {"shell_link", shellLink},
    {"base64", base64},
    {"command_line", commandLine},
    {"telemetry_body", telemetryBody},
};

// A machine root for targets that touch files or the log: the one in
// CORVANE_MACHINE when set, else a fresh temporary one made on first use.
void prepareMachine();

// Stops the run with a message when a property does not hold (libFuzzer and the
// replay test both see the abort).
void check(bool condition, const char* what);

// Text from fuzz bytes: UTF-8 as most files are, or raw UTF-16LE code units when the
// first byte is odd, so that unpaired surrogates and odd characters also arrive.
std::wstring wideFromBytes(const std::uint8_t* data, std::size_t size);

}  // namespace corvane_fuzz
