// The observer in place, behind a lock that lets emitters call it side by side and makes its
// removal wait for them.
#include "launch/road/launch_events.h"

#include <mutex>
#include <shared_mutex>

namespace corvane::launch {

namespace {

struct Installed {
  std::shared_mutex mutex;
  LaunchObserver *observer = nullptr;
};

Installed &installed() {
  static Installed i;
  return i;
}

} // namespace

ObservedLaunch::ObservedLaunch(LaunchObserver &observer) {
  auto &i = installed();
  std::unique_lock lock(i.mutex);
  previous_ = i.observer;
  i.observer = &observer;
}

ObservedLaunch::~ObservedLaunch() {
  auto &i = installed();
  std::unique_lock lock(i.mutex);
  i.observer = previous_;
}

void emit_launch_event(const LaunchEvent &event) {
  auto &i = installed();
  std::shared_lock lock(i.mutex);
  if (i.observer) i.observer->on_event(event);
}

} // namespace corvane::launch
