/*
 * Reports files whose dropped members survive only in a backup, as lines on standard error or as
 * JSON items, both worded by dropped_members_note.
 */
#include "cmd/dropped_kept.h"

#include <string>

#include "canonical.h"
#include "fsutil.h"

void say_dropped_kept(const CommandContext& ctx, const std::vector<DroppedKept>& kept) {
  if (ctx.json) return;
  for (const auto& k : kept) ctx.err(dropped_members_note(k.members, path_text(k.file), path_text(k.backup)));
}

void add_dropped_kept(Json& items, std::string_view id, const std::vector<DroppedKept>& kept) {
  for (const auto& k : kept) {
    // The line's first sentence, as a reason reads: "dropped `a` from {path}: …".
    std::string reason = dropped_members_note(k.members, path_text(k.file));
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '.')) reason.pop_back();
    // Lowers the sentence's capital; the stripping above may leave nothing, hence the check before
    // indexing.
    if (!reason.empty()) reason[0] = 'd';
    items.push_back(Json{{"id", std::string(id)}, {"file", path_text(k.backup)}, {"reason", std::move(reason)}});
  }
}

void add_dropped_kept_member(Json& data, std::string_view id, const std::vector<DroppedKept>& kept) {
  if (kept.empty()) return;
  // Created only when absent, so items added earlier stay.
  if (!data.contains("kept")) data["kept"] = Json::array();
  add_dropped_kept(data["kept"], id, kept);
}
