/*
 * Probes the platform, the common-controls version and file versions, reads shortcut files, and
 * offers drive validation and a network-drive check. Three process-wide statics hold state: the
 * cached OS version, a suppression counter shared by ValidateMyComputer and the enable/disable
 * pair, and the network library. IsNetDriveConnected loads that library on first use, and
 * ShutdownShellUtils drops it so that a later call loads it again.
 */
#include "shell/shellsystem.h"

#include <lm.h>

#include <cstring>
#include <vector>

#include "shell/devicechange.h"
#include "shell/shellfolder.h"
#include "support/syslib.h"
#include "support/widetext.h"
#include "support/comptr.h"

namespace vantrel {

namespace {

const OSVERSIONINFOA& OsVersion() {
  // Filled once on first call. The structure starts zeroed, so a failed query leaves the platform
  // id at 0 and IsWindowsNT answers false.
  static const OSVERSIONINFOA info = [] {
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof v;  // 148
    GetVersionExA(&v);
    return v;
  }();
  return info;
}

int& ValidationSuppression() {
  static int depth = 0;
  return depth;
}

// The network library: not tried, tried and absent, or present with its two entry points.
struct NetLibrary {
  using NetUseGetInfoFn = NET_API_STATUS(WINAPI*)(LPWSTR, LPWSTR, DWORD, LPBYTE*);
  using NetApiBufferFreeFn = NET_API_STATUS(WINAPI*)(LPVOID);
  enum State { notTried, absent, present } state = notTried;
  SystemLibrary module;
  NetUseGetInfoFn useGetInfo = nullptr;
  NetApiBufferFreeFn bufferFree = nullptr;
};

NetLibrary& Net() {
  static NetLibrary net;
  return net;
}

NetLibrary& LoadedNet() {
  NetLibrary& net = Net();
  // The load is tried only in notTried, so an absent library is not retried on each call.
  if (net.state != NetLibrary::notTried) return net;
  net.module = LoadSystemLibrary("netapi32.dll");
  net.useGetInfo = net.module.Proc<NetLibrary::NetUseGetInfoFn>("NetUseGetInfo");
  net.bufferFree = net.module.Proc<NetLibrary::NetApiBufferFreeFn>("NetApiBufferFree");
  // Both entry points must be found. If either is missing, the module is released and the state
  // stays absent until ShutdownShellUtils resets it.
  if (net.useGetInfo && net.bufferFree) {
    net.state = NetLibrary::present;
  } else {
    net.state = NetLibrary::absent;
    net.module.reset();
  }
  return net;
}

// Reads one text property of a shell link into a 261-character buffer.
template <typename Call>
HRESULT ReadText(std::string& out, Call call) {
  char buf[MAX_PATH + 1] = {};
  const HRESULT hr = call(buf, static_cast<int>(sizeof buf));
  // strnlen bounds the copy to the buffer even if the call left no terminator.
  if (SUCCEEDED(hr)) out.assign(buf, strnlen(buf, sizeof buf));
  return hr;
}

}  // namespace

bool IsWindowsNT() { return OsVersion().dwPlatformId == VER_PLATFORM_WIN32_NT; }

DWORD ComCtlVersionMS() {
  // Computed once per process. It is 0 when the library cannot be loaded, when its path fills the
  // whole buffer (n >= MAX_PATH, so it may be cut off), or when its version cannot be read.
  static const DWORD ms = [] {
    const SystemLibrary comctl = LoadSystemLibrary("comctl32.dll");
    char path[MAX_PATH];
    const DWORD n = comctl ? GetModuleFileNameA(comctl.get(), path, MAX_PATH) : 0;
    TFileVersion v;
    if (n == 0 || n >= MAX_PATH || !GetFileVersion(path, v)) return DWORD{0};
    return v.ms;
  }();
  return ms;
}

bool GetFileVersion(const std::string& path, TFileVersion& version) {
  using SizeFn = DWORD(WINAPI*)(LPCSTR, LPDWORD);
  using InfoFn = BOOL(WINAPI*)(LPCSTR, DWORD, DWORD, LPVOID);
  using QueryFn = BOOL(WINAPI*)(LPCVOID, LPCSTR, LPVOID*, PUINT);
  // version.dll is loaded by each call and released when lib leaves scope. version is written only
  // after every step has succeeded.
  const SystemLibrary lib = LoadSystemLibrary("version.dll");
  const auto infoSize = lib.Proc<SizeFn>("GetFileVersionInfoSizeA");
  const auto info = lib.Proc<InfoFn>("GetFileVersionInfoA");
  const auto query = lib.Proc<QueryFn>("VerQueryValueA");
  if (!infoSize || !info || !query) return false;
  DWORD handle = 0;
  const DWORD size = infoSize(path.c_str(), &handle);
  if (size == 0) return false;
  std::vector<BYTE> block(size);
  if (!info(path.c_str(), 0, size, block.data())) return false;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  if (!query(block.data(), "\\", reinterpret_cast<LPVOID*>(&fixed), &len) || !fixed || len < sizeof *fixed)
    return false;
  version.ms = fixed->dwFileVersionMS;
  version.ls = fixed->dwFileVersionLS;
  return true;
}

std::string AppendCharIfMissing(const std::string& text, char c, UINT codePage) {
  if (text.empty()) return text;
  // Walk the characters from the start: only that tells a trail byte from a single-byte character.
  std::size_t last = 0;
  for (std::size_t i = 0; i < text.size();) {
    last = i;
    // A lead byte in the last position has no byte after it, so it counts as a single character.
    i += (IsDBCSLeadByteEx(codePage, static_cast<BYTE>(text[i])) && i + 1 < text.size()) ? 2 : 1;
  }
  // Example in a double-byte code page, with bytes A, L, T where L is a lead byte: last goes 0,
  // then 1, then i jumps to 3. Since last+2 equals the size of 3, T is a trail byte and c is
  // appended even if T equals c. For "ab/" with c='/', last ends at 2 and the text is returned
  // unchanged.
  const bool endsInTrailByte = last + 2 == text.size();
  if (!endsInTrailByte && text.back() == c) return text;
  return text + c;
}

// Steps run in a fixed order and stop at the first failure, which leaves earlier fields filled.
// validFields is set only after every text, the show command and the hot key were read.
HRESULT ReadShortcut(const std::string& file, TLinkData& data, bool wantIdList) {
  ComPtr<IShellLinkA> link;
  ComPtr<IPersistFile> persist;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.putVoid());
  if (FAILED(hr)) return hr;
  if (FAILED(hr = link->QueryInterface(IID_IPersistFile, persist.putVoid()))) return hr;
  std::wstring wide = ToWidePath(file);
  if (FAILED(hr = persist->Load(wide.c_str(), 0))) return hr;
  // Without user interface: no window and SLR_NO_UI, with a search time-out of 1 ms in the high word.
  // SLR_NO_UI is what keeps the shell from asking the user where a moved target went; without it
  // the time-out alone would still let that dialog appear, owned by no valid window.
  const HWND window = nullptr;
  const DWORD flags = data.noUI ? (SLR_NO_UI | 0x00010000) : 0;
  if (FAILED(hr = link->Resolve(window, flags))) return hr;
  hr = ReadText(data.path, [&](char* b, int n) { return link->GetPath(b, n, &data.findData, 0); });
  if (FAILED(hr)) return hr;
  if (FAILED(hr = ReadText(data.arguments, [&](char* b, int n) { return link->GetArguments(b, n); }))) return hr;
  if (FAILED(hr = ReadText(data.description, [&](char* b, int n) { return link->GetDescription(b, n); }))) return hr;
  int iconIndex = 0;
  hr = ReadText(data.iconPath, [&](char* b, int n) { return link->GetIconLocation(b, n, &iconIndex); });
  if (FAILED(hr)) return hr;
  data.iconIndex = static_cast<DWORD>(iconIndex);
  hr = ReadText(data.workingFolder, [&](char* b, int n) { return link->GetWorkingDirectory(b, n); });
  if (FAILED(hr)) return hr;
  int show = 0;
  if (FAILED(hr = link->GetShowCmd(&show))) return hr;
  data.showCommand = static_cast<DWORD>(show);
  if (FAILED(hr = link->GetHotkey(&data.hotKey))) return hr;
  data.validFields = kLinkAllFields;
  // The old list is released before the optional read, so no list from an earlier shortcut
  // survives. The result is GetIDList's code when a list is wanted, otherwise the hot key's code.
  data.idList.reset();
  if (wantIdList) hr = link->GetIDList(data.idList.put());
  return hr;
}

