#ifndef RUNNER_PROFILE_PROTO_WRITER_H_
#define RUNNER_PROFILE_PROTO_WRITER_H_

// Writing protocol buffer messages in the wire format, field by field, for
// the profile encoder. Only what that needs: varints, zigzag-free signed
// integers (int64 fields take two's complement as a varint), packed
// repeated integers and length-delimited bytes and sub-messages.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace runner::profile {

class ProtoWriter {
 public:
  // An unsigned or bool field; int64 fields pass their value cast, which is
  // what the wire format does with a negative one.
  void varintField(std::uint32_t field, std::uint64_t value);
  // Written only when not zero: proto3 readers take absence as zero.
  void varintFieldIfSet(std::uint32_t field, std::uint64_t value);
  void bytesField(std::uint32_t field, std::string_view bytes);
  // A sub-message, written elsewhere and placed here with its length.
  void messageField(std::uint32_t field, const ProtoWriter& message) {
    bytesField(field, message.bytes());
  }
  // Fields of the same message written by another writer.
  void append(const ProtoWriter& fields) { bytes_ += fields.bytes_; }
  // A repeated integer field in packed form; nothing when empty.
  void packedField(std::uint32_t field, std::span<const std::uint64_t> values);
  void packedField(std::uint32_t field, std::span<const std::int64_t> values);

  const std::string& bytes() const { return bytes_; }
  void clear() { bytes_.clear(); }

 private:
  template <typename Int>
  void packed(std::uint32_t field, std::span<const Int> values);
  void tag(std::uint32_t field, std::uint32_t wireType);
  void varint(std::uint64_t value);

  std::string bytes_;
};

}  // namespace runner::profile

#endif  // RUNNER_PROFILE_PROTO_WRITER_H_
