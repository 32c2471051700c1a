// libsecret is opened when the credential store is first used instead of at start: with GLib and
// GIO it brings a dozen libraries whose mapping, relocation and type set-up cost each run about
// 6 ms, which the commands that find their token in the environment, or need none, never repay.
//
// The functions below carry the libraries' own names (in parentheses, so that no macro of the
// headers rewrites them), so keyring.cpp calls them as usual; the program is not linked against
// libsecret, and each one forwards to the library opened here.
#include "keyring_libsecret.h"

#include <dlfcn.h>
#include <libsecret/secret.h>

#include <string>

#include "process.h"

// Each function keyring.cpp reaches, directly or through a header macro: return type, name,
// parameters, and the arguments to pass on.
#define WFLO_LIBSECRET_FUNCTIONS(X)                                                                      \
  X(SecretService*, secret_service_get_sync, (SecretServiceFlags f, GCancellable* c, GError** e), (f, c, e)) \
  X(GList*, secret_service_search_sync,                                                                  \
    (SecretService* s, const SecretSchema* schema, GHashTable* a, SecretSearchFlags f, GCancellable* c,  \
     GError** e),                                                                                        \
    (s, schema, a, f, c, e))                                                                             \
  X(SecretCollection*, secret_collection_for_alias_sync,                                                 \
    (SecretService* s, const gchar* alias, SecretCollectionFlags f, GCancellable* c, GError** e),        \
    (s, alias, f, c, e))                                                                                 \
  X(gboolean, secret_collection_get_locked, (SecretCollection* c), (c))                                  \
  X(GQuark, secret_error_get_quark, (void), ())                                                          \
  X(SecretItem*, secret_item_create_sync,                                                                \
    (SecretCollection* col, const SecretSchema* schema, GHashTable* a, const gchar* label,               \
     SecretValue* v, SecretItemCreateFlags f, GCancellable* c, GError** e),                              \
    (col, schema, a, label, v, f, c, e))                                                                 \
  X(gboolean, secret_item_delete_sync, (SecretItem* i, GCancellable* c, GError** e), (i, c, e))          \
  X(GHashTable*, secret_item_get_attributes, (SecretItem* i), (i))                                       \
  X(gboolean, secret_item_get_locked, (SecretItem* i), (i))                                              \
  X(SecretValue*, secret_item_get_secret, (SecretItem* i), (i))                                          \
  X(gboolean, secret_item_load_secret_sync, (SecretItem* i, GCancellable* c, GError** e), (i, c, e))     \
  X(const gchar*, secret_value_get_text, (SecretValue* v), (v))                                          \
  X(SecretValue*, secret_value_new, (const gchar* s, gssize n, const gchar* type), (s, n, type))         \
  X(void, secret_value_unref, (gpointer v), (v))                                                         \
  X(GQuark, g_dbus_error_quark, (void), ())                                                              \
  X(GQuark, g_io_error_quark, (void), ())                                                                \
  X(const gchar*, g_dbus_proxy_get_object_path, (GDBusProxy* p), (p))                                    \
  X(GType, g_dbus_proxy_get_type, (void), ())                                                            \
  X(GTypeInstance*, g_type_check_instance_cast, (GTypeInstance* i, GType t), (i, t))                     \
  X(void, g_error_free, (GError* e), (e))                                                                \
  X(GHashTable*, g_hash_table_new, (GHashFunc h, GEqualFunc eq), (h, eq))                                \
  X(gboolean, g_hash_table_insert, (GHashTable* t, gpointer k, gpointer v), (t, k, v))                   \
  X(gpointer, g_hash_table_lookup, (GHashTable* t, gconstpointer k), (t, k))                             \
  X(void, g_hash_table_unref, (GHashTable* t), (t))                                                      \
  X(void, g_list_free_full, (GList* l, GDestroyNotify free), (l, free))                                  \
  X(void, g_object_unref, (gpointer o), (o))                                                             \
  X(gboolean, g_str_equal, (gconstpointer a, gconstpointer b), (a, b))                                   \
  X(guint, g_str_hash, (gconstpointer v), (v))

namespace {

struct Libsecret {
  std::string error;  // empty once every function was found
#define WFLO_SLOT(ret, name, params, args) ret(*name) params = nullptr;
  WFLO_LIBSECRET_FUNCTIONS(WFLO_SLOT)
#undef WFLO_SLOT
};

Libsecret load() {
  Libsecret lib;
  // GLib may start dbus-launch to find the session bus; its end must be seen too.
  default_child_signal();
  // Never closed: GLib keeps its types and threads for the life of the process.
  void* handle = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    lib.error = std::string("libsecret could not be loaded: ") + (why ? why : "libsecret-1.so.0 not found");
    return lib;
  }
  // GLib's functions are found through libsecret's own dependencies.
#define WFLO_FIND(ret, name, params, args)                                     \
  lib.name = reinterpret_cast<ret(*) params>(::dlsym(handle, #name));          \
  if (!lib.name && lib.error.empty()) lib.error = "libsecret has no " #name;
  WFLO_LIBSECRET_FUNCTIONS(WFLO_FIND)
#undef WFLO_FIND
  return lib;
}

const Libsecret& lib() {
  static const Libsecret loaded = load();
  return loaded;
}

}  // namespace

const char* libsecret_load_error() {
  const Libsecret& l = lib();
  return l.error.empty() ? nullptr : l.error.c_str();
}

// Hidden, so that these names never reach the dynamic symbol table, whatever the link flags:
// there they would stand in front of GLib's own, and GLib's start-up, run while the library is
// being opened, would call back into the half-done opening.
extern "C" {
#define WFLO_FORWARD(ret, name, params, args) \
  __attribute__((visibility("hidden"))) ret(name) params { return (lib().name) args; }
WFLO_LIBSECRET_FUNCTIONS(WFLO_FORWARD)
#undef WFLO_FORWARD
}
