; Orvale General MIDI firmware for the SC-55mk1-class board.
;
; What it does: sets up the sound chip for 28 voices with reverb and chorus, takes MIDI
; bytes from the serial-receive interrupt and plays General MIDI: the 128 programs on the
; timbres of ROM 2 (each its own wave, envelope and filter), the drum kits on channel 10
; (chosen by program change), velocity, volume, expression, pan, modulation (vibrato),
; the sustain pedal, reverb and chorus sends, the sound controllers 71-74 (resonance,
; release, attack, brightness), pitch bend with its range set through RPN 0, reset all
; controllers, all notes off and all sound off. Bank select is not looked at: every bank
; plays the program's own sound. A GS reset or General MIDI System On message resets
; everything. The LCD shows the part chosen with the PART buttons (part 1 at first), its
; instrument name, level, pan, chorus, reverb, key shift and MIDI channel, and the block
; matrix of the sixteen channels' activity.
;
; Levels: a voice's first amplitude ramp carries its envelope (a linear attack to the
; velocity's peak, an exponential decay toward its sustain level, a linear release), the
; second ramp the channel's volume and expression, and the main-mix levels its pan. The
; velocity's peak is vel_curve = 255 (velocity / 127)^2; the second ramp's target is
; vol_curve = 255 (volume x expression / 16129)^2, so a level follows the square of the
; volume and of the expression (-6 dB for half of either), as General MIDI asks.
;
; Pitch: a voice's pitch counts 1/64 semitones: 64 x key + the channel's bend + its
; vibrato. pitch_inc turns it into the increment of the voice's pitch zone from one table
; of an octave's steps.
;
; Memory: ROM 1 (page 0, 0x0000-0x7FFF) holds the vectors, the code and the small hand
; tables; ROM 2 (bus page 4, reached through EP) holds the tables the generator computes
; (wave addresses, timbres, the drum kit, the program map, curves, pitch steps, names).
; The work RAM at 0x8000-0xDFFF holds the variables and, at its top, the stack. The sound
; chip's registers are at 0xE000-0xE03F; BR points there, so a short absolute move
; (@aa:8) reaches each of them in two bytes.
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
KEY_COL1   = 0xF0FD      ; key matrix, column 1 selected: its rows, active low
KEY_COL2   = 0xF0FB      ;   column 2

TICK_COUNT = 3625        ; 10 ms at 23.2 MHz, counted in units of 64 cycles
BAR_TICKS  = 4           ; activity bars fall one row every 4 ticks (40 ms)
DRUM_CHAN  = 9           ; channel 10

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
lcd_dirty  = 0x800A      ; the block matrix or the part's fields need redrawing
cur_chan   = 0x800B      ; channel of the message being handled
cur_voice  = 0x800C
bar_count  = 0x800D      ; ticks until the bars fall again
age_counter = 0x800E     ; word: counts note-ons; a voice remembers the count at its start
en_copy    = 0x8010      ; 4 bytes: the voice-enable registers 0x00-0x03 as last written
lfo_phase  = 0x8014      ; vibrato oscillator: 0-255, one cycle in about 0.2 s
lcd_part   = 0x8015      ; the part the LCD shows (selected with the PART buttons)
keys_held  = 0x8017      ; PART buttons held at the last tick: bit 0 left, bit 1 right
part_dirty = 0x8016      ; the part's fields need redrawing
tmp_wave   = 0x8018      ; word: wave descriptor of the voice being started
tmp_att    = 0x801A      ; its attack ramp (mode and rate)
tmp_cut    = 0x801B      ; its filter cutoff, 0 = none
tmp_damp   = 0x801C      ; its filter damping
kit_sel    = 0x801D      ; the drum kit channel 10 plays (an index into the kits)
sysex_buf  = 0x8020      ; 17 bytes
chan_prog  = 0x8040      ; 16 bytes per table, one per channel
chan_timbre = 0x8050
chan_vol   = 0x8060
chan_pan   = 0x8070
chan_rev   = 0x8080
chan_cho   = 0x8090
chan_level = 0x80A0      ; height of the channel's activity bar, 0-16
chan_held  = 0x80B0      ; notes the channel holds
chan_expr  = 0x80C0
chan_mod   = 0x80D0
chan_sus   = 0x80E0      ; sustain pedal down
chan_range = 0x80F0      ; pitch-bend range in semitones
chan_rpn_l = 0x8100      ; registered parameter selected (0x7F: none)
chan_rpn_m = 0x8110
chan_bend  = 0x8120      ; 16 words: pitch bend in 1/64 semitones
chan_vib   = 0x8140      ; 16 words: vibrato offset in 1/64 semitones
chan_braw  = 0x8160      ; 16 words: the pitch-bend value as received, less 8192
cg         = 0x8180      ; 64 bytes: the block matrix as written to the LCD's character memory
chan_res   = 0x81C0      ; sound controllers, 64 = as the timbre has it: 71 resonance
chan_relc  = 0x81D0      ;   72 release time
chan_attc  = 0x81E0      ;   73 attack time
chan_bri   = 0x81F0      ;   74 brightness
rx_buf     = 0x8200      ; 256 bytes: received MIDI bytes
voices     = 0x8300      ; 28 records of 16 bytes
RAM_END    = 0x8500
STACK_TOP  = 0xE000

; voice record
V_STATE    = 0           ; VS_FREE, VS_ON, VS_REL or VS_SUS
V_CHAN     = 1
V_NOTE     = 2
V_DRUM     = 3           ; 1 for a drum of channel 10
V_AGE      = 4           ; word: age_counter at its start
V_STAGE    = 6           ; ST_ATTACK, ST_DECAY, ST_RELEASE or ST_FADE of its amplitude ramp
V_PEAK     = 7           ; target of the attack
V_LEVEL    = 8           ; pitch zone
V_DECAY    = 9           ; ramp mode and rate of the decay (drums: of their fade)
V_SUSTAIN  = 10          ; target of the decay
V_RELEASE  = 11          ; ramp mode and rate of the release
V_GROUP    = 12          ; drums: 1 closed hi-hat, 2 open hi-hat
V_PAN      = 13          ; drums: their own pan
V_KIT      = 14          ; drums: the kit they come from
VREC       = 16
VS_FREE    = 0
VS_ON      = 1           ; the key is held
VS_REL     = 2           ; released (drums: fading out)
VS_SUS     = 3           ; the key is up but the sustain pedal holds the note
ST_ATTACK  = 0
ST_DECAY   = 1
ST_RELEASE = 2           ; the first leg of the release, down to REL_FLOOR
ST_FADE    = 3           ; the last leg, from there to 0
REL_FLOOR  = 2           ; target of a release's first leg (level 256 of 32640, -42 dB)
FADE_RAMP  = 0x000F      ; target 0, linear, 1/128 of a target unit per period (1 level unit)
NVOICES    = 28

