; Orvale demo firmware for the SC-55mk1-class board.
;
; What it does: greets on the LCD, sets up the sound chip for 28 voices with reverb and
; chorus, takes MIDI bytes from the serial-receive interrupt, and plays note-on/off with
; velocity on all 16 channels, with program change (four sounds of our own), volume, pan,
; reverb and chorus depth, all-notes-off and all-sound-off. A GS reset or General MIDI
; System On message resets the channels. The LCD's block matrix shows each channel's
; activity, its first line a greeting and its second line the number of sounding voices.
;
; Memory: ROM 1 (page 0, 0x0000-0x7FFF) holds the vectors, the code and the small hand
; tables; ROM 2 (bus page 4, reached through EP) holds the tables the generator computes
; (pitch increments, wave addresses, program map). The work RAM at 0x8000-0xDFFF holds the
; variables and, at its top, the stack. The sound chip's registers are at 0xE000-0xE03F;
; BR points there, so a short absolute move (@aa:8) reaches each of them in two bytes.
;
; Registers: R7 is the stack pointer. R0-R3 and R6 as pointers address page 0 (DP and TP
; are 0); R4 and R5 as pointers address ROM 2's page 4 (EP is 4). Subroutines may change
; R0-R6 unless their comment says otherwise.
;
; Timing: the sound chip runs 28 voice slots, a sample period of 29 x 25 = 725 MCU cycles,
; and writes two output frames per period: 64000 frames per second make 32000 periods and
; 23.2 million MCU cycles per second. Pitch increments count samples per period
; (0x4000 = one).

; --- board addresses ----------------------------------------------------------------------
PCM        = 0xE000      ; sound chip register window (64 registers)
LCD_DATA   = 0xF104
LCD_CMD    = 0xF105
FRT1_TCR   = 0xFF90      ; free-running timer 1: control
FRT1_TCSR  = 0xFF91      ;   status (bit 0: clear on compare A, bit 5: compare-A flag)
FRT1_OCRA  = 0xFF94      ;   compare A (word)
SCI_SCR    = 0xFFDA      ; serial control
SCI_SSR    = 0xFFDC      ; serial status (bit 6: receive full)
SCI_RDR    = 0xFFDD      ; received byte
IPRB       = 0xFFF1      ; interrupt priorities: bits 6-4 free-running timer 1
IPRD       = 0xFFF3      ;   bits 6-4 serial port

TICK_COUNT = 14500       ; 40 ms at 23.2 MHz, counted in units of 64 cycles

; --- work RAM -------------------------------------------------------------------------------
rx_head    = 0x8000      ; next free place in rx_buf (written by the receive interrupt)
rx_tail    = 0x8001      ; next byte to parse (written by the main loop)
tick_flag  = 0x8002      ; set by the timer interrupt
run_status = 0x8003      ; running status of channel messages, 0 = none
need       = 0x8004      ; data bytes of the current message: 1 or 2
have       = 0x8005      ; data bytes received so far
d1         = 0x8006      ; first data byte
d2         = 0x8007      ; second data byte
in_sysex   = 0x8008
sysex_len  = 0x8009      ; bytes kept of the running system-exclusive message (max 17)
lcd_dirty  = 0x800A      ; the block matrix or the voice count needs redrawing
cur_chan   = 0x800B      ; channel of the message being handled
cur_voice  = 0x800C
age_counter = 0x800E     ; word: counts note-ons; a voice remembers the count at its start
en_copy    = 0x8010      ; 4 bytes: the voice-enable registers 0x00-0x03 as last written
sysex_buf  = 0x8020      ; 17 bytes
chan_instr = 0x8040      ; 16 bytes per table, one per channel
chan_vol   = 0x8050
chan_pan   = 0x8060
chan_rev   = 0x8070
chan_cho   = 0x8080
chan_level = 0x8090      ; height of the channel's activity bar, 0-16
chan_held  = 0x80A0      ; notes the channel holds
cg         = 0x80B0      ; 64 bytes: the block matrix as written to the LCD's character memory
rx_buf     = 0x8100      ; 256 bytes: received MIDI bytes
voices     = 0x8200      ; 28 records of 8 bytes
RAM_END    = 0x8400
STACK_TOP  = 0xE000

; voice record
V_STATE    = 0           ; VS_FREE, VS_ON or VS_REL
V_CHAN     = 1
V_NOTE     = 2
V_REL      = 3           ; release ramp (mode and rate) of its sound
V_AGE      = 4           ; word: age_counter at its start
VS_FREE    = 0
VS_ON      = 1
VS_REL     = 2
NVOICES    = 28

