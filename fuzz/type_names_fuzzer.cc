// Fuzz target for the short names of reports (shortenStandardNames). The
// input is a list of choices for a small grammar of C++ types and names;
// each production gives the demangler's long spelling of what it builds and
// the short form the header promises, so that
//  - the long spelling shortens to the short form;
//  - the short form shortens to itself;
//  - a long name (64 KB and more, by nesting or by many parameters) takes
//    little time: under half a second of this thread's CPU time for what a
//    linear pass does in milliseconds.
//
// Input: a first byte that picks the name's shape (a type alone, a
// function, an instance of a function template with its return type, a
// conversion operator, a lambda's call operator) and whether it is grown
// long, then the choices of the types in it.

#include <time.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "fuzz/fuzz_input.h"
#include "runner/debugging/standard_names.h"

namespace {

struct Spelling {
  std::string full;   // as the demangler writes it
  std::string brief;  // as shortenStandardNames promises it
};

// The demangler closes a list with " >" after another '>' and with ">"
// otherwise.
std::string closeList(const std::string& full) { return full.back() == '>' ? " >" : ">"; }

constexpr std::string_view kBuiltins[] = {
    "int",    "unsigned int",   "long",  "unsigned long", "long long",     "unsigned long long",
    "short",  "unsigned short", "char",  "signed char",   "unsigned char", "bool",
    "double", "long double",    "float", "wchar_t",
};

class Grammar {
 public:
  explicit Grammar(fuzz::Choices* choices) : in_(*choices) {}

  Spelling type(int depth) {
    // Cases below kLeaves hold no other type.
    static constexpr std::size_t kLeaves = 4;
    const std::size_t choice = in_.below(depth >= kMaxDepth ? kLeaves : 16);
    switch (choice) {
      case 0:
        return same(std::string(kBuiltins[in_.below(std::size(kBuiltins))]));
      case 1:
        return same(in_.below(2) == 0 ? "ns::Foo" : "ns::(anonymous namespace)::Bar");
      case 2:
        return {"std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >",
                "std::string"};
      case 3:
        return {"std::basic_string_view<char, std::char_traits<char> >", "std::string_view"};
      case 4:
        return sequence(depth, in_.below(2) == 0 ? "std::vector" : "std::deque");
      case 5:
        return map(depth);
      case 6:
        return uniquePtr(depth);
      case 7:
        return duration();
      case 8:
        return span(depth);
      case 9:
        return function(depth);
      case 10:
        return userTemplate(depth);
      case 11: {
        Spelling pointee = type(depth + 1);
        return {pointee.full + " const*", pointee.brief + " const*"};
      }
      case 12:
        return {
            "std::__cxx11::basic_string<wchar_t, std::char_traits<wchar_t>, "
            "std::allocator<wchar_t> >",
            "std::basic_string<wchar_t>"};
      case 13:
        return set(depth);
      default:
        return same(std::string(kBuiltins[in_.below(std::size(kBuiltins))]));
    }
  }

