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

// Where a use of the library starts: each answers `failed` when the library could not be loaded,
// and the first of them opens it. Return type, name, parameters, arguments to pass on, `failed`.
#define WFLO_LIBCURL_ENTRIES(X)                                                           \
  X(CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)                 \
  X(const char*, curl_easy_strerror, (CURLcode code), (code), libcurl_load_error())       \
  X(CURL*, curl_easy_init, (void), (), nullptr)                                           \
  X(CURLM*, curl_multi_init, (void), (), nullptr)

// The rest take a handle an entry gave, so the library is there.
#define WFLO_LIBCURL_FUNCTIONS(X)                                                                      \
  X(void, curl_easy_cleanup, (CURL* h), (h))                                                           \
  X(void, curl_easy_reset, (CURL* h), (h))                                                             \
  X(CURLcode, curl_easy_perform, (CURL* h), (h))                                                       \
  X(curl_slist*, curl_slist_append, (curl_slist* list, const char* text), (list, text))               \
  X(void, curl_slist_free_all, (curl_slist* list), (list))                                             \
  X(CURLMcode, curl_multi_cleanup, (CURLM* m), (m))                                                    \
  X(CURLMcode, curl_multi_add_handle, (CURLM* m, CURL* h), (m, h))                                     \
  X(CURLMcode, curl_multi_remove_handle, (CURLM* m, CURL* h), (m, h))                                  \
  X(CURLMcode, curl_multi_perform, (CURLM* m, int* running), (m, running))                             \
  X(CURLMcode, curl_multi_poll, (CURLM* m, curl_waitfd extra[], unsigned int count, int timeout_ms,    \
                                 int* ready),                                                          \
    (m, extra, count, timeout_ms, ready))                                                              \
  X(CURLMsg*, curl_multi_info_read, (CURLM* m, int* left), (m, left))

// Those that take one more argument of the option's type: return type, name, handle, option.
#define WFLO_LIBCURL_OPTIONS(X)                      \
  X(CURLcode, curl_easy_setopt, CURL, CURLoption)    \
  X(CURLcode, curl_easy_getinfo, CURL, CURLINFO)     \
  X(CURLMcode, curl_multi_setopt, CURLM, CURLMoption)

namespace {

struct Libcurl {
  std::string error;  // empty once every function was found
#define WFLO_SLOT(ret, name, params, ...) ret(*name) params = nullptr;
  WFLO_LIBCURL_ENTRIES(WFLO_SLOT)
  WFLO_LIBCURL_FUNCTIONS(WFLO_SLOT)
#undef WFLO_SLOT
#define WFLO_SLOT(ret, name, H, O) ret (*name)(H*, O, ...) = nullptr;
  WFLO_LIBCURL_OPTIONS(WFLO_SLOT)
#undef WFLO_SLOT
};

Libcurl load() {
  Libcurl lib;
  // Never closed: its handles live until the process ends.
  void* handle = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    lib.error = std::string("libcurl could not be loaded: ") + (why ? why : "libcurl.so.4 not found");
    return lib;
  }
#define WFLO_FIND(ret, name, params, ...)                                 \
  lib.name = reinterpret_cast<ret(*) params>(::dlsym(handle, #name));     \
  if (!lib.name && lib.error.empty()) lib.error = "libcurl has no " #name;
  WFLO_LIBCURL_ENTRIES(WFLO_FIND)
  WFLO_LIBCURL_FUNCTIONS(WFLO_FIND)
#undef WFLO_FIND
#define WFLO_FIND(ret, name, H, O)                                           \
  lib.name = reinterpret_cast<ret (*)(H*, O, ...)>(::dlsym(handle, #name));  \
  if (!lib.name && lib.error.empty()) lib.error = "libcurl has no " #name;
  WFLO_LIBCURL_OPTIONS(WFLO_FIND)
#undef WFLO_FIND
  return lib;
}

const Libcurl& lib() {
  static const Libcurl loaded = load();
  return loaded;
}

// Why the library cannot be used, or none. HttpClient::create reports it through the failed
// curl_global_init and its curl_easy_strerror text.
const char* libcurl_load_error() {
  const Libcurl& l = lib();
  return l.error.empty() ? nullptr : l.error.c_str();
}

// Every option of libcurl takes one argument, whose type the option's number range gives. The
// information queries all number from 0x100000, past every option range: they take the pointer.
template <typename R, typename H, typename O>
R forward_option(R (*set)(H*, O, ...), H* handle, O option, va_list ap) {
  const long number = static_cast<long>(option);
  if (number < CURLOPTTYPE_OBJECTPOINT) return set(handle, option, va_arg(ap, long));
  if (number < CURLOPTTYPE_FUNCTIONPOINT) return set(handle, option, va_arg(ap, void*));
  if (number < CURLOPTTYPE_OFF_T) return set(handle, option, va_arg(ap, void (*)()));
  if (number < CURLOPTTYPE_BLOB) return set(handle, option, va_arg(ap, curl_off_t));
  return set(handle, option, va_arg(ap, void*));
}

}  // namespace

// Hidden, so that these names never reach the dynamic symbol table, whatever the link flags: there
// they would stand in front of the opened library's own, and its calls of itself come back here.
#define WFLO_HIDDEN __attribute__((visibility("hidden")))

extern "C" {

#define WFLO_ENTRY(ret, name, params, args, failed) \
  WFLO_HIDDEN ret name params { return libcurl_load_error() ? failed : lib().name args; }
WFLO_LIBCURL_ENTRIES(WFLO_ENTRY)
#undef WFLO_ENTRY

#define WFLO_FORWARD(ret, name, params, args) \
  WFLO_HIDDEN ret name params { return lib().name args; }
WFLO_LIBCURL_FUNCTIONS(WFLO_FORWARD)
#undef WFLO_FORWARD

#define WFLO_FORWARD(ret, name, H, O)                       \
  WFLO_HIDDEN ret name(H* handle, O option, ...) {          \
    va_list ap;                                             \
    va_start(ap, option);                                   \
    ret rc = forward_option(lib().name, handle, option, ap); \
    va_end(ap);                                             \
    return rc;                                              \
  }
WFLO_LIBCURL_OPTIONS(WFLO_FORWARD)
#undef WFLO_FORWARD

}  // extern "C"

#undef WFLO_HIDDEN
