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
// every event has a phase, a timestamp, a process and a thread; on each thread,
// timestamps (but metadata's) never go back in file order and every end closes the
// innermost open span and carries its name.
std::vector<std::string> traceProblems(const nlohmann::json& events);

// The thread names that the metadata events give, by thread id.
std::map<int, std::string> traceThreadNames(const nlohmann::json& events);

// The events with this phase and name, in file order.
std::vector<nlohmann::json> traceEvents(const nlohmann::json& events, const std::string& phase,
                                        const std::string& name);

}  // namespace runner::trace

#endif  // RUNNER_TRACE_TRACE_FILE_CHECKS_H_
