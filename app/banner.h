// The wizard's side banner, drawn at start instead of stored, so it costs the stub no bytes of image data.
#pragma once
#include <cstdint>
#include <vector>

namespace vantrel {

constexpr int kBannerWidth = 150;
constexpr int kBannerHeight = 300;

// 24-bit pixels, bottom-up rows of BGR padded to four bytes.
std::vector<std::uint8_t> MakeBannerPixels();

}  // namespace vantrel
