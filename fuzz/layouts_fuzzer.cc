// Fuzz target for the three layouts: any key, and a list that already holds
// some elements with more or less room. Every appended element is checked
// against the rule the layouts share, worked out here from the level widths
// rather than from the layouts' own length tests.
//
// Input: byte 0 picks the layout, byte 1 the number of earlier elements
// (low three bits) and the list's spare room (next two bits); the rest is
// the key.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "storage/sharding/sharding.h"

namespace {

struct Layout {
  sharding::ShardFunc fn;
  int levels;
  std::ptrdiff_t width;
};

constexpr Layout kLayouts[] = {
    {sharding::Shard_r133, 2, 3},
    {sharding::Shard_r122, 2, 2},
    {sharding::Shard_r12, 1, 2},
};

// Elements a caller put in the list before the call; none points into a key.
constexpr std::string_view kEarlier[] = {"a", "bb", "", "/", "ccc", "000", "00", "key"};

// std::less, because the built-in < on pointers into different objects has
// no specified result.
bool pointsInto(std::string_view element, std::string_view key) {
  const std::less<const char*> before;
  return !before(element.data(), key.data()) && before(element.data(), key.data() + key.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const Layout& layout = kLayouts[data[0] % 3];
  const std::size_t earlierCount = data[1] & 7u;
  const unsigned roomMode = (data[1] >> 3) & 3u;

  // The key in an allocation of its own, so that any read past either end
  // of it is caught.
  const std::size_t keySize = size - 2;
  std::unique_ptr<char[]> keyBytes(new char[keySize]);
  if (keySize > 0) std::memcpy(keyBytes.get(), data + 2, keySize);
  const std::string_view key(keyBytes.get(), keySize);

  const std::size_t appended = static_cast<std::size_t>(layout.levels) + 1;
  std::vector<std::string_view> shards;
  // 0: no spare room; 1: one element short; 2: exactly enough; 3: more.
  const std::size_t spare[] = {0, appended - 1, appended, appended + 3};
  shards.reserve(earlierCount + spare[roomMode]);
  for (std::size_t i = 0; i < earlierCount; ++i) shards.push_back(kEarlier[i]);
  const std::vector<std::string_view> before = shards;
  const auto* storageBefore = shards.data();
  const std::size_t capacityBefore = shards.capacity();

  layout.fn(key, &shards);

  SHARDING_FUZZ_CHECK(shards.size() == earlierCount + appended);
  for (std::size_t i = 0; i < earlierCount; ++i) {
    SHARDING_FUZZ_CHECK(shards[i].data() == before[i].data() &&
                        shards[i].size() == before[i].size());
  }
  if (capacityBefore - earlierCount >= appended) {
    SHARDING_FUZZ_CHECK(shards.data() == storageBefore && shards.capacity() == capacityBefore);
  }

  // Level `depth` counted from the innermost: the block of the level's
  // width that ends `depth` blocks before the last byte, or zeros as a whole
  // when that block would start before the key does.
  const auto length = static_cast<std::ptrdiff_t>(key.size());
  for (int level = 0; level < layout.levels; ++level) {
    const std::string_view element = shards[earlierCount + static_cast<std::size_t>(level)];
    const int depth = layout.levels - 1 - level;
    const std::ptrdiff_t end = length - 1 - depth * layout.width;
    const std::ptrdiff_t start = end - layout.width;
    SHARDING_FUZZ_CHECK(element.size() == static_cast<std::size_t>(layout.width));
    if (start >= 0) {
      SHARDING_FUZZ_CHECK(element.data() == key.data() + start);
    } else {
      SHARDING_FUZZ_CHECK(element.find_first_not_of('0') == std::string_view::npos);
      SHARDING_FUZZ_CHECK(!pointsInto(element, key));
    }
  }
  const std::string_view last = shards.back();
  SHARDING_FUZZ_CHECK(last.data() == key.data() && last.size() == key.size());
  return 0;
}
