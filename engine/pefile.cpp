/*
 * Finds the install trailer appended to a Windows executable and prepares executables for signing.
 * ReadPeSignatureFields parses the headers with bounds checks for the checksum field and the
 * security directory entry. LocateTrailer uses these to see whether a certificate table follows
 * the trailer, and PrepareStubHead to clear them in a stub's head. PeChecksum recomputes the
 * checksum, and FindFileVersion pulls a version number out of resource bytes.
 */
#include "engine/pefile.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace vantrel {

namespace {

constexpr std::size_t kSecurityDirectory = 4;
constexpr std::size_t kMaxPadding = 7;

std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

TTrailerSearch ReadTrailerAt(std::int64_t at, const ReadAtFn& read, TInstallTrailer& trailer) {
  if (read(at, &trailer, kTrailerSize) != kTrailerSize) return TTrailerSearch::Unreadable;
  return CheckSignature(trailer) ? TTrailerSearch::Found : TTrailerSearch::NoSignature;
}

}  // namespace

std::optional<PeSignatureFields> ReadPeSignatureFields(const std::uint8_t* head, std::size_t n) {
  if (n < 64 || head[0] != 'M' || head[1] != 'Z') return std::nullopt;
  const std::uint32_t pe = Get32(head + 0x3C);
  // Signature, file header and the optional header's magic must be readable.
  if (pe > n || n - pe < 4 + 20 + 2 || std::memcmp(head + pe, "PE\0\0", 4) != 0) return std::nullopt;
  const std::size_t optional = pe + 4 + 20;
  const std::size_t optionalSize = Get16(head + pe + 4 + 16);
  const std::uint16_t magic = Get16(head + optional);
  std::size_t countAt, directories;
  // countAt is the offset, inside the optional header, of its data-directory count, and
  // directories that of the first 8-byte directory entry.
  if (magic == 0x10B) {  // PE32
    countAt = 92;
    directories = 96;
  } else if (magic == 0x20B) {  // PE32+
    countAt = 108;
    directories = 112;
  } else {
    return std::nullopt;
  }
  // The security entry is the fifth: for PE32 it lies at 96 + 4 * 8 = 128, so the declared size
  // and the bytes read must both reach 136.
  const std::size_t entry = directories + kSecurityDirectory * 8;
  if (optionalSize < entry + 8 || n - optional < entry + 8) return std::nullopt;
  if (Get32(head + optional + countAt) <= kSecurityDirectory) return std::nullopt;
  PeSignatureFields f;
  f.checksumAt = optional + 64;
  f.securityEntryAt = optional + entry;
  f.checksum = Get32(head + f.checksumAt);
  f.tableOffset = Get32(head + f.securityEntryAt);
  f.tableSize = Get32(head + f.securityEntryAt + 4);
  return f;
}

TTrailerSearch LocateTrailer(std::int64_t size, const ReadAtFn& read, TInstallTrailer& trailer,
                             std::int64_t& trailerAt) {
  const auto trailerSize = static_cast<std::int64_t>(kTrailerSize);
  if (size < trailerSize) return TTrailerSearch::Unreadable;

  std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::int64_t>(size, kPeHeadBytes)));
  const std::size_t got = read(0, head.data(), head.size());
  const auto pe = ReadPeSignatureFields(head.data(), got);
  // Only a certificate table that reaches exactly to the file's end counts; otherwise the trailer
  // is the file's last kTrailerSize bytes.
  const bool signedAtEnd = pe && pe->tableSize != 0 &&
                           static_cast<std::int64_t>(pe->tableOffset) + pe->tableSize == size;
  if (!signedAtEnd) {
    trailerAt = size - trailerSize;
    return ReadTrailerAt(trailerAt, read, trailer);
  }

  // Signed: the trailer ends where the certificate table begins, less the zero padding.
  const std::int64_t end = pe->tableOffset;
  std::uint8_t tail[kMaxPadding] = {};
  const std::size_t tailLength = static_cast<std::size_t>(std::min<std::int64_t>(end, kMaxPadding));
  if (read(end - static_cast<std::int64_t>(tailLength), tail, tailLength) != tailLength)
    return TTrailerSearch::Unreadable;
  // Tries trailers ending at end and then one byte earlier for each zero just before it. Example:
  // table at 1000, bytes 999 and 998 zero, 997 not: trailers ending at 1000, 999 and 998 are
  // tried.
  for (std::size_t padding = 0; padding <= tailLength; ++padding) {
    if (padding > 0 && tail[tailLength - padding] != 0) break;
    const std::int64_t at = end - static_cast<std::int64_t>(padding) - trailerSize;
    if (at < 0) break;
    const TTrailerSearch found = ReadTrailerAt(at, read, trailer);
    if (found == TTrailerSearch::Found) {
      trailerAt = at;
      return found;
    }
  }
  return TTrailerSearch::NoSignature;
}

