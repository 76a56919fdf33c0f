// The Windows side of processes: CreateProcessW with pipes, a job object per child for ending its
// tree, and Toolhelp32 snapshots with GetProcessTimes for running processes, their start times
// and their descendants. Anonymous pipes cannot be waited on, so readiness is polled with
// PeekNamedPipe in short naps while nothing arrives.
#include "platform/process.h"

#include "platform/path_text.h"
#include "platform/system_side.h"
#include "platform/win32_support.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cwchar>
#include <map>
#include <set>
#include <thread>

#include "platform/platform.h"

namespace corvane::platform {

namespace fs = std::filesystem;
using win32::Handle;
using win32::narrow;
using win32::widen;

namespace {

std::error_code last_error() { return win32::last_error_win(); }
std::error_code error_of(std::errc e) { return std::make_error_code(e); }

HANDLE handle_of(const Fd &fd) { return LongToHandle(static_cast<LONG>(fd.get())); }
Fd fd_of(HANDLE h) { return Fd(static_cast<int>(HandleToLong(h))); }

// The exit code a forced end leaves, as a POSIX child ended by SIGKILL reports it.
constexpr UINT kKilledExitCode = 128 + 9;

// Pids name processes on Windows from 4 up (0 is the idle process, 4 the system).
bool is_single_pid(Pid pid) { return pid != 0; }

bool is_executable_file(const fs::path &p) {
  DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool has_separator(std::string_view name) {
  return name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos;
}

std::string default_path_list() {
  wchar_t system[MAX_PATH], windows[MAX_PATH];
  UINT n = ::GetSystemDirectoryW(system, MAX_PATH);
  UINT m = ::GetWindowsDirectoryW(windows, MAX_PATH);
  std::string out;
  if (n > 0 && n < MAX_PATH) out += narrow(std::wstring_view(system, n));
  if (m > 0 && m < MAX_PATH) {
    if (!out.empty()) out += ';';
    out += narrow(std::wstring_view(windows, m));
  }
  return out.empty() ? std::string("C:\\Windows\\system32;C:\\Windows") : out;
}

// The executable extensions tried after a bare name without one, in PATHEXT order.
std::vector<std::string> executable_extensions() {
  auto pathext = env_var("PATHEXT");
  std::string_view list = pathext && !pathext->empty() ? std::string_view(*pathext)
                                                       : std::string_view(".COM;.EXE;.BAT;.CMD");
  std::vector<std::string> out;
  while (true) {
    auto semi = list.find(';');
    auto ext = list.substr(0, semi);
    if (ext.size() > 1 && ext.front() == '.') out.emplace_back(ext);
    if (semi == std::string_view::npos) break;
    list.remove_prefix(semi + 1);
  }
  return out;
}

bool is_absolute_dir(std::string_view dir) {
  // "C:\..." or "\\server\share\..."; a drive-relative "C:x" or a rooted "\x" is not absolute.
  if (dir.size() >= 3 && std::isalpha(static_cast<unsigned char>(dir[0])) && dir[1] == ':' &&
      (dir[2] == '\\' || dir[2] == '/'))
    return true;
  return dir.size() >= 3 && (dir[0] == '\\' || dir[0] == '/') && (dir[1] == '\\' || dir[1] == '/');
}

bool is_batch_file(const fs::path &p) {
  auto ext = narrow(p.extension().native());
  for (auto &c : ext)
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".bat" || ext == ".cmd";
}

// One argument quoted so that the C runtime's parser (CommandLineToArgvW's rules) reads it back
// unchanged: backslashes are literal except before a quote, where they are doubled.
void append_quoted(std::wstring &line, std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      line.append(backslashes * 2 + 1, L'\\');
    } else {
      line.append(backslashes, L'\\');
    }
    backslashes = 0;
    line += c;
  }
  line.append(backslashes * 2, L'\\');
  line += L'"';
}

// Environment names are case-insensitive on Windows.
struct NoCaseLess {
  bool operator()(const std::wstring &a, const std::wstring &b) const {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
  }
};

// The child's environment block: the launcher's own with the options on top, sorted by name as
// Windows expects.
std::wstring child_environment(const ProcessOptions &options) {
  std::map<std::wstring, std::wstring, NoCaseLess> env;
  std::vector<std::wstring> drive_entries; // "=C:=C:\dir": kept first, as the system keeps them
  if (wchar_t *block = ::GetEnvironmentStringsW()) {
    for (wchar_t *e = block; *e; e += std::wcslen(e) + 1) {
      std::wstring_view kv(e);
      if (kv.front() == L'=') {
        drive_entries.emplace_back(kv);
        continue;
      }
      auto eq = kv.find(L'=');
      if (eq == std::wstring_view::npos) continue;
      env.emplace(std::wstring(kv.substr(0, eq)), std::wstring(kv.substr(eq + 1)));
    }
    ::FreeEnvironmentStringsW(block);
  }
  for (const auto &[name, value] : options.env) {
    auto wname = widen(name);
    if (value)
      env.insert_or_assign(wname, widen(*value));
    else
      env.erase(wname);
  }
  std::wstring out;
  for (const auto &d : drive_entries) {
    out += d;
    out += L'\0';
  }
  for (const auto &[name, value] : env) {
    out += name;
    out += L'=';
    out += value;
    out += L'\0';
  }
  out += L'\0';
  return out;
}

enum class PipeState { data, empty, closed };

// What a pipe's read end would give now, without taking anything.
std::expected<PipeState, std::error_code> peek_pipe(HANDLE h) {
  DWORD available = 0;
  if (!::PeekNamedPipe(h, nullptr, 0, nullptr, &available, nullptr)) {
    DWORD e = ::GetLastError();
    if (e == ERROR_BROKEN_PIPE || e == ERROR_PIPE_NOT_CONNECTED) return PipeState::closed;
    return std::unexpected(win32::error_of_win(e));
  }
  return available > 0 ? PipeState::data : PipeState::empty;
}

// Sleeps that start short and grow while nothing happens, so that a busy stream is read at once
// and a quiet one costs little.
class Nap {
public:
  DWORD next(std::optional<long long> left_ms) {
    DWORD d = current_;
    current_ = std::min<DWORD>(current_ * 2, 16);
    if (left_ms) d = static_cast<DWORD>(std::clamp<long long>(*left_ms, 0, d));
    return d;
  }
  void reset() { current_ = 1; }

private:
  DWORD current_ = 1;
};

struct ProcessEntry {
  Pid pid;
  Pid parent;
};

std::expected<std::vector<ProcessEntry>, std::error_code> process_table() {
  Handle snap(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snap.valid()) return std::unexpected(last_error());
  std::vector<ProcessEntry> out;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  if (!::Process32FirstW(snap.get(), &entry)) {
    if (::GetLastError() == ERROR_NO_MORE_FILES) return out;
    return std::unexpected(last_error());
  }
  do {
    out.push_back({entry.th32ProcessID, entry.th32ParentProcessID});
  } while (::Process32NextW(snap.get(), &entry));
  return out;
}

// The creation time of a running process; nullopt when none runs under the pid.
std::expected<std::optional<FILETIME>, std::error_code> creation_time(Pid pid) {
  Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!h.valid()) {
    DWORD e = ::GetLastError();
    if (e == ERROR_INVALID_PARAMETER) return std::nullopt; // no such process
    return std::unexpected(win32::error_of_win(e));
  }
  if (::WaitForSingleObject(h.get(), 0) == WAIT_OBJECT_0) return std::nullopt; // ended
  FILETIME created, exited, kernel, user;
  if (!::GetProcessTimes(h.get(), &created, &exited, &kernel, &user))
    return std::unexpected(last_error());
  return created;
}