; timbre record (ROM 2)
T_WAVE     = 0           ; word: first wave descriptor (two per pitch zone)
T_ATTACK   = 2
T_DECAY    = 3
T_SUSTAIN  = 4           ; 0-255 of the peak
T_RELEASE  = 5
T_CUTOFF   = 6           ; cutoff ramp target, 0 = no filter
T_DAMPING  = 7
T_LEVEL    = 8           ; 0-255 scale of the peak
TREC       = 16

; drum record (ROM 2)
K_WAVE     = 0           ; word: wave descriptor, 0xFFFF = no drum on this key
K_INC      = 2           ; word
K_PAN      = 4
K_LEVEL    = 5
K_DECAY    = 6
K_GROUP    = 7
KIT_SIZE   = 1024        ; 128 keys of 8 bytes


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
        MOV:G.B #BAR_TICKS, @bar_count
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
        CMP:E   #0xE0, R0
        BEQ     .bend
        RTS                             ; key and channel pressure: nothing to do
.note_on:
        TST.B   @d2
        BEQ     .note_off               ; velocity 0 is a note-off
        JMP     @note_on
.note_off:
        JMP     @note_off
.control:
        JMP     @control
.bend:
        JMP     @pitch_bend
.program:
        MOV:G.B @cur_chan, R1           ; program number -> timbre, from ROM 2
        EXTU    R1
        MOV:G.B @d1, R4
        EXTU    R4
        MOV:G.B R4, @(chan_prog,R1)
        MOV:G.B @(program_timbre,R4), R0
        MOV:G.B R0, @(chan_timbre,R1)
        MOV:G.B #1, @lcd_dirty
        CMP:E   #DRUM_CHAN, R1          ; on channel 10 the program chooses the kit
        BNE     .melodic
        MOV:G.B @(program_kit,R4), R0
        MOV:G.B R0, @kit_sel
.melodic:
        RTS

; Control changes. R1 = channel, R0 = value throughout the cases.
control:
        MOV:G.B @cur_chan, R1
        EXTU    R1
        MOV:G.B #1, @lcd_dirty
        MOV:G.B @d2, R0
        MOV:G.B @d1, R2
        CMP:E   #1, R2
        BEQ     .modulation
        CMP:E   #6, R2
        BEQ     .data_entry
        CMP:E   #7, R2
        BEQ     .volume
        CMP:E   #10, R2
        BEQ:16  .pan
        CMP:E   #11, R2
        BEQ     .expression
        CMP:E   #64, R2
        BEQ:16  .sustain
        CMP:E   #71, R2
        BEQ:16  .resonance
        CMP:E   #72, R2
        BEQ:16  .release_time
        CMP:E   #73, R2
        BEQ:16  .attack_time
        CMP:E   #74, R2
        BEQ:16  .brightness
        CMP:E   #91, R2
        BEQ     .reverb
        CMP:E   #93, R2
        BEQ     .chorus
        CMP:E   #98, R2
        BEQ:16  .nrpn
        CMP:E   #99, R2
        BEQ:16  .nrpn
        CMP:E   #100, R2
        BEQ:16  .rpn_lsb
        CMP:E   #101, R2
        BEQ:16  .rpn_msb
        CMP:E   #120, R2
        BEQ:16  .sound_off
        CMP:E   #121, R2
        BEQ:16  .reset
        CMP:E   #123, R2
        BCC:16  .notes_off              ; 123-127: all notes off (and the mode changes)
        RTS
.modulation:
        MOV:G.B R0, @(chan_mod,R1)
        BNE     .mod_done
        SHLL.W  R1                      ; vibrato off: back to the plain pitch at once
        CLR.W   @(chan_vib,R1)
        JMP     @retune_channel
.mod_done:
        RTS
.data_entry:
        TST.B   @(chan_rpn_l,R1)        ; RPN 0, 0: pitch-bend range in semitones, up to 24
        BNE     .mod_done
        TST.B   @(chan_rpn_m,R1)
        BNE     .mod_done
        CMP:E   #24, R0
        BLS     .range
        MOV:E   #24, R0
.range:
        MOV:G.B R0, @(chan_range,R1)
        SHLL.W  R1
        JSR     @scale_bend
        JMP     @retune_channel
.volume:
        MOV:G.B R0, @(chan_vol,R1)
        BRA     .levels
.expression:
        MOV:G.B R0, @(chan_expr,R1)
.levels:
        MOV:I   #h_env2, R6
        JMP     @chan_voices
.pan:
        MOV:G.B R0, @(chan_pan,R1)
        MOV:I   #h_levels, R6
        JMP     @chan_voices
.reverb:
        MOV:G.B R0, @(chan_rev,R1)
        BRA     .sends
.chorus:
        MOV:G.B R0, @(chan_cho,R1)
.sends:
        MOV:I   #h_sends, R6
        JMP     @chan_voices
.sustain:
        CMP:E   #64, R0
        BCS     .pedal_up
        MOV:G.B #1, @(chan_sus,R1)
        RTS
.pedal_up:
        CLR.B   @(chan_sus,R1)
        JMP     @sustain_off
.nrpn:
        MOV:E   #0x7F, R0               ; a non-registered parameter: data entry does nothing
        MOV:G.B R0, @(chan_rpn_m,R1)
.rpn_lsb:
        MOV:G.B R0, @(chan_rpn_l,R1)
        RTS
.rpn_msb:
        MOV:G.B R0, @(chan_rpn_m,R1)
        RTS
.resonance:
        MOV:G.B R0, @(chan_res,R1)      ; the sound controllers shape the notes that follow
        RTS
.release_time:
        MOV:G.B R0, @(chan_relc,R1)
        RTS