; --- vectors ------------------------------------------------------------------------------
        .org 0
        .vector reset                                   ; 0 reset
        .vector fault, fault, fault, fault, fault, fault, fault   ; 1-7
        .vector fault, fault, fault, fault, fault, fault, fault, fault   ; 8-15
        .vector fault, fault, fault, fault, fault, fault, fault, fault   ; 16-23 TRAPA
        .vector fault, fault, fault, fault, fault, fault, fault, fault   ; 24-31
        .vector fault, fault, fault, fault, fault       ; 32-36
        .vector tick_isr                                ; 37 free-running timer 1 compare A
        .vector fault, fault, fault, fault, fault, fault, fault, fault   ; 38-45
        .vector fault, fault, fault, fault, fault, fault, fault   ; 46-52
        .vector rx_isr                                  ; 53 serial receive
        .vector fault, fault, fault, fault, fault, fault, fault, fault, fault, fault   ; 54-63

; --- start-up -----------------------------------------------------------------------------
        .org 0x0100
reset:
        MOV:I   #STACK_TOP, R7
        LDC     #0xE0, BR
        LDC     #0x04, EP
        .br     0xE0
        MOV:I   #0x8000, R0             ; clear the variables
.clear:
        CLR.W   @R0+
        CMP:I   #RAM_END, R0
        BNE     .clear
        JSR     @reset_channels
        JSR     @lcd_init
        JSR     @pcm_init
        MOV:G.W #TICK_COUNT, @FRT1_OCRA ; tick: timer 1 counts cycles / 64, cleared at compare A
        MOV:G.B #0x01, @FRT1_TCSR
        MOV:G.B #0x22, @FRT1_TCR        ; clock select 2, compare-A interrupt
        MOV:G.B #0x30, @IPRB            ; timer 1 at level 3
        MOV:G.B #0x50, @IPRD            ; serial port at level 5
        MOV:G.B #0x50, @SCI_SCR         ; receive, with the receive interrupt
        LDC     #0x0000, SR             ; accept interrupts

; The main loop sleeps until an interrupt brings a byte or a tick. The check runs with
; interrupts masked; ANDC lets the next instruction run before any interrupt is taken, so
; an interrupt that arrives during the check wakes the SLEEP at once instead of being missed.
main:
        ORC     #0x0700, SR
        MOV:G.B @rx_tail, R0
        CMP:G.B @rx_head, R0
        BNE     .byte
        TST.B   @tick_flag
        BNE     .tick
        ANDC    #0xF8FF, SR
        SLEEP
        BRA     main
.byte:
        ANDC    #0xF8FF, SR
        EXTU    R0
        MOV:G.B @(rx_buf,R0), R1
        ADD:Q.B #1, R0
        MOV:G.B R0, @rx_tail
        MOV:G.W R1, R0
        EXTU    R0
        JSR     @midi_byte
        BRA     main
.tick:
        ANDC    #0xF8FF, SR
        CLR.B   @tick_flag
        JSR     @tick
        BRA     main

; --- interrupts ---------------------------------------------------------------------------
; Serial receive: keep the byte. Reading the status, then writing it with the receive-full
; flag clear acknowledges the byte (the next one follows a byte time later).
rx_isr:
        STM     (R0-R1), @-SP
        MOV:G.B @SCI_SSR, R0
        MOV:G.B @SCI_RDR, R1
        BCLR.B  #6, @SCI_SSR
        MOV:G.B @rx_head, R0
        EXTU    R0
        MOV:G.B R1, @(rx_buf,R0)
        ADD:Q.B #1, R0
        MOV:G.B R0, @rx_head
        LDM     @SP+, (R0-R1)
        RTE

; Timer 1 compare A, every 40 ms.
tick_isr:
        BCLR.B  #5, @FRT1_TCSR
        MOV:G.B #1, @tick_flag
        RTE

; Anything unexpected: say so on the LCD and stop.
fault:
        ORC     #0x0700, SR
        MOV:E   #0x80, R0
        JSR     @lcd_cmd
        MOV:I   #text_fault, R1
        MOV:I   #18, R2
        JSR     @lcd_text
.stop:
        SLEEP
        BRA     .stop

; --- MIDI parser --------------------------------------------------------------------------
; R0 = the byte (0-255).
midi_byte:
        CMP:E   #0xF8, R0
        BCC     .done                   ; real-time bytes: ignored, running status kept
        CMP:E   #0x80, R0
        BCS     .data
        CMP:E   #0xF0, R0
        BCS     .channel
        BEQ     .sx_start
        CLR.B   @run_status             ; F1-F7 cancel running status
        CMP:E   #0xF7, R0
        BNE     .sx_stop
        TST.B   @in_sysex
        BEQ     .sx_stop
        CLR.B   @in_sysex
        JMP     @sysex_done
.sx_stop:
        CLR.B   @in_sysex
.done:
        RTS
.sx_start:
        MOV:G.B #1, @in_sysex
        CLR.B   @sysex_len
        CLR.B   @run_status
        RTS
