// Rewrites of demangled names, each one pass over the text that writes a
// new string, so that a name of any length costs time in proportion to it:
// frames of a report are named one after the other, and a demangled name can
// run to hundreds of kilobytes. They run in an order where every pass can
// rely on the ones before it: ">>" first, so later passes see one spelling
// of a closing bracket; the template arguments before the return type, whose
// end is found by brackets.

#include "runner/debugging/standard_names.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "runner/debugging/internal/name_text.h"
#include "runner/debugging/internal/template_arguments.h"

namespace runner::platform {
namespace {

using standard_names_internal::isIdentifierChar;
using standard_names_internal::isOperatorWord;
using standard_names_internal::kOperator;
using standard_names_internal::operatorSymbolEnd;

std::string replaceAll(std::string_view s, std::string_view from, std::string_view to) {
  std::string out;
  out.reserve(s.size());
  std::size_t done = 0;
  for (std::size_t at = s.find(from); at != std::string_view::npos; at = s.find(from, done)) {
    out.append(s.substr(done, at - done));
    out.append(to);
    done = at + from.size();
  }
  out.append(s.substr(done));
  return out;
}

// `s` without the spaces for which `drop(s, at)` says so. Text between
// spaces is copied in one piece: most of a name is not spaces.
template <typename Drop>
std::string withoutSpaces(std::string_view s, Drop drop) {
  std::string out;
  out.reserve(s.size());
  std::size_t done = 0;
  for (std::size_t at = s.find(' '); at != std::string_view::npos; at = s.find(' ', at + 1)) {
    if (!drop(s, at)) continue;
    out.append(s.substr(done, at - done));
    done = at + 1;
  }
  out.append(s.substr(done));
  return out;
}

// "> >" and "> > >" as ">>" and ">>>".
std::string joinClosingBrackets(std::string_view s) {
  return withoutSpaces(s, [](std::string_view text, std::size_t at) {
    return at > 0 && text[at - 1] == '>' && at + 1 < text.size() && text[at + 1] == '>';
  });
}

constexpr std::string_view kAnonymous = "(anonymous namespace)";

// "void ()" and "void (*)(int)", the demangler's function types, become
// "void()" and "void(*)(int)" as the debug information writes them.
std::string joinFunctionTypes(std::string_view s) {
  return withoutSpaces(s, [](std::string_view text, std::size_t at) {
    if (at == 0 || at + 1 >= text.size() || text[at + 1] != '(' ||
        text.substr(at + 1, kAnonymous.size()) == kAnonymous) {
      return false;
    }
    const char before = text[at - 1];
    return isIdentifierChar(before) || before == '>' || before == '*' || before == '&';
  });
}

// For each '(' of `s`, the index of its ')' (npos when it has none); other
// entries are unused.
std::vector<std::size_t> closingParentheses(std::string_view s) {
  std::vector<std::size_t> closing(s.size(), std::string_view::npos);
  std::vector<std::size_t> open;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '(') {
      open.push_back(i);
    } else if (s[i] == ')' && !open.empty()) {
      closing[open.back()] = i;
      open.pop_back();
    }
  }
  return closing;
}

// The demangler's "{lambda(int)#2}" and the debug information's
// "<lambda(int)>" both become "{lambda(int)}"; the frame's source line says
// which lambda it is.
std::string useOneLambdaSpelling(std::string_view s) {
  static constexpr std::string_view kLambda = "lambda(";
  if (s.find(kLambda) == std::string_view::npos) return std::string(s);
  const std::vector<std::size_t> closing = closingParentheses(s);
  // Where a rewritten lambda's "#N}" or ">" starts, the index past it.
  std::vector<std::size_t> tailEnd(s.size(), std::string_view::npos);
  std::vector<bool> opensLambda(s.size(), false);
  for (std::size_t at = s.find(kLambda); at != std::string_view::npos;
       at = s.find(kLambda, at + 1)) {
    if (at == 0 || (s[at - 1] != '{' && s[at - 1] != '<')) continue;
    const std::size_t close = closing[at + kLambda.size() - 1];
    if (close == std::string_view::npos) continue;
    const char end = s[at - 1] == '{' ? '}' : '>';
    // Between the parameters and the end only a "#N" may stand.
    std::size_t last = close + 1;
    if (last < s.size() && s[last] == '#') {
      ++last;
      while (last < s.size() && s[last] >= '0' && s[last] <= '9') ++last;
    }
    if (last >= s.size() || s[last] != end) continue;
    opensLambda[at - 1] = true;
    tailEnd[close + 1] = last + 1;
  }
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    if (tailEnd[i] != std::string_view::npos) {
      out += '}';
      i = tailEnd[i];
    } else {
      out += opensLambda[i] ? '{' : s[i];
      ++i;
    }
  }
  return out;
}

