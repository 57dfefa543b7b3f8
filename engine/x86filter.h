// The x86 branch filter of solid LZMA packages: in 32-bit x86 code the operand of a relative
// CALL (E8) or JMP (E9) is a displacement, different at every call site of one target. Turned
// into an absolute target before coding, the same target gives the same bytes and LZMA finds them
// as repeats; after decoding the filter turns them back.
//
// Only operands whose top byte is 00 or FF (a displacement within +-16 MiB, what real code has)
// are converted, and the result keeps that form; an E8/E9 byte always takes the next four bytes
// along, so encoding and decoding visit the same positions. The filter keeps no state between calls: an instruction cut by the end of the buffer
// is left as it is, so each 64 KiB piece of a file is filtered on its own. Portable; no allocation.
#pragma once
#include <cstddef>
#include <cstdint>

namespace vantrel {

// `position` is the offset of data[0] within the file (the address base of the conversion).
void EncodeX86Branches(std::uint8_t* data, std::size_t n, std::uint32_t position);
void DecodeX86Branches(std::uint8_t* data, std::size_t n, std::uint32_t position);

// True when the bytes begin a PE image for 32-bit x86 (MZ header whose PE header names machine
// 0x14C within the first `n` bytes): the files the builder filters.
bool IsX86Image(const std::uint8_t* data, std::size_t n);

}  // namespace vantrel
