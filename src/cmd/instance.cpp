// Opening the selected instance's client and turning command-line names into files.
#include <algorithm>
#include <system_error>

#include "cmd/instance.h"
#include "cmd/edit_helpers.h"
#include "fsutil.h"
#include "json_file.h"
#include "secrets.h"
#include "status.h"
#include "store.h"
#include "workflow_file_name.h"
#include "unicode.h"
#include "workflow_write.h"

namespace fs = std::filesystem;

Status require_identifier(std::string_view command, const std::string& id) {
  if (id.empty()) return AppError::usage(command, "The identifier must not be empty.");
  return {};
}

Status require_optional_identifier(std::string_view command, const std::optional<std::string>& id) {
  return id ? require_identifier(command, *id) : Status{};
}

namespace {

Result<InstanceClient> open_client_with(const SecretSources& sources, const RepoContext& repo,
                                        const std::optional<std::string>& instance, std::string_view command) {
  TRY(std::string alias, resolve_instance_alias(repo, instance, command));
  const InstanceConfig& config = repo.config.instances.at(alias);
  // The base URL goes with the lookup so a stored token is only ever sent to its own server.
  TRY(ResolvedSecret token, resolve_api_token(sources, alias, command, config.base_url));
  TRY(ApiClient api, ApiClient::create(command, config.base_url, config.api_version, std::move(token.value)));
  if (sources.command_line) api.set_session_renewal(session_add_line(sources.command_line, alias));
  return InstanceClient{std::move(api), std::move(token.source), config.base_url};
}

}  // namespace

Result<InstanceClient> open_instance_client(const CommandContext& ctx, const RepoContext& repo,
                                            const std::optional<std::string>& instance, std::string_view command) {
  return open_client_with(ctx.secrets(), repo, instance, command);
}

std::optional<std::string> sidecar_instance_of(const fs::path& workflow_file) {
  auto meta = read_workflow_meta(sidecar_path_for(workflow_file), "store");
  if (!meta.ok()) return std::nullopt;
  return std::move(meta->instance);
}

Result<std::string> acting_instance_alias(const CommandContext& ctx, const RepoContext& repo,
                                          const std::optional<std::string>& instance, std::string_view command) {
  TRY(std::string alias, resolve_instance_alias(repo, instance, command));
  ctx.acts_on(alias, repo.config.default_instance);
  return alias;
}

namespace {

Result<ApiClient> cached_client_with(const SecretSources& sources, const RepoContext& repo, const std::string& alias,
                                     std::string_view command, InstanceClientCache& cache) {
  auto it = cache.find(alias);
  if (it == cache.end()) {
    auto opened = open_client_with(sources, repo, alias, command);
    Result<ApiClient> entry = opened.ok() ? Result<ApiClient>(std::move(opened).value().api)
                                          : Result<ApiClient>(std::move(opened).error());
    it = cache.emplace(alias, std::move(entry)).first;
  }
  return it->second;
}

}  // namespace

Result<ApiClient> cached_instance_client(const CommandContext& ctx, const RepoContext& repo, const std::string& alias,
                                         std::string_view command, InstanceClientCache& cache) {
  return cached_client_with(ctx.secrets(), repo, alias, command, cache);
}

namespace {

constexpr std::string_view kWorkflowSuffix = ".workflow.json";

// A relative path names what lies below `root`. When nothing is there but the current folder
// holds such a file, it names that one: someone inside the workflow folder types the file
// names they see.
fs::path joined_user_path(const fs::path& root, const fs::path& path) {
  if (path.is_absolute()) return path;
  fs::path rooted = root / path;
  std::error_code ec;
  if (fs::symlink_status(rooted, ec).type() != fs::file_type::not_found && !ec) return rooted;
  fs::path here = fs::current_path(ec);
  if (ec) return rooted;
  here /= path;
  return is_regular_file_following(here) ? here : rooted;
}

// A file with more than one name is one file: given a name no sidecar tracks, a command acts on
// its name inside the workflow folder that one does. Only a file with other names costs more
// than one stat.
fs::path tracked_name_of(const RepoContext& repo, fs::path path) {
  const std::optional<FileIdentity> linked = identity_if_linked(path);
  if (!linked || path_exists(sidecar_path_for(path))) return path;
  for (auto& other : names_inside(repo, *linked, path))
    if (is_regular_file_following(sidecar_path_for(other))) return std::move(other);
  return path;
}

}  // namespace

