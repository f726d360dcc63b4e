// Repeats one operation of the 12-joint report through a callbacks record, for counting its
// instructions under callgrind, which, unlike times, repeat from run to run:
//   typesupport_instructions SIDE OPERATION COUNT
// SIDE is cpp or c; OPERATION is serialize, deserialize_reused, deserialize_fresh or none
// (the loop alone). ./run instructions reports the count per operation.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core_middleware/message_type.hpp"
#include "core_types/served_types.hpp"
#include "subjects.hpp"

using subjects::Cdr;
using subjects::FastBuffer;

int main(int argc, char ** argv)
{
  if (argc != 4) {
    std::fprintf(stderr, "usage: typesupport_instructions cpp|c OPERATION COUNT\n");
    return 2;
  }
  const std::string side = argv[1];
  const std::string operation = argv[2];
  const long count = std::atol(argv[3]);
  const auto * type = core_types::find_served_type("core/msg/RobotReport");
  const auto cpp = core_types::on_side(*type, core_types::side::cpp);
  const auto sided =
    core_types::on_side(*type, side == "c" ? core_types::side::c : core_types::side::cpp);
  const auto & record = *sided->middleware.callbacks;
  std::vector<char> bytes =
    subjects::bytes_of(subjects::robot_report(), *cpp->middleware.callbacks);
  std::vector<char> out(bytes.size());

  core_middleware::message held(sided->middleware.storage);
  {
    FastBuffer buffer(bytes.data(), bytes.size());
    Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
    if (!record.cdr_deserialize(cdr, held.get())) {
      return 1;
    }
  }
  for (long i = 0; i < count; ++i) {
    if (operation == "serialize") {
      FastBuffer buffer(out.data(), out.size());
      Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
      record.cdr_serialize(held.get(), cdr);
    } else if (operation == "deserialize_reused") {
      FastBuffer buffer(bytes.data(), bytes.size());
      Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
      record.cdr_deserialize(cdr, held.get());
    } else if (operation == "deserialize_fresh") {
      core_middleware::message fresh(sided->middleware.storage);
      FastBuffer buffer(bytes.data(), bytes.size());
      Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
      record.cdr_deserialize(cdr, fresh.get());
    } else if (operation == "none") {
      FastBuffer buffer(bytes.data(), bytes.size());
      Cdr cdr(buffer, Cdr::LITTLE_ENDIANNESS);
      asm volatile("" : : "r"(&cdr) : "memory");
    } else {
      std::fprintf(stderr, "unknown operation %s\n", operation.c_str());
      return 2;
    }
  }
  return 0;
}
