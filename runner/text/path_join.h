#ifndef RUNNER_TEXT_PATH_JOIN_H_
#define RUNNER_TEXT_PATH_JOIN_H_

// Joining slash-separated path elements with lexical cleaning.

#include <span>
#include <string>
#include <string_view>

namespace runner {

// Joins slash-separated path elements and cleans the result lexically: no
// file system is consulted. Empty leading elements are skipped, runs of "/"
// collapse, "." elements vanish, ".." removes the element before it (and is
// dropped at the root), and an empty result is ".". Elements that are all
// empty give the empty text.
std::string joinPath(std::span<const std::string_view> elements);

// The lexical cleaning step on its own.
std::string cleanPath(std::string_view path);

}  // namespace runner

#endif  // RUNNER_TEXT_PATH_JOIN_H_
