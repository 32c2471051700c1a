#include "store.h"

#include <array>
#include <set>

#include "canonical.h"
#include "config.h"
#include "crash_point.h"
#include "fsutil.h"
#include "json_file.h"
#include "unicode.h"
#include "workflow_file_name.h"
#include "workflow_write.h"

namespace {

constexpr std::string_view kWorkflowSuffix = ".workflow.json";
constexpr std::string_view kMetaSuffix = ".meta.json";
constexpr std::array<std::string_view, 9> kMetaFields = {
    "schema_version", "canonical_version", "hash_algorithm", "instance",         "workflow_id",
    "local_relpath",  "pulled_at",         "remote_updated_at", "remote_hash"};

const char* json_type_text(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return "boolean";
  if (v.is_number_float()) return "floating point";
  if (v.is_number()) return "integer";
  if (v.is_string()) return "string";
  if (v.is_array()) return "sequence";
  return "map";
}

Result<std::uint32_t, std::string> read_u32(const Json& v, std::string_view field) {
  if (!v.is_number_integer())
    return fail("invalid type: " + std::string(json_type_text(v)) + ", expected u32 for `" + std::string(field) + "`");
  if (v.is_number_unsigned()) {
    auto u = v.get<std::uint64_t>();
    if (u <= 0xFFFFFFFFull) return static_cast<std::uint32_t>(u);
    return fail("invalid value: integer `" + std::to_string(u) + "`, expected u32 for `" + std::string(field) + "`");
  }
  auto i = v.get<std::int64_t>();
  if (i >= 0 && i <= 0xFFFFFFFFll) return static_cast<std::uint32_t>(i);
  return fail("invalid value: integer `" + std::to_string(i) + "`, expected u32 for `" + std::string(field) + "`");
}

Result<std::string, std::string> read_text(const Json& v, std::string_view field) {
  if (!v.is_string())
    return fail("invalid type: " + std::string(json_type_text(v)) + ", expected a string for `" + std::string(field) +
                "`");
  return v.get<std::string>();
}

// The record from the nine values in field order; a null pointer is an absent value.
Result<WorkflowMeta, std::string> fill_meta(const std::array<const Json*, 9>& values) {
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (!values[i] && i != 7) return fail("missing field `" + std::string(kMetaFields[i]) + "`");
  }
  WorkflowMeta m;
  TRY(m.schema_version, read_u32(*values[0], kMetaFields[0]));
  TRY(m.canonical_version, read_u32(*values[1], kMetaFields[1]));
  TRY(m.hash_algorithm, read_text(*values[2], kMetaFields[2]));
  TRY(m.instance, read_text(*values[3], kMetaFields[3]));
  TRY(m.workflow_id, read_text(*values[4], kMetaFields[4]));
  TRY(m.local_relpath, read_text(*values[5], kMetaFields[5]));
  TRY(m.pulled_at, read_text(*values[6], kMetaFields[6]));
  if (values[7] && !values[7]->is_null()) {
    TRY(m.remote_updated_at, read_text(*values[7], kMetaFields[7]));
  }
  TRY(m.remote_hash, read_text(*values[8], kMetaFields[8]));
  return m;
}

// nlohmann keeps one value of a repeated key silently; a sidecar must not say a thing twice.
std::optional<std::string> duplicate_top_level_key(std::string_view text) {
  std::set<std::string> seen;
  std::optional<std::string> dup;
  auto cb = [&](int depth, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::key && depth == 1 && !dup) {
      std::string key = parsed.get<std::string>();
      if (!seen.insert(key).second) dup = key;
    }
    return true;
  };
  try {
    Json parsed = Json::parse(text.begin(), text.end(), cb);
    (void)parsed;
  } catch (const Json::exception&) {
  }
  return dup;
}

}  // namespace

Json workflow_meta_to_json(const WorkflowMeta& m) {
  Json j = Json::object();
  j["schema_version"] = m.schema_version;
  j["canonical_version"] = m.canonical_version;
  j["hash_algorithm"] = m.hash_algorithm;
  j["instance"] = m.instance;
  j["workflow_id"] = m.workflow_id;
  j["local_relpath"] = m.local_relpath;
  j["pulled_at"] = m.pulled_at;
  j["remote_updated_at"] = json_or_null(m.remote_updated_at);
  j["remote_hash"] = m.remote_hash;
  return j;
}

Result<WorkflowMeta, std::string> parse_workflow_meta(std::string_view text) {
  TRY(Json v, parse_json(text));
  std::array<const Json*, 9> values{};
  if (v.is_object()) {
    if (auto dup = duplicate_top_level_key(text)) return fail("duplicate field `" + lossy_utf8(*dup) + "`");
    for (std::size_t i = 0; i < kMetaFields.size(); ++i) {
      auto it = v.find(std::string(kMetaFields[i]));
      if (it != v.end()) values[i] = &*it;
    }
  } else if (v.is_array()) {
    if (v.size() != 9)
      return fail("invalid length " + std::to_string(v.size()) + ", expected struct WorkflowMeta with 9 elements");
    for (std::size_t i = 0; i < 9; ++i) values[i] = &v[i];
  } else {
    return fail("invalid type: " + std::string(json_type_text(v)) + ", expected struct WorkflowMeta");
  }
  return fill_meta(values);
}