.channel:
        CLR.B   @in_sysex
        MOV:G.B R0, @run_status
        CLR.B   @have
        AND.B   #0xE0, R0
        CMP:E   #0xC0, R0               ; program change and channel pressure: one data byte
        BEQ     .one
        MOV:G.B #2, @need
        RTS
.one:
        MOV:G.B #1, @need
        RTS
.data:
        TST.B   @in_sysex
        BNE     .sx_data
        TST.B   @run_status
        BEQ     .done
        TST.B   @have
        BNE     .second
        MOV:G.B R0, @d1
        CMP:G.B #1, @need
        BEQ     .dispatch
        MOV:G.B #1, @have
        RTS
.second:
        CLR.B   @have
        MOV:G.B R0, @d2
.dispatch:
        JMP     @dispatch
.sx_data:
        MOV:G.B @sysex_len, R1
        EXTU    R1
        CMP:E   #17, R1
        BCC     .done                   ; longer than any message we look for
        MOV:G.B R0, @(sysex_buf,R1)
        ADD:Q.B #1, R1
        MOV:G.B R1, @sysex_len
        RTS

; A complete channel message: run_status, d1, d2.
dispatch:
        MOV:G.B @run_status, R0
        EXTU    R0
        MOV:G.W R0, R1
        AND.B   #0x0F, R1
        MOV:G.B R1, @cur_chan
        AND.B   #0xF0, R0
        CMP:E   #0x90, R0
        BEQ     .note_on
        CMP:E   #0x80, R0
        BEQ     .note_off
        CMP:E   #0xB0, R0
        BEQ     .control
        CMP:E   #0xC0, R0
        BEQ     .program
        RTS
.note_on:
        TST.B   @d2
        BEQ     .note_off               ; velocity 0 is a note-off
        JMP     @note_on
.note_off:
        JMP     @note_off
.control:
        JMP     @control
.program:
        MOV:G.B @d1, R4                 ; program number -> sound, from ROM 2
        EXTU    R4
        MOV:G.B @(program_instr,R4), R0
        MOV:G.B @cur_chan, R1
        EXTU    R1
        MOV:G.B R0, @(chan_instr,R1)
        RTS

control:
        MOV:G.B @cur_chan, R1
        EXTU    R1
        MOV:G.B @d2, R0
        CMP:G.B #7, @d1
        BEQ     .volume
        CMP:G.B #10, @d1
        BEQ     .pan
        CMP:G.B #91, @d1
        BEQ     .reverb
        CMP:G.B #93, @d1
        BEQ     .chorus
        CMP:G.B #120, @d1
        BEQ     .sound_off
        CMP:G.B #123, @d1
        BEQ     .notes_off
        RTS
.volume:
        MOV:G.B R0, @(chan_vol,R1)
        RTS
.pan:
        MOV:G.B R0, @(chan_pan,R1)
        RTS
.reverb:
        MOV:G.B R0, @(chan_rev,R1)
        RTS
.chorus:
        MOV:G.B R0, @(chan_cho,R1)
        RTS
.sound_off:
        JMP     @channel_sound_off
.notes_off:
        JMP     @channel_notes_off

; The system-exclusive message just ended: a GS reset or General MIDI System On resets
; every channel and silences every voice.
sysex_done:
        MOV:I   #msg_gs_reset, R1
        BSR     sysex_match
        BEQ     .reset
        MOV:I   #msg_gm_on, R1
        BSR     sysex_match
        BNE     .done
.reset:
        JSR     @all_sound_off
        JMP     @reset_channels
.done:
        RTS

; R1 = pattern (length, then the bytes between F0 and F7). Z set when sysex_buf holds it.
sysex_match:
        MOV:G.B @R1+, R2
        EXTU    R2
        CMP:G.B @sysex_len, R2
        BNE     .no
        MOV:I   #sysex_buf, R3
.cmp:
        MOV:G.B @R1+, R0
        CMP:G.B @R3+, R0
        BNE     .no
        ADD:Q.W #-1, R2
        BNE     .cmp
.no:
        RTS

reset_channels:
        MOV:I   #0, R1
.loop:
        CLR.B   @(chan_instr,R1)
        MOV:G.B #100, @(chan_vol,R1)
        MOV:G.B #64, @(chan_pan,R1)
        MOV:G.B #40, @(chan_rev,R1)
        CLR.B   @(chan_cho,R1)
        ADD:Q.W #1, R1
        CMP:I   #16, R1
        BNE     .loop
        RTS

