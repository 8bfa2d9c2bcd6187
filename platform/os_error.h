// Windows error codes as the user reads them.
#pragma once

#include <cstdint>
#include <string>

namespace tw::platform {

// Win32 error numbers the program tells apart: the one list for every seam. Plain signed
// constants, so they compare cleanly with both the registry's LONG status and a DWORD code.
inline constexpr int kErrorSuccess = 0;
inline constexpr int kErrorFileNotFound = 2;
inline constexpr int kErrorPathNotFound = 3;
inline constexpr int kErrorAccessDenied = 5;
inline constexpr int kErrorInvalidHandle = 6;
inline constexpr int kErrorNotEnoughMemory = 8;
inline constexpr int kErrorInvalidDrive = 15;
inline constexpr int kErrorBadNetpath = 53;
inline constexpr int kErrorBadNetName = 67;
inline constexpr int kErrorCallNotImplemented = 120;
inline constexpr int kErrorInvalidName = 123;
inline constexpr int kErrorBadPathname = 161;
inline constexpr int kErrorFilenameExcedRange = 206;
inline constexpr int kErrorMoreData = 234;
inline constexpr int kErrorElevationRequired = 740;
inline constexpr int kErrorNoMoreItems = 259;
inline constexpr int kErrorBadKey = 1010;
inline constexpr int kErrorRegistryCorrupt = 1015;
inline constexpr int kErrorRegistryIoFailed = 1016;
inline constexpr int kErrorKeyDeleted = 1018;

// The system's own description of a Windows error code, without the trailing line break.
std::string system_error_message(std::uint32_t code);

// "{system description} (os error {code})", the form every operating-system error is shown in.
std::string format_os_error(std::uint32_t code);

}  // namespace tw::platform
