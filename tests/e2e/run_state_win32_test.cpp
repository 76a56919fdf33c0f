// What differs on Windows for the run-state tests.
#include "run_state_fixture.h"

// A console program has no window to get the close request that `stop` sends first, so it is
// ended by force once the grace period is over, with the code of a forced end.
int corvane::run_state_test::asked_to_end_exit_code() { return 128 + 9; }
int corvane::run_state_test::forced_exit_code() { return 128 + 9; }
// The idle process and the system.
std::vector<corvane::platform::Pid> corvane::run_state_test::system_pids() { return {0, 4}; }
