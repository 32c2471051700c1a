/*
 * Parses absolute URLs into a Url, resolves references against one, and builds paths and queries
 * with percent-encoding. parse_url trims and checks the text, takes the scheme, then hands the
 * authority to parse_host_port and what is left to parse_tail; the scheme has to be set first,
 * since the default port and the treatment of backslashes depend on it. Text that is parsed keeps
 * its existing percent escapes, while text given to the encoders counts as raw and has its '%'
 * escaped too.
 */
#include "url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "unicode.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void append_escaped(std::string& out, unsigned char c) {
  out += '%';
  out += kHex[c >> 4];
  out += kHex[c & 15];
}

bool special_scheme(std::string_view s) {
  return s == "http" || s == "https" || s == "ws" || s == "wss" || s == "ftp" || s == "file";
}

std::uint16_t default_port(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "ftp") return 21;
  return 0;
}

// Characters escaped when they appear raw in a path, query or fragment we parse.
bool escape_in_path(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' ||
         c == '}';
}
bool escape_in_query(unsigned char c) {
  return c <= 0x20 || c >= 0x7F || c == '"' || c == '<' || c == '>' || c == '\'';
}

// '%' is in neither predicate, so escapes already present stay as they are: "a b%20c" becomes
// "a%20b%20c". Bytes are escaped one by one, so a two-byte UTF-8 character yields two escapes.
std::string escape_raw(std::string_view s, bool (*pred)(unsigned char)) {
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (pred(c)) append_escaped(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

// Only literal dots are dot segments: an encoded "%2E%2E" is an identifier and stays.
bool is_dot(std::string_view seg) { return seg == "."; }
bool is_dot_dot(std::string_view seg) { return seg == ".."; }

// Removes "." and ".." segments of an absolute path.
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t pos = 1;  // path starts with '/'
  bool trailing_slash = false;
  // The <= lets a path ending in '/' yield one last empty segment, which is kept so that the slash
  // survives: "/a/" gives "a" and "" and is rebuilt as "/a/".
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string_view::npos) next = path.size();
    std::string_view seg = path.substr(pos, next - pos);
    bool last = next == path.size();
    if (is_dot(seg)) {
      trailing_slash = last;
    } else if (is_dot_dot(seg)) {
      // A ".." at the root has nothing to remove and is dropped, so the result cannot climb above
      // '/'.
      if (!out.empty()) out.pop_back();
      trailing_slash = last;
    } else {
      out.push_back(seg);
      trailing_slash = false;
    }
    pos = next + 1;
  }
  std::string result;
  for (auto seg : out) {
    result += '/';
    result += seg;
  }
  // A final dot segment names a directory, so it leaves a slash: "/a/b/.." becomes "/a/", and
  // "/a/.." becomes "/".
  if (trailing_slash || result.empty()) result += '/';
  return result;
}

TextStatus parse_host_port(std::string_view authority, bool special, Url& url) {
  // The last '@' ends the userinfo, so an earlier one stays part of it and is not taken for the
  // start of the host.
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    url.userinfo = std::string(authority.substr(0, at));
    authority.remove_prefix(at + 1);
  }
  std::string_view host = authority, port;
  // Brackets are handled apart because the colons of an IPv6 address would otherwise be taken for
  // the port separator. They stay in host, and only ':' may follow them.
  if (!authority.empty() && authority[0] == '[') {
    std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return fail("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest[0] != ':') return fail("invalid IPv6 address");
      port = rest.substr(1);
    }
    for (char c : host.substr(1, host.size() - 2))
      if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == ':' || c == '.')) {
        return fail("invalid IPv6 address");
      }
  } else {
    // Splitting at the last colon leaves any other colon in host, where the character test rejects
    // it: "a:b:80" fails.
    std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      host = authority.substr(0, colon);
      port = authority.substr(colon + 1);
    }
    for (unsigned char c : host) {
      if (c <= 0x20 || c == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) !=
                                         std::string_view::npos) {
        return fail("invalid domain character");
      }
    }
  }
  if (host.empty() && special && url.scheme != "file") return fail("empty host");
  url.host = ascii_lower(host);
  if (!port.empty()) {
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars reports a value too large for unsigned, and the pointer test rejects trailing
    // text such as "80x".
    if (ec != std::errc() || p != port.data() + port.size() || value > 65535) {
      return fail("invalid port number");
    }
    if (value != default_port(url.scheme)) url.port = static_cast<std::uint16_t>(value);
  }
  return {};
}

