/*
 * Cleans a path in one pass from left to right, with the output string as a stack: an ordinary
 * element is pushed, and ".." pops the last one unless that would cross a floor. joinPath only
 * glues its elements together with slashes and leaves the rest to cleanPath.
 */
#include "runner/text/path_join.h"

namespace runner {

std::string cleanPath(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path.front() == '/';
  std::string out;
  out.reserve(path.size());
  if (rooted) out.push_back('/');
  // The part of `out` that ".." may not remove: the root, and the leading
  // ".." elements of a relative path.
  std::size_t floor = out.size();

  std::size_t i = 0;
  while (i < path.size()) {
    if (path[i] == '/') {
      ++i;
      continue;
    }
    std::size_t end = path.find('/', i);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view element = path.substr(i, end - i);
    i = end;

    if (element == ".") continue;
    if (element == "..") {
      if (out.size() > floor) {
        // Drop the last kept element and the separator before it.
        std::size_t cut = out.rfind('/');
        // "a/b" is cut at its slash and leaves "a". A lone "a" has no slash, so the cut is 0. In
        // "/a" the slash at 0 lies below the floor of 1, and raising the cut to 1 keeps the root.
        if (cut == std::string::npos || cut < floor) cut = floor;
        out.resize(cut);
      } else if (!rooted) {
        if (!out.empty()) out.push_back('/');
        out += "..";
        // The ".." just written now belongs to the floor, so a further ".." is added after it
        // instead of removing it.
        floor = out.size();
      }
      continue;
    }
    // A rooted path starts with its slash at size 1, so a separator is due only beyond that.
    if (out.size() > (rooted ? 1u : 0u)) out.push_back('/');
    out += element;
  }
  if (out.empty()) return ".";
  return out;
}

std::string joinPath(std::span<const std::string_view> elements) {
  std::size_t total = 0;
  for (std::string_view e : elements) total += e.size();
  // Must come before the search below, which relies on finding a non-empty element. cleanPath
  // would also turn the empty text into ".".
  if (total == 0) return std::string();

  // A slash after a leading empty element would make a relative path rooted: "" and "a" must give
  // "a", not "/a".
  std::size_t first = 0;
  while (elements[first].empty()) ++first;
  std::string joined;
  joined.reserve(total + elements.size());
  for (std::size_t i = first; i < elements.size(); ++i) {
    if (i > first) joined.push_back('/');
    joined += elements[i];
  }
  return cleanPath(joined);
}

}  // namespace runner
