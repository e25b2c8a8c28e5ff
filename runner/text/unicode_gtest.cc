/*
 * Table-driven checks of the UTF-8 decoder and encoder, the prefix cut, the repair of invalid
 * text, the character classes, trimming and escapes. Decoding comes first because the cut, the
 * repair and the trimming are built on it, so a fault there tends to fail several tests at once.
 * Inputs are mostly spelled as raw bytes, which allows malformed sequences that no character
 * literal could express. Expected values sit at the edges of the ranges, where a wrong bound would
 * show.
 */
#include "runner/text/unicode.h"

#include <string>
#include <string_view>

#include "gtest/gtest.h"

namespace runner {
namespace {

using namespace std::string_view_literals;

struct DecodeCase {
  std::string_view text;
  char32_t rune;
  std::size_t size;
  bool valid;
};

// The sv suffix takes the length from the literal, so "\0" is a text of one byte; built from a
// plain char pointer it would be empty and break decodeRune's precondition. For E2 82 AC the lead
// gives 2, then 2 << 6 | 0x02 is 0x82, and 0x82 << 6 | 0x2C is 0x20AC. Malformed rows expect size
// 1 however many bytes look related: in E2 C2 A0 only E2 is given up, so a scan can still find
// U+00A0 right after it.
constexpr DecodeCase kDecodeCases[] = {
    {"a"sv, U'a', 1, true},
    {"\0"sv, 0, 1, true},
    {"\x7f"sv, 0x7F, 1, true},
    {"\xc2\x80"sv, 0x80, 2, true},
    {"\xc2\xa0"sv, 0xA0, 2, true},
    {"\xdf\xbf"sv, 0x7FF, 2, true},
    {"\xe0\xa0\x80"sv, 0x800, 3, true},
    {"\xe2\x82\xac"sv, 0x20AC, 3, true},
    {"\xed\x9f\xbf"sv, 0xD7FF, 3, true},
    {"\xee\x80\x80"sv, 0xE000, 3, true},
    {"\xef\xbf\xbd"sv, 0xFFFD, 3, true},  // a real U+FFFD is valid
    {"\xf0\x90\x80\x80"sv, 0x10000, 4, true},
    {"\xf0\x9f\x98\x80"sv, 0x1F600, 4, true},
    {"\xf4\x8f\xbf\xbf"sv, 0x10FFFF, 4, true},
    {"\xe2\x82\xac"
     "abc"sv,
     0x20AC, 3, true},  // stops after one sequence
    // Lone continuation and bytes that never appear.
    {"\x80"sv, kReplacementChar, 1, false},
    {"\xbf"sv, kReplacementChar, 1, false},
    {"\xf5\x80\x80\x80"sv, kReplacementChar, 1, false},
    {"\xff"sv, kReplacementChar, 1, false},
    // Overlong forms.
    {"\xc0\x80"sv, kReplacementChar, 1, false},
    {"\xc1\xbf"sv, kReplacementChar, 1, false},
    {"\xe0\x80\x80"sv, kReplacementChar, 1, false},
    {"\xe0\x9f\xbf"sv, kReplacementChar, 1, false},
    {"\xf0\x80\x80\x80"sv, kReplacementChar, 1, false},
    {"\xf0\x8f\xbf\xbf"sv, kReplacementChar, 1, false},
    // Surrogates.
    {"\xed\xa0\x80"sv, kReplacementChar, 1, false},
    {"\xed\xbf\xbf"sv, kReplacementChar, 1, false},
    // Beyond U+10FFFF.
    {"\xf4\x90\x80\x80"sv, kReplacementChar, 1, false},
    // Truncated, at the end and before a non-continuation byte.
    {"\xc2"sv, kReplacementChar, 1, false},
    {"\xe2\x82"sv, kReplacementChar, 1, false},
    {"\xf0\x9f\x98"sv, kReplacementChar, 1, false},
    {"\xc2"
     "A"sv,
     kReplacementChar, 1, false},
    {"\xe2\x82"
     "A"sv,
     kReplacementChar, 1, false},
    {"\xf0\x9f\x98"
     "A"sv,
     kReplacementChar, 1, false},
    {"\xe2\xc2\xa0"sv, kReplacementChar, 1, false},
};

TEST(DecodeRuneTest, Table) {
  for (const DecodeCase& c : kDecodeCases) {
    // PrintToString escapes control and invalid bytes, so the trace stays readable.
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const DecodedRune got = decodeRune(c.text, 0);
    EXPECT_EQ(static_cast<std::uint32_t>(got.rune), static_cast<std::uint32_t>(c.rune));
    EXPECT_EQ(got.size, c.size);
    // The rune alone can't tell the genuine U+FFFD row from a failed decode, as both give 0xFFFD;
    // the size, 3 against 1, and this flag can.
    EXPECT_EQ(got.valid, c.valid);
  }
}

// The text has "a" at 0, the euro sign at 1 to 3 and a cut-off sequence at 4 and 5.
TEST(DecodeRuneTest, DecodesAtAnOffsetAndStopsAtTheTextEnd) {
  constexpr std::string_view text = "a\xe2\x82\xac\xe2\x82"sv;
  const DecodedRune euro = decodeRune(text, 1);
  EXPECT_EQ(static_cast<std::uint32_t>(euro.rune), 0x20ACu);
  EXPECT_EQ(euro.size, 3u);
  // The last two bytes would be a valid start if the text went on.
  EXPECT_FALSE(decodeRune(text, 4).valid);
  // The view ends after E2 82, but the byte AC still follows in memory. A decoder that looked past
  // the view's end would wrongly accept the sequence.
  EXPECT_FALSE(decodeRune(text.substr(0, 3), 1).valid);
}

TEST(AppendUtf8Test, RoundTripsThroughDecode) {
  // The values are the first and last of each encoded length, such as 0x7F and 0x80 or 0xFFFF and
  // 0x10000, and the neighbours of the surrogate range, 0xD7FF and 0xE000.
  constexpr char32_t kRunes[] = {0,      0x41,   0x7F,   0x80,    0x7FF,   0x800,   0xD7FF,
                                 0xE000, 0xFFFD, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  for (char32_t rune : kRunes) {
    SCOPED_TRACE(static_cast<std::uint32_t>(rune));
    std::string encoded;
    appendUtf8(rune, &encoded);
    const DecodedRune decoded = decodeRune(encoded, 0);
    EXPECT_TRUE(decoded.valid);
    EXPECT_EQ(static_cast<std::uint32_t>(decoded.rune), static_cast<std::uint32_t>(rune));
    // Equal sizes show that one sequence was written and nothing after it.
    EXPECT_EQ(decoded.size, encoded.size());
  }
}

TEST(AppendUtf8Test, NonCharactersBecomeTheReplacementCharacter) {
  // The first and last surrogate, and the first value above the code space.
  for (char32_t rune : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
    SCOPED_TRACE(static_cast<std::uint32_t>(rune));
    // The "x" already there must survive, which shows that the function appends and does not
    // overwrite.
    std::string encoded = "x";
    appendUtf8(rune, &encoded);
    EXPECT_EQ(encoded, "x\xef\xbf\xbd");
  }
}

struct PrefixCase {
  std::string_view text;
  std::size_t maxBytes;
  std::size_t length;
};

// With the euro sign at offset 1 and a limit of 3, the search steps back over 0x82 at 2 to the
// lead byte at 1. The character would end at 4, past the limit, so the length is 1. In the row
// with four 0x80 bytes the three steps back meet only continuation bytes, and the cut stays at the
// limit of 4. A limit of 0 allows no step back and gives 0.
constexpr PrefixCase kPrefixCases[] = {
    {"abc"sv, 5, 3},
    {"abc"sv, 3, 3},
    {"abcdef"sv, 3, 3},
    {""sv, 0, 0},
    {"abc"sv, 0, 0},
    // A character that the limit would split goes whole.
    {"a\xe2\x82\xac"sv, 2, 1},
    {"a\xe2\x82\xac"sv, 3, 1},
    {"a\xe2\x82\xac"sv, 4, 4},
    {"ab\xf0\x9f\x98\x80"sv, 5, 2},
    {"\xf0\x9f\x98\x80"sv, 3, 0},
    {"\xc3\xa9\xc3\xa9"sv, 3, 2},
    // Invalid bytes are characters of one byte: the cut falls at the limit.
    {"a\xe2\x82"
     "b"sv,
     2, 2},
    {"\xff\xff\xff"sv, 2, 2},
    {"a\x80\x80\x80\x80"sv, 4, 4},
    {"\xed\xa0\x80"sv, 2, 2},
};

TEST(Utf8PrefixLengthTest, Table) {
  for (const PrefixCase& c : kPrefixCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " " + std::to_string(c.maxBytes));
    EXPECT_EQ(utf8PrefixLength(c.text, c.maxBytes), c.length);
  }
}

TEST(ToValidUtf8Test, ReplacesEachInvalidByte) {
  EXPECT_EQ(toValidUtf8("caf\xc3\xa9 \xf0\x9f\x98\x80"), "caf\xc3\xa9 \xf0\x9f\x98\x80");
  EXPECT_EQ(toValidUtf8("a\xff"
                        "b"),
            "a\xef\xbf\xbd"
            "b");
  // One U+FFFD per invalid byte, not one per broken sequence: two bytes give two, and the encoded
  // surrogate below gives three.
  EXPECT_EQ(toValidUtf8("\xe2\x82"), "\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(toValidUtf8("\xed\xa0\x80"), "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd");
  EXPECT_EQ(toValidUtf8(""), "");
  // A genuine U+FFFD stays as it is.
  EXPECT_EQ(toValidUtf8("\xef\xbf\xbd"), "\xef\xbf\xbd");
}

TEST(IsWhiteSpaceTest, EveryMemberOfTheList) {
  // The run 0x2000 to 0x200A is spelled out in full because isWhiteSpace tests it as a range,
  // apart from its list of single values.
  constexpr char32_t kMembers[] = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,
                                   0xA0,   0x1680, 0x2000, 0x2001, 0x2002, 0x2003, 0x2004,
                                   0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A, 0x2028,
                                   0x2029, 0x202F, 0x205F, 0x3000};
  for (char32_t rune : kMembers) {
    SCOPED_TRACE(static_cast<std::uint32_t>(rune));
    EXPECT_TRUE(isWhiteSpace(rune));
  }
}

// 0x1FFF and 0x200B lie just outside the range that starts at 0x2000 and ends at 0x200A, so a
// bound that is off by one fails here.
TEST(IsWhiteSpaceTest, Neighbours) {
  // Format characters and separators that look like spaces but are not
  // White_Space, and the neighbours of the ranges.
  constexpr char32_t kOthers[] = {0x00,   0x08,   0x0E,   0x1C,   0x1F,   0x21,   0x84,   0x86,
                                  0x9F,   0xA1,   0x180E, 0x1FFF, 0x200B, 0x200C, 0x200D, 0x2027,
                                  0x202A, 0x2060, 0x2FFF, 0x3001, 0xFEFF, 0xFFFD, U'a'};
  for (char32_t rune : kOthers) {
    SCOPED_TRACE(static_cast<std::uint32_t>(rune));
    EXPECT_FALSE(isWhiteSpace(rune));
  }
}

struct PrintableCase {
  char32_t rune;
  bool printable;
  // Used only as the trace: the general category or a short description of the row.
  const char* what;
};

// Each general category that isPrintable accepts has a row, so dropping one from its switch fails
// here. The last row would become -1 as a signed 32-bit value, so it must be turned away before
// the category lookup.
constexpr PrintableCase kPrintableCases[] = {
    {U'A', true, "Lu"},
    {U'z', true, "Ll"},
    {0x01C5, true, "Lt"},
    {0x02B0, true, "Lm"},
    {0x4E2D, true, "Lo"},
    {0x0301, true, "Mn combining acute"},
    {0x0903, true, "Mc"},
    {0x20DD, true, "Me"},
    {U'7', true, "Nd"},
    {0x2163, true, "Nl"},
    {0x00BD, true, "No"},
    {U'_', true, "Pc"},
    {U'-', true, "Pd"},
    {U'(', true, "Ps"},
    {U')', true, "Pe"},
    {0x00AB, true, "Pi"},
    {0x00BB, true, "Pf"},
    {U'!', true, "Po"},
    {U'+', true, "Sm"},
    {U'$', true, "Sc"},
    {U'^', true, "Sk"},
    {0x00A9, true, "So"},
    {0x1F600, true, "So outside the BMP"},
    {0xFFFD, true, "replacement character"},
    {U' ', false, "space"},
    {0x00, false, "NUL"},
    {U'\n', false, "Cc"},
    {0x7F, false, "DEL"},
    {0x85, false, "C1 control"},
    {0xA0, false, "no-break space"},
    {0x3000, false, "ideographic space"},
    {0x2028, false, "Zl"},
    {0x2029, false, "Zp"},
    {0x00AD, false, "Cf soft hyphen"},
    {0x200B, false, "Cf zero width space"},
    {0xE0001, false, "Cf language tag"},
    {0xE000, false, "Co"},
    {0xD800, false, "Cs"},
    {0x0378, false, "unassigned"},
    {0xFFFF, false, "noncharacter"},
    {0x10FFFF, false, "last code point"},
    {0x110000, false, "outside the code space"},
    {0xFFFFFFFF, false, "far outside the code space"},
};

TEST(IsPrintableTest, Table) {
  for (const PrintableCase& c : kPrintableCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(isPrintable(c.rune), c.printable);
  }
}

struct TrimCase {
  std::string_view text;
  std::string_view want;
};

// In the row "x" E3 80 80 80 the search from the end stops at E3, offset 1. That decodes as a
// space of three bytes ending at 4, while the text ends at 5, so nothing is trimmed. In the row C2
// A0 C2 the front loses its no-break space, and the lone C2 then stops both sides.
constexpr TrimCase kTrimCases[] = {
    {""sv, ""sv},
    {"abc"sv, "abc"sv},
    {"   "sv, ""sv},
    {"  abc  "sv, "abc"sv},
    {"\t\n\v\f\r abc \r\n"sv, "abc"sv},
    {"\xe3\x80\x80\xc2\xa0"
     "abc"
     "\xe2\x80\xa8\xc2\x85"sv,
     "abc"sv},
    {"\xe2\x80\x8a"
     "abc"
     "\xe3\x80\x80"sv,
     "abc"sv},
    {"\xc2\xa0"sv, ""sv},
    // Inner white space takes part in the text.
    {" a b \r\nc d \n"sv, "a b \r\nc d"sv},
    {"\nline one \nline two\t\n"sv, "line one \nline two"sv},
    // Not white space.
    {"\xe2\x80\x8b"
     "abc"
     "\xe2\x80\x8b"sv,
     "\xe2\x80\x8b"
     "abc"
     "\xe2\x80\x8b"sv},
    {" \0 "sv, "\0"sv},
    // An invalid byte stops the trimming on its side only.
    {"\xff abc "sv, "\xff abc"sv},
    {" abc \xff"sv, "abc \xff"sv},
    {" \xe3\x80 x "sv, "\xe3\x80 x"sv},
    {" x \x80\x80"sv, "x \x80\x80"sv},
    {" x \xc2"sv, "x \xc2"sv},
    {"\xc2\xa0\xc2"sv, "\xc2"sv},
    // A valid space followed by a stray continuation byte is not a sequence
    // that ends at the end.
    {"x\xe3\x80\x80\x80"sv, "x\xe3\x80\x80\x80"sv},
    // An overlong space is no space.
    {"\xc0\xa0x\xc0\xa0"sv, "\xc0\xa0x\xc0\xa0"sv},
};

TEST(TrimWhiteSpaceTest, Table) {
  for (const TrimCase& c : kTrimCases) {
    SCOPED_TRACE(testing::PrintToString(std::string(c.text)));
    const std::string_view got = trimWhiteSpace(c.text);
    EXPECT_EQ(got, c.want);
    // A view into the text, not a copy.
    EXPECT_GE(got.data(), c.text.data());
    // Text that is all white space gives an empty view at the text's end, which still meets both
    // bounds.
    EXPECT_LE(got.data() + got.size(), c.text.data() + c.text.size());
  }
}

struct EscapeCase {
  char32_t rune;
  std::string_view want;
};

constexpr EscapeCase kEscapeCases[] = {
    {0x07, R"(\a)"},
    {0x08, R"(\b)"},
    {0x0C, R"(\f)"},
    {0x0A, R"(\n)"},
    {0x0D, R"(\r)"},
    {0x09, R"(\t)"},
    {0x0B, R"(\v)"},
    {0x00, R"(\x00)"},
    {0x01, R"(\x01)"},
    {0x1B, R"(\x1b)"},
    {0x1F, R"(\x1f)"},
    {0x7F, R"(\x7f)"},
    {0x85, R"(\u0085)"},
    {0xA0, R"(\u00a0)"},
    {0x200B, R"(\u200b)"},
    {0xFEFF, R"(\ufeff)"},
    {0xFFFF, R"(\uffff)"},
    {0x10000, R"(\U00010000)"},
    {0xE0001, R"(\U000e0001)"},
    {0x10FFFF, R"(\U0010ffff)"},
    {0xD800, R"(\ufffd)"},
    {0x110000, R"(\ufffd)"},
};

TEST(AppendRuneEscapeTest, Table) {
  for (const EscapeCase& c : kEscapeCases) {
    SCOPED_TRACE(static_cast<std::uint32_t>(c.rune));
    // The "<" must still lead the result, which shows that the escape is appended to what the
    // string holds.
    std::string out = "<";
    appendRuneEscape(c.rune, &out);
    EXPECT_EQ(out, "<" + std::string(c.want));
  }
}

}  // namespace
}  // namespace runner
