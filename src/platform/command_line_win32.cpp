// A process's command line on Windows, split by CommandLineToArgvW (the rule that the C runtime of
// most programs follows too). NtQueryInformationProcess's command-line class answers it for
// PROCESS_QUERY_LIMITED_INFORMATION; where that class is missing (Windows before 8.1, wine) the
// line is read from the process's own parameters block.
#include "platform/command_line.h"

#include "platform/win32_support.h"

#include <shellapi.h>
#include <winternl.h>

#include <cstddef>

namespace corvane::platform {

namespace {

using win32::Handle;

// Fetches another process's command line as one wide string and splits it into arguments.
// process_command_line first makes sure that the process is running, then tries asked_line, and
// turns to read_line only when the system lacks that query class. Both helpers call
// query_function() without a null test, so the test in process_command_line has to come before
// them.
constexpr ULONG kProcessCommandLineInformation = 60;
constexpr LONG kStatusInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr LONG kStatusBufferTooSmall = static_cast<LONG>(0xC0000023);
constexpr LONG kStatusBufferOverflow = static_cast<LONG>(0x80000005);
constexpr LONG kStatusInvalidInfoClass = static_cast<LONG>(0xC0000003);
constexpr LONG kStatusNotImplemented = static_cast<LONG>(0xC0000002);
constexpr LONG kStatusInvalidParameter = static_cast<LONG>(0xC000000D);
// A command line holds at most 32767 characters.
constexpr std::size_t kMostBytes = 1u << 17;

using QueryInformationProcess = LONG(WINAPI *)(HANDLE, ULONG, PVOID, ULONG, PULONG);
using StatusToDosError = ULONG(WINAPI *)(LONG);

FARPROC ntdll_function(const char *name) {
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll ? ::GetProcAddress(ntdll, name) : nullptr;
}

// Looked up once, on the first call; a null result is kept as well.
QueryInformationProcess query_function() {
  static const auto query = reinterpret_cast<QueryInformationProcess>(
      reinterpret_cast<void (*)()>(ntdll_function("NtQueryInformationProcess")));
  return query;
}

std::error_code status_error(LONG status) {
  static const auto to_dos = reinterpret_cast<StatusToDosError>(
      reinterpret_cast<void (*)()>(ntdll_function("RtlNtStatusToDosError")));
  if (!to_dos) return std::make_error_code(std::errc::io_error);
  return win32::error_of_win(to_dos(status));
}

// These three statuses lead to the fallback in read_line; a failure such as denied access does
// not, and is returned as an error.
bool class_missing(LONG status) {
  return status == kStatusInvalidInfoClass || status == kStatusNotImplemented ||
         status == kStatusInvalidParameter;
}

// The command-line class; nullopt when this system has no such class.
std::expected<std::optional<std::wstring>, std::error_code> asked_line(HANDLE h) {
  std::vector<unsigned char> answer(4096);
  for (;;) {
    ULONG needed = 0;
    LONG status = query_function()(h, kProcessCommandLineInformation, answer.data(),
                                   static_cast<ULONG>(answer.size()), &needed);
    if (status >= 0) break;
    if (class_missing(status)) return std::nullopt;
    const bool short_buffer = status == kStatusInfoLengthMismatch ||
                              status == kStatusBufferTooSmall || status == kStatusBufferOverflow;
    // Requiring a larger size than the last makes each retry grow the buffer, and kMostBytes
    // bounds it, so the loop ends. An answer that needs 9000 bytes fails at 4096, then is asked
    // again with 9000.
    if (short_buffer && needed > answer.size() && needed <= kMostBytes) {
      answer.resize(needed);
      continue;
    }
    return std::unexpected(status_error(status));
  }
  const auto *text = reinterpret_cast<const UNICODE_STRING *>(answer.data());
  // The structure's Buffer points into `answer`, so the text must be copied out before the vector
  // goes. Length counts bytes: 20 means 10 characters.
  return std::wstring(text->Buffer, text->Length / sizeof(wchar_t));
}

std::expected<void, std::error_code> read_memory(HANDLE h, const void *at, void *into,
                                                 std::size_t size) {
  SIZE_T got = 0;
  if (!::ReadProcessMemory(h, at, into, size, &got))
    return std::unexpected(win32::last_error_win());
  // A partial copy counts as a failure, so callers never use a half-filled structure.
  if (got != size) return std::unexpected(std::make_error_code(std::errc::io_error));
  return {};
}

// The line as the process's own parameters block holds it.
std::expected<std::wstring, std::error_code> read_line(Pid pid) {
  // Reading memory needs more rights than the query class, so this opens a handle of its own, and
  // may be refused where the caller's was granted.
  Handle h(::OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, pid));
  if (!h.valid()) return std::unexpected(win32::last_error_win());
  PROCESS_BASIC_INFORMATION basic{};
  LONG status =
      query_function()(h.get(), 0 /* ProcessBasicInformation */, &basic, sizeof basic, nullptr);
  if (status < 0) return std::unexpected(status_error(status));
  if (!basic.PebBaseAddress) return std::unexpected(std::make_error_code(std::errc::io_error));
  PEB peb{};
  // The pointers found here are addresses in the other process and cannot be followed directly.
  // Each block is copied over before the next is reached: the PEB, its parameters, then the
  // characters.
  if (auto r = read_memory(h.get(), basic.PebBaseAddress, &peb, sizeof peb); !r)
    return std::unexpected(r.error());
  RTL_USER_PROCESS_PARAMETERS parameters{};
  if (!peb.ProcessParameters) return std::wstring();
  if (auto r = read_memory(h.get(), peb.ProcessParameters, &parameters, sizeof parameters); !r)
    return std::unexpected(r.error());
  const UNICODE_STRING &line = parameters.CommandLine;
  if (line.Length == 0 || !line.Buffer) return std::wstring();
  if (line.Length > kMostBytes) return std::unexpected(std::make_error_code(std::errc::io_error));
  std::wstring text(line.Length / sizeof(wchar_t), L'\0');
  if (auto r = read_memory(h.get(), line.Buffer, text.data(), text.size() * sizeof(wchar_t)); !r)
    return std::unexpected(r.error());
  return text;
}

} // namespace

