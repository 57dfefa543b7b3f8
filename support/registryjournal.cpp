#include "support/registryjournal.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace vantrel {

namespace {

const char kJournalSubkey[] = "\\Journal";
const char kOwnsKeyValue[] = "MadeProductKey";
const char kPendingValue[] = "PendingAtRestart";

bool KeyExists(HKEY root, const std::string& key) {
  HKEY k;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

bool Numeric(const char* name, std::size_t len) {
  if (len == 0 || len > 9) return false;
  for (std::size_t i = 0; i < len; ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

}  // namespace

TRegistryJournalStore::TRegistryJournalStore(HKEY root, std::string productKey)
    : root_(root), productKey_(std::move(productKey)), journalKey_(productKey_ + kJournalSubkey) {}

TRegistryJournalStore::~TRegistryJournalStore() { Close(); }

void TRegistryJournalStore::Close() {
  if (open_) RegCloseKey(std::exchange(open_, nullptr));
}

void TRegistryJournalStore::Append(std::size_t index, const std::string& line) {
  if (!open_) {
    const bool ownsKey = !KeyExists(root_, productKey_);
    if (RegCreateKeyExA(root_, journalKey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &open_, nullptr) !=
        ERROR_SUCCESS) {
      open_ = nullptr;
      throw JournalError("The journal of the installation cannot be written below " + productKey_ + ".");
    }
    // Only a fresh journal decides: a journal key that survived (a rollback left unfinished) keeps
    // what its first run found.
    DWORD owns = ownsKey ? 1 : 0, size = sizeof owns;
    if (RegQueryValueExA(open_, kOwnsKeyValue, nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS)
      RegSetValueExA(open_, kOwnsKeyValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&owns), sizeof owns);
  }
  const std::string name = std::to_string(index);
  if (RegSetValueExA(open_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(line.c_str()),
                     static_cast<DWORD>(line.size() + 1)) != ERROR_SUCCESS)
    throw JournalError("The journal of the installation cannot be written below " + productKey_ + ".");
}

std::vector<std::string> TRegistryJournalStore::Load() {
  std::vector<std::pair<unsigned long, std::string>> lines;
  HKEY k;
  if (RegOpenKeyExA(root_, journalKey_.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  std::vector<char> name(64), data(1024);
  for (DWORD i = 0;; ++i) {
    DWORD nameLen = static_cast<DWORD>(name.size()), dataLen = static_cast<DWORD>(data.size()), type = 0;
    LONG r = RegEnumValueA(k, i, name.data(), &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &dataLen);
    if (r == ERROR_MORE_DATA) {
      data.resize(dataLen + 2);
      nameLen = static_cast<DWORD>(name.size());
      dataLen = static_cast<DWORD>(data.size());
      r = RegEnumValueA(k, i, name.data(), &nameLen, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &dataLen);
    }
    if (r != ERROR_SUCCESS) break;
    if (type != REG_SZ || !Numeric(name.data(), nameLen)) continue;
    std::string line(data.data(), std::min<std::size_t>(dataLen, data.size()));
    line.resize(std::min(line.size(), line.find('\0')));
    lines.emplace_back(std::strtoul(std::string(name.data(), nameLen).c_str(), nullptr, 10), std::move(line));
  }
  RegCloseKey(k);
  std::sort(lines.begin(), lines.end());
  std::vector<std::string> out;
  for (auto& l : lines) out.push_back(std::move(l.second));
  return out;
}

void TRegistryJournalStore::Discard() {
  Close();
  DWORD owns = 0, size = sizeof owns;
  if (RegGetValueA(root_, journalKey_.c_str(), kOwnsKeyValue, RRF_RT_REG_DWORD, nullptr, &owns, &size) != ERROR_SUCCESS)
    owns = 0;
  RegDeleteKeyA(root_, journalKey_.c_str());
  if (owns) DeleteKeyIfEmpty(root_, productKey_);
}

void TRegistryJournalStore::WritePending(HKEY root, const std::string& productKey, const std::vector<std::string>& lines) {
  HKEY k;
  const LONG opened = lines.empty() ? RegOpenKeyExA(root, productKey.c_str(), 0, KEY_SET_VALUE, &k)
                                    : RegCreateKeyExA(root, productKey.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k,
                                                      nullptr);
  if (opened != ERROR_SUCCESS) return;
  if (lines.empty()) {
    RegDeleteValueA(k, kPendingValue);
  } else {
    std::string block;
    for (const std::string& l : lines) block += l + '\0';
    block += '\0';
    RegSetValueExA(k, kPendingValue, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(block.data()),
                   static_cast<DWORD>(block.size()));
  }
  RegCloseKey(k);
}

std::string RegistryPath(HKEY root, const std::string& key) {
  return (root == HKEY_CURRENT_USER ? "HKCU\\" : root == HKEY_CLASSES_ROOT ? "HKCR\\" : "HKLM\\") + key;
}

bool SplitRegistryPath(const std::string& path, HKEY& root, std::string& key) {
  if (path.size() < 6 || path[4] != '\\') return false;
  const std::string head = path.substr(0, 4);
  if (head == "HKLM")
    root = HKEY_LOCAL_MACHINE;
  else if (head == "HKCU")
    root = HKEY_CURRENT_USER;
  else if (head == "HKCR")
    root = HKEY_CLASSES_ROOT;
  else
    return false;
  key = path.substr(5);
  return true;
}

TRegistrySnapshot SnapshotValue(HKEY root, const std::string& key, const std::string& name) {
  TRegistrySnapshot s;
  HKEY k;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return s;
  s.keyExisted = true;
  DWORD size = 0;
  const char* value = name.empty() ? nullptr : name.c_str();
  if (RegQueryValueExA(k, value, nullptr, &s.type, nullptr, &size) == ERROR_SUCCESS) {
    s.data.resize(size);
    DWORD got = size;
    if (RegQueryValueExA(k, value, nullptr, &s.type, size ? reinterpret_cast<BYTE*>(&s.data[0]) : nullptr, &got) ==
        ERROR_SUCCESS) {
      s.valueExisted = true;
      s.data.resize(got);
    }
  }
  RegCloseKey(k);
  return s;
}

bool RestoreValue(HKEY root, const std::string& key, const std::string& name, bool existed, DWORD type,
                  const std::string& data) {
  HKEY k;
  const char* value = name.empty() ? nullptr : name.c_str();
  if (!existed) {
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return !KeyExists(root, key);
    const LONG r = RegDeleteValueA(k, value);
    RegCloseKey(k);
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
  }
  if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  const LONG r = RegSetValueExA(k, value, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                                static_cast<DWORD>(data.size()));
  RegCloseKey(k);
  return r == ERROR_SUCCESS;
}

bool DeleteKeyIfEmpty(HKEY root, const std::string& key) {
  if (key.empty() || key.back() == '\\') return false;  // never a parent or the root itself
  HKEY k;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return true;
  DWORD subkeys = 0, values = 0;
  const LONG r = RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                                  nullptr, nullptr);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS || subkeys || values) return false;
  return RegDeleteKeyA(root, key.c_str()) == ERROR_SUCCESS;
}

}  // namespace vantrel