bool earlier(const FILETIME &a, const FILETIME &b) { return ::CompareFileTime(&a, &b) < 0; }

// The pids below `pid`. Windows keeps a process's parent pid after the parent has ended, and pids
// are reused, so a "child" that started before its parent is someone else's and is left out.
std::expected<std::vector<Pid>, std::error_code> descendants_of(Pid pid) {
  auto table = process_table();
  if (!table) return std::unexpected(table.error());
  std::multimap<Pid, Pid> children;
  for (auto e : *table)
    if (e.pid != e.parent) children.emplace(e.parent, e.pid);
  std::map<Pid, std::optional<FILETIME>> started;
  auto start_of = [&](Pid p) -> std::optional<FILETIME> {
    auto it = started.find(p);
    if (it != started.end()) return it->second;
    auto t = creation_time(p);
    std::optional<FILETIME> v = t ? *t : std::nullopt;
    started.emplace(p, v);
    return v;
  };
  std::vector<Pid> out;
  std::set<Pid> seen{pid};
  std::vector<Pid> todo{pid};
  while (!todo.empty()) {
    Pid p = todo.back();
    todo.pop_back();
    auto parent_start = start_of(p);
    auto [first, last] = children.equal_range(p);
    for (auto it = first; it != last; ++it) {
      Pid c = it->second;
      if (seen.contains(c)) continue;
      auto child_start = start_of(c);
      if (parent_start && child_start && earlier(*child_start, *parent_start)) continue;
      seen.insert(c);
      out.push_back(c);
      todo.push_back(c);
    }
  }
  return out;
}