void PeChecksum::AddByte(std::uint8_t b) {
  // The four bytes at skipAt_ count as zero, so the checksum field does not feed its own value.
  if (pos_ >= skipAt_ && pos_ < skipAt_ + 4) b = 0;
  if (pos_ % 2 == 0) {
    low_ = b;
  } else {
    sum_ += static_cast<std::uint32_t>(low_) | static_cast<std::uint32_t>(b) << 8;
    sum_ = (sum_ & 0xFFFF) + (sum_ >> 16);
  }
  ++pos_;
}

void PeChecksum::Add(const std::uint8_t* data, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) AddByte(data[i]);
}

std::uint32_t PeChecksum::Value() const {
  std::uint32_t sum = sum_;
  if (pos_ % 2 != 0) {  // an odd length: the last byte counts as a word with a zero high byte
    sum += low_;
    sum = (sum & 0xFFFF) + (sum >> 16);
  }
  sum = (sum & 0xFFFF) + (sum >> 16);
  // The file length is added last. Example: bytes 01 02 03 give word 0x0201, plus 0x03 for the odd
  // byte, 0x0204, plus length 3, 0x0207.
  return sum + static_cast<std::uint32_t>(pos_);
}

std::optional<std::size_t> PrepareStubHead(std::uint8_t* head, std::size_t n, std::int64_t stubSize) {
  const auto pe = ReadPeSignatureFields(head, n);
  if (!pe || pe->tableSize == 0) return std::nullopt;
  // A table inside the stub belongs to the stub itself (a signed setup program) and stays.
  if (static_cast<std::int64_t>(pe->tableOffset) + pe->tableSize <= stubSize) return std::nullopt;
  // The entry is cleared whenever the table lies past the stub; the checksum offset is returned
  // only when a nonzero checksum needs recomputing, and null otherwise even though the entry was
  // cleared.
  std::memset(head + pe->securityEntryAt, 0, 8);
  if (pe->checksum == 0) return std::nullopt;
  std::memset(head + pe->checksumAt, 0, 4);
  return pe->checksumAt;
}

std::uint64_t FindFileVersion(const std::uint8_t* data, std::size_t n) {
  static const char kKey[] = "VS_VERSION_INFO";
  std::uint8_t key[2 * (sizeof kKey - 1)];
  // The key is matched as UTF-16LE, each character followed by a zero byte: 30 bytes in all.
  for (std::size_t i = 0; i + 1 < sizeof kKey; ++i) {
    key[2 * i] = static_cast<std::uint8_t>(kKey[i]);
    key[2 * i + 1] = 0;
  }
  const std::uint8_t* end = data + n;
  for (const std::uint8_t* at = std::search(data, end, key, key + sizeof key); at != end;
       at = std::search(at + 1, end, key, key + sizeof key)) {
    // The terminating zero and up to 32-bit alignment padding lie between the key and the signature.
    for (std::size_t skip = sizeof key; skip <= sizeof key + 6 && at + skip + 16 <= end; skip += 2) {
      // The signature is tried 30, 32, 34 and 36 bytes past the key's start; the 32-bit words 8
      // and 12 bytes beyond it become the high and low halves, and 0 means no occurrence had one.
      std::uint32_t sig, ms, ls;
      std::memcpy(&sig, at + skip, 4);
      if (sig != 0xFEEF04BDu) continue;
      std::memcpy(&ms, at + skip + 8, 4);
      std::memcpy(&ls, at + skip + 12, 4);
      return (static_cast<std::uint64_t>(ms) << 32) | ls;
    }
  }
  return 0;
}

}  // namespace vantrel
