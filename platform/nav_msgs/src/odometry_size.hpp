// Serialized size of an Odometry from its two string lengths, the same for both message forms.
// With empty strings it is the maximum size of the unbounded type.
#ifndef NAV_MSGS__ODOMETRY_SIZE_HPP_
#define NAV_MSGS__ODOMETRY_SIZE_HPP_

#include <cstddef>

namespace nav_msgs_fastcdr
{

inline size_t pad(size_t pos, size_t width) { return (width - pos % width) % width; }

inline size_t odometry_size(
  size_t frame_id_size, size_t child_frame_id_size, size_t current_alignment)
{
  size_t pos = current_alignment;
  pos += pad(pos, 4) + 4;  // stamp.sec
  pos += pad(pos, 4) + 4;  // stamp.nanosec
  pos += pad(pos, 4) + 4 + frame_id_size + 1;
  pos += pad(pos, 4) + 4 + child_frame_id_size + 1;
  for (int i = 0; i < 7; ++i) {  // pose: position, orientation
    pos += pad(pos, 8) + 8;
  }
  pos += pad(pos, 8) + 36 * 8;
  for (int i = 0; i < 6; ++i) {  // twist: linear, angular
    pos += pad(pos, 8) + 8;
  }
  pos += pad(pos, 8) + 36 * 8;
  return pos - current_alignment;
}

}  // namespace nav_msgs_fastcdr

#endif  // NAV_MSGS__ODOMETRY_SIZE_HPP_
