// Solid LZMA coding of one group of files for the builder: the files' contents, one after the
// other and each x86 image through the branch filter, form one LZMA stream, which is then cut into
// each file's blocks the way the setup program reads them (engine/archivereader.h):
//
// - a file's content is cut into pieces of 64 KiB (the last one shorter); the filter works on each
//   piece on its own;
// - each block carries the next bytes of the stream and decodes to the rest of the current piece;
//   only when a piece's bytes do not fit one block does a block of exactly 65536 bytes decode to
//   less, and the next block finishes the piece;
// - a piece of 16 KiB or more whose bytes are as varied as noise (already compressed images and
//   archives) stays out of the stream: a stored block holds it as it is, and decoding skips it.
//
// The cut is checked by decoding every block exactly as the setup program does and comparing the
// content's checksums, so a package is never written with blocks that would not read back.
// Portable; one group per call, and separate calls may run on separate threads.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/archive.h"

namespace vantrel::pack {

constexpr std::uint32_t kSolidPiece = 65536;

// The group's content, read in order: Begin(i) for each file with content, then Read calls that
// together take its bytes. Throws PackError when a source cannot be read.
class SolidSource {
 public:
  virtual ~SolidSource() = default;
  virtual void Begin(std::size_t file) = 0;
  virtual void Read(std::uint8_t* buffer, std::uint32_t n) = 0;
};

struct SolidSlice {
  std::uint64_t offset = 0;  // in the group's stream, or in `raw` for a stored piece
  std::uint32_t length = 0;  // at most 65536
  bool stored = false;       // a piece kept out of the stream
};

struct SolidCode {
  std::uint8_t props[kLzmaPropsSize] = {};
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> raw;  // the stored pieces, one after the other
  // Per file: the slices of its blocks in order (none for an empty file), whether the x86 filter
  // was applied, and the CRC-32 of its content.
  std::vector<std::vector<SolidSlice>> blocks;
  std::vector<std::uint8_t> filters;
  std::vector<std::uint32_t> crcs;
  std::vector<std::vector<bool>> storedPieces;  // per file, per piece
  // The bytes the stream's pieces would take as DEFLATE blocks of their own (zlib level 6, each
  // piece stored when that does not help; measured on every fourth piece and scaled): what
  // block-by-block coding would about give.
  std::uint64_t deflated = 0;
};

// Solid LZMA decodes several times slower than DEFLATE; it is worth that only where it saves a
// good share of the package. True when the groups' streams and stored pieces take at most 85% of
// what the same content takes as DEFLATE blocks.
bool SolidPays(const std::vector<SolidCode>& codes);

// One buffer as one LZMA stream with the group coding's settings (the packed directory).
struct LzmaBuffer {
  std::uint8_t props[kLzmaPropsSize] = {};
  std::vector<std::uint8_t> stream;
};
LzmaBuffer EncodeLzmaBuffer(const std::uint8_t* data, std::size_t n);

// True when the piece goes into a stored block rather than the stream.
bool LooksIncompressible(const std::uint8_t* data, std::size_t n);

// Codes the files (their sizes given) as one stream. progress, when set, is called now and then
// with the content bytes coded so far, on the calling thread. Throws PackError.
SolidCode EncodeSolidGroup(const std::vector<std::uint64_t>& sizes, SolidSource& source,
                           const std::function<void(std::uint64_t done)>& progress = {});

// The default group count: one group per 32 MiB of content, rounded down to a power of two,
// between 1 and 8, so that a group keeps enough content to find its repeats in and two or four
// cores share the work evenly.
unsigned DefaultSolidGroups(std::uint64_t content);
// What kind of content a file name suggests: its extension in lower case, with every extension of
// x86 program images taken as one kind. Files of one kind repeat each other; files of different
// kinds hardly ever do.
std::string KindOfFile(const std::string& name);
// Cuts files of these sizes into at most `groups` runs of consecutive files with about equal
// content; returns the index of each run's first file (the first is 0). No run is empty. With the
// files' kinds given, a cut moves to the nearest change of kind when that lies within half a
// group's share: a group then keeps its kind's repeats, at the cost of a less even split.
std::vector<std::size_t> PlanSolidGroups(const std::vector<std::uint64_t>& sizes, unsigned groups,
                                         const std::vector<std::string>& kinds = {});

}  // namespace vantrel::pack
