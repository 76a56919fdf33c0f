// libcurl opened by the soname the build linked against, on first use.
#include "net/curl_api.h"

#include <dlfcn.h>

#include <mutex>

#ifndef CORVANE_CURL_SONAME
#error "CORVANE_CURL_SONAME names the libcurl the build is made against"
#endif

namespace corvane::net {

namespace {

// Resolves the libcurl functions at run time into one process-wide table. The first curl_api()
// call runs load() under call_once, which opens the library and binds the slots one by one; a
// failure leaves its text in load_error, and later calls just report the stored outcome.
// loaded_curl_api() checks nothing, so a successful curl_api() must come first, or the pointers it
// hands out may be null.
CurlApi table;
std::string load_error;

// F is deduced from the slot, so the symbol takes the type the curl header declares. The compiler
// cannot check that the name belongs to that slot.
template <class F> bool bind(void *library, const char *name, F &slot) {
  slot = reinterpret_cast<F>(dlsym(library, name));
  if (slot) return true;
  // dlerror() may return null, which must not reach the string concatenation.
  const char *why = dlerror();
  load_error = std::string("cannot use ") + CORVANE_CURL_SONAME + ": " +
               (why ? why : std::string(name) + " not found");
  return false;
}

void load() {
  // Never closed: the client's thread and libcurl's own exit work may run until the process ends.
  void *library = dlopen(CORVANE_CURL_SONAME, RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    const char *why = dlerror();
    load_error =
        std::string("cannot load ") + CORVANE_CURL_SONAME + ": " + (why ? why : "unknown error");
    return;
  }
  // The && chain stops at the first missing symbol: load_error names that one, and the slots after
  // it stay null.
  bool ok = bind(library, "curl_global_init", table.global_init) &&
            bind(library, "curl_version_info", table.version_info) &&
            bind(library, "curl_free", table.free) &&
            bind(library, "curl_easy_init", table.easy_init) &&
            bind(library, "curl_easy_cleanup", table.easy_cleanup) &&
            bind(library, "curl_easy_setopt", table.easy_setopt) &&
            bind(library, "curl_easy_getinfo", table.easy_getinfo) &&
            bind(library, "curl_easy_strerror", table.easy_strerror) &&
            bind(library, "curl_slist_append", table.slist_append) &&
            bind(library, "curl_slist_free_all", table.slist_free_all) &&
            bind(library, "curl_multi_init", table.multi_init) &&
            bind(library, "curl_multi_cleanup", table.multi_cleanup) &&
            bind(library, "curl_multi_setopt", table.multi_setopt) &&
            bind(library, "curl_multi_add_handle", table.multi_add_handle) &&
            bind(library, "curl_multi_remove_handle", table.multi_remove_handle) &&
            bind(library, "curl_multi_perform", table.multi_perform) &&
            bind(library, "curl_multi_poll", table.multi_poll) &&
            bind(library, "curl_multi_wakeup", table.multi_wakeup) &&
            bind(library, "curl_multi_info_read", table.multi_info_read) &&
            bind(library, "curl_url", table.url) &&
            bind(library, "curl_url_cleanup", table.url_cleanup) &&
            bind(library, "curl_url_get", table.url_get) &&
            bind(library, "curl_url_set", table.url_set) &&
            bind(library, "curl_url_strerror", table.url_strerror);
  if (ok) load_error.clear();
}

std::once_flag once;
bool loaded = false;

} // namespace

std::expected<const CurlApi *, std::string> curl_api() {
  std::call_once(once, [] {
    load();
    // An empty load_error is the success signal, so each failing path in load() has to set a text.
    loaded = load_error.empty();
  });
  // call_once returns only after the load has finished, and nothing writes these variables later,
  // so they are read without a lock.
  if (!loaded) return std::unexpected(load_error);
  return &table;
}

const CurlApi &loaded_curl_api() { return table; }

} // namespace corvane::net
