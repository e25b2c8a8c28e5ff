// What shortening one demangled name costs, at the lengths a report can
// meet: every frame of every report goes through it. The adversarial names
// are each about 100 KB of one construct the passes have to look into; the
// realistic one is the demangler's spelling of nested standard containers.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "runner/debugging/standard_names.h"

namespace {

constexpr std::size_t kBytes = 100 * 1024;

std::string repeated(std::string_view head, std::string_view middle, std::string_view tail,
                     std::string_view close) {
  const std::size_t times = kBytes / (head.size() + close.size());
  std::string name;
  for (std::size_t i = 0; i < times; ++i) name += head;
  name += middle;
  for (std::size_t i = 0; i < times; ++i) name += close;
  name += tail;
  return name;
}

// std::vector<std::vector<...>> as the demangler spells it, each level with
// its allocator, nested until the name passes `bytes`.
std::string nestedVectors(std::size_t bytes) {
  std::string type =
      "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >";
  while (type.size() < bytes) {
    type = "std::vector<" + type + ", std::allocator<" + type + " > >";
  }
  return "void f<" + type + " >(" + type + " const&)";
}

void shorten(benchmark::State& state, const std::string& name) {
  for (auto _ : state) {
    std::string shortName = runner::platform::shortenStandardNames(name);
    benchmark::DoNotOptimize(shortName);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * name.size()));
}

void BM_NestedTemplates(benchmark::State& state) {
  static const std::string name = repeated("std::vector<", "int", "", ">");
  shorten(state, name);
}
void BM_UnclosedDefaults(benchmark::State& state) {
  static const std::string name = repeated("f<int, std::allocator<", "int", "", "");
  shorten(state, name);
}
void BM_NestedDurations(benchmark::State& state) {
  static const std::string name = repeated("std::chrono::duration<", "long", "", ">");
  shorten(state, name);
}
void BM_NestedLambdas(benchmark::State& state) {
  static const std::string name = repeated("{lambda(", "", "", ")#1}");
  shorten(state, name);
}
void BM_SpacedBrackets(benchmark::State& state) {
  static const std::string name = repeated("a<", "b", "", "> ");
  shorten(state, name);
}
void BM_InlineNamespaces(benchmark::State& state) {
  static const std::string name = repeated("std::__cxx11::", "string", "", "");
  shorten(state, name);
}
void BM_SpacesBeforeParameters(benchmark::State& state) {
  static const std::string name = repeated("a ", "f", "()", "");
  shorten(state, name);
}
void BM_RealisticLongName(benchmark::State& state) {
  static const std::string name = nestedVectors(250 * 1024);
  shorten(state, name);
}
void BM_ShortFrame(benchmark::State& state) {
  static const std::string name =
      "runner::panic(std::__cxx11::basic_string<char, std::char_traits<char>, "
      "std::allocator<char> >)";
  shorten(state, name);
}

BENCHMARK(BM_NestedTemplates);
BENCHMARK(BM_UnclosedDefaults);
BENCHMARK(BM_NestedDurations);
BENCHMARK(BM_NestedLambdas);
BENCHMARK(BM_SpacedBrackets);
BENCHMARK(BM_InlineNamespaces);
BENCHMARK(BM_SpacesBeforeParameters);
BENCHMARK(BM_RealisticLongName);
BENCHMARK(BM_ShortFrame);

}  // namespace

BENCHMARK_MAIN();
