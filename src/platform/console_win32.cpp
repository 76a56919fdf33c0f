// The Windows console: binary standard streams (so "\n" stays "\n" and UTF-8 passes unchanged),
// console facts, and the stop requests, run on a thread of the handler's own: the console control
// events (Ctrl-C, Ctrl-Break, a closed console window, a log-off or shutdown), and `stop`'s
// request, which comes through a named event since no signal carries its tag here.
#include "platform/console.h"

#include "platform/win32_support.h"

#include <fcntl.h>
#include <io.h>

#include <shellapi.h>

#include <atomic>
#include <cstdio>
#include <string_view>
#include <thread>

namespace corvane::platform {

namespace {

HANDLE std_handle(StdStream s) {
  return ::GetStdHandle(s == StdStream::input    ? STD_INPUT_HANDLE
                        : s == StdStream::output ? STD_OUTPUT_HANDLE
                                                 : STD_ERROR_HANDLE);
}

// UTF-16 to UTF-8, where a lone surrogate keeps its own three-byte form (ED A0 80 and the
// like), which no UTF-8 reader accepts: an argument that is no text is refused, never mended.
std::string argument_text(std::wstring_view w) {
  std::string out;
  for (std::size_t i = 0; i < w.size(); ++i) {
    char32_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < w.size() && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
    append_utf8(out, c);
  }
  return out;
}

} // namespace

std::vector<std::string> program_arguments(int argc, char **argv) {
  int n = 0;
  LPWSTR *wide = ::CommandLineToArgvW(::GetCommandLineW(), &n);
  if (!wide) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i)
    args.push_back(argument_text(wide[i]));
  ::LocalFree(wide);
  return args;
}

void prepare_standard_streams() {
  // A write to a pipe whose reader has gone fails with an error on Windows; nothing ends the
  // launcher, so only the text mode needs undoing.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // A console shows the UTF-8 bytes as the characters they are.
  if (is_terminal(StdStream::output) || is_terminal(StdStream::error)) ::SetConsoleOutputCP(CP_UTF8);
}

bool is_terminal(StdStream stream) {
  DWORD mode = 0;
  HANDLE h = std_handle(stream);
  return h && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode);
}

std::optional<unsigned> terminal_width(StdStream stream) {
  CONSOLE_SCREEN_BUFFER_INFO info;
  HANDLE h = std_handle(stream);
  if (!h || h == INVALID_HANDLE_VALUE || !::GetConsoleScreenBufferInfo(h, &info)) return std::nullopt;
  int width = info.srWindow.Right - info.srWindow.Left + 1;
  if (width <= 0) return std::nullopt;
  return static_cast<unsigned>(width);
}

namespace {

struct ConsoleStop {
  std::function<bool(StopRequest, bool first)> on_request;
  std::atomic<StopRequest> first_request{StopRequest::interrupt};
  win32::Handle wake{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  win32::Handle done{::CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  // Set by `corvane-cli stop` (see stop_request_event_name).
  win32::Handle stop_command{::CreateEventW(
      nullptr, FALSE, FALSE,
      win32::stop_request_event_name(::GetCurrentProcessId(), kStopCommandSignalTag).c_str())};
  std::atomic<bool> quit{false};
  // Requests seen, of any kind.
  std::atomic<int> seen{0};
  std::thread worker;
};

std::atomic<ConsoleStop *> active{nullptr};

BOOL WINAPI on_control(DWORD event) {
  auto *state = active.load();
  if (!state) return FALSE;
  StopRequest request = StopRequest::interrupt;
  switch (event) {
  case CTRL_C_EVENT:
  case CTRL_BREAK_EVENT: request = StopRequest::interrupt; break;
  case CTRL_LOGOFF_EVENT:
  case CTRL_SHUTDOWN_EVENT: request = StopRequest::termination; break;
  case CTRL_CLOSE_EVENT: request = StopRequest::hangup; break;
  default: return FALSE;
  }
  // A later request is decided here (the system runs this on a thread of its own): one the
  // launcher does not take gets the system's own handling, and the launcher ends.
  if (state->seen.fetch_add(1) > 0) return state->on_request(request, false) ? TRUE : FALSE;
  state->first_request = request;
  ::SetEvent(state->wake.get());
  // After a close, log-off or shutdown the system ends the process once this returns: give the
  // request a few seconds to stop the game first.
  if (request != StopRequest::interrupt) ::WaitForSingleObject(state->done.get(), 4000);
  return TRUE;
}

} // namespace

struct StopRequestHandler::State {
  ConsoleStop stop;
};

StopRequestHandler::StopRequestHandler(std::function<bool(StopRequest, bool first)> on_request)
    : state_(std::make_unique<State>()) {
  ConsoleStop *s = &state_->stop;
  s->on_request = std::move(on_request);
  s->worker = std::thread([s] {
    const HANDLE events[2] = {s->wake.get(), s->stop_command.get()};
    const DWORD count = s->stop_command.valid() ? 2 : 1;
    for (;;) {
      const DWORD woken = ::WaitForMultipleObjects(count, events, FALSE, INFINITE);
      if (s->quit) return;
      if (woken == WAIT_OBJECT_0 + 1) {
        // As a later console event: one the launcher does not take ends it as the system would.
        if (s->seen.fetch_add(1) == 0) {
          s->on_request(StopRequest::stop_command, true);
        } else if (!s->on_request(StopRequest::stop_command, false)) {
          ::ExitProcess(static_cast<UINT>(STATUS_CONTROL_C_EXIT));
        }
        continue;
      }
      if (woken != WAIT_OBJECT_0) return;
      s->on_request(s->first_request.load(), true);
      ::SetEvent(s->done.get());
    }
  });
  active = s;
  ::SetConsoleCtrlHandler(on_control, TRUE);
}

StopRequestHandler::~StopRequestHandler() {
  ::SetConsoleCtrlHandler(on_control, FALSE);
  active = nullptr;
  ConsoleStop *s = &state_->stop;
  s->quit = true;
  ::SetEvent(s->wake.get());
  if (s->worker.joinable()) s->worker.join();
}

} // namespace corvane::platform