.attack_time:
        MOV:G.B R0, @(chan_attc,R1)
        RTS
.brightness:
        MOV:G.B R0, @(chan_bri,R1)
        RTS
.sound_off:
        JMP     @channel_sound_off
.notes_off:
        JMP     @channel_notes_off
.reset:
        JMP     @reset_controllers

; Pitch bend: d2 << 7 | d1, centre 8192.
pitch_bend:
        MOV:G.B @cur_chan, R1
        EXTU    R1
        SHLL.W  R1
        MOV:G.B @d2, R0
        EXTU    R0
        SHLL.W  R0
        SHLL.W  R0
        SHLL.W  R0
        SHLL.W  R0
        SHLL.W  R0
        SHLL.W  R0
        SHLL.W  R0
        OR.B    @d1, R0
        ADD.W   #-8192, R0
        MOV:G.W R0, @(chan_braw,R1)
        BSR     scale_bend
        JMP     @retune_channel

; R1 = 2 x channel: chan_bend = chan_braw x range / 128, 1/64 semitones (8192 = the range).
; Keeps R1.
scale_bend:
        MOV:G.W R1, R2
        SHLR.W  R2
        MOV:G.B @(chan_range,R2), R4
        EXTU    R4
        MOV:G.W @(chan_braw,R1), R0
        TST.W   R0
        BPL     .up
        NEG.W   R0
        BSR     .scale
        NEG.W   R0
        BRA     .store
.up:
        BSR     .scale
.store:
        MOV:G.W R0, @(chan_bend,R1)
        RTS
.scale:
        MOV:G.W R0, R3
        MULXU.W R4, R3                  ; R2:R3 = |value| x range
        DIVXU.W #128, R2                ; R3 = that / 128
        MOV:G.W R3, R0
        RTS

; Control 121: the controllers a song may leave behind go back to their defaults (volume,
; pan, the sends and the program stay).
reset_controllers:
        MOV:G.B @cur_chan, R1
        EXTU    R1
        MOV:G.B #127, @(chan_expr,R1)
        CLR.B   @(chan_mod,R1)
        MOV:G.B #0x7F, @(chan_rpn_l,R1)
        MOV:G.B #0x7F, @(chan_rpn_m,R1)
        CLR.B   @(chan_sus,R1)
        SHLL.W  R1
        CLR.W   @(chan_braw,R1)
        CLR.W   @(chan_bend,R1)
        CLR.W   @(chan_vib,R1)
        JSR     @sustain_off
        JSR     @retune_channel
        MOV:I   #h_env2, R6
        JMP     @chan_voices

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
        CLR.B   @(chan_prog,R1)
        CLR.B   @(chan_timbre,R1)
        MOV:G.B #100, @(chan_vol,R1)
        MOV:G.B #64, @(chan_pan,R1)
        MOV:G.B #40, @(chan_rev,R1)
        CLR.B   @(chan_cho,R1)
        MOV:G.B #127, @(chan_expr,R1)
        CLR.B   @(chan_mod,R1)
        CLR.B   @(chan_sus,R1)
        MOV:G.B #2, @(chan_range,R1)
        MOV:G.B #0x7F, @(chan_rpn_l,R1)
        MOV:G.B #0x7F, @(chan_rpn_m,R1)
        MOV:G.B #64, @(chan_res,R1)
        MOV:G.B #64, @(chan_relc,R1)
        MOV:G.B #64, @(chan_attc,R1)
        MOV:G.B #64, @(chan_bri,R1)
        MOV:G.W R1, R2
        SHLL.W  R2
        CLR.W   @(chan_bend,R2)
        CLR.W   @(chan_braw,R2)
        CLR.W   @(chan_vib,R2)
        ADD:Q.W #1, R1
        CMP:I   #16, R1
        BNE     .loop
        CLR.B   @lcd_part
        CLR.B   @kit_sel
        MOV:G.B #1, @lcd_dirty
        RTS

; --- notes ----------------------------------------------------------------------------------
; cur_chan, d1 = key, d2 = velocity.
note_on:
        MOV:G.B @cur_chan, R0
        CMP:E   #DRUM_CHAN, R0
        BNE     .melodic
        JMP     @drum_on
.melodic:
        JSR     @alloc_voice            ; R5 = voice, R1 = its record
        JSR     @claim_voice
        MOV:G.B @cur_chan, R3           ; R4 = the channel's timbre record
        EXTU    R3
        MOV:G.B @(chan_timbre,R3), R4
        EXTU    R4
        SHLL.W  R4
        SHLL.W  R4
        SHLL.W  R4
        SHLL.W  R4                      ; x TREC
        ADD.W   #offset(timbre_table), R4
        ; envelope: the peak from the velocity and the timbre's level, the sustain from the peak
        MOV:G.B @d2, R5
        EXTU    R5
        MOV:G.B @(vel_curve,R5), R0
        MULXU.B @(T_LEVEL,R4), R0
        SWAP    R0
        MOV:G.B R0, @(V_PEAK,R1)
        MULXU.B @(T_SUSTAIN,R4), R0
        SWAP    R0
        MOV:G.B R0, @(V_SUSTAIN,R1)
        MOV:G.B @(T_DECAY,R4), R0
        MOV:G.B R0, @(V_DECAY,R1)
        MOV:G.B @(T_RELEASE,R4), R0
        MOV:G.B R0, @(V_RELEASE,R1)
        MOV:G.B @(T_ATTACK,R4), R0
        MOV:G.B R0, @tmp_att
        MOV:G.B @(T_CUTOFF,R4), R0
        MOV:G.B R0, @tmp_cut
        MOV:G.B @(T_DAMPING,R4), R0
        MOV:G.B R0, @tmp_damp
        JSR     @sound_controls
        ; the wave of the key: its pitch zone, the lower or the upper half of it
        MOV:G.B @d1, R5
        EXTU    R5
        MOV:G.B @(note_lvl,R5), R0
        MOV:G.B R0, @(V_LEVEL,R1)
        MOV:G.B @(note_wave,R5), R0
        EXTU    R0
        ADD.W   @(T_WAVE,R4), R0
        SHLL.W  R0
        SHLL.W  R0
        SHLL.W  R0
        SHLL.W  R0
        ADD.W   #offset(wave_desc), R0
        MOV:G.W R0, @tmp_wave
        JMP     @start_voice

