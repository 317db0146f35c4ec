// Drawing the LCD into the frame buffer: known display and character memory
// in, pixel blocks out, checked against the layout's geometry worked by hand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/emulator.h"
#include "lcd/picture.h"

namespace {

// Frame values the tests expect. The lit and unlit colours have a zero top byte and the JV-880
// background has 0xFF there, while bg_pixel puts 0x01 in it, so a panel pixel can't pass for a
// drawn one.
constexpr uint32_t kLit = 0x000000;
constexpr uint32_t kUnlit = 0x0050C8;
constexpr uint32_t kJvUnlit = 0x78B500;
constexpr uint32_t kJvBackground = 0xFF03BE51;

// A background that no LCD colour can be mistaken for.
uint32_t bg_pixel(int x, int y) { return 0x01000000u | static_cast<uint32_t>(y * kBackgroundWidth + x); }

// Glyphs written out by hand, '#' = lit dot.
const std::vector<std::string> kGlyphA = {".###.", "#...#", "#...#", "#...#", "#####", "#...#", "#...#"};
// A blank character still paints its 35 dots in the unlit colour. It does not leave the panel
// showing where the dots are.
const std::vector<std::string> kGlyphBlank = {".....", ".....", ".....", ".....", ".....", ".....", "....."};

// Holds one emulator and the picture it is drawn into. SetUp prepares the SC-55mk2 layout, and a
// test for another model calls configure again before it touches the LCD state, because that
// replaces the emulator.
class RenderTest : public ::testing::Test {
   protected:
    void SetUp() override { configure(RomSet::SC55mk2); }
    void configure(RomSet set) {
        emu = emu_create(set, roms);
        lcd_window_configure(w, emu->flags);
        // Each background pixel gets a value of its own, so a panel copied with a shift of even
        // one pixel fails the comparisons.
        for (int y = 0; y < kBackgroundHeight; ++y)
            for (int x = 0; x < kBackgroundWidth; ++x)
                w.background[y * kBackgroundWidth + x] = bg_pixel(x, y);
    }
    // Frame rows are kFrameStride apart whatever the picture's width, while background rows are
    // kBackgroundWidth apart.
    uint32_t px(int x, int y) const { return w.frame[y * kFrameStride + x]; }

    // Every pixel of the 29 x 41 cell: 5 x 5 dot blocks, one-pixel gaps showing `gap`.
    void expect_cell(int y, int x, const std::vector<std::string>& glyph, uint32_t lit, uint32_t unlit,
                     bool gaps_are_background, uint32_t gap_color, const std::string& what) {
        // Counts all wrong pixels but prints only the first five, so a misplaced cell does not
        // flood the log. The check after the loops gives the total.
        int bad = 0;
        // Seven dot rows of five pixels with six gaps make 7 * 6 - 1 = 41, and five columns make 5
        // * 6 - 1 = 29.
        for (int py = 0; py < 41; ++py)
            for (int pxl = 0; pxl < 29; ++pxl) {
                // Every sixth row and column is a gap: pixels 0-4 belong to dot 0, pixel 5 is the
                // gap, and dot 1 starts at pixel 6.
                const bool in_dot = py % 6 < 5 && pxl % 6 < 5;
                uint32_t want;
                if (in_dot)
                    want = glyph[py / 6][pxl / 6] == '#' ? lit : unlit;
                else
                    want = gaps_are_background ? bg_pixel(x + pxl, y + py) : gap_color;
                // The counter goes up only on a mismatch, because && skips its right side when the
                // pixel is correct.
                if (px(x + pxl, y + py) != want && bad++ < 5)
                    ADD_FAILURE() << what << ": pixel (" << x + pxl << ", " << y + py << ") is " << std::hex
                                  << px(x + pxl, y + py) << ", want " << want;
            }
        EXPECT_EQ(bad, 0) << what;
    }

