// libcurl is loaded on the first request instead of at start. It brings two dozen libraries with
// it (Kerberos, LDAP, SSH, GnuTLS, …) whose mapping and relocation cost each run about 25 ms, which
// a command that never talks to a server (status, fmt, validate, diff, …) has no use for.
//
// The functions below carry libcurl's own names, so http.cpp calls them as usual; the program is
// not linked against libcurl, and each one forwards to the library opened here.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace {

struct Libcurl {
  std::string error;  // empty once every function was found
  CURLcode (*global_init)(long);
  const char* (*easy_strerror)(CURLcode);
  CURL* (*easy_init)();
  void (*easy_cleanup)(CURL*);
  void (*easy_reset)(CURL*);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  CURLM* (*multi_init)();
  CURLMcode (*multi_cleanup)(CURLM*);
  CURLMcode (*multi_setopt)(CURLM*, CURLMoption, ...);
  CURLMcode (*multi_add_handle)(CURLM*, CURL*);
  CURLMcode (*multi_remove_handle)(CURLM*, CURL*);
  CURLMcode (*multi_perform)(CURLM*, int*);
  CURLMcode (*multi_poll)(CURLM*, curl_waitfd[], unsigned int, int, int*);
  CURLMsg* (*multi_info_read)(CURLM*, int*);
};

template <typename F>
bool find(void* handle, const char* name, F& slot, std::string& error) {
  slot = reinterpret_cast<F>(::dlsym(handle, name));
  if (!slot && error.empty()) error = std::string("libcurl has no ") + name;
  return slot != nullptr;
}

Libcurl load() {
  Libcurl lib{};
  // Never closed: its handles live until the process ends.
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    lib.error = std::string("libcurl could not be loaded: ") + (why ? why : "libcurl.so.4 not found");
    return lib;
  }
  std::string& e = lib.error;
  find(handle, "curl_global_init", lib.global_init, e);
  find(handle, "curl_easy_strerror", lib.easy_strerror, e);
  find(handle, "curl_easy_init", lib.easy_init, e);
  find(handle, "curl_easy_cleanup", lib.easy_cleanup, e);
  find(handle, "curl_easy_reset", lib.easy_reset, e);
  find(handle, "curl_easy_perform", lib.easy_perform, e);
  find(handle, "curl_easy_setopt", lib.easy_setopt, e);
  find(handle, "curl_easy_getinfo", lib.easy_getinfo, e);
  find(handle, "curl_slist_append", lib.slist_append, e);
  find(handle, "curl_slist_free_all", lib.slist_free_all, e);
  find(handle, "curl_multi_init", lib.multi_init, e);
  find(handle, "curl_multi_cleanup", lib.multi_cleanup, e);
  find(handle, "curl_multi_setopt", lib.multi_setopt, e);
  find(handle, "curl_multi_add_handle", lib.multi_add_handle, e);
  find(handle, "curl_multi_remove_handle", lib.multi_remove_handle, e);
  find(handle, "curl_multi_perform", lib.multi_perform, e);
  find(handle, "curl_multi_poll", lib.multi_poll, e);
  find(handle, "curl_multi_info_read", lib.multi_info_read, e);
  return lib;
}

const Libcurl& lib() {
  static const Libcurl loaded = load();
  return loaded;
}

// Every option of libcurl takes one argument, whose type the option's number range gives.
template <typename R, typename H, typename O>
R forward_option(R (*set)(H*, O, ...), H* handle, O option, va_list ap) {
  const long number = static_cast<long>(option);
  if (number < CURLOPTTYPE_OBJECTPOINT) return set(handle, option, va_arg(ap, long));
  if (number < CURLOPTTYPE_FUNCTIONPOINT) return set(handle, option, va_arg(ap, void*));
  if (number < CURLOPTTYPE_OFF_T) return set(handle, option, va_arg(ap, void (*)()));
  if (number < CURLOPTTYPE_BLOB) return set(handle, option, va_arg(ap, curl_off_t));
  return set(handle, option, va_arg(ap, void*));
}

// Why the library cannot be used, or none. HttpClient::create reports it through the failed
// curl_global_init and its curl_easy_strerror text.
const char* libcurl_load_error() {
  const Libcurl& l = lib();
  return l.error.empty() ? nullptr : l.error.c_str();
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) { return libcurl_load_error() ? CURLE_FAILED_INIT : lib().global_init(flags); }
const char* curl_easy_strerror(CURLcode code) {
  return libcurl_load_error() ? libcurl_load_error() : lib().easy_strerror(code);
}
CURL* curl_easy_init() { return libcurl_load_error() ? nullptr : lib().easy_init(); }
void curl_easy_cleanup(CURL* h) { lib().easy_cleanup(h); }
void curl_easy_reset(CURL* h) { lib().easy_reset(h); }
CURLcode curl_easy_perform(CURL* h) { return lib().easy_perform(h); }

CURLcode curl_easy_setopt(CURL* h, CURLoption option, ...) {
  va_list ap;
  va_start(ap, option);
  CURLcode rc = forward_option(lib().easy_setopt, h, option, ap);
  va_end(ap);
  return rc;
}

CURLcode curl_easy_getinfo(CURL* h, CURLINFO info, ...) {
  va_list ap;
  va_start(ap, info);
  void* out = va_arg(ap, void*);  // every query writes through one pointer
  va_end(ap);
  return lib().easy_getinfo(h, info, out);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) { return lib().slist_append(list, text); }
void curl_slist_free_all(curl_slist* list) { lib().slist_free_all(list); }

CURLM* curl_multi_init() { return libcurl_load_error() ? nullptr : lib().multi_init(); }
CURLMcode curl_multi_cleanup(CURLM* m) { return lib().multi_cleanup(m); }

CURLMcode curl_multi_setopt(CURLM* m, CURLMoption option, ...) {
  va_list ap;
  va_start(ap, option);
  CURLMcode rc = forward_option(lib().multi_setopt, m, option, ap);
  va_end(ap);
  return rc;
}

CURLMcode curl_multi_add_handle(CURLM* m, CURL* h) { return lib().multi_add_handle(m, h); }
CURLMcode curl_multi_remove_handle(CURLM* m, CURL* h) { return lib().multi_remove_handle(m, h); }
CURLMcode curl_multi_perform(CURLM* m, int* running) { return lib().multi_perform(m, running); }
CURLMcode curl_multi_poll(CURLM* m, curl_waitfd extra[], unsigned int count, int timeout_ms, int* ready) {
  return lib().multi_poll(m, extra, count, timeout_ms, ready);
}
CURLMsg* curl_multi_info_read(CURLM* m, int* left) { return lib().multi_info_read(m, left); }

}  // extern "C"
