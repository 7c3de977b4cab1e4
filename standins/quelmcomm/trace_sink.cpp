#include "trace_sink.h"

#include <algorithm>
#include <cstdio>
#include <thread>

namespace quelmsim {

TraceSink* TraceSink::Open(const std::string& path, std::string& reason) {
  auto* sink = new TraceSink;
  if (!sink->file_.Open(path, reason)) {
    delete sink;
    return nullptr;
  }
  sink->older_ = sinks;
  sinks = sink;
  StartBoardThread([sink] { sink->WriteThroughLoop(); });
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
  if (pending_.size() >= kBuffer) WriteOut();
}

void TraceSink::Flush() {
  std::lock_guard lock(mutex_);
  WriteOut();
}

void TraceSink::Close(long long us, const char* lastLine) {
  std::unique_lock lock(mutex_, std::defer_lock);
  // Tried in steps rather than with try_lock_for, which ThreadSanitizer cannot follow.
  const auto giveUp = std::chrono::steady_clock::now() + kExitLockWait;
  while (!lock.try_lock()) {
    if (std::chrono::steady_clock::now() >= giveUp) return;
    std::this_thread::sleep_for(std::chrono::milliseconds{1});
  }
  if (closed_) return;
  AppendLine(us, lastLine);
  WriteOut();
  file_.Close();
  closed_ = true;
}

void TraceSink::WriteThroughLoop() {
  for (;;) {
    std::this_thread::sleep_for(kTraceWriteThrough);
    std::lock_guard lock(mutex_);
    if (closed_) return;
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
  if (closed_) return;
  EndRepeats();
  if (pending_.empty()) return;
  file_.Write(pending_.data(), pending_.size());
  pending_.clear();
}

}  // namespace quelmsim
