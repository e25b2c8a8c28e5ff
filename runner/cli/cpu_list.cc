#include "runner/cli/cpu_list.h"

#include <climits>

#include "runner/text/quote.h"
#include "runner/text/unicode.h"

namespace runner {
namespace {

// A decimal integer with an optional sign that fits an int, and above 0.
// Negative values are read to the end only to tell "-x" from "-1"; both are
// refused alike.
bool parsePositiveCount(std::string_view piece, int* out) {
  bool negative = false;
  if (!piece.empty() && (piece[0] == '+' || piece[0] == '-')) {
    negative = piece[0] == '-';
    piece.remove_prefix(1);
  }
  if (piece.empty()) return false;
  long long value = 0;
  for (const char c : piece) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
    if (value > INT_MAX) return false;
  }
  if (negative || value == 0) return false;
  *out = static_cast<int>(value);
  return true;
}

}  // namespace

bool buildProcessorList(std::string_view cpuOption, int defaultCount, std::vector<int>* out,
                        std::string* message) {
  out->clear();
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = cpuOption.find(',', start);
    const std::string_view piece = trimWhiteSpace(cpuOption.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (!piece.empty()) {
      int count = 0;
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
