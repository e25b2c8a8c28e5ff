/*
 * Turns the figures of one measurement into report text. The header stands alone; a result row is
 * a padded name column followed by the result text, which the caller may write separately.
 * Per-operation figures are derived from the raw totals when the row is formatted. All functions
 * depend only on their arguments and the platform name constants, so equal input gives equal text.
 */
#include "runner/bench_phase/bench_report.h"

#include <cinttypes>
#include <cmath>

#include "runner/platform/cpu_info.h"
#include "runner/text/str_format.h"

namespace runner {

double BenchResult::nsPerOp() const {
  return static_cast<double>(elapsedNanos) / static_cast<double>(iterations);
}

std::int64_t BenchResult::bytesPerOp() const {
  // The cast keeps the division signed; with mixed types `iterations` would be converted to
  // unsigned.
  return iterations <= 0 ? 0 : static_cast<std::int64_t>(allocBytes) / iterations;
}

std::int64_t BenchResult::allocsPerOp() const {
  return iterations <= 0 ? 0 : static_cast<std::int64_t>(allocCount) / iterations;
}

std::string benchHeader(std::string_view importPath, std::string_view cpuName) {
  std::string header;
  header += "goos: ";
  header += platform::kTargetOsName;
  header += "\ngoarch: ";
  header += platform::kTargetArchName;
  header += "\n";
  if (!importPath.empty()) {
    header += "pkg: ";
    header += importPath;
    header += "\n";
  }
  if (!cpuName.empty()) {
    header += "cpu: ";
    header += cpuName;
    header += "\n";
  }
  return header;
}

std::string benchDisplayName(std::string_view name, std::int64_t processors) {
  if (processors == 1) return std::string(name);
  // A string_view need not end in a null character, so its length is passed as the precision.
  return strFormat("%.*s-%lld", static_cast<int>(name.size()), name.data(),
                   static_cast<long long>(processors));
}

std::string benchNameColumn(std::string_view displayName, int width) {
  // %-*s counts bytes, and so does the width computed from name lengths.
  std::string column(displayName);
  // Padding only: a longer name is kept whole, and a negative width counts as 0.
  if (column.size() < static_cast<std::size_t>(width < 0 ? 0 : width)) {
    column.resize(static_cast<std::size_t>(width), ' ');
  }
  column += '\t';
  return column;
}

std::string formatNsPerOp(double nsPerOp) {
  // Each threshold sits where rounding to the row's precision would carry
  // into one more integer digit (9.9995 would print as 10.000 with three
  // decimals), so a value gets the row that its rounded text belongs to.
  const double magnitude = std::fabs(nsPerOp);
  // Each width is 10 plus the point and its decimals, so the units digit falls in column 10 in
  // every row: 28.7 takes "%13.2f" and prints as 28.70 after eight spaces.
  if (magnitude >= 999.95) return strFormat("%10.0f ns/op", nsPerOp);
  if (magnitude >= 99.995) return strFormat("%12.1f ns/op", nsPerOp);
  if (magnitude >= 9.9995) return strFormat("%13.2f ns/op", nsPerOp);
  if (magnitude >= 0.99995) return strFormat("%14.3f ns/op", nsPerOp);
  if (magnitude >= 0.099995) return strFormat("%15.4f ns/op", nsPerOp);
  if (magnitude >= 0.0099995) return strFormat("%16.5f ns/op", nsPerOp);
  if (magnitude >= 0.00099995) return strFormat("%17.6f ns/op", nsPerOp);
  return strFormat("%18.7f ns/op", nsPerOp);
}

std::string benchResultText(const BenchResult& result, bool allocColumns) {
  std::string text = strFormat("%8" PRId64, result.iterations);
  const double nsPerOp = result.nsPerOp();
  // Only an exact 0 drops the column; a tiny non-zero time is printed even if it rounds to
  // 0.0000000.
  if (nsPerOp != 0) {
    text += '\t';
    text += formatNsPerOp(nsPerOp);
  }
  if (allocColumns) {
    text += strFormat("\t%8" PRId64 " B/op\t%8" PRId64 " allocs/op", result.bytesPerOp(),
                      result.allocsPerOp());
  }
  return text;
}

}  // namespace runner
