#include "engine/lzencode.h"

#include <algorithm>
#include <cstring>

namespace vantrel {

namespace {

constexpr std::uint32_t kMinMatch = 3;
constexpr std::uint32_t kMaxMatch = 66;
constexpr std::uint32_t kWindow = 4096;
constexpr std::uint32_t kLiteralBits = 9;
constexpr std::uint32_t kMatchBits = 19;
constexpr int kHashBits = 15;
// The worst case is 65536 literals of 9 bits, rounded up to whole 8-byte units, plus slack for the
// bit writer's last partial byte.
constexpr std::size_t kOutCapacity = 65536 * 9 / 8 + 16;

inline std::uint32_t Hash3(const std::uint8_t* p) {
  const std::uint32_t v = p[0] | static_cast<std::uint32_t>(p[1]) << 8 | static_cast<std::uint32_t>(p[2]) << 16;
  return (v * 2654435761u) >> (32 - kHashBits);
}

inline std::uint32_t CommonLength(const std::uint8_t* a, const std::uint8_t* b, std::uint32_t limit) {
  std::uint32_t len = 0;
  while (len + 8 <= limit) {
    std::uint64_t x, y;
    std::memcpy(&x, a + len, 8);
    std::memcpy(&y, b + len, 8);
    if (x != y) return len + static_cast<std::uint32_t>(__builtin_ctzll(x ^ y)) / 8;  // little-endian
    len += 8;
  }
  while (len < limit && a[len] == b[len]) ++len;
  return len;
}

// Writes fields most significant bit first.
class BitWriter {
 public:
  explicit BitWriter(std::uint8_t* out) : out_(out) {}
  void Literal(std::uint8_t b) { Put(0x100u | b, kLiteralBits); }
  void Match(std::uint32_t dist, std::uint32_t len) {
    Put(((dist - 1) << 6) | (len - kMinMatch), kMatchBits);  // the flag 0 is the field's top bit
  }
  std::uint32_t bits() const { return bytes_ * 8 + pending_; }
  // Pads with zero bits to whole 8-byte units; returns the padded byte count.
  std::uint32_t Finish() {
    if (pending_ > 0) out_[bytes_++] = static_cast<std::uint8_t>(acc_ << (8 - pending_));
    std::uint32_t padded = (bytes_ + 7) / 8 * 8;
    std::memset(out_ + bytes_, 0, padded - bytes_);
    return padded;
  }

 private:
  void Put(std::uint32_t value, int width) {
    acc_ = (acc_ << width) | value;
    pending_ += width;
    while (pending_ >= 8) {
      pending_ -= 8;
      out_[bytes_++] = static_cast<std::uint8_t>(acc_ >> pending_);
    }
  }
  std::uint8_t* out_;
  std::uint64_t acc_ = 0;
  int pending_ = 0;
  std::uint32_t bytes_ = 0;
};

struct LevelParams {
  std::uint32_t depth;     // candidates (chain) or tree nodes (best) looked at per position
  std::uint32_t niceLazy;  // a match this long is taken without looking one byte ahead
};

LevelParams ParamsFor(LzLevel level) {
  switch (level) {
    case LzLevel::Fast: return {12, 24};
    case LzLevel::Greedy: return {1024, 0};
    case LzLevel::Best: return {256, 0};
  }
  return {12, 24};
}

}  // namespace

struct LzEncoder::Tables {
  std::int32_t head[1u << kHashBits];
  std::int32_t prev[kMaxInput];       // greedy and fast: hash chains
  std::int32_t smaller[kMaxInput];    // best: binary trees of the positions with the same hash,
  std::int32_t larger[kMaxInput];     // ordered by the bytes that follow them
  std::uint8_t matchLen[kMaxInput];   // best level: longest match found at each position
  std::uint16_t matchDist[kMaxInput];
  std::uint32_t cost[kMaxInput + 1];  // best level: fewest bits from a position to the end
  std::uint8_t step[kMaxInput];       // best level: 1 = literal, else the match length taken

  const std::uint8_t* in = nullptr;
  std::uint32_t n = 0;
  std::uint32_t depth = 0;

  void Reset(const std::uint8_t* data, std::uint32_t size, std::uint32_t searchDepth) {
    in = data;
    n = size;
    depth = searchDepth;
    std::fill(std::begin(head), std::end(head), -1);
  }
  void Insert(std::uint32_t pos) {
    if (pos + kMinMatch > n) return;
    const std::uint32_t h = Hash3(in + pos);
    prev[pos] = head[h];
    head[h] = static_cast<std::int32_t>(pos);
  }
  // Longest match for pos among positions inserted so far; 0 when none of at least 3 bytes.
  std::uint32_t Find(std::uint32_t pos, std::uint32_t& dist) const {
    if (pos + kMinMatch > n) return 0;
    const std::uint32_t limit = std::min(kMaxMatch, n - pos);
    const std::int32_t lowest = static_cast<std::int32_t>(pos) - static_cast<std::int32_t>(kWindow);
    std::uint32_t best = kMinMatch - 1;
    std::int32_t cand = head[Hash3(in + pos)];
    for (std::uint32_t tries = depth; cand >= 0 && cand >= lowest && tries > 0; --tries) {
      const std::uint8_t* c = in + cand;
      if (c[best] == in[pos + best]) {
        const std::uint32_t len = CommonLength(c, in + pos, limit);
        if (len > best) {
          best = len;
          dist = pos - static_cast<std::uint32_t>(cand);
          if (len == limit) break;
        }
      }
      cand = prev[cand];
    }
    return best >= kMinMatch ? best : 0;
  }

