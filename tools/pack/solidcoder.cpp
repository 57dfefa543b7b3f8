#include "tools/pack/solidcoder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/crc32.h"
#include "engine/lzmastream.h"
#include "engine/x86filter.h"
#include "tools/pack/packlib.h"

#include <zlib.h>

extern "C" {
#include "LzmaEnc.h"
}

namespace vantrel::pack {

namespace {

void* Alloc(void*, size_t size) { return std::malloc(size); }
void Free(void*, void* address) { std::free(address); }
ISzAlloc g_alloc = {Alloc, Free};

// Feeds the encoder piece by piece: each piece is read whole, checksummed and, for an x86 image,
// filtered before the encoder sees it.
struct PieceReader {
  ISeqInStream vtable{};  // first: the encoder calls back with a pointer to it
  const std::vector<std::uint64_t>* sizes = nullptr;
  SolidSource* source = nullptr;
  SolidCode* code = nullptr;
  const std::function<void(std::uint64_t)>* progress = nullptr;
  std::size_t file = 0;
  std::uint64_t offset = 0;  // in the current file
  std::vector<std::uint8_t> piece = std::vector<std::uint8_t>(kSolidPiece);
  std::uint32_t have = 0, given = 0;
  std::uint64_t done = 0;
  bool failed = false;
  std::string error;
  z_stream zip{};
  bool zipReady = false;
  std::uint64_t coded = 0, sampled = 0, codedBytes = 0;  // pieces and bytes in the stream, bytes measured
  std::vector<std::uint8_t> zipped;

  PieceReader() = default;
  PieceReader(const PieceReader&) = delete;
  PieceReader& operator=(const PieceReader&) = delete;
  ~PieceReader() {
    if (zipReady) deflateEnd(&zip);
  }

