// The debugger's traced pass, its hooks and its output lines.
#include "debugger/debugger.h"

#include <cstdlib>
#include <cstring>

#include "machine/emulator.h"
#include "machine/work_body.h"

namespace {

constexpr size_t kCacheSize = 4096;  // decoded instructions kept, direct-mapped by address

// ---- line building without printf: the trace writes a line per instruction ----------------

struct Line {
    char buf[320];
    size_t n = 0;
    void ch(char c) {
        // The other methods all append through here, so this one test bounds them too; characters
        // beyond the end of buf are dropped.
        if (n < sizeof buf) buf[n++] = c;
    }
    void str(const char* s) {
        while (*s) ch(*s++);
    }
    // Writes the low `digits` nibbles, zero-padded: hex(0x1F, 4) gives 001F, and higher nibbles
    // are cut off.
    void hex(uint32_t v, int digits) {
        static const char kDigits[] = "0123456789ABCDEF";
        for (int k = digits - 1; k >= 0; k--) ch(kDigits[(v >> (4 * k)) & 15]);
    }
    void dec(uint64_t v, int width) {
        char t[24];
        int k = 0;
        // Digits come out lowest first and are written back in reverse. The do loop makes 0 print
        // as one digit, and t has room for the 20 digits of the largest uint64_t.
        do {
            t[k++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        for (int pad = width - k; pad > 0; pad--) ch(' ');
        while (k) ch(t[--k]);
    }
    // `column` must not exceed the size of buf: ch() stops advancing n there and the loop would
    // not end. The blank after the loop keeps fields apart even when the text has already passed
    // the column.
    void pad_to(size_t column) {
        while (n < column) ch(' ');
        ch(' ');
    }
    void end(FILE* f) {
        ch('\n');
        std::fwrite(buf, 1, n, f);
    }
};

void put_bytes(Line& l, const orvale_dis::Insn& i) {
    for (int k = 0; k < i.size; k++) {
        if (k) l.ch(' ');
        l.hex(i.bytes[k], 2);
    }
}

// The last letter belongs to bit 0, so the string's length chooses the bits: "NZVC" with value 5
// gives -Z-C.
void put_flags(Line& l, uint8_t value, const char* letters) {  // letters for bits 7..0 of value
    const int n = static_cast<int>(std::strlen(letters));
    for (int k = 0; k < n; k++) l.ch((value >> (n - 1 - k)) & 1 ? letters[k] : '-');
}

bool tracing(const Debugger& d) { return d.config.trace && d.window_open; }

// Decodes the instruction of the captured bytes, through the cache.
const orvale_dis::Insn& decode_cached(std::unique_ptr<orvale_dis::Insn[]>& cache, bool sub, uint32_t address,
                                      const uint8_t* bytes, int count) {
    orvale_dis::Insn& slot = cache[address % kCacheSize];
    // A hit needs the same bytes as well as the same address, so code rewritten in RAM is decoded
    // again. Addresses 0x1000 apart share a slot, and the returned reference holds only until the
    // next decode into it. The size test keeps memcmp within the captured bytes.
    if (slot.size && slot.address == address && slot.size <= count &&
        std::memcmp(slot.bytes, bytes, slot.size) == 0)
        return slot;
    std::span<const uint8_t> b(bytes, static_cast<size_t>(count));
    slot =
        sub ? orvale_dis::decode_sub(b, static_cast<uint16_t>(address)) : orvale_dis::decode_main(b, address);
    return slot;
}

// Opens and closes the trace window; called before each main-MCU instruction.
void update_window(Debugger& d, uint64_t cycle, uint32_t address) {
    // window_done is final: a window that has closed does not open again.
    if (d.window_done || !d.config.trace) return;
    if (!d.window_open && cycle >= d.from_cycle && (d.config.trace_pc < 0 || address == d.config.trace_pc)) {
        d.window_open = true;
        // The length counts from the instruction that opened the window: half a second at 24000000
        // cycles per second ends it 12000000 cycles later. A negative trace_for leaves the end set
        // by debug_attach.
        if (d.config.trace_for >= 0)
            d.until_cycle = cycle + static_cast<uint64_t>(d.config.trace_for * d.cycles_per_second);
    }
    // Tested in the same call as the opening, so a window of length 0 closes before an instruction
    // is traced.
    if (d.window_open && cycle >= d.until_cycle) {
        d.window_open = false;
        d.window_done = true;
        std::fflush(d.config.trace);
    }
}

void capture_main(Emulator& emu, Debugger& d) {
    const McuState& m = emu.mcu;
    d.insn_count = 0;
    for (int k = 0; k < 8; k++) {
        // Only pc wraps, so the bytes stay in the bank: from 02:FFFE the third byte is read at
        // 02:0000. Reading stops at the first address with no memory behind it, which can leave
        // fewer than eight bytes.
        const uint8_t* p = debug_memory(emu, static_cast<uint32_t>(m.cp) << 16 | ((m.pc + k) & 0xFFFF));
        if (!p) break;
        d.insn_bytes[d.insn_count++] = *p;
    }
}

void main_before(Emulator& emu, void* context) {
    Debugger& d = *static_cast<Debugger*>(context);
    const McuState& m = emu.mcu;
    // Recorded even when nothing is traced, because watch lines print this position too.
    d.insn_address = static_cast<uint32_t>(m.cp) << 16 | m.pc;
    d.insn_cycle = m.cycles;
    update_window(d, d.insn_cycle, d.insn_address);
    // Taken before the step, since the instruction may change cp and pc or overwrite its own
    // bytes. The window is updated first so that the instruction which opens it is traced as well.
    if (tracing(d)) capture_main(emu, d);
}

// The head of a main-MCU line: the cycle and the bank:address of the instruction.
void put_main_where(Line& l, const Debugger& d) {
    l.dec(d.insn_cycle, 12);
    l.str("  ");
    l.hex(d.insn_address >> 16, 2);
    l.ch(':');
    l.hex(d.insn_address & 0xFFFF, 4);
}

// The instruction's bytes and text, padded out to the register column.
void put_insn(Line& l, const orvale_dis::Insn& i) {
    l.str("  ");
    put_bytes(l, i);
    l.pad_to(44);
    l.str(i.text);
    l.pad_to(82);
}

// Without a stream of their own, watch lines are mixed into the trace, next to the instructions
// that caused them.
FILE* watch_out(const Debugger& d) {
    if (d.config.watch_out) return d.config.watch_out;
    return d.config.trace ? d.config.trace : stderr;
}

// One watch line: "<cycles> <cp>:<pc> write <address> <old> -> <new>", for the
// instruction running; `old` < 0 when it is not known.
void watch_line(Debugger& d, uint32_t address, int old, uint8_t now) {
    Line l;
    put_main_where(l, d);
    l.str("  write ");
    l.hex(address, 6);
    l.ch(' ');
    if (old < 0)
        l.str("--");
    else
        l.hex(static_cast<uint32_t>(old), 2);
    l.str(" -> ");
    l.hex(now, 2);
    l.end(watch_out(d));
}

// The MCU's on-chip RAM (page 0, 0xFB80-0xFF7F), which the bus answers on its fast path.
bool in_onchip_ram(uint32_t address) { return address >= 0xFB80 && address < 0xFF80; }

// The on-chip RAM part of the range: the bytes that changed during the instruction.
void check_watch(Debugger& d) {
    const size_t n = d.watch_memory.size();
    for (size_t k = 0; k < n; k++) {
        const uint8_t now = *d.watch_memory[k];
        // Only a changed value shows: storing the same value again gives no line, and two writes
        // to a byte within one instruction appear as one change.
        if (now == d.watch_shadow[k]) continue;
        watch_line(d, d.watch_addresses[k], d.watch_shadow[k], now);
        d.watch_shadow[k] = now;
    }
}

// Every other write of the range, from the bus's decoder, before the write is made.
void on_watched_write(Emulator& emu, uint32_t address, uint8_t value) {
    Debugger& d = *emu.debug;
    const uint32_t a = address & 0xFFFFF;
    // The bus diverts whole 256-byte blocks, so neighbours of the range arrive here and must be
    // dropped. On-chip RAM is left to check_watch; otherwise a write could be reported twice.
    if (a < d.config.watch_first || a > d.config.watch_last || in_onchip_ram(a)) return;
    if (const uint8_t* p = debug_memory(emu, a)) {
        watch_line(d, a, *p, value);
        return;
    }
    // There is no memory to read an old value from here, so the last value written stands in for
    // it. Writing 05 and then 07 prints "-- -> 05" and "05 -> 07".
    int16_t& last = d.watch_written[a - d.config.watch_first];
    watch_line(d, a, last, value);
    last = value;
}

void main_after(Emulator& emu, void* context) {
    Debugger& d = *static_cast<Debugger*>(context);
    if (tracing(d)) {
        const McuState& m = emu.mcu;
        // Address and bytes date from before the step, the registers below from after it, so a
        // line shows an instruction together with its result.
        const orvale_dis::Insn& i = decode_cached(d.cache, false, d.insn_address, d.insn_bytes, d.insn_count);
        Line l;
        put_main_where(l, d);
        put_insn(l, i);
        for (int r = 0; r < 8; r++) {
            l.str(r ? " R" : "R");
            l.ch(static_cast<char>('0' + r));
            l.ch('=');
            l.hex(m.r[r], 4);
        }
        l.str(" SR=");
        l.hex(m.sr, 4);
        l.ch(' ');
        put_flags(l, m.sr & 15, "NZVC");
        l.str(" BR=");
        l.hex(m.br, 2);
        l.str(" EP=");
        l.hex(m.ep, 2);
        l.str(" DP=");
        l.hex(m.dp, 2);
        l.str(" TP=");
        l.hex(m.tp, 2);
        l.end(d.config.trace);
    }
    // Comes after the trace line, so on a shared stream an on-chip RAM change is listed below its
    // instruction.
    if (d.config.watch) check_watch(d);
}

void sub_before(Emulator& emu, void* context) {
    Debugger& d = *static_cast<Debugger*>(context);
    if (!tracing(d)) return;
    const SubMcuState& sm = emu.sm;
    // The insn_ fields are shared with the main MCU's hooks, so one before/after pair must finish
    // before the other MCU's begins.
    d.insn_count = 0;
    for (int k = 0; k < 3; k++) {
        const uint8_t* p = debug_sub_memory(emu, static_cast<uint16_t>(sm.pc + k));
        if (!p) break;
        d.insn_bytes[d.insn_count++] = *p;
    }
    d.insn_address = sm.pc;
    // The division puts both MCUs' lines on one time scale: 6000 units print as cycle 1200.
    d.insn_cycle = sm.cycles / 5;  // sub-MCU units, five to a main-MCU cycle
}

void sub_after(Emulator& emu, void* context) {
    Debugger& d = *static_cast<Debugger*>(context);
    if (!tracing(d)) return;
    const SubMcuState& sm = emu.sm;
    // The sub-MCU has its own cache because its addresses overlap the main MCU's and its bytes are
    // decoded differently.
    const orvale_dis::Insn& i = decode_cached(d.sub_cache, true, d.insn_address, d.insn_bytes, d.insn_count);
    Line l;
    l.dec(d.insn_cycle, 12);
    l.str("  sub ");
    l.hex(d.insn_address, 4);
    put_insn(l, i);
    l.str("A=");
    l.hex(sm.a, 2);
    l.str(" X=");
    l.hex(sm.x, 2);
    l.str(" Y=");
    l.hex(sm.y, 2);
    l.str(" S=");
    l.hex(sm.s, 2);
    l.str(" PS=");
    l.hex(sm.ps, 2);
    l.ch(' ');
    put_flags(l, sm.ps, "NVTBDIZC");
    l.end(d.config.trace);
}

// One line of the LCD: the bytes of [from, from + n), trailing blanks and zeros cut.
void put_lcd_line(Line& l, const uint8_t* b, int n) {
    while (n > 0 && (b[n - 1] == ' ' || b[n - 1] == 0)) n--;
    // Only the opening bar is written here; check_lcd adds the last one, so two lines read
    // |first|second|.
    l.ch('|');
    for (int k = 0; k < n; k++) {
        // Backslash and bar are escaped too, so they cannot be taken for an escape or a line's
        // end: a bar in the text becomes \x7C.
        if (b[k] >= 0x20 && b[k] < 0x7F && b[k] != '\\' && b[k] != '|') {
            l.ch(static_cast<char>(b[k]));
        } else {
            l.str("\\x");
            l.hex(b[k], 2);
        }
    }
}

void check_lcd(Emulator& emu, Debugger& d) {
    const uint8_t* ddram = emu.lcd.ddram;
    // Called once per pass, so several changes within a pass give one line, and an unchanged
    // display gives none.
    if (std::memcmp(ddram, d.lcd_shadow, sizeof d.lcd_shadow) == 0) return;
    std::memcpy(d.lcd_shadow, ddram, sizeof d.lcd_shadow);
    Line l;
    const uint64_t c = emu.mcu.cycles;
    l.dec(c / d.cycles_per_second, 4);
    l.ch('.');
    // Taking the remainder first keeps the product small enough for 64 bits. At 20000000 cycles
    // per second, cycle 30000000 leaves 10000000, which is 500000 microseconds, printed as
    // 1.500000.
    const uint64_t micros = (c % d.cycles_per_second) * 1000000 / d.cycles_per_second;
    for (uint64_t div = 100000; div; div /= 10) l.ch(static_cast<char>('0' + micros / div % 10));
    l.ch(' ');
    if (emu.lcd.two_line) {
        put_lcd_line(l, ddram, 40);
        put_lcd_line(l, ddram + 40, 40);
    } else {
        put_lcd_line(l, ddram, 80);
    }
    l.ch('|');
    l.end(d.config.lcd_log);
}

}  // namespace

// Reads "first-last" or a single address, which then serves as both ends. Base 0 lets strtoul take
// 0x8000 as hexadecimal and 32768 as decimal. The results count only when it returns true, since
// `first` may be set before the second number is refused.
bool debug_parse_range(const std::string& text, uint32_t& first, uint32_t& last) {
    auto number = [](const std::string& s, uint32_t& v) {
        if (s.empty()) return false;
        char* end = nullptr;
        const unsigned long n = std::strtoul(s.c_str(), &end, 0);
        // The whole text must be used up, so trailing characters are refused, as are values above
        // 24 bits.
        if (!end || *end || n > 0xFFFFFF) return false;
        v = static_cast<uint32_t>(n);
        return true;
    };
    const size_t dash = text.find('-');
    if (!number(text.substr(0, dash), first)) return false;
    if (dash == std::string::npos) {
        last = first;
        return true;
    }
    return number(text.substr(dash + 1), last) && last >= first;
}

// Main-MCU clock rate, the factor that turns the configuration's seconds into the cycle counts
// compared in update_window.
uint64_t debug_cycles_per_second(const ModelFlags& flags) {
    if (flags.jv880) return 20000000;
    if (flags.mk1) return 23200000;
    return 24000000;
}

// Finds the byte behind a main-MCU address without going through the bus. Null means that no plain
// memory answers there, as between 0xE000 and 0xFB7F on page 0; callers must test for it. Address
// bits above the 20th are ignored.
const uint8_t* debug_memory(const Emulator& emu, uint32_t address) {
    const uint16_t offset = address & 0xFFFF;
    const uint32_t page = (address >> 16) & 0xF;
    const Board& b = emu.board;
    const bool jv880 = emu.flags.jv880, mk1 = emu.flags.mk1;
    if (page == 0) {
        if (offset < 0x8000) return &emu.roms->rom1[offset];
        // The same RAM appears at several places: on boards with pages 10 and 11, both 0x08010 and
        // 0xA0010 give index 0x10.
        if (offset < 0xE000) return &b.work_ram[offset & 0x7FFF];
        if (offset >= 0xFB80 && offset < 0xFF80) return &b.onchip_ram[offset - 0xFB80];
        return nullptr;
    }
    const bool rom2 = (page >= 1 && page <= 4) || (!jv880 && (page == 8 || page == 9 || page >= 14));
    if (rom2) {  // as the bus reads ROM 2
        uint32_t o = address & 0x3FFFF;
        // The upper pages show the second 256 KB: 0x81234 keeps 0x01234 and becomes 0x41234,
        // before the mask folds it into the ROM's size.
        if ((address & 0x80000) && !jv880) o += 0x40000;
        return &emu.roms->rom2[o & emu.roms->rom2_mask];
    }
    if (mk1) return page == 5 ? &b.work_ram[offset & 0x7FFF] : nullptr;
    if (page == 10 || page == 11) return &b.work_ram[offset & 0x7FFF];
    if (jv880 && (page == 12 || page == 13)) return &b.page_c_ram[offset & 0x7FFF];
    if (jv880 && (page == 14 || page == 15)) return &b.page_e_ram[offset & 0x7FFF];
    return nullptr;
}

const uint8_t* debug_sub_memory(const Emulator& emu, uint16_t address) {
    // Thirteen address bits count, so memory repeats every 8 KB: 0xF234 becomes 0x1234 and reads
    // sm_rom[0x234].
    const uint16_t a = address & 0x1FFF;
    if (a >= 0x1000) return &emu.roms->sm_rom[a & 0xFFF];
    if (a < 0x80) return &emu.sm.ram[a];
    return nullptr;
}

// Returns null on success, else the reason for refusing. The refusals all come before the board or
// emu.debug is changed, so a failed call leaves the machine as it was. The machine keeps a pointer
// to `d`, which must outlive its use there.
const char* debug_attach(Emulator& emu, Debugger& d, const DebugConfig& config) {
    d.config = config;
    d.cycles_per_second = debug_cycles_per_second(emu.flags);
    if (config.trace_from < 0) return "the trace window cannot start before 0 seconds";
    d.from_cycle = static_cast<uint64_t>(config.trace_from * d.cycles_per_second);
    d.until_cycle = UINT64_MAX;
    // With a trace_pc the start is not known yet, so the end stays at UINT64_MAX until
    // update_window opens the window.
    if (config.trace_for >= 0 && config.trace_pc < 0)
        d.until_cycle = d.from_cycle + static_cast<uint64_t>(config.trace_for * d.cycles_per_second);
    if (config.trace_sub && !emu.flags.has_sub_mcu) return "this model has no sub-MCU to trace";
    d.watch_memory.clear();
    d.watch_shadow.clear();
    d.watch_addresses.clear();
    d.watch_written.clear();
    if (config.watch) {
        // The order test comes first, because the unsigned subtraction would wrap for a reversed
        // range. A difference of 0xFFFF, which is 65536 bytes, is the longest accepted.
        if (config.watch_last < config.watch_first || config.watch_last - config.watch_first >= 0x10000)
            return "the watch range is empty or longer than 64 KB";
        if (config.watch_last > 0xFFFFF) return "the watch range lies beyond the bus's 20 address bits";
        // One entry per address of the range; -1 means nothing written yet, which a byte value
        // cannot be.
        d.watch_written.assign(config.watch_last - config.watch_first + 1, -1);
        for (uint32_t a = config.watch_first; a <= config.watch_last; a++) {
            if (in_onchip_ram(a)) {  // compared after every instruction
                d.watch_memory.push_back(&emu.board.onchip_ram[a - 0xFB80]);
                d.watch_shadow.push_back(emu.board.onchip_ram[a - 0xFB80]);
                d.watch_addresses.push_back(a);
            }
            emu.board.map.write[a >> 8] = nullptr;  // the block's writes go to the decoder
        }
        emu.board.write_watch = on_watched_write;
    }
    std::memcpy(d.lcd_shadow, emu.lcd.ddram, sizeof d.lcd_shadow);
    d.cache = std::make_unique<orvale_dis::Insn[]>(kCacheSize);
    d.sub_cache = std::make_unique<orvale_dis::Insn[]>(kCacheSize);
    // setvbuf must precede other operations on a stream, so attach before writing to the trace or
    // the LCD log.
    for (FILE* f : {config.trace, config.lcd_log})
        if (f) std::setvbuf(f, nullptr, _IOFBF, 1 << 20);  // fully buffered: a line per instruction
    emu.debug = &d;
    return nullptr;
}

// Does the work of work_pass with the hooks added; emu.debug must have been set by debug_attach.
void debug_work_pass(Emulator& emu) {
    Debugger& d = *emu.debug;
    // The window opens by time and closes also while the main MCU sleeps (the sub-MCU runs
    // on); opening at a program counter waits for the instruction (main_before).
    if (d.config.trace && !d.window_done && (d.window_open || d.config.trace_pc < 0))
        update_window(d, emu.mcu.cycles, 0);
    const McuStepHook main_hook{main_before, main_after, &d};
    const SmStepHook sub_hook{sub_before, sub_after, &d};
    // The hooks are needed before the window opens, since main_before is what looks for trace_pc.
    // Once the window is done the plain step returns, unless a watch still needs main_before's
    // position and check_watch.
    const bool hook_main = d.config.watch || (d.config.trace && !d.window_done);
    const bool hook_sub = d.config.trace_sub && !d.window_done;
    work_pass_body(
        emu,
        [&](Emulator& e) {
            if (hook_main)
                mcu_step_hooked(e, main_hook);
            else
                mcu_step(e);
        },
        [&](Emulator& e) {
            if (hook_sub)
                sm_run_hooked(e, sub_hook);
            else
                sm_run(e);
        });
    // Checked after the whole pass, so the line carries the cycle count at the pass's end.
    if (d.config.lcd_log) check_lcd(emu, d);
}

// Pushes out lines still held in the large buffers. The streams are not closed here.
void debug_finish(Debugger& d) {
    for (FILE* f : {d.config.trace, d.config.lcd_log, d.config.watch_out})
        if (f) std::fflush(f);
    std::fflush(stderr);
}
