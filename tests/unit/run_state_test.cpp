#include "run_state.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "console.h"

namespace {

std::string Joined(const UnansweredLinkText& message) {
  return std::string(message[0]) + message[1] + message[2];
}

// The outcome of a run as the two sides see it, for each order of their steps.
struct OutcomeCase {
  const char* name;
  std::function<void(RunState&)> steps;
  bool lastCallMade, ended, givenUp;
  bool linkCallMayBegin, printMayBegin;
};

TEST(RunState, OneOutcomePerRun) {
  UnansweredLinkText message{};
  const std::vector<OutcomeCase> cases = {
      {"a new run", [](RunState&) {}, false, false, false, true, true},
      {"last call made", [](RunState& run) { EXPECT_TRUE(run.NoteLastLinkCallMade()); }, true,
       false, false, true, true},
      {"last call, then the give-up comes too late",
       [&](RunState& run) {
         EXPECT_TRUE(run.NoteLastLinkCallMade());
         EXPECT_FALSE(run.GiveUp(message));
       },
       true, false, false, true, true},
      {"ended, then the give-up comes too late",
       [&](RunState& run) {
         EXPECT_TRUE(run.NoteLastLinkCallMade());
         run.NoteRunEnded();
         EXPECT_FALSE(run.GiveUp(message));
       },
       true, true, false, true, true},
      {"a run that ends with no link call at all", [](RunState& run) { run.NoteRunEnded(); }, true,
       true, false, true, true},
      {"given up: the run's last call and end change nothing",
       [&](RunState& run) {
         EXPECT_TRUE(run.GiveUp(message));
         EXPECT_FALSE(run.NoteLastLinkCallMade());
         run.NoteRunEnded();
         EXPECT_FALSE(run.GiveUp(message));
       },
       false, false, true, false, false},
      {"given up during a call: nothing begins after it",
       [&](RunState& run) {
         EXPECT_TRUE(run.BeginLinkCall());
         EXPECT_TRUE(run.GiveUp(message));
         run.EndLinkCall();
       },
       false, false, true, false, false},
  };
  for (const OutcomeCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunState run;
    c.steps(run);
    EXPECT_EQ(run.LastLinkCallMade(), c.lastCallMade);
    EXPECT_EQ(run.RunEnded(), c.ended);
    EXPECT_EQ(run.GivenUp(), c.givenUp);
    const bool linkCall = run.BeginLinkCall();
    if (linkCall) run.EndLinkCall();
    EXPECT_EQ(linkCall, c.linkCallMayBegin);
    const bool print = run.BeginPrint();
    if (print) run.EndPrint();
    EXPECT_EQ(print, c.printMayBegin);
  }
}

// The last-resort message of a stop names what was under way at the give-up.
struct MessageCase {
  const char* name;
  std::function<void(RunState&)> underWay;
  const char* message;
};

// Each case's message, given up for `reason` on an open link after a stop.
void ExpectMessagesAfterAStop(const std::vector<MessageCase>& cases, GiveUpReason reason) {
  for (const MessageCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunState run;
    run.NoteLinkOpen();
    run.RequestStop();
    c.underWay(run);
    UnansweredLinkText message{};
    ASSERT_TRUE(run.GiveUp(message, reason));
    EXPECT_EQ(Joined(message), c.message);
  }
}

// The steps of a pair's exchange, as the controller makes them: a request written and answered,
// the same with its withdrawal after it, and a withdrawal that failed.
void RequestRaised(RunState& run, const char* pair) {
  run.NoteChannelPair(pair);
  ASSERT_TRUE(run.BeginLinkCall(true));
  run.EndLinkCall();
}
void RequestWithdrawn(RunState& run, const char* pair) {
  RequestRaised(run, pair);
  ASSERT_TRUE(run.BeginLinkCall());
  run.EndLinkCall(true);
}

TEST(RunState, RequestMayBeRaisedFromItsWriteToItsAnsweredWithdrawal) {
  RunState run;
  run.NoteChannelPair("CH0..1");
  ASSERT_TRUE(run.BeginLinkCall());  // a data write
  run.EndLinkCall();
  EXPECT_FALSE(run.RequestMayBeRaised());
  ASSERT_TRUE(run.BeginLinkCall(true));  // the request: raised from its start, answer or not
  EXPECT_TRUE(run.RequestMayBeRaised());
  run.EndLinkCall();
  EXPECT_TRUE(run.RequestMayBeRaised());
  ASSERT_TRUE(run.BeginLinkCall());  // its poll
  run.EndLinkCall();
  ASSERT_TRUE(run.BeginLinkCall());  // its withdrawal, which failed: it may not have landed
  run.EndLinkCall(false);
  EXPECT_TRUE(run.RequestMayBeRaised());
  ASSERT_TRUE(run.BeginLinkCall());  // a withdrawal answered
  EXPECT_TRUE(run.RequestMayBeRaised());
  run.EndLinkCall(true);
  EXPECT_FALSE(run.RequestMayBeRaised());
}

TEST(RunState, LastResortMessageOfAStopNamesWhatWasUnderWay) {
  const std::vector<MessageCase> cases = {
      {"nothing: the run itself", [](RunState&) {},
       "\n\n !!! Interrupted: the run does not answer."},
      {"a print that blocks", [](RunState& run) { ASSERT_TRUE(run.BeginPrint()); },
       "\n\n !!! Interrupted: the run does not answer."},
      {"a print that blocks in a pair's pass, nothing raised (a progress mark)",
       [](RunState& run) {
         RequestWithdrawn(run, "CH0..1");
         ASSERT_TRUE(run.BeginPrint());
       },
       "\n\n !!! Interrupted: the run does not answer."},
      {"a print that blocks with a request raised (Erasing)",
       [](RunState& run) {
         RequestRaised(run, "CH2..3");
         ASSERT_TRUE(run.BeginPrint());
       },
       "\n\n !!! Interrupted: the run does not answer, a request to CH2..3 may be left raised."},
      {"a link call with no pair named", [](RunState& run) { ASSERT_TRUE(run.BeginLinkCall()); },
       "\n\n !!! Interrupted: the link does not answer."},
      {"a link call of a pair with nothing raised (a data write)",
       [](RunState& run) {
         run.NoteChannelPair("CH2..3");
         ASSERT_TRUE(run.BeginLinkCall());
       },
       "\n\n !!! Interrupted: the link to CH2..3 does not answer."},
      {"a request's write",
       [](RunState& run) {
         run.NoteChannelPair("CH2..3");
         ASSERT_TRUE(run.BeginLinkCall(true));
       },
       "\n\n !!! Interrupted: the link to CH2..3 does not answer, a request may be left raised."},
      {"the withdrawal's write, not yet returned",
       [](RunState& run) {
         RequestRaised(run, "CH0..1");
         ASSERT_TRUE(run.BeginLinkCall());
       },
       "\n\n !!! Interrupted: the link to CH0..1 does not answer, a request may be left raised."},
      {"a call after a withdrawal that failed",
       [](RunState& run) {
         RequestRaised(run, "CH0..1");
         ASSERT_TRUE(run.BeginLinkCall());
         run.EndLinkCall(false);
         ASSERT_TRUE(run.BeginLinkCall());
       },
       "\n\n !!! Interrupted: the link to CH0..1 does not answer, a request may be left raised."},
      {"the close after a clean stop: the pair is no longer named",
       [](RunState& run) {
         RequestWithdrawn(run, "CH0..1");
         run.NoteChannelPair(nullptr);
         ASSERT_TRUE(run.BeginLinkCall());
       },
       "\n\n !!! Interrupted: the link does not answer."},
      {"a request's write that has returned", [](RunState& run) { RequestRaised(run, "CH0..1"); },
       "\n\n !!! Interrupted: the run does not answer, a request to CH0..1 may be left raised."},
      // The run has answered: its own message is the last word, and the bound adds none.
      {"the run's last word, blocked", [](RunState& run) { ASSERT_TRUE(run.BeginLastWord()); }, ""},
      {"the run's last word, blocked with a request raised",
       [](RunState& run) {
         RequestRaised(run, "CH0..1");
         ASSERT_TRUE(run.BeginLastWord());
       },
       ""},
      {"the run's last word out, its close not begun",
       [](RunState& run) {
         ASSERT_TRUE(run.BeginLastWord());
         run.EndPrint();
       },
       ""},
      {"the close after the run's last word is out",
       [](RunState& run) {
         ASSERT_TRUE(run.BeginLastWord());
         run.EndPrint();
         ASSERT_TRUE(run.BeginLinkCall());
       },
       "\n\n !!! Interrupted: the link does not answer."},
      {"the close after a timeout with the request raised",
       [](RunState& run) {
         RequestRaised(run, "CH2..3");
         ASSERT_TRUE(run.BeginLastWord());
         run.EndPrint();
         ASSERT_TRUE(run.BeginLinkCall());
       },
       "\n\n !!! Interrupted: the link to CH2..3 does not answer, a request may be left raised."},
  };
  ExpectMessagesAfterAStop(cases, GiveUpReason::kBound);
}

// A console window that closes before the run could end: only the time ran out, so the message
// blames neither the link nor the run, and names the pair whose request may be raised.
TEST(RunState, LastWordOfAClosedWindowBlamesNeitherTheLinkNorTheRun) {
  const std::vector<MessageCase> cases = {
      {"a request's write",
       [](RunState& run) {
         run.NoteChannelPair("CH0..1");
         ASSERT_TRUE(run.BeginLinkCall(true));
       },
       "\n\n !!! Interrupted: the window closed before the run could end, a request to CH0..1 "
       "may be left raised."},
      {"between a request and its withdrawal", [](RunState& run) { RequestRaised(run, "CH2..3"); },
       "\n\n !!! Interrupted: the window closed before the run could end, a request to CH2..3 "
       "may be left raised."},
      {"a data write of a pair, nothing raised",
       [](RunState& run) {
         RequestWithdrawn(run, "CH2..3");
         ASSERT_TRUE(run.BeginLinkCall());
       },
       "\n\n !!! Interrupted: the window closed before the run could end."},
      {"a close with no pair named", [](RunState& run) { ASSERT_TRUE(run.BeginLinkCall()); },
       "\n\n !!! Interrupted: the window closed before the run could end."},
      {"a print", [](RunState& run) { ASSERT_TRUE(run.BeginPrint()); },
       "\n\n !!! Interrupted: the window closed before the run could end."},
      {"the run's last word", [](RunState& run) { ASSERT_TRUE(run.BeginLastWord()); }, ""},
  };
  ExpectMessagesAfterAStop(cases, GiveUpReason::kWindowClosed);
}

// A link call that does not return, with no stop: no word of an interrupt.
struct HungCallCase {
  const char* name;
  std::function<void(RunState&)> before;
  bool raises;  // the call that hangs writes a request
  const char* message;
};

TEST(RunState, LastResortMessageOfAHungCallNamesTheCall) {
  const std::vector<HungCallCase> cases = {
      {"the open", [](RunState&) {}, false,
       "\n !!! Communication Error: the link does not answer."},
      {"a call with no pair named", [](RunState& run) { run.NoteLinkOpen(); }, false,
       "\n\n !!! Link error: the link does not answer."},
      {"a call of a pair with nothing raised (an unlock write, a data write)",
       [](RunState& run) {
         run.NoteLinkOpen();
         run.NoteChannelPair("CH0..1");
       },
       false, "\n\n !!! CH0..1 Link error: the link does not answer."},
      {"a request's write",
       [](RunState& run) {
         run.NoteLinkOpen();
         run.NoteChannelPair("CH0..1");
       },
       true, "\n\n !!! CH0..1 Link error: the link does not answer, a request may be left raised."},
      {"a poll, with the request raised",
       [](RunState& run) {
         run.NoteLinkOpen();
         RequestRaised(run, "CH2..3");
       },
       false,
       "\n\n !!! CH2..3 Link error: the link does not answer, a request may be left raised."},
      {"a poll, after the withdrawal",
       [](RunState& run) {
         run.NoteLinkOpen();
         RequestWithdrawn(run, "CH2..3");
       },
       false, "\n\n !!! CH2..3 Link error: the link does not answer."},
      {"a request's write during a stop",
       [](RunState& run) {
         run.NoteLinkOpen();
         run.NoteChannelPair("CH0..1");
         run.RequestStop();
       },
       true,
       "\n\n !!! Interrupted: the link to CH0..1 does not answer, a request may be left raised."},
      {"a data write during a stop",
       [](RunState& run) {
         run.NoteLinkOpen();
         run.NoteChannelPair("CH0..1");
         run.RequestStop();
       },
       false, "\n\n !!! Interrupted: the link to CH0..1 does not answer."},
  };
  for (const HungCallCase& c : cases) {
    SCOPED_TRACE(c.name);
    RunState run;
    c.before(run);
    ASSERT_TRUE(run.BeginLinkCall(c.raises));
    unsigned call = 0;
    ASSERT_TRUE(run.LinkCallUnderWay(call));
    UnansweredLinkText message{};
    ASSERT_TRUE(run.GiveUpOnCall(call, message));
    EXPECT_EQ(Joined(message), c.message);
    EXPECT_FALSE(run.BeginLinkCall());
  }
}

// The bound on a call gives up on that call only: one that has returned, or a later one, is not
// the call that hung.
TEST(RunState, GiveUpOnCallOnlyWhileThatCallIsUnderWay) {
  RunState run;
  unsigned call = 0;
  EXPECT_FALSE(run.LinkCallUnderWay(call));
  ASSERT_TRUE(run.BeginLinkCall());
  unsigned first = 0;
  ASSERT_TRUE(run.LinkCallUnderWay(first));
  run.EndLinkCall();
  UnansweredLinkText message{};
  EXPECT_FALSE(run.LinkCallUnderWay(call));
  EXPECT_FALSE(run.GiveUpOnCall(first, message));
  ASSERT_TRUE(run.BeginLinkCall());
  unsigned second = 0;
  ASSERT_TRUE(run.LinkCallUnderWay(second));
  EXPECT_NE(first, second);
  EXPECT_FALSE(run.GiveUpOnCall(first, message));
  EXPECT_TRUE(run.NoteLastLinkCallMade());
  EXPECT_FALSE(run.LinkCallUnderWay(call));
  EXPECT_FALSE(run.GiveUpOnCall(second, message));
  EXPECT_FALSE(run.GivenUp());
}

void NoClose() {}

TEST(RunState, HandOverDuringTheLoad) {
  {
    SCOPED_TRACE("a stop before the lending: the run keeps the link and stops");
    RunState run;
    EXPECT_TRUE(run.RequestStop());
    EXPECT_FALSE(run.RequestStop());
    EXPECT_EQ(run.LendLink(NoClose), Lending::kStopRequested);
    EXPECT_FALSE(run.TakeLentLink());
  }
  {
    SCOPED_TRACE("a stop during the load: the handler takes the link, the run may not");
    RunState run;
    ASSERT_EQ(run.LendLink(NoClose), Lending::kLent);
    EXPECT_TRUE(run.RequestStop());
    EXPECT_TRUE(run.TakeLentLink());
    EXPECT_FALSE(run.TakeLentLink());
    EXPECT_FALSE(run.ReclaimLink());
  }
  {
    SCOPED_TRACE("the load ends first: the run has the link back, the handler may not take it");
    RunState run;
    ASSERT_EQ(run.LendLink(NoClose), Lending::kLent);
    EXPECT_TRUE(run.ReclaimLink());
    EXPECT_TRUE(run.RequestStop());
    EXPECT_FALSE(run.TakeLentLink());
  }
  {
    SCOPED_TRACE("a reset run holds its link");
    RunState run;
    ASSERT_EQ(run.LendLink(NoClose), Lending::kLent);
    run.RequestStop();
    run.Reset();
    EXPECT_FALSE(run.StopRequested());
    EXPECT_FALSE(run.TakeLentLink());
    EXPECT_EQ(run.LendLink(NoClose), Lending::kLent);
  }
}

// The handler's close of a taken link, as the driver's: the close, then its message unless the
// handlers gave up meanwhile.
RunState* closing = nullptr;
bool closeSaidItsMessage = false;
void CloseAndSay() {
  if (closing->BeginLinkCall()) closing->EndLinkCall();
  closeSaidItsMessage = closing->NoteLastLinkCallMade();
}

TEST(RunState, TakenLinkCloseLeavesTheEndToTheBoundOnceGivenUp) {
  for (const bool givenUpDuringTheClose : {false, true}) {
    SCOPED_TRACE(givenUpDuringTheClose ? "given up during the close" : "closed in time");
    RunState run;
    closing = &run;
    ASSERT_EQ(run.LendLink(CloseAndSay), Lending::kLent);
    run.RequestStop();
    ASSERT_TRUE(run.TakeLentLink());
    UnansweredLinkText message{};
    if (givenUpDuringTheClose) {
      ASSERT_TRUE(run.GiveUp(message));
    }
    EXPECT_EQ(run.CloseTakenLink(), !givenUpDuringTheClose);
    EXPECT_EQ(closeSaidItsMessage, !givenUpDuringTheClose);
    EXPECT_EQ(run.RunEnded(), !givenUpDuringTheClose);
  }
  closing = nullptr;
}

// A race's rounds: all of them on an idle machine, in about 50 ms. On a busy one each round
// waits for both sides to be scheduled, a few ms each: the rounds end at the budget, so that the
// test ends well inside its timeout, with at least kLeastRounds run.
constexpr int kRounds = 6000;
constexpr int kLeastRounds = 500;
constexpr std::chrono::seconds kRaceBudget{20};

// Two threads, as the run and the bound's watch, that meet at a start line each round and then
// take their steps. The start line waits in the barrier, which sleeps after a short spin: a side
// that spun until the other was scheduled would burn its share of a busy machine's core. The
// run's thread lives as long as the racer, so no round waits for a thread to start.
class Racer {
 public:
  Racer() : thread_([this] { Serve(); }) {}
  Racer(const Racer&) = delete;
  Racer& operator=(const Racer&) = delete;
  ~Racer() {
    run_ = nullptr;
    start_.arrive_and_wait();
    thread_.join();
  }

