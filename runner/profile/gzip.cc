#include "runner/profile/gzip.h"

#include <zlib.h>

namespace runner::profile {

bool gzipCompress(std::string_view data, std::string* compressed, std::string* error) {
  z_stream stream{};
  // 15 window bits plus 16 asks for the gzip header and trailer rather
  // than zlib's own.
  constexpr int kGzipWindowBits = 15 + 16;
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, kGzipWindowBits, 8,
                   Z_DEFAULT_STRATEGY) != Z_OK) {
    *error = stream.msg != nullptr ? stream.msg : "gzip: can't start compression";
    return false;
  }
  compressed->resize(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = reinterpret_cast<Bytef*>(compressed->data());
  stream.avail_out = static_cast<uInt>(compressed->size());
  // deflateBound leaves room for all of it, so one call finishes.
  const int result = deflate(&stream, Z_FINISH);
  compressed->resize(stream.total_out);
  deflateEnd(&stream);
  if (result != Z_STREAM_END) {
    *error = "gzip: compression did not finish";
    return false;
  }
  return true;
}

}  // namespace runner::profile
