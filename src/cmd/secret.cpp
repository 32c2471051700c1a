#include "cmd/secret.h"

#include <optional>
#include <string>

#include "cmd/edit_helpers.h"
#include "edit.h"
#include "cmd/instance.h"
#include "canonical.h"
#include "crash_point.h"
#include "fsutil.h"
#include "instant.h"
#include "json_file.h"
#include "pending.h"
#include "store.h"
#include "node_credentials.h"
#include "repo.h"
#include "workflow_file_name.h"
#include "workflow_write.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCommand = "secret";
constexpr std::string_view kDefaultHeader = "Authorization";
constexpr std::string_view kDefaultType = "httpHeaderAuth";
// What a failure after the POST begins with, the flush's failure included.
constexpr std::string_view kCreatedOnServer = "Created credential {} on the server";

// Replaces every occurrence of the secret in a text the server or a lower layer wrote.
std::string without_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (std::size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
  return text;
}

Json without_secret(const Json& value, std::string_view secret) {
  if (value.is_string()) return without_secret(value.get<std::string>(), secret);
  if (value.is_array() || value.is_object()) {
    Json out = value;
    for (auto& child : out) child = without_secret(child, secret);
    return out;
  }
  return value;
}

// An error on its way out must not carry the header value, whatever the server echoed.
AppError scrubbed(AppError error, std::string_view secret) {
  error.message = without_secret(std::move(error.message), secret);
  if (error.hint) error.hint = without_secret(std::move(*error.hint), secret);
  if (error.details) error.details = without_secret(*error.details, secret);
  return error;
}

// What a credential was made from, so that a re-run uses it only while the node still holds that
// value. A digest, never the value: the record is a file.
std::string header_value_digest(std::string_view value) {
  return sha256_hex("wflo secret extract\n" + std::string(value));
}

// Everything an extract needs from its first lines to its end.
struct ExtractRun {
  const SecretExtractArgs& args;
  const CommandContext& ctx;
  RepoContext repo;
  fs::path path;
  std::string header, type, name, alias;
  std::optional<std::string> tracked_on;  // the instance the file's sidecar names
  FileAsRead as_read;  // the file as it was before the request: the rewrite is made to it
  Json document;
  std::string made_from;  // the digest of the header value the credential is made from
  PendingRequest pending;
  std::vector<std::string> notes = {};
  bool resumed = false;
  std::optional<AppError> unlisted = {};  // why the last listing failed, on a server that lists

  // A status line that JSON carries too (`notes`).
  void say(std::string line) {
    ctx.note(line);
    notes.push_back(std::move(line));
  }

  // This extract's own command line (on `instance` when one is named), with the header, type and
  // name of `made` (its record's own, once it has one) where they are not the defaults.
  std::string extract_line(const std::optional<std::string>& instance = std::nullopt,
                           const PendingRecord* made = nullptr) const {
    const std::string& h = made && !made->header.empty() ? made->header : header;
    const std::string& t = made && !made->type.empty() ? made->type : type;
    const std::string& n = made ? made->name : name;
    auto unless = [](const std::string& value, std::string_view otherwise) {
      return value == otherwise ? std::nullopt : std::optional<std::string>(value);
    };
    return ctx.command_line(CommandLine{"wflo", "secret", "extract"}
                                .quoted(path_text(path))
                                .quoted(args.node)
                                .option("--header", unless(h, kDefaultHeader), true)
                                .option("--type", unless(t, kDefaultType), true)
                                .option("--name", unless(n, args.node + " " + h), true)
                                .option("--instance", instance ? instance : args.remote.instance, true));
  }
  // A file tracked on another instance than the credential's: its push goes there, where the
  // node's credential does not exist.
  bool tracked_elsewhere() const { return tracked_on && *tracked_on != alias; }
  // The command that finishes this extract: the same one.
  std::string again() const { return run_again_to_finish(extract_line()); }

