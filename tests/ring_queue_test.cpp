/*
 * Runs a three-slot RingQueue through empty, wrapped, full and drained states, checking order
 * throughout.
 */
#include "machine/ring_queue.h"

#include <gtest/gtest.h>

namespace tav0lin {
namespace {

TEST(RingQueue, GivesValuesBackInOrderAcrossTheEndOfItsArrayAndRefusesOneTooMany) {
    RingQueue<int, 3> queue;
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.pop(), std::nullopt);
    // Round the array several times, two at a time.
    int next = 0;
    // Next value due out; next minus expected is the number held.
    int expected = 0;
    for (int round = 0; round < 5; ++round) {
        EXPECT_TRUE(queue.push(next++));
        EXPECT_TRUE(queue.push(next++));
        EXPECT_EQ(queue.size(), 2u);
        EXPECT_EQ(queue.pop(), expected++);
        EXPECT_EQ(queue.pop(), expected++);
    }
    // Starts at 10 and stores 10, 11 and 12; the refused 13 is not counted, so the drain below
    // ends at 12.
    while (queue.push(next)) {
        ++next;
    }
    EXPECT_TRUE(queue.full());
    EXPECT_EQ(queue.size(), 3u);
    EXPECT_FALSE(queue.push(99)) << "a full queue takes nothing";
    for (; expected < next; ++expected) {
        EXPECT_EQ(queue.pop(), expected);
    }
    EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace tav0lin
