// Shared helpers of the shell tests: hand-made item ID lists, temporary folders, message pumping.
#pragma once
#include <windows.h>
#include <shlobj.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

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
  std::string Make(const std::string& relative) const;  // creates a subfolder, returns its path

 private:
  std::string path_;
};

// Pumps this thread's messages until done() or the time is up; true when done() became true.
// Every message is handed to seen() first (if given), then dispatched.
bool PumpUntil(const std::function<bool()>& done, DWORD timeoutMs,
               const std::function<void(const MSG&)>& seen = {});

std::string Lower(std::string s);

}  // namespace vantrel_test