std::string workflow_slug(std::string_view name) {
  // Every byte that is not an ASCII letter or digit is a separator; non-ASCII characters are
  // all made of such bytes, so a byte walk gives the same slug as a character walk.
  std::string out;
  bool pending = false;
  for (unsigned char c : name) {
    bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z');
    if (!alnum) {
      pending = !out.empty();
      continue;
    }
    if (pending) out += '-';
    pending = false;
    out += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return out.empty() ? "workflow" : out;
}

Status check_file_name_part(std::string_view what, std::string_view value, std::string_view command) {
  if (auto usable = usable_as_file_name_part(value); !usable)
    return AppError::validation(command, std::string(what) + " `" + lossy_utf8(value) +
                                             "` cannot be used in a file name: " + usable.error() + ".");
  return {};
}

namespace {

// A file name leaves room under the file system's 255 bytes for the names made from it: the
// temporary ".{name}.tmp-…" and the backup "{name}.{timestamp}-N".
constexpr std::size_t kMaxWorkflowFileName = 200;

// The slug cut to `room` bytes at a character boundary, without a trailing "-": the same name
// gives the same cut every time, so a long-named workflow keeps its file from pull to pull.
std::string_view fitted_slug(std::string_view slug, std::size_t room) {
  if (slug.size() <= room) return slug;
  std::size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(slug[end]) & 0xC0) == 0x80) --end;
  while (end > 0 && slug[end - 1] == '-') --end;
  return end > 0 ? slug.substr(0, end) : slug.substr(0, room);
}

}  // namespace

Result<std::string> workflow_file_name(std::string_view slug, std::string_view id, std::string_view command) {
  CHECK_OK(check_file_name_part("Workflow id", id, command));
  const std::size_t fixed = 2 + id.size() + kWorkflowSuffix.size();
  if (fixed < kMaxWorkflowFileName) slug = fitted_slug(slug, kMaxWorkflowFileName - fixed);
  return std::string(slug) + "--" + std::string(id) + std::string(kWorkflowSuffix);
}

fs::path sidecar_path_for(const fs::path& workflow_path) {
  if (auto p = replace_file_name_suffix(workflow_path, kWorkflowSuffix, kMetaSuffix)) return *p;
  fs::path p = workflow_path;
  p += std::string(kMetaSuffix);
  return p;
}

std::optional<fs::path> workflow_path_for_sidecar(const fs::path& sidecar_path) {
  return replace_file_name_suffix(sidecar_path, kMetaSuffix, kWorkflowSuffix);
}

Result<fs::path> cache_snapshot_path(const fs::path& root, std::string_view instance, std::string_view workflow_id) {
  CHECK_OK(check_file_name_part("Instance alias", instance, "store"));
  CHECK_OK(check_file_name_part("Workflow id", workflow_id, "store"));
  return root / ".n8n" / "cache" / (std::string(instance) + "--" + std::string(workflow_id) + std::string(kWorkflowSuffix));
}

Result<WorkflowMeta> read_workflow_meta(const fs::path& path, std::string_view command) {
  bool as_object = false;
  return read_workflow_meta(path, command, as_object);
}

Result<WorkflowMeta> read_workflow_meta(const fs::path& path, std::string_view command, bool& as_object) {
  auto text = read_whole_file(path, /*utf8=*/true);
  if (!text) return AppError::validation(command, read_failure_message(path, text.error()));
  auto meta = parse_workflow_meta(*text);
  if (!meta) return AppError::validation(command, "Failed to parse " + path_text(path) + ": " + meta.error());
  auto first = text->find_first_not_of(" \t\r\n");
  as_object = first != std::string::npos && (*text)[first] == '{';
  return std::move(meta).value();
}

namespace {

// The workflow an unfit entry stands for: its sidecar's, else the one its name gives. Such
// entries are few, so their sidecars are read here.
UnfitWorkflowFile unfit_entry(std::string path, UnfitWorkflowFile::Why why) {
  UnfitWorkflowFile out{fs::path(std::move(path)), why, std::nullopt, std::nullopt};
  if (auto meta = read_workflow_meta(sidecar_path_for(out.path), "store"); meta.ok()) {
    out.id = std::move(meta->workflow_id);
    out.instance = std::move(meta->instance);
  } else if (why == UnfitWorkflowFile::Why::not_regular) {
    out.id = id_in_workflow_file_name(out.path.filename().native());
  }
  return out;
}

// The one walk of the workflow folder: each entry below it whose name is Unicode and that is a
// file, a link to one being no file (see sidecars below), in sorted walk order, from one listing
// per folder (entry types as listed, no stat). The "*.workflow.json" entries that are no regular
// file or whose names are not Unicode go to `unfit`.
std::vector<ListedEntry> walk_workflow_names(const RepoContext& repo, std::vector<UnfitWorkflowFile>* unfit = nullptr) {
  std::vector<ListedEntry> out = list_tree(repo.workflow_dir());
  std::erase_if(out, [&](ListedEntry& e) {
    const bool utf8 = is_valid_utf8(e.name());
    if (e.name().ends_with(kWorkflowSuffix) && (!utf8 || e.type != ListedEntry::Type::regular)) {
      const auto why = utf8 ? UnfitWorkflowFile::Why::not_regular : UnfitWorkflowFile::Why::name_not_utf8;
      // One gone since the listing stands in no pull's way.
      if (unfit && !is_gone(e.path)) unfit->push_back(unfit_entry(std::move(e.path), why));
      return true;
    }
    return e.type == ListedEntry::Type::dir || !utf8;
  });
  return out;
}

bool is_regular_listed(ListedEntry::Type type, const std::string& path) {
  return type == ListedEntry::Type::regular || (type == ListedEntry::Type::link && is_regular_file_following(path));
}

std::optional<std::string> sidecar_workflow_id(const fs::path& workflow_path) {
  auto meta = read_workflow_meta(sidecar_path_for(workflow_path), "store");
  if (!meta.ok()) return std::nullopt;
  return std::move(meta->workflow_id);
}

}  // namespace

