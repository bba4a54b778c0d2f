// libcurl is opened at the first transfer instead of at start-up. It brings some twenty libraries
// with it (TLS, Kerberos, LDAP, SSH, IDN, ...), whose mapping and relocation took about a quarter of
// the loader's work for every command, most of which never download anything. The program is not
// linked with it: these definitions of the entry points it calls open the library once and forward
// to it. Without the library a transfer fails as libcurl's own failed initialisation would.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>

#include "core/utils/library_on_demand.hpp"

namespace {

const larkspindle::utils::LibraryOnDemand library{"libcurl.so.4"};

// Every option and information value the program passes is one word (a long, a curl_off_t, a
// pointer or a function pointer), so one variadic word is handed on as it came.
template <typename Fn, typename Handle, typename Key>
CURLcode forward_one_word(Fn* fn, Handle* handle, Key key, va_list args) {
  void* const word = va_arg(args, void*);
  return fn != nullptr ? fn(handle, key, word) : CURLE_FAILED_INIT;
}

}  // namespace

extern "C" {

LARKSPINDLE_FORWARD(CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
LARKSPINDLE_FORWARD(CURL*, curl_easy_init, (void), (), nullptr)

// curl.h declares these two with an enum before the "...". C++, unlike the C of libcurl's own
// definitions, counts an enum as promoted, which makes va_start on it formally undefined and clang
// warn; every ABI the program runs on passes the enum as the int it promotes to.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wvarargs"
CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  static auto* const fn = library.symbol<CURLcode(CURL*, CURLoption, ...)>("curl_easy_setopt");
  va_list args;
  va_start(args, option);
  const CURLcode code = forward_one_word(fn, curl, option, args);
  va_end(args);
  return code;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static auto* const fn = library.symbol<CURLcode(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
  va_list args;
  va_start(args, info);
  const CURLcode code = forward_one_word(fn, curl, info, args);
  va_end(args);
  return code;
}
#pragma GCC diagnostic pop

LARKSPINDLE_FORWARD(CURLcode, curl_easy_perform, (CURL * curl), (curl), CURLE_FAILED_INIT)
LARKSPINDLE_FORWARD(void, curl_easy_reset, (CURL * curl), (curl), )
LARKSPINDLE_FORWARD(void, curl_easy_cleanup, (CURL * curl), (curl), )
LARKSPINDLE_FORWARD(const char*, curl_easy_strerror, (CURLcode code), (code),
                    "libcurl (libcurl.so.4) could not be loaded")
LARKSPINDLE_FORWARD(CURLU*, curl_url, (void), (), nullptr)
LARKSPINDLE_FORWARD(void, curl_url_cleanup, (CURLU * url), (url), )
LARKSPINDLE_FORWARD(CURLUcode, curl_url_set, (CURLU * url, CURLUPart what, const char* part, unsigned int flags),
                    (url, what, part, flags), CURLUE_OUT_OF_MEMORY)
LARKSPINDLE_FORWARD(CURLUcode, curl_url_get, (CURLU * url, CURLUPart what, char** part, unsigned int flags),
                    (url, what, part, flags), CURLUE_OUT_OF_MEMORY)
LARKSPINDLE_FORWARD(void, curl_free, (void* p), (p), )

}  // extern "C"
