// A test-only setupapi.dll for running Skeldor.exe under Wine, loaded in place of Wine's own
// (WINEDLLOVERRIDES=setupapi=n, with this DLL beside the program). It reports one interface of
// the board's class whose device path is $SKELDOR_TEST_DEVICE_PATH, checks the record sizes as
// the real services do, and logs every call's arguments to $SKELDOR_TEST_SETUPAPI_LOG.
// setupapi.h declares the functions for export, not import, when _SETUPAPI_ is defined: this DLL
// defines them. The reserved name is the header's own.
#define _SETUPAPI_  // NOLINT(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#include <windows.h>
// windows.h first: setupapi.h builds on its types.
#include <setupapi.h>

#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const HDEVINFO kList = reinterpret_cast<HDEVINFO>(0x5E70);

void Log(const char* format, ...) {
  // Skeldor calls the setup services from its one thread, and nothing sets the environment.
  const char* path = std::getenv("SKELDOR_TEST_SETUPAPI_LOG");  // NOLINT(concurrency-mt-unsafe)
  if (path == nullptr) return;
  std::FILE* log = std::fopen(path, "a");
  if (log == nullptr) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(log, format, args);
  va_end(args);
  std::fputc('\n', log);
  std::fclose(log);
}

const char* Ptr(const void* p) {
  return p == nullptr ? "null" : "set";
}

void GuidText(const GUID* g, char (&text)[48]) {
  if (g == nullptr) {
    std::snprintf(text, sizeof text, "null");
    return;
  }
  std::snprintf(text, sizeof text, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g->Data1,
                g->Data2, g->Data3, g->Data4[0], g->Data4[1], g->Data4[2], g->Data4[3], g->Data4[4],
                g->Data4[5], g->Data4[6], g->Data4[7]);
}

const char* DevicePath() {
  const char* path =
      std::getenv("SKELDOR_TEST_DEVICE_PATH");  // NOLINT(concurrency-mt-unsafe): as above
  return path != nullptr ? path : "\\\\.\\NUL";
}

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID* classGuid, PCSTR enumerator, HWND parent,
                                     DWORD flags) {
  char guid[48];
  GuidText(classGuid, guid);
  Log("SetupDiGetClassDevsA class=%s enumerator=%s parent=%s flags=0x%lX", guid, Ptr(enumerator),
      Ptr(parent), flags);
  return kList;
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO list, PSP_DEVINFO_DATA info, const GUID* classGuid,
                                        DWORD index, PSP_DEVICE_INTERFACE_DATA data) {
  char guid[48];
  GuidText(classGuid, guid);
  Log("SetupDiEnumDeviceInterfaces list=%s info=%s class=%s index=%lu cbSize=%lu",
      list == kList ? "ok" : "bad", Ptr(info), guid, index, data != nullptr ? data->cbSize : 0);
  if (list != kList) return Fail(ERROR_INVALID_HANDLE);
  if (data == nullptr || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    return Fail(ERROR_INVALID_USER_BUFFER);
  }
  if (index != 0) return Fail(ERROR_NO_MORE_ITEMS);
  data->InterfaceClassGuid = *classGuid;
  data->Flags = SPINT_ACTIVE;
  return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD size,
                                             PDWORD required, PSP_DEVINFO_DATA info) {
  Log("SetupDiGetDeviceInterfaceDetailA list=%s detail=%s detail.cbSize=%lu size=%lu required=%s "
      "info=%s info.cbSize=%lu",
      list == kList ? "ok" : "bad", Ptr(detail), detail != nullptr ? detail->cbSize : 0, size,
      Ptr(required), Ptr(info), info != nullptr ? info->cbSize : 0);
  if (list != kList || data == nullptr) return Fail(ERROR_INVALID_HANDLE);
  const char* path = DevicePath();
  const DWORD needed = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) +
                                          std::strlen(path) + 1);
  if (required != nullptr) *required = needed;
  if (detail == nullptr)
    return Fail(size == 0 ? ERROR_INSUFFICIENT_BUFFER : ERROR_INVALID_USER_BUFFER);
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    return Fail(ERROR_INVALID_USER_BUFFER);
  }
  if (info != nullptr && info->cbSize != sizeof(SP_DEVINFO_DATA)) {
    return Fail(ERROR_INVALID_USER_BUFFER);
  }
  if (size < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(detail->DevicePath, path, std::strlen(path) + 1);
  return TRUE;
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO list) {
  Log("SetupDiDestroyDeviceInfoList list=%s", list == kList ? "ok" : "bad");
  return list == kList ? TRUE : Fail(ERROR_INVALID_HANDLE);
}
}
