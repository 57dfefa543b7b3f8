// Records of the archive inside a package. Positions are archive offsets, relative to the
// archive start (the trailer's stubsize); all integers little-endian.
#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/shortstring.h"

namespace vantrel {

constexpr std::size_t kArchiveRecordSize = 856;  // archive header and every file entry
constexpr std::size_t kDirectoryRecordSize = 8;
constexpr std::size_t kBlockHeaderSize = 12;
constexpr std::size_t kPackedDirectoryRecordSize = 20;
constexpr char kPackedDirectoryMagic[4] = {'K', 'R', 'P', 'D'};
// Unpacked entries beyond this (about 300,000 files) are refused: the reader allocates them whole.
constexpr std::uint32_t kMaxPackedDirectoryBytes = 256u << 20;
constexpr std::size_t kMaxBlockBytes = 65536;    // bound of stored data and of decoded output
constexpr std::size_t kBlockBufferSize = 65537;  // what the engine allocates per buffer
constexpr std::uint8_t kBlockMark = 0x43;        // 'C'
constexpr char kArchiveMagic[4] = {'K', 'R', 'B', '1'};
// An entry's bytes at 816 start with this tag when the builder recorded the content's CRC-32 right
// behind it (little-endian); older entries leave them zero.
constexpr char kCrcTag[4] = {'C', 'R', 'C', '1'};

// Block codings. Readers that do not know the feature tag take every coding but LZ as stored, so
// DEFLATE blocks are read as such only in archives whose header carries the tag with the bit.
constexpr std::uint8_t kCodingStored = 0;
constexpr std::uint8_t kCodingLz = 1;
constexpr std::uint8_t kCodingDeflate = 2;  // a raw DEFLATE stream (RFC 1951) of the block's bytes
constexpr std::uint8_t kCodingSolidLzma = 3;  // the next bytes of the file's solid group's LZMA stream
constexpr char kFeatureTag[4] = {'V', 'T', 'F', '1'};
constexpr std::uint32_t kFeatureDeflate = 0x1;
// Coding 3 continues the archive's solid LZMA stream(s); its layout lives from header byte 320 and
// entry byte 824 on.
constexpr std::uint32_t kFeatureSolidLzma = 0x2;
// The password's key comes from a salted, iterated derivation kept in header bytes 296..319.
constexpr std::uint32_t kFeatureKeyDerivation = 0x4;
// The entries are not stored one by one before the directory record but as one LZMA stream of
// their records, followed by a PackedDirectoryRecord (see below).
constexpr std::uint32_t kFeaturePackedDirectory = 0x8;

#pragma pack(push, 1)
struct ArchiveHeader {
  char magic[4];
  std::uint8_t version;       // 2
  std::uint8_t reserved5;     // 0
  std::uint8_t enciphered;    // 1: every block's stored data is enciphered
  ShortString<256> title;
  std::uint8_t pad263;
  std::uint8_t keycheck[8];  // enciphered archives: the password's key check value, else zero
  std::uint8_t compressed;    // 1: blocks may be LZ-coded, the engine makes its codec
  std::uint8_t pad273[7];
  double created;             // days since 30 December 1899
  char featuretag[4];         // kFeatureTag when `features` is meaningful, else zero
  std::uint32_t features;     // kFeature... bits
  std::uint8_t reserved296[560];
};

struct FileEntry {
  std::uint32_t ivLeft;       // initial value for cipher block chaining
  std::uint32_t ivRight;
  ShortString<256> name;
  ShortString<256> relfolder;  // empty, or begins with a backslash
  std::int64_t size;           // decoded bytes
  ShortString<256> deffolder;  // used when no destination folder is given
  std::int64_t storedsize;     // sum of stored lengths, headers not counted
  std::uint8_t reserved792;
  std::uint8_t attributes;     // low byte of the Windows file attributes
  std::uint8_t pad794[6];
  double modified;
  std::int64_t dataoffset;     // archive offset of the first block header
  std::uint8_t reserved816[40];
};

struct DirectoryRecord {
  char magic[4];
  std::int32_t count;          // zero or less: no files
};

// Right before the DirectoryRecord of an archive with kFeaturePackedDirectory; the packed entries
// (the records of `count` entries, in order, as one LZMA stream) lie right before it.
struct PackedDirectoryRecord {
  char magic[4];               // kPackedDirectoryMagic
  std::uint32_t packedsize;    // bytes of the LZMA stream
  std::uint32_t crc;           // CRC-32 of the unpacked records
  std::uint8_t props[5];       // the stream's LZMA properties
  std::uint8_t reserved17[3];
};

struct BlockHeader {
  std::uint8_t mark;           // kBlockMark
  std::uint8_t coding;         // kCodingLz, else stored
  std::uint8_t reserved2[2];
  std::uint32_t bitlength;     // 0 ends the file
  std::uint8_t last;           // 1: the file's last block
  std::uint8_t reserved9[3];
};
#pragma pack(pop)

static_assert(sizeof(ArchiveHeader) == kArchiveRecordSize);
static_assert(offsetof(ArchiveHeader, enciphered) == 6);
static_assert(offsetof(ArchiveHeader, title) == 7);
static_assert(offsetof(ArchiveHeader, keycheck) == 264);
static_assert(offsetof(ArchiveHeader, compressed) == 272);
static_assert(offsetof(ArchiveHeader, created) == 280);
static_assert(offsetof(ArchiveHeader, featuretag) == 288);
static_assert(offsetof(ArchiveHeader, features) == 292);

static_assert(sizeof(FileEntry) == kArchiveRecordSize);
static_assert(offsetof(FileEntry, name) == 8);
static_assert(offsetof(FileEntry, relfolder) == 264);
static_assert(offsetof(FileEntry, size) == 520);
static_assert(offsetof(FileEntry, deffolder) == 528);
static_assert(offsetof(FileEntry, storedsize) == 784);
static_assert(offsetof(FileEntry, reserved792) == 792);
static_assert(offsetof(FileEntry, attributes) == 793);
static_assert(offsetof(FileEntry, modified) == 800);
static_assert(offsetof(FileEntry, dataoffset) == 808);
static_assert(offsetof(FileEntry, reserved816) == 816);

static_assert(sizeof(DirectoryRecord) == kDirectoryRecordSize);
static_assert(offsetof(DirectoryRecord, count) == 4);

static_assert(sizeof(PackedDirectoryRecord) == kPackedDirectoryRecordSize);
static_assert(offsetof(PackedDirectoryRecord, props) == 12);

static_assert(sizeof(BlockHeader) == kBlockHeaderSize);
static_assert(offsetof(BlockHeader, bitlength) == 4);
static_assert(offsetof(BlockHeader, last) == 8);

enum class BlockKind { Stored, Lz, Deflate, SolidLzma };

// How a block with this coding byte is read in an archive with this header.
BlockKind KindOfBlock(const ArchiveHeader& header, std::uint8_t coding);
bool HasDeflateBlocks(const ArchiveHeader& header);
// Sets the tag and the DEFLATE bit: coding 2 is DEFLATE from then on.
void MarkDeflateBlocks(ArchiveHeader& header);

bool HasPackedDirectory(const ArchiveHeader& header);
void MarkPackedDirectory(ArchiveHeader& header);

// Solid LZMA layout. The archive's files are cut, in directory order, into solid groups: runs of
// consecutive entries whose contents, one after the other, form one LZMA stream. Each entry says
// its group, the group's LZMA properties (the same in every entry of the group) and the filter its
// content went through before coding. Header bytes 320..323: the group count.
constexpr std::size_t kLzmaPropsSize = 5;              // the properties byte and the dictionary size
constexpr std::uint32_t kMaxSolidDictionary = 64u << 20;  // larger dictionaries are refused
constexpr std::uint8_t kFilterNone = 0;
constexpr std::uint8_t kFilterX86 = 1;  // x86 branch targets made absolute (engine/x86filter.h)

struct SolidPlace {
  std::uint32_t group = 0;  // 0-based; entries of one group are consecutive, groups in order
  std::uint8_t filter = kFilterNone;
  std::uint8_t props[kLzmaPropsSize] = {};
};

bool HasSolidLzma(const ArchiveHeader& header);
std::uint32_t SolidGroupCount(const ArchiveHeader& header);
// Sets the tag, the solid bit and the group count: coding 3 is solid LZMA from then on.
void MarkSolidLzma(ArchiveHeader& header, std::uint32_t groups);
SolidPlace ReadSolidPlace(const FileEntry& entry);   // entry bytes 824..833
void WriteSolidPlace(FileEntry& entry, const SolidPlace& place);

// Bytes of whole blockBits-sized units that hold `bits` bits: 1..64 bits with 64-bit units give 8.
std::int64_t RoundBitsToBlockBytes(std::int64_t bits, std::int64_t blockBits);

// Archive offset of directory entry i (0-based) for an archive of `length` bytes and n entries.
inline std::int64_t EntryOffset(std::int64_t length, std::int32_t n, std::int32_t i) {
  return length - static_cast<std::int64_t>(kDirectoryRecordSize) -
         static_cast<std::int64_t>(n - i) * static_cast<std::int64_t>(kArchiveRecordSize);
}

}  // namespace vantrel
