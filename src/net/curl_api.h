// The libcurl functions the client calls, as one table. On Linux libcurl (and the ~37 libraries
// it pulls in) is loaded on the first request or URL check, so a command that makes none starts
// without them; on Windows the table holds the statically linked functions.
#pragma once

#include <curl/curl.h>

#include <expected>
#include <string>

namespace corvane::net {

struct CurlApi {
  decltype(&::curl_global_init) global_init;
  decltype(&::curl_version_info) version_info;
  decltype(&::curl_free) free;
  decltype(&::curl_easy_init) easy_init;
  decltype(&::curl_easy_cleanup) easy_cleanup;
  decltype(&::curl_easy_setopt) easy_setopt;
  decltype(&::curl_easy_getinfo) easy_getinfo;
  decltype(&::curl_easy_strerror) easy_strerror;
  decltype(&::curl_slist_append) slist_append;
  decltype(&::curl_slist_free_all) slist_free_all;
  decltype(&::curl_multi_init) multi_init;
  decltype(&::curl_multi_cleanup) multi_cleanup;
  decltype(&::curl_multi_setopt) multi_setopt;
  decltype(&::curl_multi_add_handle) multi_add_handle;
  decltype(&::curl_multi_remove_handle) multi_remove_handle;
  decltype(&::curl_multi_perform) multi_perform;
  decltype(&::curl_multi_poll) multi_poll;
  decltype(&::curl_multi_wakeup) multi_wakeup;
  decltype(&::curl_multi_info_read) multi_info_read;
  decltype(&::curl_url) url;
  decltype(&::curl_url_cleanup) url_cleanup;
  decltype(&::curl_url_get) url_get;
  decltype(&::curl_url_set) url_set;
  decltype(&::curl_url_strerror) url_strerror;
};

// The table, filled once (thread-safe); when libcurl cannot be loaded, the error names it and
// gives the loader's text. The same answer on every call.
std::expected<const CurlApi *, std::string> curl_api();

// The table once curl_api() has succeeded in this process (the client's own code after create).
const CurlApi &loaded_curl_api();

} // namespace corvane::net