; --- notes ----------------------------------------------------------------------------------
; cur_chan, d1 = key, d2 = velocity.
note_on:
        JSR     @alloc_voice            ; R5 = voice
        MOV:G.W R5, R1
        SHLL.W  R1
        SHLL.W  R1
        SHLL.W  R1
        ADD.W   #voices, R1             ; R1 = its record
        CMP:G.B #VS_ON, @(V_STATE,R1)
        BNE     .fresh
        MOV:G.B @(V_CHAN,R1), R0        ; a stolen voice no longer counts for its channel
        EXTU    R0
        ADD:Q.B #-1, @(chan_held,R0)
.fresh:
        MOV:G.B #VS_ON, @(V_STATE,R1)
        MOV:G.B @cur_chan, R0
        MOV:G.B R0, @(V_CHAN,R1)
        MOV:G.B @d1, R0
        MOV:G.B R0, @(V_NOTE,R1)
        MOV:G.W @age_counter, R0
        MOV:G.W R0, @(V_AGE,R1)
        ADD:Q.W #1, @age_counter
        MOV:G.B @cur_chan, R0           ; channel activity
        EXTU    R0
        MOV:G.W R0, R3
        ADD:Q.B #1, @(chan_held,R0)
        MOV:G.B @(chan_instr,R3), R2    ; the voice's release follows its sound
        EXTU    R2
        SHLL.W  R2
        SHLL.W  R2
        MOV:G.B @(instr_table+2,R2), R0
        MOV:G.B R0, @(V_REL,R1)
        MOV:G.B @d2, R2
        EXTU    R2
        SHLR.W  R2
        SHLR.W  R2
        SHLR.W  R2
        ADD:Q.W #1, R2                  ; bar height 1-16 from the velocity
        CMP:G.B @(chan_level,R3), R2
        BLS     .keep
        MOV:G.B R2, @(chan_level,R3)
.keep:
        MOV:G.B #1, @lcd_dirty
        JMP     @start_voice

; A voice for a new note: a free one if any; else the one released longest ago; else the
; one started longest ago (voice stealing). Returns R5.
alloc_voice:
        MOV:I   #voices, R1
        MOV:I   #0, R5
        MOV:I   #0xFFFF, R2             ; best released voice (none yet) and its age in R3
        MOV:I   #0, R3
        MOV:I   #0, R4                  ; best sounding voice and its age in R6
        MOV:I   #0, R6
.loop:
        MOV:G.B @(V_STATE,R1), R0
        BEQ     .found
        CMP:E   #VS_REL, R0
        BNE     .on
        MOV:G.W @age_counter, R0
        SUB.W   @(V_AGE,R1), R0
        CMP:G.W R3, R0
        BCS     .next
        MOV:G.W R0, R3
        MOV:G.W R5, R2
        BRA     .next
.on:
        MOV:G.W @age_counter, R0
        SUB.W   @(V_AGE,R1), R0
        CMP:G.W R6, R0
        BCS     .next
        MOV:G.W R0, R6
        MOV:G.W R5, R4
.next:
        ADD:Q.W #1, R5
        ADD.W   #8, R1
        CMP:I   #NVOICES, R5
        BNE     .loop
        MOV:G.W R4, R5
        CMP:I   #0xFFFF, R2
        BEQ     .found
        MOV:G.W R2, R5
.found:
        RTS

; Programs voice R5 for cur_chan, key d1, velocity d2 and starts it.
start_voice:
        MOV:G.B R5, @cur_voice
        JSR     @voice_disable
        MOV:S.B R5, @0xE03E:8           ; select the slot
        MOV:G.B @cur_chan, R1           ; R3 = the channel's sound record
        EXTU    R1
        MOV:G.B @(chan_instr,R1), R3
        EXTU    R3
        SHLL.W  R3
        SHLL.W  R3
        ADD.W   #instr_table, R3
        ; wave addresses: the sound's wave at the pitch zone of the key
        MOV:G.B @R3, R0
        EXTU    R0
        MULXU.B #WAVE_LEVELS, R0
        MOV:G.B @d1, R5
        EXTU    R5
        MOV:G.B @(note_lvl,R5), R2
        EXTU    R2
        ADD.W   R2, R0
        SHLL.W  R0
        SHLL.W  R0
        SHLL.W  R0
        ADD.W   #offset(wave_desc), R0
        MOV:G.W R0, R5                  ; R5 = wave record in ROM 2
        MOV:G.B @(1,R5), R0
        MOV:G.W @(2,R5), R1
        MOV:S.B R0, @0xE009:8           ; loop start (word 2)
        MOV:S.W R1, @0xE00A:8
        MOV:S.B R0, @0xE005:8           ; current address = loop start (word 4)
        MOV:S.W R1, @0xE006:8
        MOV:G.B @(5,R5), R0
        MOV:G.W @(6,R5), R1
        MOV:S.B R0, @0xE00D:8           ; loop end (word 0)
        MOV:S.W R1, @0xE00E:8
        MOV:G.B @R5, R0                 ; wave bank, the slot's own pitch, key-on state clear
        SWAP    R0
        MOV:G.B @cur_voice, R0
        MOV:S.W R0, @0xE01E:8
        ; amplitude ramp: up to twice the velocity at the sound's attack rate; the second
        ; ramp rises at once to full and stays
        MOV:G.B @d2, R0
        SHLL.B  R0
        SWAP    R0
        MOV:G.B @(1,R3), R0
        MOV:S.W R0, @0xE016:8
        MOV:G.W #0xFFAF, @0xE018:8
        ; pitch
        MOV:G.B @d1, R5
        EXTU    R5
        SHLL.W  R5
        MOV:G.W @(note_inc,R5), R0
        MOV:S.W R0, @0xE010:8
        ; main-mix levels from volume and pan; sends from the reverb and chorus depths
        JSR     @channel_levels
        MOV:S.W R0, @0xE012:8
        MOV:G.B @cur_chan, R1
        EXTU    R1
        MOV:G.B @(chan_rev,R1), R0
        SWAP    R0
        MOV:G.B @(chan_cho,R1), R0
        MOV:S.W R0, @0xE014:8
        ; filter wide open (high-pass output of a filter with both coefficients 0 is the
        ; wave itself), cutoff ramp held at 0, no voice interrupt
        MOV:G.W #0, @0xE01A:8
        MOV:G.W #2, @0xE01C:8
        MOV:G.W #0, @0xE030:8
        MOV:G.W #0, @0xE036:8
        MOV:G.B @cur_voice, R5
        EXTU    R5
        JMP     @voice_enable

