// The simulated board's trace file: "<t> <text>" lines, written through by a thread of its own.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "sim_platform.h"

namespace quelmsim {

// The trace reaches its file at least this often, so that a killed run still leaves one.
inline constexpr std::chrono::milliseconds kTraceWriteThrough{50};
// How long the clean-up at exit waits for the writer thread to let go of the trace.
inline constexpr std::chrono::milliseconds kExitLockWait{200};

// The trace file and the text not yet written to it. A thread of its own writes the text
// through every kTraceWriteThrough, whether or not the program calls the link meanwhile, as
// during its pauses; a call of the board only appends, and never waits for the file. It is never
// freed, since that thread may outlive the board; every sink stays reachable from `sinks`, so that
// a leak checker sees it kept on purpose.
class TraceSink {
 public:
  // The sink of a new trace file, or nullptr with the system's reason.
  static TraceSink* Open(const std::string& path, std::string& reason);

  // One line, "<us> <text>". A run of identical texts, as a poll that waits produces, is
  // written once and followed by "<t> repeat <n>"; a run that lasts is written in parts, whose
  // repeat lines add up.
  void Line(long long us, const char* text);

  // Writes everything out now, as before the board interrupts the program.
  void Flush();

  // The clean-up at exit. The writer thread may hold the lock for good: at the end of a Windows
  // process it is gone, and anywhere a write to a trace that nobody reads (a full FIFO) may
  // never return. Then the rest of the trace is given up rather than written beside it.
  void Close(long long us, const char* lastLine);

 private:
  TraceSink() = default;
  void WriteThroughLoop();
  void AppendLine(long long us, const char* text);
  void EndRepeats();
  // Ends a run of repeats, then writes all pending text to the file. The caller holds
  // fileMutex_, and not mutex_, which it takes only to take the text.
  void WriteOut();

  static inline TraceSink* sinks = nullptr;  // the newest, linked to the older ones
  TraceSink* older_ = nullptr;
  // mutex_ guards the text and the state below; fileMutex_ the file's writes, so that the
  // text reaches the file in order while the board's calls go on appending.
  std::mutex mutex_;
  std::mutex fileMutex_;
  OutputFile file_;
  std::string pending_;
  std::string last_;
  uint64_t repeats_ = 0;
  long long lastRepeatUs_ = 0;
  bool closed_ = false;
};

}  // namespace quelmsim
