#include "tests/support/winsupport.h"

namespace vantrel_test {

namespace {

// Wide throughout: names the ANSI code page cannot spell are removed too.
void RemoveTreeW(const std::wstring& base) {
  const DWORD attributes = GetFileAttributesW(base.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  SetFileAttributesW(base.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    DeleteFileW(base.c_str());
    return;
  }
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW d;
    HANDLE h = FindFirstFileW((base + L"\\*").c_str(), &d);
    if (h != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = d.cFileName;
        if (name != L"." && name != L"..") RemoveTreeW(base + L"\\" + name);
      } while (FindNextFileW(h, &d));
      FindClose(h);
    }
  }
  RemoveDirectoryW(base.c_str());
}

}  // namespace

void RemoveTree(const std::string& path) {
  std::wstring base(path.size(), L'\0');
  base.resize(static_cast<std::size_t>(
      MultiByteToWideChar(CP_ACP, 0, path.data(), static_cast<int>(path.size()), &base[0], static_cast<int>(base.size()))));
  while (base.size() > 3 && (base.back() == L'\\' || base.back() == L'/')) base.pop_back();
  if (!base.empty()) RemoveTreeW(base);
}

bool PumpMessagesUntil(const std::function<bool()>& pred, DWORD timeoutMs) {
  const DWORD start = GetTickCount();
  while (!pred()) {
    if (GetTickCount() - start > timeoutMs) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
  }
  return true;
}

double SecondsNow() {
  static const LARGE_INTEGER freq = [] {
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return f;
  }();
  LARGE_INTEGER t;
  QueryPerformanceCounter(&t);
  return static_cast<double>(t.QuadPart) / static_cast<double>(freq.QuadPart);
}

}  // namespace vantrel_test