fs::path backup_folder(const RepoContext& repo) { return backup_folder(repo.root); }
fs::path backup_folder(const fs::path& root) { return root / ".n8n" / "backup"; }

fs::path backup_name(const fs::path& folder, std::string_view file_name, Instant now) {
  std::string stamp;
  for (char c : format_rfc3339_utc(now).substr(0, 19))
    if (c != '-' && c != ':') stamp += c;
  return folder / (std::string(file_name) + "." + stamp + "Z");
}

std::optional<std::string> id_in_workflow_file_name(std::string_view name) {
  if (!name.ends_with(kWorkflowSuffix)) return std::nullopt;
  name.remove_suffix(kWorkflowSuffix.size());
  auto first = name.find("--");
  if (first == std::string_view::npos) return std::nullopt;
  return std::string(name.substr(first + 2));
}

bool UnfitWorkflowFile::stands_for(std::string_view wanted, std::string_view alias) const {
  return id && *id == wanted && (!instance || *instance == alias);
}

std::string UnfitWorkflowFile::refusal() const {
  return why == Why::name_not_utf8 ? std::string(kWorkflowFileNameNotUtf8ToPull) : not_regular_file_message(path);
}

const UnfitWorkflowFile* WorkflowFolder::unfit_of(std::string_view id, std::string_view alias) const {
  for (const auto& u : unfit_)
    if (u.stands_for(id, alias)) return &u;
  return nullptr;
}

WorkflowFolder WorkflowFolder::list(const RepoContext& repo) {
  WorkflowFolder folder;
  // The first write into the folder looks for stale temporary files in this listing.
  std::string top = repo.workflow_dir().native();
  while (top.size() > 1 && top.ends_with('/')) top.pop_back();
  std::map<std::string, std::vector<fs::path>> temps = {{top, {}}};
  for (ListedEntry& e : walk_workflow_names(repo, &folder.unfit_)) {
    const std::string_view name = e.name();
    if (is_temp_file_name(name)) {
      temps[e.path.substr(0, e.name_at - 1)].emplace_back(e.path);
      continue;
    }
    if (name.ends_with(kMetaSuffix)) {
      folder.sidecars_.emplace(std::move(e.path), e.type);
      continue;
    }
    if (!name.ends_with(kWorkflowSuffix)) continue;
    auto named = id_in_workflow_file_name(name);
    const std::size_t at = folder.files_.size();
    if (named && !named->empty()) {
      folder.by_name_id_[*named].push_back(at);
      if (named->find("--") != std::string::npos) folder.two_dashes_.push_back(at);
    }
    folder.files_.push_back({std::move(e.path), named.value_or(""), {}});
  }
  for (auto& [dir, found] : temps) remember_listed_temps(dir, std::move(found));
  // A sidecar with no workflow file beside it still ties its workflow to its instance.
  std::set<std::string_view> listed;
  for (const File& f : folder.files_) listed.insert(f.path);
  for (const UnfitWorkflowFile& u : folder.unfit_) listed.insert(u.path.native());
  for (const auto& [path, type] : folder.sidecars_) {
    auto workflow = workflow_path_for_sidecar(path);
    if (!workflow || !is_regular_listed(type, path) || listed.count(workflow->native())) continue;
    auto meta = read_workflow_meta(path, "store");
    if (!meta.ok() || meta->workflow_id.empty()) continue;
    folder.orphans_.push_back({std::move(meta->workflow_id), {std::move(*workflow), path, std::move(meta->instance), true}});
  }
  // A pair renamed by hand goes on tracking its workflow through its sidecar. Such pairs are
  // few, so their sidecars are read here, once the listing tells which files have one.
  for (std::size_t i = 0; i < folder.files_.size(); ++i) {
    File& f = folder.files_[i];
    if (!f.name_id.empty() || !folder.has_sidecar(f.path)) continue;
    if (auto id = sidecar_workflow_id(f.path); id && !id->empty()) {
      f.sidecar_id = std::move(*id);
      folder.renamed_.push_back(i);
    }
  }
  return folder;
}

bool WorkflowFolder::has_sidecar(const fs::path& file) const {
  auto it = sidecars_.find(sidecar_path_for(file).native());
  return it != sidecars_.end() && is_regular_listed(it->second, it->first);
}

