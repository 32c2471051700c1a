// Credential references of a node, and moving an inline request header into a credential.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "edit.h"
#include "result.h"

// Stores {id, name} under `credentials.{type}` of the node (display name, else id). Without a
// name, the name of the reference it replaces is kept when it is a text.
Result<EditOutcome> set_node_credential(const EditTarget& path, std::string_view node,
                                        std::string_view credential_type, std::string_view credential_id,
                                        const std::optional<std::string>& credential_name);

// The value of the node's first inline header named `header` (exact case), read from the file as
// it stands; nothing is written. Two such headers with different values are refused, since only
// one of them could move into the credential. The value is a secret: no error carries it.
Result<std::string> find_inline_header_value(const std::filesystem::path& path, std::string_view node,
                                             std::string_view header);
// The same of a document already read.
Result<std::string> find_inline_header_value(const Json& document, std::string_view node, std::string_view header);
// Whether the node refers to that credential under `credentials.{type}`.
bool node_uses_credential(const Json& document, std::string_view node, std::string_view credential_type,
                          std::string_view credential_id);

// The node authenticates through the credential: `authentication` and `genericAuthType` set,
// every header of that name removed (with the last one `headerParameters` itself, and
// `sendHeaders` turns false), and the reference stored under `credentials.{type}`. The edit is
// made to the bytes read before the request, and written only over a file that still holds them
// (`found`, as apply_local_edit of a FileAsRead).
Result<EditOutcome> apply_extracted_secret(const FileAsRead& as_read, std::string_view node, std::string_view header,
                                           std::string_view credential_type, std::string_view credential_id,
                                           const std::optional<std::string>& credential_name, const WriteRoom& room,
                                           SinceRead& found);