  Status run(Result<std::string> inline_value);
  Status print(const std::string& credential_id, const std::optional<EditOutcome>& outcome, bool kept) const;
  // The credentials the server lists under this name and type (none: it would not list them, or
  // the listing failed: `unlisted`), and whether the earlier run's is among them.
  std::optional<std::vector<std::string>> listed_credentials(InstanceClient& instance, bool& earlier_listed);
  // The credential the earlier run made, as the server lists it now: its recorded one while
  // listed, else the one new credential of its name and type since its request, listed again
  // while that request may still be settling. None when nothing is found or the server will not
  // list; a listing that failed keeps the record and says so.
  Result<std::optional<std::string>> made_by_earlier(InstanceClient& instance,
                                                     std::optional<std::vector<std::string>>& listed,
                                                     bool earlier_listed);
  // A credential the earlier run made that this run does not use, named before its record goes.
  std::string made_but_unused(const std::string& id) const {
    return "Credential `" + id + "` (" + name + ") was made by the interrupted extract; the node no longer "
           "references it. Run `" + ctx.command_line({"wflo", "credential", "ls"}) + "` to see it.";
  }
  // The credential this run makes the node use: the one an earlier run made from this value
  // (`resumed`), else a new one. From its answer on, the server holds it.
  Result<std::string> credential_to_use(InstanceClient& instance, const std::string& secret);
  Result<std::string> create_credential(InstanceClient& instance, const std::string& secret,
                                        std::optional<std::vector<std::string>> listed);
  // The node made to use the credential, in the file only while it holds what was read.
  Status rewrite_node(const std::string& credential_id, const std::string& secret);
};

Status ExtractRun::print(const std::string& credential_id, const std::optional<EditOutcome>& outcome, bool kept) const {
  // A draft has no workflow on the server to push to: its create sends the change.
  const bool tracked = path_exists(sidecar_path_for(path));
  const std::string next_step =
      kept ? "Run `" + extract_line() + "` again to use the credential."
      : tracked
          ? "Run `" +
                ctx.command_line(CommandLine{"wflo", "push", path_text(path)}.option(
                    "--instance", tracked_elsewhere() ? tracked_on : std::nullopt)) +
                "` to apply the change on the remote."
          : "Run `" + ctx.command_line({"wflo", "workflow", "create", path_text(path)}) +
                "` to create the workflow on the remote.";
  const std::optional<std::string> elsewhere =
      tracked_elsewhere() ? std::optional("`" + path_text(path) + "` is tracked on `" + *tracked_on +
                                          "`: a push sends it there, where credential `" + credential_id +
                                          "` does not exist.")
                          : std::nullopt;
  // The extract is done: a result that cannot be written leaves only its next step.
  ctx.finished_by(next_step);
  if (ctx.json) {
    std::optional<std::string> workflow_id;
    if (outcome) {
      workflow_id = workflow_id_string(outcome->document);
    } else if (auto now = read_json_file(path, kCommand); now.ok()) {
      workflow_id = workflow_id_string(*now);
    }
    Json credential = Json::object();
    credential["id"] = credential_id;
    credential["name"] = name;
    credential["type"] = type;
    Json out = Json::object();
    out["workflow_id"] = json_or_null(workflow_id);
    out["workflow_path"] = path_text(path);
    out["node"] = args.node;
    out["header"] = header;
    out["credential"] = std::move(credential);
    out["changed"] = outcome && outcome->changed;
    out["next_step"] = next_step;
    out["kept_local_edit"] = kept;
    out["notes"] = Json::array();
    for (const auto& note : notes) out["notes"].push_back(note);
    if (elsewhere) out["notes"].push_back(*elsewhere);
    return print_json_envelope(ctx, kCommand, out);
  }
  if (!outcome) {
    if (elsewhere) ctx.note(*elsewhere);
    ctx.note(next_step);
    return {};
  }
  if (!resumed)
    ctx.note("Created " + type + " credential `" + name + "` (" + credential_id + ") from the inline `" + header +
             "` header on node `" + args.node + "`.");
  ctx.note("Updated local file: " + path_text(path));
  if (elsewhere) ctx.note(*elsewhere);
  ctx.note(next_step);
  return {};
}

