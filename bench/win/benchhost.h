// What the Windows benchmarks share: the wizard's part in a run (the trailer, and the package opened
// once on first use, as the setup program holds it; progress and the end notice go nowhere unless a
// bench overrides them) and the median of a series of timings.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "engine/installhost.h"
#include "support/packagehandle.h"
#include "support/widetext.h"

namespace vantrel_bench {

class BenchHost : public vantrel::IInstallHost {
 public:
  BenchHost(const std::string& package, const vantrel::TInstallTrailer& trailer)
      : package_(package), trailer_(trailer) {}
  const vantrel::TInstallTrailer& Trailer() const override { return trailer_; }
  vantrel::IPackageReader& Package() override {
    if (!handle_.IsOpen()) handle_.Open(vantrel::ToWide(package_));
    return handle_;
  }
  void SetProgress(int) override {}
  void InstallFinished() override {}

 private:
  std::string package_;
  vantrel::TPackageHandle handle_;
  vantrel::TInstallTrailer trailer_;
};

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

}  // namespace vantrel_bench
