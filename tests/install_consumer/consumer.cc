// Links against the sharding library the way a user does, as C++17, and
// checks a few paths, so that a package that installs or configures but
// can't be used fails here.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "storage/sharding/sharding.h"

// The header promises C++17; a build setting that forced its users up to a
// later standard would show here.
#if __cplusplus != 201703L
#error "the consumer must build as C++17"
#endif

// The library's own header is all a user can reach: neither the rest of its
// source directory nor the repository's root is on the include path.
#if __has_include("storage/sharding/sharding_test.h") || __has_include("LICENSE")
#error "the sharding target puts more than its own header on the include path"
#endif

namespace {

struct Case {
  const char* layout;
  sharding::ShardFunc shard;
  std::string_view key;
  const char* path;
};

const Case kCases[] = {
    {"Shard_r133", sharding::Shard_r133, "abcdefgh", "bcd/efg/abcdefgh"},
    {"Shard_r133", sharding::Shard_r133, "abc", "000/000/abc"},
    {"Shard_r122", sharding::Shard_r122, "abcdefgh", "de/fg/abcdefgh"},
    {"Shard_r12", sharding::Shard_r12, "abcde", "cd/abcde"},
};

}  // namespace

int main() {
  int failures = 0;
  for (const Case& c : kCases) {
    std::vector<std::string_view> shards;
    c.shard(c.key, &shards);
    std::string path;
    for (std::string_view element : shards) {
      if (!path.empty()) path += '/';
      path.append(element.data(), element.size());
    }
    if (path != c.path) {
      std::fprintf(stderr, "sharding_consumer: %s(\"%.*s\") gave %s, want %s\n", c.layout,
                   static_cast<int>(c.key.size()), c.key.data(), path.c_str(), c.path);
      ++failures;
    }
  }
  return failures == 0 ? 0 : 1;
}
