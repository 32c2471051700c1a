/*
 * Tracks and clears away the other files of a draft after its workflow has been created. Two lists
 * carry the state between calls: names linked to the draft's file, and files found by their id.
 * The search by id leaves out paths already in the first list, so the name list must be filled as
 * far as it can be beforehand. Both removal passes share one judged removal and one report, and
 * differ in the bytes they compare with and the words they use.
 */
#include "cmd/other_draft_files.h"

#include <algorithm>
#include <cstddef>

#include "workflow_write.h"

namespace fs = std::filesystem;

void OtherDraftFiles::find_by_id(const RepoContext& repo, std::string_view id, FileAsRead& draft, SinceRead& found,
                                 std::optional<std::string>& now) {
  id_files_ = untracked_files_holding_id(repo, id, draft.path);
  // Paths already known as names are dropped, so that one file is not handled by both removal
  // passes.
  std::erase_if(id_files_, [&](const fs::path& f) {
    return std::any_of(names_.begin(), names_.end(), [&](const fs::path& n) { return same_resolved_path(n, f); });
  });
  // A draft still under its name or file is the one judged; the others only go.
  if (found != SinceRead::removed) return;
  // An edit is what the tracked file is to take; else any name that still holds the draft.
  std::optional<std::size_t> pick;
  // An edited file ends the search at once, while the first unchanged one is only remembered. For
  // unchanged, saved the second is picked; for unchanged, unchanged the first.
  for (std::size_t i = 0; i < id_files_.size(); ++i) {
    // Pairs the candidate's path with the bytes first read from the draft, so the verdict is about
    // that file against the original content.
    const SinceRead judged = FileAsRead{id_files_[i], draft.bytes}.judge();
    if (judged == SinceRead::saved) {
      pick = i;
      break;
    }
    if (judged == SinceRead::unchanged && !pick) pick = i;
  }
  if (!pick) return;
  // The chosen file becomes the draft and must leave the list, or it would count as another file
  // of it. The path is moved out first, as erasing shifts the entries.
  draft.path = std::move(id_files_[*pick]);
  id_files_.erase(id_files_.begin() + static_cast<std::ptrdiff_t>(*pick));
  // Clears what an earlier judgement left before the new draft is judged into it.
  now.reset();
  found = draft.judge(&now);
}

void OtherDraftFiles::look_up_names(const RepoContext& repo, const fs::path& draft_now) {
  const std::optional<FileIdentity> linked = identity_if_linked(draft_now);
  // Without a link identity there are no further names to look for, and the names known from
  // before stay.
  if (!linked) return;
  for (auto& name : names_inside(repo, *linked, draft_now)) {
    const bool known =
        std::any_of(names_.begin(), names_.end(), [&](const fs::path& n) { return same_resolved_path(n, name); });
    if (!known) names_.push_back(std::move(name));
  }
}

void OtherDraftFiles::remove_names(const RepoContext& repo, const Said& said, const fs::path& tracked,
                                   const std::string& made_from, Instant now) {
  for (const auto& name : names_) {
    // The new workflow's own file may be among the names and must survive.
    if (same_resolved_path(name, tracked)) continue;
    JudgedRemoval gone;
    auto removed = remove_one(repo, name, made_from, now, gone);
    report(said, name, removed, gone,
           {", another name of the draft", "Removed another name of the draft: ",
            " changed while it was created: it is kept."});
  }
}

void OtherDraftFiles::remove_id_files(const RepoContext& repo, const Said& said, const fs::path& draft_now,
                                      const fs::path& tracked, const std::string& posted,
                                      const std::optional<std::string>& taken, Instant now) {
  for (const auto& name : id_files_) {
    if (same_resolved_path(name, draft_now) || same_resolved_path(name, tracked)) continue;
    JudgedRemoval gone;
    auto removed = remove_one(repo, name, posted, now, gone);
    // No outcome set means the file was left in place because it did not hold `posted`. It gets a
    // second try against `taken` when that differs: with posted A and taken B, a file holding B
    // goes now, and one holding C stays and is reported.
    if (removed && !gone.removed && !gone.absent && !gone.kept && !gone.stray && taken && *taken != posted) {
      gone = {};
      removed = remove_one(repo, name, *taken, now, gone);
    }
    report(said, name, removed, gone,
           {", which holds the draft's id", "Removed another file of the draft: ",
            " holds the draft's id but not what was posted: it is kept."});
  }
}

TextStatus OtherDraftFiles::remove_one(const RepoContext& repo, const fs::path& name, const std::string& bytes,
                                       Instant now, JudgedRemoval& gone) {
  return remove_judged_file(name, bytes, DisplacedHome{backup_name(backup_folder(repo), name.filename().native(), now)},
                            gone);
}

void OtherDraftFiles::report(const Said& said, const fs::path& name, const TextStatus& removed,
                             const JudgedRemoval& gone, const Words& words) {
  // On an error the outcome flags are not consulted; the warning is all that is said, and the
  // caller's loop goes on to the next file.
  if (!removed) {
    said.ctx.note("Warning: failed to remove " + path_text(name) + words.what + ": " + removed.error());
    return;
  }
  for (const auto* kept : {&gone.kept, &gone.stray})
    if (*kept) said.ctx.note("Warning: " + path_text(name) + words.what + ", is kept at " + path_text(**kept) + ".");
  if (gone.removed) {
    said.ctx.note(words.removed + path_text(name));
  } else if (!gone.absent && !gone.kept && !gone.stray) {
    // Reached when the file still stands under its own name. The line is shown first and then
    // moved into the notes; a file already absent is passed over silently.
    std::string line = path_text(name) + words.kept;
    said.ctx.note(line);
    said.notes.push_back(std::move(line));
  }
}
