// The LCD's picture: the front-panel picture and the frame buffer the LCD is
// drawn into, as plain pixels. The live player's window shows this buffer;
// the library hands it out as RGBA.
//
// Threading: lcd_render_frame reads the LCD controller and lcd_enabled, so it
// runs on the thread that owns the unit, or with the work mutex held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "machine/rom.h"

struct Emulator;
struct LcdController;

// back.data: 741 x 268 pixels, rows from the top, 4 bytes per pixel (R, G, B, X).
inline constexpr int kBackgroundWidth = 741;
inline constexpr int kBackgroundHeight = 268;
inline constexpr size_t kBackgroundBytes = size_t{kBackgroundWidth} * kBackgroundHeight * 4;  // 794352
inline constexpr int kFrameStride = 1024;
// The JV-880's picture: its two lines of 24 characters, without a panel.
inline constexpr int kJv880PictureWidth = 820;
inline constexpr int kJv880PictureHeight = 100;  // frame buffer: 1024 x 1024 pixels, 4096 bytes per row

// Pixels are 0xXXBBGGRR (red in bits 0-7), the media library's BGR888 format.
inline constexpr uint32_t kPixelFormatBGR888 = 0x16561804;

// The built-in character generator for codes 0x10-0xFF: 10 row bytes per code,
// top row first, bit 4 the leftmost dot. Codes 0x00-0x0F come from CGRAM.
extern const uint8_t lcd_font[240 * 10];

// The two letter icons of the SC-55 layout, 12 rows x 11 columns, non-zero = drawn.
extern const uint8_t lcd_icon_l[12][11];
extern const uint8_t lcd_icon_r[12][11];

struct LcdPicture {
    std::unique_ptr<uint32_t[]> background;  // 741 x 268, row-major
    std::unique_ptr<uint32_t[]> frame;       // 1024 x 1024, row-major; top-left width x height shown
    int64_t width = kBackgroundWidth;
    int64_t height = kBackgroundHeight;
    uint32_t lit_color = 0x000000;
    uint32_t unlit_color = 0x0050C8;
    bool jv880 = false;          // JV-880 layout instead of the SC-55 layout
    bool has_lcd = true;         // false on the models whose window shows no LCD
};

// Models without an LCD (SC-55st, CM-300/SCC-1, SCB-55, RLP-3237).
bool lcd_model_has_lcd(const ModelFlags& flags);

// Allocates the zeroed picture buffers and fixes the geometry, colours and
// layout for the model. Called once at start-up, before the window is opened.
void lcd_window_configure(LcdPicture& w, const ModelFlags& flags);

// Reads up to 794352 bytes of back.data; a shorter file leaves the rest of
// the background zero. Returns the number of bytes read.
size_t lcd_background_load(LcdPicture& w, std::FILE* file);

// One 5 x 7 character cell with its top-left dot at pixel column x, row y.
void lcd_draw_glyph(LcdPicture& w, const LcdController& lcd, int y, int x, uint8_t code);

// Rebuilds the whole picture from the emulated LCD (the caller holds the work mutex).
void lcd_render_frame(LcdPicture& w, const Emulator& emu);

// The picture shown by models without an LCD: the bare front panel.
void lcd_render_panel_only(LcdPicture& w);

// The characters the LCD shows, one string per line as the panel lays them
// out: the SC-55 panel's line of 19 cells and three lines of 6, or the
// JV-880's two lines of 24. Empty on models without an LCD.
std::vector<std::string> lcd_text_lines(const LcdController& lcd, const ModelFlags& flags);
