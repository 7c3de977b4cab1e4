// docs/windows-services-on-linux.md says what the Windows-services stand-in does: its settings
// table is the stand-in's own, and the stand-in reads every row of it.
#include <gtest/gtest.h>

#include "pages.h"
#include "platform.h"
#include "windows_services_settings.h"

namespace {

constexpr GUID kAnyClass{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

TEST(WindowsServicesPage, SettingsTableIsTheCodes) {
  EXPECT_EQ(PageSection(ReadSourceFile("docs/windows-services-on-linux.md"), "settings"),
            windowsservices::SettingsMarkdown())
      << kRegeneratePages;
  // The stand-in reads its settings at its first call.
  (void)SetupDiGetClassDevsA(&kAnyClass, nullptr, nullptr, DIGCF_PRESENT);
  EXPECT_EQ(windowsservices::SettingsNeverRead(), "");
}

}  // namespace
