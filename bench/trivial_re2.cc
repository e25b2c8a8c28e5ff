// The yardstick for the runner's start-up: a C++ program that links RE2,
// compiles one pattern and matches one name, as the runner does before any
// example runs. Prints nothing unless the pattern fails.

#include <re2/re2.h>

#include <cstdio>

int main() {
  const re2::RE2 pattern("Example_Shard_r1[23]+");
  if (!pattern.ok() || !re2::RE2::PartialMatch("Example_Shard_r133", pattern)) {
    std::fprintf(stderr, "pattern failed\n");
    return 1;
  }
  return 0;
}