std::expected<void, std::error_code> terminate_pid(Pid pid) {
  Handle h(::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
  if (!h.valid()) {
    DWORD e = ::GetLastError();
    if (e == ERROR_INVALID_PARAMETER) return std::unexpected(error_of(std::errc::no_such_process));
    return std::unexpected(win32::error_of_win(e));
  }
  if (!::TerminateProcess(h.get(), kKilledExitCode)) {
    DWORD e = ::GetLastError();
    // Access is denied to a process that is ending already.
    if (e == ERROR_ACCESS_DENIED && ::WaitForSingleObject(h.get(), 0) == WAIT_OBJECT_0)
      return std::unexpected(error_of(std::errc::no_such_process));
    return std::unexpected(win32::error_of_win(e));
  }
  return {};
}

// An inheritable copy of one of the launcher's standard handles (nothing when it has none).
Handle inheritable_std_handle(DWORD which) {
  HANDLE own = ::GetStdHandle(which);
  if (own == nullptr || own == INVALID_HANDLE_VALUE) return {};
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), own, ::GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
    return {};
  return Handle(copy);
}

} // namespace

Pid current_pid() { return ::GetCurrentProcessId(); }

// ---- Fd ----

void Fd::close() {
  if (fd_ >= 0 && fd_ != 0) ::CloseHandle(handle_of(*this));
  fd_ = -1;
}

std::expected<void, std::error_code> Fd::set_nonblocking() const {
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  if (!::SetNamedPipeHandleState(handle_of(*this), &mode, nullptr, nullptr))
    return std::unexpected(last_error());
  return {};
}

std::expected<void, std::error_code> Fd::grow_pipe_buffer(std::size_t) const {
  // A Windows pipe's buffer is fixed when it is made (ours are made large).
  return std::unexpected(error_of(std::errc::not_supported));
}

std::expected<std::size_t, std::error_code> Fd::read_some(std::span<char> buffer) const {
  HANDLE h = handle_of(*this);
  DWORD want = static_cast<DWORD>(std::min<std::size_t>(buffer.size(), 1u << 30));
  DWORD got = 0;
  if (::ReadFile(h, buffer.data(), want, &got, nullptr)) {
    if (got == 0 && want > 0) {
      // A pipe in no-wait mode answers an empty read with success and nothing: tell that from
      // the end of the stream.
      DWORD state = 0;
      if (::GetNamedPipeHandleStateW(h, &state, nullptr, nullptr, nullptr, nullptr, 0) &&
          (state & PIPE_NOWAIT)) {
        auto peek = peek_pipe(h);
        if (peek && *peek != PipeState::closed)
          return std::unexpected(error_of(std::errc::resource_unavailable_try_again));
      }
    }
    return got;
  }
  DWORD e = ::GetLastError();
  if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF || e == ERROR_PIPE_NOT_CONNECTED) return 0;
  if (e == ERROR_NO_DATA) return std::unexpected(error_of(std::errc::resource_unavailable_try_again));
  return std::unexpected(win32::error_of_win(e));
}

std::expected<void, std::error_code> Fd::write_all(std::string_view bytes) const {
  HANDLE h = handle_of(*this);
  while (!bytes.empty()) {
    DWORD put = 0;
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    if (!::WriteFile(h, bytes.data(), n, &put, nullptr)) return std::unexpected(last_error());
    bytes.remove_prefix(put);
  }
  return {};
}

// ---- program lookup ----

