// The Windows-services stand-in refuses what the real services refuse, so that a wrong record
// size or handle in Skeldor shows up as a failed open rather than passing unnoticed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "boot_device.h"

namespace {

// Each test starts with an open list and, in data, the interface at index 0, which the detail
// calls take as input.
class WindowsServices : public testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("BOOTDEV_SIM_DEVICES", "1", 1); }

  void SetUp() override {
    list = SetupDiGetClassDevsA(&kBootDeviceClass, nullptr, nullptr,
                                DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    ASSERT_NE(list, INVALID_HANDLE_VALUE);
    // The size must be set before the enumeration, which checks it.
    data.cbSize = sizeof data;
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(list, nullptr, &kBootDeviceClass, 0, &data));
  }
  // Destroys whatever list holds by then, so a test that destroys the list itself has to store a
  // new one.
  void TearDown() override { SetupDiDestroyDeviceInfoList(list); }

  HDEVINFO list = nullptr;
  SP_DEVICE_INTERFACE_DATA data{};
};

TEST_F(WindowsServices, InterfaceDataOfAnotherSizeIsRefused) {
  SP_DEVICE_INTERFACE_DATA other{};
  // The structure takes 28 bytes in a 32-bit build and 32 in a 64-bit one, so the sum less its own
  // size gives the other: 60 - 32 = 28.
  other.cbSize = 28 + 32 - sizeof other;  // the size of the other word size
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &kBootDeviceClass, 0, &other));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);
}

TEST_F(WindowsServices, OnlyTheAttachedInterfacesEnumerate) {
  SP_DEVICE_INTERFACE_DATA second{};
  second.cbSize = sizeof second;
  EXPECT_FALSE(SetupDiEnumDeviceInterfaces(list, nullptr, &kBootDeviceClass, 1, &second));
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_ITEMS);
}

TEST_F(WindowsServices, DetailRecordChecks) {
  DWORD size = 0;
  // With no buffer the call fails but still reports in size the bytes needed, path included.
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, nullptr, 0, &size, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_GT(size, sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A));

  std::vector<char> buffer(size);
  auto* detail = reinterpret_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_A>(buffer.data());
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;

  // cbSize covers the fixed part alone, not the whole buffer: 13 - 8 = 5 in a 64-bit build.
  detail->cbSize = 5 + 8 - sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);  // the other word size
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, &size, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);

  detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size - 1, &size, &info));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // The detail record and the buffer length are right here, so the refusal can only come from the
  // size in info.
  info.cbSize = 0;
  EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, &size, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_USER_BUFFER);

  info.cbSize = sizeof info;
  EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(list, &data, detail, size, &size, &info));
  EXPECT_EQ(std::string(detail->DevicePath).find("\\\\?\\usb#"), 0u);
}

TEST_F(WindowsServices, ClosedHandlesAreRefused) {
  EXPECT_FALSE(CloseHandle(reinterpret_cast<HANDLE>(0x2000)));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  BOOL destroyed = SetupDiDestroyDeviceInfoList(list);
  EXPECT_TRUE(destroyed);
  EXPECT_FALSE(SetupDiDestroyDeviceInfoList(list));
  // 0x12 is DIGCF_PRESENT | DIGCF_DEVICEINTERFACE; the new list leaves TearDown a live handle to
  // destroy.
  list = SetupDiGetClassDevsA(&kBootDeviceClass, nullptr, nullptr, 0x12);
}

}  // namespace