  // Longest match for pos, like Find, through a binary tree per hash value whose root is the newest
  // position; pos becomes the new root, with the older positions re-linked below it in byte order.
  // A walk visits about log(window) nodes where a chain would visit every candidate.
  std::uint32_t FindAndInsert(std::uint32_t pos, std::uint32_t& dist) {
    if (pos + kMinMatch > n) return 0;
    const std::uint32_t limit = std::min(kMaxMatch, n - pos);
    const std::int32_t lowest = static_cast<std::int32_t>(pos) - static_cast<std::int32_t>(kWindow);
    const std::uint32_t h = Hash3(in + pos);
    std::int32_t cand = head[h];
    head[h] = static_cast<std::int32_t>(pos);
    std::int32_t* smallerSlot = &smaller[pos];  // where the next node below pos in order goes
    std::int32_t* largerSlot = &larger[pos];    // where the next node above pos in order goes
    std::uint32_t smallerLen = 0, largerLen = 0;  // bytes known to agree on either side
    std::uint32_t best = kMinMatch - 1;
    const std::uint8_t* cur = in + pos;
    for (std::uint32_t tries = depth;; --tries) {
      // Nodes below a node are older than it, so everything from here on is out of reach.
      if (cand < 0 || cand < lowest || tries == 0) {
        *smallerSlot = -1;
        *largerSlot = -1;
        break;
      }
      const std::uint8_t* c = in + cand;
      std::uint32_t len = std::min(smallerLen, largerLen);
      len += CommonLength(c + len, cur + len, limit - len);
      if (len > best) {
        best = len;
        dist = pos - static_cast<std::uint32_t>(cand);
      }
      if (len == limit) {
        // Equal as far as can be told: pos takes cand's place and cand leaves the tree.
        *smallerSlot = smaller[cand];
        *largerSlot = larger[cand];
        break;
      }
      if (c[len] < cur[len]) {
        *smallerSlot = cand;
        smallerSlot = &larger[cand];
        cand = larger[cand];
        smallerLen = len;
      } else {
        *largerSlot = cand;
        largerSlot = &smaller[cand];
        cand = smaller[cand];
        largerLen = len;
      }
    }
    return best >= kMinMatch ? best : 0;
  }
};

LzEncoder::LzEncoder(LzLevel level, std::uint32_t searchDepth)
    : level_(level), depth_(searchDepth != 0 ? searchDepth : ParamsFor(level).depth), t_(std::make_unique<Tables>()),
      out_(kOutCapacity) {}
LzEncoder::~LzEncoder() = default;

std::uint32_t LzEncoder::Encode(const std::uint8_t* in, std::uint32_t n) {
  if (n > kMaxInput) n = kMaxInput;
  t_->Reset(in, n, depth_);
  return level_ == LzLevel::Best ? EncodeOptimal(in, n) : EncodeGreedy(in, n, level_ == LzLevel::Fast);
}

std::uint32_t LzEncoder::EncodeGreedy(const std::uint8_t* in, std::uint32_t n, bool lazy) {
  Tables& t = *t_;
  const std::uint32_t niceLazy = ParamsFor(level_).niceLazy;
  BitWriter w(out_.data());
  std::uint32_t pos = 0;
  std::uint32_t len = 0, dist = 0;
  bool known = false;  // len and dist already hold the search result for pos
  while (pos < n) {
    if (!known) len = t.Find(pos, dist);
    known = false;
    t.Insert(pos);
    if (len < kMinMatch) {
      w.Literal(in[pos++]);
      continue;
    }
    if (lazy && len < niceLazy) {
      std::uint32_t nextDist = 0;
      const std::uint32_t nextLen = t.Find(pos + 1, nextDist);
      if (nextLen > len) {  // a literal now buys a longer match one byte later
        w.Literal(in[pos++]);
        len = nextLen;
        dist = nextDist;
        known = true;
        continue;
      }
    }
    w.Match(dist, len);
    for (std::uint32_t k = 1; k < len; ++k) t.Insert(pos + k);
    pos += len;
  }
  const std::uint32_t bits = w.bits();
  outBytes_ = w.Finish();
  return bits;
}

std::uint32_t LzEncoder::EncodeOptimal(const std::uint8_t* in, std::uint32_t n) {
  Tables& t = *t_;
  for (std::uint32_t pos = 0; pos < n; ++pos) {
    std::uint32_t dist = 0;
    const std::uint32_t len = t.FindAndInsert(pos, dist);
    t.matchLen[pos] = static_cast<std::uint8_t>(len);
    t.matchDist[pos] = static_cast<std::uint16_t>(dist);
  }
  // Every match costs the same 19 bits and a match of length L at a position also offers every
  // shorter length from 3 up, so the cheapest parse is a shortest path over positions.
  t.cost[n] = 0;
  for (std::uint32_t pos = n; pos-- > 0;) {
    std::uint32_t best = t.cost[pos + 1] + kLiteralBits;
    std::uint8_t choice = 1;
    for (std::uint32_t len = t.matchLen[pos]; len >= kMinMatch; --len) {
      const std::uint32_t c = t.cost[pos + len] + kMatchBits;
      if (c < best) {
        best = c;
        choice = static_cast<std::uint8_t>(len);
      }
    }
    t.cost[pos] = best;
    t.step[pos] = choice;
  }
  BitWriter w(out_.data());
  for (std::uint32_t pos = 0; pos < n;) {
    const std::uint32_t len = t.step[pos];
    if (len == 1) {
      w.Literal(in[pos++]);
    } else {
      w.Match(t.matchDist[pos], len);
      pos += len;
    }
  }
  const std::uint32_t bits = w.bits();
  outBytes_ = w.Finish();
  return bits;
}

}  // namespace vantrel
