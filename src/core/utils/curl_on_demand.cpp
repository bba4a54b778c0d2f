// libcurl is opened at the first transfer instead of at start-up. It brings some twenty libraries
// with it (TLS, Kerberos, LDAP, SSH, IDN, ...), whose mapping and relocation took about a quarter of
// the loader's work for every command, most of which never download anything. The program is not
// linked with it: these definitions of the entry points it calls open the library once and forward
// to it. Without the library a transfer fails as libcurl's own failed initialisation would.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

void* curl_library() {
  // Never closed: handles made by the library live as long as their owners.
  static void* const handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  return handle;
}

// The library's own definition of `name`, typed as the declaration `Fn`; null without the library.
template <typename Fn>
Fn* real(const char* name) {
  void* handle = curl_library();
  return handle != nullptr ? reinterpret_cast<Fn*>(dlsym(handle, name)) : nullptr;
}

// Every option and information value the program passes is one word (a long, a curl_off_t, a
// pointer or a function pointer), so one variadic word is handed on as it came.
template <typename Fn, typename Handle, typename Key>
CURLcode forward_one_word(Fn* fn, Handle* handle, Key key, va_list args) {
  void* const word = va_arg(args, void*);
  return fn != nullptr ? fn(handle, key, word) : CURLE_FAILED_INIT;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  static auto* const fn = real<decltype(curl_global_init)>("curl_global_init");
  return fn != nullptr ? fn(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  static auto* const fn = real<decltype(curl_easy_init)>("curl_easy_init");
  return fn != nullptr ? fn() : nullptr;
}

CURLcode curl_easy_setopt(CURL* curl, CURLoption option, ...) {
  static auto* const fn = real<CURLcode(CURL*, CURLoption, ...)>("curl_easy_setopt");
  va_list args;
  va_start(args, option);
  const CURLcode code = forward_one_word(fn, curl, option, args);
  va_end(args);
  return code;
}

CURLcode curl_easy_getinfo(CURL* curl, CURLINFO info, ...) {
  static auto* const fn = real<CURLcode(CURL*, CURLINFO, ...)>("curl_easy_getinfo");
  va_list args;
  va_start(args, info);
  const CURLcode code = forward_one_word(fn, curl, info, args);
  va_end(args);
  return code;
}

CURLcode curl_easy_perform(CURL* curl) {
  static auto* const fn = real<decltype(curl_easy_perform)>("curl_easy_perform");
  return fn != nullptr ? fn(curl) : CURLE_FAILED_INIT;
}

void curl_easy_reset(CURL* curl) {
  static auto* const fn = real<decltype(curl_easy_reset)>("curl_easy_reset");
  if (fn != nullptr) fn(curl);
}

void curl_easy_cleanup(CURL* curl) {
  static auto* const fn = real<decltype(curl_easy_cleanup)>("curl_easy_cleanup");
  if (fn != nullptr) fn(curl);
}

const char* curl_easy_strerror(CURLcode code) {
  static auto* const fn = real<decltype(curl_easy_strerror)>("curl_easy_strerror");
  return fn != nullptr ? fn(code) : "libcurl (libcurl.so.4) could not be loaded";
}

CURLU* curl_url(void) {
  static auto* const fn = real<decltype(curl_url)>("curl_url");
  return fn != nullptr ? fn() : nullptr;
}

void curl_url_cleanup(CURLU* url) {
  static auto* const fn = real<decltype(curl_url_cleanup)>("curl_url_cleanup");
  if (fn != nullptr) fn(url);
}

CURLUcode curl_url_set(CURLU* url, CURLUPart what, const char* part, unsigned int flags) {
  static auto* const fn = real<decltype(curl_url_set)>("curl_url_set");
  return fn != nullptr ? fn(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* url, CURLUPart what, char** part, unsigned int flags) {
  static auto* const fn = real<decltype(curl_url_get)>("curl_url_get");
  return fn != nullptr ? fn(url, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void* p) {
  static auto* const fn = real<decltype(curl_free)>("curl_free");
  if (fn != nullptr) fn(p);
}

}  // extern "C"
