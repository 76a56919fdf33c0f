// The receiver of the download reports in place.
#include "util/download_progress.h"

namespace corvane::util {

namespace detail {
std::atomic<DownloadProgressReceiver *> download_progress_receiver{nullptr};
} // namespace detail

DownloadProgressRegistration::DownloadProgressRegistration(DownloadProgressReceiver &receiver)
    : previous_(detail::download_progress_receiver.exchange(&receiver, std::memory_order_acq_rel)) {
}

DownloadProgressRegistration::~DownloadProgressRegistration() {
  detail::download_progress_receiver.store(previous_, std::memory_order_release);
}

} // namespace corvane::util
