// Skeldor: makes the board restart from its backup or its standard firmware image.
//
//   Skeldor               reboot from the backup image
//   Skeldor --standard    reboot from the standard image (also -std)
//   Skeldor --help        usage (also -h)
//
// The device is opened before the arguments are looked at. Exit status: -1 when it cannot be
// opened, 1 when the board's driver did not accept a request of the pair, else 0.
#include <cstdio>
#include <cstring>

#include "boot_device.h"

namespace {

BootDevice bootDevice;

bool Contains(const char* argument, const char* option) {
  return std::strstr(argument, option) != nullptr;
}

}  // namespace

void PrintUsage() {
  std::printf("Usage : Skeldor [[[--standard] || [-std]] || [[--help] || [-h]]\n");
  std::printf("        Options:\n");
  std::printf("          --standard or -std : reboot from standard firmware image\n");
  std::printf("          --help or -h       : usage help\n");
  std::printf("          if no argument is passed, board is booted from backup firmware image\n");
}

int main(int argc, char** argv) {
  if (!OpenBootDevice(bootDevice)) {
    std::printf("Cannot connect to device ...\n");
    return -1;
  }
  bool refused = false;
  if (argc == 1) {
    refused = !SendRebootRequest(Backup, bootDevice.deviceHandle).accepted;
  } else if (argc == 2) {
    const char* argument = argv[1];
    if (Contains(argument, "--standard") || Contains(argument, "-std")) {
      refused = !SendRebootRequest(Standard, bootDevice.deviceHandle).accepted;
    } else if (Contains(argument, "--help") || Contains(argument, "-h")) {
      PrintUsage();
    } else {
      std::printf("Incorrect number of arguments.\n");
      PrintUsage();
    }
  } else {
    PrintUsage();
  }
  CloseHandle(bootDevice.deviceHandle);
  return refused ? 1 : 0;
}