; The channel's sound controllers applied to the melodic voice being started (record R1):
; its attack and release ramps (tmp_att, V_RELEASE) one mode step slower, twice the time,
; for every 16 of controls 73 and 72 above 64, one step faster for every 16 below; its
; cutoff (tmp_cut) 2 target units up or down for every step of control 74 away from 64,
; within 8 and 112 (4.6 kHz; an open filter closes from there when the control is below
; 64); its damping less or
; more by the steps of control 71 above or below 64 (more or less resonance). Keeps R1
; and R4.
sound_controls:
        MOV:G.B @cur_chan, R3
        EXTU    R3
        MOV:G.B @(chan_attc,R3), R2
        MOV:G.B @tmp_att, R0
        MOV:I   #10, R6                 ; the fastest linear ramp mode
        BSR     .mode_shift
        MOV:G.B R0, @tmp_att
        MOV:G.B @(chan_relc,R3), R2
        MOV:G.B @(V_RELEASE,R1), R0
        MOV:I   #8, R6                  ; a release's step stays below its floor
        BSR     .mode_shift
        MOV:G.B R0, @(V_RELEASE,R1)
        ; brightness
        MOV:G.B @(chan_bri,R3), R2
        EXTU    R2
        ADD.W   #-64, R2
        SHLL.W  R2                      ; R2 = 2 x (control - 64)
        MOV:G.B @tmp_cut, R0
        EXTU    R0
        BNE     .filtered
        TST.W   R2
        BPL     .resonance              ; open and not darker: stays open
        MOV:I   #112, R0
        MOV:G.B #90, @tmp_damp
.filtered:
        ADD.W   R2, R0
        CMP:I   #8, R0
        BGE     .not_low
        MOV:I   #8, R0
.not_low:
        CMP:I   #112, R0
        BLE     .not_high
        MOV:I   #112, R0
.not_high:
        MOV:G.B R0, @tmp_cut
.resonance:
        TST.B   @tmp_cut
        BEQ     .done
        MOV:G.B @(chan_res,R3), R2
        EXTU    R2
        MOV:G.B @tmp_damp, R0
        EXTU    R0
        ADD.W   #64, R0
        SUB.W   R2, R0                  ; damping - (control - 64)
        CMP:I   #24, R0
        BGE     .damped
        MOV:I   #24, R0
.damped:
        CMP:I   #127, R0
        BLE     .stable
        MOV:I   #127, R0
.stable:
        MOV:G.B R0, @tmp_damp
.done:
        RTS
; R0 = ramp parameter (mode << 4 | rate), R2 = control value, R6 = highest mode: R0 with
; its mode lowered by control / 16 - 4, kept within 0..R6. Uses R5.
.mode_shift:
        EXTU    R0
        EXTU    R2
        MOV:G.W R0, R5
        AND.W   #15, R5                 ; the rate
        SHLR.W  R0
        SHLR.W  R0
        SHLR.W  R0
        SHLR.W  R0
        SHLR.W  R2
        SHLR.W  R2
        SHLR.W  R2
        SHLR.W  R2
        ADD.W   #4, R0
        SUB.W   R2, R0
        BPL     .in_range
        MOV:I   #0, R0
.in_range:
        CMP:G.W R6, R0
        BLS     .shifted
        MOV:G.W R6, R0
.shifted:
        SHLL.W  R0
        SHLL.W  R0
        SHLL.W  R0
        SHLL.W  R0
        OR.W    R5, R0
        RTS

; A drum of channel 10: its own wave, pitch, pan and level; a closed or pedal hi-hat cuts
; the open one. It plays to its end whatever the note-off says, then fades (released).
drum_on:
        BSR     drum_record
        CMP:G.W #0xFFFF, @(K_WAVE,R4)
        BNE     .known
        RTS                             ; no drum on this key
.known:
        CMP:G.B #1, @(K_GROUP,R4)
        BNE     .alloc
        JSR     @cut_open_hats
.alloc:
        JSR     @alloc_voice
        JSR     @claim_voice
        BSR     drum_record
        MOV:G.B #1, @(V_DRUM,R1)
        MOV:G.B @(K_GROUP,R4), R0
        MOV:G.B R0, @(V_GROUP,R1)
        MOV:G.B @(K_PAN,R4), R0
        MOV:G.B R0, @(V_PAN,R1)
        MOV:G.B @(K_DECAY,R4), R0
        MOV:G.B R0, @(V_DECAY,R1)
        MOV:G.B R0, @(V_RELEASE,R1)
        CLR.B   @(V_SUSTAIN,R1)
        MOV:G.B @d2, R5
        EXTU    R5
        MOV:G.B @(vel_curve,R5), R0
        MULXU.B @(K_LEVEL,R4), R0
        SWAP    R0
        MOV:G.B R0, @(V_PEAK,R1)
        MOV:G.B @kit_sel, R0
        MOV:G.B R0, @(V_KIT,R1)
        MOV:G.W @(K_WAVE,R4), R0
        SHLL.W  R0
        SHLL.W  R0
        SHLL.W  R0
        SHLL.W  R0
        ADD.W   #offset(wave_desc), R0
        MOV:G.W R0, @tmp_wave
        CLR.B   @tmp_cut
        MOV:G.B #0xAF, @tmp_att         ; attack 1 ms: the wave carries the drum's shape
        JMP     @start_voice

; R4 = the drum record of key d1 in the kit chosen. Uses R0.
drum_record:
        MOV:G.B @kit_sel, R0
        BSR     kit_base
        MOV:G.B @d1, R4
        EXTU    R4
        SHLL.W  R4
        SHLL.W  R4
        SHLL.W  R4
        ADD.W   R0, R4
        RTS

; R0 = kit (0-255): R0 = the offset of its drum records.
kit_base:
        EXTU    R0
        SWAP    R0
        SHLL.W  R0
        SHLL.W  R0                      ; x KIT_SIZE
        ADD.W   #offset(drum_table), R0
        RTS

; Every open hi-hat still sounding stops within a few milliseconds.
cut_open_hats:
        MOV:I   #voices, R1
        MOV:I   #0, R5
.loop:
        TST.B   @(V_STATE,R1)
        BEQ     .next
        CMP:G.B #2, @(V_GROUP,R1)
        BNE     .next
        MOV:E   #0x6F, R0
        JSR     @release_with
