#include "trace_sink.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace quelmsim {

TraceSink* TraceSink::Open(const std::string& path, std::string& reason) {
  auto* sink = new TraceSink;
  if (!sink->file_.Open(path, reason)) {
    delete sink;
    return nullptr;
  }
  // Without the thread that writes it through, a trace would hold nothing until the end, and a
  // test or a rehearsal that reads it meanwhile would see a board that does nothing. The process
  // ends as it does for a bad setting, and at once: a link call of the program's is under way,
  // and the clean-up at exit would take the board's locks and write its files in its middle.
  if (std::string why; !StartBoardThread([sink] { sink->WriteThroughLoop(); }, why)) {
    std::fprintf(stderr, "quelmsim: cannot start the thread that writes the trace: %s\n",
                 why.c_str());
    std::_Exit(2);
  }
  sink->older_ = sinks;
  sinks = sink;
  return sink;
}

void TraceSink::Line(long long us, const char* text) {
  std::lock_guard lock(mutex_);
  if (closed_) return;
  if (last_ == text) {
    ++repeats_;
    lastRepeatUs_ = us;
    return;
  }
  AppendLine(us, text);
}

void TraceSink::Flush() {
  std::lock_guard file(fileMutex_);
  WriteOut();
}

void TraceSink::Close(long long us, const char* lastLine) {
  std::unique_lock file(fileMutex_, std::defer_lock);
  // Tried in steps rather than with try_lock_for, which ThreadSanitizer cannot follow.
  const auto giveUp = std::chrono::steady_clock::now() + kExitLockWait;
  while (!file.try_lock()) {
    if (std::chrono::steady_clock::now() >= giveUp) return;
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    AppendLine(us, lastLine);
  }
  WriteOut();
  std::lock_guard lock(mutex_);
  file_.Close();
  closed_ = true;
}

void TraceSink::WriteThroughLoop() {
  for (;;) {
    std::this_thread::sleep_for(kTraceWriteThrough);
    std::lock_guard file(fileMutex_);
    {
      std::lock_guard lock(mutex_);
      if (closed_) return;
    }
    WriteOut();
  }
}

void TraceSink::AppendLine(long long us, const char* text) {
  EndRepeats();
  char line[256];
  const int size = std::snprintf(line, sizeof line, "%lld %s\n", us, text);
  pending_.append(line, static_cast<std::size_t>(std::min<int>(size, sizeof line - 1)));
  last_ = text;
}

void TraceSink::EndRepeats() {
  if (repeats_ == 0) return;
  char line[64];
  const int size = std::snprintf(line, sizeof line, "%lld repeat %llu\n", lastRepeatUs_,
                                 static_cast<unsigned long long>(repeats_));
  pending_.append(line, static_cast<std::size_t>(size));
  repeats_ = 0;
}

void TraceSink::WriteOut() {
  std::string text;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    EndRepeats();
    text.swap(pending_);
  }
  // The file is written with the text lock let go: a write that the disk holds up never holds
  // up the board's calls, which only append.
  if (!text.empty()) file_.Write(text.data(), text.size());
}

}  // namespace quelmsim
