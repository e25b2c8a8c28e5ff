#include "storage/sharding/sharding.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

// Counts the heap allocations of this test binary, so that a test can show
// that a layout appends into a list with room without allocating. Relaxed
// order suffices: a test reads the count on the thread that allocated.
namespace {
std::atomic<long> allocationCount{0};
}  // namespace

void* operator new(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Out of line, so that GCC does not see free() meet a pointer from
// operator new after inlining and warn of a mismatch that is none here.
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace sharding {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using Shards = std::vector<std::string_view>;

struct Layout {
  const char* name;
  ShardFunc shard;
  std::size_t appended;  // elements per call
};

constexpr Layout kLayouts[] = {
    {"Shard_r133", Shard_r133, 3},
    {"Shard_r122", Shard_r122, 3},
    {"Shard_r12", Shard_r12, 2},
};

// Keys whose bytes are all distinct, so the text of an element tells where
// in the key it was cut.
constexpr std::string_view kLetters = "abcdefghijklmnopqrstuvwxyz";

struct ShardCase {
  ShardFunc shard;
  std::string_view key;
  std::vector<std::string_view> want;
};

// Every length from 0 to past the highest threshold, for each layout, so
// each threshold is crossed from both sides.
const ShardCase kShardCases[] = {
    {Shard_r133, "", {"000", "000", ""}},
    {Shard_r133, "a", {"000", "000", "a"}},
    {Shard_r133, "ab", {"000", "000", "ab"}},
    {Shard_r133, "abc", {"000", "000", "abc"}},
    {Shard_r133, "abcd", {"000", "abc", "abcd"}},
    {Shard_r133, "abcde", {"000", "bcd", "abcde"}},
    // Two bytes before the inner level are left, but a level is never
    // partly filled from the key.
    {Shard_r133, "abcdef", {"000", "cde", "abcdef"}},
    {Shard_r133, "abcdefg", {"abc", "def", "abcdefg"}},
    {Shard_r133, "abcdefgh", {"bcd", "efg", "abcdefgh"}},
    {Shard_r133, "abcdefghi", {"cde", "fgh", "abcdefghi"}},

    {Shard_r122, "", {"00", "00", ""}},
    {Shard_r122, "a", {"00", "00", "a"}},
    {Shard_r122, "ab", {"00", "00", "ab"}},
    {Shard_r122, "abc", {"00", "ab", "abc"}},
    {Shard_r122, "abcd", {"00", "bc", "abcd"}},
    {Shard_r122, "abcde", {"ab", "cd", "abcde"}},
    {Shard_r122, "abcdef", {"bc", "de", "abcdef"}},
    {Shard_r122, "abcdefg", {"cd", "ef", "abcdefg"}},
    {Shard_r122, "abcdefgh", {"de", "fg", "abcdefgh"}},

    {Shard_r12, "", {"00", ""}},
    {Shard_r12, "a", {"00", "a"}},
    {Shard_r12, "ab", {"00", "ab"}},
    {Shard_r12, "abc", {"ab", "abc"}},
    {Shard_r12, "abcd", {"bc", "abcd"}},
    {Shard_r12, "abcde", {"cd", "abcde"}},
    {Shard_r12, "abcdefgh", {"fg", "abcdefgh"}},

    // Keys are bytes: a level may cut a multi-byte character in two.
    // "\xc3\xa9" is U+00E9, "\xe2\x82\xac" is U+20AC.
    {Shard_r133,
     "ab\xc3\xa9"
     "cdef",
     {"b\xc3\xa9", "cde",
      "ab\xc3\xa9"
      "cdef"}},
    {Shard_r133, "abcde\xe2\x82\xac", {"bcd", "e\xe2\x82", "abcde\xe2\x82\xac"}},
    {Shard_r122, "ab\xc3\xa9", {"00", "b\xc3", "ab\xc3\xa9"}},
    {Shard_r122, "abc\xe2\x82\xac", {"bc", "\xe2\x82", "abc\xe2\x82\xac"}},
    {Shard_r12, "\xe2\x82\xac", {"\xe2\x82", "\xe2\x82\xac"}},
    {Shard_r12, "a\xc3\xa9", {"a\xc3", "a\xc3\xa9"}},
    // Zero bytes and zero digits in the key are taken like any other byte.
    {Shard_r12,
     std::string_view("\0\0\0", 3),
     {std::string_view("\0\0", 2), std::string_view("\0\0\0", 3)}},
    {Shard_r122, "00000", {"00", "00", "00000"}},
};

const char* layoutName(ShardFunc shard) {
  for (const Layout& layout : kLayouts) {
    if (layout.shard == shard) return layout.name;
  }
  return "?";
}

// A list made empty with no room takes a layout's way of growing; one with
// room for four, as the runner's listings make it, takes the common path.
constexpr std::size_t kRooms[] = {0, 4};

TEST(ShardTest, ElementsForEachKey) {
  for (const ShardCase& c : kShardCases) {
    for (const std::size_t room : kRooms) {
      SCOPED_TRACE(::testing::Message()
                   << layoutName(c.shard) << "(\"" << c.key << "\") room " << room);
      Shards shards;
      shards.reserve(room);
      c.shard(c.key, &shards);
      EXPECT_THAT(shards, ElementsAreArray(c.want));
    }
  }
}

TEST(ShardTest, KeysDifferingInLastByteShareDirectories) {
  for (const Layout& layout : kLayouts) {
    for (std::size_t length = 1; length <= 9; ++length) {
      SCOPED_TRACE(::testing::Message() << layout.name << " length " << length);
      std::string a(kLetters.substr(0, length));
      std::string b = a;
      b.back() = 'z';
      Shards fromA, fromB;
      layout.shard(a, &fromA);
      layout.shard(b, &fromB);
      ASSERT_EQ(fromA.size(), layout.appended);
      ASSERT_EQ(fromB.size(), layout.appended);
      fromA.pop_back();
      fromB.pop_back();
      EXPECT_EQ(fromA, fromB);
    }
  }
}

TEST(ShardTest, AppendsAfterEarlierElements) {
  const std::string first = "abcdefgh";
  const std::string second = "xyz";
  Shards shards;
  Shard_r133(first, &shards);
  Shard_r133(second, &shards);
  EXPECT_THAT(shards, ElementsAre("bcd", "efg", "abcdefgh", "000", "000", "xyz"));
}

TEST(ShardTest, KeepsElementsAlreadyInTheList) {
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    const std::string key = "abcdefgh";
    const std::string earlier = "earlier";
    Shards shards = {earlier, "second"};
    shards.reserve(8);
    const std::string_view* storage = shards.data();
    layout.shard(key, &shards);
    ASSERT_EQ(shards.size(), 2 + layout.appended);
    // In place: the same storage, and the first element still views the
    // caller's string rather than a copy of it.
    EXPECT_EQ(shards.data(), storage);
    EXPECT_EQ(shards[0].data(), earlier.data());
    EXPECT_EQ(shards[0], "earlier");
    EXPECT_EQ(shards[1], "second");
    EXPECT_EQ(shards.back(), key);
  }
}

// A list with less room than a call appends must grow, whether it is full
// or has room for only some of the new elements; the caller then sees the
// grown list through its pointer.
TEST(ShardTest, GrowsAListWithoutRoom) {
  const std::string key = "abcdefgh";
  for (const Layout& layout : kLayouts) {
    Shards appended;
    layout.shard(key, &appended);
    for (std::size_t earlier = 0; earlier <= 3; ++earlier) {
      for (std::size_t spare = 0; spare < layout.appended; ++spare) {
        SCOPED_TRACE(::testing::Message() << layout.name << " with " << earlier
                                          << " earlier elements and room for " << spare);
        auto listWithRoom = [&] {
          Shards list;
          list.reserve(earlier + spare);
          for (std::size_t i = 0; i < earlier; ++i) list.push_back(kLetters.substr(i, 1));
          return list;
        };
        Shards shards = listWithRoom();
        ASSERT_EQ(shards.capacity(), earlier + spare);
        Shards want = listWithRoom();
        for (const std::string_view element : appended) want.push_back(element);

        layout.shard(key, &shards);

        EXPECT_EQ(shards, want);
      }
    }
  }
}

// Growth is the vector's ordinary, geometric growth, not a reserve of just
// the room a call needs: appending to one list many times stays linear.
TEST(ShardTest, RepeatedAppendsReallocateRarely) {
  constexpr std::size_t kCalls = 1000;
  for (const Layout& layout : kLayouts) {
    SCOPED_TRACE(layout.name);
    Shards shards;
    int reallocations = 0;
    for (std::size_t i = 0; i < kCalls; ++i) {
      const std::string_view* before = shards.data();
      layout.shard("abcdefgh", &shards);
      if (shards.data() != before) ++reallocations;
    }
    EXPECT_EQ(shards.size(), kCalls * layout.appended);
    // Doubling takes 12 reallocations for 3000 elements; a reserve of the
    // exact room would take 1000.
    EXPECT_LE(reallocations, 40);
  }
}

bool inside(std::string_view part, std::string_view whole) {
  std::less_equal<const char*> le;
  return le(whole.data(), part.data()) &&
         le(part.data() + part.size(), whole.data() + whole.size());
}

bool overlaps(std::string_view part, std::string_view whole) {
  std::less<const char*> lt;
  return lt(part.data(), whole.data() + whole.size()) &&
         lt(whole.data(), part.data() + part.size());
}

constexpr std::size_t kConstant = std::string_view::npos;

// Where each level of `shards` starts in `key`, or kConstant for a level
// that does not point into the key.
std::vector<std::size_t> levelOffsets(const Shards& shards, const std::string& key) {
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i + 1 < shards.size(); ++i) {
    offsets.push_back(inside(shards[i], key) && !key.empty()
                          ? static_cast<std::size_t>(shards[i].data() - key.data())
                          : kConstant);
  }
  return offsets;
}

