// The board's USB boot device: finding and opening it, and the reboot request pair.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "platform.h"

// The boot selector's one device record. It does not close its handle; the entry does.
struct BootDevice {
  HANDLE deviceHandle;  // INVALID_HANDLE_VALUE while no device is open
};

enum BootImage : int32_t { Backup = 0, Standard = 1 };

// The board's device interface class {A4225514-9CEC-49CD-BB1E-E777EFA1CA6B}.
inline constexpr GUID kBootDeviceClass{
    0xA4225514, 0x9CEC, 0x49CD, {0xBB, 0x1E, 0xE7, 0x77, 0xEF, 0xA1, 0xCA, 0x6B}};

// The driver's I/O control code: device type 0x22, any access, function 8, buffered.
inline constexpr DWORD kRebootControlCode = 0x220020;

// The request block is both the input and the output buffer of the I/O control request:
// USB setup data in bytes 0-7 (little-endian), then the driver's own 30 bytes.
inline constexpr std::size_t kRequestBlockSize = 38;
using RebootRequestBlock = std::array<uint8_t, kRequestBlockSize>;

struct RebootRequestValues {
  const char* message;  // printed before the first request
  uint16_t first;       // wValue of the first request: bit 1 the image, bit 0 set
  uint16_t second;      // wValue of the second request: bit 0 clear
};
inline constexpr RebootRequestValues kRebootRequests[] = {
    {"Sending command to reboot from backup firmware image ...\n", 1, 0},
    {"Sending command to reboot from standard firmware image ...\n", 3, 2},
};

// The block before its first request: vendor request 0xB0 to the device, host to device.
RebootRequestBlock NewRebootRequestBlock();

// Every call into the setup services or the driver that may block (the search and open of the
// device, each request, its cancellation) is bounded: one that has not returned after this long
// ends the run with `Command failed, error 1460 ....` (ERROR_TIMEOUT) and kSkeldorRefused. The
// waits for a pending request have their own bounds below.
inline constexpr std::chrono::milliseconds kDriverCallBound{5000};

// Finds the first interface of the class and opens it. True when `device.deviceHandle` holds an
// open handle; false, with INVALID_HANDLE_VALUE there, otherwise. Prints nothing, but for a
// search or open that outlasts kDriverCallBound, or that no thread could be started for: its
// failure line, and the process ends with kSkeldorRefused.
bool OpenBootDevice(BootDevice& device);

// A USB control request completes within milliseconds; one that the driver leaves pending this
// long is cancelled and fails with ERROR_TIMEOUT. The wait's timeout, as Windows counts it, leaves
// out the time the computer slept.
inline constexpr std::chrono::milliseconds kRequestBound{5000};
// How long the driver may take to complete a cancelled request.
inline constexpr std::chrono::milliseconds kCancelBound{1000};

// The outcome of the request pair. `error` is the OS error code of the call that failed, kept
// unsigned as the platform gives it; it may be 0, and the pair has failed all the same.
struct RebootResult {
  bool accepted;
  DWORD error;
};

// Sends the request pair for `image`, each request waited for until the driver completes it, or
// kRequestBound. When a request fails (refused, a failed wait, a wait that timed out, or no event
// to wait on), the second is not sent and the result names the error (ERROR_TIMEOUT for the
// timeout). Prints its own messages, the failure line included. A request that the driver keeps
// even after its cancellation, or a call into the driver that outlasts kDriverCallBound, ends
// the process with kSkeldorRefused, after the failure line: the driver still owns the block.
RebootResult SendRebootRequest(BootImage image, HANDLE deviceHandle);
