/*
 * Ties each option name to a field of RunOptions and lets the field's type pick the code that
 * reads and prints it. A constant table, sorted by name, holds a pointer to member for every
 * option; findOption bisects it, and the Option it returns is what the setting and printing
 * functions take. Those visit the pointer, and overload resolution on the field's type chooses
 * among the small parseInto and valueText functions. The table has static storage, so spans and
 * pointers into it stay valid for the whole run.
 */
#include "runner/cli/option_table.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "runner/cli/option_values.h"
#include "runner/text/duration_format.h"

namespace runner {
namespace {

// Option::kind() casts the variant's index straight to OptionKind, so enumerators and alternatives
// must stand in the same order. The checks pin the first and the last; those between are kept in
// step by hand.
static_assert(
    std::is_same_v<
        std::variant_alternative_t<static_cast<std::size_t>(OptionKind::kSwitch), OptionField>,
        bool RunOptions::*>);
// As the last enumerator, kBenchTime shifts when a kind is inserted before it on one side only, so
// an addition to just the enum or just the variant stops the build here.
static_assert(
    std::is_same_v<
        std::variant_alternative_t<static_cast<std::size_t>(OptionKind::kBenchTime), OptionField>,
        BenchTime RunOptions::*>);

// A new row needs the size raised as well. With a size too large, the spare rows would have empty
// names after "test.v", which the order check below rejects at compile time.
constexpr std::array<Option, 24> kOptions = {{
    {"test.bench", "run only benchmarks matching `regexp`", &RunOptions::bench},
    {"test.benchmem", "print memory allocations for benchmarks", &RunOptions::benchmem},
    {"test.benchtime", "run each benchmark for duration `d`", &RunOptions::benchtime},
    {"test.blockprofile", "write a profile of where threads waited to `file`",
     &RunOptions::blockprofile},
    {"test.blockprofilerate",
     "set blocking profile `rate` (see the profiler's blocking sampling rate)",
     &RunOptions::blockprofilerate},
    {"test.count", "run tests and benchmarks `n` times", &RunOptions::count},
    {"test.coverprofile", "write a coverage profile to `file`", &RunOptions::coverprofile},
    {"test.cpu", "comma-separated `list` of cpu counts to run each test with", &RunOptions::cpu},
    {"test.cpuprofile", "write a cpu profile to `file`", &RunOptions::cpuprofile},
    {"test.failfast", "do not start new tests after the first test failure", &RunOptions::failfast},
    {"test.list", "list tests, examples, and benchmarks matching `regexp` then exit",
     &RunOptions::list},
    {"test.memprofile", "write an allocation profile to `file`", &RunOptions::memprofile},
    {"test.memprofilerate",
     "set memory allocation profiling `rate` (see the profiler's allocation sampling interval)",
     &RunOptions::memprofilerate},
    {"test.mutexprofile", "write a mutex contention profile to the named file after execution",
     &RunOptions::mutexprofile},
    {"test.mutexprofilefraction",
     "if >= 0, sets the fraction of mutex contention events that are sampled",
     &RunOptions::mutexprofilefraction},
    {"test.outputdir", "write profiles to `dir`", &RunOptions::outputdir},
    {"test.paniconexit0", "turn a request to exit with status 0 into a crash",
     &RunOptions::paniconexit0},
    {"test.parallel", "run at most `n` tests in parallel", &RunOptions::parallel},
    {"test.run", "run only tests and examples matching `regexp`", &RunOptions::run},
    {"test.short", "run smaller test suite to save time", &RunOptions::short_},
    {"test.testlogfile",
     "write test action log to `file` (for use only by the build tool that drives this binary)",
     &RunOptions::testlogfile},
    {"test.timeout", "panic test binary after duration `d` (default 0, timeout disabled)",
     &RunOptions::timeout},
    {"test.trace", "write an execution trace to `file`", &RunOptions::trace},
    {"test.v", "verbose: print additional output", &RunOptions::v},
}};

// Lookup bisects and the usage listing walks the table as it stands, so both
// rely on this order.
static_assert(std::is_sorted(kOptions.begin(), kOptions.end(),
                             [](const Option& a, const Option& b) { return a.name < b.name; }));

// One name for all parsers lets the generic lambda in setOptionValue call the right one by the
// type of the output pointer. A new alternative in OptionField needs an overload here and one of
// valueText, or the visits do not compile.
bool parseInto(std::string_view text, bool* out, std::string* reason) {
  return parseSwitch(text, out, reason);
}
bool parseInto(std::string_view text, std::int64_t* out, std::string* reason) {
  return parseInt64(text, out, reason);
}
bool parseInto(std::string_view text, std::uint64_t* out, std::string* reason) {
  return parseUint64(text, out, reason);
}
bool parseInto(std::string_view text, std::chrono::nanoseconds* out, std::string* reason) {
  return parseDuration(text, out, reason);
}
bool parseInto(std::string_view text, BenchTime* out, std::string* reason) {
  return parseBenchTime(text, out, reason);
}
// Any text is accepted, the empty one too, so no reason is ever set.
bool parseInto(std::string_view text, std::string* out, std::string*) {
  out->assign(text);
  return true;
}

std::string valueText(bool value) { return value ? "true" : "false"; }
std::string valueText(std::int64_t value) { return std::to_string(value); }
std::string valueText(std::uint64_t value) { return std::to_string(value); }
std::string valueText(std::chrono::nanoseconds value) { return formatCompactDuration(value); }
std::string valueText(const std::string& value) { return value; }
// isCount decides which member counts: {true, 100, 0} prints as "100x", and the duration is
// ignored.
std::string valueText(const BenchTime& value) {
  if (value.isCount) return std::to_string(value.count) + "x";
  return formatCompactDuration(value.duration);
}

// Value-initialisation is the zero value for every kind but the benchmark
// time, whose struct starts at one second.
template <typename T>
T zeroValue() {
  return T{};
}
template <>
BenchTime zeroValue<BenchTime>() {
  // With one second here instead, holdsZeroValue would take a one-second default for zero and the
  // usage listing would leave it out.
  return BenchTime{false, 0, std::chrono::nanoseconds(0)};
}

}  // namespace

std::span<const Option> optionTable() { return kOptions; }

const Option* findOption(std::string_view name) {
  const auto it = std::lower_bound(kOptions.begin(), kOptions.end(), name,
                                   [](const Option& o, std::string_view n) { return o.name < n; });
  // The bisection gives the first name not below the wanted one, which need not be equal: "test.c"
  // lands on "test.count" and is refused, so prefixes do not match. "test.w" lands on the end,
  // which must be ruled out before the name is read.
  if (it == kOptions.end() || it->name != name) return nullptr;
  return &*it;
}

bool setOptionValue(const Option& option, std::string_view text, RunOptions* options,
                    std::string* reason) {
  return std::visit(
      [&](auto field) {
        // Parsing into a copy keeps *options unchanged on failure even for a
        // parser that writes part of its result before it gives up.
        auto parsed = options->*field;
        // `auto` drops the reference, so &parsed is a plain pointer to the field's type and
        // selects the matching parseInto.
        if (!parseInto(text, &parsed, reason)) return false;
        options->*field = std::move(parsed);
        return true;
      },
      option.field);
}

std::string optionValueText(const Option& option, const RunOptions& options) {
  return std::visit([&](auto field) { return valueText(options.*field); }, option.field);
}

bool holdsZeroValue(const Option& option, const RunOptions& options) {
  return std::visit(
      [&](auto field) {
        using Value = std::remove_cvref_t<decltype(options.*field)>;
        // Comparing printed forms spares BenchTime an equality operator. The const reference is
        // stripped from the type first, so that BenchTime reaches its own zeroValue
        // specialisation.
        return valueText(options.*field) == valueText(zeroValue<Value>());
      },
      option.field);
}

// The result views either the option's help text or a literal, so it lives as long as the help
// text does. "run each benchmark for duration `d`" gives "d".
std::string_view argumentWord(const Option& option) {
  const std::size_t open = option.help.find('`');
  if (open != std::string_view::npos) {
    const std::size_t close = option.help.find('`', open + 1);
    // A lone back-quote does not count as a pair and falls through to the word for the kind.
    if (close != std::string_view::npos) return option.help.substr(open + 1, close - open - 1);
  }
  switch (option.kind()) {
    case OptionKind::kSwitch:
      return "";
    case OptionKind::kInteger:
      return "int";
    case OptionKind::kUnsigned:
      return "uint";
    case OptionKind::kDuration:
      return "duration";
    case OptionKind::kText:
      return "string";
    case OptionKind::kBenchTime:
      return "value";
  }
  // Reached only for a value that is no enumerator. The switch has no default, so compilers can
  // warn about a kind added without a word.
  return "value";
}

}  // namespace runner
