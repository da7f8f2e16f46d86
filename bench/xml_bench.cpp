// bench_xml: parse speed of the installer's XML reader on a 10 MiB skin-like
// document, beside libxml2's reader on the same bytes, and the skin package unpack.
// The BM_XmlHostile* families time hostile shapes (start tags never ended, stray end
// tags, runs of cut references) at growing sizes with a linear fit (BigO, RMS): the
// time per piece must stay flat. Run them alone with --benchmark_filter=Hostile.
//
// Bytes per second are counted on the UTF-8 document for every benchmark, so the
// rates compare directly. Run with --benchmark_repetitions and random interleaving
// (scripts/bench does) so that a busy machine slows every contender alike.
#include <benchmark/benchmark.h>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <cstdio>
#include <memory>
#include <string>

#include "toolkit/toolkit.h"
#include "ui/skin_package.h"
#include "utility/codec.h"
#include "utility/xml_document.h"
#include "utility/xml_markup.h"

namespace {

// A layout document in the style of the skin's layouts, repeated to at least 10 MiB.
const std::string& document() {
  static const std::string text = [] {
    const std::size_t kTarget = 10u << 20;
    std::string doc = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<Window size=\"640,400\" caption=\"0,0,0,40\">\n"
                      "  <Font id=\"0\" name=\"微软雅黑\" size=\"12\" default=\"true\"/>\n";
    char block[2048];
    for (int i = 0; doc.size() < kTarget; ++i) {
      std::snprintf(block, sizeof block,
                    "  <Container name=\"page%d\" bkcolor=\"#FF1C2750\" mouse=\"false\">\n"
                    "    <!-- page %d -->\n"
                    "    <Control name=\"bg%d\" bkimage=\"bg.png\" float=\"true\" pos=\"0,0,640,400\" mouse=\"false\"/>\n"
                    "    <Label name=\"label%d\" text=\"下载进度 %d%% &amp; 安装\" font=\"2\" align=\"center\" "
                    "textcolor=\"#FFE6ECFF\" float=\"true\" pos=\"0,268,640,300\"/>\n"
                    "    <Button name=\"button%d\" text=\"@install_onekey_install\" font=\"3\" float=\"true\" "
                    "pos=\"220,300,420,344\" normalimage=\"common/btn_normal.png\" hotimage=\"common/btn_hot.png\"/>\n"
                    "    <Text name=\"text%d\">Corvane模拟器 &lt;%d&gt; ready</Text>\n"
                    "  </Container>\n",
                    i, i, i, i, i % 100, i, i, i);
      doc += block;
    }
    doc += "</Window>\n";
    return doc;
  }();
  return text;
}

const std::wstring& wideDocument() {
  static const std::wstring text = utility::utf8ToWide(document());
  return text;
}

void setBytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(document().size()));
}

// The one pass of XmlMarkup: element positions only.
void BM_XmlMarkupIndex(benchmark::State& state) {
  const std::wstring& text = wideDocument();
  for (auto _ : state) {
    utility::XmlMarkup markup;
    bool ok = markup.setDoc(text);
    if (!ok) state.SkipWithError("not well formed");
    benchmark::DoNotOptimize(markup.elementCount());
  }
  setBytes(state);
}
BENCHMARK(BM_XmlMarkupIndex)->Unit(benchmark::kMillisecond)->UseRealTime();

// The tree the toolkit builds layouts from: names, decoded attributes and text.
void BM_XmlDocumentLoad(benchmark::State& state) {
  const std::wstring& text = wideDocument();
  for (auto _ : state) {
    utility::XmlDocument doc;
    if (!doc.loadFromString(text)) state.SkipWithError("not well formed");
    benchmark::DoNotOptimize(doc.root());
  }
  setBytes(state);
}
BENCHMARK(BM_XmlDocumentLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same, timing the build only: the tree is freed outside the clock.
void BM_XmlDocumentBuild(benchmark::State& state) {
  const std::wstring& text = wideDocument();
  for (auto _ : state) {
    auto doc = std::make_unique<utility::XmlDocument>();
    if (!doc->loadFromString(text)) state.SkipWithError("not well formed");
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  setBytes(state);
}
BENCHMARK(BM_XmlDocumentBuild)->Unit(benchmark::kMillisecond)->UseRealTime();

// libxml2's tree (xmlReadMemory and xmlFreeDoc), the like-for-like peer of XmlDocument.
void BM_Libxml2Tree(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, "utf-8", 0);
    if (doc == nullptr) state.SkipWithError("libxml2 parse error");
    xmlFreeDoc(doc);
  }
  setBytes(state);
}
BENCHMARK(BM_Libxml2Tree)->Unit(benchmark::kMillisecond)->UseRealTime();

