#include "run_watch.h"

#include <algorithm>
#include <thread>

bool RunningTime::Add(std::chrono::nanoseconds elapsed) {
  left_ -= elapsed > kLongestStep ? std::chrono::nanoseconds{kWatchStep}
                                  : std::max(elapsed, std::chrono::nanoseconds::zero());
  return left_ <= std::chrono::nanoseconds::zero();
}

namespace {

// Calls step(what the step took by the clock) every kWatchStep until it returns true.
template <typename Step>
void EveryWatchStep(Step step) {
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    std::this_thread::sleep_for(kWatchStep);
    const auto now = std::chrono::steady_clock::now();
    if (step(now - last)) return;
    last = now;
  }
}

}  // namespace

RunWatch::Verdict RunWatch::Step(std::chrono::nanoseconds elapsed, UnansweredLinkText& message) {
  if (run_.LastLinkCallMade()) return Verdict::kDone;
  // A stop is watched from the step that first sees it, at most kWatchStep after it came.
  if (stopSeen_ && stopTime_.Add(elapsed) && run_.GiveUp(message)) return Verdict::kGivenUp;
  stopSeen_ = stopSeen_ || run_.StopRequested();

  unsigned call = 0;
  if (!run_.LinkCallUnderWay(call)) {
    callSeen_ = false;
  } else if (!callSeen_ || call != call_) {
    callSeen_ = true;
    call_ = call;
    callTime_ = RunningTime(kLinkCallBound);
  } else if (callTime_.Add(elapsed) && run_.GiveUpOnCall(call, message)) {
    return Verdict::kGivenUp;
  }
  if (run_.GivenUp()) return Verdict::kDone;

  // A load is watched while the link is lent out and no stop has come: a stop's own bound
  // covers it then.
  const unsigned progress = run_.LoadProgress();
  if (!run_.LinkLent() || stopSeen_ || loadStalled_) {
    loadSeen_ = false;
  } else if (!loadSeen_ || progress != loadProgress_) {
    loadSeen_ = true;
    loadProgress_ = progress;
    loadTime_ = RunningTime(kLoadBound);
  } else if (loadTime_.Add(elapsed)) {
    loadStalled_ = true;
    return Verdict::kLoadStalled;
  }
  return Verdict::kGoOn;
}

bool WatchTheRun(UnansweredLinkText& message, void (*endStalledLoad)()) {
  RunWatch watch(theRun);
  RunWatch::Verdict verdict = RunWatch::Verdict::kGoOn;
  EveryWatchStep([&](std::chrono::nanoseconds elapsed) {
    verdict = watch.Step(elapsed, message);
    if (verdict == RunWatch::Verdict::kLoadStalled) {
      endStalledLoad();
      verdict = RunWatch::Verdict::kGoOn;
    }
    return verdict != RunWatch::Verdict::kGoOn;
  });
  return verdict == RunWatch::Verdict::kGivenUp;
}