; R0 = left level << 8 | right level, from cur_chan's volume and pan.
channel_levels:
        MOV:G.B @cur_chan, R1
        EXTU    R1
        MOV:G.B @(chan_pan,R1), R2
        EXTU    R2
        MOV:G.B @(pan_gain,R2), R0      ; right: gain(pan) * volume / 128
        MULXU.B @(chan_vol,R1), R0
        SHLL.W  R0
        SWAP    R0
        EXTU    R0
        MOV:G.W R0, R3
        NEG.W   R2                      ; left: gain(127 - pan) * volume / 128
        ADD.W   #127, R2
        MOV:G.B @(pan_gain,R2), R0
        MULXU.B @(chan_vol,R1), R0
        SHLL.W  R0
        MOV:G.B R3, R0
        RTS

; Releases every sounding voice of cur_chan playing key d1.
note_off:
        MOV:I   #voices, R1
        MOV:I   #0, R5
.loop:
        CMP:G.B #VS_ON, @(V_STATE,R1)
        BNE     .next
        MOV:G.B @(V_CHAN,R1), R0
        CMP:G.B @cur_chan, R0
        BNE     .next
        MOV:G.B @(V_NOTE,R1), R0
        CMP:G.B @d1, R0
        BNE     .next
        BSR     release_voice
.next:
        ADD.W   #8, R1
        ADD:Q.W #1, R5
        CMP:I   #NVOICES, R5
        BNE     .loop
        RTS

; Voice R5 (record R1) goes into its release: its amplitude ramp falls to 0 at the rate
; of its sound. Keeps R1 and R5.
release_voice:
        MOV:G.B #VS_REL, @(V_STATE,R1)
        MOV:G.B @(V_CHAN,R1), R0
        EXTU    R0
        ADD:Q.B #-1, @(chan_held,R0)
        MOV:G.B #1, @lcd_dirty
        MOV:S.B R5, @0xE03E:8
        MOV:G.B @(V_REL,R1), R0
        EXTU    R0
        MOV:S.W R0, @0xE016:8
        RTS

; Control 123: release every sounding voice of cur_chan.
channel_notes_off:
        MOV:I   #voices, R1
        MOV:I   #0, R5
.loop:
        CMP:G.B #VS_ON, @(V_STATE,R1)
        BNE     .next
        MOV:G.B @(V_CHAN,R1), R0
        CMP:G.B @cur_chan, R0
        BNE     .next
        BSR     release_voice
.next:
        ADD.W   #8, R1
        ADD:Q.W #1, R5
        CMP:I   #NVOICES, R5
        BNE     .loop
        RTS

; Control 120: silence every voice of cur_chan at once.
channel_sound_off:
        MOV:I   #voices, R1
        MOV:I   #0, R5
.loop:
        TST.B   @(V_STATE,R1)
        BEQ     .next
        MOV:G.B @(V_CHAN,R1), R0
        CMP:G.B @cur_chan, R0
        BNE     .next
        CLR.B   @(V_STATE,R1)
        JSR     @voice_disable
.next:
        ADD.W   #8, R1
        ADD:Q.W #1, R5
        CMP:I   #NVOICES, R5
        BNE     .loop
        MOV:G.B @cur_chan, R0
        EXTU    R0
        CLR.B   @(chan_held,R0)
        MOV:G.B #1, @lcd_dirty
        RTS