std::expected<fs::path, std::error_code> find_program(const std::string &name,
                                                      std::string_view path_list) {
  if (name.empty() || name.find('\0') != std::string::npos)
    return std::unexpected(error_of(std::errc::invalid_argument));
  if (has_separator(name)) {
    if (!is_absolute_dir(name)) return std::unexpected(error_of(std::errc::invalid_argument));
    return path_from_utf8(name);
  }
  auto found = find_programs(name, path_list);
  if (!found.empty()) return std::move(found.front());
  return std::unexpected(error_of(std::errc::no_such_file_or_directory));
}

std::vector<fs::path> find_programs(const std::string &name, std::string_view path_list) {
  std::vector<fs::path> found;
  if (name.empty() || name.find('\0') != std::string::npos || has_separator(name) ||
      name.find(':') != std::string::npos)
    return found;
  std::vector<std::string> candidates;
  // A name with an extension is taken as it is; one without gets each executable extension.
  if (name.find('.') != std::string::npos)
    candidates.push_back(name);
  else
    for (const auto &ext : executable_extensions())
      candidates.push_back(name + ext);
  while (true) {
    auto semi = path_list.find(';');
    auto dir = path_list.substr(0, semi);
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"') dir = dir.substr(1, dir.size() - 2);
    if (is_absolute_dir(dir)) {
      for (const auto &c : candidates) {
        fs::path candidate = path_from_utf8(dir) / path_from_utf8(c);
        if (is_executable_file(candidate)) {
          found.push_back(std::move(candidate));
          break;
        }
      }
    }
    if (semi == std::string_view::npos) break;
    path_list.remove_prefix(semi + 1);
  }
  return found;
}

std::string program_search_path() {
  auto path = env_var("PATH");
  return path ? *path : default_path_list();
}

// ---- Process ----

std::expected<int, std::error_code> Process::wait() {
  if (reaped_) return exit_code_;
  if (::WaitForSingleObject(handle_of(handles_.process), INFINITE) == WAIT_FAILED)
    return std::unexpected(last_error());
  auto ended = try_wait();
  if (!ended) return std::unexpected(ended.error());
  return **ended;
}

std::expected<std::optional<int>, std::error_code> Process::try_wait() {
  if (reaped_) return exit_code_;
  DWORD r = ::WaitForSingleObject(handle_of(handles_.process), 0);
  if (r == WAIT_TIMEOUT) return std::nullopt;
  if (r == WAIT_FAILED) return std::unexpected(last_error());
  DWORD code = 0;
  if (!::GetExitCodeProcess(handle_of(handles_.process), &code))
    return std::unexpected(last_error());
  reaped_ = true;
  exit_code_ = static_cast<int>(code);
  // Once reaped the pid may name another process: the handle goes with it.
  handles_.process.close();
  return exit_code_;
}

std::expected<std::optional<int>, std::error_code>
Process::wait_for(std::chrono::milliseconds timeout) {
  if (reaped_) return exit_code_;
  DWORD ms = static_cast<DWORD>(std::clamp<long long>(timeout.count(), 0, INFINITE - 1));
  if (::WaitForSingleObject(handle_of(handles_.process), ms) == WAIT_FAILED)
    return std::unexpected(last_error());
  return try_wait();
}

std::expected<int, std::error_code>
Process::wait_or_kill_tree(std::stop_token stop, std::optional<std::chrono::milliseconds> limit) {
  if (reaped_) return exit_code_;
  Handle wake(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!wake.valid()) return std::unexpected(last_error());
  std::stop_callback on_stop(stop, [h = wake.get()] { ::SetEvent(h); });
  const auto deadline = limit ? std::optional(std::chrono::steady_clock::now() + *limit)
                              : std::optional<std::chrono::steady_clock::time_point>();
  std::error_code reason;
  for (;;) {
    DWORD timeout = INFINITE;
    if (deadline) {
      auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline -
                                                               std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        auto ended = try_wait();
        if (ended && *ended) return **ended;
        reason = error_of(std::errc::timed_out);
        break;
      }
      timeout = static_cast<DWORD>(std::min<long long>(left.count(), INFINITE - 1));
    }
    HANDLE both[2] = {handle_of(handles_.process), wake.get()};
    DWORD r = ::WaitForMultipleObjects(2, both, FALSE, timeout);
    if (r == WAIT_FAILED) return std::unexpected(last_error());
    if (r == WAIT_OBJECT_0) {
      auto ended = try_wait();
      if (!ended) return std::unexpected(ended.error());
      if (*ended) return **ended;
    }
    if (r == WAIT_OBJECT_0 + 1) {
      reason = error_of(std::errc::operation_canceled);
      break;
    }
  }
  if (handles_.job.valid()) ::TerminateJobObject(handle_of(handles_.job), kKilledExitCode);
  if (!kill_process_tree(pid_)) (void)kill();
  (void)wait();
  return std::unexpected(reason);
}

