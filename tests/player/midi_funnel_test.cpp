// The player's MIDI funnel: whole messages in, the same bytes out in order,
// handed on only as the receiving side takes them, never written over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "player/midi_funnel.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A message of `size` bytes whose contents tell it apart: a status byte,
// then data bytes counting from `seed`.
Bytes message(size_t size, uint8_t seed) {
    Bytes m(size);
    m[0] = 0x90 | (seed & 0x0F);
    for (size_t i = 1; i < size; ++i) m[i] = uint8_t((seed + i) & 0x7F);
    return m;
}

// Drains into `out`, taking at most `room` bytes per call of the sink (a unit
// whose queue is nearly full); returns whether bytes still wait.
bool drain_into(MidiFunnel& f, Bytes& out, size_t room) {
    return f.drain([&](const uint8_t* bytes, size_t count) {
        const size_t taken = std::min(count, room);
        out.insert(out.end(), bytes, bytes + taken);
        return taken;
    });
}

TEST(MidiFunnel, HandsOnEveryByteInOrderWhateverTheRoom) {
    struct Case {
        std::vector<size_t> sizes;
        size_t room;  // bytes the receiver takes per offer
    };
    const Case cases[] = {
        {{3, 3, 2, 3}, 1000},
        {{3, 3, 2, 3}, 1},
        {{1, 200, 3, 7000}, 64},
        {{9000, 9000, 9000}, 8191},
    };
    for (const Case& c : cases) {
        auto f = std::make_unique<MidiFunnel>();
        Bytes want;
        for (size_t i = 0; i < c.sizes.size(); ++i) {
            const Bytes m = message(c.sizes[i], uint8_t(i));
            ASSERT_TRUE(f->push(m.data(), m.size()));
            want.insert(want.end(), m.begin(), m.end());
        }
        Bytes got;
        size_t rounds = 0;
        // Each round the receiver takes `room` bytes at most, then stops.
        while (true) {
            size_t budget = c.room;
            const bool waiting = f->drain([&](const uint8_t* bytes, size_t count) {
                const size_t taken = std::min(count, budget);
                got.insert(got.end(), bytes, bytes + taken);
                budget -= taken;
                return taken;
            });
            ++rounds;
            if (!waiting) break;
            ASSERT_LT(rounds, want.size() + 1) << "no progress";
        }
        EXPECT_EQ(got, want) << "room " << c.room;
        EXPECT_FALSE(f->in_message());
        // As many rounds as the room allows, no more: ceil(total / room).
        EXPECT_EQ(rounds, std::max<size_t>(1, (want.size() + c.room - 1) / c.room)) << "room " << c.room;
    }
}

TEST(MidiFunnel, APartlyHandedOnMessageIsReported) {
    auto f = std::make_unique<MidiFunnel>();
    const Bytes m = message(10, 1);
    ASSERT_TRUE(f->push(m.data(), m.size()));
    Bytes got;
    EXPECT_TRUE(drain_into(*f, got, 4));
    EXPECT_TRUE(f->in_message());
    EXPECT_EQ(got, Bytes(m.begin(), m.begin() + 4));
    // The next message, offered to a receiver with no room, is not part-way.
    const Bytes next = message(5, 2);
    ASSERT_TRUE(f->push(next.data(), next.size()));
    // A receiver with no room takes nothing and the message stays part-way.
    EXPECT_TRUE(drain_into(*f, got, 0));
    EXPECT_EQ(got.size(), 4u);
    EXPECT_TRUE(f->in_message());
    // The rest of the first; the second refused whole: none of it handed on.
    size_t budget = 6;
    EXPECT_TRUE(f->drain([&](const uint8_t* bytes, size_t count) {
        const size_t taken = std::min(count, budget);
        got.insert(got.end(), bytes, bytes + taken);
        budget -= taken;
        return taken;
    }));
    EXPECT_FALSE(f->in_message());
    EXPECT_EQ(got, m);
    EXPECT_FALSE(drain_into(*f, got, 100));
    EXPECT_FALSE(f->in_message());
    got.erase(got.begin(), got.begin() + 10);
    EXPECT_EQ(got, next);
}

