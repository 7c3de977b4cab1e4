// The simulated boot device behind the Windows-services stand-in.
//
// Each call is checked as the real services check it (record sizes for this word size,
// handles, buffer sizes) and fails the way they fail, with the error code in GetLastError.
// Every call, its arguments and each request block in hex go to the trace file.
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "windows_services.h"

#include "windows_services_settings.h"

namespace {

// The record sizes that the setup services demand in cbSize, by word size.
constexpr bool kWide = sizeof(void*) == 8;
constexpr DWORD kInterfaceDataSize = kWide ? 32 : 28;
constexpr DWORD kDevInfoDataSize = kWide ? 32 : 28;
constexpr DWORD kDetailFixedSize = kWide ? 8 : 5;
static_assert(sizeof(SP_DEVICE_INTERFACE_DATA) == kInterfaceDataSize);
static_assert(sizeof(SP_DEVINFO_DATA) == kDevInfoDataSize);
static_assert(sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) == kDetailFixedSize);

// The board's interface class, as the simulated driver registers it.
constexpr GUID kBoardClass{
    0xA4225514, 0x9CEC, 0x49CD, {0xBB, 0x1E, 0xE7, 0x77, 0xEF, 0xA1, 0xCA, 0x6B}};
constexpr DWORD kDriverControlCode = 0x220020;
constexpr DWORD kDriverBlockSize = 38;

// Handle values: one range per kind of object, so that a handle of the wrong kind is caught.
constexpr uintptr_t kListBase = 0x1000;
constexpr uintptr_t kDeviceBase = 0x2000;
constexpr uintptr_t kEventBase = 0x3000;

struct Rewrite {
  std::size_t offset;
  uint8_t value;
};

struct Settings {
  unsigned devices = 0;
  DWORD failClass = 0;
  DWORD failCreate = 0;
  DWORD failDetail = 0;
  long detailSize = -1;  // -1: the size the path needs
  DWORD refuse[2] = {0, 0};
  unsigned silentFailure = 0;  // 1 or 2: that request fails with last error 0
  DWORD failEvent = 0;
  DWORD failWait = 0;
  std::vector<Rewrite> rewrites;
  bool async = false;
  unsigned neverComplete = 0;     // 1 or 2: that request stays pending until it is cancelled
  bool ignoreCancel = false;      // a cancelled request stays pending all the same
  unsigned completeOnCancel = 0;  // 1 or 2: that request completes, accepted, as it is cancelled
  bool hangCreate = false;        // CreateFileA never returns
  unsigned hangRequest = 0;       // 1 or 2: DeviceIoControl of that request never returns
  bool hangCancel = false;        // CancelIoEx never returns
  unsigned requestMs = 0;         // each request takes this long in the driver
  std::string tracePath;
};

struct Request {
  bool pending = false;
  HANDLE device = nullptr;
  uint8_t* out = nullptr;
  OVERLAPPED* overlapped = nullptr;
  DWORD error = 0;
  bool refused = false;
  unsigned number = 0;
};

struct State {
  Settings settings;
  std::FILE* trace = nullptr;
  std::vector<bool> listOpen;
  std::vector<bool> deviceOpen;
  std::vector<unsigned> deviceIndex;  // which simulated board each device handle opened
  std::vector<bool> eventOpen;
  long hungDevice = -1;  // the device a call that never returns is still using, if any
  unsigned requests = 0;
  Request pending;
  State();
  ~State();
};

thread_local DWORD lastError = 0;

// The services may be called from several threads at once, as the real ones may: each call
// holds this lock over the device's state and its trace, and lets it go while it waits or hangs.
// Never destroyed: a call that hangs still holds a reference while the process ends.
using Held = std::unique_lock<std::mutex>;
Held Enter() {
  static auto* const lock = new std::mutex;  // NOLINT(cppcoreguidelines-owning-memory)
  return Held(*lock);
}

// A call that never returns, with the lock let go so that the other threads' calls go on.
[[noreturn]] void NeverReturn(Held& held) {
  held.unlock();
  for (;;)
    std::this_thread::sleep_for(std::chrono::seconds{1});
}