all_sound_off:
        MOV:I   #voices, R1
        MOV:I   #0, R5
.loop:
        CLR.B   @(V_STATE,R1)
        JSR     @voice_disable
        ADD.W   #8, R1
        ADD:Q.W #1, R5
        CMP:I   #NVOICES, R5
        BNE     .loop
        MOV:I   #0, R1
.held:
        CLR.B   @(chan_held,R1)
        ADD:Q.W #1, R1
        CMP:I   #16, R1
        BNE     .held
        MOV:G.B #1, @lcd_dirty
        RTS

; Voice-enable bits: voice v is bit (v AND 7) of register 3 - v / 8. These keep R1 and R5
; and change only R2 and R3.
voice_bit:
        MOV:G.W R5, R2
        SHLR.W  R2
        SHLR.W  R2
        SHLR.W  R2
        NEG.W   R2
        ADD.W   #3, R2                  ; R2 = register
        MOV:G.W R5, R3
        AND.W   #7, R3                  ; R3 = bit
        RTS
voice_disable:
        BSR     voice_bit
        BCLR.B  R3, @(en_copy,R2)
        MOV:G.B @(en_copy,R2), R3
        MOV:G.B R3, @(PCM,R2)           ; a cleared bit takes effect at once
        RTS
voice_enable:
        BSR     voice_bit
        BSET.B  R3, @(en_copy,R2)
        MOV:G.B @(en_copy,R2), R3
        MOV:G.B R3, @(PCM,R2)
        MOV:L.B @0xE000:8, R3           ; reading an enable register commits the new bits
        RTS

; --- the 40 ms tick -----------------------------------------------------------------------
tick:
        MOV:I   #voices, R1             ; released voices that have fallen silent are free
        MOV:I   #0, R5
.scan:
        CMP:G.B #VS_REL, @(V_STATE,R1)
        BNE     .next
        MOV:S.B R5, @0xE03E:8
        MOV:L.B @0xE032:8, R0           ; the read latch takes the amplitude ramp's level
        MOV:L.W @0xE03A:8, R0
        BNE     .next
        CLR.B   @(V_STATE,R1)
        JSR     @voice_disable
        MOV:G.B #1, @lcd_dirty
.next:
        ADD.W   #8, R1
        ADD:Q.W #1, R5
        CMP:I   #NVOICES, R5
        BNE     .scan
        MOV:I   #0, R1                  ; activity bars fall while a channel holds no note
.bars:
        TST.B   @(chan_held,R1)
        BNE     .bnext
        TST.B   @(chan_level,R1)
        BEQ     .bnext
        ADD:Q.B #-1, @(chan_level,R1)
        MOV:G.B #1, @lcd_dirty
.bnext:
        ADD:Q.W #1, R1
        CMP:I   #16, R1
        BNE     .bars
        TST.B   @lcd_dirty
        BEQ     .done
        CLR.B   @lcd_dirty
        JSR     @lcd_bars
        JSR     @lcd_voice_count
.done:
        RTS

; --- LCD --------------------------------------------------------------------------------
lcd_cmd:
        MOV:G.B R0, @LCD_CMD
        RTS
lcd_data:
        MOV:G.B R0, @LCD_DATA
        RTS
; R1 = text, R2 = its length - 1.
lcd_text:
        MOV:G.B @R1+, R0
        MOV:G.B R0, @LCD_DATA
        SCB/F   R2, lcd_text
        RTS

lcd_init:
        MOV:E   #0x38, R0               ; two-line display memory
        BSR     lcd_cmd
        MOV:E   #0x0C, R0               ; display on, no cursor
        BSR     lcd_cmd
        MOV:E   #0x01, R0               ; clear
        BSR     lcd_cmd
        MOV:E   #0x06, R0               ; count up
        BSR     lcd_cmd
        MOV:E   #0x80, R0               ; line 1: part, greeting
        BSR     lcd_cmd
        MOV:I   #text_line1, R1
        MOV:I   #18, R2
        BSR     lcd_text
        MOV:E   #0x94, R0               ; line 1, column 20: the upper half of the block matrix
        BSR     lcd_cmd
        MOV:I   #text_blocks, R1
        MOV:I   #3, R2
        BSR     lcd_text
        MOV:E   #0xC0, R0               ; line 2: voice count, reverb and chorus
        BSR     lcd_cmd
        MOV:I   #text_line2, R1
        MOV:I   #17, R2
        BSR     lcd_text
        MOV:E   #0xD4, R0               ; line 2, column 20: the lower half
        BSR     lcd_cmd
        MOV:I   #text_blocks+4, R1
        MOV:I   #3, R2
        BSR     lcd_text
        JMP     @lcd_bars

