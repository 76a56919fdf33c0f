// What both systems' sides of the raw file calls share.
#include "platform/file.h"

namespace corvane::platform {

File &File::operator=(File &&other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = other.release();
  }
  return *this;
}

} // namespace corvane::platform
