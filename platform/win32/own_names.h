// Telling what an opened name really is, for files and folders the program keeps for itself in
// places another user may write (the log file, the settings file): a link or a second name of
// another file planted there must never be written through.
#pragma once

#include <windows.h>

#include <string>

namespace tw::platform::win32 {

// `name` below `folder`, with one separator between them.
std::wstring child_path(const std::wstring& folder, const std::wstring& name);

// File names compare without regard to case, as the file system does.
bool same_path(const std::wstring& a, const std::wstring& b);

// What an opened name turned out to be.
enum class Found {
    Itself,      // what the name says, and nothing else
    SecondName,  // a plain file with more names than this one: a hard link to another file
    Link,        // a reparse point, opened as itself: a symbolic link or a junction
    Other,       // the wrong kind, or reached through a link the system does not show as one
                 // (under Wine, a Unix link is followed and looks like its target)
};

// What `handle` is, opened (with FILE_FLAG_OPEN_REPARSE_POINT) by the name whose final path
// `expected` is: the kind asked for, no reparse point, and, links anywhere on the way resolved,
// the same final path.
Found what_is(HANDLE handle, const std::wstring& expected, bool folder);

}  // namespace tw::platform::win32
