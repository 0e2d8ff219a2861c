#include "door/program/output_queue.h"

#include <sys/socket.h>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "door/program/caller_link.h"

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

// What the door's loop does: the queue's front to the link, and the front cut by what it took.
WriteOutcome writeQueued(OutputQueue& queue, const CallerLink& link) {
    const WriteOutcome outcome = link.write(queue.front());
    queue.consume(outcome.written);
    return outcome;
}

TEST(DoorOutputQueue, RefusesWhatDoesNotFitWholeAndKeepsTheOrder) {
    OutputQueue queue(10);
    EXPECT_TRUE(queue.append("abcdef"));
    EXPECT_FALSE(queue.append("ghijk")) << "11 bytes in a queue of 10";
    EXPECT_EQ(queue.size(), 6u);
    EXPECT_TRUE(queue.append("ghij"));
    EXPECT_EQ(queue.room(), 0u);
    const auto text = [](std::span<const std::uint8_t> bytes) {
        return std::string(bytes.begin(), bytes.end());
    };
    EXPECT_EQ(text(queue.front()), "abcdefghij");
    queue.consume(4);
    EXPECT_EQ(text(queue.front()), "efghij");
    EXPECT_EQ(queue.room(), 4u);
    // The written front is cut away to make room at the end.
    EXPECT_TRUE(queue.append("klmn"));
    EXPECT_EQ(text(queue.front()), "efghijklmn");
    queue.consume(10);
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.room(), 10u);
}

TEST(DoorOutputQueue, AFullLinkTakesPartOfItAndTheRestFollowsInOrder) {
    Pipe pipe;
    const int pipeBytes = ::fcntl(pipe.write, F_GETPIPE_SZ);
    ASSERT_GT(pipeBytes, 0);
    const auto capacity = static_cast<std::size_t>(pipeBytes) * 3;
    OutputQueue queue(capacity);
    std::string message;
    for (std::size_t i = 0; i < capacity; ++i) {
        message.push_back(static_cast<char>('a' + i % 26));
    }
    ASSERT_TRUE(queue.append(message));
    const CallerLink link(pipe.read, pipe.write);
    const WriteOutcome first = writeQueued(queue, link);
    EXPECT_EQ(first.error, 0) << "EAGAIN is no failure";
    EXPECT_EQ(first.written, static_cast<std::size_t>(pipeBytes));
    // Room comes back as the front is written, and a new message goes behind what is left.
    std::string got = pipe.drain();
    ASSERT_TRUE(queue.append("END"));
    while (!queue.empty()) {
        EXPECT_EQ(writeQueued(queue, link).error, 0);
        got += pipe.drain();
    }
    EXPECT_EQ(got, message + "END");
    // Reserving more keeps nothing from being lost and lowers nothing.
    ASSERT_TRUE(queue.append("xyz"));
    queue.reserve(capacity * 2);
    queue.reserve(1);
    EXPECT_EQ(queue.capacity(), capacity * 2);
    EXPECT_EQ(writeQueued(queue, link).written, 3u);
    EXPECT_EQ(pipe.drain(), "xyz");
}

TEST(DoorOutputQueue, AClosedReaderIsReportedAsTheWritesError) {
    const auto previous = std::signal(SIGPIPE, SIG_IGN);
    Pipe pipe;
    pipe.closeRead();
    OutputQueue queue(16);
    ASSERT_TRUE(queue.append("farewell"));
    const CallerLink link(pipe.write, pipe.write);
    const WriteOutcome outcome = writeQueued(queue, link);
    EXPECT_EQ(outcome.error, EPIPE);
    EXPECT_EQ(outcome.written, 0u);
    EXPECT_EQ(queue.size(), 8u);
    std::signal(SIGPIPE, previous);
}

TEST(DoorCallerLink, TellsWhatItTookThatTheFarEndHasNotRead) {
    // A pipe, as standard output to a BBS that pipes it, and a socket, as a telnet caller's.
    Pipe pipe;
    int ends[2] = {-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
    struct Case {
        const char* name;
        int read;
        int write;
    };
    for (const Case& c : {Case{"pipe", pipe.read, pipe.write}, Case{"socket", ends[1], ends[0]}}) {
        const CallerLink link(c.read, c.write);
        EXPECT_EQ(link.unsentBytes(), 0u) << c.name;
        const std::string bytes(3000, 'x');
        ASSERT_EQ(
            link.write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()))
                .written,
            bytes.size());
        const auto unsent = link.unsentBytes();
        ASSERT_TRUE(unsent) << c.name;
        // A socket counts its buffers' own overhead too.
        EXPECT_GE(*unsent, bytes.size()) << c.name;
        char chunk[4096];
        EXPECT_EQ(::read(c.read, chunk, sizeof chunk), static_cast<ssize_t>(bytes.size()));
        EXPECT_EQ(link.unsentBytes(), 0u) << c.name;
    }
    ::close(ends[0]);
    ::close(ends[1]);
    // A file cannot tell.
    std::FILE* file = std::tmpfile();
    EXPECT_EQ(CallerLink(::fileno(file), ::fileno(file)).unsentBytes(), std::nullopt);
    std::fclose(file);
}

}  // namespace
}  // namespace tav0lin::door
