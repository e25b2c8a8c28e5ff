#ifndef RUNNER_TEXT_QUOTE_H_
#define RUNNER_TEXT_QUOTE_H_

// The %q form of a text: quoted, with backslash escapes.

#include <string>
#include <string_view>

namespace runner {

// The %q form of a text: in double quotes, with \" and \\; printable
// characters and the ASCII space as they are; \xNN for each byte that is not
// valid UTF-8; appendRuneEscape for other non-printable characters.
std::string quote(std::string_view text);

}  // namespace runner

#endif  // RUNNER_TEXT_QUOTE_H_
