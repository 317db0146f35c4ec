// The live player's LCD window: the LCD's picture shown through SDL2.
//
// Threading: everything here runs on the main (window) thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <orvale/live.h>
#include <orvale/sc55.h>

struct SDL_Window;
struct SDL_Renderer;
struct SDL_Texture;

struct LcdWindow {
    int width = 0, height = 0;        // the unit's panel picture
    bool has_lcd = false;             // false on the models whose window shows the bare panel
    std::vector<uint8_t> background;  // back.data's pixels, R, G, B, A bytes (rest zero when short)
    std::vector<uint8_t> pixels;      // the picture shown, R, G, B, A bytes
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    uint32_t window_ready = 0;   // window, renderer, texture and background all set up
    uint8_t quit_requested = 0;  // set by the close request (or a termination signal)
};

// Takes the picture's size and kind from the unit. Called once at start-up,
// before the work thread runs.
void lcd_window_configure(LcdWindow& w, orvale_unit* unit);

// Creates window, renderer and texture and reads back.data from back_path.
// Any failure is silent, leaves window_ready clear and releases whatever was
// created, so no dead window stays on screen.
// The first picture is drawn here (so that drawing allocates nothing later);
// the unit must not be running yet.
void lcd_window_open(LcdWindow& w, orvale_unit* unit, const std::string& title, const std::string& back_path);

// Draws the LCD holding the runner's machine lock (between two rendered
// blocks), then updates the texture and presents it.
void lcd_render(LcdWindow& w, orvale_unit* unit, orvale_live* live);

// Presents the bare front panel (models without an LCD).
void lcd_present_panel(LcdWindow& w);

// Takes every pending window event: close requests set quit_requested, keys
// press and release the unit's buttons (player/keys.h); the JV-880's cause
// buttons are pressed holding the runner's machine lock, on every key-down,
// auto-repeat included.
void window_poll_events(LcdWindow& w, orvale_unit* unit, orvale_live* live);
