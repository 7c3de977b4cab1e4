#include <atomic>
#include <cstdio>

#include "platform.h"

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<bool> boardReleased{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

constexpr char kNoPairYet[] = "\n\n !!! Interrupted: the link does not answer.";
std::atomic<const char*> unanswered{kNoPairYet};
static_assert(std::atomic<const char*>::is_always_lock_free);

}  // namespace

bool StopRequested() {
  return stopRequested.load();
}

bool RequestStop() {
  return !stopRequested.exchange(true);
}

void NoteChannelPair(const char* name) {
  // Two buffers, so that the text a handler may be reading is never the one being written.
  static char texts[2][128];
  static int next = 0;
  std::snprintf(
      texts[next], sizeof texts[next],
      "\n\n !!! Interrupted: the link to %s does not answer, a request may be left raised.", name);
  unanswered.store(texts[next]);
  next ^= 1;
}

const char* UnansweredLinkMessage() {
  return unanswered.load();
}

void NoteBoardReleased() {
  boardReleased.store(true);
}

bool BoardReleased() {
  return boardReleased.load();
}
