// What waits to be written to one client, bounded by bytes: when a sample does not fit, the
// oldest samples go first; control messages (advertisements, statuses, replies) are never
// dropped, so that the client's view of the channels stays true.
#ifndef CORE_BRIDGE__SEND_QUEUE_HPP_
#define CORE_BRIDGE__SEND_QUEUE_HPP_

#include <cstddef>
#include <deque>
#include <string>

namespace core_bridge
{

struct outgoing
{
  std::string data;
  bool binary = false;
  bool sample = false;  // droppable
};

class SendQueue
{
public:
  explicit SendQueue(size_t limit_bytes) : limit_(limit_bytes) {}

  void push_control(std::string data, bool binary);
  // Drops the oldest queued samples until this one fits; a sample larger than the whole limit
  // is kept alone once every other sample is gone, so that large messages still flow to a
  // client that keeps up.
  void push_sample(std::string data);

  bool empty() const { return items_.empty(); }
  const outgoing & front() const { return items_.front(); }
  outgoing pop();

  size_t bytes() const { return bytes_; }
  size_t limit() const { return limit_; }
  // Samples dropped since the last call.
  size_t take_dropped();

private:
  size_t limit_;
  size_t bytes_ = 0;
  size_t samples_ = 0;
  size_t dropped_ = 0;
  std::deque<outgoing> items_;
};

}  // namespace core_bridge

#endif  // CORE_BRIDGE__SEND_QUEUE_HPP_
