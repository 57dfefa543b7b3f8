// Where the journal of an install run is kept while the run lasts: one record (bytes) per change,
// in the order the changes were made. An interface, so that the journal's logic is tested without the
// registry; the setup program keeps it in the registry (support/registryjournal.h), which outlives
// a crash of the process. Portable header.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "support/error.h"

namespace vantrel {

// Raised when a line cannot be kept: the change it describes must then not be made.
class JournalError : public TError {
 public:
  using TError::TError;
};

class IJournalStore {
 public:
  virtual ~IJournalStore() = default;
  // Keeps line number index (0, 1, 2, ... in turn); raises JournalError when it cannot.
  virtual void Append(std::size_t index, const std::string& line) = 0;
  // Puts line in the place of line number index, kept before, in one step: a crash leaves the one
  // or the other, never neither. Raises JournalError when it cannot.
  virtual void Replace(std::size_t index, const std::string& line) = 0;
  // Every line kept, in index order; empty when there is no journal.
  virtual std::vector<std::string> Load() = 0;
  // Removes the journal and everything the store made to hold it.
  virtual void Discard() = 0;
};

}  // namespace vantrel
