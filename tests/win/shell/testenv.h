// Shared helpers of the shell tests: hand-made item ID lists, temporary folders, message pumping,
// items of test folders and their data objects, a data object serving one block, and stand-ins for
// the user who answers the shell's questions and works popup menus from another thread.
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

#include "shell/comobject.h"
#include "shell/formatetclist.h"
#include "shell/shellfolder.h"

namespace vantrel_test {

// The bytes of a list whose items carry the given payloads, terminator included.
std::vector<BYTE> ListBytes(std::initializer_list<std::string> payloads);
inline LPCITEMIDLIST AsPidl(const std::vector<BYTE>& bytes) {
  return reinterpret_cast<LPCITEMIDLIST>(bytes.data());
}
std::vector<BYTE> BytesOf(LPCITEMIDLIST pidl);  // by PidlSize

// A fresh folder under the temporary folder, removed with everything in it afterwards.
class TempFolder {
 public:
  explicit TempFolder(const std::string& name);
  ~TempFolder();
  const std::string& path() const { return path_; }
  std::string Make(const std::string& relative) const;      // creates a subfolder, returns its path
  std::string MakeFile(const std::string& relative) const;  // creates an empty file, returns its path

 private:
  std::string path_;
};

// Pumps this thread's messages until done() or the time is up; true when done() became true.
// Every message is handed to seen() first (if given), then dispatched.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs,
               const std::function<void(const MSG&)>& seen = {});

std::string Lower(std::string s);
bool Exists(const std::string& path);

// The absolute list of a path (a failure is reported, and the list is then empty).
vantrel::PidlPtr PidlOf(const std::string& path);

// A file or folder of the file system as its parent shell folder and relative list.
struct PathItem {
  explicit PathItem(const std::string& path);
  vantrel::ComPtr<IShellFolder> parent;
  vantrel::PidlPtr parentList;
  vantrel::PidlPtr relative;
};

// The data object the tree makes for the item of path (both formats). Wine's folder drop target
// asks for "Shell IDList Array" when a drag enters, so a plain CF_HDROP object would be refused.
IDataObject* ItemObject(const std::string& path);

// Serves one block under one format; for data this program did not make. Owns the block.
class BlockDataObject : public vantrel::TPTComObject<IDataObject, &IID_IDataObject> {
 public:
  static IDataObject* Create(CLIPFORMAT cf, HGLOBAL block);
  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* f, STGMEDIUM* m) override;
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* f) override;
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override;
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) override;
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override { return OLE_E_ADVISENOTSUPPORTED; }

 private:
  BlockDataObject(CLIPFORMAT cf, HGLOBAL block);
  ~BlockDataObject() override;
  CLIPFORMAT cf_;
  HGLOBAL block_;
  vantrel::TPTFormatEtcList formats_;
};
HGLOBAL BlockOf(const std::vector<BYTE>& bytes);  // a movable global block holding the bytes

// The first file named by the CF_HDROP data on the clipboard, or "" when there is none.
std::string ClipboardPath();

// Answers the dialogs this process shows with a button, from its own thread, while it lives.
class DialogAnswerer {
 public:
  explicit DialogAnswerer(int button);
  ~DialogAnswerer();
  int answered() const { return answered_; }

 private:
  static BOOL CALLBACK Answer(HWND w, LPARAM self);
  void Run();
  int button_;
  std::atomic<bool> stop_{false};
  std::atomic<int> answered_{0};
  std::thread thread_;
};

// The visible popup menu window of this process, or null.
HWND FindMenuWindow();

// Waits on its own thread (up to waitMs) for a popup menu of this process to open, then presses the
// keys that keys(menu window, its menu) returns.
class MenuDriver {
 public:
  using Keys = std::function<std::vector<WPARAM>(HWND, HMENU)>;
  explicit MenuDriver(Keys keys, DWORD waitMs = 5000);
  ~MenuDriver();
  bool sawMenu() const { return saw_; }

 private:
  void Run();
  Keys keys_;
  DWORD waitMs_;
  std::atomic<bool> saw_{false};
  std::thread thread_;
};

// Keys that go down the menu to the item with the identifier and choose it; escape when it is not there.
std::vector<WPARAM> KeysTo(HMENU menu, UINT id);

}  // namespace vantrel_test