  // What this piece takes as a DEFLATE block of its own.
  std::uint64_t DeflatedSize(std::uint32_t n) {
    if (!zipReady) {
      if (deflateInit2(&zip, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return n;
      zipReady = true;
      zipped.resize(deflateBound(&zip, kSolidPiece));
    }
    deflateReset(&zip);
    zip.next_in = piece.data();
    zip.avail_in = n;
    zip.next_out = zipped.data();
    zip.avail_out = static_cast<uInt>(zipped.size());
    if (deflate(&zip, Z_FINISH) != Z_STREAM_END) return n;
    return std::min<std::uint64_t>(zip.total_out, n);
  }

  // Loads the next piece for the stream; false at the end of the group. Pieces that stay out of
  // the stream are set aside on the way.
  bool NextPiece() {
    for (;;) {
      while (file < sizes->size() && offset == (*sizes)[file]) {
        ++file;
        offset = 0;
      }
      if (file >= sizes->size()) return false;
      if (offset == 0) source->Begin(file);
      const std::uint64_t size = (*sizes)[file];
      have = static_cast<std::uint32_t>(std::min<std::uint64_t>(size - offset, kSolidPiece));
      given = 0;
      source->Read(piece.data(), have);
      code->crcs[file] = Crc32(code->crcs[file], piece.data(), have);
      if (offset == 0) code->filters[file] = IsX86Image(piece.data(), have) ? kFilterX86 : kFilterNone;
      const bool stored = LooksIncompressible(piece.data(), have);
      code->storedPieces[file].push_back(stored);
      if (stored) {
        code->raw.insert(code->raw.end(), piece.begin(), piece.begin() + have);
      } else {
        // Every fourth piece is measured, which tells the rest closely enough at a quarter of the cost.
        if (coded++ % 4 == 0) {
          code->deflated += DeflatedSize(have);
          sampled += have;
        }
        codedBytes += have;
        if (code->filters[file] == kFilterX86) EncodeX86Branches(piece.data(), have, static_cast<std::uint32_t>(offset));
      }
      offset += have;
      done += have;
      if (*progress) (*progress)(done);
      if (!stored) return true;
    }
  }

  static SRes Read(void* p, void* buf, size_t* size) {
    auto& self = *static_cast<PieceReader*>(p);
    try {
      if (self.given == self.have && !self.NextPiece()) {
        *size = 0;
        return SZ_OK;
      }
    } catch (const PackError& e) {
      self.failed = true;
      self.error = e.what();
      return SZ_ERROR_READ;
    }
    const std::size_t n = std::min<std::size_t>(*size, self.have - self.given);
    std::memcpy(buf, self.piece.data() + self.given, n);
    self.given += static_cast<std::uint32_t>(n);
    *size = n;
    return SZ_OK;
  }
};

struct StreamWriter {
  ISeqOutStream vtable{};
  std::vector<std::uint8_t>* out = nullptr;
  static size_t Write(void* p, const void* buf, size_t size) {
    auto& self = *static_cast<StreamWriter*>(p);
    const auto* b = static_cast<const std::uint8_t*>(buf);
    self.out->insert(self.out->end(), b, b + size);
    return size;
  }
};

// The one encoder setting of the builder: the best search, a dictionary never larger than the
// content (the setup program allocates what the properties name).
struct Encoder {
  CLzmaEncHandle handle;
  explicit Encoder(std::uint64_t content, std::uint8_t (&written)[kLzmaPropsSize]) : handle(LzmaEnc_Create(&g_alloc)) {
    if (!handle) throw PackError("out of memory for the LZMA encoder");
    CLzmaEncProps props;
    LzmaEncProps_Init(&props);
    props.level = 9;
    props.dictSize = static_cast<UInt32>(std::clamp<std::uint64_t>(content, 1u << 12, kMaxSolidDictionary));
    props.reduceSize = static_cast<UInt32>(std::min<std::uint64_t>(content, 0xFFFFFFFFu));
    // No position bits and the longest matches: a few tenths of a percent smaller on programs and
    // texts alike, for a little more coding time.
    props.lc = 3;
    props.lp = 0;
    props.pb = 0;
    props.algo = 1;
    props.fb = 273;
    props.btMode = 1;
    props.numHashBytes = 4;
    props.numThreads = 1;
    SizeT propsSize = kLzmaPropsSize;
    if (LzmaEnc_SetProps(handle, &props) != SZ_OK || LzmaEnc_WriteProperties(handle, written, &propsSize) != SZ_OK ||
        propsSize != kLzmaPropsSize) {
      LzmaEnc_Destroy(handle, &g_alloc, &g_alloc);
      throw PackError("the LZMA encoder refused its settings");
    }
  }
  ~Encoder() { LzmaEnc_Destroy(handle, &g_alloc, &g_alloc); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
};

void Encode(const std::vector<std::uint64_t>& sizes, SolidSource& source, SolidCode& code,
            const std::function<void(std::uint64_t)>& progress) {
  std::uint64_t content = 0;
  for (std::uint64_t s : sizes) content += s;
  Encoder encoder(content, code.props);
  CLzmaEncHandle enc = encoder.handle;
  PieceReader reader;
  reader.vtable.Read = PieceReader::Read;
  reader.sizes = &sizes;
  reader.source = &source;
  reader.code = &code;
  reader.progress = &progress;
  StreamWriter writer;
  writer.vtable.Write = StreamWriter::Write;
  writer.out = &code.stream;
  const SRes rc = LzmaEnc_Encode(enc, &writer.vtable, &reader.vtable, nullptr, &g_alloc, &g_alloc);
  if (reader.failed) throw PackError(reader.error);
  if (reader.sampled > 0)
    code.deflated = static_cast<std::uint64_t>(static_cast<double>(code.deflated) * static_cast<double>(reader.codedBytes) /
                                               static_cast<double>(reader.sampled));
  if (rc == SZ_ERROR_MEM) throw PackError("out of memory for the LZMA encoder");
  if (rc != SZ_OK) throw PackError("the LZMA encoder failed");
}

// Finds each piece's bytes with a decoder that sees the whole rest of the stream, then reads the
// blocks back with a second decoder that sees only each block, as the setup program does.
void Cut(const std::vector<std::uint64_t>& sizes, SolidCode& code) {
  std::uint64_t content = 0;
  for (std::uint64_t s : sizes) content += s;
  TLzmaStream finder, reader;
  if (!finder.Start(code.props, content) || !reader.Start(code.props, content))
    throw PackError("out of memory for the LZMA decoder");
  std::vector<std::uint8_t> out(kSolidPiece), check(kSolidPiece);
  const std::uint8_t* stream = code.stream.data();
  const std::size_t total = code.stream.size();
  std::size_t pos = 0;
  std::size_t rawPos = 0;
  const auto broken = [] { return PackError("the solid LZMA stream does not read back (a fault of the builder)"); };
  for (std::size_t f = 0; f < sizes.size(); ++f) {
    std::uint32_t crc = 0;
    std::size_t index = 0;
    for (std::uint64_t offset = 0; offset < sizes[f]; offset += kSolidPiece, ++index) {
      const auto piece = static_cast<std::size_t>(std::min<std::uint64_t>(sizes[f] - offset, kSolidPiece));
      if (index >= code.storedPieces[f].size()) throw broken();
      if (code.storedPieces[f][index]) {
        code.blocks[f].push_back(SolidSlice{rawPos, static_cast<std::uint32_t>(piece), true});
        crc = Crc32(crc, code.raw.data() + rawPos, piece);
        rawPos += piece;
        continue;
      }
      std::size_t need = 0;
      if (finder.Decode(stream + pos, total - pos, need, out.data(), piece) != static_cast<std::int64_t>(piece))
        throw broken();
      std::size_t fill = 0;
      do {
        const auto length = static_cast<std::uint32_t>(std::min<std::size_t>(need, kMaxBlockBytes));
        std::size_t consumed = 0;
        const std::int64_t got = reader.Decode(stream + pos, length, consumed, check.data() + fill, piece - fill);
        if (got < 0 || consumed != length) throw broken();
        fill += static_cast<std::size_t>(got);
        // Only a full block may leave its piece unfinished.
        if (fill < piece && length != kMaxBlockBytes) throw broken();
        code.blocks[f].push_back(SolidSlice{pos, length, false});
        pos += length;
        need -= length;
      } while (need > 0 || fill < piece);
      if (code.filters[f] == kFilterX86) DecodeX86Branches(check.data(), piece, static_cast<std::uint32_t>(offset));
      crc = Crc32(crc, check.data(), piece);
    }
    if (crc != code.crcs[f]) throw broken();
  }
}

}  // namespace

SolidCode EncodeSolidGroup(const std::vector<std::uint64_t>& sizes, SolidSource& source,
                           const std::function<void(std::uint64_t)>& progress) {
  SolidCode code;
  code.blocks.resize(sizes.size());
  code.filters.assign(sizes.size(), kFilterNone);
  code.crcs.assign(sizes.size(), 0);
  code.storedPieces.resize(sizes.size());
  Encode(sizes, source, code, progress);
  Cut(sizes, code);
  return code;
}

LzmaBuffer EncodeLzmaBuffer(const std::uint8_t* data, std::size_t n) {
  LzmaBuffer out;
  Encoder encoder(n, out.props);
  SizeT size = n + n / 16 + 4096;  // room beyond the worst case of incompressible bytes
  out.stream.resize(size);
  if (n > 0 &&
      LzmaEnc_MemEncode(encoder.handle, out.stream.data(), &size, data, n, 0, nullptr, &g_alloc, &g_alloc) != SZ_OK)
    throw PackError("the LZMA encoder failed");
  out.stream.resize(n > 0 ? size : 0);
  return out;
}

// Noise has close to 8 bits of entropy per byte; text, code and images that are not compressed
// already have far less. Only pieces large enough for the estimate to tell are set aside.
bool LooksIncompressible(const std::uint8_t* data, std::size_t n) {
  if (n < 16384) return false;
  std::uint32_t counts[256] = {};
  for (std::size_t i = 0; i < n; ++i) ++counts[data[i]];
  double bits = 0;
  for (std::uint32_t c : counts) {
    if (c) bits -= c * std::log2(static_cast<double>(c) / static_cast<double>(n));
  }
  return bits / static_cast<double>(n) > 7.97;
}

bool SolidPays(const std::vector<SolidCode>& codes) {
  std::uint64_t stream = 0, deflated = 0;
  // Pieces kept out of the stream are stored either way; they count, as the package's size is what
  // the saving is measured against.
  for (const SolidCode& code : codes) {
    stream += code.stream.size() + code.raw.size();
    deflated += code.deflated + code.raw.size();
  }
  return stream * 100 <= deflated * 85;
}

unsigned DefaultSolidGroups(std::uint64_t content) {
  const std::uint64_t perGroup = std::uint64_t{32} << 20;
  unsigned groups = 1;
  while (groups < 8 && content / perGroup >= groups * 2u) groups *= 2;
  return groups;
}

std::string KindOfFile(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  std::string ext = dot == std::string::npos ? std::string() : name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* program : {"exe", "dll", "ocx", "sys", "cpl", "drv", "scr", "acm", "ax", "tlb"}) {
    if (ext == program) return "x86";
  }
  return ext;
}

std::vector<std::size_t> PlanSolidGroups(const std::vector<std::uint64_t>& sizes, unsigned groups,
                                         const std::vector<std::string>& kinds) {
  std::vector<std::size_t> firsts{0};
  if (sizes.empty() || groups <= 1) return firsts;
  std::uint64_t total = 0;
  for (std::uint64_t s : sizes) total += s;
  // before[i]: the content of the files before file i.
  std::vector<std::uint64_t> before(sizes.size() + 1, 0);
  for (std::size_t i = 0; i < sizes.size(); ++i) before[i + 1] = before[i] + sizes[i];
  const std::uint64_t share = total / groups;
  const std::uint64_t reach = share / 2;
  for (unsigned g = 1; g < groups; ++g) {
    const std::uint64_t ideal = share * g;
    // The first file that begins at or after the ideal cut, never before the previous cut.
    std::size_t cut = static_cast<std::size_t>(std::lower_bound(before.begin() + 1, before.end() - 1, ideal) - before.begin());
    if (!kinds.empty()) {
      std::size_t best = 0;
      std::uint64_t bestDistance = reach + 1;
      for (std::size_t i = firsts.back() + 1; i < sizes.size(); ++i) {
        if (kinds[i] == kinds[i - 1]) continue;
        const std::uint64_t distance = before[i] > ideal ? before[i] - ideal : ideal - before[i];
        if (distance < bestDistance) {
          bestDistance = distance;
          best = i;
        }
      }
      if (best != 0) cut = best;
    }
    if (cut <= firsts.back() || cut >= sizes.size()) continue;
    firsts.push_back(cut);
  }
  return firsts;
}

}  // namespace vantrel::pack