; Draws the 16 activity bars into the character memory: channel c is matrix column c,
; a bar of height h lights its bottom h rows.
lcd_bars:
        MOV:I   #cg, R0
.clear:
        CLR.W   @R0+
        CMP:I   #cg+64, R0
        BNE     .clear
        MOV:I   #0, R1                  ; channel
.chan:
        MOV:G.B @(chan_level,R1), R2
        EXTU    R2
        BEQ     .cnext
        MOV:G.W R1, R3
        SHLL.W  R3
        MOV:G.B @(col_info+1,R3), R0    ; dot of the column
        MOV:G.B @(col_info,R3), R3      ; character of the upper half
        EXTU    R3
        SHLL.W  R3
        SHLL.W  R3
        SHLL.W  R3
        MOV:I   #15, R4                 ; matrix row, from the bottom up
.row:
        MOV:G.W R4, R6
        CMP:I   #8, R6
        BCS     .upper
        ADD.W   #24, R6                 ; rows 8-15 are in characters 4-7
.upper:
        ADD.W   R3, R6
        MOV:G.B @(cg,R6), R5
        OR.B    R0, R5
        MOV:G.B R5, @(cg,R6)
        ADD:Q.W #-1, R4
        ADD:Q.W #-1, R2
        BNE     .row
.cnext:
        ADD:Q.W #1, R1
        CMP:I   #16, R1
        BNE     .chan
        MOV:E   #0x40, R0               ; character memory from address 0
        JSR     @lcd_cmd
        MOV:I   #cg, R1
        MOV:I   #63, R2
        JMP     @lcd_text

; Number of voices sounding (held or releasing), at line 2, columns 4-5.
lcd_voice_count:
        MOV:I   #voices, R1
        MOV:I   #0, R2
        MOV:I   #NVOICES-1, R3
.count:
        TST.B   @(V_STATE,R1)
        BEQ     .idle
        ADD:Q.W #1, R2
.idle:
        ADD.W   #8, R1
        SCB/F   R3, .count
        DIVXU.B #10, R2                 ; R2 = remainder << 8 | quotient
        MOV:E   #0xC4, R0
        JSR     @lcd_cmd
        MOV:G.W R2, R0
        ADD.B   #'0', R0
        JSR     @lcd_data
        MOV:G.W R2, R0
        SWAP    R0
        ADD.B   #'0', R0
        JSR     @lcd_data
        RTS

; --- sound chip set-up --------------------------------------------------------------------
pcm_init:
        MOV:G.B #0x40, @0xE03C:8        ; two frames per period, no dither, no noise shaping
        MOV:G.B #0x3B, @0xE03D:8        ; slots 0-27; wave banks from address bits 21-23
        MOV:I   #effect_setup, R1       ; (slot, register, word) records, slot 0xFF ends
.loop:
        MOV:G.B @R1+, R0
        CMP:E   #0xFF, R0
        BEQ     .osc
        MOV:S.B R0, @0xE03E:8
        MOV:G.B @R1+, R2
        EXTU    R2
        MOV:G.W @R1+, R0
        MOV:G.W R0, @(PCM,R2)
        BRA     .loop
.osc:
        MOV:E   #31, R0                 ; chorus oscillator: start, end, position
        MOV:S.B R0, @0xE03E:8
        MOV:G.B #0, @0xE00D:8
        MOV:G.W #CHO_START, @0xE00E:8
        MOV:G.B #0, @0xE009:8
        MOV:G.W #CHO_END, @0xE00A:8
        MOV:G.B #0, @0xE005:8
        MOV:G.W #CHO_START, @0xE006:8
        RTS

; The reverb: four diffusing all-passes on the input, then two loops, each an all-pass, a
; delay, a second all-pass, a delay and a damping filter feeding back into itself. The
; delay memory is one ring: a word written at offset a is read at offset b, b - a periods
; (of 1/32000 s) later. Each loop is tapped at four places for the two outputs.
RV_AP1  = 0              ; input all-passes of 142, 107, 379 and 277 periods
RV_AP2  = 142
RV_AP3  = 249
RV_AP4  = 628
RV_A1   = 905            ; loop A: all-pass of 672
RV_A1O  = 1577           ;   delay of 2700 to the second all-pass
RV_A2   = 4277           ;   all-pass of 1100
RV_A2O  = 5377           ;   delay of 2200 to the damping filter
RV_B1   = 7577           ; loop B: all-pass of 908
RV_B1O  = 8485           ;   delay of 2550
RV_B2   = 11035          ;   all-pass of 1650
RV_B2O  = 12685          ;   delay of 1900 to the damping filter
RV_BD   = 14585
CHO_IN  = 14600          ; chorus line: written here, read 320-384 periods later
CHO_START = 14920
CHO_END = 14984

        .align 2
