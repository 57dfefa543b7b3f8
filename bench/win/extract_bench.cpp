// Extraction throughput of the install engine next to a plain copy of the same bytes, and many
// small files next to one file of the same total size. Inputs are generated in a temporary folder
// at run time and removed afterwards.
// Usage: extract_bench [megabytes of the big file, default 512] [big|small|all] [megabytes of the many files, default 256]
// Times are the best of five rounds (ten for the big file).
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "bench/win/benchhost.h"
#include "engine/installengine.h"
#include "engine/registration.h"
#include "support/folders.h"
#include "support/packagehandle.h"
#include "support/pathstr.h"
#include "support/widetext.h"
#include "tests/support/winsupport.h"
#include "tools/pack/packlib.h"

using namespace vantrel;
using vantrel_test::RemoveTree;
// All timings are differences between two calls of this clock, in seconds.
constexpr auto Now = &vantrel_test::SecondsNow;

namespace {

using Bytes = std::vector<std::uint8_t>;
// BigFile runs twice this many rounds and SmallFiles this many. Both keep the fastest.
constexpr int kRounds = 5;

// Returns this process's private usage in bytes. The engine runs in-process, so sampling this at
// each progress step tracks the run's peak. The extended struct goes through the base pointer
// type, with cb set to the extended size.
SIZE_T PrivateBytes() {
  PROCESS_MEMORY_COUNTERS_EX pmc = {};
  pmc.cb = sizeof pmc;
  GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc), sizeof pmc);
  return pmc.PrivateUsage;
}

// Content generators: noise does not compress (stays stored), text compresses well.
void Fill(Bytes& b, std::uint32_t& state, bool text) {
  // Each pass advances a 32-bit xorshift with shifts 13, 17 and 5. In text mode it appends one of
  // seven words chosen by state % 7. In noise mode it appends the four state bytes, low byte
  // first. A word may be cut off at the end of the buffer.
  static const char* words[] = {"vantrel ", "installs ", "the ", "package ", "files\r\n", "into ", "folders "};
  std::size_t i = 0;
  while (i < b.size()) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    if (text) {
      for (const char* p = words[state % 7]; *p && i < b.size(); ++p) b[i++] = static_cast<std::uint8_t>(*p);
    } else {
      for (int k = 0; k < 4 && i < b.size(); ++k) b[i++] = static_cast<std::uint8_t>(state >> (8 * k));
    }
  }
}

void WriteGenerated(const std::string& path, std::uint64_t size, bool text, std::uint32_t seed) {
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  Bytes chunk(1 << 20);
  // The same seed derivation as in Generated, so a given seed yields the same stream in both. The
  // whole 1 MiB chunk is refilled each pass, and only its first n bytes are written.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::uint64_t done = 0; done < size;) {
    const DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(chunk.size(), size - done));
    Fill(chunk, state, text);
    DWORD written = 0;
    WriteFile(h, chunk.data(), n, &written, nullptr);
    done += n;
  }
  CloseHandle(h);
}

// Each call builds one in-memory file. SmallFiles passes seed i+1, so no two files share a stream.
Bytes Generated(std::size_t size, bool text, std::uint32_t seed) {
  Bytes b(size);
  std::uint32_t state = seed * 2654435761u + 1;
  Fill(b, state, text);
  return b;
}

// A plain copy through the system, and one through 64 KiB reads and writes as the engine does them.
double CopyWithSystem(const std::string& from, const std::string& to) {
  // The target is deleted before timing, so CopyFileA always creates a new file. It is deleted
  // again afterwards, so later rounds start the same way.
  DeleteFileA(to.c_str());
  const double t0 = Now();
  CopyFileA(from.c_str(), to.c_str(), FALSE);
  const double t = Now() - t0;
  DeleteFileA(to.c_str());
  return t;
}

