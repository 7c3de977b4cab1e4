/*
 * A stand-in for the board's USB driver, as a kernel driver for Wine's driver host. It serves
 * I/O control code 0x220020 on three devices, one for each way a driver may answer:
 *
 *   \\.\SkeldorBoardNow     completes each request at once
 *   \\.\SkeldorBoardLater   returns pending and completes from a worker thread 300 ms later
 *   \\.\SkeldorBoardRefuse  refuses each request (STATUS_ACCESS_DENIED, error 5)
 *   \\.\SkeldorBoardNever   leaves each request pending until it is cancelled, and then
 *                           completes it as cancelled (STATUS_CANCELLED, error 995)
 *
 * On output it writes 0xA5 into byte 20 of the block. Every request block is logged, as it
 * arrives and as it goes back, to C:\skeldor-driver.log in the prefix.
 *
 * Written in C: the DDK headers are C headers.
 */
#include <ddk/wdm.h>

/* The two low bits are 0, which selects buffered transfer: input and output share the request's
   SystemBuffer. */
#define REBOOT_CONTROL_CODE 0x220020
#define BLOCK_SIZE 38
#define REWRITTEN_OFFSET 20
#define REWRITTEN_VALUE 0xA5

enum Mode { COMPLETE_NOW, COMPLETE_LATER, REFUSE, NEVER };

typedef struct {
  enum Mode mode;
  const char* name;
} Extension;

static UNICODE_STRING logName = RTL_CONSTANT_STRING(L"\\??\\C:\\skeldor-driver.log");
static LONG requestCount = 0;

/* A program opens `link`, which leads to the kernel's `device`. `name` is the word the log uses. */
static const struct {
  const WCHAR* device;
  const WCHAR* link;
  const char* name;
  enum Mode mode;
} devices[] = {
    {L"\\Device\\SkeldorBoardNow", L"\\DosDevices\\SkeldorBoardNow", "now", COMPLETE_NOW},
    {L"\\Device\\SkeldorBoardLater", L"\\DosDevices\\SkeldorBoardLater", "later", COMPLETE_LATER},
    {L"\\Device\\SkeldorBoardRefuse", L"\\DosDevices\\SkeldorBoardRefuse", "refuse", REFUSE},
    {L"\\Device\\SkeldorBoardNever", L"\\DosDevices\\SkeldorBoardNever", "never", NEVER},
};
#define DEVICE_COUNT (sizeof devices / sizeof devices[0])

/* Stops at 250 characters, but LogBlock's direct stores have no such check. They rely on short
   names: the longest line, a cancelled one with a ten-digit number, takes 163 of the 256 bytes. */
static void Append(char* line, ULONG* length, const char* text) {
  while (*text != '\0' && *length < 250)
    line[(*length)++] = *text++;
}

/* Appends "<device> request <n> <what> <hex of the block>" to the log. */
static void LogBlock(const char* device, LONG number, const char* what, const UCHAR* block) {
  static const char hex[] = "0123456789ABCDEF";
  char line[256];
  char digits[12];
  ULONG length = 0, i, d = 0;
  OBJECT_ATTRIBUTES attributes;
  HANDLE file;
  IO_STATUS_BLOCK io;
  LONG n = number;
  /* Digits come out lowest first, so 120 is stored as 0, 2, 1 and copied backwards below. The do
     loop gives 0 its one digit, which CancelHeld needs. */
  do {
    digits[d++] = (char)('0' + n % 10);
    n /= 10;
  } while (n > 0 && d < sizeof digits);
  Append(line, &length, device);
  Append(line, &length, " request ");
  while (d > 0)
    line[length++] = digits[--d];
  line[length++] = ' ';
  Append(line, &length, what);
  for (i = 0; i < BLOCK_SIZE; ++i) {
    line[length++] = ' ';
    line[length++] = hex[block[i] >> 4];
    line[length++] = hex[block[i] & 15];
  }
  line[length++] = '\n';

  InitializeObjectAttributes(&attributes, &logName, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, NULL,
                             NULL);
  /* Append access puts each write at the end of the file, and write sharing lets two requests have
     the log open at once. Synchronous I/O, which needs SYNCHRONIZE, means the write is over before
     the handle is closed. */
  if (!NT_SUCCESS(ZwCreateFile(&file, FILE_APPEND_DATA | SYNCHRONIZE, &attributes, &io, NULL,
                               FILE_ATTRIBUTE_NORMAL, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               FILE_OPEN_IF, FILE_SYNCHRONOUS_IO_NONALERT, NULL, 0))) {
    /* Without a log the line is dropped, and the request goes on as usual. */
    return;
  }
  ZwWriteFile(file, NULL, NULL, NULL, &io, line, length, NULL, NULL);
  ZwClose(file);
}

