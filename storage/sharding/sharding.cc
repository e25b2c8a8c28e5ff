#include "storage/sharding/sharding.h"

#include <cstddef>

namespace sharding {
namespace {

using Shards = std::vector<std::string_view>;

constexpr std::string_view kZeros3 = "000";
constexpr std::string_view kZeros2 = "00";

// A layout of kLevels directory levels, each as wide as kZeros. Its
// elements are numbered from 0: the levels outermost first, then the key.
//
// The appends are shaped for the common call, a list with room: a few
// compares and stores, no stack frame, nothing staged in a temporary and
// copied (copying a view written a moment before as two 8-byte halves reads
// it back as one 16-byte value, which stalls on store forwarding).
template <std::size_t kLevels, const std::string_view& kZeros>
class Layout {
 public:
  [[gnu::always_inline]] static void append(std::string_view key, Shards* shards) {
    appendFrom<0>(key, shards);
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

  // Each test is the one push_back itself makes (end of elements against
  // end of storage), so the compiler drops push_back's own growth code and
  // the only way out of the common path is the call below. A single room
  // test for all elements would leave push_back's tests and growth code in
  // place: the compiler can't relate the two. Forced inline because the
  // folding needs it, and some compilers and levels (-Os, clang -O3) would
  // otherwise keep this as a call.
  template <std::size_t kIndex>
  [[gnu::always_inline]] static void appendFrom(std::string_view key, Shards* shards) {
    if (shards->size() == shards->capacity()) [[unlikely]] {
      return appendGrowing(key, shards, kIndex);
    }
    // An lvalue, for push_back(const&): the rvalue overload goes through
    // emplace_back, which some builds (_GLIBCXX_ASSERTIONS) call out of
    // line with the view staged on the stack.
    const std::string_view view = element(key, kIndex);
    shards->push_back(view);
    if constexpr (kIndex < kLevels) appendFrom<kIndex + 1>(key, shards);
  }

  // Appends elements `first` onward to a list that is full, by push_back
  // and so by the vector's ordinary growth. Out of line, cold, and called
  // with the key rather than the views, so that the call fits in registers
  // and is a jump: inlined growth code, or a call that needs the stack,
  // would make every call of the layout save registers or set up a frame.
  [[gnu::noinline, gnu::cold]] static void appendGrowing(std::string_view key, Shards* shards,
                                                         std::size_t first) {
    for (std::size_t index = first; index <= kLevels; ++index) {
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
