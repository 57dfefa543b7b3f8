// Throughput of the LZ decoder and the block cipher, and size and speed of the LZ encoder levels.
// Corpora: text = this repository's sources, binary = a large system executable,
// compressed = a gzip file of the system (random bytes when none is found), each up to 2 MiB.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "engine/cipher.h"
#include "engine/keyderivation.h"
#include "engine/lzencode.h"
#include "engine/tsmufflz.h"
#include "tools/pack/packlib.h"  // kDefaultKdfIterations

using namespace vantrel;
namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr std::size_t kCorpusLimit = 2u << 20;
constexpr std::uint32_t kBlock = 65536;

Bytes ReadFile(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

Bytes TextCorpus() {
  std::vector<fs::path> files;
  for (const char* sub : {"engine", "support", "tools", "app", "shell", "toolkit", "tests", "examples"}) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(fs::path(VANTREL_SOURCE_DIR) / sub, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      const auto ext = it->path().extension();
      if (ext == ".cpp" || ext == ".h" || ext == ".txt" || ext == ".md" || ext == ".toml") files.push_back(it->path());
    }
  }
  std::sort(files.begin(), files.end());
  Bytes all;
  for (const auto& f : files) {
    const Bytes b = ReadFile(f);
    all.insert(all.end(), b.begin(), b.end());
    if (all.size() >= kCorpusLimit) break;
  }
  all.resize(std::min(all.size(), kCorpusLimit));
  return all;
}

Bytes BinaryCorpus() {
  Bytes b;
  for (const char* p : {"/usr/bin/cmake", "/usr/bin/ninja", "/proc/self/exe"}) {
    b = ReadFile(p);
    if (b.size() >= 1024 * 1024) break;
  }
  b.resize(std::min(b.size(), kCorpusLimit));
  return b;
}

Bytes CompressedCorpus() {
  Bytes all;
  for (const char* p : {"/usr/share/doc/dpkg/changelog.gz", "/usr/share/doc/libgnutls30/changelog.gz",
                        "/usr/share/doc/gpg/changelog.gz"}) {
    const Bytes b = ReadFile(p);
    all.insert(all.end(), b.begin(), b.end());
  }
  if (all.size() < 256 * 1024) {
    std::mt19937 rng(1);
    while (all.size() < 1024 * 1024) all.push_back(static_cast<std::uint8_t>(rng()));
  }
  all.resize(std::min(all.size(), kCorpusLimit));
  return all;
}

const Bytes& Corpus(int which) {
  static const Bytes text = TextCorpus(), binary = BinaryCorpus(), compressed = CompressedCorpus();
  return which == 0 ? text : which == 1 ? binary : compressed;
}

const char* kCorpusNames[] = {"text", "binary", "compressed"};

struct CodedBlock {
  Bytes data;
  std::uint32_t bits;
  std::uint32_t size;
};

std::vector<CodedBlock> CodeCorpus(const Bytes& corpus, LzLevel level) {
  LzEncoder enc(level);
  std::vector<CodedBlock> blocks;
  for (std::size_t pos = 0; pos < corpus.size(); pos += kBlock) {
    const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, corpus.size() - pos));
    const std::uint32_t bits = enc.Encode(corpus.data() + pos, n);
    blocks.push_back({Bytes(enc.data(), enc.data() + enc.size()), bits, n});
  }
  return blocks;
}