std::optional<std::vector<std::string>> ExtractRun::listed_credentials(InstanceClient& instance,
                                                                       bool& earlier_listed) {
  // A server that will not list (older ones answer 405) leaves the earlier run's credential
  // trusted and its lost answer to the note. A listing can miss a credential that exists (its
  // pages move while another client adds or deletes one), and no request reads one by id: the
  // earlier run's is gone only when a second listing misses it too.
  std::optional<std::vector<std::string>> listed;
  earlier_listed = false;
  const auto& earlier = pending.earlier();
  std::vector<std::string> tracked;
  if (earlier && earlier->id) tracked.push_back(*earlier->id);
  auto all = instance.api.list_credentials(tracked);
  if (all.ok() && !all->missed.empty()) all = instance.api.list_credentials(tracked);
  unlisted.reset();
  if (!all.ok() && !is_endpoint_unavailable(all.error())) unlisted = all.error();
  if (all.ok()) {
    listed.emplace();
    earlier_listed = !tracked.empty() && all->missed.empty();
    for (const auto& item : all->items) {
      auto id = json_string_field(item, "id");
      if (id && json_string_field(item, "name") == name && json_string_field(item, "type") == type)
        listed->push_back(*id);
    }
  }
  return listed;
}

Result<std::string> ExtractRun::credential_to_use(InstanceClient& instance, const std::string& secret) {
  bool earlier_listed = false;
  std::optional<std::vector<std::string>> listed = listed_credentials(instance, earlier_listed);
  const auto& earlier = pending.earlier();
  const bool answered_for_this_value = earlier && earlier->id && earlier->made_from == made_from;
  if (answered_for_this_value && listed && !earlier_listed) {
    // Removed on the server since: the node must not name it, and the extract runs as new.
    pending.set_aside();
    say(*pending.set_aside_note());
  }
  if (answered_for_this_value && pending.earlier()) {
    // The server answered an earlier run made from this same value: whatever else changed in
    // the file, that credential is this one.
    const std::string reused = *pending.earlier()->id;
    ctx.changed_on_server(kCreatedOnServer, reused);
    pending.resume();
    resumed = true;
    return reused;
  }
  // Any other record is replaced by this run's: what its request made is looked for first.
  const bool interrupted = pending.interrupted_before_answer();
  TRY(std::optional<std::string> made, made_by_earlier(instance, listed, earlier_listed));
  if (made && pending.earlier()->made_from == made_from) {
    say("Found credential `" + *made + "`, made by the interrupted run.");
    ctx.changed_on_server(kCreatedOnServer, *made);
    CHECK_OK(pending.found(*made, "credential", kCommand, again()));
    resumed = true;
    return *made;
  }
  if (made) {
    say(made_but_unused(*made));
  } else if (interrupted) {
    say("An earlier extract of `" + args.node + "` in " + path_text(path) +
        " was interrupted before the server answered; if `" +
        ctx.command_line({"wflo", "credential", "ls", "--source", "public"}) + "` shows two "
        "credentials named `" + name + "`, remove one on the server.");
  }
  return create_credential(instance, secret, std::move(listed));
}

Result<std::optional<std::string>> ExtractRun::made_by_earlier(InstanceClient& instance,
                                                                 std::optional<std::vector<std::string>>& listed,
                                                                 bool earlier_listed) {
  const auto& earlier = pending.earlier();
  using Made = std::optional<std::string>;
  if (!earlier) return Made();
  if (!listed) {
    if (unlisted) return pending.not_looked_for(*unlisted, "credential", again());
    return Made();
  }
  if (earlier->id) return earlier_listed ? Made(*earlier->id) : Made();
  // Its request may still be on its way into the server: listed again until that has had its
  // time. A listing that fails meanwhile leaves the last one.
  std::vector<std::string> last = *listed;
  auto list_again = [&]() -> Result<std::vector<std::string>> {
    bool unused = false;
    if (auto again = listed_credentials(instance, unused)) last = std::move(*again);
    return last;
  };
  TRY(listed, pending.settled_listing(
                  std::move(*listed), list_again,
                  {[&] { return to_instant(ctx.now()); }, [&](std::chrono::milliseconds ms) { ctx.sleep(ms); }},
                  instance.api.http().timeout(), [&](const std::string& line) { ctx.note(line); }));
  return pending.made_meanwhile(*listed, [](const std::string&) { return false; });
}

