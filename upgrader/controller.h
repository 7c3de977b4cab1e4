// The register protocol of the board's two channel-pair controllers: the register sets, the
// unlock step and the programming sequence.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>

#include "firmware_image.h"

// The link registers of one channel-pair controller. Every register carries a 16-bit word.
struct ControllerRegisterSet {
  const char* name;  // as the failure messages name the channel pair
  uint32_t data0;    // block bytes 0-1
  uint32_t data1;    // block bytes 2-3
  uint32_t data2;    // block bytes 4-5
  uint32_t data3;    // block bytes 6-7
  uint32_t command;  // first unlock value; block write request; 0 withdraws
  uint32_t status;   // read only: acknowledgements
  uint32_t control;  // second unlock value; erase request; 0 withdraws
};

inline constexpr ControllerRegisterSet kChannelPair01{
    .name = "CH0..1",
    .data0 = 0x1020,
    .data1 = 0x1024,
    .data2 = 0x1120,
    .data3 = 0x1124,
    .command = 0x1034,
    .status = 0x1038,
    .control = 0x1134,
};
// Every register of channel pair 2-3 lies 0x200 above its twin of channel pair 0-1.
inline constexpr ControllerRegisterSet kChannelPair23{
    .name = "CH2..3",
    .data0 = 0x1220,
    .data1 = 0x1224,
    .data2 = 0x1320,
    .data3 = 0x1324,
    .command = 0x1234,
    .status = 0x1238,
    .control = 0x1334,
};

// Request codes and the acknowledgements that answer them.
struct ControllerCodes {
  uint16_t eraseRequest;  // to control
  uint16_t eraseAck;      // from status
  uint16_t blockRequest;  // to command
  uint16_t blockAck;      // from status; also "already unlocked" at the unlock step
  uint16_t withdraw;      // to command or control
};
inline constexpr ControllerCodes kCodes{
    .eraseRequest = 0xF1,
    .eraseAck = 0xF3,
    .blockRequest = 0xF2,
    .blockAck = 0xF0,
    .withdraw = 0x00,
};

// The controllers' unlock code: the first value goes to command, the second to control.
struct UnlockCode {
  uint8_t first;
  uint8_t second;
};
inline constexpr UnlockCode kUnlockCode{.first = VANTREL_UNLOCK_FIRST,
                                        .second = VANTREL_UNLOCK_SECOND};

inline constexpr std::size_t kBlockSize = 8;

// Bounds on each status poll. An erase on slow flash may take seconds; a block takes far less.
inline constexpr std::chrono::milliseconds kEraseAckTimeout{5000};
inline constexpr std::chrono::milliseconds kEraseClearTimeout{5000};
inline constexpr std::chrono::milliseconds kBlockAckTimeout{1000};
inline constexpr std::chrono::milliseconds kBlockClearTimeout{1000};
// Failed status reads in a row, after a poll's bound, that make it give up: the status cannot be
// read. A link that loses one read in a hundred loses ten in a row once in 10^20 polls.
inline constexpr unsigned kFailedReadsAfterBound = 10;

// The four data words of the block at `offset`, low byte first: data0 = b0 + 256 * b1, ...
std::array<uint16_t, 4> BlockWords(const FirmwareImage& image, uint16_t offset);

// The progress mark printed before the block at `offset`: " *" at 0, "*" at every other multiple
// of 640, else "".
const char* ProgressMark(uint16_t offset);

// Slice of the unlock pause after which the stop request is looked at again.
inline constexpr std::chrono::milliseconds kPauseSlice{10};

// Sends the unlock code unless status already reads the block acknowledgement, then pauses
// `wait`, or less when a stop is requested. A failed status read counts as "not unlocked".
// Returns 0, or -1 after printing which write failed; nothing more has then been sent.
int32_t UnlockController(int32_t handle, const ControllerRegisterSet& set,
                         std::chrono::milliseconds wait);

// Erases the controller and writes the whole image, printing the phase messages and progress
// marks. Returns 0 when every exchange completed. Returns -1 after printing what went wrong:
//   - a failed write or a poll that ran out: nothing more has been sent, and the controller is
//     left where it stopped;
//   - a stop request, looked at once the erase is complete and right before each block's first
//     write, after its progress mark: the exchange in flight has been completed and both
//     requests withdrawn (command 0, control 0); the run then no longer names the pair
//     (RunState::NoteChannelPair).
// Each erase or block request write, and the write of its withdrawal, tells the run's state that
// a request may be raised from then on, or no longer is (RequestWrite), so that a last-resort
// message names a raised request exactly while one may be.
// A stop before the erase request is the caller's to look at, right before the call.
int32_t ProgramController(int32_t handle, const ControllerRegisterSet& set,
                          const FirmwareImage& image);