std::vector<std::size_t> WorkflowFolder::of_id(std::string_view id) const {
  std::vector<std::size_t> at;
  if (auto it = by_name_id_.find(std::string(id)); it != by_name_id_.end()) at = it->second;
  // A slug that holds "--" belongs to the id its sidecar records, when the name ends with it.
  const std::string tail = "--" + std::string(id);
  for (std::size_t i : two_dashes_) {
    const File& f = files_[i];
    if (f.name_id != id && f.name_id.ends_with(tail) && sidecar_workflow_id(f.path) == id) at.push_back(i);
  }
  for (std::size_t i : renamed_)
    if (files_[i].sidecar_id == id) at.push_back(i);
  std::sort(at.begin(), at.end());
  return at;
}

std::vector<fs::path> WorkflowFolder::files_of(std::string_view id) const {
  std::vector<fs::path> out;
  for (std::size_t i : of_id(id)) out.push_back(files_[i].path);
  return out;
}

std::vector<fs::path> WorkflowFolder::tracked_files_of(std::string_view id) const {
  std::vector<fs::path> out;
  for (std::size_t i : of_id(id))
    if (has_sidecar(files_[i].path)) out.push_back(files_[i].path);
  return out;
}

std::vector<WorkflowFolder::Tie> WorkflowFolder::ties_of(std::string_view id) const {
  std::vector<Tie> out;
  if (id.empty()) return out;
  for (auto& file : tracked_files_of(id)) {
    fs::path sidecar = sidecar_path_for(file);
    auto meta = read_workflow_meta(sidecar, "store");
    if (meta.ok() && meta->workflow_id == id) out.push_back({std::move(file), std::move(sidecar), std::move(meta->instance)});
  }
  for (const Orphan& o : orphans_)
    if (o.id == id) out.push_back(o.tie);
  return out;
}

std::vector<fs::path> WorkflowFolder::orphaned_sidecars_of(std::string_view id) const {
  std::vector<fs::path> out;
  for (const Orphan& o : orphans_)
    if (o.id == id) out.push_back(o.tie.sidecar);
  return out;
}

std::vector<fs::path> WorkflowFolder::untracked_files_holding(std::string_view id) const {
  std::vector<fs::path> out;
  for (const File& f : files_) {
    if ((!f.name_id.empty() && f.name_id != id) || has_sidecar(f.path)) continue;
    auto doc = read_json_file(f.path, "store");
    if (doc.ok() && doc->is_object() && json_string_field(*doc, "id") == id) out.emplace_back(f.path);
  }
  return out;
}

std::vector<fs::path> WorkflowFolder::tracked_files_by_prefix(std::string_view prefix) const {
  std::vector<fs::path> out;
  const std::string head = std::string(prefix) + "--";
  for (const File& f : files_)
    if (std::string_view(f.path).substr(f.path.rfind('/') + 1).starts_with(head) && has_sidecar(f.path))
      out.push_back(f.path);
  return out;
}

WorkflowFileIndex WorkflowFolder::by_id() const {
  WorkflowFileIndex index;
  for (std::size_t i = 0; i < files_.size(); ++i) {
    const File& f = files_[i];
    if (!f.sidecar_id.empty()) index[f.sidecar_id].push_back(f.path);
    if (f.name_id.empty()) continue;
    index[f.name_id].push_back(f.path);
    if (f.name_id.find("--") == std::string::npos) continue;
    auto id = sidecar_workflow_id(f.path);
    if (id && *id != f.name_id && f.name_id.ends_with("--" + *id)) index[*id].push_back(f.path);
  }
  return index;
}

WorkflowFileIndex index_all_workflow_files_by_id(const RepoContext& repo, std::vector<UnfitWorkflowFile>* unfit) {
  WorkflowFolder folder = WorkflowFolder::list(repo);
  if (unfit) *unfit = folder.unfit();
  return folder.by_id();
}

std::vector<TrackedWorkflow> tracked_unlisted(const WorkflowFileIndex& index, std::string_view alias,
                                              const std::function<bool(const std::string&)>& listed) {
  std::vector<TrackedWorkflow> out;
  for (const auto& [id, files] : index) {
    if (listed(id)) continue;
    for (const auto& file : files) {
      auto meta = read_workflow_meta(sidecar_path_for(file), "store");
      if (!meta.ok() || meta->instance != alias || meta->workflow_id != id) continue;
      out.push_back({id, file});
      break;
    }
  }
  return out;
}

std::vector<fs::path> workflow_files_of_id(const RepoContext& repo, std::string_view id) {
  return WorkflowFolder::list(repo).files_of(id);
}

