// The launcher's console: its standard streams, and the requests to stop that reach it from the
// terminal or the system (Ctrl-C, a termination request, a closed terminal).
#pragma once

#include <functional>
#include <memory>
#include <optional>

namespace corvane::platform {

// Readies standard output and standard error for the launcher's answers: a reader that has gone
// (`launch | head -1`) makes writes fail instead of ending the launcher (child processes start
// with the system's default again), and the bytes pass as they are, "\n" and UTF-8 unchanged.
void prepare_standard_streams();

enum class StdStream { input, output, error };

// Whether the stream is a terminal (a console window on Windows).
bool is_terminal(StdStream stream);
// The width of the terminal the stream writes to, in columns; nullopt for anything else.
std::optional<unsigned> terminal_width(StdStream stream);

// While it lives, each interrupt (Ctrl-C), termination request or hangup (the last only unless
// the launcher was started to ignore hangups) runs `on_request` on a thread of the handler's own;
// the second request of a kind ends the launcher the system's usual way. The previous handling
// comes back when it goes. Only one lives at a time.
class StopRequestHandler {
public:
  explicit StopRequestHandler(std::function<void()> on_request);
  ~StopRequestHandler();
  StopRequestHandler(const StopRequestHandler &) = delete;
  StopRequestHandler &operator=(const StopRequestHandler &) = delete;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace corvane::platform