/* What CompleteLater needs once DeviceControl has returned. `device` points to a string literal,
   so it outlives the call. */
typedef struct {
  PIRP irp;
  const char* device;
  LONG number;
} Pending;

/* Completes the request, after which the IRP and its buffer may be gone: log the block before
   calling this, and touch neither afterwards. The status is returned from the parameter for that
   reason. `information` is the number of bytes copied back to the caller. */
static NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

static NTSTATUS Accept(PIRP irp, const char* device, LONG number) {
  UCHAR* block = (UCHAR*)irp->AssociatedIrp.SystemBuffer;
  block[REWRITTEN_OFFSET] = REWRITTEN_VALUE;
  LogBlock(device, number, "completed accepted out", block);
  return Finish(irp, STATUS_SUCCESS, BLOCK_SIZE);
}

/* Runs on a system thread of its own for each request, and owns both the IRP and `pending`. */
static VOID NTAPI CompleteLater(PVOID context) {
  Pending* pending = (Pending*)context;
  LARGE_INTEGER delay;
  delay.QuadPart = -3000000; /* 300 ms, in 100 ns units, relative */
  KeDelayExecutionThread(KernelMode, FALSE, &delay);
  Accept(pending->irp, pending->device, pending->number);
  /* Has to come before the thread ends itself, since that call does not return. */
  ExFreePool(pending);
  PsTerminateSystemThread(STATUS_SUCCESS);
}

/* The cancellation of a request that the "never" device holds. */
static VOID NTAPI CancelHeld(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  /* The I/O manager calls a cancel routine with this lock held and the IRQL raised. The lock goes
     first, because the file calls in LogBlock cannot run at that level. */
  IoReleaseCancelSpinLock(irp->CancelIrql);
  /* The routine is given no request number, so it logs 0, which no counted request has: the count
     starts at 1. */
  LogBlock("never", 0, "completed cancelled out", (const UCHAR*)irp->AssociatedIrp.SystemBuffer);
  Finish(irp, STATUS_CANCELLED, 0);
}

/* Opening and closing keep no state, so both simply succeed. */
static NTSTATUS NTAPI CreateClose(PDEVICE_OBJECT device, PIRP irp) {
  (void)device;
  return Finish(irp, STATUS_SUCCESS, 0);
}

