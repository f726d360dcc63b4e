#include "held_reception.hpp"

#include <utility>

namespace core_middleware
{

namespace
{

namespace rtps = eprosima::fastrtps::rtps;
namespace fdds = eprosima::fastdds::rtps;

// Creating a participant takes milliseconds; past this a socket thread delivers anyway, so that
// a participant whose creation failed can still be torn down.
constexpr auto longest_hold = std::chrono::milliseconds(2000);

}  // namespace

void reception_gate::open()
{
  {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = true;
  }
  opened_.notify_all();
}

bool reception_gate::wait(std::chrono::milliseconds bound)
{
  std::unique_lock<std::mutex> lock(mutex_);
  return opened_.wait_for(lock, bound, [this] { return open_; });
}

HeldReceptionDescriptor::HeldReceptionDescriptor(
  std::shared_ptr<fdds::TransportDescriptorInterface> low_level, std::shared_ptr<reception_gate> g)
: ChainingTransportDescriptor(std::move(low_level)), gate(std::move(g))
{
}

fdds::TransportInterface * HeldReceptionDescriptor::create_transport() const
{
  return new HeldReceptionTransport(*this);
}

HeldReceptionTransport::HeldReceptionTransport(const HeldReceptionDescriptor & descriptor)
: ChainingTransport(descriptor), descriptor_(descriptor)
{
}

void HeldReceptionTransport::shutdown()
{
  descriptor_.gate->open();
  low_level_transport_->shutdown();
}

bool HeldReceptionTransport::send(
  rtps::SenderResource * low_sender_resource, const rtps::octet * send_buffer,
  uint32_t send_buffer_size, rtps::LocatorsIterator * destination_locators_begin,
  rtps::LocatorsIterator * destination_locators_end,
  const std::chrono::steady_clock::time_point & timeout)
{
  return low_sender_resource->send(
    send_buffer, send_buffer_size, destination_locators_begin, destination_locators_end, timeout);
}

void HeldReceptionTransport::receive(
  fdds::TransportReceiverInterface * next_receiver, const rtps::octet * receive_buffer,
  uint32_t receive_buffer_size, const rtps::Locator_t & local_locator,
  const rtps::Locator_t & remote_locator)
{
  // Each socket has its own thread, so holding it here keeps the datagram and those after it
  // in order.
  descriptor_.gate->wait(longest_hold);
  next_receiver->OnDataReceived(receive_buffer, receive_buffer_size, local_locator, remote_locator);
}

}  // namespace core_middleware
