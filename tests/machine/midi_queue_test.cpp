// MidiQueue: the ring between the host's MIDI input and the serial receivers.
#include "machine/midi_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <vector>

namespace {

// Takes bytes one at a time until none is pending, so the queue is empty afterwards. A queue
// holding exactly 8192 bytes counts as empty and would yield nothing.
std::vector<uint8_t> drain(MidiQueue& q) {
    std::vector<uint8_t> out;
    while (midi_queue_pending(q)) out.push_back(midi_queue_take(q));
    return out;
}

TEST(MidiQueue, MessageLandsAtConsecutivePositionsAndWraps) {
    auto q = std::make_unique<MidiQueue>();
    // Equal positions mean an empty queue, here two places short of the end of the 8192-byte ring.
    // A three-byte message then fills 8190 and 8191, wraps to 0 and leaves write_pos at 1.
    q->write_pos = 8190;
    q->read_pos = 8190;
    const uint8_t note_on[] = {0x90, 0x3C, 0x64};
    midi_queue_push(*q, note_on, 3);
    EXPECT_EQ(q->bytes[8190].load(), 0x90);
    EXPECT_EQ(q->bytes[8191].load(), 0x3C);
    EXPECT_EQ(q->bytes[0].load(), 0x64);
    EXPECT_EQ(q->write_pos.load(), 1u);
    EXPECT_EQ(drain(*q), std::vector<uint8_t>(note_on, note_on + 3));
    EXPECT_EQ(q->read_pos.load(), 1u);
}

TEST(MidiQueue, SysexOf300BytesIsQueuedWhole) {
    auto q = std::make_unique<MidiQueue>();
    std::vector<uint8_t> sysex(300);
    sysex.front() = 0xF0;
    // The mask keeps the data bytes below 0x80, so 0xF7 appears only at the end of the message.
    for (size_t i = 1; i + 1 < sysex.size(); ++i) sysex[i] = uint8_t(i & 0x7F);
    sysex.back() = 0xF7;
    const uint8_t clock_and_sensing[] = {0xF8, 0xFE};
    midi_queue_push(*q, sysex.data(), sysex.size());
    midi_queue_push(*q, clock_and_sensing, 2);
    std::vector<uint8_t> expected = sysex;
    expected.push_back(0xF8);
    expected.push_back(0xFE);
    EXPECT_EQ(drain(*q), expected);
}

TEST(MidiQueue, ResetMessages) {
    auto q = std::make_unique<MidiQueue>();
    // ResetMode::None queues no bytes at all, so the GS check below starts from an empty queue.
    midi_queue_push_reset(*q, ResetMode::None);
    EXPECT_FALSE(midi_queue_pending(*q));
    midi_queue_push_reset(*q, ResetMode::GS);
    EXPECT_EQ(drain(*q),
              (std::vector<uint8_t>{0xF0, 0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}));
    midi_queue_push_reset(*q, ResetMode::GM);
    EXPECT_EQ(drain(*q), (std::vector<uint8_t>{0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}));
}

// The producer never looks at read_pos: 8192 pending bytes look like an
// empty queue, and beyond that the newest bytes overwrite the oldest.
TEST(MidiQueue, MoreThan8191PendingBytesOverwrite) {
    auto q = std::make_unique<MidiQueue>();
    std::vector<uint8_t> data(8192 + 5);
    // The i >> 8 term stops the pattern from repeating every 256 bytes, so old and new bytes at
    // one position differ: data[0] is 0, while data[8192], which lands on the same place, is 32.
    for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 7 + (i >> 8));
    // After 8192 bytes write_pos is back at 0, equal to read_pos, which reads as nothing pending.
    midi_queue_push(*q, data.data(), 8192);
    EXPECT_FALSE(midi_queue_pending(*q));
    midi_queue_push(*q, data.data() + 8192, 5);
    // Five bytes pending, the last five pushed; positions 5.. hold the first round.
    EXPECT_EQ(drain(*q), std::vector<uint8_t>(data.begin() + 8192, data.end()));
    // Position 5 is the first one the second push did not reach, while position 0 already holds
    // the newer byte.
    EXPECT_EQ(q->bytes[5].load(), data[5]);
    EXPECT_EQ(q->bytes[0].load(), data[8192]);
}

// Two producers: a stream of note messages and the reset message. Every
// message comes out whole.
TEST(MidiQueue, ResetMessageNeverInterleavesWithAnotherProducer) {
    // How the two threads overlap varies from run to run, so the race is repeated, each time on a
    // fresh queue.
    for (int round = 0; round < 20; ++round) {
        auto q = std::make_unique<MidiQueue>();
        std::thread notes([&] {
            // 2000 notes and the 11-byte reset make 6011 bytes. That is under 8191, so nothing is
            // overwritten although no one reads until the producer has finished.
            for (int i = 0; i < 2000; ++i) {
                const uint8_t msg[] = {0x90, uint8_t(i & 0x7F), 0x40};
                midi_queue_push(*q, msg, 3);
            }
        });
        // Into the middle of the stream.
        while (q->write_pos.load(std::memory_order_relaxed) < 3 * 200u) std::this_thread::yield();
        // At least 200 notes are queued by now. The checks below hold wherever in the stream the
        // reset lands.
        midi_queue_push_reset(*q, ResetMode::GS);
        notes.join();
        const std::vector<uint8_t> out = drain(*q);
        ASSERT_EQ(out.size(), 2000u * 3 + sizeof kGsResetMessage);
        int notes_seen = 0;
        bool reset_seen = false;
        // Walks from message to message, with the first byte deciding the step: 11 bytes for the
        // reset, 3 for a note. A reset split by a note, or a note split by the reset, fails a
        // comparison.
        for (size_t i = 0; i < out.size();) {
            if (out[i] == 0xF0) {
                ASSERT_FALSE(reset_seen);
                ASSERT_TRUE(
                    std::equal(std::begin(kGsResetMessage), std::end(kGsResetMessage), out.begin() + i))
                    << i;
                reset_seen = true;
                i += sizeof kGsResetMessage;
            } else {
                ASSERT_EQ(out[i], 0x90) << i;
                // The note number follows the count of notes seen, so a lost, repeated or
                // reordered note shows up too; note 130, for instance, must carry 2.
                ASSERT_EQ(out[i + 1], notes_seen & 0x7F) << i;
                ASSERT_EQ(out[i + 2], 0x40) << i;
                ++notes_seen;
                i += 3;
            }
        }
        EXPECT_TRUE(reset_seen);
        EXPECT_EQ(notes_seen, 2000);
    }
}

