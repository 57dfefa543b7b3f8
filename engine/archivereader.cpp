#include "engine/archivereader.h"

#include <cstring>
#include <utility>

#include "engine/crc32.h"

namespace vantrel {

namespace {

constexpr std::int64_t kRecord = static_cast<std::int64_t>(kArchiveRecordSize);
constexpr std::int64_t kDirectory = static_cast<std::int64_t>(kDirectoryRecordSize);
constexpr std::int64_t kBlockHeader = static_cast<std::int64_t>(kBlockHeaderSize);

bool RecordedCrc(const FileEntry& entry, std::uint32_t& crc) {
  if (std::memcmp(entry.reserved816, kCrcTag, sizeof kCrcTag) != 0) return false;
  std::memcpy(&crc, entry.reserved816 + sizeof kCrcTag, sizeof crc);
  return true;
}

}  // namespace

bool TArchiveReader::ReadDirectory(IPackageReader& package, std::int64_t archiveStart, std::int64_t archiveEnd) {
  package_ = nullptr;
  entries_.clear();
  packageSize_ = package.Size();
  // Header and directory record at least, inside the package.
  if (archiveStart <= 0 || packageSize_ < 0 || archiveEnd > packageSize_ ||
      archiveEnd - archiveStart < kRecord + kDirectory)
    return false;
  archiveStart_ = archiveStart;
  if (!ReadExactAt(package, archiveStart, &header_, sizeof header_)) return false;

  // The directory record ends the archive, right where the license text begins.
  const std::int64_t recordAt = archiveEnd - kDirectory;
  DirectoryRecord directory{};
  if (!ReadExactAt(package, recordAt, &directory, sizeof directory)) return false;
  std::vector<FileEntry> entries;
  if (!ReadEntries(package, recordAt, directory.count, entries)) return false;

  entries_.swap(entries);
  package_ = &package;
  if (header_.compressed == 1) codec_ = std::make_unique<tsmufflz>();
  if (HasDeflateBlocks(header_)) inflater_ = std::make_unique<BlockInflater>();
  readBuffer_ = std::make_unique<std::uint8_t[]>(kBlockBufferSize);
  decodeBuffer_ = std::make_unique<std::uint8_t[]>(kBlockBufferSize);
  return true;
}

// Entries lie between the archive header and the directory record, the last one right before the
// record; the file data lies between the header and the first entry.
bool TArchiveReader::ReadEntries(IPackageReader& package, std::int64_t recordAt, std::int32_t count,
                                 std::vector<FileEntry>& entries) {
  const std::int64_t room = (recordAt - archiveStart_ - kRecord) / kRecord;
  // A negative count, or one the archive has no room for, is damage: nothing is allocated for it.
  if (count < 0 || count > room) return false;
  dataEnd_ = recordAt - static_cast<std::int64_t>(count) * kRecord;
  const std::int64_t dataRoom = dataEnd_ - archiveStart_;
  entries.resize(static_cast<std::size_t>(count));
  for (std::int32_t i = 0; i < count; ++i) {
    FileEntry& entry = entries[static_cast<std::size_t>(i)];
    if (!ReadExactAt(package, dataEnd_ + static_cast<std::int64_t>(i) * kRecord, &entry, sizeof entry)) return false;
    if (entry.dataoffset < kRecord || entry.dataoffset > dataRoom || entry.size < 0) return false;
  }
  return true;
}

bool TArchiveReader::Ready() const {
  if (!package_ || !readBuffer_ || !decodeBuffer_) return false;
  // Without key material an enciphered archive would only yield garbage files; the archive's
  // key check value, when it has one, refuses a wrong password before anything is written.
  if (header_.enciphered != 1) return true;
  return cipher_ && (!HasKeyCheck(header_.keycheck) || KeyCheckMatches(*cipher_, header_.keycheck));
}

TExtractResult TArchiveReader::ExtractFile(int index, IFileSink& out, const BlockDone& onBlock) {
  if (index < 0 || index >= EntryCount() || !Ready()) return TExtractResult::Corrupt;
  const FileEntry& entry = entries_[static_cast<std::size_t>(index)];
  std::int64_t position = archiveStart_ + entry.dataoffset;  // within the data, checked at set-up
  std::int64_t written = 0;
  std::uint32_t crc = 0;
  bool first = true;
  for (;;) {
    // The data ends where the entries begin: a chain that runs into them ends there, and the length
    // check below tells whether the file is whole.
    if (position == dataEnd_) break;
    if (position + kBlockHeader > dataEnd_) return TExtractResult::Corrupt;
    BlockHeader block{};
    const std::int64_t got = package_->ReadAt(position, &block, sizeof block);
    if (got < 0 && first) return TExtractResult::NoSeek;
    // The package was measured at set-up: a header it no longer holds is a failed read.
    if (got != kBlockHeader) return TExtractResult::NoRead;
    first = false;
    position += kBlockHeader;
    if (block.bitlength == 0) break;

    const std::int64_t stored = RoundBitsToBlockBytes(block.bitlength, 64);
    // A stored length beyond the buffers, or beyond the data, can only come from a damaged package.
    if (block.mark != kBlockMark || stored <= 0 || stored > static_cast<std::int64_t>(kMaxBlockBytes) ||
        position + stored > dataEnd_)
      return TExtractResult::Corrupt;
    const auto count = static_cast<std::uint32_t>(stored);
    if (!ReadExactAt(*package_, position, readBuffer_.get(), count)) return TExtractResult::NoRead;
    position += stored;
    if (header_.enciphered == 1) DecipherChain(*cipher_, readBuffer_.get(), count, entry.ivLeft, entry.ivRight);

    std::uint32_t length = 0;
    if (!DecodeBlock(block, count, entry.size - written, length)) return TExtractResult::Corrupt;
    // More content than the entry names is damage; nothing beyond the named size is written.
    if (static_cast<std::int64_t>(length) > entry.size - written) return TExtractResult::Corrupt;
    crc = Crc32(crc, readBuffer_.get(), length);
    if (!out.Write(readBuffer_.get(), length)) return TExtractResult::NoWrite;
    written += length;
    if (block.last == 1) break;
    if (onBlock) onBlock(position);
  }
  std::uint32_t recorded = 0;
  if (written != entry.size || (RecordedCrc(entry, recorded) && recorded != crc)) return TExtractResult::Corrupt;
  return TExtractResult::Extracted;
}

bool TArchiveReader::DecodeBlock(const BlockHeader& block, std::uint32_t stored, std::int64_t rest,
                                 std::uint32_t& length) {
  switch (KindOfBlock(header_, block.coding)) {
    case BlockKind::Lz:
      if (!codec_) return false;
      length = block.bitlength;
      codec_->DecodeBlock(readBuffer_.get(), decodeBuffer_.get(), length);
      std::swap(readBuffer_, decodeBuffer_);
      return true;
    case BlockKind::Deflate: {
      const std::int64_t expected = block.last == 1 ? rest : static_cast<std::int64_t>(kMaxBlockBytes);
      if (!inflater_ || expected <= 0 || expected > static_cast<std::int64_t>(kMaxBlockBytes)) return false;
      length = static_cast<std::uint32_t>(expected);
      // The stream's bytes are those the bit length covers; the rest of the stored length is padding.
      if (!inflater_->Inflate(readBuffer_.get(), (block.bitlength + 7) / 8, decodeBuffer_.get(), length)) return false;
      std::swap(readBuffer_, decodeBuffer_);
      return true;
    }
    case BlockKind::Stored:
      break;
  }
  // The bit length is authoritative: the bytes behind it up to the stored length are padding.
  length = (block.bitlength + 7) / 8;
  return length <= stored;
}

}  // namespace vantrel
