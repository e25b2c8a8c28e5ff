#include "storage/sharding/sharding.h"

#include <cstddef>
#include <utility>

namespace sharding {
namespace {

using Shards = std::vector<std::string_view>;

constexpr std::string_view kZeros3 = "000";
constexpr std::string_view kZeros2 = "00";

// Tells the compiler that `condition` holds, for a condition the code has
// already made sure of. A false one would be undefined behaviour, which the
// undefined-behaviour sanitizer reports as an unreachable point reached.
[[gnu::always_inline]] inline void assumeTrue(bool condition) {
  if (condition) return;
#if defined(__cpp_lib_unreachable)
  std::unreachable();
#else
  __builtin_unreachable();  // the same, spelled before C++23
#endif
}

// A layout of kLevels directory levels, each as wide as kZeros. Its
// elements are numbered from 0: the levels outermost first, then the key.
//
// The common call is a list with room, and for it the shape GCC 12 gives
// (x86-64, -O2, C++17 and C++20 alike) is: load the end of the elements and
// the end of the storage, one subtract, compare and branch for the whole
// append, the length tests of the levels, the element stores straight into
// the list, one store of the new end, ret. No stack frame, nothing staged on
// the stack, and no taken jump for a key long enough for every level.
//
// push_back tests the room again for each element, and GCC does not relate
// a pointer difference to that test (end of elements != end of storage), so
// on its own it would keep every test, every growth path and a store of the
// end after each element. After the one room test the layout states, as an
// assumption, what that test has just proved: no element lands on the end
// of the storage. That lets GCC fold push_back's tests away. The rejected
// alternatives: insert(end(), {views...}) stages the views in an array on
// the stack and copies them as 16-byte loads of 8-byte stores, which stall
// on store forwarding, and is no longer inlined with three callers; resize()
// or insert(end(), n, value) and overwriting put an out-of-line call on the
// common path.
template <std::size_t kLevels, const std::string_view& kZeros>
class Layout {
 public:
  // Forced inline because the folding needs the whole append in one body,
  // and some compilers and levels (-Os, clang -O3) would keep it a call.
  [[gnu::always_inline]] static void append(std::string_view key, Shards* shards) {
    appendAll(key, shards, std::make_index_sequence<kLevels + 1>());
  }

 private:
  static constexpr std::size_t kWidth = kZeros.size();

  // The innermost level ends just before the key's last byte, and each
  // level above it ends where the one below begins. A level whose bytes
  // would start before the key is the zero string as a whole: a level is
  // never partly filled from the key. Choosing only where the level starts,
  // its width being fixed, lets GCC keep the path for keys long enough for
  // every level free of taken jumps.
  static std::string_view element(std::string_view key, std::size_t index) {
    if (index == kLevels) return key;
    const std::size_t after = 1 + (kLevels - 1 - index) * kWidth;
    const bool fits = key.size() >= after + kWidth;
    const char* start = fits ? key.data() + (key.size() - after - kWidth) : kZeros.data();
    return std::string_view(start, kWidth);
  }

  template <std::size_t... kIndex>
  [[gnu::always_inline]] static void appendAll(std::string_view key, Shards* shards,
                                               std::index_sequence<kIndex...>) {
    constexpr auto kCount = static_cast<std::ptrdiff_t>(sizeof...(kIndex));
    std::string_view* const end = shards->data() + shards->size();
    std::string_view* const storageEnd = shards->data() + shards->capacity();
    if (storageEnd - end < kCount) [[unlikely]] {
      return appendGrowing(key, shards);
    }
    // True by the test above; said so that each push_back's own test folds.
    (assumeTrue(end + kIndex != storageEnd), ...);
    (pushBack(shards, element(key, kIndex)), ...);
  }

  // The view as an lvalue, for push_back(const&): the rvalue overload goes
  // through emplace_back, which some builds (_GLIBCXX_ASSERTIONS) call out
  // of line with the view staged on the stack.
  [[gnu::always_inline]] static void pushBack(Shards* shards, const std::string_view view) {
    shards->push_back(view);
  }

  // Appends every element to a list short of room, by push_back and so by
  // the vector's ordinary growth. Out of line, cold, and called with the
  // key rather than the views, so that the call fits in the argument
  // registers the layout was called with and is a jump: inlined growth
  // code, or a call that needs the stack, would make every call of the
  // layout save registers or set up a frame.
  [[gnu::noinline, gnu::cold]] static void appendGrowing(std::string_view key, Shards* shards) {
    for (std::size_t index = 0; index <= kLevels; ++index) {
      shards->push_back(element(key, index));
    }
  }
};

}  // namespace

void Shard_r133(std::string_view key, std::vector<std::string_view>* shards) {
  Layout<2, kZeros3>::append(key, shards);
}

void Shard_r122(std::string_view key, std::vector<std::string_view>* shards) {
  Layout<2, kZeros2>::append(key, shards);
}

void Shard_r12(std::string_view key, std::vector<std::string_view>* shards) {
  Layout<1, kZeros2>::append(key, shards);
}

}  // namespace sharding
