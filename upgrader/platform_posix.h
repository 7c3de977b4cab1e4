// The POSIX parts that the unit tests reach directly: the writer of the last word.
#pragma once

#include <chrono>
#include <string_view>

// The last word may meet a standard output that the parent left non-blocking: it waits for the
// output to take more, but once it has taken no byte for this long, nobody reads it.
inline constexpr std::chrono::milliseconds kOutputStallBound{30000};

// Writes all of `text` to `descriptor`, however the system splits the write: after a partial
// write, a write broken off by a signal, and, on an output that would block (non-blocking, or a
// socket's send timeout), once the output takes more within `stallBound`. True when all of it
// was written; false when the output is gone or took nothing within the bound.
bool WriteWhole(int descriptor, std::string_view text,
                std::chrono::milliseconds stallBound = kOutputStallBound);
