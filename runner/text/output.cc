/*
 * Both writers first pass the reservation check, which blocks a shut-out thread for good, then
 * write to descriptor 1 or 2.
 */
#include "runner/text/output.h"

#include "runner/platform/fd_io.h"
#include "runner/text/output_reservation.h"

namespace runner {

void writeOut(std::string_view text) {
  waitUnlessOutputIsOurs();
  platform::writeAll(1, text);
}

void writeErr(std::string_view text) {
  waitUnlessOutputIsOurs();
  platform::writeAll(2, text);
}

}  // namespace runner
