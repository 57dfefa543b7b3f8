#include "tests/win/shell/testenv.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>

#include "shell/pidl.h"

namespace vantrel_test {

namespace {

// COM as the program has it on its main thread.
class ComEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { OleInitialize(nullptr); }
  void TearDown() override { OleUninitialize(); }
};

const auto* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

void RemoveTree(const std::string& path) {
  std::string from = path;
  from.push_back('\0');  // double-NUL list of one
  SHFILEOPSTRUCTA op{};
  op.wFunc = FO_DELETE;
  op.pFrom = from.c_str();
  op.fFlags = FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_SILENT;
  SHFileOperationA(&op);
}

}  // namespace

std::vector<BYTE> ListBytes(std::initializer_list<std::string> payloads) {
  std::vector<BYTE> out;
  for (const std::string& p : payloads) {
    const auto cb = static_cast<USHORT>(p.size() + 2);
    out.push_back(static_cast<BYTE>(cb & 0xFF));
    out.push_back(static_cast<BYTE>(cb >> 8));
    out.insert(out.end(), p.begin(), p.end());
  }
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<BYTE> BytesOf(LPCITEMIDLIST pidl) {
  const auto* p = reinterpret_cast<const BYTE*>(pidl);
  return std::vector<BYTE>(p, p + vantrel::PidlSize(pidl));
}

TempFolder::TempFolder(const std::string& name) {
  char dir[MAX_PATH];
  GetTempPathA(MAX_PATH, dir);
  // The long form, as the shell reports paths back.
  char longDir[MAX_PATH];
  if (GetLongPathNameA(dir, longDir, MAX_PATH)) strcpy(dir, longDir);
  path_ = std::string(dir) + name;
  RemoveTree(path_);
  CreateDirectoryA(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(path_); }

std::string TempFolder::Make(const std::string& relative) const {
  const std::string p = path_ + "\\" + relative;
  CreateDirectoryA(p.c_str(), nullptr);
  return p;
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs, const std::function<void(const MSG&)>& seen) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (seen) seen(msg);
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (done()) return true;
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(50, timeoutMs - elapsed), QS_ALLINPUT);
  }
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

}  // namespace vantrel_test
