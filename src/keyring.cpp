// The system credential store through libsecret. Each entry is one item per server with the
// attributes service=wflo and account=<entry name>, plus base_url when the secret is bound to a
// server.
#include <libsecret/secret.h>

#include <string>
#include <vector>

#include "keyring_libsecret.h"
#include "secrets.h"

namespace {

const SecretSchema* wflo_schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = "org.wflo.Secret";
    // Items written by other tools (secret-tool) carry no schema name; match on attributes.
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    s.attributes[2] = {"base_url", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return s;
  }();
  return &schema;
}

constexpr const char* kLocked = "the keyring is locked";

// The cause of a failed D-Bus or Secret Service call, in words a user can act on.
std::string describe(GError* error) {
  std::string message = error && error->message ? error->message : "unknown error";
  std::string text;
  if (error && error->domain == G_IO_ERROR)
    text = "no D-Bus session bus is reachable (" + message + ")";
  else if (error && error->domain == G_DBUS_ERROR &&
           (error->code == G_DBUS_ERROR_SERVICE_UNKNOWN || error->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    text = "no Secret Service is running on the session bus (" + message + ")";
  else if (error && error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED)
    text = kLocked;
  else
    text = message;
  if (error) g_error_free(error);
  return text;
}

struct Service {
  SecretService* ptr = nullptr;
  ~Service() {
    if (ptr) g_object_unref(ptr);
  }
};

struct ItemList {
  GList* items = nullptr;
  ~ItemList() { g_list_free_full(items, g_object_unref); }
};

struct Attributes {
  GHashTable* table = g_hash_table_new(g_str_hash, g_str_equal);
  ~Attributes() { g_hash_table_unref(table); }
};

TextStatus connect(Service& svc) {
  if (const char* why = libsecret_load_error()) return fail(why);
  GError* error = nullptr;
  svc.ptr = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &error);
  if (!svc.ptr) return fail(describe(error));
  return {};
}

// Every item of the entry, locked ones included, so that a locked keyring is never mistaken
// for a missing entry.
TextStatus search(Service& svc, const std::string& entry, ItemList& out) {
  Attributes attrs;
  g_hash_table_insert(attrs.table, const_cast<char*>("service"), const_cast<char*>("wflo"));
  g_hash_table_insert(attrs.table, const_cast<char*>("account"), const_cast<char*>(entry.c_str()));
  GError* error = nullptr;
  out.items = secret_service_search_sync(svc.ptr, wflo_schema(), attrs.table, SECRET_SEARCH_ALL, nullptr, &error);
  if (error) return fail(describe(error));
  return {};
}

std::optional<std::string> attribute_of(SecretItem* item, const char* name) {
  GHashTable* attrs = secret_item_get_attributes(item);
  std::optional<std::string> out;
  if (attrs) {
    auto* v = static_cast<const char*>(g_hash_table_lookup(attrs, name));
    if (v) out = v;
    g_hash_table_unref(attrs);
  }
  return out;
}

// The entry's items and the base URL each was stored for, in one order.
struct EntryItems {
  std::vector<SecretItem*> items;
  StoredFor stored_for;
};

EntryItems entry_items(const ItemList& list) {
  EntryItems out;
  for (GList* l = list.items; l; l = l->next) {
    auto* item = static_cast<SecretItem*>(l->data);
    out.items.push_back(item);
    out.stored_for.push_back(attribute_of(item, "base_url"));
  }
  return out;
}

class LibsecretStore : public SecretStore {
 public:
  ReadResult read(const std::string& entry, const std::optional<std::string>& base_url) override {
    Service svc;
    CHECK_OK(connect(svc));
    ItemList list;
    CHECK_OK(search(svc, entry, list));
    EntryItems found = entry_items(list);
    auto taken = item_for_lookup(found.stored_for, base_url);
    if (!taken) return std::optional<StoredSecret>();
    SecretItem* item = found.items[*taken];
    if (secret_item_get_locked(item)) return fail(kLocked);
    GError* error = nullptr;
    if (!secret_item_load_secret_sync(item, nullptr, &error)) return fail(describe(error));
    StoredSecret out{"", found.stored_for[*taken]};
    if (SecretValue* value = secret_item_get_secret(item)) {
      const char* text = secret_value_get_text(value);
      out.secret = text ? text : "";
      secret_value_unref(value);
    }
    return std::optional<StoredSecret>(std::move(out));
  }

  TextStatus write(const std::string& entry, const std::string& secret,
                   const std::optional<std::string>& base_url) override {
    Service svc;
    CHECK_OK(connect(svc));
    GError* error = nullptr;
    SecretCollection* collection =
        secret_collection_for_alias_sync(svc.ptr, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    if (!collection) return fail(error ? describe(error) : std::string("the keyring has no default collection"));
    bool locked = secret_collection_get_locked(collection);
    TextStatus result = locked ? TextStatus(fail(kLocked)) : create_then_prune(svc, collection, entry, secret, base_url);
    g_object_unref(collection);
    return result;
  }

  TextStatus remove(const std::string& entry, const std::optional<std::string>& base_url) override {
    Service svc;
    CHECK_OK(connect(svc));
    ItemList list;
    CHECK_OK(search(svc, entry, list));
    // Any locked item of the entry makes the removal fail: a locked keyring never reads as done.
    for (GList* l = list.items; l; l = l->next)
      if (secret_item_get_locked(static_cast<SecretItem*>(l->data))) return fail(kLocked);
    EntryItems found = entry_items(list);
    for (std::size_t i : items_to_remove(found.stored_for, base_url)) {
      GError* error = nullptr;
      if (!secret_item_delete_sync(found.items[i], nullptr, &error)) return fail(describe(error));
    }
    return {};
  }

 private:
  // The new item is written first and the older ones kept for the same server (any spelling of
  // its URL) go afterwards, so a failed write never loses the secret that was there. Items kept
  // for other servers stay: each belongs to the repository that configures its URL. The
  // service's own replacing is not asked for: it takes every item whose attributes include the
  // new one's, so an item without a base URL would replace every server's.
  static TextStatus create_then_prune(Service& svc, SecretCollection* collection, const std::string& entry,
                                      const std::string& secret, const std::optional<std::string>& base_url) {
    Attributes attrs;
    g_hash_table_insert(attrs.table, const_cast<char*>("service"), const_cast<char*>("wflo"));
    g_hash_table_insert(attrs.table, const_cast<char*>("account"), const_cast<char*>(entry.c_str()));
    if (base_url) g_hash_table_insert(attrs.table, const_cast<char*>("base_url"), const_cast<char*>(base_url->c_str()));
    SecretValue* value = secret_value_new(secret.c_str(), static_cast<gssize>(secret.size()), "text/plain");
    std::string label = "wflo " + entry;
    GError* error = nullptr;
    SecretItem* created = secret_item_create_sync(collection, wflo_schema(), attrs.table, label.c_str(), value,
                                                  SECRET_ITEM_CREATE_NONE, nullptr, &error);
    secret_value_unref(value);
    if (!created) return fail(describe(error));
    std::string created_path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(created));
    g_object_unref(created);
    ItemList list;
    CHECK_OK(search(svc, entry, list));
    EntryItems found = entry_items(list);
    for (std::size_t i = 0; i < found.items.size(); ++i) {
      SecretItem* item = found.items[i];
      if (!stored_for_same_url(found.stored_for[i], base_url)) continue;
      if (created_path == g_dbus_proxy_get_object_path(G_DBUS_PROXY(item))) continue;
      GError* del_error = nullptr;
      if (!secret_item_delete_sync(item, nullptr, &del_error)) return fail(describe(del_error));
    }
    return {};
  }
};

}  // namespace

std::unique_ptr<SecretStore> make_system_secret_store() { return std::make_unique<LibsecretStore>(); }
