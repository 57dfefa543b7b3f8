#include "support/filelog.h"

#include "support/widetext.h"

namespace vantrel {

namespace {

std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  std::string out(static_cast<std::size_t>(n > 0 ? n : 0), '\0');
  if (n > 0)
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace

TFileLog::TFileLog() { InitializeCriticalSection(&lock_); }

TFileLog::~TFileLog() {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  DeleteCriticalSection(&lock_);
}

bool TFileLog::Open(const std::string& path) {
  if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = CreateFileW(ToWide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_NORMAL, nullptr);
  return handle_ != INVALID_HANDLE_VALUE;
}

void TFileLog::Line(const std::string& text) {
  // Line breaks inside a text (a value with CR LF, say) must not start lines of their own.
  std::string line = ToUtf8(ToWide(text));
  for (char& c : line)
    if (c == '\r' || c == '\n') c = ' ';
  line += "\r\n";
  EnterCriticalSection(&lock_);
  if (handle_ != INVALID_HANDLE_VALUE) {
    // Unbuffered: the system has the line once WriteFile returns.
    DWORD written = 0;
    WriteFile(handle_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
  LeaveCriticalSection(&lock_);
}

}  // namespace vantrel
