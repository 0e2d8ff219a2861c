/*
 * Drives the output queue against a real non-blocking pipe, so that a full link and a closed
 * reader come from the kernel. The tests append messages, let writeTo move them into the pipe, and
 * compare the outcome and the bytes drained from the other end with what went in.
 */
#include "door/output_queue.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

namespace tav0lin::door {
namespace {

// A pipe whose write end does not block, as the door's output is.
struct Pipe {
    Pipe() {
        int ends[2] = {-1, -1};
        // The flag applies to both ends: a full pipe gives EAGAIN to the writer, and an empty one
        // ends drain(). If the call fails, both descriptors stay -1 and are not closed.
        if (::pipe2(ends, O_NONBLOCK) == 0) {
            read = ends[0];
            write = ends[1];
        }
    }
    ~Pipe() {
        closeRead();
        if (write >= 0) {
            ::close(write);
        }
    }
    void closeRead() {
        if (read >= 0) {
            ::close(read);
            // Keeps the destructor from closing the number again, when it might already belong to
            // another file.
            read = -1;
        }
    }
    std::string drain() const {
        std::string got;
        char chunk[65536];
        for (ssize_t n; (n = ::read(read, chunk, sizeof chunk)) > 0;) {
            got.append(chunk, static_cast<std::size_t>(n));
        }
        return got;
    }
    int read = -1;
    int write = -1;
};

TEST(DoorOutputQueue, RefusesWhatDoesNotFitWholeAndKeepsTheOrder) {
    // Six bytes leave room for four. The refused five must leave nothing behind, not even the four
    // that would fit, or the later "ghij" would find no room.
    OutputQueue queue(10);
    EXPECT_TRUE(queue.append("abcdef"));
    EXPECT_FALSE(queue.append("ghijk")) << "11 bytes in a queue of 10";
    EXPECT_EQ(queue.size(), 6u);
    EXPECT_TRUE(queue.append("ghij"));
    EXPECT_EQ(queue.room(), 0u);
    Pipe pipe;
    EXPECT_EQ(queue.writeTo(pipe.write).written, 10u);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(pipe.drain(), "abcdefghij");
}

TEST(DoorOutputQueue, AFullLinkTakesPartOfItAndTheRestFollowsInOrder) {
    Pipe pipe;
    const int pipeBytes = ::fcntl(pipe.write, F_GETPIPE_SZ);
    ASSERT_GT(pipeBytes, 0);
    // Three pipefuls, so one write cannot empty the queue: with a pipe of 65536 bytes the queue
    // holds 196608, and 131072 are left after the first write.
    const auto capacity = static_cast<std::size_t>(pipeBytes) * 3;
    OutputQueue queue(capacity);
    std::string message;
    for (std::size_t i = 0; i < capacity; ++i) {
        message.push_back(static_cast<char>('a' + i % 26));
    }
    ASSERT_TRUE(queue.append(message));
    const WriteOutcome first = queue.writeTo(pipe.write);
    EXPECT_EQ(first.error, 0) << "EAGAIN is no failure";
    EXPECT_EQ(first.written, static_cast<std::size_t>(pipeBytes));
    // Room comes back as the front is written, and a new message goes behind what is left.
    std::string got = pipe.drain();
    ASSERT_TRUE(queue.append("END"));
    // Draining in each round makes room for the next write; without it the pipe would stay full
    // and the loop would not end.
    while (!queue.empty()) {
        EXPECT_EQ(queue.writeTo(pipe.write).error, 0);
        got += pipe.drain();
    }
    EXPECT_EQ(got, message + "END");
    // Reserving more keeps nothing from being lost and lowers nothing.
    ASSERT_TRUE(queue.append("xyz"));
    // Grows while "xyz" is still waiting, so the bytes have to survive the change of capacity.
    queue.reserve(capacity * 2);
    queue.reserve(1);
    EXPECT_EQ(queue.capacity(), capacity * 2);
    EXPECT_EQ(queue.writeTo(pipe.write).written, 3u);
    EXPECT_EQ(pipe.drain(), "xyz");
}

TEST(DoorOutputQueue, AClosedReaderIsReportedAsTheWritesError) {
    // By default SIGPIPE would end the test program; ignored, it lets the write fail with EPIPE
    // instead. The old handling is put back at the end for the tests that follow.
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    pipe.closeRead();
    OutputQueue queue(16);
    ASSERT_TRUE(queue.append("farewell"));
    const WriteOutcome outcome = queue.writeTo(pipe.write);
    EXPECT_EQ(outcome.error, EPIPE);
    EXPECT_EQ(outcome.written, 0u);
    // A failed write takes nothing from the queue.
    EXPECT_EQ(queue.size(), 8u);
    std::signal(SIGPIPE, previous);
}

}  // namespace
}  // namespace tav0lin::door
