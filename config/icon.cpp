#include "config/icon.h"

#include <array>

namespace config {

namespace {

constexpr int kSize = 32;
// Each pixel is sampled on an 8 x 8 grid; coverage gives the anti-aliasing.
constexpr int kSub = 8;
constexpr int kScale = kSize * kSub;  // sub-pixel units across the picture

struct Rgb {
    int r, g, b;
};
constexpr Rgb kViolet{0x4a, 0x14, 0x8c};   // deep violet
constexpr Rgb kLight{0xf1, 0xeb, 0xfa};    // light lavender emblem

constexpr int64_t sq(int64_t v) { return v * v; }

// The rounded square: half a pixel in from the edges, so the outermost pixels
// are only partly covered, with a corner radius of 7 pixels.
constexpr bool in_square(int x, int y) {
    constexpr int lo = kSub / 2, hi = kScale - kSub / 2, r = 7 * kSub;
    if (x < lo || x >= hi || y < lo || y >= hi) return false;
    int cx = x < lo + r ? lo + r : x >= hi - r ? hi - r : x;
    int cy = y < lo + r ? lo + r : y >= hi - r ? hi - r : y;
    return sq(x - cx) + sq(y - cy) <= sq(r);
}

// The emblem: a marble (a disc of radius 9 around the centre) crossed by a
// violet wave, the cove.
constexpr bool in_disc(int x, int y) {
    constexpr int c = kScale / 2, r = 9 * kSub;
    return sq(x - c) + sq(y - c) <= sq(r);
}

constexpr bool in_wave(int x, int y) {
    // A thin band around the curve y = c + a * s(x), where s is a piecewise
    // parabola that approximates one period of a sine over the disc's width.
    constexpr int c = kScale / 2 + 2 * kSub, half = 9 * kSub, amp = 2 * kSub, band = kSub + kSub / 2;
    int t = x - (kScale / 2 - half);  // 0 .. 2 * half across the disc
    if (t < 0 || t > 2 * half) return false;
    // s(t) in sub-pixel units: one arch up, one arch down.
    int64_t s;
    if (t <= half) s = -4 * amp * static_cast<int64_t>(t) * (half - t) / sq(half);
    else s = 4 * amp * static_cast<int64_t>(t - half) * (2 * half - t) / sq(half);
    int64_t d = y - (c + s);
    return d >= -band / 2 && d <= band / 2;
}

constexpr std::array<uint8_t, kSize * kSize * 4> make_icon() {
    std::array<uint8_t, kSize * kSize * 4> px{};
    for (int py = 0; py < kSize; ++py) {
        for (int pxl = 0; pxl < kSize; ++pxl) {
            int cover = 0, light = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    int x = pxl * kSub + sx, y = py * kSub + sy;
                    if (!in_square(x, y)) continue;
                    ++cover;
                    if (in_disc(x, y) && !in_wave(x, y)) ++light;
                }
            }
            size_t i = static_cast<size_t>(py * kSize + pxl) * 4;
            if (cover == 0) continue;  // fully transparent, colour zero
            // Colour mixes violet and the emblem by their share of the covered
            // samples; alpha is the coverage of the square.
            auto mix = [&](int a, int b) {
                return static_cast<uint8_t>((a * (cover - light) + b * light + cover / 2) / cover);
            };
            px[i + 0] = mix(kViolet.r, kLight.r);
            px[i + 1] = mix(kViolet.g, kLight.g);
            px[i + 2] = mix(kViolet.b, kLight.b);
            px[i + 3] = static_cast<uint8_t>((cover * 255 + kSub * kSub / 2) / (kSub * kSub));
        }
    }
    return px;
}

constexpr std::array<uint8_t, kSize * kSize * 4> kPixels = make_icon();

}  // namespace

const DefaultWindowIcon& default_window_icon() {
    static const DefaultWindowIcon icon{kSize, kSize, std::span<const uint8_t>(kPixels)};
    return icon;
}

}  // namespace config
