// Paged lists: client-side filters and limits over the service's cursor pages.
#include <functional>
#include <memory>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_set>
#include <utility>

#include "api.h"
#include "unicode.h"

namespace {

std::size_t page_size(const std::optional<std::size_t>& limit, bool filtered) {
  if (limit && !filtered) return std::min(*limit, ApiClient::kMaxPageSize);
  return ApiClient::kMaxPageSize;
}

struct Page {
  std::vector<Json> items;
  std::optional<std::string> cursor;
};

// The page's shape, once its items went to `items` while it was parsed (json.h): a list under
// `data`, or a bare list.
Result<Page> read_page(std::string_view command, const Json& reply, std::vector<Json>& items,
                       std::string_view shape_message) {
  Page page;
  bool listed = reply.is_array();
  if (reply.is_object()) {
    auto it = reply.find("data");
    listed = it != reply.end() && it->is_array();
    auto cur = reply.find("nextCursor");
    if (cur != reply.end() && cur->is_string()) page.cursor = cur->get<std::string>();
  }
  if (!listed) return AppError::api(command, "api.invalid_response", std::string(shape_message));
  page.items = std::move(items);
  return page;
}

// A reply's items parsed one by one into the page (each passed to `shape` first, when given),
// never held as a document and a copy. None for a 404 or an empty body.
template <class Send>
Result<std::optional<Page>> fetch_page(std::string_view command, std::string_view shape_message, Send send,
                                       std::function<void(Json&)> shape = {},
                                       std::function<void(std::size_t)> drop = {}) {
  std::vector<Json> items;
  JsonItemSink sink{"data", &items, std::move(shape), std::move(drop)};
  TRY(auto reply, send(&sink));
  if (!reply) return std::optional<Page>();
  TRY(Page page, read_page(command, *reply, items, shape_message));
  return std::optional<Page>(std::move(page));
}

AppError empty_reply(std::string_view command) {
  return AppError::api(command, "api.empty_response", "The API returned an empty response body.");
}

// A server that hands out a cursor it gave before, or a new one on every page, would keep us
// paging forever.
class CursorGuard {
 public:
  Status check(std::string_view command, const std::optional<std::string>& cursor) {
    if (cursor && !seen_.insert(*cursor).second)
      return AppError::api(command, "api.invalid_response", "The server repeated a page cursor.");
    if (cursor && seen_.size() >= ApiClient::kMaxPages)
      return AppError::api(command, "api.invalid_response", "The server offered more than 10,000 pages.");
    return {};
  }
  // Whether `check` would let this cursor by now.
  bool admits(const std::string& cursor) const {
    return !seen_.count(cursor) && seen_.size() + 1 < ApiClient::kMaxPages;
  }

 private:
  std::set<std::string> seen_;
};

// One pass over a listing: each id is taken the first time it comes, and the pass knows which
// ids it held. Every item of a page goes through take() as it is parsed; a page read again from
// its start (or failed) takes its items back through drop(), so nothing counts twice.
class FirstOfEachId {
 public:
  // Whether `item` is the first of its id (an item without one always is). A repeat is let go.
  bool take(Json& item) {
    auto id = json_string_field(item, "id");
    const bool first = !id || seen_.insert(*id).second;
    if (!first) item = nullptr;
    page_.emplace_back(first && id ? std::move(*id) : std::string(), first);
    return first;
  }
  // The last `n` items taken are void: gives how many of them were firsts.
  std::size_t drop(std::size_t n) {
    std::size_t firsts = 0;
    for (n = std::min(n, page_.size()); n > 0; --n) {
      const auto& [id, first] = page_.back();
      if (first) {
        ++firsts;
        if (!id.empty()) seen_.erase(id);
      }
      page_.pop_back();
    }
    return firsts;
  }
  // The page as parsed (one item for each take() since it began), less its repeats.
  void end_page(std::vector<Json>& items) {
    if (items.size() == page_.size()) {
      std::size_t kept = 0;
      for (std::size_t i = 0; i < items.size(); ++i)
        if (page_[i].second) items[kept++] = std::move(items[i]);
      items.resize(kept);
    }
    page_.clear();
  }
  // Of `tracked`, the ids never taken.
  std::vector<std::string> missed(const std::vector<std::string>& tracked) const {
    std::vector<std::string> out;
    for (const auto& id : tracked)
      if (!seen_.count(id)) out.push_back(id);
    return out;
  }

