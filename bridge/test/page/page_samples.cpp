// page_samples: prints, one JSON object a line, the sample of every served type (samples.hpp) as
// the type supports serialize it, in both byte orders, with its ros2msg schema, the YAML of the
// message and the sample's own text: what the page's decoder and encoder, and the bridge's
// tests, are checked against.
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "core_introspection/yaml.hpp"
#include "core_middleware/data_types.hpp"
#include "core_middleware/message_type.hpp"
#include "core_types/definitions.hpp"
#include "core_types/served_types.hpp"
#include "fastcdr/Cdr.h"
#include "fastcdr/FastBuffer.h"
#include "nlohmann/json.hpp"
#include "samples.hpp"

namespace
{

std::string serialized_hex(
  const core_types::sided_type & type, const void * message,
  eprosima::fastcdr::Cdr::Endianness order)
{
  std::vector<char> buffer(
    core_middleware::encapsulation_size + type.middleware.callbacks->get_serialized_size(message));
  eprosima::fastcdr::FastBuffer fast(buffer.data(), buffer.size());
  eprosima::fastcdr::Cdr cdr(fast, order, eprosima::fastcdr::Cdr::DDS_CDR);
  cdr.serialize_encapsulation();
  type.middleware.callbacks->cdr_serialize(message, cdr);
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (size_t i = 0; i < cdr.getSerializedDataLength(); ++i) {
    const auto byte = static_cast<unsigned char>(buffer[i]);
    hex += digits[byte >> 4];
    hex += digits[byte & 15];
  }
  return hex;
}

}  // namespace

int main()
{
  try {
    for (const auto & s : samples()) {
      const core_types::served_type * served = core_types::find_served_type(s.type);
      if (served == nullptr) {
        std::fprintf(stderr, "page_samples: %s is not served\n", s.type);
        return 1;
      }
      const auto sided = core_types::on_side(*served, core_types::side::cpp);
      core_middleware::message message(sided->middleware.storage);
      core_introspection::from_yaml(
        sided->fields, core_introspection::parse_values(s.yaml), message.get());
      const nlohmann::json line = {
        {"type", s.type},
        {"schema", core_types::ros2msg_schema(s.type)},
        {"little_endian",
         serialized_hex(*sided, message.get(), eprosima::fastcdr::Cdr::LITTLE_ENDIANNESS)},
        {"big_endian",
         serialized_hex(*sided, message.get(), eprosima::fastcdr::Cdr::BIG_ENDIANNESS)},
        {"yaml", core_introspection::to_yaml(sided->fields, message.get())},
        {"source", s.yaml}};
      std::printf("%s\n", line.dump().c_str());
    }
    return 0;
  } catch (const std::exception & e) {
    std::fprintf(stderr, "page_samples: %s\n", e.what());
    return 1;
  }
}
