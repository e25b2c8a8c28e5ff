#include "runner/text/quote.h"

#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace runner {
namespace {

using namespace std::string_view_literals;

struct QuoteCase {
  std::string_view text;
  std::string_view want;
};

constexpr QuoteCase kQuoteCases[] = {
    {""sv, R"("")"},
    {"abc"sv, R"("abc")"},
    {"a b"sv, R"("a b")"},
    {"-test.v"sv, R"("-test.v")"},
    {R"(say "hi")"sv, R"("say \"hi\"")"},
    {R"(a\b)"sv, R"("a\\b")"},
    {R"(\")"sv, R"("\\\"")"},
    {"'"sv, R"("'")"},  // single quotes need no escape in a double-quoted text
    {"\a\b\f\n\r\t\v"sv, R"("\a\b\f\n\r\t\v")"},
    {"\0"sv, R"("\x00")"},
    {"\x01"sv, R"("\x01")"},
    {"\x1b[0m"sv, R"("\x1b[0m")"},
    {"\x7f"sv, R"("\x7f")"},
    // Encoded characters that are not printable, by their code point.
    {"\xc2\x85"sv, R"("\u0085")"},
    {"\xc2\xa0"sv, R"("\u00a0")"},
    {"\xc2\xad"sv, R"("\u00ad")"},
    {"\xe2\x80\xa8"sv, R"("\u2028")"},
    {"\xe3\x80\x80"sv, R"("\u3000")"},
    {"\xef\xbb\xbf"
     "x"sv,
     R"("\ufeffx")"},
    {"\xf3\xa0\x80\x81"sv, R"("\U000e0001")"},
    {"\xf3\xb0\x80\x80"sv, R"("\U000f0000")"},
    // Bytes that are not valid UTF-8, one escape per byte.
    {"\xff"sv, R"("\xff")"},
    {"\x85"sv, R"("\x85")"},
    {"a\xc0\x80"
     "b"sv,
     R"("a\xc0\x80b")"},
    {"\xe2\x82"sv, R"("\xe2\x82")"},
    {"\xed\xa0\x80"sv, R"("\xed\xa0\x80")"},
    // Printable characters beyond ASCII stay as they are.
    {"h\xc3\xa9llo \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80"sv,
     "\"h\xc3\xa9llo \xe4\xb8\xad\xe6\x96\x87 \xf0\x9f\x98\x80\""sv},
    {"e\xcc\x81"sv, "\"e\xcc\x81\""sv},
    {"\xef\xbf\xbd"sv, "\"\xef\xbf\xbd\""sv},  // a genuine U+FFFD
};

TEST(QuoteTest, Table) {
  for (const QuoteCase& c : kQuoteCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    EXPECT_EQ(quote(c.text), c.want);
  }
}

}  // namespace
}  // namespace runner
