/*
 * Shared helpers for the shell tests. A global test environment initialises OLE on the test thread
 * before any test and uninitialises it after all of them. Free functions build raw item ID lists,
 * convert paths to shell lists, pump messages with a timeout and read the clipboard's CF_HDROP.
 * TempFolder wraps a temporary directory, and BlockDataObject serves one owned global block.
 * DialogAnswerer and MenuDriver each start a thread in their constructor, poll this process's
 * top-level windows and post input to them, and share only atomics with the test; their
 * destructors join that thread.
 */
#include "tests/win/shell/testenv.h"

#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cstring>

#include "shell/dataobject.h"
#include "shell/pidl.h"
#include "tests/support/winsupport.h"

namespace vantrel_test {

namespace {

// COM as the program has it on its main thread.
class ComEnvironment : public ::testing::Environment {
 public:
  // Clipboard, drag-and-drop and data-object calls in the tests need OLE on this thread; TearDown
  // balances the call once all tests have run.
  void SetUp() override { OleInitialize(nullptr); }
  void TearDown() override { OleUninitialize(); }
};

// Running the registration in a namespace-scope initialiser makes it happen before main; gtest
// takes ownership of the environment.
const auto* const kComEnvironment = ::testing::AddGlobalTestEnvironment(new ComEnvironment);

}  // namespace

// Each item is a two-byte little-endian size that counts the size field itself, followed by the
// payload. For example, {"ab"} gives 04 00 'a' 'b' 00 00.
std::vector<BYTE> ListBytes(std::initializer_list<std::string> payloads) {
  std::vector<BYTE> out;
  for (const std::string& p : payloads) {
    const auto cb = static_cast<USHORT>(p.size() + 2);
    out.push_back(static_cast<BYTE>(cb & 0xFF));
    out.push_back(static_cast<BYTE>(cb >> 8));
    out.insert(out.end(), p.begin(), p.end());
  }
  // Two zero bytes end the list, as a zero-size item.
  out.push_back(0);
  out.push_back(0);
  return out;
}

std::vector<BYTE> BytesOf(LPCITEMIDLIST pidl) {
  const auto* p = reinterpret_cast<const BYTE*>(pidl);
  // The pidl must be a well-formed list, because PidlSize decides how many bytes are copied.
  return std::vector<BYTE>(p, p + vantrel::PidlSize(pidl));
}

TempFolder::TempFolder(const std::string& name) {
  char dir[MAX_PATH];
  // GetTempPathA returns the path with a trailing backslash, so the name is appended directly.
  GetTempPathA(MAX_PATH, dir);
  // The long form, as the shell reports paths back.
  char longDir[MAX_PATH];
  // If the conversion fails, the short form from GetTempPathA is kept.
  if (GetLongPathNameA(dir, longDir, MAX_PATH)) strcpy(dir, longDir);
  path_ = std::string(dir) + name;
  // Leftovers from an earlier run are removed so that every test starts from an empty folder; the
  // results of the removal and creation are not checked.
  RemoveTree(path_);
  CreateDirectoryA(path_.c_str(), nullptr);
}

TempFolder::~TempFolder() { RemoveTree(path_); }

std::string TempFolder::Make(const std::string& relative) const {
  const std::string p = path_ + "\\" + relative;
  // Only one level is created, so the parent must already exist; the path is returned even if
  // creation failed.
  CreateDirectoryA(p.c_str(), nullptr);
  return p;
}

std::string TempFolder::MakeFile(const std::string& relative) const {
  const std::string p = path_ + "\\" + relative;
  // CREATE_NEW leaves an existing file as it is, and closing the handle at once leaves the new
  // file empty and unopened.
  CloseHandle(CreateFileA(p.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
  return p;
}

bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs, const std::function<void(const MSG&)>& seen) {
  const DWORD start = GetTickCount();
  for (;;) {
    MSG msg;
    // The queue is drained before done() is checked, so a condition set by a dispatched message
    // counts in the same round.
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (seen) seen(msg);
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
    if (done()) return true;
    // Unsigned subtraction stays correct across a GetTickCount wrap.
    const DWORD elapsed = GetTickCount() - start;
    if (elapsed >= timeoutMs) return false;
    // The wait ends on new input or after at most 50 ms, so conditions changed by other threads
    // are still polled. With timeoutMs 120 and elapsed 100, it waits 20 ms.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, std::min<DWORD>(50, timeoutMs - elapsed), QS_ALLINPUT);
  }
}

std::string Lower(std::string s) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

vantrel::PidlPtr PidlOf(const std::string& path) {
  vantrel::PidlPtr pidl;
  // A failure is recorded as a non-fatal expectation with the path, and the empty list is
  // returned.
  EXPECT_HRESULT_SUCCEEDED(vantrel::PathToPidl(path, pidl)) << path;
  return pidl;
}

PathItem::PathItem(const std::string& path) {
  const vantrel::PidlPtr pidl = PidlOf(path);
  // This splits the absolute list into the parent's shell folder, the parent's own list and the
  // item's list relative to it.
  EXPECT_HRESULT_SUCCEEDED(vantrel::SplitPidl(pidl.get(), parent, parentList, relative));
}

IDataObject* ItemObject(const std::string& path) {
  const PathItem item(path);
  return vantrel::TDataObject_shtv::Create(item.parent.get(), item.parentList.get(), item.relative.get());
}

IDataObject* BlockDataObject::Create(CLIPFORMAT cf, HGLOBAL block) {
  return vantrel::FirstReference<IDataObject>(new BlockDataObject(cf, block));
}

// The format list holds the single format so that EnumFormatEtc can report it.
BlockDataObject::BlockDataObject(CLIPFORMAT cf, HGLOBAL block) : cf_(cf), block_(block) { formats_.Add(cf); }

// The block passed to Create belongs to this object from construction on.
BlockDataObject::~BlockDataObject() { GlobalFree(block_); }

HRESULT BlockDataObject::GetData(FORMATETC* f, STGMEDIUM* m) {
  // tymed is a bit mask, so a request that allows several media including HGLOBAL is accepted.
  if (f->cfFormat != cf_ || !(f->tymed & TYMED_HGLOBAL)) return DV_E_FORMATETC;
  const SIZE_T size = GlobalSize(block_);
  // Each call hands out a fresh copy, because pUnkForRelease is null and the receiver frees the
  // medium itself, which leaves block_ intact for later calls.
  HGLOBAL copy = GlobalAlloc(GMEM_MOVEABLE, size);
  std::memcpy(GlobalLock(copy), GlobalLock(block_), size);
  GlobalUnlock(copy);
  GlobalUnlock(block_);
  m->tymed = TYMED_HGLOBAL;
  m->hGlobal = copy;
  m->pUnkForRelease = nullptr;
  return S_OK;
}

HRESULT BlockDataObject::QueryGetData(FORMATETC* f) {
  // This checks the same things as GetData so that queries and fetches agree.
  return f->cfFormat == cf_ && (f->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
}

HRESULT BlockDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
  // The output's target device is cleared even though the call reports E_NOTIMPL.
  if (out) out->ptd = nullptr;
  return E_NOTIMPL;
}

HRESULT BlockDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) {
  *out = nullptr;
  // Only the get direction has formats to list.
  if (direction != DATADIR_GET) return E_NOTIMPL;
  *out = vantrel::TPTFormatEtcList_IEnumFormatEtc::Create(&formats_, static_cast<IDataObject*>(this));
  return S_OK;
}

// The caller owns the returned block, for example by handing it to BlockDataObject::Create.
HGLOBAL BlockOf(const std::vector<BYTE>& bytes) {
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
  std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
  GlobalUnlock(block);
  return block;
}

std::string ClipboardPath() {
  vantrel::ComPtr<IDataObject> clip;
  if (FAILED(OleGetClipboard(clip.put())) || !clip) return {};
  FORMATETC f{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM m{};
  if (FAILED(clip->GetData(&f, &m))) return {};
  // The buffer is zeroed so that a failed DragQueryFileA still yields "".
  char name[MAX_PATH] = {};
  DragQueryFileA(static_cast<HDROP>(m.hGlobal), 0, name, MAX_PATH);
  // This frees the copy that the clipboard's GetData handed out.
  ReleaseStgMedium(&m);
  return name;
}

// thread_ is the last member, so button_ and the atomics are initialised before Run can read them.
DialogAnswerer::DialogAnswerer(int button) : button_(button), thread_([this] { Run(); }) {}

DialogAnswerer::~DialogAnswerer() {
  // The loop notices stop_ within one 100 ms sleep, so the join waits at most about that long.
  stop_ = true;
  thread_.join();
}

BOOL CALLBACK DialogAnswerer::Answer(HWND w, LPARAM self) {
  auto* me = reinterpret_cast<DialogAnswerer*>(self);
  DWORD owner = 0;
  GetWindowThreadProcessId(w, &owner);
  char cls[32] = {};
  GetClassNameA(w, cls, sizeof cls);
  // Only visible top-level windows of this process that have the system dialog class are answered.
  if (owner == GetCurrentProcessId() && IsWindowVisible(w) && std::string(cls) == "#32770") {
    // Posting rather than sending keeps this thread from blocking on the dialog's thread.
    // answered_ counts posts, so a dialog still visible in the next round is clicked and counted
    // again.
    PostMessageA(w, WM_COMMAND, MAKEWPARAM(me->button_, BN_CLICKED), 0);
    ++me->answered_;
  }
  // TRUE continues the enumeration, so every matching dialog is answered in the same round.
  return TRUE;
}

void DialogAnswerer::Run() {
  while (!stop_) {
    EnumWindows(Answer, reinterpret_cast<LPARAM>(this));
    Sleep(100);
  }
}

namespace {

BOOL CALLBACK FindMenuProc(HWND w, LPARAM out) {
  char cls[16] = {};
  GetClassNameA(w, cls, sizeof cls);
  DWORD pid = 0;
  GetWindowThreadProcessId(w, &pid);
  if (pid == GetCurrentProcessId() && IsWindowVisible(w) && std::string(cls) == "#32768") {
    *reinterpret_cast<HWND*>(out) = w;
    // FALSE stops the enumeration at the first visible menu window of this process.
    return FALSE;
  }
  return TRUE;
}

}  // namespace

HWND FindMenuWindow() {
  HWND found = nullptr;
  EnumWindows(FindMenuProc, reinterpret_cast<LPARAM>(&found));
  return found;
}

// thread_ is declared last, so keys_ and waitMs_ are set before Run starts.
MenuDriver::MenuDriver(Keys keys, DWORD waitMs) : keys_(std::move(keys)), waitMs_(waitMs), thread_([this] { Run(); }) {}

// This blocks until Run returns: up to waitMs of polling, plus the key presses.
MenuDriver::~MenuDriver() { thread_.join(); }

void MenuDriver::Run() {
  // waited counts only the sleeps, so the real wait is somewhat longer. With the default 5000 ms,
  // at most 100 polls are made.
  for (DWORD waited = 0; waited < waitMs_; waited += 50) {
    Sleep(50);
    HWND w = FindMenuWindow();
    if (!w) continue;
    saw_ = true;
    // MN_GETHMENU gives the menu that the window shows, which the keys callback needs in order to
    // find item positions.
    HMENU menu = reinterpret_cast<HMENU>(SendMessageA(w, MN_GETHMENU, 0, 0));
    for (WPARAM key : keys_(w, menu)) {
      PostMessageA(w, WM_KEYDOWN, key, 0);
      // The pause between keys gives the menu thread time to handle each one; only the first menu
      // found is driven, and then Run returns.
      Sleep(30);
    }
    return;
  }
  // Never opened: nothing to do; the test's expectations tell.
}

// This assumes that no item is highlighted at the start, so each Down moves to the next selectable
// item. Items [A, separator, B=id] give Down, Down, Return. Only the top level is searched, and a
// missing id gives Escape to close the menu.
std::vector<WPARAM> KeysTo(HMENU menu, UINT id) {
  std::vector<WPARAM> keys;
  const int count = GetMenuItemCount(menu);
  for (int i = 0; i < count; ++i) {
    MENUITEMINFOA info{};
    info.cbSize = sizeof info;
    info.fMask = MIIM_FTYPE | MIIM_ID;
    GetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info);
    // Separators are not counted because keyboard navigation skips over them.
    if (info.fType & MFT_SEPARATOR) continue;
    keys.push_back(VK_DOWN);
    if (info.wID == id) {
      keys.push_back(VK_RETURN);
      return keys;
    }
  }
  return {VK_ESCAPE};
}

}  // namespace vantrel_test
