// The discovery messages' bytes, sizes and refusals through the C++ type support.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"
#include "fastcdr/exceptions/NotEnoughMemoryException.h"
#include "rmw_dds_common/msg/detail/gid__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rmw_dds_common/msg/detail/participant_entities_info__rosidl_typesupport_fastrtps_cpp.hpp"
#include "rmw_dds_common/msg/participant_entities_info.hpp"
#include "rosidl_typesupport_fastrtps_cpp/message_type_support.h"

namespace
{

using eprosima::fastcdr::Cdr;
using eprosima::fastcdr::FastBuffer;
using rmw_dds_common::msg::Gid;
using rmw_dds_common::msg::NodeEntitiesInfo;
using rmw_dds_common::msg::ParticipantEntitiesInfo;
namespace ts = rmw_dds_common::msg::typesupport_fastrtps_cpp;

// A little-endian stream over bytes that the test owns.
struct stream
{
  explicit stream(std::vector<char> & bytes)
  : buffer(bytes.data(), bytes.size()), cdr(buffer, Cdr::LITTLE_ENDIANNESS, Cdr::DDS_CDR)
  {
  }
  FastBuffer buffer;
  Cdr cdr;
};

Gid gid_counting_from(uint8_t first)
{
  Gid gid;
  for (size_t i = 0; i < 16; ++i) {
    gid.data[i] = static_cast<uint8_t>(first + i);
  }
  return gid;
}

ParticipantEntitiesInfo one_node(const std::string & name, size_t readers, size_t writers)
{
  ParticipantEntitiesInfo info;
  info.gid = gid_counting_from(1);
  NodeEntitiesInfo node;
  node.node_namespace = "/";
  node.node_name = name;
  node.reader_gid_seq.assign(readers, gid_counting_from(0x20));
  node.writer_gid_seq.assign(writers, gid_counting_from(0x40));
  info.node_entities_info_seq.push_back(node);
  return info;
}

std::vector<uint8_t> written(const ParticipantEntitiesInfo & info)
{
  std::vector<char> bytes(4096);
  stream cdr_stream(bytes);
  Cdr & cdr = cdr_stream.cdr;
  EXPECT_TRUE(ts::cdr_serialize(info, cdr));
  return {bytes.begin(), bytes.begin() + cdr.getSerializedDataLength()};
}

TEST(entities_info, ANodeWithOneReaderHasTheHumbleLayout)
{
  const auto bytes = written(one_node("n", 1, 0));
  std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  expected.insert(expected.end(), 8, 0);                        // the GID's padding to 24 bytes
  expected.insert(expected.end(), {1, 0, 0, 0});                // one node
  expected.insert(expected.end(), {2, 0, 0, 0, '/', 0, 0, 0});  // namespace, aligned to 4
  expected.insert(expected.end(), {2, 0, 0, 0, 'n', 0, 0, 0});  // name, aligned to 4
  expected.insert(expected.end(), {1, 0, 0, 0});                // one reader
  for (uint8_t i = 0; i < 16; ++i) {
    expected.push_back(static_cast<uint8_t>(0x20 + i));
  }
  expected.insert(expected.end(), 8, 0);
  expected.insert(expected.end(), {0, 0, 0, 0});  // no writer
  EXPECT_EQ(bytes, expected);
}

TEST(entities_info, SizeIsWhatIsWrittenAndReadBackEqual)
{
  for (const auto & info :
       {one_node("", 0, 0), one_node("n", 1, 0), one_node("abc", 2, 3),
        one_node(std::string(256, 'x'), 5, 7)}) {
    const auto bytes = written(info);
    EXPECT_EQ(ts::get_serialized_size(info, 0), bytes.size());
    std::vector<char> copy(bytes.begin(), bytes.end());
    stream cdr_stream(copy);
    Cdr & cdr = cdr_stream.cdr;
    ParticipantEntitiesInfo read;
    ASSERT_TRUE(ts::cdr_deserialize(cdr, read));
    EXPECT_EQ(read, info);
  }
}

TEST(entities_info, NamesPastTheirBoundAreRefusedBothWays)
{
  const auto too_long = one_node(std::string(257, 'x'), 0, 0);
  std::vector<char> bytes(4096);
  stream out_stream(bytes);
  Cdr & out = out_stream.cdr;
  EXPECT_FALSE(ts::cdr_serialize(too_long, out));

  // The same message written by hand, as a peer without the bound might send it.
  stream forged_stream(bytes);
  Cdr & forged = forged_stream.cdr;
  ts::cdr_serialize(too_long.gid, forged);
  forged << uint32_t{1} << std::string("/") << std::string(257, 'x') << uint32_t{0} << uint32_t{0};
  stream in_stream(bytes);
  Cdr & in = in_stream.cdr;
  ParticipantEntitiesInfo read;
  EXPECT_FALSE(ts::cdr_deserialize(in, read));
}

TEST(entities_info, ACountPastTheSampleEndsAtTheBufferWithoutAllocatingForIt)
{
  auto bytes = written(one_node("n", 1, 0));
  bytes[24] = 0xff;  // the node count: 0x7fffffff nodes, in a sample of one
  bytes[25] = 0xff;
  bytes[26] = 0xff;
  bytes[27] = 0x7f;
  std::vector<char> copy(bytes.begin(), bytes.end());
  stream cdr_stream(copy);
  Cdr & cdr = cdr_stream.cdr;
  ParticipantEntitiesInfo read;
  EXPECT_THROW(
    ts::cdr_deserialize(cdr, read), eprosima::fastcdr::exception::NotEnoughMemoryException);
  EXPECT_LE(read.node_entities_info_seq.capacity(), 2u);
}

TEST(entities_info, HandleCarriesTheDdsNamesOfRos2)
{
  const auto * handle =
    rosidl_typesupport_fastrtps_cpp__get_message_type_support_handle__rmw_dds_common__msg__ParticipantEntitiesInfo();
  const auto * callbacks = static_cast<const message_type_support_callbacks_t *>(handle->data);
  EXPECT_STREQ(callbacks->message_namespace_, "rmw_dds_common::msg");
  EXPECT_STREQ(callbacks->message_name_, "ParticipantEntitiesInfo");
  char bounds = 0x7f;
  EXPECT_EQ(callbacks->max_serialized_size(bounds), 28u);
  EXPECT_EQ(bounds, ROSIDL_TYPESUPPORT_FASTRTPS_UNBOUNDED_TYPE);
  const auto info = one_node("n", 2, 1);
  EXPECT_EQ(callbacks->get_serialized_size(&info), written(info).size());
}

}  // namespace
