/*
 * Keeps an install run's journal as numbered REG_BINARY values under productKey\Journal. The key
 * is opened on the first Append and kept open for later Append and Replace calls until Close or
 * destruction. That first Append also records in MadeProductKey whether the product key was
 * absent. Discard reads the flag back to decide whether an emptied product key goes too. Free
 * functions map HKLM/HKCU prefixes to roots, capture a value's prior state and write it back.
 */
#include "support/registryjournal.h"

#include <utility>

namespace vantrel {

namespace {

const char kJournalSubkey[] = "\\Journal";
const char kOwnsKeyValue[] = "MadeProductKey";
const char kCannotWrite[] = "The journal of the installation cannot be written.";

// A key that exists but cannot be opened for reading counts as absent.
bool KeyExists(HKEY root, const std::string& key) {
  HKEY k;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

}  // namespace

TRegistryJournalStore::TRegistryJournalStore(HKEY root, std::string productKey)
    : root_(root), productKey_(std::move(productKey)), journalKey_(productKey_ + kJournalSubkey) {}

TRegistryJournalStore::~TRegistryJournalStore() { Close(); }

void TRegistryJournalStore::Close() {
  if (open_) RegCloseKey(std::exchange(open_, nullptr));
}

void TRegistryJournalStore::Append(std::size_t index, const std::string& record) {
  if (!open_) {
    // Tested before RegCreateKeyExA, which makes the product key along with the journal subkey.
    const bool ownsKey = !KeyExists(root_, productKey_);
    if (RegCreateKeyExA(root_, journalKey_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &open_, nullptr) !=
        ERROR_SUCCESS) {
      // Reset so a later Append tries again and Close never closes a handle that was not opened.
      open_ = nullptr;
      throw JournalError(kCannotWrite);
    }
    // Only a fresh journal decides: a journal key that survived (a rollback left unfinished) keeps
    // what its first run found.
    DWORD owns = ownsKey ? 1 : 0;
    // Null buffers make this an existence test only.
    if (RegQueryValueExA(open_, kOwnsKeyValue, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
      RegSetValueExA(open_, kOwnsKeyValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&owns), sizeof owns);
  }
  // The value name is the decimal index, so writing an index already present overwrites that
  // record.
  if (RegSetValueExA(open_, std::to_string(index).c_str(), 0, REG_BINARY,
                     reinterpret_cast<const BYTE*>(record.data()), static_cast<DWORD>(record.size())) != ERROR_SUCCESS)
    throw JournalError(kCannotWrite);
}

// Replace needs the key opened by an earlier Append; before that it throws.
void TRegistryJournalStore::Replace(std::size_t index, const std::string& record) {
  // A value written again is replaced whole by the registry.
  if (!open_ || RegSetValueExA(open_, std::to_string(index).c_str(), 0, REG_BINARY,
                               reinterpret_cast<const BYTE*>(record.data()),
                               static_cast<DWORD>(record.size())) != ERROR_SUCCESS)
    throw JournalError(kCannotWrite);
}

std::vector<std::string> TRegistryJournalStore::Load() {
  std::vector<std::string> records;
  HKEY k;
  // Load opens its own handle and does not use open_, so it reads a journal left by an earlier
  // run.
  if (RegOpenKeyExA(root_, journalKey_.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return records;
  // Records are numbered from 0 without gaps; the first one missing ends the journal.
  for (std::size_t i = 0;; ++i) {
    const std::string name = std::to_string(i);
    DWORD type = 0, size = 0;
    // The first query only learns the size. A value of another type ends the journal like a
    // missing one.
    if (RegQueryValueExA(k, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_BINARY) break;
    std::string record(size, '\0');
    if (RegQueryValueExA(k, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&record[0]), &size) != ERROR_SUCCESS)
      break;
    // The second query sets size to the bytes actually written.
    record.resize(size);
    records.push_back(std::move(record));
  }
  RegCloseKey(k);
  return records;
}

void TRegistryJournalStore::Discard() {
  Close();
  // The flag is read before the key that holds it is deleted. When it cannot be read, the product
  // key is left alone.
  DWORD owns = 0, size = sizeof owns;
  if (RegGetValueA(root_, journalKey_.c_str(), kOwnsKeyValue, RRF_RT_REG_DWORD, nullptr, &owns, &size) != ERROR_SUCCESS)
    owns = 0;
  RegDeleteKeyA(root_, journalKey_.c_str());
  if (owns) DeleteKeyIfEmpty(root_, productKey_);
}

std::string RegistryPath(HKEY root, const std::string& key) {
  // Any root other than HKEY_CURRENT_USER is written as HKLM.
  return (root == HKEY_CURRENT_USER ? "HKCU\\" : "HKLM\\") + key;
}

bool SplitRegistryPath(const std::string& path, HKEY& root, std::string& key) {
  const bool user = path.compare(0, 5, "HKCU\\") == 0;
  if (!user && path.compare(0, 5, "HKLM\\") != 0) return false;
  root = user ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
  key = path.substr(5);
  return !key.empty();
}

TRegistrySnapshot SnapshotValue(HKEY root, const std::string& key, const std::string& name) {
  TRegistrySnapshot s;
  HKEY k;
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return s;
  s.keyExisted = true;
  DWORD size = 0;
  // An empty name stands for the key's default value.
  const char* value = name.empty() ? nullptr : name.c_str();
  if (RegQueryValueExA(k, value, nullptr, &s.type, nullptr, &size) == ERROR_SUCCESS) {
    s.data.resize(size);
    DWORD got = size;
    // A zero-length value is read with a null buffer. valueExisted is set only once this second
    // read succeeds.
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
    // If the key cannot be opened, the value counts as gone only when the key itself is missing.
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return !KeyExists(root, key);
    const LONG r = RegDeleteValueA(k, value);
    RegCloseKey(k);
    return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
  }
  // The key is made again when it was removed, then the old type and bytes are written back.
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
  // A key that cannot be opened for reading is reported as gone.
  if (RegOpenKeyExA(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return true;
  DWORD subkeys = 0, values = 0;
  const LONG r = RegQueryInfoKeyA(k, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                                  nullptr, nullptr);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS || subkeys || values) return false;
  return RegDeleteKeyA(root, key.c_str()) == ERROR_SUCCESS;
}

}  // namespace vantrel
