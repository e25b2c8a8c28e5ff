/*
 * Turns an exception into report text by rethrowing it and seeing which handler takes it. The type
 * name is read first, from the exception object itself. A std::exception adds its what() and
 * recurses into the exception it carries, while C strings, std::string and then numbers are
 * matched by exact type. What no handler knows is reported by its type name alone.
 */
#include "runner/crash/exception_text.h"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "runner/crash/panic.h"
#include "runner/debugging/standard_names.h"
#include "runner/text/quote.h"

namespace runner {
namespace {

// std::throw_with_nested throws a type of the standard library's own that
// derives from both the given exception and std::nested_exception; the
// report names the exception that was given.
std::string withoutNestingWrapper(std::string name) {
  static constexpr std::string_view kWrapper = "std::_Nested_exception<";
  if (name.starts_with(kWrapper) && name.ends_with('>')) {
    // For std::_Nested_exception<std::runtime_error>, 42 characters less the 23 of the prefix and
    // the closing bracket leave the 18 of std::runtime_error.
    return name.substr(kWrapper.size(), name.size() - kWrapper.size() - 1);
  }
  return name;
}

template <typename T>
std::string numberText(T value) {
  if constexpr (std::is_same_v<T, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::is_floating_point_v<T>) {
    char buffer[64];
    // 17 significant digits tell any two doubles apart, so 0.1 shows as 0.10000000000000001; a
    // long double is narrowed to double first.
    std::snprintf(buffer, sizeof buffer, "%.17g", static_cast<double>(value));
    return buffer;
  } else {
    // Character types are promoted to an integer here, so a signed char holding 65 gives 65, not
    // A.
    return std::to_string(value);
  }
}

// The catch clauses of a value whose type is one of `Ts`, else empty.
template <typename... Ts>
struct Numbers {
  static std::string describe(const std::exception_ptr& exception) {
    std::string text;
    (tryOne<Ts>(exception, &text) || ...);
    return text;
  }
  template <typename T>
  static bool tryOne(const std::exception_ptr& exception, std::string* text) {
    // Handlers apply no arithmetic conversions, so a thrown short passes by the int clause and is
    // named by its own type.
    try {
      std::rethrow_exception(exception);
    } catch (T value) {
      *text = readableTypeName(typeid(T)) + ": " + numberText(value);
      return true;
    } catch (...) {
    }
    return false;
  }
};

using PrintedNumbers =
    Numbers<int, unsigned, long, unsigned long, long long, unsigned long long, short,
            unsigned short, char, signed char, unsigned char, bool, float, double, long double>;

// Chains deeper than this are cut: a nested exception can carry itself.
constexpr int kMaxNesting = 16;

std::string describe(const std::exception_ptr& exception, int depth) {
  const std::type_info* type = exception.__cxa_exception_type();
  const std::string name =
      withoutNestingWrapper(type != nullptr ? readableTypeName(*type) : std::string("?"));
  try {
    std::rethrow_exception(exception);
  } catch (const Panic& panic) {
    return panic.text();
  } catch (const std::exception& e) {
    std::string text = name;
    if (const std::string_view what = e.what(); !what.empty()) {
      text += ": ";
      text += what;
    }
    // std::nested_exception does not derive from std::exception, so it takes a run-time cast
    // across the object to find it; nested_ptr() is null if nothing was being handled when the
    // exception was made.
    const auto* nested = dynamic_cast<const std::nested_exception*>(&e);
    if (nested != nullptr && nested->nested_ptr() != nullptr) {
      text += "; caused by ";
      text += depth < kMaxNesting ? describe(nested->nested_ptr(), depth + 1) : "...";
    }
    return text;
  } catch (const char* text) {
    return "const char*: " + (text != nullptr ? quote(text) : std::string("null"));
  } catch (const std::string& text) {
    return "std::string: " + quote(text);
  } catch (...) {
  }
  if (std::string number = PrintedNumbers::describe(exception); !number.empty()) return number;
  return name + " (no text: not a std::exception)";
}

}  // namespace

std::string readableTypeName(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
  // The demangler allocates its result with malloc, and name already holds a copy.
  std::free(demangled);
  return platform::shortenStandardNames(name);
}

std::string describeException(const std::exception_ptr& exception) {
  return describe(exception, 0);
}

}  // namespace runner
