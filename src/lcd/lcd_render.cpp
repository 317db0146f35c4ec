// Drawing the emulated LCD into the window's frame buffer: the SC-55 layout
// (front-panel picture, 34 character cells, two letter icons and the 16 x 16
// block matrix) and the JV-880 layout (two plain lines of 24 characters with
// a cursor).
#include <algorithm>
#include <cstring>

#include "machine/emulator.h"
#include "lcd/picture.h"

namespace {

constexpr int kFramePixels = kFrameStride * kFrameStride;

constexpr uint32_t kJv880Background = 0xFF03BE51;

// SC-55 layout: the character cells as (row y, column x, DDRAM index).
struct Cell {
    int16_t y, x;
    uint8_t index;
};

constexpr auto make_sc55_cells() {
    struct Table {
        Cell cells[19 + 3 * 6];
    } t{};
    int n = 0;
    // Top line: three cells, then sixteen.
    t.cells[n++] = {11, 34, 0x00};
    t.cells[n++] = {11, 69, 0x01};
    t.cells[n++] = {11, 104, 0x02};
    for (int j = 0; j < 16; ++j)
        t.cells[n++] = {11, static_cast<int16_t>(153 + 35 * j), static_cast<uint8_t>(0x03 + j)};
    // Three lower lines of two groups of three cells.
    constexpr int16_t xs[6] = {34, 69, 104, 153, 188, 223};
    constexpr uint8_t rows[3][6] = {
        {0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D},
        {0x31, 0x32, 0x33, 0x2E, 0x2F, 0x30},
        {0x34, 0x35, 0x36, 0x37, 0x38, 0x39},
    };
    constexpr int16_t ys[3] = {75, 139, 203};
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 6; ++k) t.cells[n++] = {ys[r], xs[k], rows[r][k]};
    return t;
}
constexpr auto kSc55Cells = make_sc55_cells();

constexpr int kIconX = 264, kIconLY = 70, kIconRY = 232;
constexpr uint8_t kIconIndex = 0x3A;  // DDRAM byte whose glyph's row 0, bit 0 lights the icons

constexpr int kMatrixX = 293, kMatrixY = 71, kMatrixHalfStep = 88;
constexpr int kMatrixBlockW = 24, kMatrixBlockH = 9, kMatrixPitchX = 26, kMatrixPitchY = 11;

inline uint8_t glyph_row(const LcdController& lcd, uint8_t code, int row) {
    if (code < 16) return lcd.cgram[(code & 7) * 8 + row];
    return lcd_font[(code - 16) * 10 + row];
}

inline void fill_block(uint32_t* frame, int x, int y, int w, int h, uint32_t color) {
    uint32_t* p = frame + y * kFrameStride + x;
    for (int j = 0; j < h; ++j, p += kFrameStride) std::fill_n(p, w, color);
}

void render_jv880(LcdPicture& w, const LcdController& lcd) {
    uint32_t* frame = w.frame.get();
    for (int y = 0; y < w.height; ++y) std::fill_n(frame + y * kFrameStride, w.width, kJv880Background);
    for (int k = 0; k < 24; ++k) {
        lcd_draw_glyph(w, lcd, 4, 4 + 34 * k, lcd.ddram[k]);
        lcd_draw_glyph(w, lcd, 54, 4 + 34 * k, lcd.ddram[0x28 + k]);
    }
    const unsigned addr = lcd.ddram_address;
    const unsigned column = addr & 0x3F;
    if (addr <= 0x7F && column <= 23 && lcd.cursor_on) {
        const int y0 = addr >= 0x40 ? 54 : 4;
        const int x0 = 4 + 34 * static_cast<int>(column);
        for (int r = 0; r < 7; ++r) {
            const uint8_t bits = lcd_font[(0x5F - 16) * 10 + r];
            for (int d = 0; d < 5; ++d) {
                const uint32_t mask = (bits >> (4 - d)) & 1 ? w.lit_color : w.unlit_color;
                uint32_t* p = frame + (y0 + 6 * r) * kFrameStride + x0 + 6 * d;
                for (int j = 0; j < 5; ++j, p += kFrameStride)
                    for (int i = 0; i < 5; ++i) p[i] &= mask;
            }
        }
    }
}

void draw_icon(uint32_t* frame, const uint8_t (&icon)[12][11], int x, int y, uint32_t color) {
    for (int r = 0; r < 12; ++r)
        for (int c = 0; c < 11; ++c)
            if (icon[r][c]) frame[(y + r) * kFrameStride + x + c] = color;
}

