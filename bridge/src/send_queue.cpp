#include "core_bridge/send_queue.hpp"

#include <utility>

namespace core_bridge
{

void SendQueue::push_control(std::string data, bool binary)
{
  bytes_ += data.size();
  items_.push_back({std::move(data), binary, false});
}

void SendQueue::push_sample(std::string data)
{
  for (auto it = items_.begin(); bytes_ + data.size() > limit_ && samples_ > 0;) {
    if (it->sample) {
      bytes_ -= it->data.size();
      --samples_;
      ++dropped_;
      it = items_.erase(it);
    } else {
      ++it;
    }
  }
  bytes_ += data.size();
  ++samples_;
  items_.push_back({std::move(data), true, true});
}

outgoing SendQueue::pop()
{
  outgoing item = std::move(items_.front());
  items_.pop_front();
  bytes_ -= item.data.size();
  if (item.sample) {
    --samples_;
  }
  return item;
}

size_t SendQueue::take_dropped() { return std::exchange(dropped_, 0); }

}  // namespace core_bridge
