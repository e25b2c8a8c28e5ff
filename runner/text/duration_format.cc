#include "runner/text/duration_format.h"

#include <cstdio>

namespace runner {
namespace {

// Writes value / 10^precision with the fraction's trailing zeros (and then
// the point) left out.
void appendScaled(std::uint64_t value, int precision, std::string* out) {
  std::uint64_t divisor = 1;
  for (int i = 0; i < precision; ++i) divisor *= 10;
  out->append(std::to_string(value / divisor));
  std::uint64_t fraction = value % divisor;
  if (fraction == 0) return;
  int digits = precision;
  while (fraction % 10 == 0) {
    fraction /= 10;
    --digits;
  }
  std::string fractionText = std::to_string(fraction);
  out->push_back('.');
  out->append(static_cast<std::size_t>(digits) - fractionText.size(), '0');
  out->append(fractionText);
}

}  // namespace

std::string formatCompactDuration(std::chrono::nanoseconds d) {
  const std::int64_t count = d.count();
  if (count == 0) return "0s";
  // The magnitude as unsigned, so that the most negative value has one too.
  const std::uint64_t magnitude =
      count < 0 ? ~static_cast<std::uint64_t>(count) + 1 : static_cast<std::uint64_t>(count);
  std::string out;
  if (count < 0) out.push_back('-');
  constexpr std::uint64_t kSecond = 1'000'000'000;
  if (magnitude < 1'000) {
    appendScaled(magnitude, 0, &out);
    out.append("ns");
  } else if (magnitude < 1'000'000) {
    appendScaled(magnitude, 3, &out);
    out.append("\u00B5s");
  } else if (magnitude < kSecond) {
    appendScaled(magnitude, 6, &out);
    out.append("ms");
  } else {
    const std::uint64_t totalSeconds = magnitude / kSecond;
    const std::uint64_t hours = totalSeconds / 3600;
    const std::uint64_t minutes = totalSeconds / 60 % 60;
    if (hours > 0) {
      out.append(std::to_string(hours));
      out.push_back('h');
    }
    if (hours > 0 || minutes > 0) {
      out.append(std::to_string(minutes));
      out.push_back('m');
    }
    appendScaled(magnitude % (60 * kSecond), 9, &out);
    out.push_back('s');
  }
  return out;
}

std::string formatExampleDuration(std::int64_t nanos) {
  // Whole seconds and the rest apart, so that long times keep their
  // nanoseconds as well as a double can.
  const double seconds =
      static_cast<double>(nanos / 1'000'000'000) + static_cast<double>(nanos % 1'000'000'000) / 1e9;
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.2fs", seconds);
  return buffer;
}

}  // namespace runner
