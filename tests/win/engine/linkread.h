// Reads a .lnk file back through the shell link object, for checking what was written.
#pragma once
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <string>

#include "support/comptr.h"

namespace enginetest {

// loaded is true only when the file was opened through the link object; each text field stays
// empty when its own getter fails, so a link without arguments reads back as "".
struct LinkData {
  bool loaded = false;
  std::string target, arguments, description, workingFolder;
};

inline LinkData ReadShortcut(const std::string& file) {
  LinkData d;
  // CoUninitialize is called only when this call succeeded, and S_FALSE from an already
  // initialised thread counts as success and needs the balancing call as well.
  const HRESULT init = CoInitialize(nullptr);
  {
    // The inner scope releases both interface pointers before CoUninitialize runs.
    vantrel::ComPtr<IShellLinkA> link;
    vantrel::ComPtr<IPersistFile> persist;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkA, link.putVoid())) &&
        SUCCEEDED(link->QueryInterface(IID_IPersistFile, persist.putVoid()))) {
      std::wstring wide(file.begin(), file.end());
      if (SUCCEEDED(persist->Load(wide.c_str(), STGM_READ))) {
        d.loaded = true;
        char buf[1024];
        WIN32_FIND_DATAA fd;
        // SLGP_RAWPATH gives the target as stored in the link, without expanding environment
        // strings.
        if (SUCCEEDED(link->GetPath(buf, sizeof buf, &fd, SLGP_RAWPATH))) d.target = buf;
        if (SUCCEEDED(link->GetArguments(buf, sizeof buf))) d.arguments = buf;
        if (SUCCEEDED(link->GetDescription(buf, sizeof buf))) d.description = buf;
        if (SUCCEEDED(link->GetWorkingDirectory(buf, sizeof buf))) d.workingFolder = buf;
      }
    }
  }
  if (SUCCEEDED(init)) CoUninitialize();
  return d;
}

}  // namespace enginetest