std::expected<void, std::error_code> Process::kill() {
  if (reaped_) return {};
  if (!::TerminateProcess(handle_of(handles_.process), kKilledExitCode)) {
    // A child that has ended already is not an error.
    if (::WaitForSingleObject(handle_of(handles_.process), 0) == WAIT_OBJECT_0) return {};
    return std::unexpected(last_error());
  }
  return {};
}

std::expected<void, std::error_code>
Process::pump_output(const std::function<void(OutputStream, std::string_view)> &sink,
                     std::stop_token stop) {
  struct Source {
    Fd *fd;
    OutputStream stream;
  };
  std::vector<Source> open;
  if (stdout_.valid()) open.push_back({&stdout_, OutputStream::out});
  if (stderr_.valid()) open.push_back({&stderr_, OutputStream::err});
  char buffer[65536];
  Nap nap;
  while (!open.empty()) {
    if (stop.stop_requested()) return std::unexpected(error_of(std::errc::operation_canceled));
    bool any = false;
    for (std::size_t i = open.size(); i-- > 0;) {
      auto state = peek_pipe(handle_of(*open[i].fd));
      if (!state) return std::unexpected(state.error());
      if (*state == PipeState::empty) continue;
      any = true;
      auto n = open[i].fd->read_some(buffer);
      if (!n) {
        if (n.error() == std::errc::resource_unavailable_try_again) continue;
        return std::unexpected(n.error());
      }
      if (*n == 0) {
        open[i].fd->close();
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        sink(open[i].stream, std::string_view(buffer, *n));
      }
    }
    if (any) {
      nap.reset();
    } else {
      ::Sleep(nap.next(std::nullopt));
    }
  }
  return {};
}