 private:
  std::unordered_set<std::string> seen_;
  // This page's items in order: whether each was a first, with its id when it had one.
  std::vector<std::pair<std::string, bool>> page_;
};

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The string token whose closing quote is at `end - 1`, when it holds no escape: its text, and
// where its opening quote is.
std::optional<std::pair<std::string_view, std::size_t>> plain_string_before(std::string_view text, std::size_t end) {
  if (end < 2 || text[end - 1] != '"') return std::nullopt;
  std::size_t open = text.rfind('"', end - 2);
  if (open == std::string_view::npos) return std::nullopt;
  std::string_view inner = text.substr(open + 1, end - 2 - open);
  if (inner.find('\\') != std::string_view::npos) return std::nullopt;
  return std::pair(inner, open);
}

// The cursor of a page still as text, read backwards from its end, where the service puts it:
// `"nextCursor":"..."}` as the last member of the outer object. Anything else (no cursor, null,
// an escape, another layout) is none, and only the parse decides. For text that parses this is
// the outer member: the tokens before the closing brace are read back whole.
std::optional<std::string> cursor_at_end(std::string_view body) {
  std::size_t end = body.size();
  auto skip = [&] {
    while (end > 0 && json_space(body[end - 1])) --end;
  };
  auto take = [&](char c) {
    skip();
    if (end == 0 || body[end - 1] != c) return false;
    --end;
    return true;
  };
  if (!take('}')) return std::nullopt;
  skip();
  auto value = plain_string_before(body, end);
  if (!value) return std::nullopt;
  end = value->second;
  if (!take(':')) return std::nullopt;
  skip();
  auto key = plain_string_before(body, end);
  if (!key || key->first != "nextCursor") return std::nullopt;
  end = key->second;
  skip();
  if (end == 0 || (body[end - 1] != ',' && body[end - 1] != '{')) return std::nullopt;
  return std::string(value->first);
}

// The next page, asked for over a connection of its own while the current one is read.
class PageAhead {
 public:
  PageAhead() = default;
  PageAhead(const PageAhead&) = delete;
  PageAhead& operator=(const PageAhead&) = delete;
  ~PageAhead() { wait(); }

  // Without a thread for it, the page is asked for in its turn.
  void ask(std::shared_ptr<HttpClient> http, HttpRequest request, std::string cursor) {
    try {
      thread_ = std::thread([this, http = std::move(http), request = std::move(request)] {
        sent_ = http->send(request, response_, error_);
      });
      cursor_ = std::move(cursor);
    } catch (const std::system_error&) {
    }
  }
  // Whether the page asked for is the one of `cursor`.
  bool holds(const std::optional<std::string>& cursor) const { return cursor_ && cursor == cursor_; }
  // What HttpClient::send gave for it, once it is in; the page is no longer held.
  bool take(HttpResponse& response, HttpError& error) {
    wait();
    cursor_.reset();
    response = std::move(response_);
    error = std::move(error_);
    return sent_;
  }
  void forget() {
    wait();
    cursor_.reset();
    response_ = {};
    error_ = {};
  }

 private:
  void wait() {
    if (thread_.joinable()) thread_.join();
  }

  std::optional<std::string> cursor_;
  std::thread thread_;
  bool sent_ = false;
  HttpResponse response_;
  HttpError error_;
};

}  // namespace

bool workflow_name_matches(const Json& item, const std::optional<std::string>& name_filter) {
  if (!name_filter) return true;
  std::string name;
  if (item.is_object()) {
    auto it = item.find("name");
    if (it != item.end() && it->is_string()) name = it->get<std::string>();
  }
  return ascii_lower(name).find(ascii_lower(*name_filter)) != std::string::npos;
}

std::optional<WideInstant> execution_timestamp(const Json& item) {
  if (!item.is_object()) return std::nullopt;
  for (const char* key : {"startedAt", "waitTill", "stoppedAt"}) {
    auto it = item.find(key);
    if (it == item.end() || !it->is_string()) continue;
    if (auto t = parse_rfc3339_instant(it->get_ref<const std::string&>()).instant) return t;
  }
  return std::nullopt;
}

LimitOutcome collect_workflow_page(std::vector<Json>& collected, std::vector<Json>& page,
                                   const WorkflowListQuery& query) {
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (!workflow_name_matches(page[i], query.name_filter)) continue;
    collected.push_back(std::move(page[i]));
    if (query.limit && collected.size() >= *query.limit) {
      for (std::size_t j = i + 1; j < page.size(); ++j)
        if (workflow_name_matches(page[j], query.name_filter)) return LimitOutcome::reached_more_remain;
      return LimitOutcome::reached_none_remain;
    }
  }
  return LimitOutcome::page_used_up;
}

