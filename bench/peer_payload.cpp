// peer_payload DIR: writes the peer benchmark's payload, the same bytes on every machine:
// 40 files of 1 MB word text (text01.txt ...) and 20 files of 2 MB, half noise and half zero bytes
// (mixed01.bin ...). About 77 MiB in all.
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {

// Xorshift generator over 64 bits with shifts 13, 7 and 17. A zero state would stay zero forever;
// every seed in this file is a nonzero constant.
struct XorShift {
  std::uint64_t s;
  std::uint64_t next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return s;
  }
};

// A vocabulary of made-up words drawn with falling frequency (the first words the most common), in
// sentences and lines as prose has them.
class TextMaker {
 public:
  explicit TextMaker(std::uint64_t seed) : rng_{seed} {
    static const char* syllables[] = {"an", "ber", "col", "da", "el", "fen", "gor", "ha", "in", "jol", "ka", "lin",
                                      "mor", "na", "ol", "pre", "qua", "ri", "sel", "tor", "un", "ve", "wil", "xa",
                                      "yo", "zen", "st", "th", "ar", "en", "is", "ou"};
    XorShift words{0x5EED1234ABCDull};
    // Word i gets weight 1/(i+1), kept as a running sum, so word 0 comes twice as often as word 1
    // and three times as often as word 2. The words come from their own fixed-seed generator, so
    // the vocabulary does not depend on the constructor's seed.
    for (int i = 0; i < 3000; ++i) {
      std::string w;
      // The first 100 words take one or two syllables and the rest one to four, so the most
      // frequent words stay short.
      const int parts = 1 + static_cast<int>(words.next() % (i < 100 ? 2 : 4));
      for (int k = 0; k < parts; ++k) w += syllables[words.next() % 32];
      vocab_.push_back(w);
      total_ += 1.0 / (i + 1);
      cumulative_.push_back(total_);
    }
  }
  std::string Make(std::size_t n) {
    std::string out;
    std::size_t line = 0;
    bool capital = true;
    while (out.size() < n) {
      std::string w = Pick();
      // Capitalizes by ASCII offset, which works because every syllable starts with a lowercase
      // letter.
      if (capital) w[0] = static_cast<char>(w[0] - 'a' + 'A');
      capital = false;
      out += w;
      line += w.size();
      // On average one word in 16 ends a sentence and one in 16 takes a comma.
      const auto r = rng_.next() % 16;
      if (r == 0) {
        out += '.';
        capital = true;
      } else if (r == 1) {
        out += ',';
      }
      // The line count includes words and spaces but not punctuation. Once it passes 72, the line
      // ends with CRLF.
      if (line > 72) {
        out += "\r\n";
        line = 0;
      } else {
        out += ' ';
        ++line;
      }
    }
    // The last word usually overshoots n, so the text is cut to exactly n bytes, possibly in the
    // middle of a word.
    out.resize(n);
    return out;
  }

 private:
  const std::string& Pick() {
    // x falls in [0, total_) in steps of total_/1000000. The search finds the first cumulative
    // weight not below x, so any x below 1.0 picks word 0. lo never passes the last index, since
    // cumulative_.back() equals total_.
    const double x = static_cast<double>(rng_.next() % 1000000) / 1000000.0 * total_;
    std::size_t lo = 0, hi = cumulative_.size() - 1;
    while (lo < hi) {
      const std::size_t mid = (lo + hi) / 2;
      if (cumulative_[mid] < x) lo = mid + 1; else hi = mid;
    }
    return vocab_[lo];
  }
  XorShift rng_;
  std::vector<std::string> vocab_;
  std::vector<double> cumulative_;
  double total_ = 0;
};

bool Write(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: peer_payload DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  const std::size_t mb = 1000000;
  TextMaker text(42);
  char name[64];
  // One TextMaker serves all 40 files, so each file continues the same stream and every file
  // differs.
  for (int i = 1; i <= 40; ++i) {
    std::snprintf(name, sizeof name, "/text%02d.txt", i);
    if (!Write(dir + name, text.Make(mb))) return 1;
  }
  XorShift noise{0x0DDBA11ull};
  for (int i = 1; i <= 20; ++i) {
    std::string b(2 * mb, '\0');
    // Only the first 1 MB gets noise. Each byte is the low byte of a fresh value shifted right by
    // 24.
    for (std::size_t k = 0; k < mb; ++k) b[k] = static_cast<char>(noise.next() >> 24);
    std::snprintf(name, sizeof name, "/mixed%02d.bin", i);
    if (!Write(dir + name, b)) return 1;
  }
  return 0;
}