// A call that never returns, as a wedged driver's, on `device` (-1: none yet). The trace says so
// first; a close of that device while the call still uses it is a violation.
[[noreturn]] void Hang(const char* call, Held& held, long device = -1);

// Lets the other threads' calls go on while this one waits.
template <typename Duration>
void WaitUnlocked(Held& held, Duration duration) {
  held.unlock();
  std::this_thread::sleep_for(duration);
  held.lock();
}

[[noreturn]] void BadSetting(const char* name, const char* text) {
  std::fprintf(stderr, "windows services stand-in: bad value %s=%s\n", name, text);
  std::exit(2);  // NOLINT(concurrency-mt-unsafe): Skeldor makes one call at a time
}

unsigned long Number(const char* name, unsigned long fallback) {
  const char* text = windowsservices::SettingText(name);
  if (text == nullptr || *text == '\0') return fallback;
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 0);
  if (*end != '\0') BadSetting(name, text);
  return value;
}

Settings ReadSettings() {
  Settings s;
  s.devices = static_cast<unsigned>(Number("BOOTDEV_SIM_DEVICES", 0));
  if (s.devices > 2)
    BadSetting("BOOTDEV_SIM_DEVICES", windowsservices::SettingText("BOOTDEV_SIM_DEVICES"));
  s.failClass = static_cast<DWORD>(Number("BOOTDEV_SIM_FAIL_CLASS", 0));
  s.failCreate = static_cast<DWORD>(Number("BOOTDEV_SIM_FAIL_CREATE", 0));
  s.failDetail = static_cast<DWORD>(Number("BOOTDEV_SIM_FAIL_DETAIL", 0));
  s.detailSize =
      static_cast<long>(Number("BOOTDEV_SIM_DETAIL_SIZE", static_cast<unsigned long>(-1)));
  s.refuse[0] = static_cast<DWORD>(Number("BOOTDEV_SIM_REFUSE_FIRST", 0));
  s.refuse[1] = static_cast<DWORD>(Number("BOOTDEV_SIM_REFUSE_SECOND", 0));
  s.silentFailure = static_cast<unsigned>(Number("BOOTDEV_SIM_SILENT_FAILURE", 0));
  s.failEvent = static_cast<DWORD>(Number("BOOTDEV_SIM_FAIL_EVENT", 0));
  s.failWait = static_cast<DWORD>(Number("BOOTDEV_SIM_FAIL_WAIT", 0));
  s.async = Number("BOOTDEV_SIM_ASYNC", 0) != 0;
  s.neverComplete = static_cast<unsigned>(Number("BOOTDEV_SIM_NEVER_COMPLETE", 0));
  s.ignoreCancel = Number("BOOTDEV_SIM_IGNORE_CANCEL", 0) != 0;
  s.completeOnCancel = static_cast<unsigned>(Number("BOOTDEV_SIM_COMPLETE_ON_CANCEL", 0));
  s.hangCreate = Number("BOOTDEV_SIM_HANG_CREATE", 0) != 0;
  s.hangRequest = static_cast<unsigned>(Number("BOOTDEV_SIM_HANG_REQUEST", 0));
  s.hangCancel = Number("BOOTDEV_SIM_HANG_CANCEL", 0) != 0;
  s.requestMs = static_cast<unsigned>(Number("BOOTDEV_SIM_REQUEST_MS", 0));
  if (const char* text = windowsservices::SettingText("BOOTDEV_SIM_REWRITE")) {
    // offset=value[,offset=value...]
    const char* p = text;
    while (*p != '\0') {
      char* end = nullptr;
      const unsigned long offset = std::strtoul(p, &end, 0);
      if (*end != '=' || offset >= kDriverBlockSize) BadSetting("BOOTDEV_SIM_REWRITE", text);
      const unsigned long value = std::strtoul(end + 1, &end, 0);
      if ((*end != ',' && *end != '\0') || value > 0xFF) BadSetting("BOOTDEV_SIM_REWRITE", text);
      s.rewrites.push_back({offset, static_cast<uint8_t>(value)});
      p = *end == ',' ? end + 1 : end;
    }
  }
  if (const char* text = windowsservices::SettingText("BOOTDEV_SIM_TRACE")) s.tracePath = text;
  return s;
}