.next:
        ADD.W   #VREC, R1
        ADD:Q.W #1, R5
        CMP:I   #NVOICES, R5
        BNE     .loop
        RTS

; A voice for a new note: a free one if any; else the quietest of the released ones (the
; lowest level of its amplitude ramp); else the one started longest ago. Returns R5 = the
; voice and R1 = its record.
alloc_voice:
        MOV:I   #voices, R1
        MOV:I   #0, R5
        MOV:I   #0xFFFF, R2             ; quietest released voice (none yet) and its level in R3
        MOV:I   #0xFFFF, R3
        MOV:I   #0, R4                  ; oldest held voice and its age in R6
        MOV:I   #0, R6
.loop:
        MOV:G.B @(V_STATE,R1), R0
        BEQ     .found
        CMP:E   #VS_REL, R0
        BNE     .held
        MOV:S.B R5, @0xE03E:8
        MOV:L.B @0xE032:8, R0           ; the read latch takes the amplitude ramp's level
        MOV:L.W @0xE03A:8, R0
        CMP:G.W R3, R0
        BCC     .next
        MOV:G.W R0, R3
        MOV:G.W R5, R2
        BRA     .next
.held:
        MOV:G.W @age_counter, R0
        SUB.W   @(V_AGE,R1), R0
        CMP:G.W R6, R0
        BCS     .next
        MOV:G.W R0, R6
        MOV:G.W R5, R4
.next:
        ADD:Q.W #1, R5
        ADD.W   #VREC, R1
        CMP:I   #NVOICES, R5
        BNE     .loop
        MOV:G.W R4, R5
        CMP:I   #0xFFFF, R2
        BEQ     .record
        MOV:G.W R2, R5
.record:
        MOV:G.W R5, R1
        SHLL.W  R1
        SHLL.W  R1
        SHLL.W  R1
        SHLL.W  R1
        ADD.W   #voices, R1
.found:
        RTS

; Voice R5 (record R1) now plays cur_chan's key d1: its bookkeeping and the channel's
; activity. Keeps R1 and R5.
claim_voice:
        MOV:G.B R5, @cur_voice
        MOV:G.B @(V_STATE,R1), R0
        BEQ     .fresh
        CMP:E   #VS_REL, R0
        BEQ     .fresh
        MOV:G.B @(V_CHAN,R1), R0        ; a stolen held note no longer counts for its channel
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
        CLR.B   @(V_STAGE,R1)
        CLR.B   @(V_DRUM,R1)
        CLR.B   @(V_GROUP,R1)
        MOV:G.B @cur_chan, R0           ; channel activity
        EXTU    R0
        MOV:G.W R0, R3
        ADD:Q.B #1, @(chan_held,R0)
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
        RTS

; Programs voice cur_voice (record R1) from its record and tmp_wave, tmp_att, tmp_cut,
; tmp_damp, and starts it.
start_voice:
        MOV:G.B @cur_voice, R5
        EXTU    R5
        JSR     @voice_disable
        MOV:S.B R5, @0xE03E:8           ; select the slot
        MOV:G.W @tmp_wave, R5
        MOV:G.B @(5,R5), R0             ; loop start (word 2)
        MOV:S.B R0, @0xE009:8
        MOV:G.W @(6,R5), R0
        MOV:S.W R0, @0xE00A:8
        MOV:G.B @(1,R5), R0             ; current address: the start (word 4)
        MOV:S.B R0, @0xE005:8
        MOV:G.W @(2,R5), R0
        MOV:S.W R0, @0xE006:8
        MOV:G.B @(9,R5), R0             ; loop end (word 0)
        MOV:S.B R0, @0xE00D:8
        MOV:G.W @(10,R5), R0
        MOV:S.W R0, @0xE00E:8
        MOV:G.B @R5, R0                 ; wave bank, the slot's own pitch, key-on state clear
        SWAP    R0
        MOV:G.B @cur_voice, R0
        MOV:S.W R0, @0xE01E:8
        ; first amplitude ramp: the attack to the peak
        MOV:G.B @(V_PEAK,R1), R0
        SWAP    R0
        MOV:G.B @tmp_att, R0
        MOV:S.W R0, @0xE016:8
        ; second amplitude ramp: the channel's volume and expression
        MOV:G.B @(V_CHAN,R1), R2
        EXTU    R2
        JSR     @chan_env2
        MOV:S.W R0, @0xE018:8
        JSR     @voice_pitch
        MOV:S.W R0, @0xE010:8
        JSR     @voice_levels
        MOV:S.W R0, @0xE012:8
        JSR     @chan_sends
        MOV:S.W R0, @0xE014:8
        ; filter: the timbre's low-pass, or the wave as it is (the high-pass output of a
        ; filter with both coefficients 0)
        MOV:G.B @tmp_cut, R0
        BEQ     .open
        SWAP    R0
        MOV:E   #0xAF, R0
        MOV:S.W R0, @0xE01A:8
        MOV:G.B @tmp_damp, R0
        SWAP    R0
        MOV:E   #0, R0
        MOV:S.W R0, @0xE01C:8
        BRA     .go
.open:
        MOV:G.W #0, @0xE01A:8
        MOV:G.W #2, @0xE01C:8
        MOV:G.W #0, @0xE036:8
.go:
        MOV:G.W #0, @0xE030:8
        MOV:G.B @cur_voice, R5
        EXTU    R5
        JMP     @voice_enable

; R2 = channel: R0 = the second amplitude ramp's parameter, target vol_curve of volume x
; expression / 64, rising or falling in about 2 ms. Uses R4.
chan_env2:
        MOV:G.B @(chan_vol,R2), R0
        MULXU.B @(chan_expr,R2), R0
        SHLR.W  R0
        SHLR.W  R0
        SHLR.W  R0
        SHLR.W  R0
        SHLR.W  R0
        SHLR.W  R0
        MOV:G.W R0, R4
        MOV:G.B @(vol_curve,R4), R0
        SWAP    R0
        MOV:E   #0x9F, R0
        RTS

