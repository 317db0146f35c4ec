// The LCD window: the front-panel picture, the frame buffer the LCD is drawn
// into, and the media-library handles that show it.
//
// The drawing itself (lcd_draw_glyph, lcd_render_frame) is plain code on the
// frame buffer; only the functions at the end, defined in window_sdl.cpp and
// used by the live player, touch the media library.
//
// Threading: everything here runs on the main (window) thread. lcd_render_frame
// reads the LCD controller and lcd_enabled, so its caller holds the work mutex.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "machine/rom.h"

struct Emulator;
struct LcdController;
struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;
struct SDL_mutex;

// back.data: 741 x 268 pixels, rows from the top, 4 bytes per pixel (R, G, B, X).
inline constexpr int kBackgroundWidth = 741;
inline constexpr int kBackgroundHeight = 268;
inline constexpr size_t kBackgroundBytes = size_t{kBackgroundWidth} * kBackgroundHeight * 4;  // 794352
inline constexpr int kFrameStride = 1024;  // frame buffer: 1024 x 1024 pixels, 4096 bytes per row

// Pixels are 0xXXBBGGRR (red in bits 0-7), the media library's BGR888 format.
inline constexpr uint32_t kPixelFormatBGR888 = 0x16561804;

// The built-in character generator for codes 0x10-0xFF: 10 row bytes per code,
// top row first, bit 4 the leftmost dot. Codes 0x00-0x0F come from CGRAM.
extern const uint8_t lcd_font[240 * 10];

// The two letter icons of the SC-55 layout, 12 rows x 11 columns, non-zero = drawn.
extern const uint8_t lcd_icon_l[12][11];
extern const uint8_t lcd_icon_r[12][11];

struct LcdWindow {
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    std::unique_ptr<uint32_t[]> background;  // 741 x 268, row-major
    std::unique_ptr<uint32_t[]> frame;       // 1024 x 1024, row-major; top-left width x height shown
    int64_t width = kBackgroundWidth;
    int64_t height = kBackgroundHeight;
    uint32_t lit_color = 0x000000;
    uint32_t unlit_color = 0x0050C8;
    bool jv880 = false;          // JV-880 layout instead of the SC-55 layout
    bool has_lcd = true;         // false on the models whose window shows no LCD
    uint32_t window_ready = 0;   // window, renderer, texture and background all set up
    uint8_t quit_requested = 0;  // set by the close request (or a termination signal)
};

// Models without an LCD (SC-55st, CM-300/SCC-1, SCB-55, RLP-3237).
bool lcd_model_has_lcd(const ModelFlags& flags);

// Allocates the zeroed picture buffers and fixes the geometry, colours and
// layout for the model. Called once at start-up, before the window is opened.
void lcd_window_configure(LcdWindow& w, const ModelFlags& flags);

// Reads up to 794352 bytes of back.data; a shorter file leaves the rest of
// the background zero. Returns the number of bytes read.
size_t lcd_background_load(LcdWindow& w, std::FILE* file);

// One 5 x 7 character cell with its top-left dot at pixel column x, row y.
void lcd_draw_glyph(LcdWindow& w, const LcdController& lcd, int y, int x, uint8_t code);

// Rebuilds the whole picture from the emulated LCD (the caller holds the work mutex).
void lcd_render_frame(LcdWindow& w, const Emulator& emu);

// The picture shown by models without an LCD: the bare front panel.
void lcd_render_panel_only(LcdWindow& w);

// ---------------------------------------------------------------------------
// Live program only (window_sdl.cpp).

// Creates window, renderer and texture and reads back.data from back_path.
// Any failure is silent, leaves window_ready clear and releases whatever was
// created, so no dead window stays on screen.
void lcd_window_open(LcdWindow& w, const std::string& title, const std::string& back_path);

// Draws the LCD under work_mutex, then updates the texture and presents it.
void lcd_render(LcdWindow& w, const Emulator& emu, SDL_mutex* work_mutex);

// Presents the bare front panel (models without an LCD).
void lcd_present_panel(LcdWindow& w);

// Takes every pending window event: close requests set quit_requested, keys
// update the button mask and, on the JV-880, post the front-panel causes
// under work_mutex.
void window_poll_events(LcdWindow& w, Emulator& emu, SDL_mutex* work_mutex);
