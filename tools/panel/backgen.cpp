// orvale-backgen: draws the front-panel picture the LCD window shows behind
// the emulated display and writes it as back.data (741 x 268 pixels, 4 bytes
// per pixel in the order R, G, B, X, rows from the top, no header).
//
// The design: a dark brushed panel, a bevelled black bezel, and inside it a
// backlit amber glass that shows between the LCD's dots, with faint printed
// rules that set the parameter cells, the icons and the block matrix apart.
// Everything is computed here; the only input is the LCD's own character
// generator, used for the small wordmark under the bezel.
//
// Usage: orvale-backgen OUTPUT
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "lcd/picture.h"

namespace {

constexpr int W = kBackgroundWidth;
constexpr int H = kBackgroundHeight;

struct Rgb {
    int r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) {
    return {static_cast<int>(std::lround(a.r + (b.r - a.r) * t)),
            static_cast<int>(std::lround(a.g + (b.g - a.g) * t)),
            static_cast<int>(std::lround(a.b + (b.b - a.b) * t))};
}

// A small integer hash for the panel's brushed grain: deterministic, no RNG state.
uint32_t hash(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7FEB352Du;
    x ^= x >> 15;
    x *= 0x846CA68Bu;
    x ^= x >> 16;
    return x;
}

class Canvas {
   public:
    Canvas() : px_(static_cast<size_t>(W) * H) {}
    void set(int x, int y, Rgb c) {
        if (x < 0 || y < 0 || x >= W || y >= H) return;
        px_[static_cast<size_t>(y) * W + x] = c;
    }
    Rgb get(int x, int y) const { return px_[static_cast<size_t>(y) * W + x]; }
    void rect(int x0, int y0, int x1, int y1, Rgb c) {  // inclusive corners
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x) set(x, y, c);
    }
    bool write(const char* path) const {
        std::FILE* f = std::fopen(path, "wb");
        if (!f) return false;
        std::vector<uint8_t> bytes;
        bytes.reserve(px_.size() * 4);
        for (const Rgb& c : px_) {
            bytes.push_back(static_cast<uint8_t>(std::clamp(c.r, 0, 255)));
            bytes.push_back(static_cast<uint8_t>(std::clamp(c.g, 0, 255)));
            bytes.push_back(static_cast<uint8_t>(std::clamp(c.b, 0, 255)));
            bytes.push_back(0xFF);
        }
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        return std::fclose(f) == 0 && ok;
    }

   private:
    std::vector<Rgb> px_;
};

// The bezel's outer edge and the glass inside it (inclusive). The LCD's
// cells span x 34-707 and y 11-245; the glass leaves a margin around them.
constexpr int kBezelX0 = 17, kBezelY0 = 0, kBezelX1 = 723, kBezelY1 = 256;
constexpr int kGlassX0 = 24, kGlassY0 = 4, kGlassX1 = 716, kGlassY1 = 251;

void draw_panel(Canvas& c) {
    const Rgb top{46, 48, 53}, bottom{27, 28, 31};
    for (int y = 0; y < H; ++y) {
        const Rgb row = mix(top, bottom, static_cast<double>(y) / (H - 1));
        for (int x = 0; x < W; ++x) {
            // Horizontal brushing: grain that changes slowly along x and fast along y.
            const int grain =
                static_cast<int>(hash(static_cast<uint32_t>(y) * 131u + static_cast<uint32_t>(x / 7)) % 7) -
                3;
            c.set(x, y, {row.r + grain, row.g + grain, row.b + grain});
        }
    }
}