LimitOutcome collect_execution_page(std::vector<Json>& collected, std::vector<Json>& page,
                                    const ExecutionListQuery& query) {
  auto passes = [&](const Json& item) {
    if (!query.since) return true;
    auto t = execution_timestamp(item);
    return t && *t >= *query.since;
  };
  for (std::size_t i = 0; i < page.size(); ++i) {
    if (!passes(page[i])) continue;
    collected.push_back(std::move(page[i]));
    if (query.limit && collected.size() >= *query.limit) {
      for (std::size_t j = i + 1; j < page.size(); ++j)
        if (passes(page[j])) return LimitOutcome::reached_more_remain;
      return LimitOutcome::reached_none_remain;
    }
  }
  return LimitOutcome::page_used_up;
}

Result<PagedList> ApiClient::list_workflows(const WorkflowListQuery& query) const {
  PagedList out;
  if (query.limit && *query.limit == 0) return out;
  const std::size_t size = page_size(query.limit, query.name_filter.has_value());
  auto pairs_for = [&](const std::optional<std::string>& at) {
    QueryPairs pairs{{"limit", std::to_string(size)}};
    if (query.active) pairs.emplace_back("active", *query.active ? "true" : "false");
    if (query.name_on_server && query.name_filter) pairs.emplace_back("name", *query.name_filter);
    if (at) pairs.emplace_back("cursor", *at);
    return pairs;
  };
  auto keep = [&](Json& item) {
    if (!item.is_object()) return;
    Json kept = Json::object();
    for (const auto& key : query.keep_members) {
      auto it = item.find(key);
      if (it != item.end()) kept[key] = std::move(*it);
    }
    item = std::move(kept);
  };
  // The caller's own shape sees the first of each id only, and is told of the void ones among those.
  std::function<void(Json&)> caller_shape = query.shape;
  if (!caller_shape && !query.keep_members.empty()) caller_shape = keep;
  FirstOfEachId pass;
  auto shape = [&](Json& item) {
    if (pass.take(item) && caller_shape) caller_shape(item);
  };
  auto drop = [&](std::size_t n) {
    const std::size_t firsts = pass.drop(n);
    if (firsts > 0 && query.drop_shaped) query.drop_shaped(firsts);
  };
  std::optional<std::string> cursor;
  CursorGuard guard;
  // Once a page is in, the next one is asked for over a second connection and arrives while this
  // page's items go through the shape. It is read only where the loop would have asked for it,
  // so whatever it brings (a failure too) comes after all of this page. The plain way of the
  // tests asks for each page in its turn.
  bool look_ahead = !one_by_one_for_tests();
  std::shared_ptr<HttpClient> lane;
  PageAhead ahead;  // declared after `lane`, so it is done with it first
  auto ask_ahead = [&](std::string_view body) {
    auto next = cursor_at_end(body);
    if (!next || !guard.admits(*next)) return;
    auto url = request_url(ApiSurface::public_api, "workflows", pairs_for(next));
    if (!url.ok()) return;  // reported in its turn
    if (!lane) {
      auto own = another_lane();
      if (!own.ok()) {
        look_ahead = false;
        return;
      }
      lane = own->http_;
    }
    ahead.ask(lane, build_request("GET", *url, public_headers(), std::nullopt), std::move(*next));
  };
  while (true) {
    TRY(Url url, request_url(ApiSurface::public_api, "workflows", pairs_for(cursor)));
    // A page on which the limit may be reached could be the last one asked for.
    const bool may_look = look_ahead && (!query.limit || out.items.size() + size < *query.limit);
    auto send = [&](const JsonItemSink* sink) {
      HttpResponse response;
      HttpError error;
      bool sent = ahead.holds(cursor)
                      ? ahead.take(response, error)
                      : http_->send(build_request("GET", url, public_headers(), std::nullopt), response, error);
      if (may_look && sent && response.status >= 200 && response.status <= 299) ask_ahead(response.body);
      return read_reply(ApiSurface::public_api, "GET", url, sent, response, error, sink);
    };
    TRY(auto fetched, fetch_page(command_, "Expected a paginated workflow list response.", send, shape, drop));
    if (!fetched) return empty_reply(command_);
    Page& page = *fetched;
    pass.end_page(page.items);
    cursor = page.cursor;
    if (!ahead.holds(cursor)) ahead.forget();
    LimitOutcome outcome = collect_workflow_page(out.items, page.items, query);
    if (outcome != LimitOutcome::page_used_up) {
      out.more = outcome == LimitOutcome::reached_more_remain || cursor.has_value();
      return out;
    }
    if (!cursor) {
      out.missed = pass.missed(query.tracked);
      return out;
    }
    CHECK_OK(guard.check(command_, cursor));
  }
}

