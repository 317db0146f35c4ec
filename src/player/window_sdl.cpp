// The LCD window through SDL2: a window, a renderer and a streaming texture
// that shows the frame buffer, and the window's events.
#include <SDL.h>

#include <cstdio>

#include "machine/emulator.h"
#include "player/keys.h"
#include "player/window.h"

static_assert(SDL_PIXELFORMAT_BGR888 == kPixelFormatBGR888);
static_assert(SDL_QUIT == 0x100 && SDL_KEYDOWN == 0x300 && SDL_KEYUP == 0x301);

void lcd_window_open(LcdWindow& w, const std::string& title, const std::string& back_path) {
    if (w.window_ready) return;
    w.quit_requested = 0;
    // Failures are silent: the program runs on without a window. A window
    // whose events are never read would stay on screen, black and deaf to its
    // close button, so whatever was created before the failure is released.
    w.window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED,
                                static_cast<int>(w.picture.width), static_cast<int>(w.picture.height), SDL_WINDOW_SHOWN);
    if (!w.window) return;
    w.renderer = SDL_CreateRenderer(w.window, -1, 0);
    if (w.renderer)
        w.texture = SDL_CreateTexture(w.renderer, SDL_PIXELFORMAT_BGR888, SDL_TEXTUREACCESS_STREAMING,
                                      static_cast<int>(w.picture.width), static_cast<int>(w.picture.height));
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
    lcd_background_load(w.picture, file);
    std::fclose(file);
    if (!w.picture.has_lcd) {
        // Nothing of the emulated machine is ever drawn on these models: the
        // window shows the bare front panel, prepared once.
        lcd_render_panel_only(w.picture);
        SDL_UpdateTexture(w.texture, nullptr, w.picture.frame.get(), kFrameStride * 4);
    }
    w.window_ready = 1;
}

void lcd_render(LcdWindow& w, const Emulator& emu, orvale_live* live) {
    orvale_live_lock(live);
    lcd_render_frame(w.picture, emu);
    orvale_live_unlock(live);
    SDL_UpdateTexture(w.texture, nullptr, w.picture.frame.get(), kFrameStride * 4);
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
