// The other files of a draft that `workflow create` makes a workflow of: its other names inside
// the workflow folder (links to its file) and the untracked files there that hold its own `id`
// once the server answered (a copy, an editor's save under a name the draft had). Each is the
// same draft: it goes with it while it holds what was posted, so that none is left to be created
// a second time, and one that holds an edit stays, named.
//
// Calling sequence, after the POST's answer:
//   1. find_by_id()     with the draft as first read: takes the files that hold its id, and
//                       where the draft is under neither its name nor its file any more, makes
//                       the one of them that holds an edit (else what was posted) the draft.
//   2. look_up_names()  once the tracked file is stored, from the draft's name now.
//   3. remove_names(), then remove_id_files(): each through the judged removal; a failure is a
//                       warning, never an error.
#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/context.h"
#include "fsutil.h"
#include "instant.h"
#include "repo.h"
#include "store.h"

class OtherDraftFiles {
 public:
  OtherDraftFiles() = default;
  // `names`: the draft's other names inside the workflow folder, found before the request.
  explicit OtherDraftFiles(std::vector<std::filesystem::path> names) : names_(std::move(names)) {}

  // Where the lines go: status lines (`ctx.note`), the ones JSON carries too in `notes` as well.
  struct Said {
    const CommandContext& ctx;
    std::vector<std::string>& notes;
  };

  // The untracked files of the workflow folder that hold `id`, the draft and its names aside.
  // While `found` says the draft was removed, the one of them holding an edit, else one holding
  // what was posted, becomes the draft (`draft.path`), judged again into `found` and `now`.
  void find_by_id(const RepoContext& repo, std::string_view id, FileAsRead& draft, SinceRead& found,
                  std::optional<std::string>& now);
  // The draft's other names, found again at `draft_now`: a link made while the request was on its
  // way is one.
  void look_up_names(const RepoContext& repo, const std::filesystem::path& draft_now);
  // Each other name that still holds `made_from` goes, `tracked` (the new workflow's file) aside.
  void remove_names(const RepoContext& repo, const Said& said, const std::filesystem::path& tracked,
                    const std::string& made_from, Instant now);
  // Each file that holds the draft's id and what was posted (`posted`), or what the tracked file
  // took (`taken`), goes; `draft_now` and `tracked` aside.
  void remove_id_files(const RepoContext& repo, const Said& said, const std::filesystem::path& draft_now,
                       const std::filesystem::path& tracked, const std::string& posted,
                       const std::optional<std::string>& taken, Instant now);
  bool has_id_files() const { return !id_files_.empty(); }

 private:
  std::vector<std::filesystem::path> names_;
  std::vector<std::filesystem::path> id_files_;

  // What is said of a file: after its name (", another name of the draft"), before it when it
  // went ("Removed …: "), after it when it holds an edit (" … it is kept.").
  struct Words {
    std::string what, removed, kept;
  };
  // The one removal of another file of the draft, judged against `bytes`.
  static TextStatus remove_one(const RepoContext& repo, const std::filesystem::path& name, const std::string& bytes,
                               Instant now, JudgedRemoval& gone);
  static void report(const Said& said, const std::filesystem::path& name, const TextStatus& removed,
                     const JudgedRemoval& gone, const Words& words);
};
