#include "runner/cli/command_line.h"

#include "runner/cli/option_table.h"
#include "runner/platform/processor_limit.h"
#include "runner/text/quote.h"

namespace runner {
namespace {

ParseResult failure(std::string message) {
  return ParseResult{ParseOutcome::kError, std::move(message)};
}

}  // namespace

ParseResult parseCommandLine(std::span<char* const> args, RunOptions* options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    std::size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) break;  // "--" ends the options and is dropped
      dashes = 2;
    }
    const std::string_view rest = arg.substr(dashes);
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') {
      return failure("bad flag syntax: " + std::string(arg));
    }

    // The search starts after the first character, which the check above
    // has already shown is not "=".
    std::string_view name = rest;
    std::string_view value;
    bool hasValue = false;
    if (const std::size_t eq = rest.find('=', 1); eq != std::string_view::npos) {
      name = rest.substr(0, eq);
      value = rest.substr(eq + 1);
      hasValue = true;
    }

    const Option* option = findOption(name);
    if (option == nullptr) {
      if (name == "help" || name == "h") return ParseResult{ParseOutcome::kHelp, {}};
      return failure("flag provided but not defined: -" + std::string(name));
    }

    std::string reason;
    if (option->kind() == OptionKind::kSwitch) {
      // A switch never takes the next argument, so "-test.v false" leaves
      // "false" as the first non-option argument.
      if (!hasValue) value = "true";
      if (!setOptionValue(*option, value, options, &reason)) {
        return failure("invalid boolean value " + quote(value) + " for -" + std::string(name) +
                       ": " + reason);
      }
      continue;
    }
    if (!hasValue) {
      if (i + 1 == args.size()) return failure("flag needs an argument: -" + std::string(name));
      value = args[++i];  // taken whatever it looks like, a leading dash included
    }
    if (!setOptionValue(*option, value, options, &reason)) {
      return failure("invalid value " + quote(value) + " for flag -" + std::string(name) + ": " +
                     reason);
    }
  }
  return ParseResult{};
}

RunOptions defaultOptions() {
  RunOptions options;
  options.parallel = platform::availableProcessors();
  return options;
}

bool checkOptionValues(const RunOptions& options, std::string* message) {
  if (options.parallel < 1) {
    *message = "testing: -parallel can only be given a positive integer";
    return false;
  }
  return true;
}

}  // namespace runner
