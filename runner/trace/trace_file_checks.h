#ifndef RUNNER_TRACE_TRACE_FILE_CHECKS_H_
#define RUNNER_TRACE_TRACE_FILE_CHECKS_H_

// For tests: reads a trace file back with a JSON parser and checks what
// every trace must satisfy for the viewers to show it right.

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace runner::trace {

// Parses a trace in the JSON array form. A trace cut short lacks the
// closing `]`; it is appended before parsing, as the viewers do. False with
// *error set when the text is not such an array.
bool parseTrace(std::string text, nlohmann::json* events, std::string* error);

// The text of the file behind `fd`, read from its start.
std::string readWholeFile(int fd);

// What is wrong with the events, one line each; empty when nothing is:
// every event has a phase (a complete span `X`, an instant `I` or metadata
// `M`, so that no reader pairs begins with ends, and the spelling of an
// instant that the DevTools panel shows), a timestamp, a process, a thread,
// a name and a category, and a span a duration of zero or more; on each
// thread, spans nest as the readers compute them, in floating point (one
// that begins inside another ends before it), and the moments finished
// spans and instants end at never go back in file order. A span marked
// unfinished is exempt from the order: the stop writes it, closed at the
// stop's moment, after whatever came before.
std::vector<std::string> traceProblems(const nlohmann::json& events);

// Whether a span event is marked unfinished.
bool isUnfinished(const nlohmann::json& event);

// The thread names that the metadata events give, by thread id.
std::map<int, std::string> traceThreadNames(const nlohmann::json& events);

// The events with this phase and name, in file order.
std::vector<nlohmann::json> traceEvents(const nlohmann::json& events, const std::string& phase,
                                        const std::string& name);

}  // namespace runner::trace

#endif  // RUNNER_TRACE_TRACE_FILE_CHECKS_H_
