/*
 * Appends protocol buffer fields to one byte string in call order, each as a tag followed by a
 * varint or by a length and its bytes. Nothing is filled in afterwards, so a length has to be
 * known before its content is written.
 */
#include "runner/profile/proto_writer.h"

namespace runner::profile {

namespace {

constexpr std::uint32_t kVarint = 0;
constexpr std::uint32_t kLengthDelimited = 2;

// Has to count exactly the bytes that varint() writes, or the length of a packed field is wrong.
std::size_t varintSize(std::uint64_t value) {
  std::size_t size = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++size;
  }
  return size;
}

}  // namespace

void ProtoWriter::varint(std::uint64_t value) {
  while (value >= 0x80) {
    bytes_.push_back(static_cast<char>((value & 0x7f) | 0x80));
    value >>= 7;
  }
  bytes_.push_back(static_cast<char>(value));
}

void ProtoWriter::tag(std::uint32_t field, std::uint32_t wireType) {
  // Field 1 as a varint gives 0x08, field 2 length-delimited 0x12.
  varint((std::uint64_t{field} << 3) | wireType);
}

void ProtoWriter::varintField(std::uint32_t field, std::uint64_t value) {
  tag(field, kVarint);
  varint(value);
}

void ProtoWriter::varintFieldIfSet(std::uint32_t field, std::uint64_t value) {
  if (value != 0) varintField(field, value);
}

void ProtoWriter::bytesField(std::uint32_t field, std::string_view bytes) {
  tag(field, kLengthDelimited);
  varint(bytes.size());
  bytes_.append(bytes);
}

template <typename Int>
void ProtoWriter::packed(std::uint32_t field, std::span<const Int> values) {
  if (values.empty()) return;
  std::size_t length = 0;
  // The cast extends the sign, so a negative value counts ten bytes.
  for (Int value : values) length += varintSize(static_cast<std::uint64_t>(value));
  tag(field, kLengthDelimited);
  varint(length);
  for (Int value : values) varint(static_cast<std::uint64_t>(value));
}

void ProtoWriter::packedField(std::uint32_t field, std::span<const std::uint64_t> values) {
  packed(field, values);
}

void ProtoWriter::packedField(std::uint32_t field, std::span<const std::int64_t> values) {
  packed(field, values);
}

}  // namespace runner::profile