// Splits "path?query#fragment" into the URL.
void parse_tail(std::string_view rest, Url& url) {
  // The fragment is cut off first because a '?' after '#' belongs to it: "/a?x=1#b?c" gives path
  // "/a", query "x=1" and fragment "b?c".
  std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    url.fragment = escape_raw(rest.substr(hash + 1), escape_in_query);
    rest = rest.substr(0, hash);
  }
  std::size_t q = rest.find('?');
  if (q != std::string_view::npos) {
    url.query = escape_raw(rest.substr(q + 1), escape_in_query);
    rest = rest.substr(0, q);
  }
  std::string path(rest);
  // Done before dot segments are removed, so "\a\..\b" is seen as three segments and becomes "/b".
  // The query is already cut off and keeps its backslashes.
  if (url.is_special()) std::replace(path.begin(), path.end(), '\\', '/');
  path = escape_raw(path, escape_in_path);
  if (!path.empty() && path[0] == '/') path = remove_dot_segments(path);
  if (path.empty() && url.is_special()) path = "/";
  url.path = std::move(path);
}

std::string_view trim_c0_space(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 0x20) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 0x20) s.remove_suffix(1);
  return s;
}

}  // namespace

bool Url::is_special() const { return special_scheme(scheme); }

std::uint16_t Url::effective_port() const { return port ? *port : default_port(scheme); }

std::string Url::path_and_query() const {
  std::string out = path.empty() ? "/" : path;
  if (query) {
    out += '?';
    out += *query;
  }
  return out;
}

std::string Url::str() const {
  std::string out = scheme + ":";
  if (has_authority) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += host;
    if (port) out += ":" + std::to_string(*port);
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

Result<Url, std::string> parse_url(std::string_view text) {
  text = trim_c0_space(text);
  for (unsigned char c : text) {
    if (c == '\t' || c == '\n' || c == '\r' || c == 0) {
      return fail("invalid character in URL");
    }
  }
  // Whatever stands before the first colon has to be a scheme, so "localhost:5678" parses as
  // scheme "localhost" with path "5678".
  std::size_t colon = text.find(':');
  bool scheme_ok = colon != std::string_view::npos && colon > 0 && is_alpha(text[0]);
  for (std::size_t i = 1; scheme_ok && i < colon; ++i) {
    char c = text[i];
    scheme_ok = is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.';
  }
  if (!scheme_ok) {
    return fail("relative URL without a base");
  }
  Url url;
  url.scheme = ascii_lower(text.substr(0, colon));
  std::string_view rest = text.substr(colon + 1);
  bool special = url.is_special();
  if (url.scheme == "file") {
    if (rest.substr(0, 2) == "//") rest.remove_prefix(2);
    url.has_authority = true;
  } else if (special) {
    while (!rest.empty() && (rest[0] == '/' || rest[0] == '\\')) rest.remove_prefix(1);
    url.has_authority = true;
  } else if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    url.has_authority = true;
  }
  if (url.has_authority) {
    std::size_t end = rest.find_first_of(special ? "/\\?#" : "/?#");
    if (end == std::string_view::npos) end = rest.size();
    CHECK_OK(parse_host_port(rest.substr(0, end), special, url));
    rest.remove_prefix(end);
  }
  parse_tail(rest, url);
  return url;
}

std::string encode_path_segment(std::string_view segment) {
  // remove_dot_segments acts only on literal dots, so these encoded forms survive a later
  // resolve_reference as ordinary segments.
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  std::string out;
  out.reserve(segment.size());
  for (unsigned char c : segment) {
    bool escape = c <= 0x20 || c >= 0x7F || std::string_view("\"#<>?`{}/%\\").find(static_cast<char>(c)) !=
                                                 std::string_view::npos;
    if (escape) append_escaped(out, c);
    else out += static_cast<char>(c);
  }
  return out;
}

