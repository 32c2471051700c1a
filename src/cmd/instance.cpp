// Opening the selected instance's client and turning command-line names into files.
#include <algorithm>
#include <system_error>

#include "cmd/instance.h"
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

Status refuse_other_repository(const RepoContext& repo, const fs::path& file, std::string_view command) {
  // Its sidecar, snapshot and instance are that repository's, never this one's.
  if (auto other = other_repository_of(resolved_path(file), resolved_path(repo.root)))
    return AppError::validation(command, "`" + path_text(file) + "` lies in the repository at " +
                                             path_text(*other) + ".")
        .with_hint("Run the command inside that repository.");
  return {};
}

Result<fs::path> resolve_workflow_target(const CommandContext& ctx, const RepoContext& repo, std::string_view command,
                                         const fs::path& target) {
  fs::path candidate = joined_user_path(repo.root, target);
  if (is_regular_file_following(candidate)) {
    // Named, it is refused at once rather than shown as a row that could not be read.
    if (is_too_large_to_read(candidate)) return AppError::validation(command, too_large_file_message(candidate));
    CHECK_OK(refuse_other_repository(repo, candidate, command));
    candidate = tracked_name_of(repo, std::move(candidate));
    std::string name = candidate.filename().string();
    if (is_valid_utf8(name) && name.ends_with(kWorkflowSuffix)) return candidate;
    return AppError::usage(command, "`" + path_text(candidate) + "` is not a `.workflow.json` file.");
  }
  // A FIFO or a socket is there, but it is not the file it is named as.
  if (is_neither_file_nor_folder(candidate)) return AppError::validation(command, named_not_regular_file_message(candidate));
  const std::string& text = target.native();
  if (!is_valid_utf8(text)) return AppError::usage(command, "Workflow target must be valid UTF-8.");
  if (text.find('/') != std::string::npos || text.find('\\') != std::string::npos || text.ends_with(kWorkflowSuffix))
    return AppError::not_found(command, "Workflow file not found: " + path_text(candidate));

  const WorkflowFolder folder = WorkflowFolder::list(repo);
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
  std::string names;
  for (const auto& m : matches) {
    std::string name = m.filename().string();
    if (!is_valid_utf8(name)) continue;
    if (!names.empty()) names += ", ";
    names += name;
  }
  return AppError::usage(command, "`" + text + "` matches multiple tracked workflows: " + names +
                                      ". Use the workflow id or file path.");
}

namespace {

using TrackedCopy = TrackedOriginal;

// The tracked files whose slug is `text`, and those whose workflow is named `text` (found among
// the files its slug names, so only they are read).
std::vector<TrackedCopy> copies_named(const WorkflowFolder& folder, const std::string& text) {
  std::vector<fs::path> files = folder.tracked_files_by_prefix(text);
  if (const std::string slug = workflow_slug(text); slug != text)
    for (auto& file : folder.tracked_files_by_prefix(slug)) {
      auto doc = read_json_file(file, "store");
      if (doc.ok() && workflow_name_of(*doc) == text) files.push_back(std::move(file));
    }
  sort_unique_paths(files);
  std::vector<TrackedCopy> out;
  for (auto& file : files)
    if (auto instance = sidecar_instance_of(file)) out.push_back({std::move(file), std::move(*instance)});
  return out;
}

// The line as typed with `replace` in place of the named text, or with --instance `alias`.
std::string line_naming(const CommandContext& ctx, const NamedOnLine& line, const std::optional<std::string>& alias,
                        const std::optional<std::string>& replace) {
  CommandLine out{"wflo"};
  bool replaced = false;
  for (std::size_t i = 1; i < line.typed->size(); ++i) {
    const std::string& word = (*line.typed)[i];
    const bool named = !replaced && replace && word == *line.named;
    out.word(named ? *replace : word);
    replaced = replaced || named;
  }
  out.option("--instance", alias);
  return ctx.command_line(std::move(out));
}

AppError tracked_on_several(const CommandContext& ctx, const NamedOnLine& line, std::string_view command,
                            const std::vector<TrackedCopy>& copies) {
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
  return AppError::usage(command, "`" + *line.named + "` names workflows tracked on more than one instance: " + where +
                                      "; nothing was sent.")
      .with_hint(hint + ".");
}

}  // namespace

Result<std::optional<std::string>> resolve_acting_instance(const CommandContext& ctx, const NamedOnLine& line) {
  if (line.instance || !line.named || line.named->empty() || !line.typed) return line.instance;
  auto loaded = load_repo_context(ctx);
  if (!loaded.ok()) return line.instance;  // the body says what is missing
  const RepoContext& repo = *loaded;
  const std::string& text = *line.named;
  std::optional<std::string> alias;
  std::vector<TrackedCopy> copies;
  // A workflow file, or the sidecar an interrupted removal left of one.
  const fs::path as_path = joined_user_path(repo.root, text);
  if ((line.by & named_by::file) && path_text(as_path).ends_with(kWorkflowSuffix) &&
      (is_regular_file_following(as_path) || is_regular_file_following(sidecar_path_for(as_path)))) {
    alias = sidecar_instance_of(tracked_name_of(repo, as_path));
  } else {
    const WorkflowFolder folder = WorkflowFolder::list(repo);
    if (line.by & named_by::id) copies = files_tracking_id(folder, text);
    if (copies.empty() && (line.by & named_by::name)) copies = copies_named(folder, text);
    for (const auto& c : copies) {
      if (alias && *alias != c.instance)
        return tracked_on_several(ctx, line, line.typed->size() > 1 ? (*line.typed)[1] : "wflo", copies);
      alias = c.instance;
    }
  }
  ctx.acts_on(alias.value_or(repo.config.default_instance), repo.config.default_instance);
  return alias;
}

Result<fs::path> fallback_repo_root(const std::optional<fs::path>& repo_root) {
  if (repo_root) return *repo_root;
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec) return AppError::config("config", "Failed to resolve current directory: " + ec.message());
  return cwd;
}

Result<fs::path> resolve_user_path(const std::optional<fs::path>& repo_root, const fs::path& path) {
  if (path.is_absolute() && !identity_if_linked(path)) return path;
  auto repo = load_repo_context(repo_root);
  if (repo.ok()) return tracked_name_of(*repo, joined_user_path(repo->root, path));
  if (path.is_absolute()) return path;
  TRY(fs::path root, fallback_repo_root(repo_root));
  return joined_user_path(root, path);
}

std::optional<fs::path> existing_user_path(const std::optional<fs::path>& repo_root, const fs::path& path) {
  auto resolved = resolve_user_path(repo_root, path);
  if (!resolved.ok() || !is_regular_file_following(*resolved)) return std::nullopt;
  return std::move(resolved).value();
}