void draw_bezel(Canvas& c) {
    // Two-pixel bevel: light on the top and left, dark on the bottom and right.
    const Rgb light{88, 92, 99}, dark{10, 10, 12}, bezel{14, 14, 16};
    c.rect(kBezelX0, kBezelY0, kBezelX1, kBezelY1, bezel);
    for (int i = 0; i < 2; ++i) {
        c.rect(kBezelX0 + i, kBezelY0 + i, kBezelX1 - i, kBezelY0 + i, light);
        c.rect(kBezelX0 + i, kBezelY0 + i, kBezelX0 + i, kBezelY1 - i, light);
        c.rect(kBezelX0 + i, kBezelY1 - i, kBezelX1 - i, kBezelY1 - i, dark);
        c.rect(kBezelX1 - i, kBezelY0 + i, kBezelX1 - i, kBezelY1 - i, dark);
    }
    // The inner lip casts a thin shadow on the glass's top and left edge.
    c.rect(kGlassX0 - 1, kGlassY0 - 1, kGlassX1 + 1, kGlassY1 + 1, {4, 4, 5});
}

void draw_glass(Canvas& c) {
    // Amber backlight, brightest in the middle and falling off towards the
    // edges; a little darker than the unlit dots so the dot grid shows.
    const Rgb centre{186, 74, 6}, edge{132, 46, 2};
    const double cx = (kGlassX0 + kGlassX1) / 2.0, cy = (kGlassY0 + kGlassY1) / 2.0;
    const double rx = (kGlassX1 - kGlassX0) / 2.0, ry = (kGlassY1 - kGlassY0) / 2.0;
    for (int y = kGlassY0; y <= kGlassY1; ++y)
        for (int x = kGlassX0; x <= kGlassX1; ++x) {
            const double dx = (x - cx) / rx, dy = (y - cy) / ry;
            const double d = std::min(1.0, std::sqrt(dx * dx * 0.7 + dy * dy * 0.9));
            c.set(x, y, mix(centre, edge, d * d));
        }
    // Top and left shadow of the bezel's lip.
    for (int i = 0; i < 3; ++i) {
        const double t = 0.45 - 0.15 * i;
        for (int x = kGlassX0; x <= kGlassX1; ++x)
            c.set(x, kGlassY0 + i, mix(c.get(x, kGlassY0 + i), {0, 0, 0}, t));
        for (int y = kGlassY0; y <= kGlassY1; ++y)
            c.set(kGlassX0 + i, y, mix(c.get(kGlassX0 + i, y), {0, 0, 0}, t));
    }
}

// Faint rules printed on the glass: under the top line, between the two
// groups of parameter cells, and between the cells and the icon column.
void draw_rules(Canvas& c) {
    auto darken = [&](int x, int y) { c.set(x, y, mix(c.get(x, y), {40, 10, 0}, 0.35)); };
    for (int x = 30; x <= 710; ++x) darken(x, 62);
    for (int y = 68; y <= 246; ++y) darken(143, y);
    for (int y = 68; y <= 246; ++y) darken(258, y);
    for (int y = 68; y <= 246; ++y) darken(283, y);
    for (int x = 30; x <= 252; ++x) {
        darken(x, 127);
        darken(x, 191);
    }
}

void draw_wordmark(Canvas& c) {
    const char text[] = "ORVALE SC-55";
    const int n = sizeof text - 1;
    const int x0 = kBezelX1 - 6 * n + 1, y0 = kBezelY1 + 4;
    const Rgb ink{150, 154, 162};
    for (int i = 0; i < n; ++i) {
        const int code = static_cast<unsigned char>(text[i]);
        for (int r = 0; r < 7; ++r) {
            const uint8_t bits = lcd_font[(code - 16) * 10 + r];
            for (int d = 0; d < 5; ++d)
                if ((bits >> (4 - d)) & 1) c.set(x0 + 6 * i + d, y0 + r, ink);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: orvale-backgen OUTPUT\n");
        return 2;
    }
    Canvas c;
    draw_panel(c);
    draw_bezel(c);
    draw_glass(c);
    draw_rules(c);
    draw_wordmark(c);
    if (!c.write(argv[1])) {
        std::fprintf(stderr, "orvale-backgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
