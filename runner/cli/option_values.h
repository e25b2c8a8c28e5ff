#ifndef RUNNER_CLI_OPTION_VALUES_H_
#define RUNNER_CLI_OPTION_VALUES_H_

// The syntaxes of option values: switches, integers, durations and the
// benchmark time.

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "runner/cli/run_options.h"

namespace runner {

// The option value syntaxes. Each parser returns true and sets *out, or
// returns false, leaves *out alone and sets *reason to the reason text of the
// error message: "parse error" (malformed) or "value out of range" (an
// integer beyond its kind's range); for the benchmark time "invalid count" or
// "invalid duration".

// "1" "t" "T" "TRUE" "true" "True", and "0" "f" "F" "FALSE" "false" "False".
bool parseSwitch(std::string_view text, bool* out, std::string* reason);

// Optional sign; decimal, 0x, 0o, 0b, or a leading 0 for octal; single
// underscores between digits and after a base prefix.
bool parseInt64(std::string_view text, std::int64_t* out, std::string* reason);

// As parseInt64, without a sign.
bool parseUint64(std::string_view text, std::uint64_t* out, std::string* reason);

// Optional sign, then numbers with optional fractions, each with a unit
// (ns us µs μs ms s m h), as in "1h30m" or "-1.5s"; "0" needs no unit. A sum
// beyond the int64 nanosecond range is a parse error.
bool parseDuration(std::string_view text, std::chrono::nanoseconds* out, std::string* reason);

// "<count>x" with a decimal count above 0, or a duration above 0. The field
// of the other mode is left zero.
bool parseBenchTime(std::string_view text, BenchTime* out, std::string* reason);

}  // namespace runner

#endif  // RUNNER_CLI_OPTION_VALUES_H_
