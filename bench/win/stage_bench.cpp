// Where an install of a package spends its time: each stage of the extraction on its own, then the
// engine doing all of them, so the sum of the stages can be set against the whole.
// Usage: stage_bench PACKAGE [rounds, default 5] [stage]
//   stages: read (block headers and stored bytes), decode (read, decipher, decode, CRC, no writing),
//   crc (the checksum alone over the content's length), write (the same files written from memory in
//   64 KiB pieces), engine (the install engine's extraction of every file, on one thread, without
//   the journal), run (the engine's whole run as an unattended install makes it: journal, threads,
//   registration), all (default).
// Each figure is the median of the rounds. The destination is a temporary folder, removed afterwards.
// To time one stage with a cold package, drop the package from the system's cache before each call.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "engine/archivereader.h"
#include "engine/crc32.h"
#include "engine/extractpath.h"
#include "bench/win/benchhost.h"
#include "engine/installengine.h"
#include "engine/registration.h"
#include "support/folders.h"
#include "support/packagehandle.h"
#include "support/largefilereader.h"
#include "support/pathstr.h"
#include "support/widetext.h"
#include "tests/support/winsupport.h"
#include "tools/pack/packlib.h"

using namespace vantrel;
using vantrel_test::RemoveTree;
constexpr auto Now = &vantrel_test::SecondsNow;

namespace {

class NullSink final : public IFileSink {
 public:
  bool Write(const void*, std::uint32_t count) override {
    bytes += count;
    return true;
  }
  std::uint64_t bytes = 0;
};

using vantrel_bench::BenchHost;
using vantrel_bench::Median;

struct Package {
  std::string path;
  TInstallTrailer trailer;
  std::uint64_t contentBytes = 0;
};

double ReadStage(const Package& p) {
  LargeFileReader file;
  TArchiveReader archive;
  const double t0 = Now();
  file.Open(ToWide(p.path));
  archive.ReadDirectory(file, p.trailer.stubsize, p.trailer.licenseoffset);
  static std::uint8_t buffer[kBlockBufferSize];
  for (int i = 0; i < archive.EntryCount(); ++i) {
    std::int64_t position = p.trailer.stubsize + archive.Entry(i).dataoffset;
    for (;;) {
      BlockHeader block{};
      if (file.ReadAt(position, &block, sizeof block) != sizeof block) break;
      position += sizeof block;
      if (block.bitlength == 0) break;
      const auto stored = static_cast<std::uint32_t>(RoundBitsToBlockBytes(block.bitlength, 64));
      file.ReadAt(position, buffer, stored);
      position += stored;
      if (block.last == 1) break;
    }
  }
  return Now() - t0;
}

double DecodeStage(const Package& p) {
  LargeFileReader file;
  TArchiveReader archive;
  NullSink sink;
  const double t0 = Now();
  file.Open(ToWide(p.path));
  archive.ReadDirectory(file, p.trailer.stubsize, p.trailer.licenseoffset);
  for (int i = 0; i < archive.EntryCount(); ++i)
    if (archive.ExtractFile(i, sink) != TExtractResult::Extracted) std::printf("  decode of entry %d FAILED\n", i);
  return Now() - t0;
}

double CrcStage(const Package& p) {
  static std::uint8_t buffer[65536];
  for (std::size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  const double t0 = Now();
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < p.contentBytes;) {
    const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(sizeof buffer, p.contentBytes - done));
    crc = Crc32(crc, buffer, n);
    done += n;
  }
  const double t = Now() - t0;
  if (crc == 0x12345678u) std::printf(" ");  // keeps the loop
  return t;
}

// The engine's file calls on the same names and sizes, with bytes from memory.
double WriteStage(const Package& p, const std::string& dest) {
  LargeFileReader file;
  TArchiveReader archive;
  file.Open(ToWide(p.path));
  archive.ReadDirectory(file, p.trailer.stubsize, p.trailer.licenseoffset);
  static std::uint8_t buffer[65536];
  for (std::size_t i = 0; i < sizeof buffer; ++i) buffer[i] = static_cast<std::uint8_t>(i * 2654435761u >> 13);
  const double t0 = Now();
  for (int i = 0; i < archive.EntryCount(); ++i) {
    const FileEntry& e = archive.Entry(i);
    const std::string folder = EntryFolder(dest, e.relfolder.get(), e.deffolder.get());
    CreateDirectoryA(folder.c_str(), nullptr);
    LargeFile out;
    FileCreateWrite(out, folder + e.name.get());
    for (std::int64_t done = 0; done < e.size;) {
      const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(sizeof buffer, e.size - done));
      FileWriteBlock(out, buffer, n);
      done += n;
    }
    FileCloseQuiet(out);
  }
  const double t = Now() - t0;
  RemoveTree(dest);
  return t;
}