// Checks the elements a layout appended for `key` to an empty list: the
// last is the key itself; a level is either a view of the key where its
// text is, or the zero string from elsewhere, never pointing into the key.
void expectViews(const Layout& layout, const std::string& key, const Shards& shards,
                 const std::vector<std::size_t>& offsets) {
  ASSERT_EQ(shards.size(), layout.appended);
  EXPECT_EQ(shards.back().data(), key.data());
  EXPECT_EQ(shards.back().size(), key.size());
  for (std::size_t i = 0; i < offsets.size(); ++i) {
    SCOPED_TRACE(::testing::Message() << "level " << i);
    const std::string_view level = shards[i];
    if (offsets[i] == kConstant) {
      EXPECT_EQ(level, std::string(level.size(), '0'));
      EXPECT_FALSE(overlaps(level, key));
    } else {
      EXPECT_EQ(level, std::string_view(key).substr(offsets[i], level.size()));
    }
  }
}

// A key of distinct letters tells by its text where a level was cut (the
// texts themselves are in the table above), so the place of a level is
// found by searching the key for it. A key of zeros of the same length must
// then be cut at the same places, and its zero levels still come from
// elsewhere.
TEST(ShardTest, ElementsViewTheKeyOrConstants) {
  for (const Layout& layout : kLayouts) {
    for (std::size_t length = 0; length <= 9; ++length) {
      for (const std::size_t room : kRooms) {
        SCOPED_TRACE(::testing::Message()
                     << layout.name << " length " << length << " room " << room);
        const std::string letters(kLetters.substr(0, length));
        Shards fromLetters;
        fromLetters.reserve(room);
        layout.shard(letters, &fromLetters);
        ASSERT_EQ(fromLetters.size(), layout.appended);
        std::vector<std::size_t> offsets;
        for (std::size_t i = 0; i + 1 < fromLetters.size(); ++i) {
          const std::size_t found = letters.find(fromLetters[i]);
          offsets.push_back(fromLetters[i].find('0') == std::string_view::npos ? found : kConstant);
        }
        expectViews(layout, letters, fromLetters, offsets);
        EXPECT_EQ(levelOffsets(fromLetters, letters), offsets);

        const std::string zeros(length, '0');
        Shards fromZeros;
        fromZeros.reserve(room);
        layout.shard(zeros, &fromZeros);
        expectViews(layout, zeros, fromZeros, offsets);
        EXPECT_EQ(levelOffsets(fromZeros, zeros), offsets);
      }
    }
  }
}

