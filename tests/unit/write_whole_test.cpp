#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform_posix.h"

namespace {

using namespace std::chrono_literals;

// An output of the last word as the parent may leave it, with a reader that starts late.
struct OutputCase {
  const char* name;
  bool socket;        // a stream socket, else a pipe
  bool nonBlocking;   // the writer's end left non-blocking
  int sendTimeoutMs;  // the socket's send timeout, 0 for none
  bool interrupted;   // a signal breaks off the writer's wait
};

// Fills the writer's end until it would block, as output that nobody has read yet.
std::size_t Fill(int descriptor) {
  const int flags = fcntl(descriptor, F_GETFL);
  fcntl(descriptor, F_SETFL, flags | O_NONBLOCK);
  std::size_t filled = 0;
  const std::string chunk(4096, 'x');
  for (;;) {
    const ssize_t written = write(descriptor, chunk.data(), chunk.size());
    if (written <= 0) break;
    filled += static_cast<std::size_t>(written);
  }
  fcntl(descriptor, F_SETFL, flags);
  return filled;
}

extern "C" void Ignore(int) {}

TEST(WriteWhole, EveryByteInOrderHoweverTheOutputSplitsTheWrite) {
  signal(SIGPIPE, SIG_IGN);
  // A handler with no SA_RESTART: a socket's timed wait then ends with EINTR.
  struct sigaction action {};
  action.sa_handler = Ignore;
  sigaction(SIGUSR1, &action, nullptr);

  const OutputCase cases[] = {
      {"a non-blocking pipe", false, true, 0, false},
      {"a socket with a send timeout: partial writes, then EAGAIN", true, false, 20, false},
      {"a non-blocking socket", true, true, 0, false},
      {"a socket wait broken off by a signal", true, false, 2000, true},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    int ends[2];
    if (c.socket) {
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, ends), 0);
      const int small = 4096;
      setsockopt(ends[1], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
      const timeval timeout{0, c.sendTimeoutMs * 1000};
      setsockopt(ends[1], SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    } else {
      ASSERT_EQ(pipe(ends), 0);
    }
    const std::size_t filled = Fill(ends[1]);
    if (c.nonBlocking) fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);

    // Larger than any buffer of the output, so that the write is split.
    std::string text;
    for (int i = 0; text.size() < 300'000; ++i)
      text += std::to_string(i) + ' ';

    const pthread_t writerThread = pthread_self();
    std::string read;
    std::thread reader([&] {
      std::this_thread::sleep_for(200ms);
      if (c.interrupted) pthread_kill(writerThread, SIGUSR1);
      std::this_thread::sleep_for(100ms);
      char buffer[1000];  // small reads: the writer sees room come in pieces
      for (;;) {
        const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
        if (got <= 0) break;
        read.append(buffer, static_cast<std::size_t>(got));
      }
    });
    const bool whole = WriteWhole(ends[1], text, 5000ms);
    close(ends[1]);
    reader.join();
    close(ends[0]);
    EXPECT_TRUE(whole);
    ASSERT_EQ(read.size(), filled + text.size());
    EXPECT_TRUE(read.compare(filled, std::string::npos, text) == 0);
  }
}

TEST(WriteWhole, AnOutputThatTakesNothingOrIsGoneIsGivenUp) {
  signal(SIGPIPE, SIG_IGN);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  Fill(ends[1]);
  fcntl(ends[1], F_SETFL, fcntl(ends[1], F_GETFL) | O_NONBLOCK);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(WriteWhole(ends[1], "last word", 300ms));
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 3s);

  close(ends[0]);  // nobody is left to read
  EXPECT_FALSE(WriteWhole(ends[1], "last word", 300ms));
  close(ends[1]);
}

}  // namespace
