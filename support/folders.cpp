/*
 * Reads well-known folder paths and string values from the registry, and writes values for an
 * install. RegKey owns one open key and closes it when it leaves scope. The readers return a
 * default on failure instead of raising. RegistryWriter raises RegistryError and calls the
 * before-write hook before it opens or creates the key. DeleteRegistryTree removes subkeys deepest
 * first by recursion.
 */
#include "support/folders.h"

#include <vector>

#include "support/pathstr.h"

namespace vantrel {

namespace {

const char kShellFolders[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";

// Owns an open registry key.
class RegKey {
 public:
  RegKey(HKEY root, const std::string& path, bool create = false) {
    // Both ways ask for full access. When that is refused, get() is null and the readers return
    // their default, just as for a missing key.
    LONG r = create ? RegCreateKeyExA(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr)
                    : RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key_);
    if (r != ERROR_SUCCESS) key_ = nullptr;
  }
  ~RegKey() {
    if (key_) RegCloseKey(key_);
  }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;
  HKEY get() const { return key_; }
  explicit operator bool() const { return key_ != nullptr; }

 private:
  HKEY key_ = nullptr;
};

}  // namespace

std::string GetWindowsFolder() {
  // Zeroed, so a failed call returns an empty string.
  char buf[512] = {};
  // The system's own: on a terminal server GetWindowsDirectory gives each user a folder of their own.
  GetSystemWindowsDirectoryA(buf, sizeof buf);
  return buf;
}

std::string GetProgramFilesFolder() {
  return ReadLocalMachineString("Software\\Microsoft\\Windows\\CurrentVersion", "ProgramFilesDir",
                                "c:\\Program Files");
}

std::string GetDesktopFolder() { return ReadRegistryString(HKEY_CURRENT_USER, kShellFolders, "Desktop", ""); }

std::string GetAppDataFolder() { return ReadRegistryString(HKEY_CURRENT_USER, kShellFolders, "AppData", ""); }

std::string GetCommonStartMenuFolder() {
  const std::string stored = ReadLocalMachineString(kShellFolders, "Common Start Menu", "");
  if (!stored.empty()) return stored;
  return AddTrailingBackslash(GetWindowsFolder()) + "Start Menu\\";
}

std::string ReadRegistryString(HKEY root, const std::string& key, const std::string& value,
                               const std::string& def) {
  RegKey k(root, key);
  if (!k) return def;
  DWORD type = 0, size = 0;
  // This first query passes no buffer and learns only the type and the byte size.
  if (RegQueryValueExA(k.get(), value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return def;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return {};
  // One byte past the reported size stays zero and got stays at size, so the text ends even when
  // the stored value has no terminator. If the value has grown since the first query, the second
  // query fails and def is returned.
  std::vector<char> buf(size + 1, '\0');
  DWORD got = size;
  if (RegQueryValueExA(k.get(), value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) !=
      ERROR_SUCCESS)
    return def;
  return std::string(buf.data());  // up to the first zero, stored terminator or not
}

std::string ReadClassesRootString(const std::string& key, const std::string& value, const std::string& def) {
  return ReadRegistryString(HKEY_CLASSES_ROOT, key, value, def);
}

std::string ReadLocalMachineString(const std::string& key, const std::string& value, const std::string& def) {
  return ReadRegistryString(HKEY_LOCAL_MACHINE, key, value, def);
}

std::vector<std::string> ReadRegistryStrings(HKEY root, const std::string& key, const std::string& value,
                                             bool& present, bool& wrongType) {
  present = wrongType = false;
  RegKey k(root, key);
  if (!k) return {};
  DWORD type = 0, size = 0;
  if (RegQueryValueExA(k.get(), value.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  present = true;
  if (type != REG_MULTI_SZ) {
    wrongType = true;
    return {};
  }
  // Two spare zero bytes make sure the list ends. "a\0b\0\0" gives {"a", "b"}, and data that stops
  // right after "a" still stops at the padding.
  std::vector<char> buf(size + 2, '\0');
  DWORD got = size;
  // A failing second read is also reported as wrongType, with present left true.
  if (RegQueryValueExA(k.get(), value.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &got) !=
      ERROR_SUCCESS) {
    wrongType = true;
    return {};
  }
  std::vector<std::string> list;
  // Names end with a zero each; an empty name ends the list, stored final zero or not.
  for (std::size_t at = 0; at < got && buf[at] != '\0';) {
    std::string item(buf.data() + at);
    at += item.size() + 1;
    list.push_back(std::move(item));
  }
  return list;
}

void DeleteRegistryTree(HKEY root, const std::string& key) {
  // A path with an empty last name would name its parent (or the whole root): never delete that.
  if (key.empty() || key.back() == '\\') return;
  // Every subkey name is gathered and the key is closed before any deletion, so keys do not vanish
  // during enumeration by index. 256 characters hold the longest key name.
  std::vector<std::string> subkeys;
  {
    RegKey k(root, key);
    if (k) {
      char name[256];
      for (DWORD i = 0;; ++i) {
        DWORD len = sizeof name;
        if (RegEnumKeyExA(k.get(), i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        subkeys.emplace_back(name, len);
      }
    }
  }
  for (const std::string& sub : subkeys) DeleteRegistryTree(root, AddTrailingBackslash(key) + sub);
  // By now the recursion above has emptied the key. A failure here is ignored.
  RegDeleteKeyA(root, key.c_str());
}

void RegistryWriter::WriteString(const std::string& key, const std::string& name, const std::string& data) {
  Before(key, name);
  RegKey k(root_, key, true);
  if (!k) throw RegistryError("Failed to create key " + key);
  // An empty name writes the key's default value. The length counts the terminating zero.
  if (RegSetValueExA(k.get(), name.empty() ? nullptr : name.c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(data.c_str()), static_cast<DWORD>(data.size() + 1)) !=
      ERROR_SUCCESS)
    throw RegistryError("Failed to set data for '" + name + "'");
}

void RegistryWriter::WriteDword(const std::string& key, const std::string& name, DWORD data) {
  Before(key, name);
  RegKey k(root_, key, true);
  if (!k) throw RegistryError("Failed to create key " + key);
  if (RegSetValueExA(k.get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof data) !=
      ERROR_SUCCESS)
    throw RegistryError("Failed to set data for '" + name + "'");
}

void RegistryWriter::WriteStrings(const std::string& key, const std::string& name,
                                  const std::vector<std::string>& data) {
  // Runs before the key is created, so a hook that raises leaves the registry untouched.
  Before(key, name);
  std::string block;
  for (const std::string& item : data) {
    if (item.empty()) continue;  // an empty name would end the list early
    block += item;
    block.push_back('\0');
  }
  // The closing zero: {"a", "b"} is stored as "a\0b\0\0", and an empty list as a single zero.
  block.push_back('\0');
  RegKey k(root_, key, true);
  if (!k) throw RegistryError("Failed to create key " + key);
  if (RegSetValueExA(k.get(), name.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(block.data()),
                     static_cast<DWORD>(block.size())) != ERROR_SUCCESS)
    throw RegistryError("Failed to set data for '" + name + "'");
}

}  // namespace vantrel
