// What the journal of an install run costs: whole unattended-style runs of the engine (extraction
// and registration, no pacing) of one package, in pairs without and with the journal (the order
// alternating), and an upgrade of the installation over itself with the journal, which moves every
// old file aside and removes the old copies at the end.
// Usage: journal_bench PACKAGE [rounds, default 9] [folder, default below the temporary folder]
// Prints the medians and the median of the per-round ratios. Writes the registration of the
// package's product (removed after each run) and the shared uninstaller, as an install does.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
constexpr auto Now = &vantrel_test::SecondsNow;

namespace {

using vantrel_bench::BenchHost;
using vantrel_bench::Median;

// One whole run; the seconds it took, or a negative value when it failed.
double Install(const std::string& package, const TInstallTrailer& trailer, const std::string& dest, bool journal) {
  BenchHost host(package, trailer);
  tinstallengine engine(host, true);
  engine.SetPaced(false);
  engine.SetJournalling(journal);
  const double t0 = Now();
  engine.SetArchiveStart(static_cast<std::int64_t>(trailer.stubsize));
  engine.ReadDirectory();
  engine.SetDestFolder(dest);
  engine.Resume();
  engine.WaitFor();
  const double t = Now() - t0;
  if (engine.Failed()) {
    std::printf("  the run failed: %s\n", engine.Status().c_str());
    return -1;
  }
  return t;
}

void Uninstall(const TInstallTrailer& t, const std::string& dest) {
  RemoveTree(dest);
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, kAppPathsKey + t.mainexe.get());
  DeleteRegistryTree(HKEY_LOCAL_MACHINE, kUninstallKey + t.appname.get());
  RemoveTree(RemoveTrailingBackslash(GetCommonStartMenuFolder()) + "\\Programs" + t.startmenufolder.get());
  DeleteFileA((AddTrailingBackslash(GetDesktopFolder()) + CleanShortcutCaption(t.appname.get()) + ".lnk").c_str());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::printf("usage: journal_bench PACKAGE [rounds] [folder]\n");
    return 2;
  }
  TThread::InitMainThread(false);
  const std::string package = argv[1];
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  TInstallTrailer trailer{};
  try {
    trailer = pack::ReadPackage(package).trailer;
  } catch (const std::exception& e) {
    std::printf("cannot read %s: %s\n", package.c_str(), e.what());
    return 1;
  }
  char tmp[MAX_PATH] = {};
  GetTempPathA(MAX_PATH, tmp);
  const std::string dest = argc > 3 ? std::string(argv[3])
                                    : AddTrailingBackslash(tmp) + "vantrel-journal-bench-" +
                                          std::to_string(GetCurrentProcessId());
  Uninstall(trailer, dest);
  // One run first, so the package and the folders are in the system's cache for every measured one.
  Install(package, trailer, dest, true);
  Uninstall(trailer, dest);

  std::vector<double> without, with, upgrade, journalRatio, upgradeRatio;
  for (int r = 0; r < rounds; ++r) {
    double a = 0, b = 0;
    for (int k = 0; k < 2; ++k) {
      const bool journal = (k + r) % 2 == 1;
      const double t = Install(package, trailer, dest, journal);
      if (t < 0) return 1;
      (journal ? b : a) = t;
      // The run with the journal is followed by an upgrade over itself.
      if (journal) {
        const double u = Install(package, trailer, dest, true);
        if (u < 0) return 1;
        upgrade.push_back(u);
        upgradeRatio.push_back(u / t);
      }
      Uninstall(trailer, dest);
    }
    without.push_back(a);
    with.push_back(b);
    journalRatio.push_back(b / a);
  }
  std::printf("%s, %d rounds (medians)\n", package.c_str(), rounds);
  std::printf("  fresh install without the journal  %7.3f s\n", Median(without));
  std::printf("  fresh install with the journal     %7.3f s  (paired ratio %.3f)\n", Median(with), Median(journalRatio));
  std::printf("  upgrade over itself, journal       %7.3f s  (paired ratio to the fresh install %.3f)\n",
              Median(upgrade), Median(upgradeRatio));
  return 0;
}
