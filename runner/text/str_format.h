#ifndef RUNNER_TEXT_STR_FORMAT_H_
#define RUNNER_TEXT_STR_FORMAT_H_

// printf-style formatting into a std::string, for report lines built from
// numbers.

#include <string>

namespace runner {

std::string strFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace runner

#endif  // RUNNER_TEXT_STR_FORMAT_H_
