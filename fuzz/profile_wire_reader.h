// A strict reader of the Profile message of profile.proto in the protocol
// buffer wire format, for the fuzz targets that hold the pprof encoder to
// it. Written apart from the encoder: it takes only the fields the schema
// defines, each with its own wire type, every varint in its shortest form,
// a singular field at most once, every string_table entry valid UTF-8 (a
// proto3 `string`), and nothing after the last field. The schema's fields
// that the encoder has no use for (keep_frames, a label's num_unit, a
// location's is_folded, a line's column, a function's start_line) are
// refused too, since DecodedProfile has no room for what they would say.

#ifndef FUZZ_PROFILE_WIRE_READER_H_
#define FUZZ_PROFILE_WIRE_READER_H_

#include <string>
#include <string_view>

#include "runner/profile/decoded_profile.h"

namespace fuzz {

// Decodes an uncompressed Profile message; false with what was wrong.
bool readProfileWire(std::string_view bytes, runner::profile::DecodedProfile* profile,
                     std::string* error);

}  // namespace fuzz

#endif  // FUZZ_PROFILE_WIRE_READER_H_