// The index of the bracket that closes the one at `open` ('<' or '('), or
// npos. Parentheses and angle brackets nest inside each other.
std::size_t closingBracket(std::string_view s, std::size_t open) {
  int depth = 0;
  for (std::size_t i = open; i < s.size(); ++i) {
    const char c = s[i];
    if (c == '<' || c == '(') {
      ++depth;
    } else if (c == '>' || c == ')') {
      if (--depth == 0) return i;
    }
  }
  return std::string_view::npos;
}

// Whether the '(' at `open`, outside any other bracket, opens a function's
// parameters rather than the declarator of a type: "(*)", "(&)" and
// "(ns::Foo::*)" in "void(*)(int)" and its kin.
bool opensParameters(std::string_view s, std::size_t open) {
  if (open + 1 < s.size() && (s[open + 1] == '*' || s[open + 1] == '&')) return false;
  const std::size_t close = closingBracket(s, open);
  if (close == std::string_view::npos || close < 3 || s.substr(close - 3, 3) != "::*") return true;
  return close + 1 < s.size() && s[close + 1] != '(' && s[close + 1] != '[';
}

// The name of a conversion function, "operator new", or a literal operator
// runs from after the word "operator" up to its parameters: the '(' outside
// angle brackets from `at` on, or npos.
std::size_t parametersAfterOperator(std::string_view s, std::size_t at) {
  int depth = 0;
  for (; at < s.size(); ++at) {
    const char c = s[at];
    if (c == '<') ++depth;
    if (c == '>') --depth;
    if (c == '(' && depth <= 0) return at;
  }
  return std::string_view::npos;
}

// The demangler writes the return type of a template's instance ("void
// std::__invoke_impl<...>(...)"), the debug information does not, and
// people do not when they name a function. Only a function has one, so
// only a name with parameters loses what stands before its last space
// outside brackets: a type ("unsigned int", "ns::Foo const*") keeps its
// spaces.
std::string dropReturnType(std::string s) {
  std::size_t i = 0;
  if (s.starts_with("decltype(")) {
    const std::size_t close = closingBracket(s, 8);
    if (close == std::string::npos) return s;
    i = close + 1;
  }
  std::size_t cut = std::string::npos;
  bool parameters = false;
  int depth = 0;
  while (i < s.size()) {
    if (std::string_view(s).substr(i, kAnonymous.size()) == kAnonymous) {
      i += kAnonymous.size();
      continue;
    }
    if (isOperatorWord(s, i)) {
      const std::size_t word = i + kOperator.size();
      const std::size_t past = operatorSymbolEnd(s, word);
      if (past == word) {
        // "operator unsigned long", "operator new[]", "operator\"\" _km":
        // their spaces are part of the name.
        parameters = depth == 0 && parametersAfterOperator(s, word) != std::string::npos;
        break;
      }
      i = past;
      while (i < s.size() && s[i] == ' ') ++i;
      continue;
    }
    const char c = s[i];
    if (depth == 0 && c == '(') {
      parameters = opensParameters(s, i);
      break;
    }
    if (c == '<' || c == '(' || c == '{' || c == '[') ++depth;
    if (c == '>' || c == ')' || c == '}' || c == ']') --depth;
    if (depth == 0 && c == ' ') cut = i;
    ++i;
  }
  if (parameters && cut != std::string::npos) s.erase(0, cut + 1);
  return s;
}

}  // namespace

std::string shortenStandardNames(std::string_view name) {
  std::string s = replaceAll(name, "std::__cxx11::", "std::");
  s = replaceAll(s, "[abi:cxx11]", "");
  s = joinClosingBrackets(s);
  s = joinFunctionTypes(s);
  s = standard_names_internal::shortenTemplateArguments(s);
  s = useOneLambdaSpelling(s);
  return dropReturnType(std::move(s));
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
    if (shortName.starts_with(prefix)) return true;
  }
  if (shortName.starts_with("std::function<") &&
      shortName.find(">::operator()") != std::string_view::npos) {
    return true;
  }
  // A captureless lambda turned into a function pointer is called through a
  // static thunk that only forwards to its operator().
  return shortName.find("}::_FUN") != std::string_view::npos;
}

}  // namespace runner::platform
