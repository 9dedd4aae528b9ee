// The host's buffer codec: int32 little-endian, double (8 bytes), string = int32 count of UTF-16 units followed by
// the units. Readers know the buffer's end and never read past it.
#pragma once
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace host {

// Raised when a record asks for more bytes than the buffer holds, or a string count is negative.
class BufferOverrun : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class BufferReader {
 public:
  BufferReader(const uint8_t* data, size_t size) : data_(data), size_(data ? size : 0) {}
  explicit BufferReader(const std::vector<uint8_t>& bytes) : BufferReader(bytes.data(), bytes.size()) {}

  int32_t ReadInt32();
  std::u16string ReadString();
  // ReadString into a string the caller keeps, reusing its storage.
  void ReadStringInto(std::u16string& text);
  double ReadDouble();
  void SkipInt32() { Take(4); }
  void SkipString();
  // The next count bytes as they stand (a pointer into the buffer), advancing past them.
  const uint8_t* ReadBytes(size_t count) { return Take(count); }

  // The string that starts at an earlier position (from Position()), read within the buffer; the reader's own
  // position does not move.
  std::u16string StringAt(size_t position) const;

  size_t Position() const { return position_; }
  size_t Remaining() const { return size_ - position_; }
  bool AtEnd() const { return position_ == size_; }

 private:
  const uint8_t* Take(size_t count);

  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

// Builds a request: the size is known up front (RequestSize), the fields are appended in order.
class BufferWriter {
 public:
  explicit BufferWriter(size_t exact_size = 0) { bytes_.reserve(exact_size); }
  BufferWriter& WriteInt32(int32_t value);
  BufferWriter& WriteString(std::u16string_view text);
  BufferWriter& WriteDouble(double value);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  std::vector<uint8_t> Take() { return std::move(bytes_); }

 private:
  std::vector<uint8_t> bytes_;
};

// Exact sizes of fields, for sizing a request before writing it.
constexpr size_t Int32Size() {
  return 4;
}
inline size_t StringSize(std::u16string_view text) {
  return 4 + 2 * text.size();
}

}  // namespace host
