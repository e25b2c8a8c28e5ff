#include "runner/trace/trace_file_checks.h"

#include <unistd.h>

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

std::vector<std::string> traceProblems(const nlohmann::json& events) {
  std::vector<std::string> problems;
  std::map<int, std::vector<std::string>> openSpans;
  std::map<int, double> lastTs;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const nlohmann::json& event = events[i];
    const std::string where = "event " + std::to_string(i) + " " + event.dump() + ": ";
    if (!event.is_object() || !event.contains("ph") || !event["ph"].is_string() ||
        !event.contains("ts") || !event["ts"].is_number() || !event.contains("pid") ||
        !event["pid"].is_number_integer() || !event.contains("tid") ||
        !event["tid"].is_number_integer() || !event.contains("name") ||
        !event["name"].is_string()) {
      problems.push_back(where + "lacks a field");
      continue;
    }
    const int tid = event["tid"].get<int>();
    const std::string phase = event["ph"].get<std::string>();
    // Metadata describes the thread, not a moment: viewers disregard its
    // time.
    if (phase != "M") {
      const double ts = event["ts"].get<double>();
      if (ts < lastTs[tid]) problems.push_back(where + "goes back in time on its thread");
      lastTs[tid] = ts;
    }
    const std::string name = event["name"].get<std::string>();
    std::vector<std::string>& open = openSpans[tid];
    if (phase == "B") {
      open.push_back(name);
    } else if (phase == "E") {
      if (open.empty()) {
        problems.push_back(where + "ends a span that never began");
      } else if (open.back() != name) {
        problems.push_back(where + "ends \"" + name + "\" while \"" + open.back() + "\" is open");
      } else {
        open.pop_back();
      }
    } else if (phase != "i" && phase != "M") {
      problems.push_back(where + "has an unknown phase");
    }
  }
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
