// MidiQueue between two threads, as in the live player: a producer thread
// (the MIDI input) pushes a million bytes in messages of varied length while
// the work thread takes them through an emulated receiver. Every byte must
// arrive once and in order. The producer here waits while the queue is
// nearly full (the real one does not: it overwrites), so nothing is lost by
// design and any loss is a fault. Build with -DORVALE_TSAN=ON to have
// ThreadSanitizer check the ordering of the bytes and positions.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "machine/emulator.h"

namespace {

constexpr size_t kBytes = 1000000;

// The byte stream: deterministic, not periodic in 8192, so a lost, repeated
// or reordered byte shows.
uint8_t stream_byte(size_t i) {
    uint32_t x = uint32_t(i) * 2654435761u;
    x ^= x >> 15;
    return uint8_t(x);
}

// Pushes the stream in messages of 1 to 300 bytes, never letting more than
// 8191 bytes wait.
void produce(MidiQueue& queue, std::atomic<size_t>& max_pending) {
    std::vector<uint8_t> msg;
    size_t sent = 0;
    uint32_t rng = 7;
    while (sent < kBytes) {
        rng = rng * 1664525u + 1013904223u;
        const size_t len = std::min<size_t>(1 + (rng >> 8) % 300, kBytes - sent);
        msg.clear();
        for (size_t i = 0; i < len; ++i) msg.push_back(stream_byte(sent + i));
        for (;;) {
            const uint32_t w = queue.write_pos.load(std::memory_order_relaxed);
            const uint32_t r = queue.read_pos.load(std::memory_order_acquire);
            const size_t pending = (w - r) & MidiQueue::kMask;
            if (pending + len <= 8191) {
                if (pending + len > max_pending) max_pending = pending + len;
                break;
            }
            std::this_thread::yield();
        }
        midi_queue_push(queue, msg.data(), msg.size());
        sent += len;
    }
}

std::unique_ptr<Emulator> unit(RomSet set, std::shared_ptr<RomImages> roms) {
    auto emu = emu_create(set, std::move(roms));
    emu->out = std::tmpfile();
    emu_reset(*emu);
    return emu;
}

TEST(MidiQueueThreads, MillionBytesThroughTheMainSerialReceiver) {
    auto roms = std::make_shared<RomImages>();
    auto emu = unit(RomSet::SC55mk1, roms);
    devreg_write(*emu, onchip::kSerialControl, 0x10);  // receive enable, no request
    std::atomic<size_t> max_pending{0};
    std::thread producer(produce, std::ref(emu->midi), std::ref(max_pending));

    // The firmware's part: on receive-full read the status and the byte,
    // then write the flag 0, which starts the 3000-cycle wait.
    size_t received = 0, wrong = 0;
    while (received < kBytes) {
        serial_clock(*emu);
        const uint8_t status = devreg_read(*emu, onchip::kSerialStatus);
        if (status & 0x40) {
            const uint8_t byte = devreg_read(*emu, onchip::kReceiveData);
            if (byte != stream_byte(received)) ++wrong;
            ++received;
            devreg_write(*emu, onchip::kSerialStatus, uint8_t(status & ~0x40));
            emu->mcu.cycles += 3000;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_FALSE(midi_queue_pending(emu->midi));
    EXPECT_LE(max_pending.load(), 8191u);
    std::fclose(emu->out);
}

TEST(MidiQueueThreads, MillionBytesThroughTheSubMcuReceiver) {
    auto roms = std::make_shared<RomImages>();
    roms->sm_rom[0x000] = 0x42;  // STP at 0x1000: the core waits, the receiver works
    roms->sm_rom[0xFFE] = 0x00;
    roms->sm_rom[0xFFF] = 0x10;
    auto emu = unit(RomSet::SC55mk2, roms);
    sm_write(*emu, 0xE6, 0x04);  // receive enable
    std::atomic<size_t> max_pending{0};
    std::thread producer(produce, std::ref(emu->midi), std::ref(max_pending));

    // The firmware's part: read 0xE8 when a byte waits. Each round runs the
    // sub-MCU for 2410 main cycles, a little more than one byte's time.
    size_t received = 0, wrong = 0;
    while (received < kBytes) {
        emu->mcu.cycles += 2410;
        sm_run(*emu);
        if (sm_read(*emu, 0xE9) & 0x02) {
            if (sm_read(*emu, 0xE8) != stream_byte(received)) ++wrong;
            ++received;
        } else {
            std::this_thread::yield();
        }
    }
    producer.join();
    EXPECT_EQ(wrong, 0u);
    EXPECT_FALSE(midi_queue_pending(emu->midi));
    EXPECT_LE(max_pending.load(), 8191u);
    EXPECT_EQ(std::ftell(emu->out), 0);
    std::fclose(emu->out);
}

}  // namespace
