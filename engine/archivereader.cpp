#include "engine/archivereader.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/crc32.h"
#include "engine/x86filter.h"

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

// Takes the content of the files a solid stream passes over on its way to the one asked for.
class TDiscardSink final : public IFileSink {
 public:
  bool Write(const void*, std::uint32_t) override { return true; }
};

bool ValidProps(const std::uint8_t (&props)[kLzmaPropsSize]) {
  std::uint32_t dictionary = 0;
  std::memcpy(&dictionary, props + 1, sizeof dictionary);
  return props[0] < 9 * 5 * 5 && dictionary <= kMaxSolidDictionary;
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
  const bool read = HasPackedDirectory(header_) ? ReadPackedEntries(package, recordAt, directory.count, entries)
                                                : ReadEntries(package, recordAt, directory.count, entries);
  if (!read) return false;

  entries_.swap(entries);
  if (!ReadSolidGroups()) {
    entries_.clear();
    return false;
  }
  package_ = &package;
  state_ = MakeState();
  return true;
}

std::unique_ptr<TExtractState> TArchiveReader::MakeState() const {
  auto state = std::make_unique<TExtractState>();
  if (header_.compressed == 1) state->codec = std::make_unique<tsmufflz>();
  if (HasDeflateBlocks(header_)) state->inflater = std::make_unique<BlockInflater>();
  if (!groups_.empty()) state->lzma = std::make_unique<TLzmaStream>();
  state->readBuffer = std::make_unique<std::uint8_t[]>(kBlockBufferSize);
  state->decodeBuffer = std::make_unique<std::uint8_t[]>(kBlockBufferSize);
  return state;
}

