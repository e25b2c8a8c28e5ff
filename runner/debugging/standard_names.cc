// Rewrites of demangled names, each a plain pass over the text. They run in
// an order where every pass can rely on the ones before it: ">>" first, so
// later passes see one spelling of a closing bracket; default arguments
// before the typedef names, since "std::basic_string<char>" is only
// recognisable once its traits and allocator are gone.

#include "runner/debugging/standard_names.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace runner::platform {
namespace {

void replaceAll(std::string* s, std::string_view from, std::string_view to) {
  for (std::size_t at = s->find(from); at != std::string::npos;
       at = s->find(from, at + to.size())) {
    s->replace(at, from.size(), to);
  }
}

// The index of the bracket that closes the one at `open` ('<' or '('), or
// npos. Parentheses and angle brackets nest inside each other.
std::size_t closingBracket(const std::string& s, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<' || c == '(') {
      ++depth;
    } else if (c == '>' || c == ')') {
      if (--depth == 0) return i;
    }
  }
  return std::string::npos;
}

constexpr std::string_view kAnonymous = "(anonymous namespace)";

bool isIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// "void ()" and "void (*)(int)", the demangler's function types, become
// "void()" and "void(*)(int)" as the debug information writes them.
void joinFunctionTypes(std::string* s) {
  std::string out;
  out.reserve(s->size());
  for (std::size_t i = 0; i < s->size(); ++i) {
    const char c = (*s)[i];
    if (c == ' ' && i > 0 && i + 1 < s->size() && (*s)[i + 1] == '(' &&
        s->compare(i + 1, kAnonymous.size(), kAnonymous) != 0) {
      const char before = (*s)[i - 1];
      if (isIdentifierChar(before) || before == '>' || before == '*' || before == '&') continue;
    }
    out += c;
  }
  *s = std::move(out);
}

// Drops template arguments that only restate the default, when they come
// last in their list: ", std::allocator<int>>" leaves ">". Repeated until
// nothing changes, since a dropped allocator can leave a comparator last.
void dropDefaultArguments(std::string* s) {
  static constexpr std::string_view kDefaults[] = {
      ", std::allocator<", ", std::default_delete<", ", std::char_traits<",
      ", std::less<",      ", std::hash<",           ", std::equal_to<",
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (std::string_view prefix : kDefaults) {
      for (std::size_t at = s->find(prefix); at != std::string::npos;
           at = s->find(prefix, at + 1)) {
        const std::size_t open = at + prefix.size() - 1;
        const std::size_t close = closingBracket(*s, open);
        if (close == std::string::npos || close + 1 >= s->size() || (*s)[close + 1] != '>')
          continue;
        // std::less<> and std::less<void> compare transparently: not the
        // default.
        const std::string_view argument(s->data() + open + 1, close - open - 1);
        if (argument.empty() || argument == "void") continue;
        s->erase(at, close + 1 - at);
        changed = true;
      }
    }
  }
}

