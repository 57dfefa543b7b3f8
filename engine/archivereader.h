// The setup program's reading of the archive: header and directory, then each file's block chain
// through the cipher and the decoders into a sink. Portable: it reads through IPackageReader and
// knows nothing of files or threads, so host tests and the fuzz targets run exactly this code.
//
// A damaged or hostile package is refused, never trusted: every position read from it is checked
// against the archive before anything is read or allocated, a block must lie inside the archive's
// data, and a file is complete only when its length (and its checksum, when the builder recorded
// one) match its entry.
//
// Solid LZMA archives: a file's blocks continue its group's stream, so a file decodes only after
// the files before it in its group; ExtractFile decodes those first (without output) when it is not
// asked for the file that follows the last one. Threads: the directory is read once; then each
// thread extracts with its own TExtractState (the reader's own one serves the plain calls), and the
// package must allow reads from several threads at once.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/archive.h"
#include "engine/cipher.h"
#include "engine/inflater.h"
#include "engine/lzmastream.h"
#include "engine/packagereader.h"
#include "engine/tsmufflz.h"

namespace vantrel {

enum class TExtractResult {
  Extracted,
  Corrupt,  // entry, block or content is not what a sound package holds
  NoSeek,   // the file's data could not be reached
  NoRead,   // a block could not be read whole
  NoWrite,  // the sink refused bytes
};

// What one thread needs to extract: block buffers, decoders and its place in a solid group.
struct TExtractState {
  // Bytes to write are always in readBuffer: decoding fills decodeBuffer and the two are exchanged.
  std::unique_ptr<std::uint8_t[]> readBuffer;
  std::unique_ptr<std::uint8_t[]> decodeBuffer;
  std::unique_ptr<tsmufflz> codec;
  std::unique_ptr<BlockInflater> inflater;  // only for archives tagged with DEFLATE blocks
  std::unique_ptr<TLzmaStream> lzma;        // only for solid archives
  int group = -1;  // solid group the stream belongs to, -1 none
  int next = -1;   // the entry whose content the stream gives next
  std::size_t pieceFill = 0;  // bytes of the current 64 KiB piece already in decodeBuffer
};

// A solid group: its entries and the content its stream decodes to.
struct TSolidGroup {
  int first = 0;
  int count = 0;
  std::uint64_t content = 0;
};

class TArchiveReader {
 public:
  // Called after every block that is not a file's last, with the package position behind it.
  using BlockDone = std::function<void(std::int64_t position)>;

  // Reads the archive that starts at archiveStart (the trailer's stubsize) and ends at archiveEnd
  // (the trailer's licenseoffset): the header, the directory record right before archiveEnd and the
  // entries before that (or, in an archive with a packed directory, their LZMA stream and its record,
  // unpacked whole and checked against its checksum). False, with no entries, when any of it is missing or out of bounds: a
  // negative count, a count the archive has no room for, an entry whose data lies outside the
  // archive's data or whose size is negative. The package must outlive the reader.
  bool ReadDirectory(IPackageReader& package, std::int64_t archiveStart, std::int64_t archiveEnd);

  // Key material for an enciphered archive; the reader owns it from here on.
  void SetCipherContext(std::unique_ptr<TCipherContext> context) { cipher_ = std::move(context); }

  // The directory was read, and key material is there when the archive is enciphered.
  bool Ready() const;

  // Decodes entry `index` into out. Names are not looked at here; placing the file is the caller's.
  TExtractResult ExtractFile(int index, IFileSink& out, const BlockDone& onBlock = {});
  // The same with a state of the calling thread's own (MakeState), for extracting from several
  // threads at once; onBlock then runs on that thread.
  TExtractResult ExtractFile(int index, IFileSink& out, const BlockDone& onBlock, TExtractState& state) const;
  // A new state with its buffers; the LZMA dictionary comes with the first solid file. Throws
  // std::bad_alloc when memory is short.
  std::unique_ptr<TExtractState> MakeState() const;

  // Solid groups, in order; empty for an archive without solid LZMA.
  const std::vector<TSolidGroup>& SolidGroups() const { return groups_; }
  // Dictionary bytes one thread allocates at most for this archive's groups.
  std::uint64_t LargestDictionary() const { return largestDictionary_; }

  int EntryCount() const { return static_cast<int>(entries_.size()); }
  const FileEntry& Entry(int index) const { return entries_[static_cast<std::size_t>(index)]; }
  const ArchiveHeader& Header() const { return header_; }
  std::int64_t PackageSize() const { return packageSize_; }
  // A block-sized buffer the caller may use between files (the uninstaller copy does).
  std::uint8_t* ScratchBuffer() { return state_ ? state_->readBuffer.get() : nullptr; }

 private:
  bool ReadEntries(IPackageReader& package, std::int64_t recordAt, std::int32_t count,
                   std::vector<FileEntry>& entries);
  bool ReadPackedEntries(IPackageReader& package, std::int64_t recordAt, std::int32_t count,
                         std::vector<FileEntry>& entries);
  // Turns the block's stored bytes in the state's readBuffer into content; on return the content is
  // there and length is its byte count. Every block coding is dispatched here. A DEFLATE block
  // decodes to exactly 65536 bytes, or to the rest of the file when last.
  // `offset` is where the block's content lies in the file.
  bool DecodeBlock(const BlockHeader& block, std::uint32_t stored, std::int64_t offset, const FileEntry& entry,
                   std::uint32_t& length, TExtractState& state) const;
  bool ReadSolidGroups();
  // Puts the state's stream right before entry index, decoding the group's earlier files.
  TExtractResult SeekSolid(int index, TExtractState& state) const;
  TExtractResult Extract(int index, IFileSink& out, const BlockDone& onBlock, TExtractState& state) const;

  IPackageReader* package_ = nullptr;
  std::int64_t packageSize_ = 0;
  std::int64_t archiveStart_ = 0;
  std::int64_t dataEnd_ = 0;  // package position where the entries begin: no block reaches past it
  ArchiveHeader header_{};
  std::vector<FileEntry> entries_;
  std::unique_ptr<TCipherContext> cipher_;
  std::vector<TSolidGroup> groups_;
  std::vector<int> groupOf_;  // per entry
  std::uint64_t largestDictionary_ = 0;
  std::unique_ptr<TExtractState> state_;  // the plain calls' own
};

}  // namespace vantrel
