// One pass over the name with a stack of open brackets. An argument list is
// judged when its '>' comes, by which time its arguments are already in
// their short form and sit at the end of the output, so dropping trailing
// ones is a truncation and no text is moved twice.

#include "runner/debugging/internal/template_arguments.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "runner/debugging/internal/name_text.h"

namespace runner::platform::standard_names_internal {
namespace {

// Which arguments of a standard template have defaults, and what they are.
enum class Kind {
  kSequence,       // T, allocator<T>
  kSet,            // K, less<K>, allocator<K>
  kMap,            // K, V, less<K>, allocator<pair<K const, V>>
  kUnorderedSet,   // K, hash<K>, equal_to<K>, allocator<K>
  kUnorderedMap,   // K, V, hash<K>, equal_to<K>, allocator<pair<K const, V>>
  kUniquePtr,      // T, default_delete<T>
  kAdapter,        // T, deque<T>
  kPriorityQueue,  // T, vector<T>, less<T>
  kCharacters,     // C, char_traits<C>
  kAllocated,      // C, char_traits<C>, allocator<C>
  kDuration,
  kSpan,
};

struct Template {
  std::string_view name;
  Kind kind;
  // The typedef name of the instance for char, if there is one.
  std::string_view ofChar;
};

constexpr Template kTemplates[] = {
    {"std::vector", Kind::kSequence, {}},
    {"std::deque", Kind::kSequence, {}},
    {"std::list", Kind::kSequence, {}},
    {"std::forward_list", Kind::kSequence, {}},
    {"std::set", Kind::kSet, {}},
    {"std::multiset", Kind::kSet, {}},
    {"std::map", Kind::kMap, {}},
    {"std::multimap", Kind::kMap, {}},
    {"std::unordered_set", Kind::kUnorderedSet, {}},
    {"std::unordered_multiset", Kind::kUnorderedSet, {}},
    {"std::unordered_map", Kind::kUnorderedMap, {}},
    {"std::unordered_multimap", Kind::kUnorderedMap, {}},
    {"std::unique_ptr", Kind::kUniquePtr, {}},
    {"std::stack", Kind::kAdapter, {}},
    {"std::queue", Kind::kAdapter, {}},
    {"std::priority_queue", Kind::kPriorityQueue, {}},
    {"std::basic_string", Kind::kAllocated, "std::string"},
    {"std::basic_string_view", Kind::kCharacters, "std::string_view"},
    {"std::basic_ostream", Kind::kCharacters, "std::ostream"},
    {"std::basic_istream", Kind::kCharacters, "std::istream"},
    {"std::basic_iostream", Kind::kCharacters, "std::iostream"},
    {"std::basic_ostringstream", Kind::kAllocated, "std::ostringstream"},
    {"std::basic_istringstream", Kind::kAllocated, "std::istringstream"},
    {"std::basic_stringstream", Kind::kAllocated, "std::stringstream"},
    {"std::basic_stringbuf", Kind::kAllocated, "std::stringbuf"},
    {"std::basic_ofstream", Kind::kCharacters, "std::ofstream"},
    {"std::basic_ifstream", Kind::kCharacters, "std::ifstream"},
    {"std::basic_fstream", Kind::kCharacters, "std::fstream"},
    {"std::basic_filebuf", Kind::kCharacters, "std::filebuf"},
    {"std::basic_streambuf", Kind::kCharacters, "std::streambuf"},
    {"std::basic_ios", Kind::kCharacters, "std::ios"},
    {"std::chrono::duration", Kind::kDuration, {}},
    {"std::span", Kind::kSpan, {}},
};

// The standard template whose name ends `text`, or null.
const Template* templateBefore(std::string_view text) {
  // The qualified name that ends `text`, as far back as the longest in the
  // table reaches: most lists belong to no standard template, and this
  // tells them apart without trying every name.
  static constexpr std::size_t kLongest = 24;
  std::size_t start = text.size();
  while (start > 0 && text.size() - start <= kLongest &&
         (isIdentifierChar(text[start - 1]) || text[start - 1] == ':')) {
    --start;
  }
  const std::string_view name = text.substr(start);
  if (!name.starts_with("std::")) return nullptr;
  for (const Template& t : kTemplates) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

// Whether `text` is the concatenation of `parts`.
bool spells(std::string_view text, std::initializer_list<std::string_view> parts) {
  for (std::string_view part : parts) {
    if (text.substr(0, part.size()) != part) return false;
    text.remove_prefix(part.size());
  }
  return text.empty();
}

bool isPairAllocator(std::string_view text, std::string_view key, std::string_view value) {
  // The demangler writes "K const", the debug information "const K".
  return spells(text, {"std::allocator<std::pair<", key, " const, ", value, ">>"}) ||
         spells(text, {"std::allocator<std::pair<const ", key, ", ", value, ">>"});
}

// Whether argument `j` of `kind` is its default, given the arguments before
// it.
bool isDefault(Kind kind, const std::vector<std::string_view>& args, std::size_t j) {
  const std::string_view a = args[j];
  switch (kind) {
    case Kind::kSequence:
      return j == 1 && spells(a, {"std::allocator<", args[0], ">"});
    case Kind::kSet:
      return (j == 1 && spells(a, {"std::less<", args[0], ">"})) ||
             (j == 2 && spells(a, {"std::allocator<", args[0], ">"}));
    case Kind::kMap:
      return (j == 2 && spells(a, {"std::less<", args[0], ">"})) ||
             (j == 3 && isPairAllocator(a, args[0], args[1]));
    case Kind::kUnorderedSet:
      return (j == 1 && spells(a, {"std::hash<", args[0], ">"})) ||
             (j == 2 && spells(a, {"std::equal_to<", args[0], ">"})) ||
             (j == 3 && spells(a, {"std::allocator<", args[0], ">"}));
    case Kind::kUnorderedMap:
      return (j == 2 && spells(a, {"std::hash<", args[0], ">"})) ||
             (j == 3 && spells(a, {"std::equal_to<", args[0], ">"})) ||
             (j == 4 && isPairAllocator(a, args[0], args[1]));
    case Kind::kUniquePtr:
      return j == 1 && spells(a, {"std::default_delete<", args[0], ">"});
    case Kind::kAdapter:
      return j == 1 && spells(a, {"std::deque<", args[0], ">"});
    case Kind::kPriorityQueue:
      return (j == 1 && spells(a, {"std::vector<", args[0], ">"})) ||
             (j == 2 && spells(a, {"std::less<", args[0], ">"}));
    case Kind::kCharacters:
      return j == 1 && spells(a, {"std::char_traits<", args[0], ">"});
    case Kind::kAllocated:
      return (j == 1 && spells(a, {"std::char_traits<", args[0], ">"})) ||
             (j == 2 && spells(a, {"std::allocator<", args[0], ">"}));
    case Kind::kSpan:
      return j == 1 && (a == "18446744073709551615ul" || a == "18446744073709551615");
    case Kind::kDuration:
      return false;
  }
  return false;
}

// A number as the demangler or the debug information writes it (1l, 1, 1L);
// -1 when `text` is not one.
long long readNumber(std::string_view text) {
  while (!text.empty() && (text.back() == 'l' || text.back() == 'L')) text.remove_suffix(1);
  if (text.empty()) return -1;
  long long value = 0;
  for (char c : text) {
    if (c < '0' || c > '9' || value > 1'000'000'000'000) return -1;
    value = value * 10 + (c - '0');
  }
  return value;
}

// The name of the standard duration with these arguments, or empty.
std::string_view durationName(const std::vector<std::string_view>& args) {
  // The standard durations count in a signed 64-bit type: long here.
  if (args.size() != 2 || (args[0] != "long" && args[0] != "long int")) return {};
  static constexpr std::string_view kRatio = "std::ratio<";
  std::string_view ratio = args[1];
  if (ratio.substr(0, kRatio.size()) != kRatio || ratio.back() != '>') return {};
  ratio = ratio.substr(kRatio.size(), ratio.size() - kRatio.size() - 1);
  const std::size_t comma = ratio.find(", ");
  const long long num = readNumber(ratio.substr(0, comma));
  const long long den = comma == std::string_view::npos ? 1 : readNumber(ratio.substr(comma + 2));
  if (den == 1) {
    if (num == 1) return "std::chrono::seconds";
    if (num == 60) return "std::chrono::minutes";
    if (num == 3600) return "std::chrono::hours";
  } else if (num == 1) {
    if (den == 1000) return "std::chrono::milliseconds";
    if (den == 1'000'000) return "std::chrono::microseconds";
    if (den == 1'000'000'000) return "std::chrono::nanoseconds";
  }
  return {};
}

class Shortener {
 public:
  std::string run(std::string_view s) {
    out_.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
      if (isOperatorWord(s, i)) {
        const std::size_t end = operatorSymbolEnd(s, i + kOperator.size());
        out_.append(s.substr(i, end - i));
        i = end;
        continue;
      }
      // Text up to the next bracket, comma or possible "operator" is
      // copied in one piece.
      const std::size_t next = s.find_first_of("<>(),o", i);
      if (next != i) {
        const std::size_t end = next == std::string_view::npos ? s.size() : next;
        out_.append(s.substr(i, end - i));
        i = end;
        continue;
      }
      const char c = s[i++];
      if (c == '<') {
        out_ += c;
        frames_.push_back({'<', out_.size() - 1, arguments_.size()});
        arguments_.push_back({out_.size(), 0});
      } else if (c == '(') {
        out_ += c;
        frames_.push_back({'(', out_.size() - 1, arguments_.size()});
        ++openParentheses_;
      } else if (c == ',' && !frames_.empty() && frames_.back().open == '<') {
        arguments_.back().end = out_.size();
        out_ += c;
        if (i < s.size() && s[i] == ' ') out_ += s[i++];
        arguments_.push_back({out_.size(), 0});
      } else if (c == '>' && !frames_.empty() && frames_.back().open == '<') {
        arguments_.back().end = out_.size();
        closeList();
      } else if (c == ')' && openParentheses_ > 0) {
        // A '<' left open inside the parentheses was a less-than sign.
        while (frames_.back().open != '(') frames_.pop_back();
        arguments_.resize(frames_.back().firstArgument);
        frames_.pop_back();
        --openParentheses_;
        out_ += c;
      } else {
        out_ += c;
      }
    }
    return std::move(out_);
  }

 private:
  struct Frame {
    char open;
    std::size_t at;  // of the bracket, in out_
    std::size_t firstArgument;
  };
  struct Argument {
    std::size_t begin, end;  // in out_
  };

  // Judges the list whose '>' comes next, and writes that '>' unless the
  // whole instance became one name.
  void closeList() {
    const Frame frame = frames_.back();
    frames_.pop_back();
    const std::size_t first = frame.firstArgument;
    const Template* t = templateBefore(std::string_view(out_).substr(0, frame.at));
    if (t != nullptr) {
      std::vector<std::string_view>& args = judged_;
      args.clear();
      for (std::size_t k = first; k < arguments_.size(); ++k) {
        const Argument a = arguments_[k];
        args.push_back(std::string_view(out_).substr(a.begin, a.end - a.begin));
      }
      std::size_t kept = args.size();
      while (kept > 1 && isDefault(t->kind, args, kept - 1)) --kept;
      if (kept < args.size()) out_.resize(arguments_[first + kept - 1].end);
      args.resize(kept);
      std::string_view name = t->kind == Kind::kDuration ? durationName(args) : std::string_view();
      if (!t->ofChar.empty() && args.size() == 1 && args[0] == "char") name = t->ofChar;
      if (!name.empty()) {
        // `name` is one of the tables' literals, never a view into out_.
        out_.resize(frame.at - t->name.size());
        out_ += name;
        arguments_.resize(first);
        return;
      }
    }
    arguments_.resize(first);
    out_ += '>';
  }

  std::string out_;
  std::vector<Frame> frames_;
  std::vector<Argument> arguments_;
  // The arguments of the list being judged, kept for the next list's use.
  std::vector<std::string_view> judged_;
  std::size_t openParentheses_ = 0;
};

}  // namespace

std::string shortenTemplateArguments(std::string_view name) { return Shortener().run(name); }

}  // namespace runner::platform::standard_names_internal
