// The program's diagnostic sinks on Windows: a standard stream, or a rolling log file of its own.
// Named here so that the tests can use them on folders of their own.
#pragma once

#include <windows.h>

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/diagnostics.h"
#include "platform/win32/unique_handle.h"

namespace tw::platform::win32 {

// Whether `handle` is a stream a line can be written to: a file, a pipe or a console. A program
// started without standard error holds null or an invalid value there instead.
bool is_attached_stream(HANDLE handle);

// Each line as it is, ended by "\n", on a stream the process was given (which it does not own).
class StreamSink final : public DiagnosticSink {
  public:
    explicit StreamSink(HANDLE stream) : stream_(stream) {}
    void write_line(std::string_view line) override;

  private:
    HANDLE stream_;
    std::mutex mutex_;
};

// Appends "{UTC time stamp} {line}\r\n" to {base}\{relative}\{stem}.log. `base` is a folder the
// system named (it must exist); the folders of `relative` ("Tidewick\logs") are created below it
// when missing. A line that would take the file past `bound` bytes first moves it to
// {stem}.1.log, replacing the older one, and starts a new file.
//
// The folders and the file are user-writable places, and the program runs as administrator, so
// nothing is written through a link someone planted: each folder is opened as itself, never
// through a link, and must be a plain folder whose final path is its parent's plus its name; the
// file must be a plain file with one name whose final path is the folder's plus its name. A link
// or a second name of another file in the file's place is deleted through its own handle (never
// reaching what it points at) and the file made afresh; anything else there (a folder, a link the
// system follows without showing it, as Wine does with Unix links) is left alone and the lines
// are dropped. The file is opened when the first line comes
// and kept open (readers may open it meanwhile), opened again after a failed write or once it was
// deleted; it cannot roll while a reader holds it without letting it be moved. Lines that cannot
// be written are dropped.
class RollingLogFile final : public DiagnosticSink {
  public:
    RollingLogFile(std::string base, std::string relative, std::string stem, std::uint64_t bound);
    void write_line(std::string_view line) override;

  private:
    bool open_folder();
    bool open_file();
    void roll();

    std::wstring base_;
    std::wstring relative_;
    std::wstring name_;
    std::wstring older_name_;
    std::uint64_t bound_;
    std::mutex mutex_;
    UniqueHandle folder_;
    std::wstring folder_final_;
    UniqueHandle file_;
};

}  // namespace tw::platform::win32