// The time an engine set up for the package and destination takes for `work`.
template <typename Work>
double TimeEngine(const Package& p, const std::string& dest, Work work) {
  BenchHost host(p.path, p.trailer);
  tinstallengine engine(host, true);
  const double t0 = Now();
  engine.SetArchiveStart(p.trailer.stubsize);
  engine.ReadDirectory();
  engine.SetDestFolder(dest);
  work(engine);
  return Now() - t0;
}

// The engine's own extraction, file by file as its thread does it, without the registration.
double EngineStage(const Package& p, const std::string& dest) {
  const double t = TimeEngine(p, dest, [](tinstallengine& engine) {
    for (int i = 0; i < engine.EntryCount(); ++i)
      if (!engine.ExtractFile(i)) std::printf("  engine: entry %d: %s\n", i, engine.Status().c_str());
  });
  RemoveTree(dest);
  return t;
}

// A whole run as the setup program makes it: the question for files in use, then the engine
// thread with its journal, extraction threads and registration (unpaced), as an unattended run.
double RunStage(const Package& p, const std::string& dest) {
  const double t = TimeEngine(p, dest, [](tinstallengine& engine) {
    engine.SetPaced(false);
    engine.ExistingTargets();
    engine.Resume();
    engine.WaitFor();
    if (engine.Failed()) std::printf("  run: failed: %s\n", engine.Status().c_str());
  });
  RemoveTree(dest);
  // The product's record goes too, so that the next round (or a real install) starts afresh.
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, kAppPathsKey + RecordKeyName(p.trailer));
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, ProductKey(p.trailer));
  return t;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: stage_bench PACKAGE [rounds] [read|decode|crc|write|engine|run|all]\n");
    return 2;
  }
  TThread::InitMainThread(false);
  Package p;
  p.path = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string which = argc > 3 ? argv[3] : "all";
  try {
    const pack::PackageInfo info = pack::ReadPackage(p.path);
    p.trailer = info.trailer;
    for (const auto& e : info.entries) p.contentBytes += static_cast<std::uint64_t>(e.record.size);
  } catch (const std::exception& e) {
    std::printf("cannot read %s: %s\n", p.path.c_str(), e.what());
    return 1;
  }
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  const std::string dest =
      AddTrailingBackslash(tmp) + "vantrel-stage-bench-" + std::to_string(GetCurrentProcessId()) + "\\";

  struct Stage {
    const char* name;
    std::function<double()> run;
  };
  const std::vector<Stage> stages = {
      {"read", [&] { return ReadStage(p); }},
      {"decode", [&] { return DecodeStage(p); }},
      {"crc", [&] { return CrcStage(p); }},
      {"write", [&] { return WriteStage(p, dest); }},
      {"engine", [&] { return EngineStage(p, dest); }},
      {"run", [&] { return RunStage(p, dest); }},
  };
  const double mib = static_cast<double>(p.contentBytes) / (1 << 20);
  std::printf("%s: %.1f MiB of content, median of %d rounds\n", p.path.c_str(), mib, rounds);
  std::vector<std::vector<double>> times(stages.size());
  // Rounds go through the stages in turn, so a busy moment of the machine slows all alike.
  for (int r = 0; r < rounds; ++r)
    for (std::size_t s = 0; s < stages.size(); ++s)
      if (which == "all" || which == stages[s].name) times[s].push_back(stages[s].run());
  for (std::size_t s = 0; s < stages.size(); ++s) {
    if (times[s].empty()) continue;
    const double t = Median(times[s]);
    std::printf("  %-7s %7.3f s  %8.1f MiB/s of content\n", stages[s].name, t, mib / t);
  }
  return 0;
}