void ValidateMyComputer() {
  // While the counter is above zero this returns at once. SFGAO_VALIDATE with no items asks My
  // Computer to recheck its cached drives, and the answer is not used.
  if (ValidationSuppression() != 0) return;
  PidlPtr drives;
  HRESULT hr = GetSpecialFolderPidl(nullptr, CSIDL_DRIVES, drives);
  if (FAILED(hr)) throw ShellError(hr);
  ComPtr<IShellFolder> folder;
  if (FAILED(hr = BindToFolder(drives.get(), folder))) throw ShellError(hr);
  SFGAOF attributes = SFGAO_VALIDATE;
  folder->GetAttributesOf(0, nullptr, &attributes);
}

void DisableDriveValidation() { ++ValidationSuppression(); }
void EnableDriveValidation() {
  if (ValidationSuppression() > 0) --ValidationSuppression();
}
bool DriveValidationEnabled() { return ValidationSuppression() == 0; }

bool IsNetDriveConnected(char letter) {
  NetLibrary& net = LoadedNet();
  // Without the library every drive counts as connected.
  if (net.state != NetLibrary::present) return true;
  // The cast through unsigned char keeps a byte above 127 from sign-extending. 'E' gives L"E:".
  wchar_t name[3] = {static_cast<wchar_t>(static_cast<unsigned char>(letter)), L':', 0};
  LPBYTE buffer = nullptr;
  const NET_API_STATUS status = net.useGetInfo(nullptr, name, 1, &buffer);
  bool connected = false;
  if (status == NERR_Success && buffer) connected = reinterpret_cast<USE_INFO_1*>(buffer)->ui1_status == USE_OK;
  // The buffer is freed whenever one came back, even when the status was a failure.
  if (buffer) net.bufferFree(buffer);
  return connected;
}

void ShutdownShellUtils() {
  FreeDeviceChangeHandler();
  NetLibrary& net = Net();
  net.useGetInfo = nullptr;
  net.bufferFree = nullptr;
  net.module.reset();
  net.state = NetLibrary::notTried;
}

}  // namespace vantrel
