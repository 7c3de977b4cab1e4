// Skeldor: makes the board restart from its backup or its standard firmware image.
//
//   Skeldor               reboot from the backup image
//   Skeldor --standard    reboot from the standard image (also -std)
//   Skeldor --help        usage (also -h)
//
// The device is opened before the arguments are looked at. Exit status: -1 when it cannot be
// opened; 1 when the board's driver did not accept a request of the pair, or when the usage
// text answers a command line that is no option; else 0.
#include <cstring>

#include "boot_device.h"
#include "console.h"
#include "main.h"

namespace {

BootDevice bootDevice;

bool Contains(const char* argument, const char* option) {
  return std::strstr(argument, option) != nullptr;
}

}  // namespace

void PrintUsage() {
  Say("Usage : Skeldor [[[--standard] || [-std]] || [[--help] || [-h]]\n");
  Say("        Options:\n");
  Say("          --standard or -std : reboot from standard firmware image\n");
  Say("          --help or -h       : usage help\n");
  Say("          if no argument is passed, board is booted from backup firmware image\n");
}

int SkeldorMain(int argc, char** argv) {
  if (!OpenBootDevice(bootDevice)) {
    Say("Cannot connect to device ...\n");
    return kSkeldorNoDevice;
  }
  bool failed = false;
  if (argc == 1) {
    failed = !SendRebootRequest(Backup, bootDevice.deviceHandle).accepted;
  } else if (argc == 2) {
    const char* argument = argv[1];
    if (Contains(argument, "--standard") || Contains(argument, "-std")) {
      failed = !SendRebootRequest(Standard, bootDevice.deviceHandle).accepted;
    } else if (Contains(argument, "--help") || Contains(argument, "-h")) {
      PrintUsage();
    } else {
      Say("Incorrect number of arguments.\n");
      PrintUsage();
      failed = true;  // nothing was sent: a script must not take this for success
    }
  } else {
    PrintUsage();
    failed = true;
  }
  CloseHandle(bootDevice.deviceHandle);
  return failed ? kSkeldorRefused : kSkeldorDone;
}
