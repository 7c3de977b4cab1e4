#include "boot_device.h"

#include <cstdlib>

#include "console.h"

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

// Sends the block once and waits for the driver to complete it. The device is opened for
// overlapped I/O, so a request may return pending: only GetOverlappedResult tells when the
// driver has finished with the block and whether it accepted the request. Each call's BOOL
// decides; the last error only names the cause, and may even be 0.
RebootResult SendOne(HANDLE device, HANDLE event, RebootRequestBlock& block) {
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD returned = 0;
  const DWORD size = static_cast<DWORD>(block.size());
  if (DeviceIoControl(device, kRebootControlCode, block.data(), size, block.data(), size, &returned,
                      &overlapped)) {
    return kAccepted;
  }
  const RebootResult failed = Failed();
  if (failed.error != ERROR_IO_PENDING) return failed;
  if (GetOverlappedResult(device, &overlapped, &returned, TRUE)) return kAccepted;
  return Failed();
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

bool OpenBootDevice(BootDevice& device) {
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
    Say("Command failed, error %lu ....\n", static_cast<unsigned long>(result.error));
  }
  return result;
}
