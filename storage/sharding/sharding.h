#ifndef STORAGE_SHARDING_SHARDING_H_
#define STORAGE_SHARDING_SHARDING_H_

// The key-sharding layouts: each turns a storage key into directory names
// cut from its end, followed by the key itself.

// Before anything C++17-only is parsed, so that an older standard gets this
// one message rather than a cascade of syntax errors.
#if __cplusplus < 201703L
#error "storage/sharding/sharding.h needs C++17 or later (-std=c++17)"
#else

#include <string_view>
#include <vector>

namespace sharding {

// A layout appends to *shards the directory names for `key`, outermost first,
// followed by the key itself. It only appends: elements already in the list
// stay as they are. Every appended element is a view, either of the caller's
// key or of a constant string of zeros, so the key's storage must outlive
// every use of the list's elements. A call does constant work and allocates
// nothing when the list has room for what it appends; a full list grows by
// the vector's ordinary growth. Layouts keep no state and may be called from
// several threads at once on different lists.
//
// Layouts do not validate keys: every key has a result, and the elements are
// not made safe to use as path components. A store that joins them into a
// path must reject or encode keys that contain '/' or NUL, are "." or "..",
// or are empty; "../../etc/x" under Shard_r133 gives "./e", "tc/",
// "../../etc/x". Under the two-byte layouts a level may itself be ".."
// ("a..b" under Shard_r12 gives "..", "a..b"), so check every element.
using ShardFunc = void (*)(std::string_view key, std::vector<std::string_view>* shards);

// Two levels of three bytes each, taken from just before the last byte:
// "abcdefgh" -> "bcd", "efg", "abcdefgh". Appends 3 elements.
void Shard_r133(std::string_view key, std::vector<std::string_view>* shards);

// Two levels of two bytes each: "abcdefgh" -> "de", "fg", "abcdefgh".
// Appends 3 elements.
void Shard_r122(std::string_view key, std::vector<std::string_view>* shards);

// One level of two bytes: "abcde" -> "cd", "abcde". Appends 2 elements.
void Shard_r12(std::string_view key, std::vector<std::string_view>* shards);

}  // namespace sharding

#endif  // __cplusplus < 201703L

#endif  // STORAGE_SHARDING_SHARDING_H_
