// The wizard's part in a benchmark run: the trailer, and the package opened once on first use, as
// the setup program holds it. Progress and the end notice go nowhere unless a bench overrides them.
#pragma once
#include <string>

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

}  // namespace vantrel_bench
