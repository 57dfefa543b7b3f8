// The x86 branch filter: encoding then decoding gives the bytes back for any input, calls to one
// target become equal bytes, and the cases at the edges of a buffer.
#include "engine/x86filter.h"

#include <gtest/gtest.h>

#include "tests/support/testdata.h"

using namespace vantrel;
using vantrel_test::Bytes;
using vantrel_test::RandomBytes;

namespace {

// Code-like bytes: calls and jumps to a few targets among noise, as a linker lays them out.
Bytes Calls(std::size_t n, unsigned seed) {
  Bytes b = RandomBytes(n, seed);
  for (std::uint8_t& c : b) {
    if (c == 0xE8 || c == 0xE9) c = 0x90;  // no stray opcode swallows a call
  }
  for (std::size_t i = 0; i + 5 <= n; i += 13) {
    const std::uint32_t target = 0x1000u * (1 + (i / 13) % 4);
    const std::uint32_t rel = target - static_cast<std::uint32_t>(i + 5);
    b[i] = (i / 13) % 3 ? 0xE8 : 0xE9;
    for (int k = 0; k < 4; ++k) b[i + 1 + k] = static_cast<std::uint8_t>(rel >> (8 * k));
  }
  return b;
}

Bytes RoundTrip(Bytes b, std::uint32_t position) {
  EncodeX86Branches(b.data(), b.size(), position);
  DecodeX86Branches(b.data(), b.size(), position);
  return b;
}

}  // namespace

TEST(X86Filter, DecodingGivesBackWhatEncodingTook) {
  // Noise is full of E8/E9 bytes with every kind of neighbour, overlapping opcodes included.
  for (unsigned seed = 1; seed <= 20; ++seed) {
    const Bytes noise = RandomBytes(70000 + seed, seed);
    EXPECT_EQ(RoundTrip(noise, 0), noise) << seed;
    EXPECT_EQ(RoundTrip(noise, 65536u * seed), noise) << seed;
  }
  const Bytes code = Calls(65536, 3);
  EXPECT_EQ(RoundTrip(code, 0), code);
  // Runs of opcode bytes, where every byte could begin an instruction.
  for (std::uint8_t fill : {0xE8, 0xE9, 0xFF, 0x00}) {
    Bytes run(4099, fill);
    run[7] = 0xE8;
    EXPECT_EQ(RoundTrip(run, 12345), run) << int(fill);
  }
}

TEST(X86Filter, CallsToOneTargetBecomeTheSameBytes) {
  Bytes code = Calls(4096, 5);
  EncodeX86Branches(code.data(), code.size(), 0);
  // Every fourth call goes to 0x1000: its operand now is that target, wherever the call is.
  for (std::size_t i = 0; i + 5 <= code.size(); i += 13 * 4) {
    EXPECT_EQ(code[i + 1] | code[i + 2] << 8 | code[i + 3] << 16 | code[i + 4] << 24, 0x1000) << i;
  }
}

TEST(X86Filter, EdgesOfTheBuffer) {
  struct Case {
    const char* name;
    Bytes in;
    std::uint32_t position;
    Bytes encoded;
  };
  const std::vector<Case> cases = {
      {"empty", {}, 0, {}},
      {"shorter than an instruction", {0xE8, 1, 0, 0}, 0, {0xE8, 1, 0, 0}},
      {"E8 in the last four bytes stays", {0x90, 0xE8, 1, 0, 0}, 0, {0x90, 0xE8, 1, 0, 0}},
      {"call at the very end converts", {0xE8, 1, 0, 0, 0}, 0, {0xE8, 6, 0, 0, 0}},
      {"position counts", {0xE8, 1, 0, 0, 0}, 0x100, {0xE8, 6, 1, 0, 0}},
      {"backward call", {0x90, 0x90, 0xE9, 0xF9, 0xFF, 0xFF, 0xFF}, 0, {0x90, 0x90, 0xE9, 0, 0, 0, 0}},
      {"far operand is left, and takes its bytes along", {0xE8, 0xE8, 0, 0, 0x12, 0xE8, 0, 0, 0, 0},
       0, {0xE8, 0xE8, 0, 0, 0x12, 0xE8, 10, 0, 0, 0}},
      {"wraps to a negative target", {0xE8, 0xF0, 0xFF, 0xFF, 0xFF}, 0, {0xE8, 0xF5, 0xFF, 0xFF, 0xFF}},
      {"other opcodes stay", {0xEB, 1, 0, 0, 0, 0xE7, 1, 0, 0, 0}, 0, {0xEB, 1, 0, 0, 0, 0xE7, 1, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes b = c.in;
    EncodeX86Branches(b.data(), b.size(), c.position);
    EXPECT_EQ(b, c.encoded);
    DecodeX86Branches(b.data(), b.size(), c.position);
    EXPECT_EQ(b, c.in);
  }
}

TEST(X86Filter, ChoosesX86ImagesByContent) {
  Bytes pe(512, 0);
  pe[0] = 'M';
  pe[1] = 'Z';
  pe[0x3C] = 0x80;
  pe[0x80] = 'P';
  pe[0x81] = 'E';
  pe[0x84] = 0x4C;
  pe[0x85] = 0x01;
  EXPECT_TRUE(IsX86Image(pe.data(), pe.size()));
  Bytes x64 = pe;
  x64[0x84] = 0x64;
  x64[0x85] = 0x86;
  EXPECT_FALSE(IsX86Image(x64.data(), x64.size()));
  Bytes outside = pe;
  outside[0x3C] = 0xFE;
  outside[0x3D] = 0x01;  // the PE header would lie past the bytes given
  EXPECT_FALSE(IsX86Image(outside.data(), outside.size()));
  EXPECT_FALSE(IsX86Image(pe.data(), 63));
  const Bytes text = vantrel_test::BytesOf("MZ is a text too, as long as it wants to be, and longer than sixty-four bytes.");
  EXPECT_FALSE(IsX86Image(text.data(), text.size()));
}