void BM_DecodeBlock(benchmark::State& state) {
  const Bytes& corpus = Corpus(static_cast<int>(state.range(0)));
  const std::vector<CodedBlock> blocks = CodeCorpus(corpus, LzLevel::Best);
  Bytes out(kBlock + 1);
  tsmufflz codec;
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (const CodedBlock& b : blocks) {
      std::uint32_t count = b.bits;
      codec.DecodeBlock(b.data.data(), out.data(), count);
      benchmark::DoNotOptimize(out.data());
      bytes += count;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(kCorpusNames[state.range(0)]);
}
BENCHMARK(BM_DecodeBlock)->DenseRange(0, 1);

// The same output volume written by memcpy: the ceiling the decoder is measured against.
void BM_MemcpyOutput(benchmark::State& state) {
  const Bytes& corpus = Corpus(static_cast<int>(state.range(0)));
  Bytes out(kBlock + 1);
  std::size_t bytes = 0;
  for (auto _ : state) {
    for (std::size_t pos = 0; pos < corpus.size(); pos += kBlock) {
      const std::size_t n = std::min<std::size_t>(kBlock, corpus.size() - pos);
      std::memcpy(out.data(), corpus.data() + pos, n);
      benchmark::ClobberMemory();
      bytes += n;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
  state.SetLabel(kCorpusNames[state.range(0)]);
}
BENCHMARK(BM_MemcpyOutput)->DenseRange(0, 1);

void BM_DecipherChain(benchmark::State& state) {
  auto ctx = MakeCipherContext("benchmark");
  Bytes buf(kBlock, 0x5A);
  for (auto _ : state) {
    DecipherChain(*ctx, buf.data(), buf.size(), 1, 2);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_DecipherChain);

void BM_EncipherChain(benchmark::State& state) {
  auto ctx = MakeCipherContext("benchmark");
  Bytes buf(kBlock, 0x5A);
  for (auto _ : state) {
    EncipherChain(*ctx, buf.data(), buf.size(), 1, 2);
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kBlock);
}
BENCHMARK(BM_EncipherChain);

void BM_MakeCipherContext(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(MakeCipherContext("password"));
}
BENCHMARK(BM_MakeCipherContext);

// One password key derivation as a new package asks for it: what a guess costs, and what the
// installer spends once (kDefaultKdfIterations is set from this).
void BM_DerivedCipherContext(benchmark::State& state) {
  TKeyDerivation kdf;
  kdf.iterations = pack::kDefaultKdfIterations;
  for (auto _ : state) benchmark::DoNotOptimize(MakeDerivedCipherContext("password", kdf));
}
BENCHMARK(BM_DerivedCipherContext)->Unit(benchmark::kMillisecond);

// Encoder speed and size. "ratio" is stored size over original size, where a block that coding does
// not shrink counts as stored, as the package builder does.
void BM_Encode(benchmark::State& state) {
  const Bytes& corpus = Corpus(static_cast<int>(state.range(0)));
  const auto level = static_cast<LzLevel>(state.range(1));
  LzEncoder enc(level, static_cast<std::uint32_t>(state.range(2)));
  std::size_t stored = 0;
  for (auto _ : state) {
    stored = 0;
    for (std::size_t pos = 0; pos < corpus.size(); pos += kBlock) {
      const auto n = static_cast<std::uint32_t>(std::min<std::size_t>(kBlock, corpus.size() - pos));
      const std::uint32_t bits = enc.Encode(corpus.data() + pos, n);
      const std::size_t plain = (n + 7) / 8 * 8;
      stored += (bits <= tsmufflz::kMaxBits && enc.size() < plain) ? enc.size() : plain;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * corpus.size()));
  state.counters["ratio"] = static_cast<double>(stored) / static_cast<double>(corpus.size());
  state.counters["stored_KiB"] = static_cast<double>(stored) / 1024.0;
  state.counters["input_KiB"] = static_cast<double>(corpus.size()) / 1024.0;
  static const char* levels[] = {"greedy", "fast", "best"};
  std::string label = std::string(kCorpusNames[state.range(0)]) + "/" + levels[state.range(1)];
  if (state.range(2) != 0) label += "/depth " + std::to_string(state.range(2));
  state.SetLabel(label);
}
// Third argument: search depth, 0 for the level's own. Greedy with depth 1 is the plain greedy
// matcher (one hash candidate per position); greedy with 1024 takes the longest match there is.
BENCHMARK(BM_Encode)
    ->ArgsProduct({{0, 1, 2}, {0}, {1, 0}})
    ->ArgsProduct({{0, 1, 2}, {1, 2}, {0}})
    ->ArgsProduct({{0, 1}, {2}, {4096}})  // every candidate in the window: how close the default search comes
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
