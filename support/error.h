// The base of the errors this program raises: a message for the user, nothing more.
#pragma once
#include <exception>
#include <string>
#include <utility>

namespace vantrel {

// Used instead of std::runtime_error, whose text is kept in the C++ library's older reference-counted
// string: deriving from it links that whole string class (some 40 KiB) into every package.
class TError : public std::exception {
 public:
  explicit TError(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  std::string message_;
};

}  // namespace vantrel
