// What the spooler tells a driver's UI plug-in about its printers and about
// the driver itself, and the driver information it hands over with it.
#pragma once

#include "platform/base/win32.h"
#include "platform/print/spooler.h"  // DRIVER_INFO_2W

inline constexpr INT PRINTER_EVENT_INITIALIZE = 3;
inline constexpr INT PRINTER_EVENT_DELETE = 4;
inline constexpr INT PRINTER_EVENT_CACHE_REFRESH = 5;
inline constexpr INT PRINTER_EVENT_CACHE_DELETE = 6;

inline constexpr DWORD DRIVER_EVENT_INITIALIZE = 0x1;
inline constexpr DWORD DRIVER_EVENT_DELETE = 0x2;

struct DRIVER_INFO_1W {
    LPWSTR pName;
};

struct DRIVER_INFO_3W {
    DWORD cVersion;
    LPWSTR pName;
    LPWSTR pEnvironment;
    LPWSTR pDriverPath;
    LPWSTR pDataFile;
    LPWSTR pConfigFile;
    LPWSTR pHelpFile;
    LPWSTR pDependentFiles;  // names separated by NUL, ended by two
    LPWSTR pMonitorName;
    LPWSTR pDefaultDataType;
};