    std::shared_ptr<RomImages> roms = std::make_shared<RomImages>();
    std::unique_ptr<Emulator> emu;
    LcdPicture w;
};

TEST_F(RenderTest, Sc55CellsDrawFontAndUserCharactersAtTheirPositions) {
    std::memset(emu->lcd.ddram, 0x20, sizeof emu->lcd.ddram);
    emu->lcd.ddram[0x00] = 0x41;  // top line, first cell
    emu->lcd.ddram[0x12] = 0x41;  // top line, last cell (j = 15)
    emu->lcd.ddram[0x31] = 0x08;  // third line, first cell: user character 0 (codes 8-15 repeat 0-7)
    emu->lcd.ddram[0x2E] = 0x41;  // third line, fourth cell
    // Bit 4 is the leftmost dot, so 0x0A (01010) draws as \".#.#.\". The cell shows seven rows, so
    // the eighth byte has no place in the expected glyph.
    const uint8_t user0[8] = {0x1F, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x1F, 0x00};
    std::memcpy(emu->lcd.cgram, user0, 8);
    lcd_render_frame(w, *emu);

    expect_cell(11, 34, kGlyphA, kLit, kUnlit, true, 0, "0x00");
    // Cells are 35 pixels apart, and address 0x03 + j sits at 153 + 35 * j. For 0x12, j is 15 and
    // x is 678.
    expect_cell(11, 153 + 35 * 15, kGlyphA, kLit, kUnlit, true, 0, "0x12");
    expect_cell(11, 69, kGlyphBlank, kLit, kUnlit, true, 0, "0x01 blank");
    expect_cell(139, 34, {"#####", "#...#", ".#.#.", "..#..", ".#.#.", "#...#", "#####"}, kLit, kUnlit, true,
                0, "0x31 user character");
    expect_cell(139, 153, kGlyphA, kLit, kUnlit, true, 0, "0x2E");
    expect_cell(203, 223, kGlyphBlank, kLit, kUnlit, true, 0, "0x39 blank");
    // Outside every cell the front panel shows through.
    EXPECT_EQ(px(0, 0), bg_pixel(0, 0));
    EXPECT_EQ(px(740, 267), bg_pixel(740, 267));
    // The first cell covers columns 34 to 62, so 33 and 63 are the panel pixels right beside it.
    EXPECT_EQ(px(33, 11), bg_pixel(33, 11));
    EXPECT_EQ(px(34 + 29, 11), bg_pixel(34 + 29, 11));
}

// The matrix has 16 columns, 3 * 5 + 1, in two halves of eight rows. The upper half reads DDRAM
// 0x14-0x17 and the lower half the same cells 0x28 further on, 0x3C-0x3F.
TEST_F(RenderTest, Sc55BlockMatrixUsesFiveColumnsOfThreeCharactersAndOneOfTheFourth) {
    emu->lcd.ddram[0x14] = 0x08;             // upper half, character 0: user character 0
    emu->lcd.ddram[0x17] = 0xFF;             // upper half, character 3: all rows 0x1F, only bit 4 is used
    emu->lcd.ddram[0x14 + 0x28 + 1] = 0x09;  // lower half, character 1: user character 1
    emu->lcd.cgram[0 * 8 + 3] = 0x10;        // char 0 row 3: leftmost dot -> matrix column 0
    emu->lcd.cgram[1 * 8 + 7] = 0x01;        // char 1 row 7: rightmost dot -> matrix column 9
    // The unused characters are set to blanks because a cell holding 0 would draw user character
    // 0, which now has a lit dot in row 3.
    emu->lcd.ddram[0x15] = emu->lcd.ddram[0x16] = 0x20;
    emu->lcd.ddram[0x3C] = emu->lcd.ddram[0x3E] = emu->lcd.ddram[0x3F] = 0x20;
    emu->lcd.ddram[0x3A] = 0x20;
    lcd_render_frame(w, *emu);

    auto block_is = [&](int n, int r, int half, uint32_t color) {
        // Blocks are 24 x 9 pixels with two-pixel gaps, hence steps of 26 and 11. The lower half
        // starts 8 * 11 = 88 further down, so column 9, row 7 of that half is at x = 527, y = 236.
        const int x = 293 + 26 * n, y = 71 + 88 * half + 11 * r;
        for (int j = 0; j < 9; ++j)
            for (int i = 0; i < 24; ++i)
                if (px(x + i, y + j) != color) return false;
        // The two-pixel gap to the right and the row below show the panel.
        return px(x + 24, y) == bg_pixel(x + 24, y) && px(x + 25, y) == bg_pixel(x + 25, y) &&
               px(x, y + 9) == bg_pixel(x, y + 9);
    };
    EXPECT_TRUE(block_is(0, 3, 0, kLit));
    // The neighbours must stay unlit, which shows that a single CGRAM bit lights a single block.
    EXPECT_TRUE(block_is(1, 3, 0, kUnlit));
    EXPECT_TRUE(block_is(0, 2, 0, kUnlit));
    // Character 3 gives only its bit 4, the matrix's column 15. Its other four lit columns must
    // not appear, as the check at column 16 below confirms.
    for (int r = 0; r < 8; ++r) EXPECT_TRUE(block_is(15, r, 0, kLit)) << r;
    EXPECT_TRUE(block_is(9, 7, 1, kLit));
    EXPECT_TRUE(block_is(8, 7, 1, kUnlit));
    EXPECT_TRUE(block_is(9, 6, 1, kUnlit));
    // Nothing is drawn right of column 15.
    EXPECT_EQ(px(293 + 26 * 16, 71), bg_pixel(293 + 26 * 16, 71));
}

TEST_F(RenderTest, Sc55IconsTakeTheirColourFromRowZeroBitZeroOfOneCharacter) {
    struct Case {
        uint8_t code;
        uint8_t cgram0;
        uint32_t want;
    };
    // Codes 0x7F and 0xFF come from the font, so cgram0 has no part in them. Code 0x00 reads user
    // character 0, where 0x1E sets every dot of the row except bit 0 and must still give unlit.
    const Case cases[] = {{0x7F, 0x00, kUnlit}, {0x00, 0x01, kLit}, {0x00, 0x1E, kUnlit}, {0xFF, 0x00, kLit}};
    for (const Case& c : cases) {
        emu->lcd.ddram[0x3A] = c.code;
        emu->lcd.cgram[0] = c.cgram0;
        lcd_render_frame(w, *emu);
        // The code is converted to int because a uint8_t would be printed as a character.
        SCOPED_TRACE(testing::Message() << "code " << int(c.code));
        EXPECT_EQ(px(264, 70), c.want);                               // L: top of the stem
        EXPECT_EQ(px(264 + 10, 70 + 11), c.want);                     // L: end of the foot
        EXPECT_EQ(px(264 + 5, 70), bg_pixel(264 + 5, 70));            // not part of the L
        EXPECT_EQ(px(264 + 8, 232), c.want);                          // R: end of the top bar
        EXPECT_EQ(px(264 + 10, 232 + 11), c.want);                    // R: end of the leg
        EXPECT_EQ(px(264 + 4, 232 + 3), bg_pixel(264 + 4, 232 + 3));  // inside the bowl
    }
}

TEST_F(RenderTest, DisabledLcdBlacksOutTheWholeFrame) {
    lcd_render_frame(w, *emu);  // leave a picture behind first
    // Proves the first frame was not black already; otherwise the zero count below would show
    // nothing.
    ASSERT_NE(px(0, 0), 0u);
    emu->board.lcd_enabled = false;
    lcd_render_frame(w, *emu);
    size_t nonzero = 0;
    // Covers the whole square buffer, so pixels outside the visible picture must be cleared too.
    for (int i = 0; i < kFrameStride * kFrameStride; ++i) nonzero += w.frame[i] != 0;
    EXPECT_EQ(nonzero, 0u);
}

TEST_F(RenderTest, Jv880LayoutDrawsTwoLinesAndTheCursorWhatever_lcd_enabledSays) {
    configure(RomSet::JV880);
    EXPECT_EQ(w.width, 820);
    EXPECT_EQ(w.height, 100);
    std::memset(emu->lcd.ddram, 0x20, sizeof emu->lcd.ddram);
    emu->lcd.ddram[0] = 0x41;
    emu->lcd.ddram[23] = 0x41;
    // The second line is stored from index 0x28, but the cursor below uses the controller's
    // address, where that line starts at 0x40. Index 0x28 + 5 and address 0x45 are therefore the
    // same cell.
    emu->lcd.ddram[0x28 + 7] = 0x41;
    emu->lcd.ddram[0x28 + 5] = 0x41;  // under the cursor
    emu->board.lcd_enabled = false;
    emu->lcd.cursor_on = 1;
    emu->lcd.ddram_address = 0x45;  // line 2, cell 5
    lcd_render_frame(w, *emu);

    // Cells are 34 pixels apart, and their gaps show the flat JV-880 background colour instead of
    // the panel picture.
    expect_cell(4, 4, kGlyphA, kLit, kJvUnlit, false, kJvBackground, "line 1 cell 0");
    expect_cell(4, 4 + 34 * 23, kGlyphA, kLit, kJvUnlit, false, kJvBackground, "line 1 cell 23");
    expect_cell(54, 4 + 34 * 7, kGlyphA, kLit, kJvUnlit, false, kJvBackground, "line 2 cell 7");
    // The underscore's bottom row turns black; the rest of the cell stays as drawn.
    expect_cell(54, 4 + 34 * 5, {".###.", "#...#", "#...#", "#...#", "#####", "#...#", "#####"}, kLit,
                kJvUnlit, false, kJvBackground, "cursor cell");
    expect_cell(54, 4 + 34 * 4, kGlyphBlank, kLit, kJvUnlit, false, kJvBackground, "next to the cursor");
    EXPECT_EQ(px(0, 0), kJvBackground);
    EXPECT_EQ(px(819, 99), kJvBackground);
}

TEST_F(RenderTest, Jv880CursorOnlyInTheTwentyFourVisibleColumns) {
    configure(RomSet::JV880);
    std::memset(emu->lcd.ddram, 0x20, sizeof emu->lcd.ddram);
    lcd_render_frame(w, *emu);
    // Keeps the 100 visible rows drawn without a cursor, as the reference for the comparisons
    // below.
    const std::vector<uint32_t> without(w.frame.get(), w.frame.get() + kFrameStride * 100);
    emu->lcd.cursor_on = 1;
    for (uint8_t addr : {uint8_t{0x18}, uint8_t{0x58}, uint8_t{0x3F}}) {
        emu->lcd.ddram_address = addr;
        lcd_render_frame(w, *emu);
        EXPECT_TRUE(std::equal(without.begin(), without.end(), w.frame.get())) << int(addr);
    }
    emu->lcd.ddram_address = 0x17;  // line 1, last cell
    lcd_render_frame(w, *emu);
    expect_cell(4, 4 + 34 * 23, {".....", ".....", ".....", ".....", ".....", ".....", "#####"}, kLit,
                kJvUnlit, false, kJvBackground, "cursor in cell 23");
    emu->lcd.cursor_on = 0;
    lcd_render_frame(w, *emu);
    // Each render redraws the cells, so a cursor that is switched off leaves no trace of its
    // underscore.
    EXPECT_TRUE(std::equal(without.begin(), without.end(), w.frame.get()));
}

TEST(LcdModels, WhichModelsShowAnLcd) {
    struct Case {
        RomSet set;
        bool has_lcd;
    };
    const Case cases[] = {{RomSet::SC55mk2, true},  {RomSet::SC55st, false}, {RomSet::SC55mk1, true},
                          {RomSet::CM300, false},   {RomSet::JV880, true},   {RomSet::SCB55, false},
                          {RomSet::RLP3237, false}, {RomSet::SC155, true},   {RomSet::SC155mk2, true}};
    for (const Case& c : cases) EXPECT_EQ(lcd_model_has_lcd(model_flags_for(c.set)), c.has_lcd) << int(c.set);
}

TEST(LcdBackground, ReadsUpToOnePictureAndLeavesTheRestZero) {
    LcdPicture w;
    lcd_window_configure(w, model_flags_for(RomSet::SC55mk2));
    // An empty file, one that ends in the middle of a pixel, an exact fit, and one with 100 bytes
    // too many.
    for (size_t bytes : {size_t{0}, size_t{10}, kBackgroundBytes, kBackgroundBytes + 100}) {
        std::FILE* f = std::tmpfile();
        ASSERT_NE(f, nullptr);
        // i * 7 alone repeats every 256 bytes; adding i / 256 makes neighbouring blocks differ, so
        // data read from the wrong offset shows up.
        for (size_t i = 0; i < bytes; ++i) std::fputc(static_cast<int>((i * 7 + i / 256) & 0xFF), f);
        std::rewind(f);
        // Clears what the previous size loaded, so the pixels past the end of a short file can be
        // checked for zero.
        std::fill_n(w.background.get(), kBackgroundWidth * kBackgroundHeight, 0u);
        EXPECT_EQ(lcd_background_load(w, f), std::min(bytes, kBackgroundBytes));
        std::fclose(f);
        auto byte_at = [&](size_t i) -> uint32_t { return i < bytes ? (i * 7 + i / 256) & 0xFF : 0; };
        for (size_t p :
             {size_t{0}, size_t{2}, size_t{1000}, size_t{kBackgroundWidth * kBackgroundHeight - 1}}) {
            // Four file bytes make one pixel, lowest byte first. With 10 bytes, pixel 2 gets bytes
            // 8 and 9 (0x38 and 0x3F) and two zeros, which gives 0x00003F38.
            const uint32_t want = byte_at(4 * p) | byte_at(4 * p + 1) << 8 | byte_at(4 * p + 2) << 16 |
                                  byte_at(4 * p + 3) << 24;
            EXPECT_EQ(w.background[p], want) << bytes << " bytes, pixel " << p;
        }
    }
}

}  // namespace
