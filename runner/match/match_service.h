#ifndef RUNNER_MATCH_MATCH_SERVICE_H_
#define RUNNER_MATCH_MATCH_SERVICE_H_

// The match service: searching a name with a pattern in the RE2 syntax.

#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace re2 {
class RE2;
}

namespace runner {

// Searches names with a regular expression in the RE2 syntax: UTF-8,
// case-sensitive unless the pattern says otherwise, and a match anywhere in
// the name counts. The empty pattern matches every name. Matching time is
// linear in the name: there is no backtracking engine behind this.
//
// The service keeps the pattern it compiled last (or the error it got for
// it) and reuses it while the same pattern text comes again, so one pattern
// tried on many names is compiled once. Thread-safe: one lock covers the
// kept pattern for the length of each call.
class MatchService {
 public:
  MatchService();
  ~MatchService();
  MatchService(const MatchService&) = delete;
  MatchService& operator=(const MatchService&) = delete;

  // Sets *matched and returns true when `pattern` compiles. Otherwise returns
  // false, leaves *matched alone and sets *error to
  // "error parsing regexp: REASON: `OFFENDING PART`".
  bool match(std::string_view pattern, std::string_view name, bool* matched, std::string* error);

  // How many times a pattern text has been compiled; lets tests see reuse.
  int compileCount() const;

 private:
  // REQUIRES: mutex_ held.
  void compileLocked(std::string_view pattern);

  mutable std::mutex mutex_;
  bool hasLast_ = false;
  std::string lastPattern_;
  std::unique_ptr<re2::RE2> lastCompiled_;  // null when lastError_ is set
  std::string lastError_;
  int compileCount_ = 0;
};

// The service the runner uses for the whole process.
MatchService& processMatchService();

}  // namespace runner

#endif  // RUNNER_MATCH_MATCH_SERVICE_H_