; R1 = voice record: R0 = left level << 8 | right level from the pan law (a drum's own
; pan, else its channel's). Uses R2, R3.
voice_levels:
        MOV:G.B @(V_PAN,R1), R2
        TST.B   @(V_DRUM,R1)
        BNE     .pan
        MOV:G.B @(V_CHAN,R1), R2
        EXTU    R2
        MOV:G.B @(chan_pan,R2), R2
.pan:
        EXTU    R2
        MOV:G.B @(pan_gain,R2), R0      ; right: gain(pan)
        MOV:G.W R0, R3
        NEG.W   R2                      ; left: gain(127 - pan)
        ADD.W   #127, R2
        MOV:G.B @(pan_gain,R2), R0
        SWAP    R0
        MOV:G.B R3, R0
        RTS

; R1 = voice record: R0 = reverb send << 8 | chorus send of its channel. Uses R2.
chan_sends:
        MOV:G.B @(V_CHAN,R1), R2
        EXTU    R2
        MOV:G.B @(chan_rev,R2), R0
        SWAP    R0
        MOV:G.B @(chan_cho,R2), R0
        RTS

; R1 = voice record: R0 = its increment. A drum's is its own; a key's follows 64 x key +
; the channel's bend and vibrato. Uses R2-R4, R6.
voice_pitch:
        TST.B   @(V_DRUM,R1)
        BEQ     .key
        MOV:G.B @(V_KIT,R1), R0
        BSR:16  kit_base
        MOV:G.B @(V_NOTE,R1), R4
        EXTU    R4
        SHLL.W  R4
        SHLL.W  R4
        SHLL.W  R4
        ADD.W   R0, R4
        MOV:G.W @(K_INC,R4), R0
        RTS
.key:
        MOV:G.B @(V_NOTE,R1), R0
        MULXU.B #64, R0
        MOV:G.B @(V_CHAN,R1), R2
        EXTU    R2
        SHLL.W  R2
        ADD.W   @(chan_bend,R2), R0
        ADD.W   @(chan_vib,R2), R0
        MOV:G.B @(V_LEVEL,R1), R6
        EXTU    R6
; R0 = pitch in 1/64 semitones (below 0: 0), R6 = pitch zone: R0 = the increment,
; inc_mant[pitch mod 768] x 2^(pitch / 768 + zone - 9), at most 0xFFFF. Uses R2-R4.
pitch_inc:
        TST.W   R0
        BPL     .positive
        MOV:I   #0, R0
.positive:
        MOV:G.W R0, R3
        MOV:I   #0, R2
        DIVXU.W #768, R2                ; R2 = step within the octave, R3 = octave
        MOV:G.W R2, R4
        SHLL.W  R4
        MOV:G.W @(inc_mant,R4), R0
        ADD.W   R6, R3
        ADD.W   #-9, R3
        BEQ     .done
        BMI     .right
.left:
        SHLL.W  R0
        BCS     .clamp
        ADD:Q.W #-1, R3
        BNE     .left
        RTS
.clamp:
        MOV:I   #0xFFFF, R0
.done:
        RTS
.right:
        SHLR.W  R0
        ADD:Q.W #1, R3
        BNE     .right
        RTS

; Calls R6 for every sounding voice of cur_chan with R1 = its record, R5 = the voice and
; its slot selected. The handler keeps R1, R5 and R6.
chan_voices:
        MOV:I   #voices, R1
        MOV:I   #0, R5
.loop:
        TST.B   @(V_STATE,R1)
        BEQ     .next
        MOV:G.B @(V_CHAN,R1), R0
        CMP:G.B @cur_chan, R0
        BNE     .next
        MOV:S.B R5, @0xE03E:8
        JSR     @R6
.next:
        ADD.W   #VREC, R1
        ADD:Q.W #1, R5
        CMP:I   #NVOICES, R5
        BNE     .loop
        RTS
h_env2:
        MOV:G.B @(V_CHAN,R1), R2
        EXTU    R2
        JSR     @chan_env2
        MOV:S.W R0, @0xE018:8
        RTS
h_levels:
        JSR     @voice_levels
        MOV:S.W R0, @0xE012:8
        RTS
h_sends:
        JSR     @chan_sends
        MOV:S.W R0, @0xE014:8
        RTS
h_pitch:
        STM     (R6), @-SP
        JSR     @voice_pitch
        LDM     @SP+, (R6)
        MOV:S.W R0, @0xE010:8
        RTS

; New increments for cur_chan's voices after a bend, a range or a vibrato change.
retune_channel:
        MOV:I   #h_pitch, R6
        BRA     chan_voices

; Releases every held voice of cur_chan playing key d1 (drums play on).
note_off:
        MOV:G.B @cur_chan, R0
        CMP:E   #DRUM_CHAN, R0
        BNE     .melodic
        RTS
.melodic:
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
        BSR     key_up
.next:
        ADD.W   #VREC, R1
        ADD:Q.W #1, R5
        CMP:I   #NVOICES, R5
        BNE     .loop
        RTS

; The key of held voice R5 (record R1) went up: the sustain pedal keeps it, else it is
; released. Keeps R1 and R5.
key_up:
        MOV:G.B @(V_CHAN,R1), R0
        EXTU    R0
        TST.B   @(chan_sus,R0)
        BEQ     release_voice
        MOV:G.B #VS_SUS, @(V_STATE,R1)
        RTS

; Voice R5 (record R1) goes into its release (release_with: at the rate in R0, else at the
; rate of its sound). The amplitude ramp falls in two legs. A linear ramp that reaches its
; target puts out its overshoot for one period, and below 0 that overshoot wraps round to
; nearly full level: a one-sample click wherever the wave is not at 0. So the first leg
; falls at the sound's rate only to REL_FLOOR, which it can pass by less than one step;
; the tick then lets the voice down from there by single level units (FADE_RAMP), a step
; small enough never to pass 0. A voice already at or below the floor goes straight to
; that last leg. Keeps R1 and R5; uses R0, R2.
release_voice:
        MOV:G.B @(V_RELEASE,R1), R0
release_with:
        EXTU    R0
        MOV:G.W R0, R2
        CMP:G.B #VS_REL, @(V_STATE,R1)
        BEQ     .write
        MOV:G.B @(V_CHAN,R1), R0
        EXTU    R0
        ADD:Q.B #-1, @(chan_held,R0)
        MOV:G.B #1, @lcd_dirty
.write:
        MOV:G.B #VS_REL, @(V_STATE,R1)
        MOV:S.B R5, @0xE03E:8
        MOV:L.B @0xE032:8, R0           ; the read latch takes the amplitude ramp's level
        MOV:L.W @0xE03A:8, R0
        CMP:I   #REL_FLOOR*128, R0
        BLS     .last_leg
        MOV:G.B #ST_RELEASE, @(V_STAGE,R1)
        OR.W    #REL_FLOOR*256, R2
        MOV:S.W R2, @0xE016:8
        RTS
.last_leg:
        MOV:G.B #ST_FADE, @(V_STAGE,R1)
        MOV:G.W #FADE_RAMP, @0xE016:8
        RTS

; The sustain pedal went up: cur_chan's sustained voices are released.
sustain_off:
        MOV:I   #voices, R1
        MOV:I   #0, R5
.loop:
        CMP:G.B #VS_SUS, @(V_STATE,R1)
        BNE     .next
        MOV:G.B @(V_CHAN,R1), R0
        CMP:G.B @cur_chan, R0
        BNE     .next
        BSR     release_voice
.next:
        ADD.W   #VREC, R1
        ADD:Q.W #1, R5
        CMP:I   #NVOICES, R5
        BNE     .loop
        RTS

; Controls 123-127: every held key of cur_chan goes up (the pedal still holds them).
channel_notes_off:
        MOV:I   #voices, R1
        MOV:I   #0, R5
.loop:
        CMP:G.B #VS_ON, @(V_STATE,R1)
        BNE     .next
        TST.B   @(V_DRUM,R1)
        BNE     .next
        MOV:G.B @(V_CHAN,R1), R0
        CMP:G.B @cur_chan, R0
        BNE     .next
        BSR:16  key_up
.next:
        ADD.W   #VREC, R1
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
        ADD.W   #VREC, R1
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
        ADD.W   #VREC, R1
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


; --- the 10 ms tick -----------------------------------------------------------------------
; Envelopes: a voice whose attack has reached its peak goes on to its decay (a drum to its
; fade); a released voice whose amplitude ramp has reached 0 is free. Then the vibrato,
; and every fourth tick the activity bars and the LCD.
tick:
        MOV:I   #voices, R1
        MOV:I   #0, R5
.scan:
        TST.B   @(V_STATE,R1)
        BEQ     .next
        MOV:S.B R5, @0xE03E:8
        MOV:L.B @0xE032:8, R0           ; the read latch takes the amplitude ramp's level
        MOV:L.W @0xE03A:8, R0
        MOV:G.B @(V_STAGE,R1), R2
        CMP:E   #ST_RELEASE, R2
        BCC     .release                ; ST_RELEASE and ST_FADE
        CMP:E   #ST_ATTACK, R2
        BNE     .next
        SHLL.W  R0                      ; level / 128: the ramp's target units
        SWAP    R0
        EXTU    R0
        CMP:G.B @(V_PEAK,R1), R0
        BCS     .next
        TST.B   @(V_DRUM,R1)
        BNE     .fade
        MOV:G.B #ST_DECAY, @(V_STAGE,R1)
        MOV:G.B @(V_SUSTAIN,R1), R0
        SWAP    R0
        MOV:G.B @(V_DECAY,R1), R0
        MOV:S.W R0, @0xE016:8
        BRA     .next
.fade:
        MOV:G.B @(V_DECAY,R1), R0
        JSR     @release_with
        BRA     .next
.release:
        CMP:E   #ST_FADE, R2
        BEQ     .last_leg
        CMP:I   #REL_FLOOR*128, R0      ; the first leg is down at its floor: the last leg
        BHI     .next
        MOV:G.B #ST_FADE, @(V_STAGE,R1)
        MOV:G.W #FADE_RAMP, @0xE016:8
        BRA     .next
.last_leg:
        TST.W   R0
        BNE     .next
        CLR.B   @(V_STATE,R1)
        JSR     @voice_disable
        MOV:G.B #1, @lcd_dirty
.next:
        ADD.W   #VREC, R1
        ADD:Q.W #1, R5
        CMP:I   #NVOICES, R5
        BNE     .scan
        JSR     @vibrato
        JSR     @part_buttons
        ADD:Q.B #-1, @bar_count
        BNE     .done
        MOV:G.B #BAR_TICKS, @bar_count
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
        JSR     @lcd_part_fields
.done:
        RTS

; The PART buttons (the key matrix's column 2 row 6 and column 1 row 6, read active low)
; step the part the LCD shows down and up, round the sixteen parts.
part_buttons:
        MOV:E   #0, R1                  ; buttons held now
        MOV:G.B @KEY_COL2, R0
        BTST.B  #6, R0
        BNE     .right
        BSET.B  #0, R1
.right:
        MOV:G.B @KEY_COL1, R0
        BTST.B  #6, R0
        BNE     .edges
        BSET.B  #1, R1
.edges:
        MOV:G.B @keys_held, R2          ; R2 = pressed since the last tick
        NOT.B   R2
        AND.B   R1, R2
        MOV:G.B R1, @keys_held
        MOV:G.B @lcd_part, R0
        BTST.B  #0, R2
        BEQ     .up
        ADD:Q.B #-1, R0
.up:
        BTST.B  #1, R2
        BEQ     .store
        ADD:Q.B #1, R0
.store:
        AND.B   #15, R0
        CMP:G.B @lcd_part, R0
        BEQ     .done
        MOV:G.B R0, @lcd_part
        MOV:G.B #1, @lcd_dirty
        MOV:G.B #1, @bar_count          ; redraw at once
.done:
        RTS

; The vibrato oscillator: a triangle of -64..63 at about 5 Hz; a channel's vibrato is
; triangle x modulation / 256 (up to 31/64 semitone, about 48 cents). Voices of channels
; with modulation get their new increments.
vibrato:
        MOV:G.B @lfo_phase, R0
        ADD.B   #13, R0
        MOV:G.B R0, @lfo_phase
        EXTU    R0
        CMP:E   #128, R0
        BCC     .down
        ADD.W   #-64, R0
        BRA     .have
.down:
        NEG.W   R0
        ADD.W   #191, R0
.have:
        MOV:G.W R0, R3                  ; R3 = the triangle
        MOV:I   #0, R1
.chan:
        MOV:G.B @(chan_mod,R1), R2
        EXTU    R2
        BEQ     .cnext
        MOV:G.W R3, R0
        TST.W   R0
        BPL     .plus
        NEG.W   R0
        MULXU.B R2, R0
        SWAP    R0
        EXTU    R0
        NEG.W   R0
        BRA     .store
.plus:
        MULXU.B R2, R0
        SWAP    R0
        EXTU    R0
.store:
        MOV:G.W R1, R6
        SHLL.W  R6
        MOV:G.W R0, @(chan_vib,R6)
.cnext:
        ADD:Q.W #1, R1
        CMP:I   #16, R1
        BNE     .chan
        MOV:I   #voices, R1
        MOV:I   #0, R5
.voice:
        TST.B   @(V_STATE,R1)
        BEQ     .vnext
        TST.B   @(V_DRUM,R1)
        BNE     .vnext
        MOV:G.B @(V_CHAN,R1), R0
        EXTU    R0
        TST.B   @(chan_mod,R0)
        BEQ     .vnext
        MOV:S.B R5, @0xE03E:8
        JSR     @voice_pitch
        MOV:S.W R0, @0xE010:8
.vnext:
        ADD.W   #VREC, R1
        ADD:Q.W #1, R5
        CMP:I   #NVOICES, R5
        BNE     .voice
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
; R4 = text in ROM 2, R2 = its length - 1.
lcd_text4:
        MOV:G.B @R4+, R0
        MOV:G.B R0, @LCD_DATA
        SCB/F   R2, lcd_text4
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
        MOV:E   #0x94, R0               ; line 1, column 20: the upper half of the block matrix
        BSR     lcd_cmd
        MOV:I   #text_blocks, R1
        MOV:I   #3, R2
        BSR     lcd_text
        MOV:E   #0xD4, R0               ; line 2, column 20: the lower half
        BSR     lcd_cmd
        MOV:I   #text_blocks+4, R1
        MOV:I   #3, R2
        BSR     lcd_text
        JSR     @lcd_part_fields
        JMP     @lcd_bars

; The fields of the part lcd_part, where the panel prints them: line 1 the part number
; (columns 0-2) and its instrument (3-18); line 2 its level and pan, chorus and reverb,
; key shift and MIDI channel, three columns each.
lcd_part_fields:
        MOV:E   #0x80, R0
        JSR     @lcd_cmd
        MOV:E   #' ', R0
        JSR     @lcd_data
        MOV:G.B @lcd_part, R3
        EXTU    R3
        ADD:Q.W #1, R3
        JSR     @lcd_num2
        MOV:G.B @lcd_part, R1
        EXTU    R1
        CMP:E   #DRUM_CHAN, R1
        BNE     .program
        MOV:G.B @kit_sel, R4            ; the drum part: its kit's name
        EXTU    R4
        SHLL.W  R4
        SHLL.W  R4
        SHLL.W  R4
        SHLL.W  R4
        ADD.W   #offset(kit_names), R4
        BRA     .name
.program:
        MOV:G.B @(chan_prog,R1), R4
        EXTU    R4
        SHLL.W  R4
        SHLL.W  R4
        SHLL.W  R4
        SHLL.W  R4
        ADD.W   #offset(prog_names), R4
.name:
        MOV:I   #15, R2
        BSR:16  lcd_text4
        MOV:E   #0xC0, R0
        JSR     @lcd_cmd
        MOV:G.B @lcd_part, R1
        EXTU    R1
        MOV:G.B @(chan_vol,R1), R3      ; level
        EXTU    R3
        BSR     lcd_num3
        MOV:G.B @lcd_part, R1           ; pan: L64 .. 0 .. R63
        EXTU    R1
        MOV:G.B @(chan_pan,R1), R3
        EXTU    R3
        ADD.W   #-64, R3
        BEQ     .centre
        BMI     .left
        MOV:E   #'R', R0
        BRA     .side
.left:
        NEG.W   R3
        MOV:E   #'L', R0
.side:
        JSR     @lcd_data
        BSR     lcd_num2
        BRA     .sends
.centre:
        BSR     lcd_num3
.sends:
        MOV:G.B @lcd_part, R1
        EXTU    R1
        MOV:G.B @(chan_cho,R1), R3      ; chorus
        EXTU    R3
        BSR     lcd_num3
        MOV:G.B @lcd_part, R1
        EXTU    R1
        MOV:G.B @(chan_rev,R1), R3      ; reverb
        EXTU    R3
        BSR     lcd_num3
        MOV:I   #0, R3                  ; key shift
        BSR     lcd_num3
        MOV:E   #' ', R0                ; MIDI channel
        JSR     @lcd_data
        MOV:G.B @lcd_part, R3
        EXTU    R3
        ADD:Q.W #1, R3
        BSR     lcd_num2
        MOV:E   #' ', R0                ; icons off
        JMP     @lcd_data

; R3 = 0-255: three characters, right-aligned with spaces.
lcd_num3:
        MOV:G.W R3, R2
        DIVXU.B #100, R2                ; R2 = remainder << 8 | hundreds
        MOV:G.W R2, R0
        EXTU    R0
        BEQ     .blank
        ADD.B   #'0', R0
        JSR     @lcd_data
        MOV:G.W R2, R3
        SWAP    R3
        EXTU    R3
        BRA     lcd_num2
.blank:
        MOV:E   #' ', R0
        JSR     @lcd_data
        MOV:G.W R2, R3
        SWAP    R3
        EXTU    R3
        CMP:E   #10, R3
        BCC     lcd_num2
        MOV:E   #' ', R0
        JSR     @lcd_data
        MOV:G.W R3, R0
        ADD.B   #'0', R0
        JMP     @lcd_data
; R3 = 0-99: two digits.
lcd_num2:
        MOV:G.W R3, R2
        DIVXU.B #10, R2                 ; R2 = remainder << 8 | quotient
        MOV:G.W R2, R0
        ADD.B   #'0', R0
        JSR     @lcd_data
        MOV:G.W R2, R0
        SWAP    R0
        ADD.B   #'0', R0
        JMP     @lcd_data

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

text_blocks:
        .byte 0, 1, 2, 3, 4, 5, 6, 7
text_fault:
        .ascii "ERR FAULT          "
