#ifndef RUNNER_PROFILE_GZIP_H_
#define RUNNER_PROFILE_GZIP_H_

// gzip compression (RFC 1952) with zlib, for the profile files, which pprof
// readers expect compressed.

#include <string>
#include <string_view>

namespace runner::profile {

// `data` as one gzip member; false with zlib's message when compression
// fails (only for want of memory).
bool gzipCompress(std::string_view data, std::string* compressed, std::string* error);

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_GZIP_H_
