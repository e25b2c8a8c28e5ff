/*
 * Prints how three layouts split keys into path elements, and holds the text each listing must
 * equal. The examples share one printer and feed it ever shorter keys, down to where padding
 * appears; expected lines follow call order, so change both together.
 */
#include "storage/sharding/sharding_test.h"

#include <cstdio>
#include <string>
#include <vector>

#include "runner/text/path_join.h"

namespace sharding {

void printShard(ShardFunc fn, std::string_view key) {
  std::vector<std::string_view> v;
  // Room for the three elements the longest paths below have, without regrowth.
  v.reserve(4);
  fn(key, &v);
  std::string line(key);
  line += " => ";
  line += runner::joinPath(v);
  line += '\n';
  // Through the process's standard output stream, so the example capture
  // sees it; the capture flushes the stream before it ends.
  std::fwrite(line.data(), 1, line.size(), stdout);
}

void Example_Shard_r133() {
  printShard(Shard_r133, "abcdefgh");
  printShard(Shard_r133, "abcdefg");
  printShard(Shard_r133, "abcdef");
  printShard(Shard_r133, "abcde");
  printShard(Shard_r133, "abcd");
  printShard(Shard_r133, "abc");
}

void Example_Shard_r122() {
  printShard(Shard_r122, "abcdefgh");
  printShard(Shard_r122, "abcdefg");
  printShard(Shard_r122, "abcdef");
  printShard(Shard_r122, "abcde");
  printShard(Shard_r122, "abcd");
  printShard(Shard_r122, "abc");
}

void Example_Shard_r12() {
  printShard(Shard_r12, "abcde");
  printShard(Shard_r12, "abcd");
  printShard(Shard_r12, "abc");
  printShard(Shard_r12, "ab");
}

// Directories are cut from the right, skipping the last character: abcdefgh drops h, yields efg
// then bcd, and leaves a unused.
const std::string_view kExampleShardR133Output =
    "abcdefgh => bcd/efg/abcdefgh\n"
    "abcdefg => abc/def/abcdefg\n"
    "abcdef => 000/cde/abcdef\n"
    "abcde => 000/bcd/abcde\n"
    "abcd => 000/abc/abcd\n"
    "abc => 000/000/abc\n";

// A group short of characters becomes zeros, not a partial name: abcd gives bc, then 00 since a is
// alone.
const std::string_view kExampleShardR122Output =
    "abcdefgh => de/fg/abcdefgh\n"
    "abcdefg => cd/ef/abcdefg\n"
    "abcdef => bc/de/abcdef\n"
    "abcde => ab/cd/abcde\n"
    "abcd => 00/bc/abcd\n"
    "abc => 00/ab/abc\n";

const std::string_view kExampleShardR12Output =
    "abcde => cd/abcde\n"
    "abcd => bc/abcd\n"
    "abc => ab/abc\n"
    "ab => 00/ab\n";

}  // namespace sharding
