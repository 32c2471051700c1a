/*
 * Sends one HTTP request to a webhook and reports the answer, keeping track of whether the webhook
 * may already have run. `run_trigger` resolves the instance and hands over to `call_webhook`,
 * which parses all input, sends, and sorts the outcome into success, an error status, or an answer
 * that did not arrive whole. Errors carry `sent` and `http_status`, and these decide which warning
 * about calling again is attached. A 404 returns to `run_trigger`, which searches the tracked
 * files for the webhook to improve the hint.
 */
#include "cmd/trigger.h"

#include "canonical.h"
#include "cmd/instance.h"
#include "cmd/edit_helpers.h"
#include "http.h"
#include "json_file.h"
#include "repo.h"
#include "secret_scan.h"
#include "term.h"
#include "unicode.h"
#include "store.h"
#include "webhook_rows.h"
#include "webhook_trigger.h"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCommand = "trigger";

// Checks byte by byte and stops at the first one a token cannot hold. For `GE T` the two letters
// move the column to 3, where the space is reported.
Status check_method(const std::string& method) {
  if (method.empty()) return AppError::usage(kCommand, "Invalid HTTP method ``: the HTTP method is empty");
  // The place of the first character a token cannot hold, never the method itself.
  std::size_t column = 1;
  for (std::size_t i = 0; i < method.size(); ++i) {
    if (!is_http_token(std::string_view(method).substr(i, 1)))
      return AppError::usage(kCommand, "Invalid HTTP method: the character at column " + std::to_string(column) +
                                           " is not allowed in a token; expected letters, digits or !#$%&'*+-.^_`|~");
    if ((static_cast<unsigned char>(method[i]) & 0xC0) != 0x80) ++column;
  }
  return {};
}

// The pairs from the command line are added to the query after the target has been resolved
// against the instance's base URL.
Result<Url> build_url(const InstanceClient& client, const TriggerArgs& args, const KeyValuePairs& query) {
  auto url = trigger_target_url(client.api.base_url_text(), args.target);
  if (!url) return AppError::usage(kCommand, std::move(url).error());
  append_query_pairs(*url, query);
  return *url;
}

HttpRequest build_request(const TriggerArgs& args, const Url& url, const KeyValuePairs& headers,
                          const std::optional<std::string>& body) {
  HttpRequest request;
  request.method = args.method;
  request.url = url.str();
  bool has_content_type = false;
  // Headers keep their order and repeats; names are compared without case, so `content-type` from
  // the caller also suppresses the default below.
  for (const auto& [name, value] : headers) {
    if (iequals_ascii(name, "content-type")) has_content_type = true;
    request.headers.push_back({name, value});
  }
  if (body) {
    // JSON is only announced when the body parses as such and the caller named no type; other text
    // goes out without a Content-Type of ours.
    if (!has_content_type && is_json_text(*body)) request.headers.push_back({"Content-Type", "application/json"});
    request.body = *body;
  }
  return request;
}

// The called URL as a failure names it: without a password or the query, which may carry a secret.
std::string called_url_text(Url url) {
  // `url` is a by-value copy, so dropping these parts leaves the caller's URL whole.
  url.query.reset();
  url.fragment.reset();
  return redact_url_password(url.str());
}

Status print_reply_text(const CommandContext& ctx, const TriggerResponse& reply) {
  std::string out = "HTTP " + std::to_string(reply.status) + "\n";
  if (reply.body.is_string()) {
    const auto& text = reply.body.get_ref<const std::string&>();
    // An empty text body prints the status line alone, with no blank line after it.
    if (!text.empty()) out += ctx.display(text) + "\n";
  } else {
    TRY(std::string pretty, pretty_json_text(reply.body));
    out += ctx.display(pretty);
  }
  ctx.out(out);
  return {};
}

// Once the webhook answered, it ran: a later failure says so, and that calling it again runs it
// again. An answer lost on its way (none came, or a gateway's in its place) may have run it.
constexpr std::string_view kCalledAgain = "The webhook ran; calling it again runs its workflow again.";
constexpr std::string_view kMaybeCalledAgain =
    "The webhook may have run; calling it again may run its workflow a second time.";

// For calls whose outcome is unknown: the error says the URL may have been called, and the hint
// warns of a second run.
AppError may_have_been_called(const Url& url, AppError error) {
  return said_may_have_changed(std::move(error), "`" + called_url_text(url) + "`", "called")
      .with_hint(std::string(kMaybeCalledAgain));
}

// Records the call on the context, not in an error, so it also covers failures that come later,
// such as printing the reply. Used after a 2xx answer and after an answer that came but could not
// be read.
void called(const CommandContext& ctx, const Url& url, long status) {
  ctx.changed_on_server("Called {} (HTTP " + std::to_string(status) + ")", called_url_text(url));
  ctx.finished_by(std::string(kCalledAgain));
}

// A call whose answer did not come whole.
AppError call_failed(const CommandContext& ctx, const Url& url, const HttpError& failure) {
  AppError error = AppError::network(kCommand, "Webhook request failed: " + failure.message);
  error.sent = failure.unsent ? RequestSent::unsent : RequestSent::sent;
  // Nothing left this machine, so calling again is harmless and no warning is added.
  if (failure.unsent) return error;
  error.message = failure.message;
  if (failure.status) error.http_status = failure.status;
  // `sent` and `http_status` must be set before this question is asked, since the answer rests on
  // the error's own state.
  if (error.answer_lost()) return may_have_been_called(url, std::move(error));
  error.message = "Its answer could not be read: " + failure.message;
  called(ctx, url, failure.status);
  return std::move(error).with_hint(std::string(kCalledAgain));
}

