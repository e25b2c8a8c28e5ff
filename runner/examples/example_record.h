#ifndef RUNNER_EXAMPLES_EXAMPLE_RECORD_H_
#define RUNNER_EXAMPLES_EXAMPLE_RECORD_H_

// One row of the example table: a name, the function that prints, and the
// listing it must print.

#include <string_view>

namespace runner {

struct ExampleRecord {
  std::string_view name;
  void (*fn)();
  std::string_view output;  // the expected listing
  bool unordered;           // false: the order of the lines matters
};

}  // namespace runner

#endif  // RUNNER_EXAMPLES_EXAMPLE_RECORD_H_
