#ifndef RUNNER_TEXT_DURATION_FORMAT_H_
#define RUNNER_TEXT_DURATION_FORMAT_H_

// Printing durations: the compact form of messages and option values, and
// an example's time.

#include <chrono>
#include <cstdint>
#include <string>

namespace runner {

// The compact duration form: "0s", "1.5s", "1m30s", "1h0m0s", "300ms",
// "1.5µs" (micro sign U+00B5), "42ns"; negative values with a leading "-".
// Defined for every value, the most negative one included.
std::string formatCompactDuration(std::chrono::nanoseconds d);

// An example's time: the nanoseconds as seconds in double precision, printed
// with "%.2fs" ("0.01s", "120.00s").
std::string formatExampleDuration(std::int64_t nanos);

}  // namespace runner

#endif  // RUNNER_TEXT_DURATION_FORMAT_H_
