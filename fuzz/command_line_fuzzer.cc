// Fuzz target for the command-line reader on any argument vector (the
// input split at NUL bytes). The reader must end in the outcome and the
// exact message that a second reading, written here step by step from the
// rules, arrives at: a set of values, a help request, or one of the five
// error forms; a quoted value in a message must read back to the argument
// text it came from, and the reason must be one that the option's kind
// gives. On success every option's printed value must read back to itself.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "fuzz/text_reference.h"
#include "runner/cli/command_line.h"
#include "runner/cli/option_table.h"
#include "runner/text/quote.h"

namespace {

using runner::OptionKind;
using runner::ParseOutcome;

bool reasonFitsKind(std::string_view reason, OptionKind kind) {
  switch (kind) {
    case OptionKind::kSwitch:
    case OptionKind::kDuration:
      return reason == "parse error";
    case OptionKind::kInteger:
    case OptionKind::kUnsigned:
      return reason == "parse error" || reason == "value out of range";
    case OptionKind::kBenchTime:
      return reason == "invalid count" || reason == "invalid duration";
    case OptionKind::kText:
      return false;  // any text is a value
  }
  return false;
}

struct Expected {
  ParseOutcome outcome = ParseOutcome::kOk;
  std::string message;
  runner::RunOptions options;
};

// The rules as written: read left to right; stop at the first argument that
// is not an option, and after "--"; one or two dashes; "=" from the
// second character on; "help" and "h" when not registered; a switch never
// takes the next argument; any other option takes it when no value is
// attached.
Expected referenceRead(const std::vector<std::string>& args) {
  Expected e;
  e.options = runner::defaultOptions();
  auto fail = [&e](std::string message) {
    e.outcome = ParseOutcome::kError;
    e.message = std::move(message);
    return e;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg.size() < 2 || arg[0] != '-') break;
    if (arg == "--") break;
    const std::string rest = arg.substr(arg[1] == '-' ? 2 : 1);
    if (rest.empty() || rest[0] == '-' || rest[0] == '=') return fail("bad flag syntax: " + arg);
    const std::size_t eq = rest.find('=', 1);
    const std::string name = rest.substr(0, eq);
    const bool hasValue = eq != std::string::npos;
    std::string value = hasValue ? rest.substr(eq + 1) : "";
    const runner::Option* option = runner::findOption(name);
    if (option == nullptr) {
      if (name == "help" || name == "h") {
        e.outcome = ParseOutcome::kHelp;
        return e;
      }
      return fail("flag provided but not defined: -" + name);
    }
    std::string reason;
    if (option->kind() == OptionKind::kSwitch) {
      if (!runner::setOptionValue(*option, hasValue ? value : "true", &e.options, &reason)) {
        return fail("invalid boolean value " + runner::quote(value) + " for -" + name + ": " +
                    reason);
      }
      continue;
    }
    if (!hasValue) {
      if (i + 1 == args.size()) return fail("flag needs an argument: -" + name);
      value = args[++i];
    }
    if (!runner::setOptionValue(*option, value, &e.options, &reason)) {
      return fail("invalid value " + runner::quote(value) + " for flag -" + name + ": " + reason);
    }
  }
  return e;
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isArgument(const std::vector<std::string>& args, std::string_view text) {
  for (const std::string& arg : args) {
    if (arg == text) return true;
  }
  return false;
}

// Some argument is the option `name` with one or two dashes, alone or
// with a value attached.
bool namesOption(const std::vector<std::string>& args, std::string_view name) {
  for (const std::string& arg : args) {
    for (std::string_view dashes : {"-", "--"}) {
      const std::string bare = std::string(dashes) + std::string(name);
      if (arg == bare || startsWith(arg, bare + "=")) return true;
    }
  }
  return false;
}

// An error message is one of the five forms, and what fills it comes from
// the arguments: "FORM NAME" or "FORM QUOTED for[ flag] -NAME: REASON".
void checkMessageForm(const std::string& message, const std::vector<std::string>& args) {
  static constexpr std::string_view kBadSyntax = "bad flag syntax: ";
  static constexpr std::string_view kUndefined = "flag provided but not defined: -";
  static constexpr std::string_view kNeedsArgument = "flag needs an argument: -";
  if (startsWith(message, kBadSyntax)) {
    SHARDING_FUZZ_CHECK(isArgument(args, std::string_view(message).substr(kBadSyntax.size())));
    return;
  }
  if (startsWith(message, kUndefined)) {
    const std::string_view name = std::string_view(message).substr(kUndefined.size());
    SHARDING_FUZZ_CHECK(runner::findOption(name) == nullptr && namesOption(args, name));
    return;
  }
  if (startsWith(message, kNeedsArgument)) {
    const std::string_view name = std::string_view(message).substr(kNeedsArgument.size());
    const runner::Option* option = runner::findOption(name);
    SHARDING_FUZZ_CHECK(option != nullptr && option->kind() != OptionKind::kSwitch);
    SHARDING_FUZZ_CHECK(isArgument(args, "-" + std::string(name)) ||
                        isArgument(args, "--" + std::string(name)));
    return;
  }
  const bool boolean = startsWith(message, "invalid boolean value \"");
  SHARDING_FUZZ_CHECK(boolean || startsWith(message, "invalid value \""));
  const std::string_view rest = std::string_view(message).substr(
      boolean ? sizeof("invalid boolean value ") - 1 : sizeof("invalid value ") - 1);
  // The quoted value ends at the first '"' not escaped; the name carries
  // no '"' of its own only when it is registered, which the check below
  // asks for anyway.
  const std::string_view joint = boolean ? "\" for -" : "\" for flag -";
  std::size_t end = 1;
  while (end < rest.size() && rest[end] != '"') end += rest[end] == '\\' ? 2 : 1;
  SHARDING_FUZZ_CHECK(end < rest.size() && rest.substr(end, joint.size()) == joint);
  const fuzz::Decoded value = fuzz::decodeQuoted(rest.substr(0, end + 1));
  SHARDING_FUZZ_CHECK(value.ok);
  const std::string_view tail = rest.substr(end + joint.size());
  const std::size_t colon = tail.find(": ");
  SHARDING_FUZZ_CHECK(colon != std::string_view::npos);
  const std::string_view name = tail.substr(0, colon);
  const std::string_view reason = tail.substr(colon + 2);
  const runner::Option* option = runner::findOption(name);
  SHARDING_FUZZ_CHECK(option != nullptr);
  SHARDING_FUZZ_CHECK(boolean == (option->kind() == OptionKind::kSwitch));
  SHARDING_FUZZ_CHECK(reasonFitsKind(reason, option->kind()));
  // The value is the text after "=" or the argument after the option.
  bool found = isArgument(args, value.text);
  for (std::string_view dashes : {"-", "--"}) {
    found = found || isArgument(args, std::string(dashes) + std::string(name) + "=" + value.text);
  }
  SHARDING_FUZZ_CHECK(found);
}

void checkReadsBack(const runner::RunOptions& options) {
  for (const runner::Option& option : runner::optionTable()) {
    const std::string text = runner::optionValueText(option, options);
    runner::RunOptions copy = runner::defaultOptions();
    std::string reason;
    SHARDING_FUZZ_CHECK(runner::setOptionValue(option, text, &copy, &reason));
    SHARDING_FUZZ_CHECK(runner::optionValueText(option, copy) == text);
  }
}

void checkSameValues(const runner::RunOptions& a, const runner::RunOptions& b) {
  for (const runner::Option& option : runner::optionTable()) {
    SHARDING_FUZZ_CHECK(runner::optionValueText(option, a) == runner::optionValueText(option, b));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args;
  if (size > 0) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (true) {
      const std::size_t nul = input.find('\0', start);
      args.emplace_back(input.substr(start, nul == std::string_view::npos ? nul : nul - start));
      if (nul == std::string_view::npos) break;
      start = nul + 1;
    }
  }
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());

  runner::RunOptions options = runner::defaultOptions();
  const runner::ParseResult result = runner::parseCommandLine(argv, &options);
  const Expected expected = referenceRead(args);

  SHARDING_FUZZ_CHECK(result.outcome == expected.outcome);
  SHARDING_FUZZ_CHECK(result.message == expected.message);
  switch (result.outcome) {
    case ParseOutcome::kOk:
      checkSameValues(options, expected.options);
      checkReadsBack(options);
      break;
    case ParseOutcome::kHelp:
      SHARDING_FUZZ_CHECK(result.message.empty());
      break;
    case ParseOutcome::kError:
      checkMessageForm(result.message, args);
      break;
  }
  return 0;
}