static NTSTATUS NTAPI DeviceControl(PDEVICE_OBJECT device, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  const Extension* extension = (const Extension*)device->DeviceExtension;
  UCHAR* block = (UCHAR*)irp->AssociatedIrp.SystemBuffer;
  LONG number;
  Pending* pending;
  HANDLE thread;

  if (stack->Parameters.DeviceIoControl.IoControlCode != REBOOT_CONTROL_CODE) {
    return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
  /* Both lengths must be exactly 38: LogBlock reads the whole block, and Accept writes byte 20 and
     returns all of it. */
  if (stack->Parameters.DeviceIoControl.InputBufferLength != BLOCK_SIZE ||
      stack->Parameters.DeviceIoControl.OutputBufferLength != BLOCK_SIZE || block == NULL) {
    return Finish(irp, STATUS_INVALID_PARAMETER, 0);
  }
  /* One count serves all the devices, and calls may overlap, hence the interlocked step. Requests
     turned away above are neither numbered nor logged. */
  number = InterlockedIncrement(&requestCount);
  LogBlock(extension->name, number, "in", block);
  if (extension->mode == REFUSE) {
    /* The block is untouched here, so the "in" and "out" lines show the same bytes. */
    LogBlock(extension->name, number, "completed refused out", block);
    return Finish(irp, STATUS_ACCESS_DENIED, 0);
  }
  if (extension->mode == NEVER) {
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelHeld);
    /* A cancellation that came before the routine was set found nothing to call. Taking the
       routine back decides who completes the request: a non-NULL result means CancelHeld will not
       run and this path must do it, NULL that CancelHeld has it already. */
    if (irp->Cancel && IoSetCancelRoutine(irp, NULL) != NULL) {
      LogBlock(extension->name, number, "completed cancelled out", block);
      Finish(irp, STATUS_CANCELLED, 0);
    }
    /* Returned even when the request was completed just above, because an IRP marked pending
       requires this status. */
    return STATUS_PENDING;
  }
  if (extension->mode == COMPLETE_LATER) {
    pending =
        (Pending*)ExAllocatePoolWithTag(NonPagedPool, sizeof *pending, 0x6B6C6453 /* "Sdlk" */);
    if (pending != NULL) {
      pending->irp = irp;
      pending->device = extension->name;
      pending->number = number;
      /* Marked before the thread starts, since the thread may complete the IRP before this
         function returns. */
      IoMarkIrpPending(irp);
      if (NT_SUCCESS(PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, NULL, NULL, NULL,
                                          CompleteLater, pending))) {
        /* Closing the handle does not stop the thread, which now owns `pending` and frees it. */
        ZwClose(thread);
        return STATUS_PENDING;
      }
      ExFreePool(pending);
      return Finish(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
    }
  }
  /* Reached by the "now" device, and by "later" when the pool has no memory for `pending`: that
     request is then accepted without the delay. */
  return Accept(irp, extension->name, number);
}

static VOID NTAPI Unload(PDRIVER_OBJECT driver) {
  ULONG i;
  UNICODE_STRING link;
  for (i = 0; i < DEVICE_COUNT; ++i) {
    RtlInitUnicodeString(&link, devices[i].link);
    IoDeleteSymbolicLink(&link);
  }
  /* IoDeleteDevice takes the device off the driver's list, so the head moves on until it is NULL. */
  while (driver->DeviceObject != NULL)
    IoDeleteDevice(driver->DeviceObject);
}

NTSTATUS NTAPI DriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath) {
  ULONG i;
  (void)registryPath;
  driver->MajorFunction[IRP_MJ_CREATE] = CreateClose;
  driver->MajorFunction[IRP_MJ_CLOSE] = CreateClose;
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DeviceControl;
  driver->DriverUnload = Unload;
  for (i = 0; i < DEVICE_COUNT; ++i) {
    UNICODE_STRING name, link;
    PDEVICE_OBJECT device;
    NTSTATUS status;
    RtlInitUnicodeString(&name, devices[i].device);
    RtlInitUnicodeString(&link, devices[i].link);
    /* The I/O manager allocates the Extension along with the device. It is filled before the link
       gives programs a name to open. */
    status =
        IoCreateDevice(driver, sizeof(Extension), &name, FILE_DEVICE_UNKNOWN, 0, FALSE, &device);
    if (!NT_SUCCESS(status)) return status;
    ((Extension*)device->DeviceExtension)->mode = devices[i].mode;
    ((Extension*)device->DeviceExtension)->name = devices[i].name;
    device->Flags |= DO_BUFFERED_IO;
    device->Flags &= ~DO_DEVICE_INITIALIZING;
    status = IoCreateSymbolicLink(&link, &name);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}
