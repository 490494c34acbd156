#pragma once
// The application's default window icon: 32 x 32 pixels, RGBA, 8 bits a
// channel, rows from top to bottom, 4096 bytes. A rounded square in deep
// violet (transparent corners, soft rim) with a light marble-and-wave emblem.
//
//   const config::DefaultWindowIcon& icon = config::default_window_icon();
//   gdk_pixbuf_new_from_data(icon.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, 32, 32, 32 * 4, ...);

#include <cstdint>
#include <span>
#include <vector>

namespace config {

struct DefaultWindowIcon {
    int width = 32;
    int height = 32;
    std::span<const uint8_t> rgba;   // static data of the program, not copied
};

const DefaultWindowIcon& default_window_icon();

// The same picture drawn at `size` x `size` pixels (RGBA, not premultiplied),
// for the icon theme's sizes; at 32 it is the window icon.
std::vector<uint8_t> draw_icon(int size);

}  // namespace config