namespace {

// The line as parsed with `word` (the first word that is it) in place of `named`, and the
// options given; none without the parsed line.
std::optional<std::string> typed_line_with(const CommandContext& ctx, const std::vector<std::string>* typed,
                                           const std::optional<std::string>& named, const std::string& word,
                                           const std::vector<std::pair<std::string, std::string>>& options) {
  if (!typed || typed->empty()) return std::nullopt;
  CommandLine out{"wflo"};
  bool replaced = false;
  for (std::size_t i = 1; i < typed->size(); ++i) {
    const std::string& w = (*typed)[i];
    const bool here = !replaced && named && w == *named;
    out.word(here ? word : w);
    replaced = replaced || here;
  }
  for (const auto& [name, value] : options) out.option(name, value);
  return ctx.command_line(std::move(out));
}

}  // namespace

namespace {

// Whether `path` (resolved) lies in the workflow folder `folder` (resolved); then `out` is this
// repository's file there, unless a repository inside the folder holds it. A folder reached by a
// second path (`rename`) gives the file the name this repository's own path gives it.
bool settle_in_folder(FilePlace& out, const RepoContext& repo, const fs::path& path, const fs::path& folder,
                      bool rename = false) {
  const auto below = relative_below(path, folder);
  if (!below || below->empty()) return false;
  if (auto inner = other_repository_of(path, folder)) {
    out.where = FilePlace::Where::other_repository;
    out.other_root = std::move(*inner);
    return true;
  }
  out.where = FilePlace::Where::in_folder;
  if (rename) out.file = repo.workflow_dir() / *below;
  return true;
}

}  // namespace

FilePlace place_of_file(const RepoContext& repo, const fs::path& typed) {
  FilePlace out{FilePlace::Where::outside_folder, joined_user_path(repo.root, typed), {}, {}};
  out.real = resolved_path(out.file);
  // The folder decides first: a file in it, by its entry (its folder resolved, so a link there
  // is the folder's entry) or by its real path, is this repository's whatever n8n.toml lies
  // above the folder's target.
  const fs::path folder = repo.resolved_workflow_dir();
  const fs::path entry = resolved_path(out.file.parent_path()) / out.file.filename();
  if (!settle_in_folder(out, repo, entry, folder) && !settle_in_folder(out, repo, out.real, folder)) {
    // Outside it the nearest n8n.toml above decides, compared as one file: this repository by
    // a second path (a bind mount) is no other one.
    if (auto owner = repository_at_or_above(out.real.parent_path())) {
      if (!same_repository(*owner, repo.root)) {
        out.where = FilePlace::Where::other_repository;
        out.other_root = std::move(*owner);
      } else {
        settle_in_folder(out, repo, out.real, resolved_path(*owner / repo.config.workflow_dir), true);
      }
    }
  }
  if (out.where == FilePlace::Where::other_repository) return out;
  if (fs::path tracked = tracked_name_of(repo, out.file); tracked != out.file) {
    out.file = std::move(tracked);
    out.where = FilePlace::Where::in_folder;
  }
  out.real = resolved_path(out.file);
  return out;
}

AppError lies_in_other_repository(const CommandContext& ctx, std::string_view command, const FilePlace& place,
                                  const std::optional<std::string>& named) {
  // Its sidecar, snapshot and instance are that repository's, never this one's.
  AppError error = AppError::validation(command, "`" + path_text(place.file) + "` lies in the repository at " +
                                                     path_text(place.other_root) + ".");
  auto line = typed_line_with(ctx, ctx.typed_line, named, path_text(place.real),
                              {{"--repo-root", path_text(place.other_root)}});
  return std::move(error).with_hint(line ? "Run `" + *line + "`."
                                         : "Run the command with `--repo-root " + path_text(place.other_root) + "`.");
}

Status refuse_other_repository(const CommandContext& ctx, const FilePlace& place, std::string_view command,
                               const std::optional<std::string>& named) {
  if (place.where == FilePlace::Where::other_repository) return lies_in_other_repository(ctx, command, place, named);
  return {};
}

Status require_in_folder(const CommandContext& ctx, const RepoContext& repo, const FilePlace& place,
                         std::string_view command, const std::optional<std::string>& named) {
  CHECK_OK(refuse_other_repository(ctx, place, command, named));
  if (place.where == FilePlace::Where::outside_folder)
    return AppError::validation(command, "`" + path_text(place.file) + "` is outside the workflow folder " +
                                             path_text(repo.workflow_dir()) + ".");
  return {};
}