  // A parameter list's inside, "A, B".
  Spelling parameters(int depth, std::size_t count) {
    Spelling list;
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) {
        list.full += ", ";
        list.brief += ", ";
      }
      const Spelling one = type(depth);
      list.full += one.full;
      list.brief += one.brief;
    }
    return list;
  }

 private:
  // Deep enough for every production to meet every other, shallow enough
  // that a map of maps stays short of the long names' length.
  static constexpr int kMaxDepth = 4;

  static Spelling same(std::string text) { return {text, text}; }

  // `name<args...>` where the trailing `defaults` of `args` are the
  // template's defaults and go from the short form.
  static Spelling instance(std::string_view name, const Spelling* args, std::size_t count,
                           std::size_t kept) {
    Spelling s{std::string(name) + "<", std::string(name) + "<"};
    for (std::size_t i = 0; i < count; ++i) {
      if (i > 0) s.full += ", ";
      s.full += args[i].full;
    }
    for (std::size_t i = 0; i < kept; ++i) {
      if (i > 0) s.brief += ", ";
      s.brief += args[i].brief;
    }
    s.full += closeList(s.full);
    s.brief += ">";
    return s;
  }

  // The template's default, or another argument that is not it.
  Spelling defaultOr(const Spelling& theDefault, int depth, std::string_view wrapper,
                     bool* isDefault) {
    switch (in_.below(3)) {
      case 0:
        *isDefault = true;
        return theDefault;
      case 1: {
        *isDefault = false;
        Spelling other = wrapped("ns::Pool", type(depth + 1));
        return other;
      }
      default: {
        Spelling inner = type(depth + 1);
        Spelling other = wrapped(wrapper, inner);
        *isDefault = other.brief == theDefault.brief;
        return other;
      }
    }
  }

  static Spelling wrapped(std::string_view name, const Spelling& arg) {
    return instance(name, &arg, 1, 1);
  }

  // How many of `count` arguments stay, when `defaults[i]` says whether
  // argument i is its default: the trailing defaults go.
  static std::size_t keptOf(const bool* defaults, std::size_t count) {
    std::size_t kept = count;
    while (kept > 1 && defaults[kept - 1]) --kept;
    return kept;
  }

  Spelling sequence(int depth, std::string_view name) {
    Spelling args[2] = {type(depth + 1), {}};
    bool defaults[2] = {false, false};
    std::size_t count = 1 + in_.below(2);
    if (count == 1) return instance(name, args, 1, 1);
    args[1] = defaultOr(wrapped("std::allocator", args[0]), depth, "std::allocator", &defaults[1]);
    return instance(name, args, count, keptOf(defaults, count));
  }

  Spelling set(int depth) {
    Spelling args[3] = {type(depth + 1), {}, {}};
    bool defaults[3] = {false, false, false};
    args[1] = defaultOr(wrapped("std::less", args[0]), depth, "std::less", &defaults[1]);
    args[2] = defaultOr(wrapped("std::allocator", args[0]), depth, "std::allocator", &defaults[2]);
    return instance("std::set", args, 3, keptOf(defaults, 3));
  }

  Spelling map(int depth) {
    Spelling args[4] = {type(depth + 1), type(depth + 1), {}, {}};
    bool defaults[4] = {false, false, false, false};
    args[2] = defaultOr(wrapped("std::less", args[0]), depth, "std::less", &defaults[2]);
    const Spelling pair{
        "std::pair<" + args[0].full + " const, " + args[1].full + closeList(args[1].full),
        "std::pair<" + args[0].brief + " const, " + args[1].brief + ">"};
    args[3] = defaultOr(wrapped("std::allocator", pair), depth, "std::allocator", &defaults[3]);
    return instance("std::map", args, 4, keptOf(defaults, 4));
  }

  Spelling uniquePtr(int depth) {
    Spelling args[2] = {type(depth + 1), {}};
    bool defaults[2] = {false, false};
    args[1] = defaultOr(wrapped("std::default_delete", args[0]), depth, "std::default_delete",
                        &defaults[1]);
    return instance("std::unique_ptr", args, 2, keptOf(defaults, 2));
  }

  Spelling duration() {
    static constexpr struct {
      std::string_view ratio;
      std::string_view name;
    } kRatios[] = {
        {"1l, 1000000000l", "std::chrono::nanoseconds"},
        {"1l, 1000000l", "std::chrono::microseconds"},
        {"1l, 1000l", "std::chrono::milliseconds"},
        {"1l, 1l", "std::chrono::seconds"},
        {"60l, 1l", "std::chrono::minutes"},
        {"3600l, 1l", "std::chrono::hours"},
        {"1l, 7l", {}},
    };
    const auto& r = kRatios[in_.below(std::size(kRatios))];
    const bool counted = in_.below(4) != 0;
    const std::string rep = counted ? "long" : "double";
    const std::string full =
        "std::chrono::duration<" + rep + ", std::ratio<" + std::string(r.ratio) + "> >";
    if (counted && !r.name.empty()) return {full, std::string(r.name)};
    return {full, "std::chrono::duration<" + rep + ", std::ratio<" + std::string(r.ratio) + ">>"};
  }

  Spelling span(int depth) {
    const Spelling element = type(depth + 1);
    if (in_.below(2) == 0) {
      return {"std::span<" + element.full + ", 18446744073709551615ul>",
              "std::span<" + element.brief + ">"};
    }
    return {"std::span<" + element.full + ", 3ul>", "std::span<" + element.brief + ", 3ul>"};
  }

  Spelling function(int depth) {
    const Spelling result = type(depth + 1);
    const Spelling params = parameters(depth + 1, in_.below(3));
    return {"std::function<" + result.full + " (" + params.full + ")>",
            "std::function<" + result.brief + "(" + params.brief + ")>"};
  }

  // A template of the program's own keeps every argument, even one that
  // spells a standard default.
  Spelling userTemplate(int depth) {
    Spelling args[3] = {type(depth + 1), {}, {}};
    const Spelling less = wrapped("std::less", args[0]);
    const Spelling allocator = wrapped("std::allocator", args[0]);
    args[1] = in_.below(2) == 0 ? less : allocator;
    args[2] = in_.below(2) == 0 ? allocator : type(depth + 1);
    return instance("ns::Table", args, 3, 3);
  }

  fuzz::Choices& in_;
};

