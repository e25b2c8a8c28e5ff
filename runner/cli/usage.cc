/*
 * Builds the help text in one pass over the option table, taking each default from a fresh set of
 * default options rather than from the values in use.
 */
#include "runner/cli/usage.h"

#include "runner/cli/command_line.h"
#include "runner/cli/option_table.h"
#include "runner/text/quote.h"

namespace runner {

std::string usageListing(std::string_view programName) {
  const RunOptions defaults = defaultOptions();
  std::string out = "Usage of " + std::string(programName) + ":\n";
  for (const Option& option : optionTable()) {
    out += "  -";
    out += option.name;
    if (const std::string_view word = argumentWord(option); !word.empty()) {
      out += ' ';
      out += word;
    }
    out += "\n    \t";
    // Backquotes are dropped from the printed help, and a line feed brings back the indent so that
    // continued text lines up.
    for (const char c : option.help) {
      if (c == '`') continue;
      if (c == '\n') {
        out += "\n    \t";
      } else {
        out += c;
      }
    }
    if (!holdsZeroValue(option, defaults)) {
      // A text default is quoted so that white space in it stays visible.
      const std::string text = optionValueText(option, defaults);
      out += " (default ";
      out += option.kind() == OptionKind::kText ? quote(text) : text;
      out += ')';
    }
    out += '\n';
  }
  return out;
}

}  // namespace runner