void useTypedefNames(std::string* s) {
  static constexpr std::string_view kNames[][2] = {
      {"std::basic_string<char>", "std::string"},
      {"std::basic_string_view<char>", "std::string_view"},
      {"std::basic_ostream<char>", "std::ostream"},
      {"std::basic_istream<char>", "std::istream"},
      {"std::basic_iostream<char>", "std::iostream"},
      {"std::basic_ostringstream<char>", "std::ostringstream"},
      {"std::basic_istringstream<char>", "std::istringstream"},
      {"std::basic_stringstream<char>", "std::stringstream"},
      {"std::basic_ofstream<char>", "std::ofstream"},
      {"std::basic_ifstream<char>", "std::ifstream"},
      {"std::basic_fstream<char>", "std::fstream"},
      {"std::basic_streambuf<char>", "std::streambuf"},
      {"std::basic_ios<char>", "std::ios"},
  };
  for (const auto& [from, to] : kNames) replaceAll(s, from, to);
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

std::string_view durationName(long long num, long long den) {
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

void useDurationNames(std::string* s) {
  static constexpr std::string_view kDuration = "std::chrono::duration<";
  for (std::size_t at = s->find(kDuration); at != std::string::npos;
       at = s->find(kDuration, at + 1)) {
    const std::size_t close = closingBracket(*s, at + kDuration.size() - 1);
    if (close == std::string::npos) return;
    const std::string_view arguments(s->data() + at + kDuration.size(),
                                     close - at - kDuration.size());
    std::string_view rep;
    std::string_view ratio;
    if (const std::size_t comma = arguments.find(", "); comma != std::string_view::npos) {
      rep = arguments.substr(0, comma);
      ratio = arguments.substr(comma + 2);
    }
    // The standard durations count in a signed 64-bit type: long here.
    if (rep != "long" && rep != "long int") continue;
    static constexpr std::string_view kRatio = "std::ratio<";
    if (ratio.substr(0, kRatio.size()) != kRatio || ratio.back() != '>') continue;
    std::string_view numbers = ratio.substr(kRatio.size(), ratio.size() - kRatio.size() - 1);
    const std::size_t comma = numbers.find(", ");
    const long long num = readNumber(numbers.substr(0, comma));
    const long long den =
        comma == std::string_view::npos ? 1 : readNumber(numbers.substr(comma + 2));
    const std::string_view name = durationName(num, den);
    if (name.empty()) continue;
    s->replace(at, close + 1 - at, name);
  }
}

// std::span<T, 18446744073709551615ul> is std::span<T>.
void dropDynamicExtent(std::string* s) {
  static constexpr std::string_view kSpan = "std::span<";
  for (std::size_t at = s->find(kSpan); at != std::string::npos; at = s->find(kSpan, at + 1)) {
    const std::size_t close = closingBracket(*s, at + kSpan.size() - 1);
    if (close == std::string::npos) return;
    for (std::string_view extent : {", 18446744073709551615ul", ", 18446744073709551615"}) {
      if (close >= extent.size() &&
          std::string_view(*s).substr(close - extent.size(), extent.size()) == extent) {
        s->erase(close - extent.size(), extent.size());
        break;
      }
    }
  }
}

// The demangler's "{lambda(int)#2}" and the debug information's
// "<lambda(int)>" both become "{lambda(int)}"; the frame's source line says
// which lambda it is.
void useOneLambdaSpelling(std::string* s) {
  for (std::string_view opener : {"{lambda(", "<lambda("}) {
    for (std::size_t at = s->find(opener); at != std::string::npos; at = s->find(opener, at + 1)) {
      const std::size_t open = at + opener.size() - 1;
      const std::size_t close = closingBracket(*s, open);
      if (close == std::string::npos) return;
      const char end = opener[0] == '{' ? '}' : '>';
      const std::size_t last = s->find(end, close);
      if (last == std::string::npos) return;
      // Between the parameters and the end only a "#N" may stand.
      const std::string_view between(s->data() + close + 1, last - close - 1);
      if (!between.empty() && between[0] != '#') continue;
      (*s)[at] = '{';
      s->replace(close + 1, last + 1 - (close + 1), "}");
    }
  }
}

bool startsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Past the operator's symbol when `at` starts the word "operator"
// ("operator<<", "operator()", "operator bool"); `at` otherwise.
std::size_t skipOperator(const std::string& s, std::size_t at) {
  static constexpr std::string_view kOperator = "operator";
  if (s.compare(at, kOperator.size(), kOperator) != 0) return at;
  if (at > 0 && isIdentifierChar(s[at - 1])) return at;
  std::size_t end = at + kOperator.size();
  if (end < s.size() && isIdentifierChar(s[end])) return at;
  if (s.compare(end, 2, "()") == 0) return end + 2;
  while (end < s.size() &&
         std::string_view("<>=!+-*/%^&|~[],").find(s[end]) != std::string_view::npos) {
    ++end;
  }
  return end;
}

// The demangler writes the return type of a template's instance ("void
// std::__invoke_impl<...>(...)"), the debug information does not, and
// people do not when they name a function.
void dropReturnType(std::string* s) {
  std::size_t i = 0;
  if (startsWith(*s, "decltype(")) {
    const std::size_t close = closingBracket(*s, 8);
    if (close == std::string::npos) return;
    i = close + 1;
  }
  std::size_t cut = std::string::npos;
  int depth = 0;
  while (i < s->size()) {
    if (s->compare(i, kAnonymous.size(), kAnonymous) == 0) {
      i += kAnonymous.size();
      continue;
    }
    if (const std::size_t past = skipOperator(*s, i); past != i) {
      // "operator new" and "operator bool" hold a space that is part of
      // the name.
      i = past;
      while (i < s->size() && (*s)[i] == ' ') ++i;
      continue;
    }
    const char c = (*s)[i];
    if (depth == 0 && c == '(') break;
    if (c == '<' || c == '(' || c == '{' || c == '[') ++depth;
    if (c == '>' || c == ')' || c == '}' || c == ']') --depth;
    if (depth == 0 && c == ' ') cut = i;
    ++i;
  }
  if (cut != std::string::npos) s->erase(0, cut + 1);
}

}  // namespace

std::string shortenStandardNames(std::string_view name) {
  std::string s(name);
  replaceAll(&s, "std::__cxx11::", "std::");
  replaceAll(&s, "[abi:cxx11]", "");
  for (std::size_t at = s.find("> >"); at != std::string::npos; at = s.find("> >")) {
    s.erase(at + 1, 1);
  }
  joinFunctionTypes(&s);
  dropDefaultArguments(&s);
  useTypedefNames(&s);
  useDurationNames(&s);
  dropDynamicExtent(&s);
  useOneLambdaSpelling(&s);
  dropReturnType(&s);
  return s;
}

bool isCallMachinery(std::string_view shortName) {
  static constexpr std::string_view kPrefixes[] = {
      "std::__invoke",
      "std::invoke",
      "std::_Function_handler<",
      "std::thread::_State_impl<",
      "std::thread::_Invoker<",
      "std::_Bind<",
      "std::_Bind_result<",
      "std::__apply_impl",
      "std::apply<",
  };
  for (std::string_view prefix : kPrefixes) {
    if (startsWith(shortName, prefix)) return true;
  }
  if (startsWith(shortName, "std::function<") &&
      shortName.find(">::operator()") != std::string_view::npos) {
    return true;
  }
  // A captureless lambda turned into a function pointer is called through a
  // static thunk that only forwards to its operator().
  return shortName.find("}::_FUN") != std::string_view::npos;
}

}  // namespace runner::platform