std::expected<Process, std::error_code> start_process(const std::vector<std::string> &argv,
                                                      const ProcessOptions &options) {
  if (argv.empty()) return std::unexpected(error_of(std::errc::invalid_argument));
  for (const auto &a : argv)
    if (a.find('\0') != std::string::npos)
      return std::unexpected(error_of(std::errc::invalid_argument));
  auto program = find_program(argv[0]);
  if (!program) return std::unexpected(program.error());
  if (!is_executable_file(*program))
    return std::unexpected(error_of(std::errc::no_such_file_or_directory));
  if (options.working_dir) {
    std::error_code ec;
    if (!fs::is_directory(*options.working_dir, ec))
      return std::unexpected(ec ? ec : error_of(std::errc::not_a_directory));
  }
  // The system runs a batch file through cmd, which reads its own meaning into these characters
  // in any argument: such a run could do what no argument asked for.
  if (is_batch_file(*program)) {
    for (std::size_t i = 1; i < argv.size(); ++i)
      if (argv[i].find_first_of("\"%!^&|<>()\r\n") != std::string::npos)
        return std::unexpected(error_of(std::errc::invalid_argument));
  }

  std::wstring command_line;
  append_quoted(command_line, program->native());
  for (std::size_t i = 1; i < argv.size(); ++i) {
    command_line += L' ';
    append_quoted(command_line, widen(argv[i]));
  }
  if (command_line.size() >= 32767) return std::unexpected(error_of(std::errc::argument_list_too_long));

  // The child's ends are the only handles it inherits (the attribute list below names them).
  Handle child_ends[3];
  Fd own_ends[3];
  const Stdio modes[3] = {options.stdin_mode, options.stdout_mode, options.stderr_mode};
  const DWORD std_ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
  for (int i = 0; i < 3; ++i) {
    switch (modes[i]) {
    case Stdio::inherit:
      child_ends[i] = inheritable_std_handle(std_ids[i]);
      break;
    case Stdio::launcher_stderr:
      child_ends[i] = inheritable_std_handle(STD_ERROR_HANDLE);
      break;
    case Stdio::null: {
      SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
      child_ends[i] = Handle(::CreateFileW(L"NUL", i == 0 ? GENERIC_READ : GENERIC_WRITE,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
      if (!child_ends[i].valid()) return std::unexpected(last_error());
      break;
    }
    case Stdio::pipe: {
      HANDLE read_end = nullptr, write_end = nullptr;
      if (!::CreatePipe(&read_end, &write_end, nullptr, 1 << 20)) return std::unexpected(last_error());
      Handle r(read_end), w(write_end);
      Handle &child = i == 0 ? r : w;
      if (!::SetHandleInformation(child.get(), HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT))
        return std::unexpected(last_error());
      child_ends[i] = std::move(child);
      own_ends[i] = fd_of((i == 0 ? w : r).release());
      break;
    }
    }
  }

  std::vector<HANDLE> inherited;
  for (auto &h : child_ends)
    if (h.valid() && std::find(inherited.begin(), inherited.end(), h.get()) == inherited.end())
      inherited.push_back(h.get());
  SIZE_T attr_size = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attr_size);
  std::vector<char> attr_storage(attr_size);
  auto *attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attr_storage.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attr_size)) return std::unexpected(last_error());
  struct AttrCleanup {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrCleanup() { ::DeleteProcThreadAttributeList(a); }
  } attr_cleanup{attrs};
  if (!inherited.empty() &&
      !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited.data(),
                                   inherited.size() * sizeof(HANDLE), nullptr, nullptr))
    return std::unexpected(last_error());

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = child_ends[0].get();
  si.StartupInfo.hStdOutput = child_ends[1].get();
  si.StartupInfo.hStdError = child_ends[2].get();
  si.lpAttributeList = attrs;

  auto environment = child_environment(options);
  std::wstring working_dir;
  if (options.working_dir) working_dir = fs::absolute(*options.working_dir).native();

  PROCESS_INFORMATION pi{};
  DWORD flags = CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT;
  if (!::CreateProcessW(program->c_str(), command_line.data(), nullptr, nullptr,
                        inherited.empty() ? FALSE : TRUE, flags, environment.data(),
                        working_dir.empty() ? nullptr : working_dir.c_str(), &si.StartupInfo, &pi))
    return std::unexpected(last_error());
  Handle thread(pi.hThread);

  Process child;
  child.pid_ = pi.dwProcessId;
  child.handles_.process = fd_of(pi.hProcess);
  // The job holds the child's descendants too, so that its tree can be ended at once; a system
  // that refuses (an outer job without nesting) leaves the tree to the snapshot walk.
  if (HANDLE job = ::CreateJobObjectW(nullptr, nullptr)) {
    if (::AssignProcessToJobObject(job, pi.hProcess))
      child.handles_.job = fd_of(job);
    else
      ::CloseHandle(job);
  }
  ::ResumeThread(thread.get());
  child.stdin_ = std::move(own_ends[0]);
  child.stdout_ = std::move(own_ends[1]);
  child.stderr_ = std::move(own_ends[2]);
  return child;
}

// ---- ProcessEvents ----

std::expected<ProcessEvents, std::error_code> ProcessEvents::open(const Process &child) {
  if (!is_single_pid(child.pid())) return std::unexpected(error_of(std::errc::invalid_argument));
  ProcessEvents events;
  Handle h(::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, child.pid()));
  if (!h.valid()) return std::unexpected(last_error());
  events.exit_fd_ = fd_of(h.release());
  HANDLE wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!wake) return std::unexpected(last_error());
  events.wake_fd_ = fd_of(wake);
  return events;
}

