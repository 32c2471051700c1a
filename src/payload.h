// The bodies that push and workflow creation send, and the comparisons that decide whether a
// local change can be sent at all. The public API accepts only part of a workflow file and keeps
// some settings that only the editor can change.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json.h"
#include "result.h"

struct RemotePayload {
  Json payload;                                // canonical request body
  std::vector<std::string> stripped_settings;  // editor-only settings removed, sorted
};

// The five settings every body carries unless the file sets them.
Json default_workflow_settings();

// The members of a push body, in the order `push --verify` compares them.
inline constexpr const char* kPushedSections[] = {"name", "nodes", "connections", "settings"};
// Settings the public API cannot change; a body never carries them.
inline constexpr const char* kEditorOnlySettings[] = {"binaryMode", "timeSavedMode"};

// The PUT body built from a workflow document as read from its file: exactly `name`,
// `settings`, `nodes` and `connections`.
Result<RemotePayload> prepare_push_payload(const Json& document);
// The PUT body of a remote node edit, from the fetched and changed workflow: `name`, `nodes`,
// `connections` and `settings` as fetched, less the editor-only settings.
Result<RemotePayload> remote_update_payload(const Json& workflow);
// Validates the file's text as read from `path` (errors refuse it, warnings do not) and builds
// the create body from it.
Result<RemotePayload> prepare_create_payload(const std::filesystem::path& path, std::string_view text);
// The POST body from an already validated workflow document: `name`, `settings`, `nodes` and
// `connections`; `id`, `active` and `tags` are read-only for the service.
Result<RemotePayload> build_create_payload(const Json& document);

// `settings` becomes an object that holds every default; present keys keep their values.
Status ensure_workflow_settings(Json& object);
// Webhook paths lose their surrounding slashes, gain a `webhookId`, and `typeVersion` is at
// least 2. Nodes before a faulty one may already be changed; callers discard the document.
Status normalize_webhook_nodes(Json& object);
std::vector<std::string> strip_editor_only_settings(Json& object);

// `document` with every top-level member that push does not send (all but kPushedSections:
// `id`, `active`, `tags`, …) as `base` has it, or without it where `base` has none: a kept local
// edit whose base moved then reads as a change push can send.
Json with_unsent_members_of(Json document, const Json& base);

// Top-level members that differ and that push does not send (`active`, `tags`).
std::vector<std::string> unsupported_field_changes(const Json& local, const Json& remote);
std::vector<std::string> changed_editor_only_settings(const Json& local, const Json& remote);
// Pushed sections in which the re-fetched workflow differs from what was sent; settings the
// server added on its own do not count.
std::vector<std::string> verify_drift_sections(const Json& sent, const Json& refetched);

std::optional<std::string> omitted_settings_note(const std::vector<std::string>& names, bool for_push);
