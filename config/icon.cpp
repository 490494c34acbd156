#include "config/icon.h"

#include <array>
#include <cstdint>

namespace config {

namespace {

constexpr int kSize = 32;
// The geometry is given in pixels of a 32-pixel picture; each pixel is sampled
// on an 8 x 8 grid, and the coverage gives the anti-aliasing.
constexpr int kDesign = 32;
constexpr int kSub = 8;

struct Rgb {
    int r, g, b;
};
constexpr Rgb kViolet{0x4a, 0x14, 0x8c};   // deep violet
constexpr Rgb kLight{0xf1, 0xeb, 0xfa};    // light lavender emblem

constexpr int64_t sq(int64_t v) { return v * v; }

// num/den design pixels in sample units at this size, rounded to nearest.
constexpr int64_t design(int size, int64_t num, int64_t den = 1) {
    int64_t n = num * kSub * size, d = den * kDesign;
    return (n + d / 2) / d;
}

// The geometry of one size, in sample units (size * kSub across the picture).
struct Geometry {
    int64_t lo, hi;  // the square's edges, half a pixel in: the rim is partly covered
    int64_t corner;  // corner radius: 7 design pixels
    int64_t centre;  // the marble's centre on both axes
    int64_t disc;    // the marble's radius: 9 design pixels
    int64_t wave_y;  // the wave's mid line: 2 design pixels below the centre
    int64_t amp;     // wave amplitude: 2 design pixels
    int64_t band;    // wave thickness: 1.5 design pixels

    constexpr explicit Geometry(int size)
        : lo(kSub / 2), hi(int64_t{size} * kSub - kSub / 2), corner(design(size, 7)),
          centre(int64_t{size} * kSub / 2), disc(design(size, 9)), wave_y(centre + design(size, 2)),
          amp(design(size, 2)), band(design(size, 3, 2)) {}

    // The rounded square.
    constexpr bool in_square(int64_t x, int64_t y) const {
        if (x < lo || x >= hi || y < lo || y >= hi) return false;
        int64_t cx = x < lo + corner ? lo + corner : x >= hi - corner ? hi - corner : x;
        int64_t cy = y < lo + corner ? lo + corner : y >= hi - corner ? hi - corner : y;
        return sq(x - cx) + sq(y - cy) <= sq(corner);
    }
    // The emblem: a marble crossed by a violet wave, the cove.
    constexpr bool in_disc(int64_t x, int64_t y) const { return sq(x - centre) + sq(y - centre) <= sq(disc); }
    // A band around the curve y = wave_y + s(x), s a piecewise parabola that
    // approximates one period of a sine over the marble's width.
    constexpr bool in_wave(int64_t x, int64_t y) const {
        int64_t half = disc;
        int64_t t = x - (centre - half);
        if (t < 0 || t > 2 * half) return false;
        int64_t s = t <= half ? -4 * amp * t * (half - t) / sq(half)
                              : 4 * amp * (t - half) * (2 * half - t) / sq(half);
        int64_t d = y - (wave_y + s);
        return d >= -band / 2 && d <= band / 2;
    }
};

// Draws the icon at `size` x `size` into `px` (size * size * 4 bytes, zeroed).
constexpr void draw_into(int size, uint8_t* px) {
    const Geometry g(size);
    for (int py = 0; py < size; ++py) {
        for (int pxl = 0; pxl < size; ++pxl) {
            int cover = 0, light = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    int64_t x = int64_t{pxl} * kSub + sx, y = int64_t{py} * kSub + sy;
                    if (!g.in_square(x, y)) continue;
                    ++cover;
                    if (g.in_disc(x, y) && !g.in_wave(x, y)) ++light;
                }
            }
            if (cover == 0) continue;  // fully transparent, colour zero
            size_t i = (static_cast<size_t>(py) * size + pxl) * 4;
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
}

constexpr std::array<uint8_t, kSize * kSize * 4> make_icon() {
    std::array<uint8_t, kSize * kSize * 4> px{};
    draw_into(kSize, px.data());
    return px;
}

constexpr std::array<uint8_t, kSize * kSize * 4> kPixels = make_icon();

}  // namespace

std::vector<uint8_t> draw_icon(int size) {
    std::vector<uint8_t> px(static_cast<size_t>(size) * size * 4, 0);
    draw_into(size, px.data());
    return px;
}

const DefaultWindowIcon& default_window_icon() {
    static const DefaultWindowIcon icon{kSize, kSize, std::span<const uint8_t>(kPixels)};
    return icon;
}

}  // namespace config
