// The LCD window through SDL2: a window, a renderer and a streaming texture
// that shows the frame buffer, and the window's events.
#include <SDL.h>

#include <algorithm>
#include <cstdio>

#include "player/keys.h"
#include "player/window.h"

// The texture takes the unit's R, G, B, A bytes as they are: BGR888 keeps a
// pixel in a 32-bit word 0x??BBGGRR, which on little-endian hosts lies in
// memory as R, G, B and a byte it ignores.
static_assert(SDL_BYTEORDER == SDL_LIL_ENDIAN);

namespace {
constexpr size_t kBackDataBytes = 741 * 268 * 4;  // back.data: the SC-55 panel's pixels
}

void lcd_window_configure(LcdWindow& w, orvale_unit* unit) {
    w.width = orvale_unit_lcd_width(unit);
    w.height = orvale_unit_lcd_height(unit);
    w.has_lcd = orvale_unit_has_text_lcd(unit) == 1;
    const size_t bytes = size_t(w.width) * size_t(w.height) * 4;
    w.background.assign(std::max(bytes, kBackDataBytes), 0);
    w.pixels.assign(bytes, 0);
}
static_assert(SDL_QUIT == 0x100 && SDL_KEYDOWN == 0x300 && SDL_KEYUP == 0x301);

void lcd_window_open(LcdWindow& w, orvale_unit* unit, const std::string& title, const std::string& back_path) {
    if (w.window_ready) return;
    w.quit_requested = 0;
    // Failures are silent: the program runs on without a window. A window
    // whose events are never read would stay on screen, black and deaf to its
    // close button, so whatever was created before the failure is released.
    w.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                w.width, w.height, SDL_WINDOW_SHOWN);
    if (!w.window) return;
    w.renderer = SDL_CreateRenderer(w.window, -1, 0);
    if (w.renderer)
        w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_BGR888, SDL_TEXTUREACCESS_STREAMING,
                                      w.width, w.height);
    std::FILE* file = w.texture ? std::fopen(back_path.c_str(), "rb") : nullptr;
    if (!file) {
        if (w.texture) SDL_DestroyTexture(w.texture);
        if (w.renderer) SDL_DestroyRenderer(w.renderer);
        SDL_DestroyWindow(w.window);
        w.texture = nullptr;
        w.renderer = nullptr;
        w.window = nullptr;
        return;
    }
    // Up to back.data's size; a shorter file leaves the rest of the background zero.
    size_t got = 0;
    while (got < kBackDataBytes) {
        const size_t n = std::fread(w.background.data() + got, 1, kBackDataBytes - got, file);
        if (n == 0) break;
        got += n;
    }
    std::fclose(file);
    // The first picture; on the models without an LCD it is the bare front
    // panel, and nothing of the emulated machine is ever drawn over it.
    if (orvale_unit_lcd_picture(unit, w.pixels.data(), w.background.data()) != ORVALE_OK) {
        SDL_DestroyTexture(w.texture);
        SDL_DestroyRenderer(w.renderer);
        SDL_DestroyWindow(w.window);
        w.texture = nullptr;
        w.renderer = nullptr;
        w.window = nullptr;
        return;
    }
    SDL_UpdateTexture(w.texture, nullptr, w.pixels.data(), w.width * 4);
    w.window_ready = 1;
}

void lcd_render(LcdWindow& w, orvale_unit* unit, orvale_live* live) {
    orvale_live_lock(live);
    const orvale_status drawn = orvale_unit_lcd_picture(unit, w.pixels.data(), w.background.data());
    orvale_live_unlock(live);
    if (drawn != ORVALE_OK) return;  // the buffers were made at open: not expected
    SDL_UpdateTexture(w.texture, nullptr, w.pixels.data(), w.width * 4);
    SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
    SDL_RenderPresent(w.renderer);
}

void lcd_present_panel(LcdWindow& w) {
    SDL_RenderCopy(w.renderer, w.texture, nullptr, nullptr);
    SDL_RenderPresent(w.renderer);
}

void window_poll_events(LcdWindow& w, orvale_unit* unit, orvale_live* live) {
    const int model = orvale_unit_model(unit);
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
            case SDL_QUIT:
                w.quit_requested = 1;
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                const int button = player_button_for_key(model, static_cast<uint16_t>(event.key.keysym.scancode));
                if (button < 0) break;
                const bool down = event.type == SDL_KEYDOWN, repeat = event.key.repeat != 0;
                if (orvale_button_is_cause(model, button) == 1) {
                    // On every key-down, auto-repeat included, between two blocks of the machine.
                    if (!down) break;
                    orvale_live_lock(live);
                    orvale_unit_button(unit, button, repeat ? ORVALE_BUTTON_REPEAT : ORVALE_BUTTON_PRESS);
                    orvale_live_unlock(live);
                } else if (!repeat) {
                    orvale_unit_button(unit, button, down ? ORVALE_BUTTON_PRESS : ORVALE_BUTTON_RELEASE);
                }
                break;
            }
            default:
                break;
        }
    }
}
