// Writes the seed corpus: every sample of every type, as it travels in either byte order.
//   make_seeds DIRECTORY
#include <cstdio>
#include <fstream>
#include <string>

#include "checks.hpp"

namespace
{

using fuzz::Cdr;
using fuzz::FastBuffer;

template <class T>
void write_seeds(const std::string & dir, uint8_t index)
{
  const auto samples = T::samples();
  for (size_t i = 0; i < samples.size(); ++i) {
    for (const auto endianness : {Cdr::LITTLE_ENDIANNESS, Cdr::BIG_ENDIANNESS}) {
      std::vector<char> storage(1 << 16);
      FastBuffer buffer(storage.data(), storage.size());
      // The chosen byte order governs the body as well as the header, so each sample gives two
      // files that read_sample can tell apart by the header's second byte.
      Cdr cdr(buffer, endianness, Cdr::DDS_CDR);
      cdr.serialize_encapsulation();
      both::record_of(T::cpp_handle()).cdr_serialize(&samples[i], cdr);
      const std::string name = dir + "/" + T::name + "-" + std::to_string(i) +
                               (endianness == Cdr::LITTLE_ENDIANNESS ? "-le" : "-be");
      std::ofstream out(name, std::ios::binary);
      // The type byte goes first because type_of reads data[0] and sample_of drops it. With ten
      // types an index of 4 picks entry 4, robot_report.
      out.put(static_cast<char>(index));
      // Only the used part of the storage is written, the 4 header bytes included.
      out.write(storage.data(), static_cast<std::streamsize>(cdr.getSerializedDataLength()));
    }
  }
}

}  // namespace

int main(int argc, char ** argv)
{
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_seeds DIRECTORY\n");
    return 2;
  }
  uint8_t index = 0;
  // The index must follow the order of all_types, which fuzz::types shares; after a reordering,
  // seeds already on disk pick other types.
  both::each_type(both::all_types{}, [&](auto tag) { write_seeds<decltype(tag)>(argv[1], index++); });
  return 0;
}