constexpr std::size_t kBenchmarkedLengths[] = {0, 3, 4, 6, 7, 8, 64};

// The use the runner's benchmark makes of a layout: one list with room for
// three, emptied before each call. No call may allocate or move the list.
TEST(ShardTest, NoAllocationWhenTheListHasRoom) {
  for (const Layout& layout : kLayouts) {
    for (const std::size_t length : kBenchmarkedLengths) {
      SCOPED_TRACE(::testing::Message() << layout.name << " length " << length);
      const std::string key(length, 'k');
      Shards shards;
      shards.reserve(3);
      const std::string_view* storage = shards.data();
      const long before = allocationCount.load(std::memory_order_relaxed);
      for (int i = 0; i < 4; ++i) {
        shards.clear();
        layout.shard(key, &shards);
      }
      const long after = allocationCount.load(std::memory_order_relaxed);
      EXPECT_EQ(after - before, 0);
      EXPECT_EQ(shards.data(), storage);
      EXPECT_EQ(shards.capacity(), 3u);
      EXPECT_EQ(shards.size(), layout.appended);
    }
  }
}

// Guards the counter itself: were the replacement not in effect, the test
// above would pass for any layout.
TEST(ShardTest, AllocationCounterSeesGrowth) {
  Shards shards;
  const long before = allocationCount.load(std::memory_order_relaxed);
  Shard_r133("abcdefgh", &shards);
  EXPECT_GT(allocationCount.load(std::memory_order_relaxed) - before, 0);
}

}  // namespace
}  // namespace sharding