// A producer that shares the cable: running status only while nothing of
// another producer came in between, whole messages or nothing.
TEST(MidiQueue, PostMessageKeepsRunningStatusOnlyOnAnUnbrokenCable) {
    using Bytes = std::vector<uint8_t>;
    struct Step {
        bool ours;      // posted as the running-status producer, else pushed by another
        Bytes message;  // with its status byte
        Bytes on_cable;
    };
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    // Each case opens with a full message, since a fresh running state has no status to leave out.
    // After another producer's bytes the status is sent once more and can then be dropped again,
    // as the second case shows with 62 and 64.
    const Case cases[] = {
        {"a repeated status is dropped",
         {{true, {0x90, 60, 100}, {0x90, 60, 100}},
          {true, {0x90, 62, 90}, {62, 90}},
          {true, {0x90, 64, 0}, {64, 0}}}},
        {"another producer between: the status is sent again",
         {{true, {0x90, 60, 100}, {0x90, 60, 100}},
          {false, {0xC1, 5}, {0xC1, 5}},
          {true, {0x90, 62, 90}, {0x90, 62, 90}},
          {true, {0x90, 64, 0}, {64, 0}}}},
        {"another producer's real-time byte breaks it too",
         {{true, {0x90, 60, 100}, {0x90, 60, 100}},
          {false, {0xF8}, {0xF8}},
          {true, {0x90, 62, 90}, {0x90, 62, 90}}}},
        {"our own real-time byte leaves it",
         {{true, {0x90, 60, 100}, {0x90, 60, 100}},
          {true, {0xF8}, {0xF8}},
          {true, {0x90, 62, 90}, {62, 90}}}},
        {"system exclusive ends it",
         {{true, {0xB0, 7, 100}, {0xB0, 7, 100}},
          {true, {0xF0, 0x7E, 0xF7}, {0xF0, 0x7E, 0xF7}},
          {true, {0xB0, 10, 64}, {0xB0, 10, 64}}}},
        {"another status is written out",
         {{true, {0x90, 60, 100}, {0x90, 60, 100}}, {true, {0x80, 60, 0}, {0x80, 60, 0}}}},
    };
    for (const Case& c : cases) {
        auto q = std::make_unique<MidiQueue>();
        // One running state spans all steps of a case, because what one post leaves in it decides
        // whether the next may drop its status.
        MidiRunningStatus running;
        Bytes want;
        for (const Step& step : c.steps) {
            if (step.ours) {
                // The result counts the message as given, status included: {0x90, 62, 90} returns
                // 3 even when only two bytes go into the queue.
                EXPECT_EQ(midi_queue_post_message(*q, step.message.data(), step.message.size(), running),
                          step.message.size())
                    << c.what;
            } else {
                midi_queue_push(*q, step.message.data(), step.message.size());
            }
            want.insert(want.end(), step.on_cable.begin(), step.on_cable.end());
        }
        EXPECT_EQ(drain(*q), want) << c.what;
    }
}

TEST(MidiQueue, PostMessageTakesAWholeMessageOrNothing) {
    auto q = std::make_unique<MidiQueue>();
    MidiRunningStatus running;
    std::vector<uint8_t> fill(8190, 0x40);
    midi_queue_push(*q, fill.data(), fill.size());  // one byte of room left
    const uint8_t note[] = {0x90, 60, 100};
    // Without a running status the note needs three bytes and only one is free, so the post
    // returns 0 and write_pos stays put.
    EXPECT_EQ(midi_queue_post_message(*q, note, 3, running), 0u);
    EXPECT_EQ(q->write_pos.load(), 8190u);
    for (int i = 0; i < 2; ++i) midi_queue_take(*q);  // the firmware reads two bytes
    // The refused post must not have left 0x90 as running status. If it had, only two bytes would
    // be written here and one byte of room would remain instead of none.
    EXPECT_EQ(midi_queue_post_message(*q, note, 3, running), 3u);
    EXPECT_EQ(midi_queue_room(*q), 0u);

    // A message the queue can never hold goes in as far as there is room.
    auto big = std::make_unique<MidiQueue>();
    std::vector<uint8_t> sysex(9000, 0x11);
    sysex.front() = 0xF0;
    sysex.back() = 0xF7;
    // The result tells the caller how far the message got: 8191 of 9000 bytes, so the last 809,
    // including the closing 0xF7, are not queued.
    EXPECT_EQ(midi_queue_post_message(*big, sysex.data(), sysex.size(), running), 8191u);
    EXPECT_EQ(drain(*big), std::vector<uint8_t>(sysex.begin(), sysex.begin() + 8191));
}

}  // namespace