State& St() {
  static State state;
  return state;
}

void Trace(const char* format, ...) {
  std::FILE* trace = St().trace;
  if (trace == nullptr) return;
  std::va_list args;
  va_start(args, format);
  std::vfprintf(trace, format, args);
  va_end(args);
  std::fputc('\n', trace);
  std::fflush(trace);
}

void Hang(const char* call, Held& held, long device) {
  Trace("  %s hangs", call);
  St().hungDevice = device;
  NeverReturn(held);
}

std::string Hex(const uint8_t* bytes, std::size_t count) {
  std::string out;
  char pair[4];
  for (std::size_t i = 0; i < count; ++i) {
    std::snprintf(pair, sizeof pair, i == 0 ? "%02X" : " %02X", bytes[i]);
    out += pair;
  }
  return out;
}

std::string GuidText(const GUID* g) {
  if (g == nullptr) return "null";
  char text[48];
  std::snprintf(text, sizeof text, "{%08" PRIX32 "-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                g->Data1, g->Data2, g->Data3, g->Data4[0], g->Data4[1], g->Data4[2], g->Data4[3],
                g->Data4[4], g->Data4[5], g->Data4[6], g->Data4[7]);
  return text;
}

const char* Ptr(const void* p) {
  return p == nullptr ? "null" : "set";
}

std::string DevicePath(unsigned index) {
  return "\\\\?\\usb#vid_0000&pid_0000#board" + std::to_string(index) +
         "#{a4225514-9cec-49cd-bb1e-e777efa1ca6b}";
}

HANDLE MakeHandle(uintptr_t base, std::size_t index) {
  return reinterpret_cast<HANDLE>(base + index);
}

// The index of `handle` in `open`, or -1 when it is no open handle of that kind.
long Lookup(HANDLE handle, uintptr_t base, const std::vector<bool>& open) {
  const auto value = reinterpret_cast<uintptr_t>(handle);
  if (value < base || value >= base + open.size() || !open[value - base]) return -1;
  return static_cast<long>(value - base);
}

BOOL Fail(DWORD error) {
  lastError = error;
  return FALSE;
}

bool SameGuid(const GUID* a, const GUID& b) {
  return a != nullptr && std::memcmp(a, &b, sizeof b) == 0;
}

// Finishes the request under way: the driver writes its bytes into the output block. The
// caller holds the lock.
void Complete(Request& r) {
  State& s = St();
  for (const Rewrite& w : s.settings.rewrites)
    r.out[w.offset] = w.value;
  r.pending = false;
  if (r.overlapped != nullptr) {
    r.overlapped->Internal = r.error;
    r.overlapped->InternalHigh = r.error == 0 ? kDriverBlockSize : 0;
  }
  Trace("  request %u completed %s out %s", r.number, r.refused ? "refused" : "accepted",
        Hex(r.out, kDriverBlockSize).c_str());
}

State::State() : settings(ReadSettings()) {
  if (!settings.tracePath.empty()) {
    trace = std::fopen(settings.tracePath.c_str(), "w");
    if (trace == nullptr) BadSetting("BOOTDEV_SIM_TRACE", settings.tracePath.c_str());
  }
}

