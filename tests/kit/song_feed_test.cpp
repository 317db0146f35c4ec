// The song feed: the frame at which each event enters the MIDI queue, worked
// out by hand from the file's ticks, running status on the cable, and the
// shared cable, which alone sends the same bytes at the same frames as a
// cable of the feed's own.
#include "kit/song_feed.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "kit/smf.h"
#include "machine/midi_queue.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Format 0, 96 ticks a quarter note, 120 BPM: a tick is 1/192 s.
SmfSong parse_song(const Bytes& body) {
    Bytes f = {'M', 'T', 'h', 'd', 0,   0,   0,   6, 0, 0, 0,
               1,   0,   96,  'M', 'T', 'r', 'k', 0, 0, 0, uint8_t(body.size())};
    for (uint8_t b : body) f.push_back(b);
    SmfSong song;
    std::string error;
    EXPECT_TRUE(smf_parse(f.data(), f.size(), song, error)) << error;
    return song;
}

const Bytes kBody = {
    0x00, 0x90, 60,   100,               // tick 0
    0x01, 62,   90,                      // tick 1, running status in the file
    0x5F, 0xF0, 0x03, 0x7E, 0x09, 0xF7,  // tick 96: system exclusive
    0x00, 0x90, 64,   80,                // tick 96: status again after it
    0x60, 0x90, 64,   0,                 // tick 192: running status on the cable
    0x00, 0xFF, 0x2F, 0x00,
};

// (frame, byte) for every byte that entered the queue, one frame after
// another, with the firmware reading one byte every `read_every` frames.
using Arrivals = std::vector<std::pair<uint64_t, uint8_t>>;
Arrivals run(SongFeed& feed, uint64_t frames, int read_every) {
    auto q = std::make_unique<MidiQueue>();
    Arrivals got;
    uint32_t seen = 0;
    for (uint64_t f = 0; f <= frames; ++f) {
        feed.advance(f, *q);
        for (uint32_t w = q->write_pos.load(); seen != w; seen = (seen + 1) & MidiQueue::kMask)
            got.emplace_back(f, q->bytes[seen].load());
        if (f % read_every == 0 && midi_queue_pending(*q)) midi_queue_take(*q);
    }
    return got;
}

TEST(SongFeed, EventsEnterAtTheirFramesWithRunningStatus) {
    const SmfSong song = parse_song(kBody);
    constexpr uint32_t kRate = 64000;
    constexpr uint64_t kStart = 1000;
    // ceil(tick * rate / 192) frames after the start.
    auto due = [&](uint64_t tick) { return kStart + (tick * kRate + 191) / 192; };
    const Arrivals want = {
        {due(0), 0x90},  {due(0), 60},    {due(0), 100},   {due(1), 62},    {due(1), 90},
        {due(96), 0xF0}, {due(96), 0x7E}, {due(96), 0x09}, {due(96), 0xF7}, {due(96), 0x90},
        {due(96), 64},   {due(96), 80},   {due(192), 64},  {due(192), 0},
    };
    for (SongFeed::Cable cable : {SongFeed::Cable::Own, SongFeed::Cable::Shared}) {
        SongFeed feed(song, kRate, kStart, cable);
        EXPECT_EQ(feed.end_frame(), due(192));
        EXPECT_EQ(run(feed, due(192) + 10, 1), want) << (cable == SongFeed::Cable::Own ? "own" : "shared");
        EXPECT_TRUE(feed.finished());
        EXPECT_FALSE(feed.pending());
    }
}

// A slow reader keeps bytes in the queue; as long as each message finds room
// when it is due, both cables give the same arrivals. Restarted, the song runs
// again from its first event at the new start.
TEST(SongFeed, SharedCableAloneMatchesAnOwnCable) {
    Bytes body;
    for (int i = 0; i < 40; ++i) {
        const uint8_t b[] = {0x00, 0x91, uint8_t(30 + i), 64, 0x00, 0xF0, 0x02, uint8_t(i), 0xF7,
                             0x02, 0xC1, uint8_t(i)};
        body.insert(body.end(), std::begin(b), std::end(b));
    }
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
    f[20] = uint8_t(body.size() >> 8);
    f[21] = uint8_t(body.size());
    for (uint8_t b : body) f.push_back(b);
    SmfSong song;
    std::string error;
    ASSERT_TRUE(smf_parse(f.data(), f.size(), song, error)) << error;

    SongFeed own(song, 66207, 0, SongFeed::Cable::Own);
    SongFeed shared(song, 66207, 0, SongFeed::Cable::Shared);
    const uint64_t frames = own.end_frame() + 4000;
    const Arrivals a = run(own, frames, 3), b = run(shared, frames, 3);
    ASSERT_EQ(a.size(), 40u * 8);  // note on 3, system exclusive 3 (F0, data, F7), program change 2
    EXPECT_EQ(a, b);

    shared.restart(frames);
    EXPECT_FALSE(shared.finished());
    EXPECT_EQ(shared.next_due(), frames);
    EXPECT_EQ(shared.end_frame(), frames + own.end_frame());
}

// Delivered: nothing waits in the feed and the queue is empty, that is the firmware has
// taken every byte. A message of 10001 bytes on the cable fills the queue (8191 bytes at
// most) and waits in part; the last byte goes in after the reader took 1810, and the
// feed is delivered once the reader has taken all 10001.
TEST(SongFeed, DeliveredOnlyOnceTheReaderHasTakenEveryByte) {
    Bytes body = {0x00, 0xF0, 0xCE, 0x10};  // F0, then 10000 bytes (F7 last)
    for (int i = 0; i < 9999; ++i) body.push_back(0x11);
    body.push_back(0xF7);
    body.insert(body.end(), {0x00, 0xFF, 0x2F, 0x00});
    Bytes f = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k', 0, 0, 0, 0};
    f[20] = uint8_t(body.size() >> 8);
    f[21] = uint8_t(body.size());
    for (uint8_t b : body) f.push_back(b);
    SmfSong song;
    std::string error;
    ASSERT_TRUE(smf_parse(f.data(), f.size(), song, error)) << error;
    ASSERT_EQ(song.events.size(), 1u);
    auto q = std::make_unique<MidiQueue>();
    SongFeed feed(song, 64000, 0);
    // Nothing handed out yet: nothing waits.
    EXPECT_TRUE(feed.delivered(*q));
    EXPECT_EQ(feed.advance(0, *q), 8191u);
    size_t taken = 0;
    while (feed.pending()) {
        EXPECT_FALSE(feed.delivered(*q));
        midi_queue_take(*q);
        ++taken;
        feed.advance(1, *q);
    }
    EXPECT_EQ(taken, 10001u - 8191u);
    for (; midi_queue_pending(*q); ++taken) {
        EXPECT_FALSE(feed.delivered(*q));
        midi_queue_take(*q);
    }
    EXPECT_EQ(taken, 10001u);
    EXPECT_TRUE(feed.delivered(*q));
}

}  // namespace
