// Counted 8-bit text in a fixed field: a length byte, then the characters.
// A field of N bytes holds at most N - 1 characters; the bytes behind the text are ignored on reading.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace vantrel {

template <std::size_t N>
struct ShortString {
  static_assert(N >= 2 && N <= 256, "a short string field holds a length byte and up to 255 characters");
  static constexpr std::size_t kCapacity = N - 1;
  std::uint8_t bytes[N];

  // The text, with a length byte larger than the field allows clamped to the field, never read past it.
  std::string get() const {
    std::size_t len = bytes[0];
    if (len > kCapacity) len = kCapacity;
    return std::string(reinterpret_cast<const char*>(bytes + 1), len);
  }
  std::size_t length() const { return bytes[0] > kCapacity ? kCapacity : bytes[0]; }
  bool empty() const { return bytes[0] == 0; }

  // Stores the text and zeroes the rest of the field; false (field unchanged) when it does not fit.
  bool set(std::string_view text) {
    if (text.size() > kCapacity) return false;
    std::memset(bytes, 0, N);
    bytes[0] = static_cast<std::uint8_t>(text.size());
    if (!text.empty()) std::memcpy(bytes + 1, text.data(), text.size());
    return true;
  }
  // Stores at most the first N - 1 characters of the text.
  void setCut(std::string_view text) { set(text.substr(0, kCapacity)); }
};

}  // namespace vantrel