Status refuse_files_of_other_repositories(const CommandContext& ctx, const std::optional<RepoContext>& repo,
                                          const std::vector<fs::path>& paths, std::string_view command) {
  if (!repo) return {};
  // A walk takes these as given, from the current folder.
  for (const auto& path : paths)
    if (is_regular_file_following(path))
      CHECK_OK(refuse_other_repository(ctx, place_of_file(*repo, fs::absolute(path)), command, path.native()));
  return {};
}

Result<fs::path> resolve_named_file(const CommandContext& ctx, const fs::path& path, std::string_view command) {
  std::optional<RepoContext> loaded;
  const RepoContext* repo = ctx.loaded_repo.get();
  if (!repo) {
    auto found = find_repo_context(ctx);
    if (!found.ok() || !*found) return resolve_user_path(ctx.repo_root, path);
    loaded = std::move(**found);
    repo = &*loaded;
  }
  FilePlace place = place_of_file(*repo, path);
  CHECK_OK(refuse_other_repository(ctx, place, command, path.native()));
  return std::move(place.file);
}

namespace {

// A text that names more than one tracked workflow says which by no rule.
AppError matches_several(std::string_view command, const std::string& text, const std::vector<fs::path>& files) {
  std::string names;
  for (const auto& m : files) {
    std::string name = m.filename().string();
    if (!is_valid_utf8(name)) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return AppError::usage(command, "`" + text + "` matches multiple tracked workflows: " + names +
                                      ". Use the workflow id or file path.");
}

bool looks_like_path(const std::string& text) {
  return text.find('/') != std::string::npos || text.find('\\') != std::string::npos || text.ends_with(kWorkflowSuffix);
}

}  // namespace

Result<fs::path> resolve_workflow_target(const CommandContext& ctx, const RepoContext& repo, std::string_view command,
                                         const fs::path& target, const FoundWorkflow& found) {
  // The resolver already took the file road, or found the one file of the id or slug.
  if (found.file && is_regular_file_following(*found.file)) {
    if (is_too_large_to_read(*found.file)) return AppError::validation(command, too_large_file_message(*found.file));
    return *found.file;
  }
  const FilePlace place = place_of_file(repo, target);
  const fs::path& candidate = place.file;
  if (is_regular_file_following(candidate)) {
    // Named, it is refused at once rather than shown as a row that could not be read.
    if (is_too_large_to_read(candidate)) return AppError::validation(command, too_large_file_message(candidate));
    CHECK_OK(refuse_other_repository(ctx, place, command, target.native()));
    std::string name = candidate.filename().string();
    if (is_valid_utf8(name) && name.ends_with(kWorkflowSuffix)) return candidate;
    return AppError::usage(command, "`" + path_text(candidate) + "` is not a `.workflow.json` file.");
  }
  // A FIFO or a socket is there, but it is not the file it is named as.
  if (is_neither_file_nor_folder(candidate)) return AppError::validation(command, named_not_regular_file_message(candidate));
  const std::string& text = target.native();
  if (!is_valid_utf8(text)) return AppError::usage(command, "Workflow target must be valid UTF-8.");
  if (looks_like_path(text)) return AppError::not_found(command, "Workflow file not found: " + path_text(candidate));

  const WorkflowFolder folder = folder_listing(ctx, repo);
  std::vector<fs::path> matches = folder.tracked_files_of(text);
  for (auto& p : folder.tracked_files_by_prefix(text)) matches.push_back(std::move(p));
  sort_unique_paths(matches);
  if (matches.empty())
    return AppError::not_found(command, "No tracked workflow matches `" + text + "`.")
        .with_hint("Pass a `.workflow.json` path, or a tracked workflow id or slug (see `" +
                   ctx.command_line({"wflo", "status"}) + "`).");
  // The same slug on two instances: --instance says which one is meant.
  if (matches.size() > 1 && ctx.in_force.instance)
    std::erase_if(matches, [&](const fs::path& m) { return sidecar_instance_of(m) != ctx.in_force.instance; });
  if (matches.size() == 1) return matches.front();
  return matches_several(command, text, matches);
}

namespace {

// A tracked file and the workflow its sidecar records.
struct TrackedCopy {
  fs::path file;
  std::string instance;
  std::string id;
  bool by_slug = false;  // its slug is the text that named it
  std::optional<fs::path> orphaned_sidecar;  // it ties the id alone: `file` is the name beside it
};

std::optional<TrackedCopy> tracked_copy(fs::path file, bool by_slug) {
  auto meta = read_workflow_meta(sidecar_path_for(file), "store");
  if (!meta.ok()) return std::nullopt;
  return TrackedCopy{std::move(file), std::move(meta->instance), std::move(meta->workflow_id), by_slug};
}

// The tracked files whose slug is `text`, and those whose workflow is named `text` (found among
// the files its slug names, so only they are read).
std::vector<TrackedCopy> copies_named(const WorkflowFolder& folder, const std::string& text) {
  std::vector<TrackedCopy> out;
  std::vector<fs::path> by_slug = folder.tracked_files_by_prefix(text);
  for (auto& file : by_slug)
    if (auto copy = tracked_copy(file, true)) out.push_back(std::move(*copy));
  if (const std::string slug = workflow_slug(text); slug != text)
    for (auto& file : folder.tracked_files_by_prefix(slug)) {
      if (std::find(by_slug.begin(), by_slug.end(), file) != by_slug.end()) continue;
      auto doc = read_json_file(file, "store");
      if (!doc.ok() || workflow_name_of(*doc) != text) continue;
      if (auto copy = tracked_copy(std::move(file), false)) out.push_back(std::move(*copy));
    }
  std::sort(out.begin(), out.end(), [](const TrackedCopy& a, const TrackedCopy& b) { return a.file < b.file; });
  return out;
}

// The line as typed with `replace` in place of the named text, or with --instance `alias`.
std::string line_naming(const CommandContext& ctx, const NamedOnLine& line, const std::optional<std::string>& alias,
                        const std::optional<std::string>& replace) {
  std::vector<std::pair<std::string, std::string>> options;
  if (alias) options.emplace_back("--instance", *alias);
  return *typed_line_with(ctx, line.typed, replace ? line.named : std::nullopt, replace.value_or(""), options);
}

AppError tracked_on_several(const CommandContext& ctx, const NamedOnLine& line, const std::vector<TrackedCopy>& copies) {
  std::string where;
  std::vector<std::string> instances, lines;
  for (const auto& c : copies) {
    where += (where.empty() ? "" : ", ") + ("`" + path_text(c.file) + "` on `" + c.instance + "`");
    if (std::find(instances.begin(), instances.end(), c.instance) == instances.end()) instances.push_back(c.instance);
  }
  // A command without --instance is pointed at each file, which names its own.
  if (line.takes_instance)
    for (const auto& alias : instances) lines.push_back(line_naming(ctx, line, alias, {}));
  else
    for (const auto& c : copies) lines.push_back(line_naming(ctx, line, {}, path_text(c.file)));
  std::string hint;
  for (const auto& l : lines) hint += (hint.empty() ? "Run `" : " or `") + l + "`";
  return AppError::usage(line.command, "`" + *line.named + "` names workflows tracked on more than one instance: " +
                                           where + "; nothing was sent.")
      .with_hint(hint + ".");
}

// A path given where an id or a name belongs is sent to no server as one.
AppError path_for_an_id(const CommandContext& ctx, const NamedOnLine& line, const RepoContext& repo,
                        const FilePlace& place) {
  AppError error = AppError::usage(line.command, "`" + *line.named + "` is a workflow file; `" + line.command +
                                                     "` takes a workflow's id or name.");
  const bool other = place.where == FilePlace::Where::other_repository;
  auto copy = tracked_copy(place.file, false);
  if (!copy) return error;
  std::vector<std::pair<std::string, std::string>> options;
  if (other) options.emplace_back("--repo-root", path_text(place.other_root));
  else if (copy->instance != repo.config.default_instance) options.emplace_back("--instance", copy->instance);
  auto run = typed_line_with(ctx, line.typed, line.named, copy->id, options);
  return std::move(error).with_hint("It tracks workflow `" + copy->id + "`" +
                                    (run ? "; run `" + *run + "`." : "."));
}

// What an interrupted removal leaves of a file by its name alone: the base snapshot of the id the
// name gives, which `workflow rm` of that name still finishes.
bool snapshot_left(const RepoContext& repo, const NamedOnLine& line, const fs::path& named) {
  if (!(line.by & named_by::file)) return false;
  auto id = id_in_workflow_file_name(named.filename().native());
  if (!id || id->empty()) return false;
  auto snapshot = cache_snapshot_path(repo.root, line.instance.value_or(repo.config.default_instance), *id);
  return snapshot.ok() && path_exists(*snapshot);
}

// The folder that the resolver lists once a command, kept for its body.
const WorkflowFolder& listed_folder(const CommandContext& ctx, const RepoContext& repo,
                                    std::optional<WorkflowFolder>& folder) {
  if (!folder) folder = folder_listing(ctx, repo);
  return *folder;
}

// A file named on the line: the real path decides whose it is. Another repository's is refused;
// outside the workflow folder it is the file alone, refused where the command reads its
// sidecar or snapshot or acts on the server through it.
Result<Resolution> resolve_by_file(const CommandContext& ctx, const NamedOnLine& line, const RepoContext& repo,
                                   const FilePlace& place) {
  Resolution out{line.instance, {}, {}};
  CHECK_OK(refuse_other_repository(ctx, place, line.command, line.named));
  // Another name of a tracked file is that file; a link in the folder is judged by the command
  // as the entry it is.
  fs::path file = place.file;
  if (place.where != FilePlace::Where::in_folder) {
    if (line.by & named_by::in_folder) CHECK_OK(require_in_folder(ctx, repo, place, line.command, line.named));
    if (!out.instance) out.instance = sidecar_instance_of(file);
    out.found.file = std::move(file);
    return out;
  }
  if (auto copy = tracked_copy(file, false)) {
    if (!out.instance) out.instance = copy->instance;
    std::optional<WorkflowFolder> folder;
    CHECK_OK(refuse_tracked_twice(listed_folder(ctx, repo, folder), copy->id, copy->instance, line.command));
    keep_listing(ctx, repo, std::move(*folder));
    out.found.id = copy->id;
  } else if (line.by & named_by::in_folder) {
    // Moved away from its sidecar, it is that sidecar's workflow file, whatever instance is asked.
    auto bytes = read_whole_file(file, /*utf8=*/false);
    auto id = bytes ? document_id_of(*bytes) : std::nullopt;
    std::optional<WorkflowFolder> folder;
    if (id && !id->empty())
      if (auto moved = orphaned_sidecar_of(listed_folder(ctx, repo, folder), *id))
        return moved_file_refused(line.command, file, *id, *moved);
    if (folder) keep_listing(ctx, repo, std::move(*folder));
  }
  out.found.file = std::move(file);
  return out;
}

}  // namespace

Status refuse_tracked_twice(const WorkflowFolder& folder, const std::string& id, const std::string& alias,
                            std::string_view command) {
  if (auto twice = tracked_twice(folder, id, alias)) return twice->refusal(command);
  return {};
}

WorkflowFolder folder_listing(const CommandContext& ctx, const RepoContext& repo) {
  // One listing a command: a later step of the body takes the resolver's, once.
  if (ctx.listed_folder && ctx.listed_folder_root == repo.root) {
    WorkflowFolder out = std::move(*ctx.listed_folder);
    ctx.listed_folder.reset();
    return out;
  }
  return WorkflowFolder::list(repo);
}

void keep_listing(const CommandContext& ctx, const RepoContext& repo, WorkflowFolder folder) {
  ctx.listed_folder = std::make_shared<WorkflowFolder>(std::move(folder));
  ctx.listed_folder_root = repo.root;
}

Result<std::optional<fs::path>> file_tracking(const CommandContext& ctx, const RepoContext& repo,
                                              const FoundWorkflow& found, const std::string& id,
                                              const std::string& alias, std::string_view command) {
  if (found.id == id && found.file && !found.orphaned_sidecar) return std::optional<fs::path>(*found.file);
  const WorkflowFolder folder = folder_listing(ctx, repo);
  CHECK_OK(refuse_tracked_twice(folder, id, alias, command));
  for (auto& c : files_tracking_id(folder, id))
    if (c.instance == alias) return std::optional<fs::path>(std::move(c.file));
  // A sidecar that does not read may still be this workflow's: the body reads it and says why.
  for (auto& file : folder.files_of(id))
    if (path_exists(sidecar_path_for(file)) && !sidecar_instance_of(file)) return std::optional<fs::path>(std::move(file));
  return std::optional<fs::path>();
}

Result<Resolution> resolve_acting_instance(const CommandContext& ctx, const NamedOnLine& line) {
  Resolution out{line.instance, {}, {}};
  if (!line.named || line.named->empty() || !line.typed) return out;
  if (!ctx.loaded_repo) {
    auto loaded = load_repo_context(ctx);
    if (!loaded.ok()) return out;  // the body says what is missing
    ctx.loaded_repo = std::make_shared<const RepoContext>(std::move(loaded).value());
  }
  const RepoContext& repo = *ctx.loaded_repo;
  const std::string& text = *line.named;
  // A workflow file, or the sidecar an interrupted removal left of one.
  const FilePlace place = place_of_file(repo, text);
  const fs::path& as_path = place.file;
  const bool workflow_path = path_text(as_path).ends_with(kWorkflowSuffix);
  if (line.by & named_by::file) {
    if (workflow_path && (is_regular_file_following(as_path) || is_regular_file_following(sidecar_path_for(as_path)))) {
      TRY(out, resolve_by_file(ctx, line, repo, place));
      ctx.acts_on(out.instance.value_or(repo.config.default_instance), repo.config.default_instance);
      return out;
    }
  } else if (workflow_path && is_regular_file_following(as_path)) {
    return path_for_an_id(ctx, line, repo, place);
  }
  // A path that names nothing here is no id or name either.
  if (looks_like_path(text) && !path_exists(as_path) && !snapshot_left(repo, line, as_path))
    return AppError::not_found(line.command, "Workflow file not found: " + path_text(as_path));
  std::optional<WorkflowFolder> folder;
  std::vector<TrackedCopy> copies;
  if (line.by & named_by::id)
    for (auto& tie : listed_folder(ctx, repo, folder).ties_of(text))
      copies.push_back({std::move(tie.file), std::move(tie.instance), text, false,
                        tie.orphaned ? std::optional(std::move(tie.sidecar)) : std::nullopt});
  if (line.by & named_by::name) {
    std::vector<TrackedCopy> named = copies_named(listed_folder(ctx, repo, folder), text);
    // One workflow's id and another's slug or name: which one is meant, no rule says.
    if (!copies.empty() && std::any_of(named.begin(), named.end(), [&](const TrackedCopy& c) { return c.id != text; })) {
      std::vector<fs::path> files;
      for (const auto* group : {&copies, &named})
        for (const auto& c : *group) files.push_back(c.file);
      sort_unique_paths(files);
      return matches_several(line.command, text, files);
    }
    if (copies.empty()) copies = std::move(named);
  }
  if (line.instance) std::erase_if(copies, [&](const TrackedCopy& c) { return c.instance != *line.instance; });
  for (const auto& c : copies)
    if (c.instance != copies.front().instance) return tracked_on_several(ctx, line, copies);
  if (!copies.empty()) {
    const TrackedCopy& first = copies.front();
    out.instance = first.instance;
    const bool one_workflow = std::all_of(copies.begin(), copies.end(), [&](const TrackedCopy& c) { return c.id == first.id; });
    if (one_workflow) {
      CHECK_OK(refuse_tracked_twice(*folder, first.id, first.instance, line.command));
      out.found = {first.file, first.id};
      if (first.by_slug && first.id != text) out.slug_id = first.id;
      // Its sidecar alone tracks it (files beside their sidecars come first): the file moved
      // away, or was removed.
      if (first.orphaned_sidecar) {
        const std::vector<fs::path> moved = folder->untracked_files_holding(first.id);
        if (!moved.empty()) {
          if (line.by & named_by::local_file)
            return moved_file_refused(line.command, moved.front(), first.id, {*first.orphaned_sidecar, first.instance});
          out.found = {std::nullopt, first.id};
        } else {
          out.found.orphaned_sidecar = first.orphaned_sidecar;
        }
      }
    }
  }
  if (folder) keep_listing(ctx, repo, std::move(*folder));
  ctx.acts_on(out.instance.value_or(repo.config.default_instance), repo.config.default_instance);
  return out;
}

Result<fs::path> fallback_repo_root(const std::optional<fs::path>& repo_root) {
  if (repo_root) return *repo_root;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return AppError::config("config", "Failed to resolve current directory: " + ec.message());
  return cwd;
}

Result<fs::path> resolve_user_path(const std::optional<fs::path>& repo_root, const fs::path& path) {
  auto repo = load_repo_context(repo_root);
  if (repo.ok()) return place_of_file(*repo, path).file;
  TRY(fs::path root, fallback_repo_root(repo_root));
  return joined_user_path(root, path);
}
