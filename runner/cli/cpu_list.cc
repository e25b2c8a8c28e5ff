#include "runner/cli/cpu_list.h"

#include <cstdint>
#include <limits>

#include "runner/text/quote.h"
#include "runner/text/unicode.h"

namespace runner {
namespace {

// A decimal integer with an optional sign that fits a signed 64-bit integer,
// and above 0.
// Negative values are read to the end only to tell "-x" from "-1"; both are
// refused alike.
bool parsePositiveCount(std::string_view piece, std::int64_t* out) {
  bool negative = false;
  if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
    negative = piece[0] == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return false;
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::int64_t value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    if (value > (kMax - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (negative || value == 0) return false;
  *out = value;
  return true;
}

}  // namespace

bool buildProcessorList(std::string_view cpuOption, std::int64_t defaultCount,
                        std::vector<std::int64_t>* out, std::string* message) {
  out->clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = cpuOption.find(',', start);
    const std::string_view piece = trimWhiteSpace(cpuOption.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) {
      std::int64_t count = 0;
      if (!parsePositiveCount(piece, &count)) {
        *message = "testing: invalid value " + quote(piece) + " for -test.cpu\n";
        return false;
      }
      out->push_back(count);
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  if (out->empty()) out->push_back(defaultCount);
  return true;
}

}  // namespace runner
