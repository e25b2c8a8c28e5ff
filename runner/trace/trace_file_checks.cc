#include "runner/trace/trace_file_checks.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string_view>

namespace runner::trace {

bool parseTrace(std::string text, nlohmann::json* events, std::string* error) {
  const std::size_t last = text.find_last_not_of(" \t\r\n");
  if (last == std::string::npos || text[last] != ']') text += "]";
  try {
    *events = nlohmann::json::parse(text);
  } catch (const nlohmann::json::parse_error& e) {
    *error = e.what();
    return false;
  }
  if (!events->is_array()) {
    *error = "not a JSON array";
    return false;
  }
  return true;
}

std::string readWholeFile(int fd) {
  std::string text;
  char buffer[65536];
  for (off_t offset = 0;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return text;
}

bool isUnfinished(const nlohmann::json& event) {
  if (!event.contains("args") || !event["args"].is_object()) return false;
  // The mark is the JSON literal true, nothing that merely converts to it.
  const nlohmann::json mark = event["args"].value("unfinished", nlohmann::json());
  return mark.is_boolean() && mark.get<bool>();
}

namespace {

// Microseconds with three decimals, as whole nanoseconds: sums and
// comparisons stay exact.
std::int64_t nanosOf(const nlohmann::json& micros) {
  return std::llround(micros.get<double>() * 1000.0);
}

// A span as a reader places it, in its floating-point microseconds.
struct Interval {
  double start;
  double end;
  std::size_t index;
};

// Spans of one thread that a reader does not see nested: one that begins
// inside another and does not end before it. The Chrome trace engine adds
// ts and dur; speedscope first takes the thread's earliest ts from each ts.
// speedscope also takes a span that ends with the one it is in for one
// that ends after it; a span of no length is a point, which is always
// inside or outside.
void findCrossingSpans(const std::vector<std::size_t>& spanEvents, const nlohmann::json& events,
                       std::vector<std::string>* problems) {
  double earliest = 0;
  for (std::size_t i = 0; i < spanEvents.size(); ++i) {
    const double ts = events[spanEvents[i]]["ts"].get<double>();
    earliest = i == 0 ? ts : std::min(earliest, ts);
  }
  const struct {
    const char* reader;
    double shift;
  } readers[] = {{"the trace engine", 0}, {"speedscope", earliest}};
  for (const auto& [reader, shift] : readers) {
    std::vector<Interval> spans;
    for (const std::size_t index : spanEvents) {
      const double start = events[index]["ts"].get<double>() - shift;
      spans.push_back({start, start + events[index]["dur"].get<double>(), index});
    }
    std::sort(spans.begin(), spans.end(), [](const Interval& a, const Interval& b) {
      return a.start != b.start ? a.start < b.start : a.end > b.end;
    });
    std::vector<Interval> open;
    for (const Interval& span : spans) {
      while (!open.empty() && open.back().end <= span.start) open.pop_back();
      if (!open.empty() && span.end > span.start && span.end >= open.back().end) {
        problems->push_back(std::string("for ") + reader + ", event " + events[span.index].dump() +
                            " does not end before " + events[open.back().index].dump());
      }
      open.push_back(span);
    }
  }
}

}  // namespace

std::vector<std::string> traceProblems(const nlohmann::json& events) {
  std::vector<std::string> problems;
  std::map<int, std::int64_t> lastEnd;
  std::map<int, std::vector<std::size_t>> spans;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const nlohmann::json& event = events[i];
    const std::string where = "event " + std::to_string(i) + " " + event.dump() + ": ";
    if (!event.is_object() || !event.contains("ph") || !event["ph"].is_string() ||
        !event.contains("ts") || !event["ts"].is_number() || !event.contains("pid") ||
        !event["pid"].is_number_integer() || !event.contains("tid") ||
        !event["tid"].is_number_integer() || !event.contains("name") ||
        !event["name"].is_string() || !event.contains("cat") || !event["cat"].is_string()) {
      problems.push_back(where + "lacks a field");
      continue;
    }
    const int tid = event["tid"].get<int>();
    const std::string phase = event["ph"].get<std::string>();
    // Metadata describes the thread, not a moment: readers disregard its
    // time.
    if (phase == "M") continue;
    std::int64_t end = nanosOf(event["ts"]);
    if (phase == "X") {
      if (!event.contains("dur") || !event["dur"].is_number() || event["dur"].get<double>() < 0) {
        problems.push_back(where + "lacks a duration");
        continue;
      }
      end += nanosOf(event["dur"]);
      spans[tid].push_back(i);
      if (isUnfinished(event)) continue;
    } else if (phase != "I") {
      problems.push_back(where + "has a phase other than X, I and M");
      continue;
    }
    if (end < lastEnd[tid]) problems.push_back(where + "ends before an earlier event did");
    lastEnd[tid] = std::max(lastEnd[tid], end);
  }
  for (const auto& [tid, indexes] : spans) findCrossingSpans(indexes, events, &problems);
  return problems;
}

std::map<int, std::string> traceThreadNames(const nlohmann::json& events) {
  std::map<int, std::string> names;
  for (const nlohmann::json& event : traceEvents(events, "M", "thread_name")) {
    names[event["tid"].get<int>()] = event["args"]["name"].get<std::string>();
  }
  return names;
}

std::vector<nlohmann::json> traceEvents(const nlohmann::json& events, const std::string& phase,
                                        const std::string& name) {
  std::vector<nlohmann::json> found;
  for (const nlohmann::json& event : events) {
    if (event.value("ph", "") == phase && event.value("name", "") == name) found.push_back(event);
  }
  return found;
}

}  // namespace runner::trace