State::~State() {
  const Held held = Enter();
  std::string open;
  auto collect = [&](const char* kind, const std::vector<bool>& handles) {
    for (std::size_t i = 0; i < handles.size(); ++i) {
      if (handles[i]) open += std::string(" ") + kind + std::to_string(i);
    }
  };
  collect("list", listOpen);
  collect("device", deviceOpen);
  collect("event", eventOpen);
  if (trace != nullptr) {
    std::fprintf(trace, "exit open handles:%s\n", open.empty() ? " none" : open.c_str());
    std::fclose(trace);
  }
}

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* classGuid, LPCSTR enumerator, HWND parent, DWORD flags) {
  Held held = Enter();
  State& s = St();
  if (s.settings.failClass != 0) {
    Trace("SetupDiGetClassDevsA class=%s enumerator=%s parent=%s flags=0x%" PRIX32 " -> invalid",
          GuidText(classGuid).c_str(), Ptr(enumerator), Ptr(parent), flags);
    lastError = s.settings.failClass;
    return INVALID_HANDLE_VALUE;
  }
  s.listOpen.push_back(true);
  const HANDLE list = MakeHandle(kListBase, s.listOpen.size() - 1);
  Trace("SetupDiGetClassDevsA class=%s enumerator=%s parent=%s flags=0x%" PRIX32 " -> list%zu",
        GuidText(classGuid).c_str(), Ptr(enumerator), Ptr(parent), flags, s.listOpen.size() - 1);
  return list;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO list, PSP_DEVINFO_DATA info, const GUID* classGuid,
                                 DWORD memberIndex, PSP_DEVICE_INTERFACE_DATA data) {
  Held held = Enter();
  State& s = St();
  Trace("SetupDiEnumDeviceInterfaces list=%ld info=%s class=%s index=%" PRIu32 " cbSize=%" PRIu32,
        Lookup(list, kListBase, s.listOpen), Ptr(info), GuidText(classGuid).c_str(), memberIndex,
        data != nullptr ? data->cbSize : 0);
  if (Lookup(list, kListBase, s.listOpen) < 0) return Fail(ERROR_INVALID_HANDLE);
  if (data == nullptr || data->cbSize != kInterfaceDataSize) return Fail(ERROR_INVALID_USER_BUFFER);
  if (!SameGuid(classGuid, kBoardClass) || memberIndex >= s.settings.devices) {
    return Fail(ERROR_NO_MORE_ITEMS);
  }
  data->InterfaceClassGuid = kBoardClass;
  data->Flags = 1;
  data->Reserved = memberIndex + 1;  // which interface the data describes
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO list, PSP_DEVICE_INTERFACE_DATA data,
                                      PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                      LPDWORD requiredSize, PSP_DEVINFO_DATA info) {
  Held held = Enter();
  State& s = St();
  Trace("SetupDiGetDeviceInterfaceDetailA list=%ld detail=%s detail.cbSize=%" PRIu32
        " size=%" PRIu32 " required=%s info=%s info.cbSize=%" PRIu32,
        Lookup(list, kListBase, s.listOpen), Ptr(detail), detail != nullptr ? detail->cbSize : 0,
        detailSize, Ptr(requiredSize), Ptr(info), info != nullptr ? info->cbSize : 0);
  if (Lookup(list, kListBase, s.listOpen) < 0) return Fail(ERROR_INVALID_HANDLE);
  if (data == nullptr || data->cbSize != kInterfaceDataSize || data->Reserved == 0) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::string path = DevicePath(static_cast<unsigned>(data->Reserved - 1));
  const DWORD needed =
      static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
  const DWORD reported =
      s.settings.detailSize >= 0 ? static_cast<DWORD>(s.settings.detailSize) : needed;
  if (detail == nullptr) {
    if (detailSize != 0) return Fail(ERROR_INVALID_USER_BUFFER);
    if (requiredSize != nullptr) *requiredSize = reported;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  if (detailSize < kDetailFixedSize || detail->cbSize != kDetailFixedSize) {
    return Fail(ERROR_INVALID_USER_BUFFER);
  }
  if (info != nullptr && info->cbSize != kDevInfoDataSize) return Fail(ERROR_INVALID_USER_BUFFER);
  if (s.settings.failDetail != 0) return Fail(s.settings.failDetail);
  if (requiredSize != nullptr) *requiredSize = needed;
  if (detailSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(detail->DevicePath, path.c_str(), path.size() + 1);
  if (info != nullptr) {
    info->ClassGuid = kBoardClass;
    info->DevInst = static_cast<DWORD>(data->Reserved);
  }
  Trace("  path %s", path.c_str());
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO list) {
  Held held = Enter();
  State& s = St();
  const long index = Lookup(list, kListBase, s.listOpen);
  Trace("SetupDiDestroyDeviceInfoList list=%ld", index);
  if (index < 0) return Fail(ERROR_INVALID_HANDLE);
  s.listOpen[index] = false;
  return TRUE;
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
  Held held = Enter();
  State& s = St();
  Trace("CreateFileA path=%s access=0x%08" PRIX32 " share=0x%" PRIX32
        " security=%s disposition=%" PRIu32 " flags=0x%08" PRIX32 " template=%s",
        path != nullptr ? path : "null", access, share, Ptr(security), disposition, flags,
        Ptr(templateFile));
  long board = -1;
  for (unsigned i = 0; i < s.settings.devices && path != nullptr; ++i) {
    if (DevicePath(i) == path) board = i;
  }
  if (board < 0 || disposition != OPEN_EXISTING) {
    lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }
  if (s.settings.failCreate != 0) {
    lastError = s.settings.failCreate;
    return INVALID_HANDLE_VALUE;
  }
  if (s.settings.hangCreate) Hang("CreateFileA", held);
  s.deviceOpen.push_back(true);
  s.deviceIndex.push_back(static_cast<unsigned>(board));
  Trace("  opened device%zu (board%ld)", s.deviceOpen.size() - 1, board);
  return MakeHandle(kDeviceBase, s.deviceOpen.size() - 1);
}

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES security, BOOL manualReset, BOOL initialState,
                    LPCSTR name) {
  Held held = Enter();
  State& s = St();
  if (s.settings.failEvent != 0) {
    Trace("CreateEventA security=%s manualReset=%d initialState=%d name=%s -> null", Ptr(security),
          manualReset, initialState, name != nullptr ? name : "null");
    Fail(s.settings.failEvent);
    return nullptr;
  }
  s.eventOpen.push_back(true);
  Trace("CreateEventA security=%s manualReset=%d initialState=%d name=%s -> event%zu",
        Ptr(security), manualReset, initialState, name != nullptr ? name : "null",
        s.eventOpen.size() - 1);
  return MakeHandle(kEventBase, s.eventOpen.size() - 1);
}

BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                     LPDWORD bytesReturned, LPOVERLAPPED overlapped) {
  Held held = Enter();
  State& s = St();
  const long index = Lookup(device, kDeviceBase, s.deviceOpen);
  Trace("DeviceIoControl device=%ld code=0x%06" PRIX32 " in=%s inSize=%" PRIu32
        " out=%s outSize=%" PRIu32 " returned=%s overlapped=%s event=%ld",
        index, code, Ptr(in), inSize, Ptr(out), outSize, Ptr(bytesReturned), Ptr(overlapped),
        overlapped != nullptr ? Lookup(overlapped->hEvent, kEventBase, s.eventOpen) : -1);
  if (index < 0) return Fail(ERROR_INVALID_HANDLE);
  if (s.pending.pending) {
    Trace("violation: a request was issued before the previous one completed");
    Complete(s.pending);
  }
  if (code != kDriverControlCode) return Fail(ERROR_INVALID_FUNCTION);
  if (in == nullptr || out == nullptr || inSize != kDriverBlockSize ||
      outSize != kDriverBlockSize) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  if (overlapped != nullptr && overlapped->hEvent != nullptr &&
      Lookup(overlapped->hEvent, kEventBase, s.eventOpen) < 0) {
    return Fail(ERROR_INVALID_HANDLE);
  }
  if (s.settings.requestMs != 0) {
    WaitUnlocked(held, std::chrono::milliseconds{s.settings.requestMs});
  }
  Request& r = s.pending;
  r = Request{};
  r.number = ++s.requests;
  r.device = device;
  r.out = static_cast<uint8_t*>(out);
  r.overlapped = overlapped;
  Trace("  request %u board%u in %s", r.number, s.deviceIndex[index],
        Hex(static_cast<const uint8_t*>(in), inSize).c_str());
  if (r.number == s.settings.hangRequest) Hang("DeviceIoControl", held, index);
  r.error = r.number <= 2 ? s.settings.refuse[r.number - 1] : 0;
  r.refused = r.error != 0 || r.number == s.settings.silentFailure;
  if (overlapped == nullptr) {
    Trace("violation: no OVERLAPPED record for a device opened for overlapped I/O");
  }
  if (s.settings.async) {
    r.pending = true;
    if (overlapped == nullptr) return TRUE;  // reported done while the driver still works
    overlapped->Internal = ERROR_IO_PENDING;
    return Fail(ERROR_IO_PENDING);
  }
  Complete(r);
  if (r.refused) return Fail(r.error);
  if (bytesReturned != nullptr) *bytesReturned = kDriverBlockSize;
  return TRUE;
}

