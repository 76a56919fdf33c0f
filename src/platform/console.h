// The launcher's console: its standard streams, and the requests to stop that reach it from the
// terminal or the system (Ctrl-C, a termination request, a closed terminal).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace corvane::platform {

// Readies standard output and standard error for the launcher's answers: a reader that has gone
// (`launch | head -1`) makes writes fail instead of ending the launcher (child processes start
// with the system's default again), and the bytes pass as they are, "\n" and UTF-8 unchanged.
void prepare_standard_streams();

// The launcher's arguments (argv[1] on) as text: on Windows read from the UTF-16 command line,
// since main's argv there is in the ANSI code page, which loses what it cannot show; a lone
// surrogate there becomes bytes that are no UTF-8, so it is refused as any such argument is.
std::vector<std::string> program_arguments(int argc, char **argv);

enum class StdStream { input, output, error };

// Whether the stream is a terminal (a console window on Windows).
bool is_terminal(StdStream stream);
// The width of the terminal the stream writes to, in columns; nullopt for anything else.
std::optional<unsigned> terminal_width(StdStream stream);

// What asked the launcher to stop.
enum class StopRequest { interrupt, termination, hangup, stop_command };

// The tag that `corvane-cli stop` puts on the termination request it sends to the launch waiting
// for a game, so that the launch reports the stop as the command's.
inline constexpr int kStopCommandSignalTag = 0x434f5256;

// While it lives, each interrupt (Ctrl-C), termination request or hangup (the last only unless
// the launcher was started to ignore hangups) runs `on_request` on a thread of the handler's own,
// with what asked and whether it is the first request. A later request for which `on_request`
// answers false ends the launcher the system's usual way. The previous handling comes back when
// it goes. Only one lives at a time.
class StopRequestHandler {
public:
  explicit StopRequestHandler(std::function<bool(StopRequest, bool first)> on_request);
  ~StopRequestHandler();
  StopRequestHandler(const StopRequestHandler &) = delete;
  StopRequestHandler &operator=(const StopRequestHandler &) = delete;

private:
  struct State;
  std::unique_ptr<State> state_;
};

} // namespace corvane::platform