std::expected<ProcessEvents::Ready, std::error_code>
ProcessEvents::wait(const Fd *out, const Fd *err, bool watch_exit, std::stop_token stop,
                    std::optional<std::chrono::milliseconds> timeout) const {
  Ready ready;
  HANDLE wake = handle_of(wake_fd_);
  std::stop_callback on_stop(stop, [wake] { ::SetEvent(wake); });
  const bool watch_out = out && out->valid(), watch_err = err && err->valid();
  const auto deadline =
      timeout ? std::optional(std::chrono::steady_clock::now() + *timeout) : std::nullopt;
  Nap nap;
  for (;;) {
    // A pipe that is not ready to read right now is peeked again after the nap.
    auto ready_now = [](const Fd *fd) -> std::expected<bool, std::error_code> {
      auto s = peek_pipe(handle_of(*fd));
      if (!s) {
        // An error is reported by the read that follows, as a poll would report it.
        return true;
      }
      return *s != PipeState::empty;
    };
    if (watch_out) ready.out = *ready_now(out);
    if (watch_err) ready.err = *ready_now(err);
    HANDLE handles[2] = {wake, handle_of(exit_fd_)};
    std::optional<long long> left;
    if (deadline)
      left = std::max<long long>(0, std::chrono::ceil<std::chrono::milliseconds>(
                                        *deadline - std::chrono::steady_clock::now())
                                        .count());
    const bool pipes_watched = watch_out || watch_err;
    DWORD wait_ms = 0;
    if (!ready.out && !ready.err) {
      if (pipes_watched)
        wait_ms = nap.next(left);
      else
        wait_ms = left ? static_cast<DWORD>(std::min<long long>(*left, INFINITE - 1)) : INFINITE;
    }
    DWORD r = ::WaitForMultipleObjects(watch_exit ? 2 : 1, handles, FALSE, wait_ms);
    if (r == WAIT_FAILED) return std::unexpected(last_error());
    if (watch_exit && ::WaitForSingleObject(handles[1], 0) == WAIT_OBJECT_0) ready.exited = true;
    if (::WaitForSingleObject(wake, 0) == WAIT_OBJECT_0) {
      ::ResetEvent(wake);
      ready.stopped = stop.stop_requested();
    }
    ready.stopped = ready.stopped || stop.stop_requested();
    if (ready.out || ready.err || ready.exited || ready.stopped) break;
    if (left && *left == 0) break;
  }
  return ready;
}