void render_sc55(LcdPicture& w, const LcdController& lcd) {
    uint32_t* frame = w.frame.get();
    lcd_render_panel_only(w);
    for (const Cell& c : kSc55Cells.cells) lcd_draw_glyph(w, lcd, c.y, c.x, lcd.ddram[c.index]);

    const uint32_t icon_color = glyph_row(lcd, lcd.ddram[kIconIndex], 0) & 1 ? w.lit_color : w.unlit_color;
    draw_icon(frame, lcd_icon_l, kIconX, kIconLY, icon_color);
    draw_icon(frame, lcd_icon_r, kIconX, kIconRY, icon_color);

    for (int h = 0; h < 2; ++h) {
        const int y0 = kMatrixY + kMatrixHalfStep * h;
        for (int k = 0; k < 4; ++k) {
            const uint8_t code = lcd.ddram[0x14 + 0x28 * h + k];
            const int dots = k < 3 ? 5 : 1;  // the fourth character gives only its leftmost column
            for (int r = 0; r < 8; ++r) {
                const uint8_t bits = glyph_row(lcd, code, r);
                for (int m = 0; m < dots; ++m) {
                    const int n = 5 * k + m;
                    const uint32_t color = (bits >> (4 - m)) & 1 ? w.lit_color : w.unlit_color;
                    fill_block(frame, kMatrixX + kMatrixPitchX * n, y0 + kMatrixPitchY * r, kMatrixBlockW,
                               kMatrixBlockH, color);
                }
            }
        }
    }
}

}  // namespace

bool lcd_model_has_lcd(const ModelFlags& flags) { return !(flags.st || flags.cm300 || flags.scb55); }

void lcd_window_configure(LcdPicture& w, const ModelFlags& flags) {
    w.background = std::make_unique<uint32_t[]>(size_t{kBackgroundWidth} * kBackgroundHeight);
    w.frame = std::make_unique<uint32_t[]>(kFramePixels);
    w.jv880 = flags.jv880;
    w.has_lcd = lcd_model_has_lcd(flags);
    if (flags.jv880) {
        w.width = kJv880PictureWidth;
        w.height = kJv880PictureHeight;
        w.lit_color = 0x000000;
        w.unlit_color = 0x78B500;
    } else {
        w.width = kBackgroundWidth;
        w.height = kBackgroundHeight;
        w.lit_color = 0x000000;
        w.unlit_color = 0x0050C8;
    }
}

size_t lcd_background_load(LcdPicture& w, std::FILE* file) {
    uint8_t buffer[4096];
    size_t total = 0;
    uint32_t* out = w.background.get();
    while (total < kBackgroundBytes) {
        const size_t want = std::min(sizeof buffer, kBackgroundBytes - total);
        const size_t got = std::fread(buffer, 1, want, file);
        if (got == 0) break;
        // Pixels are stored little-endian, R first; assemble them so the
        // result does not depend on the host's byte order. A partial last
        // pixel keeps its missing bytes zero.
        for (size_t i = 0; i < got; ++i) {
            const size_t at = total + i;
            uint32_t& px = out[at / 4];
            const unsigned shift = 8 * (at % 4);
            px = (px & ~(0xFFu << shift)) | (uint32_t{buffer[i]} << shift);
        }
        total += got;
    }
    return total;
}

void lcd_draw_glyph(LcdPicture& w, const LcdController& lcd, int y, int x, uint8_t code) {
    uint32_t* frame = w.frame.get();
    for (int r = 0; r < 7; ++r) {
        const uint8_t bits = glyph_row(lcd, code, r);
        for (int d = 0; d < 5; ++d)
            fill_block(frame, x + 6 * d, y + 6 * r, 5, 5,
                       (bits >> (4 - d)) & 1 ? w.lit_color : w.unlit_color);
    }
}

void lcd_render_frame(LcdPicture& w, const Emulator& emu) {
    if (w.jv880) {
        render_jv880(w, emu.lcd);  // the JV-880 layout ignores lcd_enabled
    } else if (!emu.board.lcd_enabled) {
        std::memset(w.frame.get(), 0, sizeof(uint32_t) * kFramePixels);
    } else {
        render_sc55(w, emu.lcd);
    }
}

void lcd_render_panel_only(LcdPicture& w) {
    uint32_t* frame = w.frame.get();
    const uint32_t* bg = w.background.get();
    for (int y = 0; y < kBackgroundHeight; ++y)
        std::memcpy(frame + y * kFrameStride, bg + y * kBackgroundWidth, sizeof(uint32_t) * kBackgroundWidth);
}

std::vector<std::string> lcd_text_lines(const LcdController& lcd, const ModelFlags& flags) {
    std::vector<std::string> lines;
    if (!lcd_model_has_lcd(flags)) return lines;
    if (flags.jv880) {
        lines.emplace_back(reinterpret_cast<const char*>(lcd.ddram), 24);
        lines.emplace_back(reinterpret_cast<const char*>(lcd.ddram + 0x28), 24);
        return lines;
    }
    // The cells in the order the panel shows them: the top line, then the
    // three lower lines of two groups of three.
    lines.resize(4);
    int n = 0;
    for (const Cell& c : kSc55Cells.cells) lines[n < 19 ? 0 : 1 + (n - 19) / 6].push_back(char(lcd.ddram[c.index])), ++n;
    return lines;
}