BOOL GetOverlappedResult(HANDLE device, LPOVERLAPPED overlapped, LPDWORD bytesTransferred,
                         BOOL wait) {
  Held held = Enter();
  State& s = St();
  const long index = Lookup(device, kDeviceBase, s.deviceOpen);
  Trace("GetOverlappedResult device=%ld overlapped=%s wait=%d", index, Ptr(overlapped), wait);
  if (index < 0) return Fail(ERROR_INVALID_HANDLE);
  if (overlapped == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  Request& r = s.pending;
  if (r.pending && r.overlapped == overlapped) {
    if (!wait) return Fail(ERROR_IO_INCOMPLETE);
    if (r.number == s.settings.neverComplete) {
      Trace("violation: an unbounded wait for a request that never completes");
      NeverReturn(held);
    }
    Complete(r);
  }
  if (s.settings.failWait != 0) return Fail(s.settings.failWait);
  if (r.overlapped == overlapped && r.refused) return Fail(r.error);
  const auto error = static_cast<DWORD>(overlapped->Internal);
  if (bytesTransferred != nullptr) *bytesTransferred = static_cast<DWORD>(overlapped->InternalHigh);
  if (error != 0) return Fail(error);
  return TRUE;
}

// The event of the request under way is set once the driver completes it. A request that never
// completes holds the wait for its whole timeout, in real time.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  Held held = Enter();
  State& s = St();
  const long event = Lookup(handle, kEventBase, s.eventOpen);
  Trace("WaitForSingleObject event%ld %" PRIu32 " ms", event, milliseconds);
  if (event < 0) {
    Fail(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  Request& r = s.pending;
  if (!r.pending || r.overlapped == nullptr || r.overlapped->hEvent != handle) return WAIT_OBJECT_0;
  if (r.number == s.settings.neverComplete) {
    WaitUnlocked(held, std::chrono::milliseconds{milliseconds});
    Trace("  request %u still pending", r.number);
    return WAIT_TIMEOUT;
  }
  Complete(r);
  return WAIT_OBJECT_0;
}

BOOL CancelIoEx(HANDLE device, LPOVERLAPPED overlapped) {
  Held held = Enter();
  State& s = St();
  const long index = Lookup(device, kDeviceBase, s.deviceOpen);
  Trace("CancelIoEx device=%ld overlapped=%s", index, Ptr(overlapped));
  if (index < 0) return Fail(ERROR_INVALID_HANDLE);
  Request& r = s.pending;
  if (!r.pending || (overlapped != nullptr && r.overlapped != overlapped)) {
    return Fail(ERROR_NOT_FOUND);
  }
  if (s.settings.hangCancel) Hang("CancelIoEx", held, index);
  if (s.settings.ignoreCancel) return TRUE;
  if (r.number == s.settings.completeOnCancel) {
    // The driver was done just before the cancellation reached it: nothing is left to cancel.
    Complete(r);
    return Fail(ERROR_NOT_FOUND);
  }
  // Cancelled: the driver completes the request with ERROR_OPERATION_ABORTED.
  r.error = ERROR_OPERATION_ABORTED;
  r.refused = true;
  Complete(r);
  return TRUE;
}

BOOL CloseHandle(HANDLE handle) {
  Held held = Enter();
  State& s = St();
  if (const long device = Lookup(handle, kDeviceBase, s.deviceOpen); device >= 0) {
    Trace("CloseHandle device%ld", device);
    if (device == s.hungDevice) {
      Trace("violation: the device was closed while a call that never returned still uses it");
    }
    s.deviceOpen[device] = false;
    return TRUE;
  }
  if (const long event = Lookup(handle, kEventBase, s.eventOpen); event >= 0) {
    Trace("CloseHandle event%ld", event);
    s.eventOpen[event] = false;
    return TRUE;
  }
  Trace("CloseHandle invalid 0x%" PRIxPTR, reinterpret_cast<uintptr_t>(handle));
  return Fail(ERROR_INVALID_HANDLE);
}

DWORD GetLastError() {
  return lastError;
}
