#include "app/banner.h"

#include <cmath>

namespace vantrel {

namespace {

struct Rgb {
  double r, g, b;
};

Rgb Mix(Rgb a, Rgb b, double t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Colour at (x, y), y counted from the top: a deep gradient, soft diagonal bands and a
// stacked-boxes emblem in the upper third.
Rgb Pixel(int x, int y) {
  const Rgb top{12, 52, 96}, bottom{20, 122, 138};
  Rgb c = Mix(top, bottom, static_cast<double>(y) / (kBannerHeight - 1));
  const double band = std::sin((x + y * 0.6) * 0.045);
  if (band > 0.82) c = Mix(c, Rgb{255, 255, 255}, 0.08);
  const int cx = 75, cy = 90;
  for (int k = 0; k < 3; ++k) {
    const int bx = cx - 26 + k * 8, by = cy - 30 + k * 14, w = 44, h = 34;
    const bool inside = x >= bx && x < bx + w && y >= by && y < by + h;
    const bool edge = inside && (x < bx + 2 || x >= bx + w - 2 || y < by + 2 || y >= by + h - 2);
    if (edge) c = Rgb{236, 244, 248};
    else if (inside) c = Mix(c, Rgb{240, 176, 64}, 0.55 + 0.15 * k);
  }
  // Shadow line under the emblem.
  if (y >= 150 && y < 152 && x >= 30 && x < 120) c = Mix(c, Rgb{255, 255, 255}, 0.35);
  return c;
}

}  // namespace

std::vector<std::uint8_t> MakeBannerPixels() {
  const int stride = (kBannerWidth * 3 + 3) & ~3;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * kBannerHeight, 0);
  for (int row = 0; row < kBannerHeight; ++row) {
    const int y = kBannerHeight - 1 - row;  // bottom-up storage
    std::uint8_t* p = &pixels[static_cast<std::size_t>(row) * stride];
    for (int x = 0; x < kBannerWidth; ++x) {
      const Rgb c = Pixel(x, y);
      p[x * 3 + 0] = static_cast<std::uint8_t>(c.b);
      p[x * 3 + 1] = static_cast<std::uint8_t>(c.g);
      p[x * 3 + 2] = static_cast<std::uint8_t>(c.r);
    }
  }
  return pixels;
}

}  // namespace vantrel
