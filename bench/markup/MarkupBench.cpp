// Parse throughput and check-report building: MarkupDocument against pugixml on generated
// check lists of 1,000, 10,000 and 100,000 files.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include <pugixml.hpp>

#include "markup/MarkupDocument.h"

namespace {

// A check list as the server sends it: <root><hashlist><file>DATA\...\name.ini</file>...
struct CheckList {
  // The whole document text, built once per file count.
  std::string text;
  std::vector<std::string> hashes;  // one 32-digit fingerprint per file
};

// Builds the list for a file count on the first call and returns the cached copy on later calls,
// so every benchmark with the same argument works on identical bytes; the fixed seed gives the
// same text in every process.
const CheckList& MakeCheckList(int files) {
  static std::vector<std::pair<int, CheckList>> cache;
  for (const auto& [n, list] : cache) {
    if (n == files) return list;
  }
  // Files take the folders in turn by index, so file 7 lands in EQUIPMENT.
  static const char* folders[] = {"EXE", "EQUIPMENT", "SHIPS", "UNIVERSE\\SYSTEMS\\LI01", "SOLAR", "MISSIONS"};
  CheckList list;
  list.text = "<?xml version=\"1.0\"?>\n<root><hashlist>\n";
  std::uint32_t state = 12345;
  for (int i = 0; i < files; ++i) {
    char line[160];
    // The name suffix reads the generator before this file's hash advances it: the first file
    // takes 12345 % 977 = 621, giving DATA\EXE\item_00000_621.ini.
    std::snprintf(line, sizeof line, "<file>DATA\\%s\\item_%05d_%u.ini</file>\n", folders[i % 6], i, state % 977);
    list.text += line;
    char hash[33];
    for (int k = 0; k < 32; ++k) {
      // Linear congruential step; bits 16 to 19 of each new state pick one hex digit, 32 steps per
      // hash.
      state = state * 1103515245u + 12345u;
      hash[k] = "0123456789abcdef"[(state >> 16) & 15];
    }
    hash[32] = '\0';
    list.hashes.emplace_back(hash);
  }
  list.text += "</hashlist></root>\n";
  cache.emplace_back(files, std::move(list));
  return cache.back().second;
}

// One document object takes the text again on every iteration; throughput is the text length times
// the iterations.
void MarkupParse(benchmark::State& state) {
  const CheckList& list = MakeCheckList(static_cast<int>(state.range(0)));
  dockgate::MarkupDocument doc;
  for (auto _ : state) {
    benchmark::DoNotOptimize(doc.SetText(list.text.c_str()));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * list.text.size()));
}

// load_buffer copies the buffer before parsing, so the copy is part of the timed work.
void PugixmlParse(benchmark::State& state) {
  const CheckList& list = MakeCheckList(static_cast<int>(state.range(0)));
  pugi::xml_document doc;
  for (auto _ : state) {
    benchmark::DoNotOptimize(doc.load_buffer(list.text.data(), list.text.size()).status);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * list.text.size()));
}

// Does the work of a check run's step 5: a hash on every file in list order, then loaderver on the
// hashlist element after leaving it, then the whole text; items are files, and report_bytes is the
// last report's size.
void MarkupReport(benchmark::State& state) {
  const CheckList& list = MakeCheckList(static_cast<int>(state.range(0)));
  dockgate::MarkupDocument doc;
  std::size_t size = 0;
  for (auto _ : state) {
    doc.SetText(list.text.c_str());
    doc.FindChildElement("hashlist");
    doc.EnterElement();
    std::size_t i = 0;
    while (doc.FindChildElement("file")) doc.SetChildAttribute("hash", list.hashes[i++].c_str());
    doc.LeaveElement();
    doc.SetChildAttribute("loaderver", "1.04");
    std::string report = doc.GetText();
    size = report.size();
    benchmark::DoNotOptimize(report.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["report_bytes"] = static_cast<double>(size);
}

// Gathers pugixml's serialised output into one string.
struct StringWriter : pugi::xml_writer {
  std::string out;
  void write(const void* data, std::size_t size) override { out.append(static_cast<const char*>(data), size); }
};

// The pugixml counterpart of MarkupReport; format_raw writes without added indentation or line
// breaks.
void PugixmlReport(benchmark::State& state) {
  const CheckList& list = MakeCheckList(static_cast<int>(state.range(0)));
  pugi::xml_document doc;
  std::size_t size = 0;
  for (auto _ : state) {
    doc.load_buffer(list.text.data(), list.text.size());
    pugi::xml_node hashlist = doc.child("root").child("hashlist");
    std::size_t i = 0;
    for (pugi::xml_node file = hashlist.child("file"); file; file = file.next_sibling("file")) {
      file.append_attribute("hash").set_value(list.hashes[i++].c_str());
    }
    hashlist.append_attribute("loaderver").set_value("1.04");
    StringWriter writer;
    doc.save(writer, "", pugi::format_raw);
    size = writer.out.size();
    benchmark::DoNotOptimize(writer.out.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["report_bytes"] = static_cast<double>(size);
}

}  // namespace

BENCHMARK(MarkupParse)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(PugixmlParse)->Arg(1000)->Arg(10000)->Arg(100000);
BENCHMARK(MarkupReport)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(PugixmlReport)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
