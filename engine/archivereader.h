// The setup program's reading of the archive: header and directory, then each file's block chain
// through the cipher and the decoders into a sink. Portable: it reads through IPackageReader and
// knows nothing of files or threads, so host tests and the fuzz targets run exactly this code.
//
// A damaged or hostile package is refused, never trusted: every position read from it is checked
// against the archive before anything is read or allocated, a block must lie inside the archive's
// data, and a file is complete only when its length (and its checksum, when the builder recorded
// one) match its entry.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "engine/archive.h"
#include "engine/cipher.h"
#include "engine/inflater.h"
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

class TArchiveReader {
 public:
  // Called after every block that is not a file's last, with the package position behind it.
  using BlockDone = std::function<void(std::int64_t position)>;

  // Reads the archive that starts at archiveStart (the trailer's stubsize) and ends at archiveEnd
  // (the trailer's licenseoffset): the header, the directory record right before archiveEnd and the
  // entries before that. False, with no entries, when any of it is missing or out of bounds: a
  // negative count, a count the archive has no room for, an entry whose data lies outside the
  // archive's data or whose size is negative. The package must outlive the reader.
  bool ReadDirectory(IPackageReader& package, std::int64_t archiveStart, std::int64_t archiveEnd);

  // Key material for an enciphered archive; the reader owns it from here on.
  void SetCipherContext(std::unique_ptr<TCipherContext> context) { cipher_ = std::move(context); }

  // The directory was read, and key material is there when the archive is enciphered.
  bool Ready() const;

  // Decodes entry `index` into out. Names are not looked at here; placing the file is the caller's.
  TExtractResult ExtractFile(int index, IFileSink& out, const BlockDone& onBlock = {});

  int EntryCount() const { return static_cast<int>(entries_.size()); }
  const FileEntry& Entry(int index) const { return entries_[static_cast<std::size_t>(index)]; }
  const ArchiveHeader& Header() const { return header_; }
  std::int64_t PackageSize() const { return packageSize_; }
  // A block-sized buffer the caller may use between files (the uninstaller copy does).
  std::uint8_t* ScratchBuffer() { return readBuffer_.get(); }

 private:
  bool ReadEntries(IPackageReader& package, std::int64_t recordAt, std::int32_t count,
                   std::vector<FileEntry>& entries);
  // Turns the block's stored bytes in readBuffer_ into content; on return the content is in
  // readBuffer_ and length is its byte count. Every block coding is dispatched here. `rest` is what
  // the file still lacks: a DEFLATE block decodes to exactly 65536 bytes, or to the rest when last.
  bool DecodeBlock(const BlockHeader& block, std::uint32_t stored, std::int64_t rest, std::uint32_t& length);

  IPackageReader* package_ = nullptr;
  std::int64_t packageSize_ = 0;
  std::int64_t archiveStart_ = 0;
  std::int64_t dataEnd_ = 0;  // package position where the entries begin: no block reaches past it
  ArchiveHeader header_{};
  std::vector<FileEntry> entries_;
  std::unique_ptr<TCipherContext> cipher_;
  std::unique_ptr<tsmufflz> codec_;
  std::unique_ptr<BlockInflater> inflater_;  // only for archives tagged with DEFLATE blocks
  // Bytes to write are always in readBuffer_: decoding fills decodeBuffer_ and the two are exchanged.
  std::unique_ptr<std::uint8_t[]> readBuffer_;
  std::unique_ptr<std::uint8_t[]> decodeBuffer_;
};

}  // namespace vantrel
