// Fuzz target for path joining. The input, split at NUL bytes, is the list
// of elements; the joined path must equal what a second, stack-based
// cleaner written here makes of it, and must already be clean: joining it
// again changes nothing, no element in it is empty, and it ends with "/"
// only when it is "/".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "runner/text/path_join.h"

namespace {

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find(separator, start);
    if (end == std::string_view::npos) break;
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  parts.push_back(text.substr(start));
  return parts;
}

// Keeps the elements on a stack: "." and empty ones are skipped, ".."
// pops a kept name, and stays only where it can neither pop nor be dropped
// at the root.
std::string referenceClean(std::string_view path) {
  const bool rooted = !path.empty() && path.front() == '/';
  std::vector<std::string_view> kept;
  for (std::string_view element : splitAt(path, '/')) {
    if (element.empty() || element == ".") continue;
    if (element == "..") {
      if (!kept.empty() && kept.back() != "..") {
        kept.pop_back();
      } else if (!rooted) {
        kept.push_back(element);
      }
      continue;
    }
    kept.push_back(element);
  }
  std::string out = rooted ? "/" : "";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) out += '/';
    out += kept[i];
  }
  return out.empty() ? "." : out;
}

std::string referenceJoin(const std::vector<std::string_view>& elements) {
  std::string joined;
  bool started = false;
  for (std::string_view element : elements) {
    if (!started && element.empty()) continue;
    if (started) joined += '/';
    joined += element;
    started = true;
  }
  return started ? referenceClean(joined) : std::string();
}

void checkClean(const std::string& path) {
  SHARDING_FUZZ_CHECK(!path.empty());
  SHARDING_FUZZ_CHECK(path.find("//") == std::string::npos);
  SHARDING_FUZZ_CHECK(path == "/" || path.back() != '/');
  const std::string_view again[] = {path};
  SHARDING_FUZZ_CHECK(runner::joinPath(again) == path);
  SHARDING_FUZZ_CHECK(runner::cleanPath(path) == path);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> elements = splitAt(input, '\0');

  const std::string joined = runner::joinPath(elements);
  SHARDING_FUZZ_CHECK(joined == referenceJoin(elements));
  if (!joined.empty()) checkClean(joined);

  // The cleaning step alone, on the whole input as one path.
  const std::string cleaned = runner::cleanPath(input);
  SHARDING_FUZZ_CHECK(cleaned == referenceClean(input));
  checkClean(cleaned);
  return 0;
}
