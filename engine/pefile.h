// What an Authenticode signature changes in a package, and how readers see past it.
//
// Signing (osslsigncode, signtool) pads the file to a multiple of 8 bytes, appends a certificate
// table and points the PE security directory at it; the header checksum is recomputed. The
// install trailer then lies right before the padding, no longer at the end of the file.
// Portable: works on bytes and a read callback, so the setup program and the builder share it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

#include "engine/trailer.h"

namespace vantrel {

// Header fields of a PE image that signing touches, as file offsets.
struct PeSignatureFields {
  std::size_t checksumAt = 0;       // the 32-bit header checksum
  std::size_t securityEntryAt = 0;  // the 8-byte security directory entry (file offset, size)
  std::uint32_t checksum = 0;
  std::uint32_t tableOffset = 0;    // certificate table, an absolute file offset
  std::uint32_t tableSize = 0;
};

// Bytes of the file's start to hand to ReadPeSignatureFields; the headers of any image we sign lie
// within them.
constexpr std::size_t kPeHeadBytes = 4096;

// Parses the DOS and PE headers in the first n bytes of a file; nothing when they are not a PE
// image or the fields lie beyond n.
std::optional<PeSignatureFields> ReadPeSignatureFields(const std::uint8_t* head, std::size_t n);

// Reads up to n bytes at pos; returns the number read.
using ReadAtFn = std::function<std::size_t(std::int64_t pos, void* buffer, std::size_t n)>;

enum class TTrailerSearch {
  Found,
  Unreadable,   // the file is shorter than a trailer, or the read failed
  NoSignature,  // no install trailer where one has to be
};

// Finds the install trailer of a package of `size` bytes. When the security directory names a
// certificate table that ends exactly at the end of the file, the trailer must lie right before it
// (after at most 7 zero bytes of padding) and nowhere else: bytes behind the signed part are not
// covered by the signature, so a trailer appended there is never taken. Otherwise the trailer is
// the last kTrailerSize bytes. Every read lies inside the file.
TTrailerSearch LocateTrailer(std::int64_t size, const ReadAtFn& read, TInstallTrailer& trailer,
                             std::int64_t& trailerAt);

// The standard PE header checksum, computed piece by piece over a whole file in order.
class PeChecksum {
 public:
  explicit PeChecksum(std::size_t checksumAt) : skipAt_(checksumAt) {}
  void Add(const std::uint8_t* data, std::size_t n);
  std::uint32_t Value() const;  // for the bytes added so far, as the file's length

 private:
  void AddByte(std::uint8_t b);
  std::size_t skipAt_;
  std::uint64_t pos_ = 0;
  std::uint32_t sum_ = 0;
  std::uint8_t low_ = 0;
};

// Prepares the first bytes of a copy of the stub (the first stubSize bytes of a package): a
// security directory entry that points outside the copy is cleared. Returns the offset of the
// checksum field when the copy needs a new checksum (the original had one), else nothing.
std::optional<std::size_t> PrepareStubHead(std::uint8_t* head, std::size_t n, std::int64_t stubSize);

// The file version of a program's version resource (VS_FIXEDFILEINFO: major.minor in the high
// 32 bits, build.revision in the low), found by the resource's UTF-16 key "VS_VERSION_INFO"
// followed by the fixed part's signature; 0 when the bytes hold none.
std::uint64_t FindFileVersion(const std::uint8_t* data, std::size_t n);

}  // namespace vantrel