  // True while round `round` is still to be run, counted from the racer's start.
  bool MoreRounds(int round) const {
    if (round >= kRounds) return false;
    if (round < kLeastRounds) return true;
    if (std::chrono::steady_clock::now() - started_ < kRaceBudget) return true;
    std::printf("%d rounds within %lld s\n", round, static_cast<long long>(kRaceBudget.count()));
    return false;
  }

  void Race(std::function<void()> run, const std::function<void()>& bound) {
    run_ = std::move(run);
    start_.arrive_and_wait();
    bound();
    finish_.arrive_and_wait();
  }

 private:
  void Serve() {
    for (;;) {
      start_.arrive_and_wait();
      if (!run_) return;
      run_();
      finish_.arrive_and_wait();
    }
  }

  std::barrier<> start_{2};
  std::barrier<> finish_{2};
  std::function<void()> run_;  // set before the start line, read after it
  const std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
  std::thread thread_;
};

void Spin(int steps) {
  for (; steps > 0; --steps)
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

// A give-up that saw no link call under way came before any call that was not yet under way,
// and then that call must not begin: the check and the mark are one step.
TEST(RunStateRaces, NoLinkCallBeginsAfterTheGiveUp) {
  int violations = 0;
  Racer racer;
  for (int round = 0; racer.MoreRounds(round); ++round) {
    RunState run;
    std::atomic<bool> gaveUpWithNoCallUnderWay{false};
    racer.Race(
        [&] {
          for (int call = 0; call < 200; ++call) {
            if (!run.BeginLinkCall()) return;
            if (gaveUpWithNoCallUnderWay.load()) ++violations;
            run.EndLinkCall();
          }
        },
        [&] {
          Spin(round % 64);
          UnansweredLinkText message{};
          if (run.GiveUp(message) && Joined(message).find("link") == std::string::npos) {
            gaveUpWithNoCallUnderWay.store(true);
          }
        });
  }
  EXPECT_EQ(violations, 0);
}

// A call that returns just as the bound gives up on it: its end must not undo the give-up, or
// the run would go on calling and printing while the last-resort message is written.
TEST(RunStateRaces, TheEndOfACallNeverUndoesTheGiveUp) {
  int undone = 0;
  Racer racer;
  for (int round = 0; racer.MoreRounds(round); ++round) {
    RunState run;
    racer.Race(
        [&] {
          for (int call = 0; call < 200 && run.BeginLinkCall(); ++call) {
            Spin(call % 8);
            run.EndLinkCall();
          }
        },
        [&] {
          Spin(round % 64);
          UnansweredLinkText message{};
          for (unsigned call = 0; !run.GivenUp();) {
            if (run.LinkCallUnderWay(call) && run.GiveUpOnCall(call, message)) break;
            if (run.GiveUp(message)) break;
          }
        });
    undone += !run.GivenUp() || run.BeginLinkCall() || run.BeginPrint();
  }
  EXPECT_EQ(undone, 0);
}

TEST(RunStateRaces, LastCallAgainstGiveUpHasOneWinner) {
  int both = 0, neither = 0;
  Racer racer;
  for (int round = 0; racer.MoreRounds(round); ++round) {
    RunState run;
    bool runWon = false, boundWon = false;
    racer.Race([&] { runWon = run.NoteLastLinkCallMade(); },
               [&] {
                 UnansweredLinkText message{};
                 boundWon = run.GiveUp(message);
               });
    both += runWon && boundWon;
    neither += !runWon && !boundWon;
    EXPECT_EQ(run.GivenUp(), boundWon);
    EXPECT_EQ(run.LastLinkCallMade(), runWon);
  }
  EXPECT_EQ(both, 0);
  EXPECT_EQ(neither, 0);
}

// A stop that comes while the run lends the link is never lost: either the run sees it and
// keeps the link, or the handler takes the link; never both.
TEST(RunStateRaces, AStopDuringTheLendingIsNeverLost) {
  int lost = 0, both = 0;
  Racer racer;
  for (int round = 0; racer.MoreRounds(round); ++round) {
    RunState run;
    Lending lending = Lending::kLent;
    bool handlerHolds = false;
    // The two sides start together; one of them a little later, by a different amount in
    // each round, so that the rounds sweep the window between the lending's steps.
    const int runDelay = round % 2 == 0 ? (round / 2) % 128 : 0;
    const int stopDelay = round % 2 == 1 ? (round / 2) % 128 : 0;
    racer.Race(
        [&] {
          Spin(runDelay);
          lending = run.LendLink(NoClose);
        },
        [&] {
          Spin(stopDelay);
          handlerHolds = run.RequestStop() && run.TakeLentLink();
        });
    lost += lending == Lending::kLent && !handlerHolds;
    both += lending == Lending::kStopRequested && handlerHolds;
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(both, 0);
}

// The program's prints go through the one run's state.
TEST(ProgramRun, PrintsAreDroppedOnceGivenUp) {
  theRun.Reset();
  testing::internal::CaptureStdout();
  Print("before %d", 1);
  UnansweredLinkText message{};
  ASSERT_TRUE(theRun.GiveUp(message));
  Print("after %d", 2);
  PrintLastWord("last %d", 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "before 1");
  theRun.Reset();
}

}  // namespace