bool append_path_segment(Url& url, std::string_view segment) {
  if (url.cannot_be_base()) return false;
  if (url.path.empty() || url.path == "/") url.path = "/";
  else url.path += '/';
  url.path += encode_path_segment(segment);
  return true;
}

// A literal '+' is not among the kept characters and becomes %2B, so a '+' in the output stands
// for a space.
std::string form_encode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_alpha(static_cast<char>(c)) || is_digit(static_cast<char>(c)) || c == '*' || c == '-' ||
        c == '.' || c == '_')
      out += static_cast<char>(c);
    else if (c == ' ') out += '+';
    else append_escaped(out, c);
  }
  return out;
}

std::string form_encode_pairs(const QueryPairs& pairs) {
  std::string out;
  for (const auto& [name, value] : pairs) {
    // Each pair writes at least '=', so out is empty only before the first one: ("a", "1 2") and
    // ("b", "") give "a=1+2&b=".
    if (!out.empty()) out += '&';
    out += form_encode(name);
    out += '=';
    out += form_encode(value);
  }
  return out;
}

void append_query_pairs(Url& url, const QueryPairs& pairs) {
  if (pairs.empty()) return;
  std::string encoded = form_encode_pairs(pairs);
  // The existing query is kept as it stands, not encoded again. An empty one is replaced, so the
  // result does not start with '&'.
  if (url.query && !url.query->empty()) url.query = *url.query + "&" + encoded;
  else url.query = std::move(encoded);
}

bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.effective_port() == b.effective_port();
}

Result<Url, std::string> resolve_reference(const Url& base, std::string_view reference) {
  reference = trim_c0_space(reference);
  // A reference with a scheme of its own is absolute.
  std::size_t colon = reference.find(':');
  // A colon after the first '/', '?' or '#' is plain data, as in "a/b:c". Without a delimiter
  // first_delim is npos, which is larger than any index, so the comparison still holds.
  std::size_t first_delim = reference.find_first_of("/?#");
  if (colon != std::string_view::npos && colon > 0 && colon < first_delim && is_alpha(reference[0])) {
    bool scheme_ok = true;
    for (std::size_t i = 1; i < colon; ++i) {
      char c = reference[i];
      scheme_ok = scheme_ok && (is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.');
    }
    if (scheme_ok) return parse_url(reference);
  }
  if (base.cannot_be_base()) {
    return fail("relative URL with a cannot-be-a-base base");
  }
  if (reference.substr(0, 2) == "//") return parse_url(base.scheme + ":" + std::string(reference));
  for (unsigned char c : reference) {
    if (c == '\t' || c == '\n' || c == '\r' || c == 0) {
      return fail("invalid character in URL");
    }
  }
  Url out = base;
  out.fragment.reset();
  std::string_view rest = reference;
  std::size_t hash = rest.find('#');
  std::optional<std::string> fragment;
  if (hash != std::string_view::npos) {
    fragment = escape_raw(rest.substr(hash + 1), escape_in_query);
    rest = rest.substr(0, hash);
  }
  if (rest.empty()) {
    out.fragment = fragment;
    return out;
  }
  std::size_t q = rest.find('?');
  std::string_view path_part = rest.substr(0, q);
  // A query alone, as in "?p=2", keeps the base path, while a path without a query drops the
  // base's query.
  if (q != std::string_view::npos) out.query = escape_raw(rest.substr(q + 1), escape_in_query);
  else if (!path_part.empty()) out.query.reset();
  if (!path_part.empty()) {
    std::string path(path_part);
    if (out.is_special()) std::replace(path.begin(), path.end(), '\\', '/');
    path = escape_raw(path, escape_in_path);
    if (path[0] != '/') {
      // A relative path replaces what follows the base's last slash: base "/a/b" with "c" gives
      // "/a/" and then "/a/c". This also supplies the leading '/' that remove_dot_segments counts
      // on.
      std::string dir = base.path.empty() ? "/" : base.path.substr(0, base.path.rfind('/') + 1);
      path = dir + path;
    }
    out.path = remove_dot_segments(path);
  }
  out.fragment = fragment;
  return out;
}

std::string trim_slashes(std::string_view text) {
  while (!text.empty() && text.front() == '/') text.remove_prefix(1);
  while (!text.empty() && text.back() == '/') text.remove_suffix(1);
  return std::string(text);
}