effect_setup:
        .byte 28, 0x10
        .word RV_AP1             ; all-pass 1 writes
        .byte 28, 0x12
        .word RV_AP2             ; all-pass 1 reads, 2 writes
        .byte 28, 0x14
        .word RV_AP3
        .byte 28, 0x16
        .word RV_AP4
        .byte 28, 0x18
        .word RV_A1              ; all-pass 4 reads, loop A all-pass writes
        .byte 28, 0x1A
        .word RV_A1O
        .byte 28, 0x1C
        .word RV_A1O + 266       ; left output tap
        .byte 28, 0x1E
        .word RV_A1O + 2100      ; right output tap
        .byte 28, 0x30
        .word RV_A2
        .byte 28, 0x32
        .word RV_A2O
        .byte 28, 0x34
        .word RV_A2O + 1500      ; left
        .byte 28, 0x36
        .word RV_A2O + 187       ; right
        .byte 29, 0x10
        .word RV_B1              ; loop A's damping filter reads, loop B all-pass writes
        .byte 29, 0x12
        .word RV_B1O
        .byte 29, 0x14
        .word RV_B1O + 350       ; left
        .byte 29, 0x16
        .word RV_B1O + 1900      ; right
        .byte 29, 0x18
        .word RV_B2
        .byte 29, 0x1A
        .word RV_B2O
        .byte 29, 0x1C
        .word RV_B2O + 1200      ; left
        .byte 29, 0x1E
        .word RV_B2O + 120       ; right
        .byte 29, 0x30
        .word RV_BD              ; loop B's damping filter reads
        .byte 29, 0x32
        .word CHO_IN
        .byte 30, 0x10
        .word 0x30AF             ; feedback coefficient: ramps fast to 48 (24/64)
        .byte 30, 0x12
        .word 0x1030             ; input filter: 16/64 feedback, 48/64 input
        .byte 30, 0x14
        .word 0x0C00             ; left output: 12/64 to the main mix
        .byte 30, 0x16
        .word 0x0C00             ; right output
        .byte 30, 0x18
        .word 0x4020             ; input all-passes: gain 1, coefficient 1/2
        .byte 30, 0x1A
        .word 0x0020
        .byte 30, 0x1C
        .word 0xE020             ; loop all-passes: -1/2 and 1/2
        .byte 30, 0x1E
        .word 0x142C             ; damping filters: 20/64 feedback, 44/64 input
        .byte 30, 0x30
        .word 0x142C
        .byte 31, 0x10
        .word 39                 ; chorus oscillator: 0.6 Hz over 64 positions and back
        .byte 31, 0x12
        .word 0x0040             ; chorus input filter: input as it is
        .byte 31, 0x14
        .word 0x2008             ; tap A: 32/64 left, 8/64 to the reverb
        .byte 31, 0x16
        .word 0x1000             ; tap A: 16/64 right
        .byte 31, 0x18
        .word 0x1008             ; tap B: 16/64 left, 8/64 to the reverb
        .byte 31, 0x1A
        .word 0x2000             ; tap B: 32/64 right
        .byte 31, 0x1E
        .word 0x005F             ; oscillator: ping-pong, increment from slot 31
        .byte 0xFF

; --- hand tables ----------------------------------------------------------------------------
; Sounds: wave, attack ramp, release ramp (mode and rate), spare.
        .align 4
instr_table:
        .byte 0, 0xAF, 0x2F, 0   ; 0 sine: attack 1 ms, release about 0.2 s
        .byte 1, 0xA8, 0x2F, 0   ; 1 saw: attack 1.3 ms
        .byte 2, 0xAC, 0x1F, 0   ; 2 square: slower release
        .byte 3, 0xAF, 0x3F, 0   ; 3 organ: quick release

; Activity-bar column of each channel: character of the upper half, dot mask.
col_info:
        .byte 0, 0x10, 0, 0x08, 0, 0x04, 0, 0x02, 0, 0x01
        .byte 1, 0x10, 1, 0x08, 1, 0x04, 1, 0x02, 1, 0x01
        .byte 2, 0x10, 2, 0x08, 2, 0x04, 2, 0x02, 2, 0x01
        .byte 3, 0x10

msg_gs_reset:
        .byte 9, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41
msg_gm_on:
        .byte 4, 0x7E, 0x7F, 0x09, 0x01

text_line1:
        .ascii "DMOHello, Orvale!  "     ; 19 characters: DDRAM 0x00-0x12
text_line2:
        .ascii "VOI 00 ONREVCHO ON"      ; 18 characters: DDRAM 0x28-0x39
text_blocks:
        .byte 0, 1, 2, 3, 4, 5, 6, 7
text_fault:
        .ascii "ERR FAULT          "