// The timing includes opening and closing both handles. The loop ends when ReadFile fails or reads
// 0 bytes at the end of the file.
double CopyInChunks(const std::string& from, const std::string& to) {
  static std::uint8_t buffer[65536];
  const double t0 = Now();
  HANDLE in = CreateFileA(from.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE out = CreateFileA(to.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD got = 0, written = 0;
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) WriteFile(out, buffer, got, &written, nullptr);
  CloseHandle(in);
  CloseHandle(out);
  const double t = Now() - t0;
  DeleteFileA(to.c_str());
  return t;
}

// Thread procedure that stores how long one Sleep(100) took in the double that out points to.
DWORD WINAPI TimeSleep(void* out) {
  const double t0 = Now();
  Sleep(100);
  *static_cast<double*>(out) = Now() - t0;
  return 0;
}

// How long Sleep(100) lasts on a worker thread here: the shortest of a few.
double SleepOf100() {
  // The static initializer runs only on the first call. The five threads and the printout
  // therefore happen once per process, and later calls return the cached minimum.
  static const double measured = [] {
    double best = 1e30;
    for (int i = 0; i < 5; ++i) {
      double took = 0;
      HANDLE h = CreateThread(nullptr, 0, &TimeSleep, &took, 0, nullptr);
      WaitForSingleObject(h, INFINITE);
      CloseHandle(h);
      best = std::min(best, took);
    }
    std::printf("(Sleep(100) lasts %.1f ms here)\n", best * 1000);
    return best;
  }();
  return measured;
}

// Inside this namespace, this class shadows the shared host by name. It records the first time
// progress reaches 90, the peak private bytes across all progress calls, and the end notice that
// stops RunEngine's message loop.
class BenchHost : public vantrel_bench::BenchHost {
 public:
  using vantrel_bench::BenchHost::BenchHost;
  void SetProgress(int position) override {
    // A value of 0 means 90 has not been reached yet, so only the first report of 90 is kept.
    if (position == 90 && reached90 == 0) reached90 = Now();
    peakPrivate = std::max(peakPrivate, PrivateBytes());
  }
  void InstallFinished() override { finished = true; }

  double reached90 = 0;
  SIZE_T peakPrivate = 0;
  bool finished = false;
};

// Times are in seconds and growth is in MiB. ok stays false unless the end notice came and the
// engine did not fail.
struct EngineRun {
  double extract = 0;  // Resume to the end of the last file
  double total = 0;    // including the registration and its pauses
  double peakGrowthMiB = 0;
  bool ok = false;
};

// Builds the same registration plan from the trailer and the system folders, then undoes it. It
// deletes each registry key, the Start Menu folder, that folder's parent (which RemoveDirectoryA
// removes only if empty), the desktop shortcut if one was planned, and the uninstaller.
void RemoveRegistration(const TInstallTrailer& t, const std::string& dest) {
  const RegistrationPlan plan = PlanRegistration(t, dest, CurrentSystemFolders(), 0);
  for (const RegistryValue& v : plan.values) DeleteRegistryTree(HKEY_LOCAL_MACHINE, v.key);
  RemoveTree(plan.startMenuFolder);
  std::string group = RemoveTrailingBackslash(plan.startMenuFolder);
  RemoveDirectoryA(group.substr(0, group.rfind('\\')).c_str());
  if (plan.hasDesktop) DeleteFileA(plan.desktop.file.c_str());
  DeleteFileA(plan.uninstaller.c_str());
}

// The engine lives in an inner scope, so it is destroyed before its registration and destination
// folder are removed.
EngineRun RunEngine(const std::string& package, const std::string& dest) {
  const pack::PackageInfo info = pack::ReadPackage(package);
  BenchHost host(package, info.trailer);
  EngineRun r;
  {
    tinstallengine engine(host, true);
    engine.SetArchiveStart(info.trailer.stubsize);
    engine.ReadDirectory();
    engine.SetDestFolder(dest);
    // The baseline is taken after the directory is read, so growth covers only what happens from
    // Resume onwards. peakPrivate starts at this value and only rises, so the difference below
    // cannot go negative.
    const SIZE_T before = PrivateBytes();
    host.peakPrivate = before;
    const double t0 = Now();
    engine.Resume();
    // A message loop as the wizard's: it sleeps until a message comes, the end notice included.
    MSG msg;
    while (!host.finished && GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    r.total = Now() - t0;
    // The engine thread must be done before Failed is read.
    engine.WaitFor();
    // The engine pauses 100 ms between the last file and the 90 step; the pause as this system
    // keeps it is measured on its own.
    r.extract = host.reached90 - t0 - SleepOf100();
    r.peakGrowthMiB = static_cast<double>(host.peakPrivate - before) / (1 << 20);
    r.ok = host.finished && !engine.Failed();
  }
  RemoveRegistration(info.trailer, dest);
  RemoveTree(dest);
  return r;
}

// Settings shared by every package built here. The fixed sourceDateEpoch gives each build the same
// timestamp. requireMainExe is off because the small-file packages contain no file named
// bench.exe.
pack::BuildOptions Options(const std::string& stub, const std::string& output) {
  pack::BuildOptions o;
  o.stub = stub;
  o.output = output;
  o.appname = "Vantrel Bench";
  o.version = "1";
  o.mainexe = "bench.exe";
  o.installsubfolder = "\\Vantrel Bench";
  o.startmenufolder = "\\Vantrel Bench";
  o.requireMainExe = false;
  o.sourceDateEpoch = 1700000000;
  return o;
}

// For example, 512 MiB in 2 s gives 256 MiB/s.
double MiBps(std::uint64_t bytes, double seconds) { return static_cast<double>(bytes) / (1 << 20) / seconds; }

// Noise is packed stored and text with fast compression. The stub is this program itself, since
// main passes its own path.
void BigFile(const std::string& work, const std::string& stub, std::uint64_t size, bool text) {
  const char* kind = text ? "coded" : "stored";
  const std::string content = work + kind + ".bin", package = work + kind + "-package.exe";
  const std::string dest = work + "dest\\";
  WriteGenerated(content, size, text, 1);
  pack::BuildOptions o = Options(stub, package);
  o.compression = text ? pack::Compression::Fast : pack::Compression::Store;
  pack::FileSpec f;
  f.name = "bench.exe";
  f.source = content;
  o.files = {f};
  // The build is timed once, outside the rounds.
  const double b0 = Now();
  const pack::BuildResult built = pack::BuildPackage(o);
  const double buildTime = Now() - b0;

  // Rounds alternate between the three, each round starting with another one and pausing before
  // each, so that a busy machine and the system's write-back of earlier rounds slow all alike.
  double system = 1e30, chunks = 1e30;
  EngineRun run;
  run.extract = 1e30;
  // The order rotates with i: round 0 runs system copy, chunked copy, engine; round 1 runs chunked
  // copy, engine, system copy; round 2 starts with the engine.
  for (int i = 0; i < 2 * kRounds; ++i) {
    for (int k = 0; k < 3; ++k) {
      Sleep(300);
      switch ((i + k) % 3) {
        case 0: system = std::min(system, CopyWithSystem(content, work + "copy.bin")); break;
        case 1: chunks = std::min(chunks, CopyInChunks(content, work + "copy.bin")); break;
        default: {
          const EngineRun r = RunEngine(package, dest);
          if (!r.ok) std::printf("  engine run FAILED\n");
          // The whole record of the fastest extraction is kept, so the total time and memory
          // growth come from that same run.
          if (r.extract < run.extract) run = r;
        }
      }
    }
  }
  std::printf("%s, %llu MiB of content, package %llu MiB (built in %.1f s)\n", kind,
              static_cast<unsigned long long>(size >> 20), static_cast<unsigned long long>(built.packageSize >> 20),
              buildTime);
  std::printf("  CopyFileA            %7.3f s  %8.1f MiB/s\n", system, MiBps(size, system));
  std::printf("  64 KiB read/write    %7.3f s  %8.1f MiB/s\n", chunks, MiBps(size, chunks));
  std::printf("  engine extraction    %7.3f s  %8.1f MiB/s  (whole run %.3f s)\n", run.extract,
              MiBps(size, run.extract), run.total);
  // Both times cover the same bytes, so the speed ratio is the inverse ratio of times. A value
  // above 1 means the engine was faster.
  std::printf("  engine speed / CopyFileA speed: %.2f, / chunked copy speed: %.2f\n", system / run.extract,
              chunks / run.extract);
  std::printf("  private memory growth during the run: %.2f MiB\n", run.peakGrowthMiB);
  DeleteFileA(content.c_str());
  DeleteFileA(package.c_str());
}

// What writing the same files costs without the engine: folders, then create, write and close.
double WriteFiles(const std::vector<pack::FileSpec>& files, const std::string& dest) {
  // The timing includes creating the destination. A folder is created only when relfolder changes.
  // Files arrive in index order, 64 to a folder, so each folder is created once. Every spec must
  // carry bytes, as SmallFiles provides.
  const double t0 = Now();
  CreateDirectoryA(dest.c_str(), nullptr);
  std::string folder;
  for (const pack::FileSpec& f : files) {
    if (dest + f.relfolder != folder) {
      folder = dest + f.relfolder;
      CreateDirectoryA(folder.c_str(), nullptr);
    }
    HANDLE h = CreateFileA((folder + "\\" + f.name).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD written = 0;
    WriteFile(h, f.bytes->data(), static_cast<DWORD>(f.bytes->size()), &written, nullptr);
    CloseHandle(h);
  }
  const double t = Now() - t0;
  // Removal happens after the clock stops, so it is not counted.
  RemoveTree(dest);
  return t;
}

void SmallFiles(const std::string& work, const std::string& stub, std::uint64_t total) {
  std::printf("many files against one file, %llu MiB in all, stored, 64 files a folder\n",
              static_cast<unsigned long long>(total >> 20));
  double one = 0;
  // For a total of 256 MiB, the counts are 1, 256, 1024, 4096 and 16384 files. Any remainder of
  // total / fileSize is dropped. With 16384 files, the folders run from d0 to d255.
  for (std::uint64_t fileSize : {total, std::uint64_t{1} << 20, std::uint64_t{256} << 10, std::uint64_t{64} << 10,
                                 std::uint64_t{16} << 10}) {
    const std::size_t count = static_cast<std::size_t>(total / fileSize);
    const std::string package = work + "files-package.exe";
    pack::BuildOptions o = Options(stub, package);
    o.compression = pack::Compression::Store;
    for (std::size_t i = 0; i < count; ++i) {
      pack::FileSpec f;
      f.relfolder = "d" + std::to_string(i / 64);
      f.name = "f" + std::to_string(i) + ".bin";
      f.bytes = Generated(static_cast<std::size_t>(fileSize), false, static_cast<std::uint32_t>(i + 1));
      o.files.push_back(std::move(f));
    }
    pack::BuildPackage(o);
    double plain = 1e30;
    EngineRun run;
    run.extract = 1e30;
    // Plain writes and engine runs simply alternate here, without the pauses or rotating order
    // used in BigFile.
    for (int i = 0; i < kRounds; ++i) {
      plain = std::min(plain, WriteFiles(o.files, work + "plain\\"));
      const EngineRun r = RunEngine(package, work + "dest\\");
      if (!r.ok) std::printf("  engine run FAILED\n");
      if (r.extract < run.extract) run = r;
    }
    // The first size is the whole total as a single file, so later sizes are compared against that
    // one-file time.
    if (count == 1) one = run.extract;
    std::printf("  %6zu x %8llu bytes: engine %7.3f s (%5.2fx one file), plain writes of the same files %7.3f s"
                " (engine %.2fx)\n",
                count, static_cast<unsigned long long>(fileSize), run.extract, run.extract / one, plain,
                run.extract / plain);
    DeleteFileA(package.c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Sizes are given in MiB and shifted left by 20. A non-numeric argument parses as 0.
  const std::uint64_t mib = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 512;
  const std::string part = argc > 2 ? argv[2] : "all";
  const std::uint64_t smallMib = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 256;
  TThread::InitMainThread();
  char self[MAX_PATH] = {}, tmp[MAX_PATH] = {};
  // This executable's own path becomes the stub for every package built.
  GetModuleFileNameA(nullptr, self, MAX_PATH);
  GetTempPathA(MAX_PATH, tmp);
  // The process id keeps concurrent runs from sharing a folder.
  const std::string work = AddTrailingBackslash(tmp) + "vantrel-extract-bench-" + std::to_string(GetCurrentProcessId()) + "\\";
  CreateDirectoryA(work.c_str(), nullptr);
  // A thrown error is printed and then falls through, so the work folder is still removed.
  try {
    if (part != "small") {
      BigFile(work, self, mib << 20, false);
      BigFile(work, self, mib << 20, true);
    }
    if (part != "big") SmallFiles(work, self, smallMib << 20);
  } catch (const std::exception& e) {
    std::printf("failed: %s\n", e.what());
  }
  RemoveTree(work);
  return 0;
}
