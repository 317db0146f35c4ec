// Names of the slot words: ram1[s][slot::kAddress] is the current sample
// address of voice s, ram2[30][slot::kNoise] the noise generator, and so on.
// The masks name the fields of the words that pack several.
#pragma once

#include <cstdint>

namespace slot {

// --- voice slots 0-27 --------------------------------------------------------

// ram1, long words.
inline constexpr int kLoopEnd = 0;      // 20 bits: the boundary while the direction bit is 0
inline constexpr int kBandPass = 1;     // filter band-pass state (chip-written)
inline constexpr int kLoopStart = 2;    // 20 bits: boundary while the direction bit is 1, jump target
                                        // of a one-way loop, compare address of the voice interrupt
inline constexpr int kLowPass = 3;      // filter low-pass state (chip-written)
inline constexpr int kAddress = 4;      // 20 bits: current sample address
inline constexpr int kAccumulator = 5;  // 20 bits: sum of the decoded deltas before the address

// ram2, short words.
inline constexpr int kPitch = 0;         // pitch increment, 14 fractional bits (0x4000 = one sample)
inline constexpr int kMixLevels = 1;     // hi: to the left sum, lo: to the right sum
inline constexpr int kSendLevels = 2;    // hi: to the reverb send, lo: to the chorus send
inline constexpr int kAmpRamp = 3;       // ramp parameter of the amplitude
inline constexpr int kAmp2Ramp = 4;      // ramp parameter of the second amplitude
inline constexpr int kCutoffRamp = 5;    // ramp parameter of the filter cutoff
inline constexpr int kControl = 6;       // interrupt enable, filter output, damping (kControl* fields)
inline constexpr int kMode = 7;          // pitch slot, key-on, loop, bank, block shift (kMode* fields)
inline constexpr int kPhase = 8;         // pitch fraction, interrupt raised, direction (kPhase* fields)
inline constexpr int kAmpLevel = 9;      // amplitude ramp level
inline constexpr int kAmp2Level = 10;    // second amplitude ramp level
inline constexpr int kCutoffLevel = 11;  // cutoff ramp level: hi coarse, bits 1-7 fine coefficient

// Fields of kControl.
inline constexpr uint16_t kControlIrqEnable = 0x0001;  // raise the voice interrupt at the compare address
inline constexpr uint16_t kControlHighPass = 0x0002;   // filter output: 1 high-pass, 0 low-pass
inline constexpr unsigned kControlDampingShift = 8;    // bits 8-14: filter damping
inline constexpr uint16_t kControlDampingMask = 0x7F;

// Fields of kMode.
inline constexpr uint16_t kModePitchSlot = 0x001F;  // slot whose kPitch word is the increment
inline constexpr uint16_t kModeKeyOn = 0x0020;      // key-on state, set by the chip
inline constexpr uint16_t kModePingPong = 0x0040;   // ping-pong loop (else one-way)
inline constexpr uint16_t kModeReverse = 0x0080;    // reverse play
inline constexpr unsigned kModeBankShift = 8;       // bits 8-11: wave bank (sample address bits 20-23)
inline constexpr uint16_t kModeBankMask = 0x000F;
inline constexpr unsigned kModeBlockShiftShift = 12;  // bits 12-15: shift value of the current block
inline constexpr uint16_t kModeLow = 0x0FFF;          // everything but the block shift

// Fields of kPhase.
inline constexpr uint16_t kPhaseFraction = 0x3FFF;    // pitch fraction
inline constexpr uint16_t kPhaseIrqRaised = 0x4000;   // the voice interrupt has been raised
inline constexpr unsigned kPhaseDirectionShift = 15;  // bit 15: direction (1 toward the loop start)

// Sample addresses: 20 bits, blocks of 16 samples (bits 4-19 the block number).
inline constexpr uint32_t kAddressMask = 0xFFFFF;
inline constexpr uint32_t kBlockMask = 0xFFFF0;

// --- effect slots 28-31 ------------------------------------------------------

// ram2[28] words 0-11 and ram2[29] words 0-9: delay offsets into the effect
// memory. A delay line is written at one offset and read at another; each
// offset is named by the stage that reads it there (In: the stage's input
// side, Out: its delayed side) and most are written again in the same period.
// [28]: the four all-pass lines, recirculating stages A and C, reverb taps.
inline constexpr int kAllPass1In = 0;   // written by all-pass 1
inline constexpr int kAllPass1Out = 1;  // read by all-pass 1, written by 2
inline constexpr int kAllPass2Out = 2;  // read by all-pass 2, written by 3
inline constexpr int kAllPass3Out = 3;  // read by all-pass 3, written by 4
inline constexpr int kAllPass4Out = 4;  // read by all-pass 4, written by recirculating stage A
inline constexpr int kRecircAOut = 5;   // stage A's delayed value, written back by it
inline constexpr int kRevTapL1 = 6;     // reverb output taps
inline constexpr int kRevTapR2 = 7;
inline constexpr int kRecircCIn = 8;   // stage C's input, written back by it
inline constexpr int kRecircCOut = 9;  // stage C's delayed value, written back by it
inline constexpr int kRevTapL2 = 10;
inline constexpr int kRevTapR3 = 11;
// [29]: damping inputs, recirculating stages B and D, reverb taps, chorus.
inline constexpr int kDamping1In = 0;  // damping 1's input, written by stage B
inline constexpr int kRecircBOut = 1;  // stage B's delayed value, written back by it
inline constexpr int kRevTapL3 = 2;
inline constexpr int kRevTapR1 = 3;
inline constexpr int kRecircDIn = 4;   // stage D's input, written back by it
inline constexpr int kRecircDOut = 5;  // stage D's delayed value, written back by it
inline constexpr int kRevTapL4 = 6;
inline constexpr int kRevTapR4 = 7;
inline constexpr int kDamping2In = 8;   // damping 2's input
inline constexpr int kChorusIn = 9;     // the chorus line, written
inline constexpr int kChorusTapA = 10;  // chip-written: chorus tap positions (absolute)
inline constexpr int kChorusTapB = 11;

// ram2[30]: reverb and output words.
inline constexpr int kFeedbackRamp = 0;    // ramp parameter of the reverb feedback coefficient
inline constexpr int kRevInputFilter = 1;  // hi: feedback, lo: input
inline constexpr int kRevLeftOut = 2;      // reverb left return: hi to main left, lo to chorus send
inline constexpr int kRevRightOut = 3;     // reverb right return: hi to main right, lo to chorus send
inline constexpr int kAllPassCoef =
    4;  // stages 1-3: hi stage 1 input gain, lo coefficient, bits 4-5 feedback
inline constexpr int kAllPass4Coef = 5;   // stage 4: lo coefficient, bits 4-5 feedback
inline constexpr int kRecircCoef = 6;     // hi: input coefficient, lo: output coefficient
inline constexpr int kDamping1 = 7;       // hi: feedback, lo: input
inline constexpr int kDamping2 = 8;       // hi: feedback, lo: input
inline constexpr int kFeedbackLevel = 9;  // ramp level; hi is the feedback coefficient
inline constexpr int kNoise = 10;         // 16-bit noise generator state

// ram2[31]: chorus and oscillator words.
inline constexpr int kChoInputFilter = 1;  // hi: feedback, lo: input
inline constexpr int kChoALeft = 2;        // chorus A return: hi to main left, lo to reverb send
inline constexpr int kChoARight = 3;       // hi to main right, lo to chorus send
inline constexpr int kChoBLeft = 4;        // chorus B return: hi to main left, lo to reverb send
inline constexpr int kChoBRight = 5;       // hi to main right, lo to chorus send
inline constexpr int kOscMode = 7;         // pitch slot, position update on (bit 5), ping-pong, reverse
inline constexpr int kOscPhase = 8;        // bits 0-13 fraction, bit 15 direction
inline constexpr int kChoWeightA = 9;      // interpolation weights of taps A and B
inline constexpr int kChoWeightB = 10;

// Fields of kOscMode (the phase word has the voice's fraction and direction
// fields, kPhaseFraction and kPhaseDirectionShift).
inline constexpr uint16_t kOscPitchSlot = 0x001F;   // slot whose kPitch word is the increment
inline constexpr uint16_t kOscPositionOn = 0x0020;  // position update on; slow flag of the feedback ramp
inline constexpr uint16_t kOscPingPong = 0x0040;
inline constexpr uint16_t kOscReverse = 0x0080;

// ram1[29]: effect filter states.
inline constexpr int kRevInput = 0;       // reverb input filter
inline constexpr int kChoInput = 1;       // chorus input filter
inline constexpr int kDamping1State = 2;  // damping filters of the two loops
inline constexpr int kDamping2State = 3;
// ram1[28] words 0-5 and ram1[29] words 4-5: the effect steps leave their
// intermediates there, one word for several values in turn.
inline constexpr int kTemp0 = 0;
inline constexpr int kTemp1 = 1;
inline constexpr int kTemp2 = 2;
inline constexpr int kTemp3 = 3;
inline constexpr int kTemp4 = 4;
inline constexpr int kTemp5 = 5;

// ram1[30]: output stage.
inline constexpr int kShapeErrorL = 0;  // noise-shaping error fed back next period
inline constexpr int kShapeErrorR = 1;
inline constexpr int kOutL1 = 2;  // dithered left and right of the first frame (L1, R1)
inline constexpr int kOutL2 = 3;  // and of the second frame (L2, R2)
inline constexpr int kOutR1 = 4;
inline constexpr int kOutR2 = 5;

// ram1[31]: main-mix sums and the chorus oscillator.
inline constexpr int kOscStart = 0;  // 20 bits
inline constexpr int kMixLeft = 1;   // main-mix sums during the slot loop
inline constexpr int kOscEnd = 2;    // 20 bits
inline constexpr int kMixRight = 3;
inline constexpr int kOscPosition = 4;  // 20 bits

}  // namespace slot
