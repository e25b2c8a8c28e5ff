/*
 * Checks the report line for a table of thrown values, each put through a real throw and catch to
 * get the exception pointer that describeException takes.
 */
#include "runner/crash/exception_text.h"

#include <gtest/gtest.h>

#include <exception>
#include <stdexcept>
#include <string>

namespace ns {
struct Foo {};
}  // namespace ns

namespace runner {
namespace {

// The returned pointer keeps the exception alive after the handler ends. It is null only if the
// thrower returns normally, which describeException does not accept.
std::exception_ptr thrownBy(void (*thrower)()) {
  try {
    thrower();
  } catch (...) {
    return std::current_exception();
  }
  return nullptr;
}

TEST(DescribeExceptionTest, Table) {
  // Static, so that a lambda can name it without a capture; a capturing lambda would not convert
  // to the plain function pointer in the table.
  static const ns::Foo foo;
  const struct {
    void (*thrower)();
    const char* line;
  } cases[] = {
      {[] { throw 42; }, "int: 42"},
      {[] { throw true; }, "bool: true"},
      {[] { throw 0.5; }, "double: 0.5"},
      {[] { throw "text"; }, "const char*: \"text\""},
      {[] { throw std::string("a\tb"); }, "std::string: \"a\\tb\""},
      {[] { throw std::runtime_error("broken"); }, "std::runtime_error: broken"},
      {[] { throw std::runtime_error(""); }, "std::runtime_error"},
      {[] {
         try {
           throw std::out_of_range("key has no shard");
         } catch (...) {
           // This throw has to happen inside the handler, since std::throw_with_nested stores the
           // exception being handled at that moment.
           std::throw_with_nested(std::runtime_error("loading the table"));
         }
       },
       "std::runtime_error: loading the table; caused by std::out_of_range: key has no shard"},
      {[] { throw ns::Foo(); }, "ns::Foo (no text: not a std::exception)"},
      // Former bugs: the type named in full.
      {[] { throw 3000000000u; }, "unsigned int: 3000000000"},
      {[] { throw 5ul; }, "unsigned long: 5"},
      {[] { throw 5ll; }, "long long: 5"},
      {[] { throw 5ull; }, "unsigned long long: 5"},
      {[] { throw static_cast<unsigned short>(7); }, "unsigned short: 7"},
      {[] { throw 2.5L; }, "long double: 2.5"},
      {[] { throw static_cast<signed char>(65); }, "signed char: 65"},
      {[] { throw static_cast<unsigned char>(66); }, "unsigned char: 66"},
      {[] { throw &foo; }, "ns::Foo const* (no text: not a std::exception)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(describeException(thrownBy(c.thrower)), c.line);
  }
}

}  // namespace
}  // namespace runner