// The UTF-8 to wide conversion that precedes either (skin files are UTF-8).
void BM_Utf8ToWide(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(utility::utf8ToWide(document()));
  setBytes(state);
}
BENCHMARK(BM_Utf8ToWide)->Unit(benchmark::kMillisecond)->UseRealTime();

// libxml2's streaming reader: every node, its name and value, every attribute.
void BM_Libxml2Reader(benchmark::State& state) {
  const std::string& text = document();
  for (auto _ : state) {
    xmlTextReaderPtr reader = xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, "utf-8", 0);
    std::size_t seen = 0;
    int r;
    while ((r = xmlTextReaderRead(reader)) == 1) {
      const xmlChar* name = xmlTextReaderConstName(reader);
      const xmlChar* value = xmlTextReaderConstValue(reader);
      seen += (name ? 1 : 0) + (value ? 1 : 0);
      while (xmlTextReaderMoveToNextAttribute(reader) == 1) {
        benchmark::DoNotOptimize(xmlTextReaderConstName(reader));
        benchmark::DoNotOptimize(xmlTextReaderConstValue(reader));
      }
    }
    if (r != 0) state.SkipWithError("libxml2 parse error");
    xmlFreeTextReader(reader);
    benchmark::DoNotOptimize(seen);
  }
  setBytes(state);
}
BENCHMARK(BM_Libxml2Reader)->Unit(benchmark::kMillisecond)->UseRealTime();

std::wstring repeat(const wchar_t* piece, std::int64_t times) {
  std::wstring out;
  for (std::int64_t i = 0; i < times; ++i) out += piece;
  return out;
}

std::wstring unendedNesting(std::int64_t n) { return repeat(L"<a>", n); }
std::wstring unendedWithChildren(std::int64_t n) { return repeat(L"<a><b/>", n); }
std::wstring oneEndTagClosesAll(std::int64_t n) { return L"<r>" + repeat(L"<a>", n) + L"</r>"; }
std::wstring strayEndTags(std::int64_t n) { return L"<r>" + repeat(L"<a>", n) + repeat(L"</b>", n) + L"</r>"; }
std::wstring endedNesting(std::int64_t n) { return repeat(L"<a>", n) + repeat(L"</a>", n); }
std::wstring cutReferences(std::int64_t n) { return L"<a v='" + repeat(L"&#", n) + L"'>" + repeat(L"&#", n) + L"</a>"; }

// setDoc, then every element's name, attributes and text as the tree builder reads them.
void BM_XmlHostile(benchmark::State& state, std::wstring (*make)(std::int64_t)) {
  const std::wstring text = make(state.range(0));
  for (auto _ : state) {
    utility::XmlMarkup markup;
    markup.setDoc(text);
    while (markup.findElem()) {
      benchmark::DoNotOptimize(markup.getAttribs());
      benchmark::DoNotOptimize(markup.getData());
    }
    benchmark::DoNotOptimize(markup.elementCount());
  }
  state.SetComplexityN(state.range(0));
  state.counters["characters"] = static_cast<double>(text.size());
}
#define XML_HOSTILE(name, make)                                                                          \
  BENCHMARK_CAPTURE(BM_XmlHostile, name, make)                                                           \
      ->Arg(25000)->Arg(50000)->Arg(100000)->Arg(200000)->Complexity(benchmark::oN)                       \
      ->Unit(benchmark::kMillisecond)->UseRealTime()
XML_HOSTILE(unended_nesting, unendedNesting);
XML_HOSTILE(unended_with_children, unendedWithChildren);
XML_HOSTILE(one_end_tag_closes_all, oneEndTagClosesAll);
XML_HOSTILE(stray_end_tags, strayEndTags);
XML_HOSTILE(ended_nesting, endedNesting);
XML_HOSTILE(cut_references, cutReferences);

// The linked skin package unpacked into memory, as at start-up.
void BM_SkinUnpack(benchmark::State& state) {
  for (auto _ : state) {
    if (!toolkit::LoadSkinArchive(skinPackageData(), skinPackageSize())) state.SkipWithError("skin package unreadable");
  }
  state.counters["package_bytes"] = static_cast<double>(skinPackageSize());
}
BENCHMARK(BM_SkinUnpack)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  xmlInitParser();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::AddCustomContext("document_bytes", std::to_string(document().size()));
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  xmlCleanupParser();
  return 0;
}
