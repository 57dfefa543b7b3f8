// The registry side of an install run's journal: the store that keeps the journal's lines below
// the product's key (HKEY_LOCAL_MACHINE, so only administrators can steer a rollback), and the
// capture and restoring of a registry value's old state. Raises JournalError where the journal
// needs it; the rest reports results. Main or engine thread; a store is used by one thread at a
// time (the journal holds its lock around every call).
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/journalstore.h"

namespace vantrel {

// The journal of one product's run: binary values "0", "1", ... of the subkey "Journal" below
// productKey.
// A product key that the store had to make is removed again with the journal when nothing else
// came to live in it (a failed first install leaves no key behind).
class TRegistryJournalStore : public IJournalStore {
 public:
  TRegistryJournalStore(HKEY root, std::string productKey);
  ~TRegistryJournalStore() override;
  TRegistryJournalStore(const TRegistryJournalStore&) = delete;
  TRegistryJournalStore& operator=(const TRegistryJournalStore&) = delete;

  void Append(std::size_t index, const std::string& line) override;
  void Replace(std::size_t index, const std::string& line) override;
  std::vector<std::string> Load() override;
  void Discard() override;

 private:
  void Close();
  HKEY root_;
  std::string productKey_;
  std::string journalKey_;
  HKEY open_ = nullptr;
};

// A registry path as the journal writes it: "HKLM\key" or "HKCU\key" (the only roots an install
// writes below).
std::string RegistryPath(HKEY root, const std::string& key);
bool SplitRegistryPath(const std::string& path, HKEY& root, std::string& key);

struct TRegistrySnapshot {
  bool keyExisted = false;
  bool valueExisted = false;
  DWORD type = 0;
  std::string data;
};
// The state of one value before it is written.
TRegistrySnapshot SnapshotValue(HKEY root, const std::string& key, const std::string& name);
// Puts a value back as it was: writes the old data, or deletes the value when there was none (a
// key that is gone means the value is too). True when the value is as it was.
bool RestoreValue(HKEY root, const std::string& key, const std::string& name, bool existed, DWORD type,
                  const std::string& data);
// Deletes a key that holds no values and no subkeys; true when the key is gone.
bool DeleteKeyIfEmpty(HKEY root, const std::string& key);

}  // namespace vantrel