Result<PagedList> ApiClient::list_executions(const ExecutionListQuery& query) const {
  PagedList out;
  if (query.limit && *query.limit == 0) return out;
  std::string size = std::to_string(page_size(query.limit, false));
  std::optional<std::string> cursor;
  CursorGuard guard;
  while (true) {
    QueryPairs pairs{{"limit", size}};
    if (query.workflow_id) pairs.emplace_back("workflowId", *query.workflow_id);
    if (query.status) pairs.emplace_back("status", *query.status);
    if (cursor) pairs.emplace_back("cursor", *cursor);
    TRY(auto fetched, fetch_page(command_, "Expected a paginated execution list response.", [&](const JsonItemSink* sink) {
      return send_public("GET", "executions", pairs, std::nullopt, sink);
    }));
    if (!fetched) return empty_reply(command_);
    Page& page = *fetched;
    bool reaches_older = false;
    if (query.since) {
      for (auto it = page.items.rbegin(); it != page.items.rend(); ++it) {
        if (auto t = execution_timestamp(*it)) {
          reaches_older = *t < *query.since;
          break;
        }
      }
    }
    cursor = page.cursor;
    if (query.take && !query.limit) {
      for (const auto& item : page.items) {
        if (!query.since) {
          query.take(item);
          continue;
        }
        if (auto t = execution_timestamp(item); t && *t >= *query.since) query.take(item);
      }
      if (reaches_older || !cursor) return out;
      CHECK_OK(guard.check(command_, cursor));
      continue;
    }
    LimitOutcome outcome = collect_execution_page(out.items, page.items, query);
    if (outcome != LimitOutcome::page_used_up) {
      out.more = outcome == LimitOutcome::reached_more_remain || (!reaches_older && cursor.has_value());
      return out;
    }
    if (reaches_older || !cursor) return out;
    CHECK_OK(guard.check(command_, cursor));
  }
}

Result<PagedList> ApiClient::list_credentials(const std::vector<std::string>& tracked) const {
  PagedList out;
  FirstOfEachId pass;
  std::optional<std::string> cursor;
  CursorGuard guard;
  while (true) {
    QueryPairs pairs{{"limit", std::to_string(kMaxPageSize)}};
    if (cursor) pairs.emplace_back("cursor", *cursor);
    TRY(auto fetched, fetch_page(
                          command_, "Expected a paginated credential list response.",
                          [&](const JsonItemSink* sink) {
                            return send_public("GET", "credentials", pairs, std::nullopt, sink);
                          },
                          [&](Json& item) { pass.take(item); }, [&](std::size_t n) { pass.drop(n); }));
    if (!fetched)
      return endpoint_unavailable(command_, "The public credential inventory endpoint is not available.", 0);
    Page& page = *fetched;
    pass.end_page(page.items);
    for (auto& item : page.items) out.items.push_back(std::move(item));
    cursor = page.cursor;
    if (!cursor) break;
    CHECK_OK(guard.check(command_, cursor));
  }
  out.missed = pass.missed(tracked);
  return out;
}

Result<PagedList> ApiClient::list_rest_credentials(std::string_view session_cookie, std::string_view browser_id,
                                                   const std::vector<std::string>& tracked) const {
  FirstOfEachId pass;
  TRY(auto fetched, fetch_page(
                        command_, "Expected an internal REST credential list response.",
                        [&](const JsonItemSink* sink) {
                          return send_rest("GET", "credentials", {{"includeData", "false"}}, std::nullopt,
                                           session_cookie, browser_id, sink);
                        },
                        [&](Json& item) { pass.take(item); }, [&](std::size_t n) { pass.drop(n); }));
  if (!fetched)
    return endpoint_unavailable(command_, "The internal REST credential inventory endpoint is not available.", 0);
  pass.end_page(fetched->items);
  PagedList out;
  out.items = std::move(fetched->items);
  out.missed = pass.missed(tracked);
  return out;
}
