#include "boot_device.h"

#include <cstdlib>

#include "bounded_call.h"
#include "console.h"
#include "main.h"

namespace {

constexpr std::size_t kRequestValueOffset = 2;  // wValue, little-endian
constexpr std::size_t kDriverFlagOffset = 13;   // a byte of the driver's area, sent as 0

struct RequestType {
  unsigned recipient : 2;  // 0: device
  unsigned reserved : 3;
  unsigned type : 2;       // 2: vendor
  unsigned direction : 1;  // 0: host to device
};

uint8_t RequestTypeByte(RequestType t) {
  return static_cast<uint8_t>(t.recipient | t.reserved << 2 | t.type << 5 | t.direction << 7);
}

constexpr RebootResult kAccepted{.accepted = true, .error = 0};

RebootResult Failed() {
  return {.accepted = false, .error = GetLastError()};
}

void SayFailure(const RebootResult& result) {
  Say("Command failed, error %lu ....\n", static_cast<unsigned long>(result.error));
}

// The end of a run whose driver still holds a request block or a call: the failure line, then
// the end at once, since the frame that holds the block may not return. `idleDevice` is closed
// first; it is INVALID_HANDLE_VALUE while a call on the device is still under way on the driver
// thread, which must not see its handle closed under it: ending the process closes it then.
[[noreturn]] void EndAfterFailure(const RebootResult& result, HANDLE idleDevice) {
  SayFailure(result);
  if (idleDevice != INVALID_HANDLE_VALUE) CloseHandle(idleDevice);
  std::_Exit(kSkeldorRefused);
}

// Waits on the event of the pending request, at most `bound`. WAIT_OBJECT_0 once the driver has
// completed it; any other value leaves it with the driver.
DWORD AwaitRequest(HANDLE event, std::chrono::milliseconds bound) {
  return WaitForSingleObject(event, static_cast<DWORD>(bound.count()));
}

// Sends the block once and waits for the driver to complete it. The device is opened for
// overlapped I/O, so a request may return pending: only GetOverlappedResult tells when the
// driver has finished with the block and whether it accepted the request. Each call's BOOL
// decides; the last error only names the cause, and may even be 0.
//
// A request still pending after kRequestBound is cancelled, and fails with ERROR_TIMEOUT. The
// driver owns the block and the OVERLAPPED record until it completes the request: if it has not
// done so kCancelBound after the cancellation, this frame may not return while they are in use,
// and the run ends at once after its failure line, with the device closed.
RebootResult SendOne(HANDLE device, HANDLE event, RebootRequestBlock& block) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD returned = 0;
  const DWORD size = static_cast<DWORD>(block.size());
  const auto sent = CallWithin(kDriverCallBound, [&] {
    return DeviceIoControl(device, kRebootControlCode, block.data(), size, block.data(), size,
                           &returned, &overlapped);
  });
  if (!sent.returned) {
    EndAfterFailure({.accepted = false, .error = sent.error}, INVALID_HANDLE_VALUE);
  }
  if (sent.result) return kAccepted;
  const RebootResult failed{.accepted = false, .error = sent.error};
  if (failed.error != ERROR_IO_PENDING) return failed;
  const DWORD waited = AwaitRequest(event, kRequestBound);
  if (waited == WAIT_OBJECT_0) {
    if (GetOverlappedResult(device, &overlapped, &returned, FALSE)) return kAccepted;
    return Failed();
  }
  const RebootResult late =
      waited == WAIT_TIMEOUT ? RebootResult{.accepted = false, .error = ERROR_TIMEOUT} : Failed();
  const auto cancelled =
      CallWithin(kDriverCallBound, [&] { return CancelIoEx(device, &overlapped); });
  if (!cancelled.returned) EndAfterFailure(late, INVALID_HANDLE_VALUE);
  if (AwaitRequest(event, kCancelBound) != WAIT_OBJECT_0) EndAfterFailure(late, device);
  // The driver may have completed the request just before the cancellation reached it.
  if (GetOverlappedResult(device, &overlapped, &returned, FALSE)) return kAccepted;
  return late;
}

void StoreRequestValue(RebootRequestBlock& block, uint16_t value) {
  block[kRequestValueOffset] = static_cast<uint8_t>(value & 0xFF);
  block[kRequestValueOffset + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

RebootRequestBlock NewRebootRequestBlock() {
  RebootRequestBlock block{};
  block[kDriverFlagOffset] = 0;
  block[0] = RequestTypeByte({.recipient = 0, .reserved = 0, .type = 2, .direction = 0});
  block[1] = 0xB0;
  return block;
}

namespace {

bool FindAndOpen(BootDevice& device) {
  const HDEVINFO list = SetupDiGetClassDevsA(&kBootDeviceClass, nullptr, nullptr,
                                             DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
  device.deviceHandle = INVALID_HANDLE_VALUE;
  if (list == INVALID_HANDLE_VALUE) return false;

  SP_DEVICE_INTERFACE_DATA interfaceData{};
  interfaceData.cbSize = sizeof interfaceData;
  if (!SetupDiEnumDeviceInterfaces(list, nullptr, &kBootDeviceClass, 0, &interfaceData)) {
    return false;
  }
  DWORD size = 0;
  SetupDiGetDeviceInterfaceDetailA(list, &interfaceData, nullptr, 0, &size, nullptr);
  // A size that cannot hold the record's fixed part would let the query write past it.
  if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) return false;
  auto* detail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(std::malloc(size));
  if (detail == nullptr) return false;
  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  if (!SetupDiGetDeviceInterfaceDetailA(list, &interfaceData, detail, size, &size, &info)) {
    std::free(detail);
    return false;
  }
  device.deviceHandle = CreateFileA(detail->DevicePath, GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED, nullptr);
  SetupDiDestroyDeviceInfoList(list);
  std::free(detail);
  return device.deviceHandle != INVALID_HANDLE_VALUE;
}

}  // namespace

bool OpenBootDevice(BootDevice& device) {
  BootDevice found{INVALID_HANDLE_VALUE};
  const auto opened = CallWithin(kDriverCallBound, [&found] { return FindAndOpen(found); });
  if (!opened.returned)
    EndAfterFailure({.accepted = false, .error = opened.error}, INVALID_HANDLE_VALUE);
  device = found;
  return opened.result;
}

RebootResult SendRebootRequest(BootImage image, HANDLE deviceHandle) {
  const RebootRequestValues& values = kRebootRequests[image == Standard ? 1 : 0];
  RebootRequestBlock block = NewRebootRequestBlock();
  Say("%s", values.message);

  RebootResult result = kAccepted;
  const HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) {
    result = Failed();
  } else {
    StoreRequestValue(block, values.first);
    result = SendOne(deviceHandle, event, block);
    if (result.accepted) {
      // The second request carries the block as the driver left it, with only wValue replaced.
      StoreRequestValue(block, values.second);
      result = SendOne(deviceHandle, event, block);
    }
    CloseHandle(event);
  }
  if (result.accepted) {
    Say("Command sent ....\n");
  } else {
    SayFailure(result);
  }
  return result;
}
