/*
 * Rewrites a kept local edit with the unsent members of its new base, by way of the reader and
 * `apply_local_edit`. A file that cannot be read, parsed or made canonical yields no outcome
 * rather than an error; only a bad base or a failed rewrite reaches the caller as one.
 */
#include "kept_edit.h"

#include <utility>

#include "canonical.h"
#include "payload.h"
#include "store.h"

namespace fs = std::filesystem;

Result<std::optional<EditOutcome>> align_kept_edit(const fs::path& file, const Json& base, const WriteRoom& room,
                                                   std::string_view scope) {
  const std::optional<EditOutcome> untouched;
  auto read = FileAsRead::read(file, scope);
  if (!read.ok()) return untouched;
  auto document = read->parse(scope);
  if (!document.ok() || !document->is_object()) return untouched;
  // The checks get a copy, so the comparison below still sees the document as it was read.
  if (Json shaped = *document; !check_workflow_shape(shaped, scope).ok() || !canonical_workflow(shaped).ok())
    return untouched;
  TRY(Json canonical_base, canonical_workflow(base));
  // Nothing is written when the members already agree; member order does not count.
  if (json_equal(with_unsent_members_of(*document, canonical_base), *document)) return untouched;
  SinceRead found = SinceRead::unchanged;
  TRY(EditOutcome outcome, apply_local_edit(*read, room, scope,
                                            [&](Json& doc) -> Status {
                                              doc = with_unsent_members_of(std::move(doc), canonical_base);
                                              return {};
                                            },
                                            found, /*keep_dropped=*/true));
  if (found != SinceRead::unchanged) return untouched;
  return std::optional<EditOutcome>(std::move(outcome));
}
