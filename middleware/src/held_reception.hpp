// A transport that holds what it receives until its participant has started reception.
//
// Fast DDS 2.9 sends a participant's first announcement before it attaches its receivers; a
// datagram that arrives in between is read and thrown away. A peer answers a newcomer's
// announcement once, at once, so its answer was often lost and the newcomer learnt of it only
// from its next periodic announcement, seconds later. Wrapped in this transport, the socket
// threads wait (bounded) until the participant is created, then hand over what came meanwhile.
#ifndef CORE_MIDDLEWARE__HELD_RECEPTION_HPP_
#define CORE_MIDDLEWARE__HELD_RECEPTION_HPP_

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "fastdds/rtps/transport/ChainingTransport.h"
#include "fastdds/rtps/transport/ChainingTransportDescriptor.h"

namespace core_middleware
{

// Closed until its participant exists; opened once, for good.
class reception_gate
{
public:
  void open();
  // Waits until the gate opens or the bound passes; true when open.
  bool wait(std::chrono::milliseconds bound);

private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

struct HeldReceptionDescriptor : public eprosima::fastdds::rtps::ChainingTransportDescriptor
{
  HeldReceptionDescriptor(
    std::shared_ptr<eprosima::fastdds::rtps::TransportDescriptorInterface> low_level,
    std::shared_ptr<reception_gate> gate);

  eprosima::fastdds::rtps::TransportInterface * create_transport() const override;

  std::shared_ptr<reception_gate> gate;
};

class HeldReceptionTransport : public eprosima::fastdds::rtps::ChainingTransport
{
public:
  explicit HeldReceptionTransport(const HeldReceptionDescriptor & descriptor);

  eprosima::fastdds::rtps::TransportDescriptorInterface * get_configuration() override
  {
    return &descriptor_;
  }
  void shutdown() override;

  bool send(
    eprosima::fastrtps::rtps::SenderResource * low_sender_resource,
    const eprosima::fastrtps::rtps::octet * send_buffer, uint32_t send_buffer_size,
    eprosima::fastrtps::rtps::LocatorsIterator * destination_locators_begin,
    eprosima::fastrtps::rtps::LocatorsIterator * destination_locators_end,
    const std::chrono::steady_clock::time_point & timeout) override;

  void receive(
    eprosima::fastdds::rtps::TransportReceiverInterface * next_receiver,
    const eprosima::fastrtps::rtps::octet * receive_buffer, uint32_t receive_buffer_size,
    const eprosima::fastrtps::rtps::Locator_t & local_locator,
    const eprosima::fastrtps::rtps::Locator_t & remote_locator) override;

private:
  HeldReceptionDescriptor descriptor_;
};

}  // namespace core_middleware

#endif  // CORE_MIDDLEWARE__HELD_RECEPTION_HPP_
