/*
 * Wraps the system Restart Manager, loading rstrtmgr.dll by its system-folder path and resolving
 * each entry point; every use checks its entry point for null. Each Holders call ends the previous
 * session, starts a new one, registers the files and lists the processes holding them.
 * CloseHolders and RestartClosed act on that same session through the open_, listed_ and closed_
 * flags, so they only act after a Holders call. The session ends at the next Holders call or on
 * destruction.
 */
#include "support/restartmanager.h"

#include <windows.h>
#include <restartmanager.h>

#include "support/syslib.h"
#include "support/widetext.h"

namespace vantrel {

namespace {

using StartSession = DWORD(WINAPI*)(DWORD*, DWORD, WCHAR*);
using EndSession = DWORD(WINAPI*)(DWORD);
using RegisterResources = DWORD(WINAPI*)(DWORD, UINT, LPCWSTR*, UINT, RM_UNIQUE_PROCESS*, UINT, LPCWSTR*);
using GetList = DWORD(WINAPI*)(DWORD, UINT*, UINT*, RM_PROCESS_INFO*, LPDWORD);
using Shutdown = DWORD(WINAPI*)(DWORD, ULONG, RM_WRITE_STATUS_CALLBACK);
using Restart = DWORD(WINAPI*)(DWORD, DWORD, RM_WRITE_STATUS_CALLBACK);

class TRestartManager : public IFileHolders {
 public:
  TRestartManager() {
    // By its full path: the program's own folder must never supply it.
    const std::string path = SystemFolderFile("rstrtmgr.dll");
    if (!path.empty()) lib_ = SystemLibrary(LoadLibraryExA(path.c_str(), nullptr, 0));
    start_ = lib_.Proc<StartSession>("RmStartSession");
    end_ = lib_.Proc<EndSession>("RmEndSession");
    register_ = lib_.Proc<RegisterResources>("RmRegisterResources");
    list_ = lib_.Proc<GetList>("RmGetList");
    shutdown_ = lib_.Proc<Shutdown>("RmShutdown");
    restart_ = lib_.Proc<Restart>("RmRestart");
  }
  ~TRestartManager() override { EndCurrent(); }

  std::vector<TFileHolder> Holders(const std::vector<std::string>& files) override {
    // Ending the previous session first also clears the flags, so an early return below leaves
    // nothing listed or closed.
    EndCurrent();
    std::vector<TFileHolder> found;
    if (!start_ || !end_ || !register_ || !list_ || files.empty()) return found;
    WCHAR key[CCH_RM_SESSION_KEY + 1] = {};
    if (start_(&session_, 0, key) != ERROR_SUCCESS) return found;
    open_ = true;
    std::vector<std::wstring> wide;
    for (const std::string& f : files) wide.push_back(ToWide(f));
    std::vector<LPCWSTR> names;
    // names points into the strings of wide, which is complete before any pointer is taken and
    // outlives the call to register_.
    for (const std::wstring& w : wide) names.push_back(w.c_str());
    if (register_(session_, static_cast<UINT>(names.size()), names.data(), 0, nullptr, 0, nullptr) != ERROR_SUCCESS)
      return found;
    std::vector<RM_PROCESS_INFO> info;
    // The holder list can change between calls. The first call, with no buffer, reports
    // ERROR_MORE_DATA and needed, say 2. The buffer is then resized and the second call fills both
    // entries. There are at most three attempts.
    for (int attempt = 0; attempt < 3; ++attempt) {
      UINT needed = 0, count = static_cast<UINT>(info.size());
      DWORD reasons = 0;
      const DWORD r = list_(session_, &needed, &count, info.empty() ? nullptr : info.data(), &reasons);
      if (r == ERROR_SUCCESS) {
        for (UINT i = 0; i < count; ++i)
          found.push_back({FromWide(info[i].strAppName), info[i].Process.dwProcessId, info[i].bRestartable != FALSE});
        break;
      }
      if (r != ERROR_MORE_DATA) break;
      info.resize(needed);
    }
    // Only a non-empty list lets CloseHolders act.
    listed_ = !found.empty();
    return found;
  }

  bool CloseHolders() override {
    // With nothing listed there is nothing to close and true comes back. A listed session without
    // RmShutdown gives false.
    if (!open_ || !listed_ || !shutdown_) return !listed_;
    closed_ = shutdown_(session_, RmForceShutdown, nullptr) == ERROR_SUCCESS;
    return closed_;
  }

  void RestartClosed() override {
    if (open_ && closed_ && restart_) restart_(session_, 0, nullptr);
    // Cleared either way, so a second call restarts nothing.
    closed_ = false;
  }

 private:
  void EndCurrent() {
    if (open_ && end_) end_(session_);
    open_ = listed_ = closed_ = false;
  }

  SystemLibrary lib_;
  StartSession start_ = nullptr;
  EndSession end_ = nullptr;
  RegisterResources register_ = nullptr;
  GetList list_ = nullptr;
  Shutdown shutdown_ = nullptr;
  Restart restart_ = nullptr;
  DWORD session_ = 0;
  bool open_ = false, listed_ = false, closed_ = false;
};

}  // namespace

std::unique_ptr<IFileHolders> MakeRestartManager() { return std::make_unique<TRestartManager>(); }

}  // namespace vantrel