// The shapes a frame's or a thrown value's name takes.
Spelling name(Grammar& grammar, fuzz::Choices& in, std::size_t shape) {
  switch (shape) {
    case 0:
      return grammar.type(0);
    case 1: {
      const Spelling params = grammar.parameters(1, in.below(4));
      const std::string qualifier = in.below(2) == 0 ? " const" : "";
      return {"ns::run(" + params.full + ")" + qualifier,
              "ns::run(" + params.brief + ")" + qualifier};
    }
    case 2: {
      const Spelling result = grammar.type(1);
      const Spelling argument = grammar.type(1);
      const Spelling params = grammar.parameters(1, in.below(3));
      return {result.full + " ns::make<" + argument.full + closeList(argument.full) + "(" +
                  params.full + ")",
              "ns::make<" + argument.brief + ">(" + params.brief + ")"};
    }
    case 3: {
      const Spelling target = grammar.type(1);
      return {"ns::Foo::operator " + target.full + "() const",
              "ns::Foo::operator " + target.brief + "() const"};
    }
    default: {
      const Spelling outer = grammar.parameters(1, in.below(3));
      const Spelling inner = grammar.parameters(1, in.below(3));
      return {"ns::run(" + outer.full + ")::{lambda(" + inner.full + ")#" +
                  std::to_string(1 + in.below(9)) + "}::operator()() const",
              "ns::run(" + outer.brief + ")::{lambda(" + inner.brief + ")}::operator()() const"};
    }
  }
}

constexpr std::size_t kLongName = 64 * 1024;
// A linear pass over a long name takes a few milliseconds even in this
// sanitized build, and a quadratic one seconds. The bound is on this
// thread's CPU time, which a loaded machine does not stretch.
constexpr double kLongNameSeconds = 0.5;

// `s` nested in std::vector until its long spelling passes kLongName; each
// level spells its element twice, in the vector and in its allocator.
Spelling grownByNesting(Spelling s) {
  while (s.full.size() < kLongName) {
    s = {"std::vector<" + s.full + ", std::allocator<" + s.full + closeList(s.full) + " >",
         "std::vector<" + s.brief + ">"};
  }
  return s;
}

// `s` nested in a template of the program's own until its long spelling
// passes kLongName: thousands of lists that close together.
Spelling grownByBoxes(Spelling s) {
  std::size_t levels = 0;
  std::string full;
  while (full.size() + s.full.size() < kLongName) {
    full += "ns::Box<";
    ++levels;
  }
  std::string brief;
  for (std::size_t i = 0; i < levels; ++i) brief += "ns::Box<";
  full += s.full;
  brief += s.brief;
  for (std::size_t i = 0; i < levels; ++i) {
    full += closeList(full);
    brief += '>';
  }
  return {std::move(full), std::move(brief)};
}

// A function whose parameter list repeats `s` until the name passes
// kLongName.
Spelling grownByParameters(const Spelling& s) {
  Spelling f{"ns::run(" + s.full, "ns::run(" + s.brief};
  while (f.full.size() < kLongName) {
    f.full += ", " + s.full;
    f.brief += ", " + s.brief;
  }
  f.full += ")";
  f.brief += ")";
  return f;
}

double threadSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Shows where `got` and `want` part, with some text before, for a name of
// any length.
void check(std::string_view got, std::string_view want, std::string_view full) {
  if (got == want) return;
  std::size_t same = 0;
  while (same < got.size() && same < want.size() && got[same] == want[same]) ++same;
  const std::size_t from = same > 80 ? same - 80 : 0;
  std::fprintf(stderr, "long: %.*s\nwant: ...%.*s\ngot:  ...%.*s\n",
               static_cast<int>(std::min<std::size_t>(full.size(), 400)), full.data(),
               static_cast<int>(std::min<std::size_t>(want.size() - from, 200)), want.data() + from,
               static_cast<int>(std::min<std::size_t>(got.size() - from, 200)), got.data() + from);
  SHARDING_FUZZ_CHECK(got == want);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::Choices in(data, size);
  const std::size_t first = in.below(256);
  Grammar grammar(&in);
  Spelling s = name(grammar, in, first % 5);
  const std::size_t growth = (first / 5) % 8;
  // Only a type grows: nested in vectors or in a template of the program's
  // own, or repeated as parameters.
  if (first % 5 == 0 && growth == 1) s = grownByNesting(s);
  if (first % 5 == 0 && growth == 2) s = grownByParameters(s);
  if (first % 5 == 0 && growth == 3) s = grownByBoxes(s);

  const double start = threadSeconds();
  const std::string shortName = runner::platform::shortenStandardNames(s.full);
  const double seconds = threadSeconds() - start;
  check(shortName, s.brief, s.full);
  check(runner::platform::shortenStandardNames(s.brief), s.brief, s.brief);
  if (s.full.size() >= kLongName) SHARDING_FUZZ_CHECK(seconds < kLongNameSeconds);
  return 0;
}
