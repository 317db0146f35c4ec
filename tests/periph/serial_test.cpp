// The main MCU's serial port: delivery from the MIDI queue, pacing and
// acknowledgement.
#include <gtest/gtest.h>

#include <vector>

#include "unit.h"

using namespace periph_test;

namespace {

// The request bits in the control register and the flags in the status register share values (0x40
// for receive, 0x80 for transmit), so only the register address tells them apart.
constexpr uint16_t kControl = 0xFFDA, kTransmitData = 0xFFDB, kStatus = 0xFFDC, kReceiveData = 0xFFDD;
constexpr uint8_t kRxEnable = 0x10, kTxEnable = 0x20, kRxRequest = 0x40, kTxRequest = 0x80;
constexpr uint8_t kTxEmpty = 0x80, kRxFull = 0x40;

// Clocks the port at the given cycle count.
void clock_at(Unit& u, uint64_t cycles) {
    // The port takes its time from mcu.cycles, so the count must be set before the call. Each call
    // is a single clock, however far the count jumps.
    u.emu->mcu.cycles = cycles;
    serial_clock(*u.emu);
}

uint32_t queued(const Unit& u) {
    // The 13-bit mask keeps the difference right across the wrap: write position 1 and read
    // position 0x1FFF give 2.
    return (u.emu->midi.write_pos.load() - u.emu->midi.read_pos.load()) & 0x1FFF;
}

// The firmware's receive routine: read the status, read the byte, clear the full flag.
uint8_t take_byte(Unit& u) {
    // This status read must return the full flag set, or the clearing write below would not count
    // as an acknowledgement. The write starts the 3000-cycle wait from the current mcu.cycles, so
    // callers set the count first.
    EXPECT_TRUE(u.read(kStatus) & kRxFull);
    const uint8_t byte = u.read(kReceiveData);
    u.write(kStatus, static_cast<uint8_t>(u.read(kStatus) & ~kRxFull));
    return byte;
}

TEST(SerialPort, FirstByteArrivesAtTheFirstClockWithReceptionEnabled) {
    for (RomSet set :
         {RomSet::SC55mk1, RomSet::CM300, RomSet::SC155, RomSet::JV880, RomSet::SCB55, RomSet::RLP3237}) {
        SCOPED_TRACE(rom_set_name(set));
        Unit u(set);
        EXPECT_EQ(u.read(kStatus), kTxEmpty);  // reset value
        u.queue_midi(0x90);
        // With the receiver off the byte stays in the queue rather than being dropped, so the
        // clock after enabling can still deliver it.
        clock_at(u, 12);  // receiver disabled
        EXPECT_EQ(queued(u), 1u);
        EXPECT_EQ(u.read(kStatus) & kRxFull, 0);

        u.write(kControl, kRxEnable | kRxRequest);
        clock_at(u, 24);
        EXPECT_EQ(queued(u), 0u);
        EXPECT_EQ(u.read(kStatus), kTxEmpty | kRxFull);
        EXPECT_EQ(u.read(kReceiveData), 0x90);
        EXPECT_TRUE(u.request(SerialReceive));
        EXPECT_EQ(u.take_output(), "");
    }
}

TEST(SerialPort, BytesFollowEach3000CyclesAfterTheFirmwareTookOne) {
    struct Case {
        uint64_t after_ack;  // cycles between the acknowledging write and the clock
        bool delivered;
    };
    // The limit is inclusive: 2999 cycles is too early, 3000 delivers.
    const Case cases[] = {{0, false}, {12, false}, {2988, false}, {2999, false}, {3000, true}, {3012, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after_ack);
        Unit u(RomSet::SC55mk1);
        u.write(kControl, kRxEnable | kRxRequest);
        u.queue_midi(0x90);
        u.queue_midi(0x3C);
        clock_at(u, 1200);
        // Moving the count past the delivery at 1200 shows that the wait runs from the
        // acknowledgement: the next byte is due at 4212, not 4200.
        u.emu->mcu.cycles = 1212;
        EXPECT_EQ(take_byte(u), 0x90);
        EXPECT_FALSE(u.request(SerialReceive));
        EXPECT_EQ(u.emu->serial.rx_ready_at, 1212u + 3000);
        clock_at(u, 1212 + c.after_ack);
        EXPECT_EQ(queued(u), c.delivered ? 0u : 1u);
        EXPECT_EQ((u.read(kStatus) & kRxFull) != 0, c.delivered);
        EXPECT_EQ(u.request(SerialReceive), c.delivered);
        if (c.delivered) {
            EXPECT_EQ(u.read(kReceiveData), 0x3C);
        }
    }
}

TEST(SerialPort, AStreamArrivesInOrderOneBytePerClock) {
    Unit u(RomSet::JV880);
    u.write(kControl, kRxEnable | kRxRequest);
    const std::vector<uint8_t> sent = {0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7};
    for (uint8_t b : sent) u.queue_midi(b);
    std::vector<uint8_t> got;
    uint64_t cycles = 0;
    // The pass limit ends the loop if the port stalls, so the test fails instead of hanging.
    for (int pass = 0; pass < 200000 && got.size() < sent.size(); ++pass) {
        cycles += 12;
        clock_at(u, cycles);
        if (u.read(kStatus) & kRxFull) got.push_back(take_byte(u));
    }
    EXPECT_EQ(got, sent);
    // 11 bytes, each after 3000 cycles past the previous acknowledgement
    // (rounded up to the 12-cycle pass): 10 gaps of 3000.
    EXPECT_GE(cycles, 10u * 3000);
    EXPECT_LT(cycles, 10u * 3012 + 24);
}

TEST(SerialPort, NothingMovesWhileTheReceiverIsFull) {
    Unit u(RomSet::SC55mk1);
    u.write(kControl, kRxEnable | kRxRequest);
    u.queue_midi(0x80);
    u.queue_midi(0x81);
    // The clocks run far beyond 3000 cycles, so it is the uncleared full flag that holds back the
    // second byte, not the pacing.
    for (uint64_t c = 12; c < 100000; c += 12) clock_at(u, c);
    EXPECT_EQ(u.read(kReceiveData), 0x80);
    EXPECT_EQ(queued(u), 1u);
    EXPECT_EQ(u.emu->midi.bytes[u.emu->midi.read_pos.load()].load(), 0x81);
}

TEST(SerialPort, ClearingTheFullFlagWithoutASeenReadIsNotAnAcknowledge) {
    Unit u(RomSet::SC55mk1);
    u.write(kControl, kRxEnable | kRxRequest);
    u.queue_midi(0x90);
    u.queue_midi(0x91);
    clock_at(u, 600);
    // Delivery is checked through the request, because a status read here would see bit 6 and turn
    // the write below into an acknowledgement.
    ASSERT_TRUE(u.request(SerialReceive));
    u.emu->mcu.cycles = 612;
    u.write(kStatus, kTxEmpty);  // bit 6 written 0, but no status read returned it set
    EXPECT_EQ(u.emu->serial.serial_status, kTxEmpty);
    EXPECT_TRUE(u.request(SerialReceive));
    // Without an acknowledgement no wait is started, and the request stays pending although the
    // flag is gone.
    EXPECT_EQ(u.emu->serial.rx_ready_at, 0u);
    clock_at(u, 624);  // so the next byte follows at once
    EXPECT_EQ(u.read(kReceiveData), 0x91);
    EXPECT_EQ(queued(u), 0u);
}

TEST(SerialPort, StatusReadIsReplacedByEachRead) {
    Unit u(RomSet::SC55mk1);
    u.write(kControl, kRxEnable | kRxRequest);
    u.queue_midi(0x90);
    u.write(kStatus, 0x00);            // the transmit-empty flag was never read: stored as written
    EXPECT_EQ(u.read(kStatus), 0x00);  // this read returns neither flag
    clock_at(u, 12);
    ASSERT_TRUE(u.request(SerialReceive));
    u.write(kStatus, 0x00);  // the last read did not see bit 6
    EXPECT_TRUE(u.request(SerialReceive));
    EXPECT_EQ(u.emu->serial.rx_ready_at, 0u);
}

TEST(SerialPort, DeliveredByteSetsTheRequestFromItsEnable) {
    Unit u(RomSet::SC55mk1);
    u.write(kControl, kRxEnable);  // no receive request
    // Raised by hand so that the final check proves delivery clears the request when its enable
    // bit is off, rather than merely leaving it alone.
    mcu_set_request(*u.emu, SerialReceive, true);
    u.queue_midi(0x90);
    clock_at(u, 12);
    EXPECT_EQ(u.read(kStatus) & kRxFull, kRxFull);
    EXPECT_FALSE(u.request(SerialReceive));
}

TEST(SerialPort, QueuePositionWrapsAt8192) {
    Unit u(RomSet::SCB55);
    // Both positions start at the last slot, so the first byte goes to index 0x1FFF and the second
    // to index 0.
    u.emu->midi.read_pos.store(0x1FFF);
    u.emu->midi.write_pos.store(0x1FFF);
    u.queue_midi(0x55);
    u.queue_midi(0x66);
    EXPECT_EQ(u.emu->midi.write_pos.load(), 1u);
    u.write(kControl, kRxEnable);
    clock_at(u, 12);
    EXPECT_EQ(u.emu->midi.read_pos.load(), 0u);
    EXPECT_EQ(u.read(kReceiveData), 0x55);
    u.emu->mcu.cycles = 24;
    take_byte(u);
    clock_at(u, 24 + 3000);
    EXPECT_EQ(u.emu->midi.read_pos.load(), 1u);
    EXPECT_EQ(u.read(kReceiveData), 0x66);
}

TEST(SerialPort, TransmitEmptyReturns3000CyclesAfterTheFirmwareClearedIt) {
    struct Case {
        uint8_t control;
        uint64_t after;
        bool empty, request;
    };
    // The flag needs the transmitter enabled, and the request also needs its own enable bit. In
    // the last case the ready time is still set to 8000, but the flag has not returned at cycle
    // 105000.
    const Case cases[] = {
        {kTxEnable | kTxRequest, 2999, false, false},
        {kTxEnable | kTxRequest, 3000, true, true},
        {kTxEnable, 3000, true, false},
        {kTxRequest, 100000, false, false},  // transmitter off
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.control) << std::dec << " after " << c.after);
        Unit u(RomSet::SC55mk1);
        u.write(kControl, c.control);
        u.emu->mcu.cycles = 5000;
        mcu_set_request(*u.emu, SerialTransmit, true);
        // This read also has to see the flag set, so that writing 0 below acknowledges it and
        // drops the request.
        ASSERT_EQ(u.read(kStatus), kTxEmpty);
        u.write(kTransmitData, 0x41);
        u.write(kStatus, 0x00);  // acknowledged: the byte goes out
        EXPECT_FALSE(u.request(SerialTransmit));
        EXPECT_EQ(u.emu->serial.tx_ready_at, 8000u);
        clock_at(u, 5000 + c.after);
        EXPECT_EQ((u.emu->serial.serial_status & kTxEmpty) != 0, c.empty);
        EXPECT_EQ(u.request(SerialTransmit), c.request);
    }
}

TEST(SerialPort, WritingTheTransmitEmptyFlagSetsItAtOnce) {
    Unit u(RomSet::SC55mk1);
    u.read(kStatus);
    u.write(kStatus, 0x00);
    EXPECT_EQ(u.emu->serial.serial_status, 0x00);
    // No clock runs in this test, so the flag can only come back through the write itself.
    u.write(kStatus, kTxEmpty | 0x3F);  // every bit is stored
    EXPECT_EQ(u.emu->serial.serial_status, kTxEmpty | 0x3F);
    EXPECT_EQ(u.read(kStatus), kTxEmpty | 0x3F);
}

TEST(SerialPort, ReceiveDataWritesAreStoredButNeverRead) {
    Unit u(RomSet::SC55mk1);
    u.write(kControl, kRxEnable);
    u.queue_midi(0x12);
    clock_at(u, 12);
    u.write(kReceiveData, 0x99);
    // The written value lands in the register array, while reads keep returning the byte last
    // delivered from the queue.
    EXPECT_EQ(u.emu->devregs.regs[onchip::kReceiveData], 0x99);
    EXPECT_EQ(u.read(kReceiveData), 0x12);
}

}  // namespace
