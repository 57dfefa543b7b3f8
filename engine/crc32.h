// CRC-32 (the polynomial of zip and PNG) of file content; the builder records it in each entry.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vantrel {

// Continues crc over n bytes; start with 0.
std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t n);

}  // namespace vantrel