std::error_code system_side::capture_output(Process &child, CapturedRun &run,
                                            std::chrono::steady_clock::time_point deadline,
                                            std::stop_token stop) {
  struct Source {
    Fd *fd;
    std::string *into;
  };
  std::vector<Source> open{{&child.stdout_pipe(), &run.out}, {&child.stderr_pipe(), &run.err}};
  char buffer[65536];
  Nap nap;
  while (!open.empty()) {
    if (stop.stop_requested()) return error_of(std::errc::operation_canceled);
    if (milliseconds_left(deadline) == 0) return error_of(std::errc::timed_out);
    bool any = false;
    for (std::size_t i = open.size(); i-- > 0;) {
      auto state = peek_pipe(handle_of(*open[i].fd));
      if (!state) return state.error();
      if (*state == PipeState::empty) continue;
      any = true;
      auto n = open[i].fd->read_some(buffer);
      if (!n) return n.error();
      if (*n == 0) {
        open[i].fd->close();
        open.erase(open.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        open[i].into->append(buffer, *n);
      }
    }
    if (any)
      nap.reset();
    else if (!open.empty())
      ::Sleep(nap.next(milliseconds_left(deadline)));
  }
  return {};
}

// ---- other processes ----

std::expected<std::optional<ProcessInfo>, std::error_code> find_running_process(Pid pid) {
  if (!is_single_pid(pid)) return std::nullopt;
  auto created = creation_time(pid);
  if (!created) return std::unexpected(created.error());
  if (!*created) return std::nullopt;
  auto table = process_table();
  if (!table) return std::unexpected(table.error());
  ProcessInfo info;
  info.pid = pid;
  bool listed = false;
  for (auto e : *table) {
    if (e.pid != pid) continue;
    info.parent = e.parent;
    listed = true;
    break;
  }
  if (!listed) return std::nullopt;
  info.start_time = win32::time_of(**created);
  return info;
}

std::expected<std::optional<fs::path>, std::error_code> process_executable(Pid pid) {
  if (!is_single_pid(pid)) return std::nullopt;
  Handle h(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE, pid));
  if (!h.valid()) {
    DWORD e = ::GetLastError();
    if (e == ERROR_INVALID_PARAMETER) return std::nullopt;
    return std::unexpected(win32::error_of_win(e));
  }
  if (::WaitForSingleObject(h.get(), 0) == WAIT_OBJECT_0) return std::nullopt;
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(buffer.size());
    if (::QueryFullProcessImageNameW(h.get(), 0, buffer.data(), &size)) {
      buffer.resize(size);
      return fs::path(buffer);
    }
    if (::GetLastError() != ERROR_INSUFFICIENT_BUFFER || buffer.size() >= 32768)
      return std::unexpected(last_error());
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<std::vector<Pid>, std::error_code> process_descendants(Pid pid) {
  return descendants_of(pid);
}

std::expected<std::optional<KillRefusal>, std::error_code> kill_refusal(Pid pid) {
  // 0 is the idle process and 4 the system; neither is a program the launcher started.
  if (!is_single_pid(pid) || pid == 4) return KillRefusal::system_process;
  const Pid self = ::GetCurrentProcessId();
  if (pid == self) return KillRefusal::self;
  auto table = process_table();
  if (!table) return std::unexpected(table.error());
  std::map<Pid, Pid> parent_of;
  for (auto e : *table)
    parent_of.emplace(e.pid, e.parent);
  // Up the chain of parents while each one started before its child (an ended parent's pid may
  // have been given to an unrelated process since).
  Pid current = self;
  auto current_start = creation_time(current);
  for (std::size_t steps = 0; steps < 65536; ++steps) {
    auto it = parent_of.find(current);
    if (it == parent_of.end() || it->second == 0 || it->second == current) break;
    Pid parent = it->second;
    auto parent_start = creation_time(parent);
    if (!parent_start || !*parent_start) break;
    if (current_start && *current_start && earlier(**current_start, **parent_start)) break;
    if (parent == pid) return KillRefusal::ancestor;
    current = parent;
    current_start = parent_start;
  }
  return std::nullopt;
}

std::expected<void, std::error_code> kill_process_tree(Pid pid) {
  if (!is_single_pid(pid)) return std::unexpected(error_of(std::errc::invalid_argument));
  auto refusal = kill_refusal(pid);
  if (!refusal) return std::unexpected(refusal.error());
  if (*refusal) return std::unexpected(error_of(std::errc::operation_not_permitted));
  const Pid self = ::GetCurrentProcessId();
  // Windows cannot freeze a process, so the listing comes first, then the root ends (it can start
  // no more children), then the listing is repeated until it finds nothing new below the root.
  auto below = descendants_of(pid);
  if (!below) return std::unexpected(below.error());
  std::set<Pid> ended;
  auto root = terminate_pid(pid);
  if (!root) return root;
  ended.insert(pid);
  for (int round = 0; round < 100; ++round) {
    bool found_new = false;
    for (Pid p : *below) {
      if (p == self || !ended.insert(p).second) continue;
      found_new = true;
      (void)terminate_pid(p);
    }
    if (!found_new) break;
    // The root's entry stays in the table while handles to it are open, so its children are
    // still found beneath it.
    auto again = descendants_of(pid);
    if (!again) break;
    *below = std::move(*again);
  }
  return {};
}

std::expected<void, std::error_code> terminate_process_tree(Pid pid) {
  if (!is_single_pid(pid)) return std::unexpected(error_of(std::errc::invalid_argument));
  auto refusal = kill_refusal(pid);
  if (!refusal) return std::unexpected(refusal.error());
  if (*refusal) return std::unexpected(error_of(std::errc::operation_not_permitted));
  auto running = find_running_process(pid);
  if (!running) return std::unexpected(running.error());
  if (!*running) return std::unexpected(error_of(std::errc::no_such_process));
  // taskkill without /F sends the windows of the tree a close request, so the game can save.
  auto taskkill = find_program("taskkill.exe");
  if (!taskkill) return std::unexpected(taskkill.error());
  auto asked = run_captured({narrow(taskkill->native()), "/T", "/PID", std::to_string(pid)});
  if (!asked) return std::unexpected(asked.error());
  return {};
}

// No signal carries a tag here: the launch's stop handler waits on a named event of its pid and
// the tag. None is open when the process runs no such handler (then the caller asks the tree).
std::expected<void, std::error_code> send_tagged_termination(Pid pid, int tag) {
  if (!is_single_pid(pid)) return std::unexpected(error_of(std::errc::invalid_argument));
  Handle event(::OpenEventW(EVENT_MODIFY_STATE, FALSE,
                            win32::stop_request_event_name(pid, tag).c_str()));
  if (!event.valid()) {
    DWORD e = ::GetLastError();
    if (e == ERROR_FILE_NOT_FOUND) return std::unexpected(error_of(std::errc::no_such_process));
    return std::unexpected(win32::error_of_win(e));
  }
  if (!::SetEvent(event.get())) return std::unexpected(last_error());
  return {};
}

} // namespace corvane::platform