std::expected<std::optional<std::vector<std::string>>, std::error_code>
process_command_line(Pid pid) {
  if (pid == 0) return std::nullopt;
  // SYNCHRONIZE is there for the wait below, which fails without it.
  Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!h.valid()) {
    DWORD e = ::GetLastError();
    // OpenProcess answers a pid that names no process with this code; others, such as access
    // denied, are real errors.
    if (e == ERROR_INVALID_PARAMETER) return std::nullopt;
    return std::unexpected(win32::error_of_win(e));
  }
  // A process object outlasts its process while a handle to it is open, so opening it proves
  // nothing. A wait of zero succeeds only once the process has ended.
  if (::WaitForSingleObject(h.get(), 0) == WAIT_OBJECT_0) return std::nullopt;
  if (!query_function()) return std::unexpected(std::make_error_code(std::errc::not_supported));

  auto asked = asked_line(h.get());
  if (!asked) return std::unexpected(asked.error());
  std::wstring line;
  // The outer result carries failure, the inner optional a missing class; an empty line from the
  // query is still an answer and does not start the fallback.
  if (*asked) {
    line = std::move(**asked);
  } else {
    auto read = read_line(pid);
    if (!read) return std::unexpected(read.error());
    line = std::move(*read);
  }
  std::vector<std::string> arguments;
  // CommandLineToArgvW answers an empty line with this program's own path.
  if (line.empty()) return arguments;
  int count = 0;
  LPWSTR *split = ::CommandLineToArgvW(line.c_str(), &count);
  if (!split) return std::unexpected(win32::last_error_win());
  // The array and its strings are one allocation, so the arguments are converted before the single
  // LocalFree.
  for (int i = 0; i < count; ++i)
    arguments.push_back(win32::narrow(split[i]));
  ::LocalFree(split);
  return arguments;
}

} // namespace corvane::platform
