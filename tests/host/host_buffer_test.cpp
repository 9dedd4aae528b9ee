// The host buffer codec: layouts, exact sizes, and readers that never read past the end.
#include "host/Host_buffer.h"

#include <gtest/gtest.h>

namespace {

TEST(HostBuffer, WritesLittleEndianIntsAndCountedUtf16Strings) {
  host::BufferWriter writer(host::Int32Size() + host::StringSize(u"Ab"));
  writer.WriteInt32(0x01020304).WriteString(u"Ab");
  const std::vector<uint8_t> expected = {4, 3, 2, 1, 2, 0, 0, 0, 'A', 0, 'b', 0};
  EXPECT_EQ(writer.Bytes(), expected);
  EXPECT_EQ(writer.Bytes().size(), host::Int32Size() + host::StringSize(u"Ab"));
}

TEST(HostBuffer, ReadsBackWhatWasWritten) {
  host::BufferWriter writer;
  writer.WriteInt32(-5).WriteString(u"Привет").WriteDouble(25569.5).WriteString(u"").WriteInt32(7);
  host::BufferReader reader(writer.Bytes());
  EXPECT_EQ(reader.ReadInt32(), -5);
  EXPECT_EQ(reader.ReadString(), u"Привет");
  EXPECT_EQ(reader.ReadDouble(), 25569.5);
  reader.SkipString();
  EXPECT_EQ(reader.ReadInt32(), 7);
  EXPECT_TRUE(reader.AtEnd());
  // A string read again from where it started, without moving the reader; a position past the end reads nothing.
  EXPECT_EQ(reader.StringAt(4), u"Привет");
  EXPECT_TRUE(reader.AtEnd());
  EXPECT_THROW(reader.StringAt(writer.Bytes().size() + 10), host::BufferOverrun);
}

TEST(HostBuffer, RefusesToReadPastTheEnd) {
  const std::vector<uint8_t> string_longer_than_buffer = {10, 0, 0, 0, 'a', 0};
  const std::vector<uint8_t> negative_count = {0xFF, 0xFF, 0xFF, 0xFF};
  const std::vector<uint8_t> three_bytes = {1, 2, 3};
  const std::vector<uint8_t> huge_count = {0xFF, 0xFF, 0xFF, 0x7F};
  for (const auto* bytes : {&string_longer_than_buffer, &negative_count, &huge_count}) {
    host::BufferReader reader(*bytes);
    EXPECT_THROW(reader.ReadString(), host::BufferOverrun);
  }
  host::BufferReader short_int(three_bytes);
  EXPECT_THROW(short_int.ReadInt32(), host::BufferOverrun);
  host::BufferReader short_double(three_bytes);
  EXPECT_THROW(short_double.ReadDouble(), host::BufferOverrun);
  host::BufferReader empty(nullptr, 100);  // a null buffer has no bytes whatever size is claimed
  EXPECT_THROW(empty.ReadInt32(), host::BufferOverrun);
}

}  // namespace
