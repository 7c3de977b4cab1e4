// The one place that picks the platform: the Windows headers on Windows, elsewhere the
// stand-in for the Windows setup and kernel services (standins/windows_services_on_linux).
#pragma once

#if defined(_WIN32)
#include <windows.h>
// windows.h first: setupapi.h builds on its types.
#include <setupapi.h>
#else
#include "windows_services.h"
#endif