Status call_webhook(const InstanceClient& client, const TriggerArgs& args, const CommandContext& ctx) {
  // Everything that can be refused locally is checked before the send, so a bad header, query,
  // body or method leaves the webhook uncalled.
  TRY(KeyValuePairs headers, parse_key_value_pairs(kCommand, "header", args.headers, ":"));
  TRY(KeyValuePairs query, parse_key_value_pairs(kCommand, "query", args.query, "="));
  TRY(auto body, read_input_text(ctx, kCommand, args.data, args.data_file, args.stdin));
  CHECK_OK(check_method(args.method));
  TRY(Url url, build_url(client, args, query));
  // Messages and the 404 hint use the path alone, which leaves out the query.
  const std::string path = url.path;

  HttpRequest request = build_request(args, url, headers, body);
  // A webhook that answers with a redirect has given its answer.
  request.follow_redirects = false;
  HttpResponse response;
  HttpError failure;
  if (!client.api.http().send(request, response, failure)) return call_failed(ctx, url, failure);
  TriggerResponse reply;
  reply.status = static_cast<std::uint16_t>(response.status);
  reply.headers = reply_header_map(response.headers);
  reply.body = parse_body_value(response.body);

  // With redirects not followed, a 302 lands here too and becomes `trigger.http_302`. The full
  // reply travels in the error's details.
  if (reply.status < 200 || reply.status > 299) {
    AppError error = AppError::api(kCommand, "trigger.http_" + std::to_string(reply.status),
                                   webhook_error_message(reply.status, path, reply.body))
                         .with_details(reply.serialize());
    // `run_trigger` reads this status to recognise a 404.
    error.http_status = reply.status;
    error.sent = RequestSent::sent;
    if (error.answer_lost()) return may_have_been_called(url, std::move(error));
    if (auto hint = webhook_404_hint(reply.status, path)) error = std::move(error).with_hint(*hint);
    return error;
  }
  // Must come before the output: if printing fails, the user still learns that the webhook ran.
  called(ctx, url, reply.status);
  if (ctx.json) return print_json_envelope(ctx, kCommand, reply.serialize());
  return print_reply_text(ctx, reply);
}

// The tracked file of this instance whose workflow has its production webhook at `url`: the
// file to show for the URL it expects. None when no tracked workflow listens there.
std::optional<fs::path> file_with_webhook(const RepoContext& repo, const std::string& alias,
                                          const std::string& base_url, const Url& url) {
  const WorkflowFolder folder = WorkflowFolder::list(repo);
  for (const auto& listed : folder.by_id()) {
    for (const auto& tie : folder.ties_of(listed.first)) {
      // Only files tied to the instance that was called can explain its 404.
      if (tie.orphaned || tie.instance != alias) continue;
      const fs::path& file = tie.file;
      auto document = read_json_file(file, kCommand);
      // An unreadable file is passed over, because this search only serves a hint and must not
      // replace the real error.
      if (!document.ok()) continue;
      for (const auto& row : workflow_webhook_rows(*document, base_url)) {
        if (!row.production_url) continue;
        auto listening = parse_url(*row.production_url);
        // Only the paths are compared; host and query play no part. The first match wins.
        if (listening && listening->path == url.path) return file;
      }
    }
  }
  return std::nullopt;
}

}  // namespace

Result<std::pair<std::string, std::string>> parse_key_value_arg(std::string_view command, std::string_view label,
                                                                 std::string_view value, std::string_view separator) {
  // With `:` as separator, `X-Time:10:30` splits at index 6 into `X-Time` and `10:30`. A separator
  // in front gives an empty key, which is accepted here.
  const auto at = value.find(separator);
  if (at == std::string_view::npos)
    return AppError::usage(command, "`" + std::string(label) + "` values must use `" + std::string(separator) +
                                        "` separators.");
  return std::pair{std::string(value.substr(0, at)), std::string(value.substr(at + separator.size()))};
}

// Keeps the given order and repeated keys; the first value without a separator fails the whole
// list.
Result<KeyValuePairs> parse_key_value_pairs(std::string_view command, std::string_view label,
                                            const std::vector<std::string>& values, std::string_view separator) {
  KeyValuePairs pairs;
  for (const auto& v : values) {
    TRY(auto pair, parse_key_value_arg(command, label, v, separator));
    pairs.push_back(std::move(pair));
  }
  return pairs;
}

Status run_trigger(const TriggerArgs& args, const CommandContext& ctx) {
  TRY(RepoContext repo, load_repo_context(ctx));
  TRY(std::string alias, resolve_instance_alias(repo, args.remote.instance, kCommand));
  TRY(InstanceClient client, open_instance_client(ctx, repo, alias, kCommand));
  Status result = call_webhook(client, args, ctx);
  if (result.ok()) return result;
  AppError error = std::move(result).error();
  // Other failures go back unchanged; only a 404 is worth reading the tracked files for.
  if (error.http_status != 404) return error;
  CommandLine show{"wflo", "workflow", "show"};
  auto url = trigger_target_url(client.base_url, args.target);
  if (auto file = url ? file_with_webhook(repo, alias, client.base_url, *url) : std::nullopt)
    show.word(path_text(*file));
  else
    show.placeholder("<file>");
  return add_trigger_404_hint(std::move(error), client.base_url, args.target, ctx.command_line(std::move(show)));
}