std::optional<std::string> remote_updated_at_of(const Json& document) {
  if (!document.is_object()) return std::nullopt;
  for (const char* key : {"updatedAt", "updated_at"}) {
    auto it = document.find(key);
    if (it == document.end()) continue;
    if (it->is_string()) return it->get<std::string>();
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::string> workflow_name_of(const Json& document) {
  if (!document.is_object()) return std::nullopt;
  auto it = document.find("name");
  if (it == document.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

namespace {

Status write_or_fail(const fs::path& path, const std::string& text) {
  if (auto written = write_text_file(path, text); !written)
    return AppError::validation("store", "Failed to write " + path_text(path) + ": " + written.error());
  return {};
}

Status create_dir(const fs::path& dir, std::string_view what) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec)
    return AppError::config("store", "Failed to create " + std::string(what) + " " + path_text(dir) + ": " + ec.message());
  return {};
}

}  // namespace

Result<CanonicalRemote> canonical_remote(const Json& document) {
  TRY(Json canonical, canonical_workflow(document));
  TRY(std::string hash, canonical_workflow_hash(canonical));
  return CanonicalRemote{std::move(canonical), std::move(hash), remote_updated_at_of(document), {}};
}

CanonicalRemote compact_canonical_remote(Json canonical, std::optional<std::string> remote_updated_at) {
  CanonicalRemote out;
  out.compact = compact_json(canonical);
  out.hash = compact_text_hash(out.compact);
  out.remote_updated_at = std::move(remote_updated_at);
  out.canonical = Json::object();
  for (const char* key : {"id", "name"})
    if (auto it = canonical.find(key); it != canonical.end()) out.canonical[key] = std::move(*it);
  return out;
}

Result<StoredWorkflow> store_workflow(const RepoContext& repo, std::string_view instance, const Json& document,
                                      Instant now, const FileAsRead* as_read, IfSavedMeanwhile if_saved,
                                      IfInTheWay in_the_way) {
  TRY(CanonicalRemote remote, canonical_remote(document));
  return store_requested({.repo = repo, .instance = instance, .remote = remote, .now = now, .as_read = as_read,
                          .if_saved = if_saved, .in_the_way = in_the_way});
}

Result<StoredWorkflow> store_workflow_replacing(const RepoContext& repo, std::string_view instance,
                                                const CanonicalRemote& remote, const std::optional<fs::path>& current,
                                                Instant now) {
  std::vector<fs::path> files;
  if (current) files.push_back(*current);
  return store_requested({.repo = repo, .instance = instance, .remote = remote, .now = now, .known_files = &files});
}

Result<StoredWorkflow> store_workflow_replacing(const RepoContext& repo, std::string_view instance,
                                                const CanonicalRemote& remote, const std::vector<fs::path>& files,
                                                Instant now, const FileAsRead* as_read, IfSavedMeanwhile if_saved,
                                                IfInTheWay in_the_way) {
  return store_requested({.repo = repo,
                          .instance = instance,
                          .remote = remote,
                          .now = now,
                          .known_files = &files,
                          .as_read = as_read,
                          .if_saved = if_saved,
                          .in_the_way = in_the_way});
}

namespace {

// A file the store is about to replace or remove, with the bytes it held when judged (none: there
// was nothing).
struct JudgedFile {
  fs::path path;
  std::optional<std::string> bytes;
  // Members the bytes hold that the server's copy written over them would drop: the file is kept.
  std::vector<std::string> dropped = {};
};

// Reads what lies at each path. The file read before the request is judged by those bytes; a file
// without a sidecar of this workflow that differs from the server's copy is a local change.
Status judge_files(const std::vector<fs::path>& paths, std::string_view instance, const std::string& id,
                   const CanonicalRemote& remote, const FileAsRead* as_read, std::vector<JudgedFile>& judged,
                   std::vector<fs::path>& local_changes) {
  for (const auto& path : paths) {
    JudgedFile j{path, std::nullopt};
    std::error_code ec;
    // A link, a folder or any other entry that is no regular file is never replaced: a link to an
    // edited copy would be cut off from it. The file read before the request too: it was read
    // through the link.
    const fs::file_type type = fs::symlink_status(path, ec).type();
    if (type != fs::file_type::regular && type != fs::file_type::not_found && !ec)
      return AppError::validation("store", not_regular_file_message(path));
    if (as_read && path == as_read->path) {
      j.bytes = as_read->bytes;
      j.dropped = dropped_members_in_text(*j.bytes);
      judged.push_back(std::move(j));
      continue;
    }
    auto bytes = read_whole_file(path, /*utf8=*/false);
    if (!bytes) {
      if (fs::symlink_status(path, ec).type() != fs::file_type::not_found)
        return AppError::validation("store", read_failure_message(path, bytes.error()));
      judged.push_back(std::move(j));
      continue;
    }
    j.bytes = std::move(bytes).value();
    j.dropped = dropped_members_in_text(*j.bytes);
    // A file that tracks this workflow holds a local change too when it holds neither what its
    // sidecar records nor the server's copy: another tracked file at the name written, or one
    // of the id's other names, is judged as any file in the way.
    auto hash = FileAsRead{path, *j.bytes}.canonical_hash();
    if (!hash || *hash != remote.hash) {
      auto meta = read_workflow_meta(sidecar_path_for(path), "store");
      const bool own = meta.ok() && meta->workflow_id == id && meta->instance == instance;
      if (!hash || !own || *hash != meta->remote_hash) local_changes.push_back(path);
    }
    judged.push_back(std::move(j));
  }
  return {};
}

const std::optional<std::string>* bytes_judged(const std::vector<JudgedFile>& judged, const fs::path& path) {
  for (const auto& j : judged)
    if (j.path == path) return &j.bytes;
  return nullptr;
}

// What one store writes, every name checked before anything is created, written or removed.
struct StorePlan {
  std::string id;
  fs::path target;    // the workflow file under its name for the server's copy
  fs::path snapshot;  // the base snapshot
  // Every other file of the id: it goes once the new pair is in place (a rename interrupted
  // before its old pair was removed, or two pulls that raced, leave more than one).
  std::vector<fs::path> older;
  std::string text;  // the workflow file's text
};

Result<StorePlan> plan_store(const StoreRequest& r) {
  const Json& canonical = r.remote.canonical;
  auto id_it = canonical.find("id");
  if (id_it == canonical.end() || !id_it->is_string())
    return AppError::validation("store", "Workflow payload is missing `id`.");
  StorePlan plan;
  plan.id = id_it->get<std::string>();
  std::string name = workflow_name_of(canonical).value_or("workflow");
  TRY(std::string file_name, workflow_file_name(workflow_slug(name), plan.id, "store"));
  TRY(plan.snapshot, cache_snapshot_path(r.repo.root, r.instance, plan.id));
  fs::path dir = r.repo.workflow_dir();
  CHECK_OK(create_dir(dir, "workflow directory"));
  plan.target = dir / file_name;
  plan.older = r.known_files ? *r.known_files : workflow_files_of_id(r.repo, plan.id);
  std::erase_if(plan.older, [&](const fs::path& p) { return p == plan.target; });
  if (r.remote.compact.empty()) {
    TRY(plan.text, pretty_json_text(canonical));
  } else {
    plan.text = pretty_json_from_compact(r.remote.compact) + "\n";
  }
  return plan;
}

StoredWorkflow untouched(const fs::path& path, SinceRead local) {
  StoredWorkflow out;
  out.workflow_path = path;
  out.meta_path = sidecar_path_for(path);
  out.local = local;
  out.written = false;
  return out;
}

// One store, step by step: judge what is in the way, write the snapshot, swap the file in and
// judge what it displaced, write the sidecar, then let the other files of the id go.
class StoreRun {
 public:
  StoreRun(const StoreRequest& r, StorePlan plan) : r_(r), plan_(std::move(plan)) {}

  // Nothing is replaced or removed that was not read first: what each file holds now is what the
  // swap and the removals check against. A file in the way holding a local change is kept as it
  // is displaced (or, refused, nothing is written).
  Status judge() {
    std::vector<fs::path> paths = {plan_.target};
    paths.insert(paths.end(), plan_.older.begin(), plan_.older.end());
    return judge_files(paths, r_.instance, plan_.id, r_.remote, r_.as_read, judged_, in_the_way_);
  }
  const std::vector<fs::path>& in_the_way() const { return in_the_way_; }

  // The sidecar goes last: once it records the new hash, the snapshot and the file hold that
  // copy. Interrupted before it, the file is either the old one (the next pull stores again) or
  // equal to the server's copy (the next pull takes it as in sync and writes the sidecar).
  Status write_snapshot() {
    CHECK_OK(create_dir(plan_.snapshot.parent_path(), "cache directory"));
    // The base the sidecar still records, put back when the file turns out saved at the swap.
    if (write_nothing()) {
      if (auto read = read_text_file(plan_.snapshot)) old_snapshot_ = std::move(read).value();
    }
    CHECK_OK(write_or_fail(plan_.snapshot, plan_.text));
    crash_point("store-snapshot");
    return {};
  }

  // The file read before the request is judged once, when the new text lies beside the target and
  // only the swap is left: a file saved or removed meanwhile stays as it is, under its own name.
  // What the swap displaced is judged too: a save that landed after that read goes back into
  // place, and a local change goes under .n8n/backup/ as the very file it was.
  Status swap_file() {
    auto still_wanted = [&] {
      if (r_.as_read) local_ = r_.as_read->judge();
      return local_ == SinceRead::unchanged;
    };
    TRY(JudgedReplace swap, replace_workflow_file(plan_.target, plan_.text, judged_.front().bytes, still_wanted,
                                                  room(), keeps_judged(plan_.target), "store", plan_.target));
    replaced_ = swap.outcome == AtSwap::replaced;
    keep_displaced(plan_.target, replaced_ && !swap.save_kept, swap.kept);
    keep(swap.stray);
    file_ = plan_.target;
    if (swap.outcome == AtSwap::not_wanted) file_ = r_.as_read->path;
    else if (swap.outcome == AtSwap::saved) local_ = SinceRead::saved;
    else if (swap.outcome == AtSwap::removed) local_ = SinceRead::removed;
    if (!replaced_) {
      // The sidecar goes beside the file that stays; the new name is not written.
      std::erase_if(plan_.older, [&](const fs::path& p) { return p == file_; });
      if (file_ != plan_.target) plan_.older.push_back(plan_.target);
    }
    return {};
  }
  bool wrote_nothing() const { return !replaced_ && write_nothing(); }

  // A pull that does not replace the file writes nothing of the workflow: its snapshot goes back.
  Result<StoredWorkflow> undo() {
    std::error_code ec;
    if (old_snapshot_) CHECK_OK(write_or_fail(plan_.snapshot, *old_snapshot_));
    else if (!remove_file(plan_.snapshot, ec) && ec)
      return AppError::validation("store", "Failed to remove " + path_text(plan_.snapshot) + ": " + ec.message());
    StoredWorkflow out = untouched(file_, local_);
    out.backups = std::move(kept_);
    return out;
  }

  Status write_sidecar() {
    meta_.instance = std::string(r_.instance);
    meta_.workflow_id = plan_.id;
    auto rel = relative_below(file_, r_.repo.root);
    meta_.local_relpath = path_text(rel ? *rel : file_);
    meta_.pulled_at = format_rfc3339_utc(r_.now);
    meta_.remote_updated_at = r_.remote.remote_updated_at;
    meta_.remote_hash = r_.remote.hash;
    TRY(std::string meta_text, pretty_json_text(canonical_json_value(workflow_meta_to_json(meta_))));
    return write_or_fail(sidecar_path_for(file_), meta_text);
  }

  // The new pair is complete; only now do the pairs under other names go, each file only while it
  // holds what was judged: a save made since and a local change are kept under .n8n/backup/, so
  // that one id keeps one pair.
  Status remove_older() {
    for (const auto& old_file : plan_.older) {
      // A name that held nothing when judged removes nothing that came to stand there since.
      const std::optional<std::string>* before = bytes_judged(judged_, old_file);
      JudgedRemoval gone;
      if (auto removed = remove_workflow_pair(old_file, before ? *before : std::nullopt, home_for(old_file), gone,
                                              SaveAtRemoval::kept_in_home);
          !removed)
        return AppError::validation("store", "Failed to remove " + path_text(old_file) + ": " + removed.error());
      keep_displaced(old_file, gone.removed, gone.kept);
      keep(gone.stray);
    }
    return {};
  }

  StoredWorkflow stored() {
    StoredWorkflow out;
    out.workflow_path = file_;
    out.meta_path = sidecar_path_for(file_);
    out.meta = std::move(meta_);
    out.local = local_;
    out.backups = std::move(kept_);
    out.dropped = std::move(dropped_);
    return out;
  }

 private:
  bool write_nothing() const { return r_.if_saved == IfSavedMeanwhile::write_nothing; }

  WriteRoom room() const { return {&r_.repo, r_.now}; }
  // Whether `file` is kept whatever it holds when it is displaced: a local change, or members
  // the server's copy does not hold.
  bool keeps_judged(const fs::path& file) const { return local_change(file) || holds_dropped(file); }
  bool local_change(const fs::path& file) const {
    auto named = [&](const std::vector<fs::path>& files) {
      return std::find(files.begin(), files.end(), file) != files.end();
    };
    return named(in_the_way_) || named(r_.local_changes);
  }
  // The members the file held when judged that the canonical form drops.
  const std::vector<std::string>* holds_dropped(const fs::path& file) const {
    for (const auto& j : judged_)
      if (j.path == file && !j.dropped.empty()) return &j.dropped;
    return nullptr;
  }
  // What was displaced at `file` and kept: `as_judged`, the very bytes judged there, so a file
  // holding members the canonical form drops is named as such; a local change or a save is a
  // backup.
  void keep_displaced(const fs::path& file, bool as_judged, const std::optional<fs::path>& kept) {
    if (!kept) return;
    const std::vector<std::string>* dropped = as_judged ? holds_dropped(file) : nullptr;
    if (dropped) dropped_.push_back({file, *dropped, *kept});
    if (!dropped || local_change(file)) kept_.push_back(*kept);
  }
  // Where what is displaced at `file` goes.
  DisplacedHome home_for(const fs::path& file) const { return displaced_home(room(), file, keeps_judged(file)); }
  void keep(const std::optional<fs::path>& kept) {
    if (kept) kept_.push_back(*kept);
  }

  const StoreRequest& r_;
  StorePlan plan_;
  std::vector<JudgedFile> judged_;
  std::vector<fs::path> in_the_way_;  // files other than the one read that hold a local change
  std::optional<std::string> old_snapshot_;
  SinceRead local_ = SinceRead::unchanged;
  bool replaced_ = false;
  fs::path file_;  // the file the sidecar goes beside
  WorkflowMeta meta_;
  std::vector<fs::path> kept_;  // local changes and saves kept under .n8n/backup/
  std::vector<DroppedKept> dropped_;
};

}  // namespace

Result<StoredWorkflow> store_requested(const StoreRequest& request) {
  TRY(StorePlan plan, plan_store(request));
  // A file already saved since it was read costs no write at all.
  if (request.if_saved == IfSavedMeanwhile::write_nothing && request.as_read) {
    if (SinceRead local = request.as_read->judge(); local != SinceRead::unchanged)
      return untouched(request.as_read->path, local);
  }
  StoreRun run(request, std::move(plan));
  CHECK_OK(run.judge());
  if (!run.in_the_way().empty() && request.in_the_way == IfInTheWay::refuse) {
    StoredWorkflow out = untouched(run.in_the_way().front(), SinceRead::unchanged);
    out.in_the_way = run.in_the_way().front();
    return out;
  }
  CHECK_OK(run.write_snapshot());
  CHECK_OK(run.swap_file());
  if (run.wrote_nothing()) return run.undo();
  crash_point("store-file");
  CHECK_OK(run.write_sidecar());
  CHECK_OK(run.remove_older());
  return run.stored();
}

Status refresh_stored_base(const RepoContext& repo, const std::string& alias, const fs::path& file,
                           const WorkflowMeta& old_meta, const Json& workflow, std::string_view command, Instant now) {
  TRY(Json canonical, canonical_workflow(workflow));
  TRY(fs::path snapshot, cache_snapshot_path(repo.root, alias, old_meta.workflow_id));
  TRY(std::string text, pretty_json_text(canonical));
  WorkflowMeta meta = old_meta;
  auto rel = relative_below(file, repo.root);
  meta.local_relpath = path_text(rel ? *rel : file);
  meta.pulled_at = format_rfc3339_utc(now);
  meta.remote_updated_at = remote_updated_at_of(workflow);
  TRY(meta.remote_hash, canonical_workflow_hash(canonical));
  TRY(std::string meta_text, pretty_json_text(canonical_json_value(workflow_meta_to_json(meta))));
  auto write = [&](const fs::path& path, const std::string& content) -> Status {
    if (auto written = write_text_file(path, content); !written)
      return AppError::validation(command, "Failed to write " + path_text(path) + ": " + written.error());
    return {};
  };
  std::error_code ec;
  fs::create_directories(snapshot.parent_path(), ec);
  if (ec)
    return AppError::validation(command, "Failed to create cache directory " + path_text(snapshot.parent_path()) +
                                             ": " + ec.message());
  CHECK_OK(write(snapshot, text));
  crash_point("store-snapshot");
  return write(sidecar_path_for(file), meta_text);
}

Result<FileAsRead> FileAsRead::read(const fs::path& path, std::string_view command) {
  auto text = read_whole_file(path, /*utf8=*/true);
  if (!text) return AppError::validation(command, read_failure_message(path, text.error()));
  return FileAsRead{path, std::move(text).value()};
}

SinceRead FileAsRead::judge(std::optional<std::string>* now) const {
  auto current = read_text_file(path);
  if (current && *current == bytes) return SinceRead::unchanged;
  if (!current) {
    std::error_code ec;
    if (fs::symlink_status(path, ec).type() == fs::file_type::not_found) return SinceRead::removed;
  } else if (now) {
    *now = std::move(current).value();
  }
  return SinceRead::saved;
}

std::string kept_local_file_text(const fs::path& path, SinceRead local, std::string_view during) {
  switch (local) {
    case SinceRead::unchanged: return "";
    case SinceRead::saved:
      return ", but " + path_text(path) + " changed while " + std::string(during) +
             ": your newer edit is kept as a local change.";
    case SinceRead::removed: return ", but " + path_text(path) + " was removed while it ran: it stays removed.";
  }
  return "";
}

Result<Json> FileAsRead::parse(std::string_view command) const {
  auto v = parse_utf8_json(bytes);
  if (!v) return AppError::validation(command, "Failed to parse " + path_text(path) + ": " + v.error());
  return std::move(v).value();
}

std::optional<std::string> FileAsRead::canonical_hash() const {
  auto doc = parse("store");
  if (!doc.ok()) return std::nullopt;
  auto canonical = canonical_workflow_compact(*doc);
  if (!canonical.ok()) return std::nullopt;
  return compact_text_hash(*canonical);
}

bool file_matches_meta(const fs::path& workflow_file, const WorkflowMeta& meta) {
  auto hash = local_file_hash(workflow_file);
  return hash && *hash == meta.remote_hash;
}

std::optional<std::string> local_file_hash(const fs::path& workflow_file) {
  auto doc = read_json_file(workflow_file, "store");
  if (!doc.ok()) return std::nullopt;
  auto canonical = canonical_workflow_compact(*doc);
  if (!canonical.ok()) return std::nullopt;
  return compact_text_hash(*canonical);
}

bool sidecar_records(const fs::path& file, std::string_view instance, std::string_view id) {
  auto meta = read_workflow_meta(sidecar_path_for(file), "store");
  return meta.ok() && meta->workflow_id == id && meta->instance == instance;
}

std::vector<KeptStaleTemp> keep_stale_temps(const RepoContext& repo, const std::vector<fs::path>& stale, Instant now) {
  std::vector<KeptStaleTemp> out;
  std::error_code ec;
  create_private_folder(backup_folder(repo), ec);
  for (const auto& temp : stale) {
    auto kept = move_to_numbered_name(temp, backup_name(backup_folder(repo), temp_file_target_name(temp.filename().native()), now));
    if (kept) out.push_back({temp, std::move(kept).value()});
  }
  return out;
}

TextStatus remove_workflow_pair(const fs::path& workflow_file, const std::optional<std::string>& judged,
                                const DisplacedHome& home, JudgedRemoval& out, SaveAtRemoval save) {
  CHECK_OK(remove_judged_file(workflow_file, judged, home, out, save));
  if (!out.removed && !out.absent && !out.save_kept) return {};
  std::error_code ec;
  remove_file(sidecar_path_for(workflow_file), ec);
  return {};
}
