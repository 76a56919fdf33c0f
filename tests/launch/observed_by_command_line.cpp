// Every launch test runs under the command line's observer, as the launch command does, so the
// lines a test captures are the ones the command line writes of the launch's events.
#include "cli/launch_observer.h"

namespace {

corvane::cli::CommandLineObserver observer;
corvane::launch::ObservedLaunch observed(observer);

} // namespace
