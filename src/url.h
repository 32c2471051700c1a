// URLs of our own: parsing, path segments, form queries, origins and relative references.
// Kept small and WHATWG-like where the client needs it; the encoders use upper-case hex.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "result.h"

struct Url {
  std::string scheme;            // lower-case, without ':'
  bool has_authority = false;    // "//" was present
  std::string userinfo;          // as written, without '@'
  std::string host;              // lower-case for reg-names; "[...]" kept for IPv6
  std::optional<std::uint16_t> port;  // absent for the scheme's default port
  std::string path;              // percent-encoded
  std::optional<std::string> query;     // without '?'
  std::optional<std::string> fragment;  // without '#'

  // A URL whose path is not hierarchical (mailto:x, localhost:5678) cannot take segments.
  bool cannot_be_base() const { return !has_authority && (path.empty() || path[0] != '/'); }
  bool is_special() const;
  // The port in use: the explicit one, else the scheme's default (0 when it has none).
  std::uint16_t effective_port() const;
  std::string str() const;
  // Path plus "?query", as sent on the request line.
  std::string path_and_query() const;
};

// Parses an absolute URL. The error is a short reason.
Result<Url, std::string> parse_url(std::string_view text);

// Appends one path segment, percent-encoded as a segment: '/', '%', '?', '#', space, controls
// and non-ASCII are escaped; "." and ".." are escaped too, so an identifier never walks the path.
// Returns false when the URL cannot take segments.
bool append_path_segment(Url& url, std::string_view segment);

// The segment encoding alone ("a/b" -> "a%2Fb", ".." -> "%2E%2E").
std::string encode_path_segment(std::string_view segment);

// application/x-www-form-urlencoded: ASCII alphanumerics and "*-._" stay, space is '+'.
std::string form_encode(std::string_view text);
using QueryPairs = std::vector<std::pair<std::string, std::string>>;
std::string form_encode_pairs(const QueryPairs& pairs);
// Appends pairs to the URL's query (existing pairs stay in front). No-op for an empty list.
void append_query_pairs(Url& url, const QueryPairs& pairs);

// Same scheme, host and port.
bool same_origin(const Url& a, const Url& b);

// The text without leading and trailing "/" (a webhook path as the server keys it).
std::string trim_slashes(std::string_view text);

// Resolves a reference (a Location header, a trigger target) against a base URL by the rules of
// relative references, dot segments removed.
Result<Url, std::string> resolve_reference(const Url& base, std::string_view reference);