TEST(MidiFunnel, AFullFunnelRefusesWholeMessagesAndKeepsWhatWaits) {
    auto f = std::make_unique<MidiFunnel>();
    // 100-byte messages take 104 bytes each with their length word.
    const size_t fit = MidiFunnel::kSize / (MidiFunnel::kHeader + 100);
    Bytes want;
    for (size_t i = 0; i < fit; ++i) {
        const Bytes m = message(100, uint8_t(i));
        ASSERT_TRUE(f->push(m.data(), m.size())) << i;
        want.insert(want.end(), m.begin(), m.end());
    }
    const Bytes extra = message(100, 0x55);
    EXPECT_FALSE(f->push(extra.data(), extra.size()));
    // What is left fits a smaller message exactly.
    const size_t left = MidiFunnel::kSize - fit * (MidiFunnel::kHeader + 100);
    const Bytes small = message(left - MidiFunnel::kHeader, 0x22);
    EXPECT_TRUE(f->push(small.data(), small.size()));
    want.insert(want.end(), small.begin(), small.end());
    const uint8_t one = 0xF8;
    EXPECT_FALSE(f->push(&one, 1));
    EXPECT_FALSE(f->push(nullptr, 3));
    EXPECT_FALSE(f->push(&one, 0));
    Bytes got;
    EXPECT_FALSE(drain_into(*f, got, SIZE_MAX));
    EXPECT_EQ(got, want);
    // Emptied, it takes the refused message.
    EXPECT_TRUE(f->push(extra.data(), extra.size()));
}

TEST(MidiFunnel, MessagesCrossTheRingsEndIntact) {
    auto f = std::make_unique<MidiFunnel>();
    // Sizes prime to the ring's size walk the messages across its end many times.
    Bytes want, got;
    for (int round = 0; round < 3000; ++round) {
        const Bytes m = message(size_t(37 + round % 101), uint8_t(round));
        ASSERT_TRUE(f->push(m.data(), m.size()));
        want.insert(want.end(), m.begin(), m.end());
        // Taken in pieces that fall anywhere, a little faster than it comes.
        drain_into(*f, got, 53 + round % 151);
    }
    while (drain_into(*f, got, 53)) {
    }
    EXPECT_EQ(got, want);
}

// Three producers at once, as the MIDI input thread, our own ports' back
// ends and the main thread's reset message are; the work thread drains
// meanwhile. Every message arrives whole, each producer's in its order.
TEST(MidiFunnelThreads, SeveralProducersMessagesStayWhole) {
    auto f = std::make_unique<MidiFunnel>();
    constexpr int kProducers = 3, kMessages = 4000;
    // Message of producer p, number n: F0 p n-high n-low, then (n % 50) data bytes, F7.
    auto make = [](int p, int n) {
        Bytes m{0xF0, uint8_t(p), uint8_t((n >> 7) & 0x7F), uint8_t(n & 0x7F)};
        for (int i = 0; i < n % 50; ++i) m.push_back(uint8_t((p * 31 + i) & 0x7F));
        m.push_back(0xF7);
        return m;
    };
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back([&, p] {
            for (int n = 0; n < kMessages; ++n) {
                const Bytes m = make(p, n);
                while (!f->push(m.data(), m.size())) std::this_thread::yield();
            }
        });
    Bytes got;
    const size_t total = [&] {
        size_t t = 0;
        for (int p = 0; p < kProducers; ++p)
            for (int n = 0; n < kMessages; ++n) t += make(p, n).size();
        return t;
    }();
    while (got.size() < total) {
        if (!drain_into(*f, got, 97)) std::this_thread::yield();
    }
    for (auto& t : producers) t.join();
    EXPECT_FALSE(drain_into(*f, got, SIZE_MAX));
    ASSERT_EQ(got.size(), total);
    int next[kProducers] = {};
    size_t i = 0;
    while (i < got.size()) {
        ASSERT_EQ(got[i], 0xF0) << "at " << i;
        const int p = got[i + 1];
        ASSERT_LT(p, kProducers);
        const int n = got[i + 2] << 7 | got[i + 3];
        ASSERT_EQ(n, next[p]) << "producer " << p;
        const Bytes m = make(p, n);
        ASSERT_TRUE(std::equal(m.begin(), m.end(), got.begin() + i)) << "producer " << p << " message " << n;
        ++next[p];
        i += m.size();
    }
    for (int p = 0; p < kProducers; ++p) EXPECT_EQ(next[p], kMessages);
}

}  // namespace
