// The statically linked libcurl, behind the same table as the loaded one elsewhere.
#include "net/curl_api.h"

namespace corvane::net {

namespace {

// Holds the addresses of the linked functions, so both accessors return the table with no loading
// step and no failure path. The initializers are positional and must follow the member order of
// CurlApi: a swap of two functions with the same signature would still compile.
const CurlApi table{
    &::curl_global_init,
    &::curl_version_info,
    &::curl_free,
    &::curl_easy_init,
    &::curl_easy_cleanup,
    &::curl_easy_setopt,
    &::curl_easy_getinfo,
    &::curl_easy_strerror,
    &::curl_slist_append,
    &::curl_slist_free_all,
    &::curl_multi_init,
    &::curl_multi_cleanup,
    &::curl_multi_setopt,
    &::curl_multi_add_handle,
    &::curl_multi_remove_handle,
    &::curl_multi_perform,
    &::curl_multi_poll,
    &::curl_multi_wakeup,
    &::curl_multi_info_read,
    &::curl_url,
    &::curl_url_cleanup,
    &::curl_url_get,
    &::curl_url_set,
    &::curl_url_strerror,
};

} // namespace

std::expected<const CurlApi *, std::string> curl_api() { return &table; }

const CurlApi &loaded_curl_api() { return table; }

} // namespace corvane::net
