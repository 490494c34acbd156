// Renders the application icon as PNG files for the desktop's icon theme:
//
//   marblecove_icon_render OUT_DIR SIZE...   writes OUT_DIR/<n>x<n>/apps/<id>.png
//
// The drawing is the window icon's own (config::draw_icon), at each size.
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

// Draws the icon and saves it as one square PNG; a failure is printed here, so the caller only has
// to stop.
bool write_png(const std::filesystem::path& file, int size) {
    std::vector<uint8_t> px = config::draw_icon(size);
    // The pixbuf borrows the pixels (no free function is given), so px must outlive it. Four bytes
    // a pixel make a row of size * 4: 192 bytes at size 48.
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
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s OUT_DIR SIZE...\n", argv[0]);
        return 2;
    }
    std::filesystem::path out = argv[1];
    // Sizes are handled in order, so files written before a bad size stay on disk.
    for (int i = 2; i < argc; ++i) {
        char* end = nullptr;
        long size = std::strtol(argv[i], &end, 10);
        // The end pointer rejects an argument without digits and one with a tail such as "48px";
        // the upper bound also catches numbers too large for long.
        if (end == argv[i] || *end != '\0' || size < 1 || size > 1024) {
            std::fprintf(stderr, "icon: bad size '%s'\n", argv[i]);
            return 2;
        }
        std::string dim = std::to_string(size) + "x" + std::to_string(size);
        std::filesystem::path dir = out / dim / "apps";
        std::error_code ec;
        std::filesystem::create_directories(dir, ec);
        // The error code is tested, not the return value, which is false for a folder that already
        // exists.
        if (ec) {
            std::fprintf(stderr, "icon: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
            return 1;
        }
        if (!write_png(dir / (std::string(kIconName) + ".png"), static_cast<int>(size))) return 1;
    }
    return 0;
}