Result<std::string> ExtractRun::create_credential(InstanceClient& instance, const std::string& secret,
                                                  std::optional<std::vector<std::string>> listed) {
  CHECK_OK(pending.begin(std::move(listed), to_instant(ctx.now()), kCommand));
  Json data = Json::object();
  data["name"] = header;
  data["value"] = secret;
  Json body = Json::object();
  body["name"] = name;
  body["type"] = type;
  body["data"] = std::move(data);
  auto created = instance.api.create_credential(body);
  if (!created.ok()) return pending.unanswered(scrubbed(std::move(created).error(), secret), "credential", again());
  const Json reply = unwrap_data_envelope(*created);
  auto id = reply.is_object() ? reply.find("id") : reply.end();
  if (!reply.is_object() || id == reply.end() || !id->is_string())
    return pending.unanswered(
        AppError::api(kCommand, "credential.missing_id", "n8n did not return an id for the created credential."),
        "credential", again());
  const std::string made = id->get<std::string>();
  ctx.changed_on_server(kCreatedOnServer, made);
  CHECK_OK(pending.answered(made, "credential", kCommand, again()));
  return made;
}

Status ExtractRun::rewrite_node(const std::string& credential_id, const std::string& secret) {
  // From here on the credential exists: every failure says so, and how to finish.
  auto created_but = [&](AppError error) {
    error = scrubbed(std::move(error), secret);
    error.message = "updating " + path_text(path) + " failed: " + error.message;
    return said_after_change(std::move(error), "Created credential `" + credential_id + "` on the server")
        .with_hint(again());
  };

  // The file is judged once more at the rewrite's swap: an edit saved while the credential was
  // made stays as it is.
  SinceRead found = SinceRead::unchanged;
  auto applied = apply_extracted_secret(as_read, args.node, header, type, credential_id, name,
                                        WriteRoom{&repo, to_instant(ctx.now())}, found);
  if (!applied.ok()) return created_but(std::move(applied).error());
  for (const auto& other : applied->kept) say(kept_save_text(other));
  if (found == SinceRead::unchanged) {
    crash_point("extract-rewritten");
    pending.done();
    // Another name of the file is not rewritten: the secret is still there.
    constexpr std::string_view still_held = "still holds the secret";
    note_rewrite(ctx, *applied, still_held);
    for (const auto& other : applied->other_names) {
      std::string line = other_name_line(other, still_held);
      line.pop_back();
      notes.push_back(std::move(line));
    }
    return print(credential_id, std::move(applied).value(), false);
  }
  // A re-run uses the credential while the node still holds the header value it was made from.
  bool still_holds = false;
  if (auto read = FileAsRead::read(path, kCommand); read.ok())
    if (auto parsed = read->parse(kCommand); parsed.ok())
      if (auto current = find_inline_header_value(*parsed, args.node, header); current.ok())
        still_holds = *current == secret;
  if (!still_holds) pending.done();
  if (!ctx.json) {
    const std::string made = "Created " + type + " credential `" + name + "` (" + credential_id + ")";
    if (found == SinceRead::removed)
      ctx.err(made + kept_local_file_text(path, found, "it ran") + "\n");
    else
      ctx.err(after_change_text(made, path_text(path) + " changed while it was created: your newer edit is kept and node `" +
                                          args.node + "` was not rewritten.") +
              "\n");
  }
  return print(credential_id, std::nullopt, true);
}

Status ExtractRun::run(Result<std::string> inline_value) {
  // Cut off on another instance, the extract is finished there: its credential exists only there.
  if (const auto& elsewhere = pending.elsewhere())
    return AppError::validation(kCommand, "`" + path_text(path) + "` has an interrupted extract on `" +
                                              elsewhere->instance + "`; finish it there first.")
        .with_hint(run_again_to_finish(extract_line(elsewhere->instance, &*elsewhere)));
  if (auto note = pending.set_aside_note()) say(*note);
  // A run killed once it had rewritten the node left only its record.
  if (const auto& earlier = pending.earlier();
      earlier && earlier->id && node_uses_credential(document, args.node, type, *earlier->id)) {
    const std::string id = *earlier->id;
    pending.done();
    say("Finished the interrupted extract of `" + id + "`.");
    return print(id, std::nullopt, false);
  }
  if (!inline_value.ok()) {
    // The node or header an earlier run was made for is gone: that record has nothing left to
    // finish, and goes once what its request made is looked for and named. Anything else (two
    // values of the header) is fixed in the file, and the record waits for that run.
    AppError missing = std::move(inline_value).error();
    if (!pending.earlier() || missing.kind != kind::not_found) return missing;
    TRY(InstanceClient instance, open_instance_client(ctx, repo, alias, kCommand));
    bool earlier_listed = false;
    std::optional<std::vector<std::string>> listed = listed_credentials(instance, earlier_listed);
    TRY(std::optional<std::string> made, made_by_earlier(instance, listed, earlier_listed));
    pending.done();
    if (made) missing.hint = made_but_unused(*made) + (missing.hint ? " " + *missing.hint : "");
    return missing;
  }
  const std::string secret = *inline_value;
  TRY(InstanceClient instance, open_instance_client(ctx, repo, alias, kCommand));
  TRY(std::string credential_id, credential_to_use(instance, secret));
  if (resumed) say("Finished the interrupted extract of `" + credential_id + "`.");
  ctx.finished_by(again());
  return rewrite_node(credential_id, secret);
}

}  // namespace

