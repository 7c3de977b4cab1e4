#include <atomic>

#include "platform.h"

namespace {

std::atomic<bool> stopRequested{false};
std::atomic<bool> boardReleased{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the signal handler needs a lock-free flag");

std::atomic<const char*> channelPair{nullptr};
static_assert(std::atomic<const char*>::is_always_lock_free);

}  // namespace

bool StopRequested() {
  return stopRequested.load();
}

bool RequestStop() {
  return !stopRequested.exchange(true);
}

void NoteChannelPair(const char* name) {
  channelPair.store(name);
}

UnansweredLinkText UnansweredLinkMessage() {
  const char* pair = channelPair.load();
  if (pair == nullptr) return {"\n\n !!! Interrupted: the link does not answer.", "", ""};
  return {"\n\n !!! Interrupted: the link to ", pair,
          " does not answer, a request may be left raised."};
}

void NoteBoardReleased() {
  boardReleased.store(true);
}

bool BoardReleased() {
  return boardReleased.load();
}
