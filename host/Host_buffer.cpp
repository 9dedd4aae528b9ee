/*
 * Decodes and encodes the host's records byte by byte with shifts, whatever the machine's own byte
 * order. Every read goes through Take, which checks the bounds and advances the position, so
 * fields must be read or skipped in the order they were written. Writes append to one vector and
 * can be chained.
 */
#include "host/Host_buffer.h"

#include <cstring>

namespace host {

const uint8_t* BufferReader::Take(size_t count) {
  // position_ never passes size_, so this subtraction cannot wrap, while position_ + count could
  // for a huge count.
  if (count > size_ - position_)
    throw BufferOverrun("host buffer too short: " + std::to_string(count) + " bytes wanted at offset " +
                        std::to_string(position_) + " of " + std::to_string(size_));
  const uint8_t* at = data_ + position_;
  position_ += count;
  return at;
}

int32_t BufferReader::ReadInt32() {
  const uint8_t* p = Take(4);
  const uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(v);
}

std::u16string BufferReader::ReadString() {
  std::u16string text;
  ReadStringInto(text);
  return text;
}

void BufferReader::ReadStringInto(std::u16string& text) {
  const int32_t count = ReadInt32();
  if (count < 0) throw BufferOverrun("negative string length " + std::to_string(count) + " in host buffer");
  // Taken before the resize: a count larger than the buffer throws before any allocation, and text
  // keeps its old contents.
  const uint8_t* p = Take(2 * static_cast<size_t>(count));
  text.resize(static_cast<size_t>(count));
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

std::u16string BufferReader::StringAt(size_t position) const {
  BufferReader at(data_, size_);
  // A position past the end is clamped to size_, so the read throws BufferOverrun instead of
  // wrapping the subtraction in Take.
  at.position_ = position < size_ ? position : size_;
  return at.ReadString();
}

void BufferReader::SkipString() {
  const int32_t count = ReadInt32();
  if (count < 0) throw BufferOverrun("negative string length " + std::to_string(count) + " in host buffer");
  Take(2 * static_cast<size_t>(count));
}

double BufferReader::ReadDouble() {
  const uint8_t* p = Take(8);
  uint64_t bits = 0;
  for (int i = 7; i >= 0; --i) bits = (bits << 8) | p[i];
  double value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

BufferWriter& BufferWriter::WriteInt32(int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) bytes_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return *this;
}

BufferWriter& BufferWriter::WriteString(std::u16string_view text) {
  // The count is in UTF-16 units, not bytes: u"ab" becomes 02 00 00 00 61 00 62 00.
  WriteInt32(static_cast<int32_t>(text.size()));
  for (char16_t c : text) {
    bytes_.push_back(static_cast<uint8_t>(c & 0xFF));
    bytes_.push_back(static_cast<uint8_t>(c >> 8));
  }
  return *this;
}

BufferWriter& BufferWriter::WriteDouble(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  for (int i = 0; i < 8; ++i) bytes_.push_back(static_cast<uint8_t>(bits >> (8 * i)));
  return *this;
}

}  // namespace host