Status run_secret_extract(const SecretExtractArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(auto path, resolve_workflow_target(ctx, repo, kCommand, args.file, args.remote.found));
  std::string header = args.header.value_or(std::string(kDefaultHeader));
  std::string type = args.credential_type.value_or(std::string(kDefaultType));
  // The file as it was before the request, read once under its lock: the rewrite is made to
  // it, and only over it.
  TRY(SourceFile source, SourceFile::open(path, "secret extract", path_text(path), kCommand));
  if (!source.bytes() && is_there_but_not_regular(path))
    return AppError::validation(kCommand, named_not_regular_file_message(path));
  if (!source.bytes())
    return AppError::validation(kCommand, read_failure_message(path, source.error()));
  FileAsRead as_read{path, *source.bytes()};
  TRY(Json document, as_read.parse(kCommand));
  std::string name = args.name.value_or(args.node + " " + header);
  // The credential goes where the file is tracked, unless --instance names another.
  std::optional<std::string> tracked_on = sidecar_instance_of(path);
  TRY(std::string alias, acting_instance_alias(ctx, repo, args.remote.instance, kCommand));
  // An untracked file that stands for a tracked workflow is not the file a push sends: the
  // secret would stay in that one.
  if (!path_exists(sidecar_path_for(path))) CHECK_OK(refuse_second_copy(repo, folder_listing(ctx, repo), path, as_read.bytes, alias, kCommand));

  // One record per file and node, on its instance: a re-run of the extract after an interruption,
  // however it names the credential, takes the one the server already made.
  auto inline_value = find_inline_header_value(document, args.node, header);
  std::string made_from = inline_value.ok() ? header_value_digest(*inline_value) : "";
  // The node's id too: a re-run after a rename of the node is the same request.
  std::string node_id;
  if (auto at = find_node_index(document, args.node, kCommand); at.ok())
    node_id = json_string_field(document["nodes"][*at], "id").value_or("");
  TRY(PendingRequest pending,
      PendingRequest::open(repo.root, "extract", path,
                           {.command = "secret extract",
                            .path = {},
                            .hash = as_read.canonical_hash().value_or(""),
                            .instance = alias,
                            .name = name,
                            .made_from = made_from,
                            .detail = args.node,
                            .header = header,
                            .type = type,
                            .sent_id = node_id},
                           std::move(source), path_text(path), kCommand));
  // The re-run is the interrupted run's request, whatever it was given this time.
  if (const auto& earlier = pending.earlier();
      earlier && !earlier->header.empty() && !earlier->type.empty() &&
      (earlier->header != header || earlier->type != type || earlier->name != name)) {
    header = earlier->header;
    type = earlier->type;
    name = earlier->name;
    inline_value = find_inline_header_value(document, args.node, header);
    made_from = inline_value.ok() ? header_value_digest(*inline_value) : "";
    pending.same_request_as_earlier(made_from);
  }
  ExtractRun run{.args = args,
                 .ctx = ctx,
                 .repo = std::move(repo),
                 .path = std::move(path),
                 .header = header,
                 .type = type,
                 .name = name,
                 .alias = std::move(alias),
                 .tracked_on = std::move(tracked_on),
                 .as_read = std::move(as_read),
                 .document = std::move(document),
                 .made_from = std::move(made_from),
                 .pending = std::move(pending)};
  return run.run(std::move(inline_value));
}