// Groups are runs of consecutive entries numbered 0, 1, 2...; every entry of a group names the
// same properties, within the dictionary bound. Anything else is damage.
bool TArchiveReader::ReadSolidGroups() {
  groups_.clear();
  groupOf_.clear();
  largestDictionary_ = 0;
  if (!HasSolidLzma(header_)) return true;
  std::uint8_t props[kLzmaPropsSize] = {};
  constexpr std::uint64_t kMaxContent = std::uint64_t{1} << 62;
  for (int i = 0; i < EntryCount(); ++i) {
    const FileEntry& entry = entries_[static_cast<std::size_t>(i)];
    const SolidPlace place = ReadSolidPlace(entry);
    if (place.filter > kFilterX86) return false;
    if (place.group == groups_.size()) {
      if (!ValidProps(place.props)) return false;
      std::memcpy(props, place.props, sizeof props);
      groups_.push_back(TSolidGroup{i, 0, 0});
    } else if (place.group + 1 != groups_.size() || std::memcmp(props, place.props, sizeof props) != 0) {
      return false;
    }
    TSolidGroup& group = groups_.back();
    ++group.count;
    group.content += static_cast<std::uint64_t>(entry.size);  // sizes are checked non-negative
    if (group.content > kMaxContent) return false;
    groupOf_.push_back(static_cast<int>(place.group));
  }
  if (groups_.size() != SolidGroupCount(header_) && !entries_.empty()) return false;
  for (const TSolidGroup& group : groups_) {
    const SolidPlace place = ReadSolidPlace(entries_[static_cast<std::size_t>(group.first)]);
    std::uint32_t dictionary = 0;
    std::memcpy(&dictionary, place.props + 1, sizeof dictionary);
    largestDictionary_ = std::max<std::uint64_t>(largestDictionary_, std::min<std::uint64_t>(dictionary, group.content));
  }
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

// The packed entries lie right before their record, which lies right before the directory record;
// the file data lies between the header and the packed entries. The records are checked like
// plain ones once unpacked, and their checksum must match first.
bool TArchiveReader::ReadPackedEntries(IPackageReader& package, std::int64_t recordAt, std::int32_t count,
                                       std::vector<FileEntry>& entries) {
  const std::int64_t packedAt = recordAt - static_cast<std::int64_t>(kPackedDirectoryRecordSize);
  if (count < 0 || static_cast<std::uint64_t>(count) * kArchiveRecordSize > kMaxPackedDirectoryBytes ||
      packedAt < archiveStart_ + kRecord)
    return false;
  PackedDirectoryRecord packed{};
  if (!ReadExactAt(package, packedAt, &packed, sizeof packed)) return false;
  const std::size_t unpacked = static_cast<std::size_t>(count) * kArchiveRecordSize;
  // LZMA never grows data by more than a small fraction, so a larger claim is damage.
  const std::uint64_t packedBound = unpacked + unpacked / 16 + 4096;
  if (std::memcmp(packed.magic, kPackedDirectoryMagic, sizeof packed.magic) != 0 || packed.packedsize > packedBound ||
      packed.packedsize > packedAt - archiveStart_ - kRecord)
    return false;
  dataEnd_ = packedAt - static_cast<std::int64_t>(packed.packedsize);
  std::vector<std::uint8_t> stream(packed.packedsize);
  if (packed.packedsize > 0 && !ReadExactAt(package, dataEnd_, stream.data(), packed.packedsize)) return false;
  entries.resize(static_cast<std::size_t>(count));
  auto* records = reinterpret_cast<std::uint8_t*>(entries.data());
  if (!DecodeLzmaBuffer(packed.props, stream.data(), stream.size(), records, unpacked) ||
      Crc32(0, records, unpacked) != packed.crc)
    return false;
  const std::int64_t dataRoom = dataEnd_ - archiveStart_;
  for (const FileEntry& entry : entries) {
    if (entry.dataoffset < kRecord || entry.dataoffset > dataRoom || entry.size < 0) return false;
  }
  return true;
}

bool TArchiveReader::Ready() const {
  if (!package_ || !state_) return false;
  // Without key material an enciphered archive would only yield garbage files; the archive's
  // key check value, when it has one, refuses a wrong password before anything is written.
  if (header_.enciphered != 1) return true;
  return cipher_ && (!HasKeyCheck(header_.keycheck) || KeyCheckMatches(*cipher_, header_.keycheck));
}

TExtractResult TArchiveReader::ExtractFile(int index, IFileSink& out, const BlockDone& onBlock) {
  if (!Ready()) return TExtractResult::Corrupt;
  return ExtractFile(index, out, onBlock, *state_);
}

TExtractResult TArchiveReader::ExtractFile(int index, IFileSink& out, const BlockDone& onBlock,
                                           TExtractState& state) const {
  if (index < 0 || index >= EntryCount() || !Ready()) return TExtractResult::Corrupt;
  if (groups_.empty()) return Extract(index, out, onBlock, state);
  TExtractResult result = SeekSolid(index, state);
  if (result == TExtractResult::Extracted) result = Extract(index, out, onBlock, state);
  // After a failure the stream's place is unknown: the next file starts its group afresh.
  if (result == TExtractResult::Extracted) {
    state.next = index + 1;
  } else {
    state.group = -1;
  }
  return result;
}

TExtractResult TArchiveReader::SeekSolid(int index, TExtractState& state) const {
  const int g = groupOf_[static_cast<std::size_t>(index)];
  if (state.group == g && state.next == index) return TExtractResult::Extracted;
  const TSolidGroup& group = groups_[static_cast<std::size_t>(g)];
  const SolidPlace place = ReadSolidPlace(entries_[static_cast<std::size_t>(group.first)]);
  state.group = -1;
  if (!state.lzma || !state.lzma->Start(place.props, group.content)) return TExtractResult::Corrupt;
  state.group = g;
  TDiscardSink discard;
  for (int j = group.first; j < index; ++j) {
    const TExtractResult result = Extract(j, discard, {}, state);
    if (result != TExtractResult::Extracted) return result;
  }
  state.next = index;
  return TExtractResult::Extracted;
}

TExtractResult TArchiveReader::Extract(int index, IFileSink& out, const BlockDone& onBlock, TExtractState& state) const {
  const FileEntry& entry = entries_[static_cast<std::size_t>(index)];
  const bool solid = !groups_.empty();
  state.pieceFill = 0;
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
    const BlockKind kind = KindOfBlock(header_, block.coding);
    // A solid block may carry no bytes at all (its content came with the bytes before it); any
    // other block with bit length 0 ends the file.
    if (block.bitlength == 0 && kind != BlockKind::SolidLzma) break;
    // In a solid archive content comes from the group's stream, or as a whole piece stored.
    if (solid ? kind != BlockKind::SolidLzma && kind != BlockKind::Stored : kind == BlockKind::SolidLzma)
      return TExtractResult::Corrupt;

    const std::int64_t stored = RoundBitsToBlockBytes(block.bitlength, 64);
    // A stored length beyond the buffers, or beyond the data, can only come from a damaged package.
    if (block.mark != kBlockMark || stored < 0 || (stored == 0 && !solid) ||
        stored > static_cast<std::int64_t>(kMaxBlockBytes) || position + stored > dataEnd_)
      return TExtractResult::Corrupt;
    const auto count = static_cast<std::uint32_t>(stored);
    if (count > 0 && !ReadExactAt(*package_, position, state.readBuffer.get(), count)) return TExtractResult::NoRead;
    position += stored;
    if (header_.enciphered == 1 && count > 0) DecipherChain(*cipher_, state.readBuffer.get(), count, entry.ivLeft, entry.ivRight);

    std::uint32_t length = 0;
    if (!DecodeBlock(block, count, written, entry, length, state)) return TExtractResult::Corrupt;
    // More content than the entry names is damage; nothing beyond the named size is written.
    if (static_cast<std::int64_t>(length) > entry.size - written) return TExtractResult::Corrupt;
    crc = Crc32(crc, state.readBuffer.get(), length);
    if (length > 0 && !out.Write(state.readBuffer.get(), length)) return TExtractResult::NoWrite;
    written += length;
    if (block.last == 1) break;
    if (onBlock) onBlock(position);
  }
  std::uint32_t recorded = 0;
  if (written != entry.size || (RecordedCrc(entry, recorded) && recorded != crc)) return TExtractResult::Corrupt;
  return TExtractResult::Extracted;
}

