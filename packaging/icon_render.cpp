// Renders the application icon as PNG files for the desktop's icon theme.
//
//   marblecove_icon_render OUT_DIR SIZE...   writes OUT_DIR/<n>x<n>/apps/<id>.png
//   marblecove_icon_render --check           compares the 32-pixel drawing with
//                                            the program's window icon
//
// The drawing is the window icon's (config/icon.cpp) with its geometry given as
// fractions of the picture, so it can be drawn at any size: a rounded square in
// deep violet, inset half a pixel so its rim is partly transparent, with a light
// disc crossed by a violet wave. At 32 pixels it must give the window icon's
// bytes exactly; every run that draws size 32 checks that, so the two drawings
// cannot drift apart unnoticed.
#include <gdk-pixbuf/gdk-pixbuf.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "config/icon.h"

namespace {

constexpr const char* kIconName = "io.tavro.desktop.marblecove";
constexpr int kDesign = 32;  // the geometry below is given in pixels of a 32-pixel picture
constexpr int kSub = 8;      // samples per pixel along each axis (coverage = anti-aliasing)

struct Rgb {
    int r, g, b;
};
constexpr Rgb kViolet{0x4a, 0x14, 0x8c};
constexpr Rgb kLight{0xf1, 0xeb, 0xfa};

int64_t sq(int64_t v) { return v * v; }

// The geometry of one size, in sample units (size * kSub across the picture).
struct Geometry {
    int64_t scale;   // samples across the picture
    int64_t lo, hi;  // the square's edges, half a pixel in
    int64_t corner;  // corner radius: 7 design pixels
    int64_t centre;  // the disc's centre on both axes
    int64_t disc;    // disc radius: 9 design pixels
    int64_t wave_y;  // the wave's mid line: 2 design pixels below the centre
    int64_t half;    // half the wave's length: the disc radius
    int64_t amp;     // wave amplitude: 2 design pixels
    int64_t band;    // wave thickness: 1.5 design pixels
};

// num/den design pixels in sample units at this size, rounded to nearest.
int64_t design(int size, int64_t num, int64_t den = 1) {
    int64_t n = num * kSub * size, d = den * kDesign;
    return (n + d / 2) / d;
}

Geometry geometry(int size) {
    Geometry g{};
    g.scale = static_cast<int64_t>(size) * kSub;
    g.lo = kSub / 2;
    g.hi = g.scale - kSub / 2;
    g.corner = design(size, 7);
    g.centre = g.scale / 2;
    g.disc = design(size, 9);
    g.wave_y = g.scale / 2 + design(size, 2);
    g.half = design(size, 9);
    g.amp = design(size, 2);
    g.band = design(size, 3, 2);
    return g;
}

bool in_square(const Geometry& g, int64_t x, int64_t y) {
    if (x < g.lo || x >= g.hi || y < g.lo || y >= g.hi) return false;
    int64_t r = g.corner;
    int64_t cx = x < g.lo + r ? g.lo + r : x >= g.hi - r ? g.hi - r : x;
    int64_t cy = y < g.lo + r ? g.lo + r : y >= g.hi - r ? g.hi - r : y;
    return sq(x - cx) + sq(y - cy) <= sq(r);
}

bool in_disc(const Geometry& g, int64_t x, int64_t y) {
    return sq(x - g.centre) + sq(y - g.centre) <= sq(g.disc);
}

// A band around y = wave_y + s(x), s a piecewise parabola: one arch up, one down.
bool in_wave(const Geometry& g, int64_t x, int64_t y) {
    int64_t t = x - (g.centre - g.half);
    if (t < 0 || t > 2 * g.half) return false;
    int64_t s;
    if (t <= g.half) s = -4 * g.amp * t * (g.half - t) / sq(g.half);
    else s = 4 * g.amp * (t - g.half) * (2 * g.half - t) / sq(g.half);
    int64_t d = y - (g.wave_y + s);
    return d >= -g.band / 2 && d <= g.band / 2;
}

// RGBA, not premultiplied, rows top to bottom; fully transparent pixels are zero.
std::vector<uint8_t> draw(int size) {
    const Geometry g = geometry(size);
    std::vector<uint8_t> px(static_cast<size_t>(size) * size * 4, 0);
    for (int py = 0; py < size; ++py) {
        for (int pxl = 0; pxl < size; ++pxl) {
            int cover = 0, light = 0;
            for (int sy = 0; sy < kSub; ++sy) {
                for (int sx = 0; sx < kSub; ++sx) {
                    int64_t x = static_cast<int64_t>(pxl) * kSub + sx, y = static_cast<int64_t>(py) * kSub + sy;
                    if (!in_square(g, x, y)) continue;
                    ++cover;
                    if (in_disc(g, x, y) && !in_wave(g, x, y)) ++light;
                }
            }
            if (cover == 0) continue;
            size_t i = (static_cast<size_t>(py) * size + pxl) * 4;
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

bool matches_window_icon() {
    const config::DefaultWindowIcon& icon = config::default_window_icon();
    if (icon.width != kDesign || icon.height != kDesign) {
        std::fprintf(stderr, "icon: the window icon is %dx%d, the drawing expects %dx%d\n", icon.width,
                     icon.height, kDesign, kDesign);
        return false;
    }
    std::vector<uint8_t> px = draw(kDesign);
    if (px.size() != icon.rgba.size()) {
        std::fprintf(stderr, "icon: the window icon has %zu bytes, the drawing %zu\n", icon.rgba.size(), px.size());
        return false;
    }
    for (size_t i = 0; i < px.size(); ++i) {
        if (px[i] != icon.rgba[i]) {
            size_t p = i / 4;
            std::fprintf(stderr,
                         "icon: the drawing differs from the window icon at pixel (%zu, %zu), channel %zu: %d vs %d\n",
                         p % kDesign, p / kDesign, i % 4, px[i], icon.rgba[i]);
            return false;
        }
    }
    return true;
}

bool write_png(const std::filesystem::path& file, int size) {
    std::vector<uint8_t> px = draw(size);
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(px.data(), GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4,
                                                 nullptr, nullptr);
    GError* error = nullptr;
    gboolean ok = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, "compression", "9", nullptr);
    g_object_unref(pixbuf);
    if (!ok) {
        std::fprintf(stderr, "icon: cannot write %s: %s\n", file.c_str(), error ? error->message : "unknown error");
        if (error) g_error_free(error);
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && std::string(argv[1]) == "--check") return matches_window_icon() ? 0 : 1;
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR SIZE... | --check\n", argv[0]);
        return 2;
    }
    std::filesystem::path out = argv[1];
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        long size = std::strtol(argv[i], &end, 10);
        if (end == argv[i] || *end != '\0' || size < 1 || size > 1024) {
            std::fprintf(stderr, "icon: bad size '%s'\n", argv[i]);
            return 2;
        }
        if (size == kDesign && !matches_window_icon()) return 1;
        std::string dim = std::to_string(size) + "x" + std::to_string(size);
        std::filesystem::path dir = out / dim / "apps";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        if (ec) {
            std::fprintf(stderr, "icon: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
            return 1;
        }
        if (!write_png(dir / (std::string(kIconName) + ".png"), static_cast<int>(size))) return 1;
    }
    return 0;
}