bool TArchiveReader::DecodeBlock(const BlockHeader& block, std::uint32_t stored, std::int64_t offset,
                                 const FileEntry& entry, std::uint32_t& length, TExtractState& state) const {
  const std::int64_t rest = entry.size - offset;
  switch (KindOfBlock(header_, block.coding)) {
    case BlockKind::Lz:
      if (!state.codec) return false;
      length = block.bitlength;
      state.codec->DecodeBlock(state.readBuffer.get(), state.decodeBuffer.get(), length);
      std::swap(state.readBuffer, state.decodeBuffer);
      return true;
    case BlockKind::Deflate: {
      const std::int64_t expected = block.last == 1 ? rest : static_cast<std::int64_t>(kMaxBlockBytes);
      if (!state.inflater || expected <= 0 || expected > static_cast<std::int64_t>(kMaxBlockBytes)) return false;
      length = static_cast<std::uint32_t>(expected);
      // The stream's bytes are those the bit length covers; the rest of the stored length is padding.
      if (!state.inflater->Inflate(state.readBuffer.get(), (block.bitlength + 7) / 8, state.decodeBuffer.get(), length))
        return false;
      std::swap(state.readBuffer, state.decodeBuffer);
      return true;
    }
    case BlockKind::SolidLzma: {
      // A file's content comes in pieces of 64 KiB; a block gives the rest of the current piece,
      // except that a full block of bytes that do not compress may leave the piece to the next one.
      const std::size_t piece = static_cast<std::size_t>(std::min<std::int64_t>(rest, kMaxBlockBytes));
      const std::size_t bytes = (block.bitlength + 7) / 8;
      std::size_t consumed = 0;
      if (!state.lzma || bytes > stored) return false;
      const std::int64_t got = state.lzma->Decode(state.readBuffer.get(), bytes, consumed,
                                                  state.decodeBuffer.get() + state.pieceFill, piece - state.pieceFill);
      if (got < 0 || consumed != bytes) return false;
      state.pieceFill += static_cast<std::size_t>(got);
      if (state.pieceFill < piece) {
        length = 0;
        return stored == kMaxBlockBytes && block.last != 1;
      }
      state.pieceFill = 0;
      if (ReadSolidPlace(entry).filter == kFilterX86)
        DecodeX86Branches(state.decodeBuffer.get(), piece, static_cast<std::uint32_t>(offset));
      length = static_cast<std::uint32_t>(piece);
      std::swap(state.readBuffer, state.decodeBuffer);
      return true;
    }
    case BlockKind::Stored:
      break;
  }
  // The bit length is authoritative: the bytes behind it up to the stored length are padding.
  length = (block.bitlength + 7) / 8;
  // In a solid archive a stored block is a whole piece of the file, outside the stream.
  if (state.lzma && (state.pieceFill != 0 || static_cast<std::int64_t>(length) != std::min<std::int64_t>(rest, kMaxBlockBytes)))
    return false;
  return length <= stored;
}

}  // namespace vantrel
