/*
 * Pins down the JSON layer: how values are written, which texts are read or refused and with what
 * message, and how members are looked up, compared and removed. Most tests are tables whose input
 * is parsed and then written with compact_json, so a whole document is compared as one string.
 * List pages take another path: a JsonItemSink receives the elements while the parser runs, and
 * the document keeps an empty list in their place. The later tests hold the usual reader against
 * the library's own, which serves as the reference for values, number kinds and order.
 */
#include "json.h"
#include "support/fixtures.h"
#include "unicode.h"

#include <gtest/gtest.h>

namespace json_test {

namespace {

using fixture::parse;

TEST(JsonWriter, NumbersAndStringsFollowTheProgramsNotation) {
  struct Case { const char* input; const char* compact; };
  // The kind of number survives writing: a double keeps ".0" or an exponent, so 1e2 becomes 100.0,
  // while the integer -0 becomes 0. Plain digits are used for 0.00001 and 1e15, exponents for
  // 0.000001 and 1e16, with a plus sign when positive. 18446744073709551616 is one more than an
  // unsigned 64-bit integer holds, so it is read as a double.
  const Case cases[] = {
      {"1", "1"},
      {"1.0", "1.0"},
      {"-1", "-1"},
      {"1e2", "100.0"},
      {"0.00001", "0.00001"},
      {"0.000001", "1e-6"},
      {"0.00012", "0.00012"},
      {"1e15", "1000000000000000.0"},
      {"1e16", "1e+16"},
      {"1.5e-7", "1.5e-7"},
      {"1e-7", "1e-7"},
      {"123.456", "123.456"},
      {"-0.0", "-0.0"},
      {"0.0", "0.0"},
      {"-0", "0"},
      {"2.5e300", "2.5e+300"},
      {"-3.5561693938148423e-26", "-3.556169393814842e-26"},
      {"18446744073709551615", "18446744073709551615"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"18446744073709551616", "1.8446744073709552e+19"},
      {"1234567890123456.7", "1234567890123456.8"},
      {"\"tab\\there\"", "\"tab\\there\""},
      {"\"\\u0001\\u001f\"", "\"\\u0001\\u001f\""},
      {"\"\\b\\f\\n\\r\\\"\\\\/\"", "\"\\b\\f\\n\\r\\\"\\\\/\""},
      {"\"\\u007f\\u00e9\\u2714\"", "\"\x7f\xc3\xa9\xe2\x9c\x94\""},
      {"\"\\/\"", "\"/\""},
      {"[true,false,null]", "[true,false,null]"},
      {"{ \"b\" : 1 , \"a\" : [ ] , \"c\": {} }", "{\"b\":1,\"a\":[],\"c\":{}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(compact_json(parse(c.input)), c.compact);
  }
}

// JSON has no spelling for these values, so they are built directly; the parser would refuse a
// number such as 1e400 before it became infinite.
TEST(JsonWriter, NonFiniteDoublesAreNull) {
  EXPECT_EQ(compact_json(Json(std::numeric_limits<double>::infinity())), "null");
  EXPECT_EQ(compact_json(Json(std::nan(""))), "null");
}

TEST(JsonWriter, InvalidUtf8InAStringIsReplacedNotThrown) {
  // The literal is split because b is a hexadecimal digit: written together, the escape would run
  // on as \xffb.
  Json v = std::string("a\xff" "b");
  EXPECT_EQ(compact_json(v), "\"a\xef\xbf\xbd" "b\"");
}

// Each level indents by two spaces, an empty list or object stays on one line at any depth, and no
// newline follows the last bracket.
TEST(JsonWriter, PrettyLayout) {
  Json v = parse(R"({"a":[],"b":{},"c":[1,{"d":"x"}]})");
  EXPECT_EQ(pretty_json(v),
            "{\n  \"a\": [],\n  \"b\": {},\n  \"c\": [\n    1,\n    {\n      \"d\": \"x\"\n    }\n  ]\n}");
  EXPECT_EQ(pretty_json(Json::object()), "{}");
  EXPECT_EQ(pretty_json(Json::array()), "[]");
}

TEST(JsonParse, RefusesHostileOrBrokenInput) {
  // The second field is a fragment that the message must contain, not the whole message.
  struct Case { std::string text; std::string error_has; };
  const Case cases[] = {
      {std::string(513, '[') + std::string(513, ']'), "recursion limit"},
      {"{\"a\": \"\xff\"}", "valid UTF-8"},
      {"\xEF\xBB\xBF{}", "byte order mark"},
      {"{\"a\":", "parse error"},
      {"1e400", "number overflow"},
      {"", "parse error"},
  };
  for (const auto& c : cases) {
    auto v = parse_json(c.text);
    ASSERT_FALSE(v.ok());
    const std::string& err = v.error();
    EXPECT_NE(err.find(c.error_has), std::string::npos) << err;
    // The message may be printed or stored as text, so a broken input byte such as \xff must not
    // reach it raw.
    EXPECT_TRUE(is_valid_utf8(err));
    // The library's exception prefix must not show through in our messages.
    EXPECT_EQ(err.find("[json.exception"), std::string::npos) << err;
  }
  // 512 levels is the deepest nesting accepted; the first case above, with 513, is one too many.
  auto deep = parse_json(std::string(512, '[') + std::string(512, ']'));
  EXPECT_TRUE(deep.ok()) << deep.error();
  // Brackets inside strings do not count as nesting.
  deep = parse_json("\"" + std::string(600, '[') + "\"");
  EXPECT_TRUE(deep.ok()) << deep.error();
}

TEST(JsonEqual, IntegerIsNotFloatAndMemberOrderDoesNotMatter) {
  EXPECT_FALSE(json_equal(parse("1"), parse("1.0")));
  EXPECT_TRUE(json_equal(parse("1"), Json(1u)));
  // Both values have the same 64 bits, so a comparison that ignored the sign of the kind would
  // call them equal.
  EXPECT_FALSE(json_equal(parse("-1"), Json(18446744073709551615u)));
  EXPECT_TRUE(json_equal(parse(R"({"a":1,"b":[1,2]})"), parse(R"({"b":[1,2],"a":1})")));
  EXPECT_FALSE(json_equal(parse("[1,2]"), parse("[2,1]")));
  EXPECT_FALSE(json_equal(parse(R"({"a":1})"), parse(R"({"a":1,"b":2})")));
  EXPECT_FALSE(json_equal(parse("null"), parse("false")));
}

// Removal does not keep the order. Taking b out of a, b, c, d moves d into the second slot and
// gives a, d, c; c is then the last member itself, so removing it moves nothing.
TEST(JsonSwapRemove, LastMemberTakesTheRemovedSlot) {
  Json v = parse(R"({"a":1,"b":2,"c":3,"d":4})");
  EXPECT_TRUE(json_swap_remove(v, "b"));
  EXPECT_EQ(compact_json(v), R"({"a":1,"d":4,"c":3})");
  EXPECT_TRUE(json_swap_remove(v, "c"));
  EXPECT_EQ(compact_json(v), R"({"a":1,"d":4})");
  // A key that is not there leaves the object alone and reports false.
  EXPECT_FALSE(json_swap_remove(v, "zz"));
  EXPECT_EQ(v["d"], 4);  // lookups still work after the move
}

}  // namespace

namespace {

// A repeated key overwrites the value where the key first stood, and this must hold in a small
// object as well as in one with many members.
TEST(JsonParse, RepeatedKeysKeepTheFirstPlaceAndTheLastValue) {
  auto small = parse_json(R"({"a":1,"b":2,"a":3})");
  ASSERT_TRUE(small.ok()) << small.error();
  EXPECT_EQ(compact_json(*small), R"({"a":3,"b":2})");
  std::string text = "{";
  // Every member ends with a comma, so that the repeated k5 can be appended as the last one.
  for (int i = 0; i < 40; ++i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"k5\":\"last\"}";
  auto parsed = parse_json(text);
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  const Json& large = *parsed;
  // 41 members were written, but the second k5 adds none.
  EXPECT_EQ(large.size(), 40u);
  EXPECT_EQ(large.begin().key(), "k0");
  const auto& members = large.get_ref<const Json::object_t&>();
  // Looks at the stored sequence by position rather than by key, which shows that k5 kept its
  // sixth place when its value changed.
  EXPECT_EQ(members.begin()[5].first, "k5");
  EXPECT_EQ(members.begin()[5].second, "last");
  // The object is const, and the library's const operator[] requires the key to exist.
  EXPECT_EQ(large["k39"], 39);
}

// An empty result covers four situations alike: a member of another kind, a null, a missing key
// and a document that is no object.
TEST(JsonFields, StringFieldOnlyForStringMembers) {
  Json v = parse(R"({"a":"x","b":1,"c":null})");
  EXPECT_EQ(json_string_field(v, "a"), "x");
  EXPECT_FALSE(json_string_field(v, "b"));
  EXPECT_FALSE(json_string_field(v, "c"));
  EXPECT_FALSE(json_string_field(v, "d"));
  EXPECT_FALSE(json_string_field(parse(R"(["a"])"), "a"));
}

TEST(JsonFields, EachAccessorOnlyForItsKind) {
  const Json v = parse(R"({"s":"x","t":true,"a":[1],"o":{"k":1},"n":null})");
  // key, then whether each accessor finds it: member, string, bool, array, object.
  struct Case {
    const char* key;
    bool member, string, boolean, array, object;
  };
  // The null member separates the accessors: json_member finds it, so a caller can tell null from
  // a missing key, while the typed accessors find nothing.
  const Case cases[] = {{"s", true, true, false, false, false}, {"t", true, false, true, false, false},
                        {"a", true, false, false, true, false}, {"o", true, false, false, false, true},
                        {"n", true, false, false, false, false}, {"missing", false, false, false, false, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(json_member(v, c.key) != nullptr, c.member) << c.key;
    EXPECT_EQ(json_string_field(v, c.key).has_value(), c.string) << c.key;
    EXPECT_EQ(json_bool_field(v, c.key).has_value(), c.boolean) << c.key;
    EXPECT_EQ(json_array_field(v, c.key) != nullptr, c.array) << c.key;
    EXPECT_EQ(json_object_field(v, c.key) != nullptr, c.object) << c.key;
  }
  // The pointer leads into the document itself and not to a copy, so it is valid only as long as
  // that member stays in place.
  EXPECT_EQ(json_member(v, "o"), &v["o"]);
  EXPECT_EQ(json_bool_field(v, "t"), true);
  // A list, string, null or number has no members; the accessors answer with nothing instead of
  // throwing.
  for (const char* text : {R"(["s"])", "\"s\"", "null", "1"}) {
    const Json other = parse(text);
    EXPECT_EQ(json_member(other, "s"), nullptr) << text;
    EXPECT_FALSE(json_bool_field(other, "s")) << text;
  }
}

}  // namespace

namespace {

TEST(JsonItemSink, ListElementsGoToTheSinkOneByOne) {
  struct Case {
    const char* name;
    const char* text;
    std::vector<const char*> items;  // compact text of each element, after the shape
    const char* rest;                // what the document keeps
  };
  // The sink takes the elements of a bare list or of the top-level member it names. A deeper
  // "data" stays in the document, as does a "data" that is an object. When the member is repeated,
  // the elements of the first list are dropped and only those of the second remain.
  const Case cases[] = {
      {"page object", R"({"data":[{"id":"1","x":[1]},{"id":"2"}],"nextCursor":"c"})", {R"({"id":"1"})", R"({"id":"2"})"},
       R"({"data":[],"nextCursor":"c"})"},
      {"bare list", R"([{"id":"1","x":2},3])", {R"({"id":"1"})", "3"}, "[]"},
      {"nested lists stay inside their element", R"({"data":[{"id":"1","data":[5]}]})", {R"({"id":"1"})"},
       R"({"data":[]})"},
      {"a deeper member of the same name is no list", R"({"meta":{"data":[1,2]}})", {}, R"({"meta":{"data":[1,2]}})"},
      {"a repeated member starts over", R"({"data":[{"id":"1"}],"data":[{"id":"2"}]})", {R"({"id":"2"})"},
       R"({"data":[]})"},
      {"a member that is no list", R"({"data":{"id":"1"}})", {}, R"({"data":{"id":"1"}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Json> items;
    // Counts the calls of the shape function, which can exceed the items kept, because an element
    // may be shaped and then dropped when its list starts over.
    std::size_t shaped = 0;
    JsonItemSink sink{"data", &items, [&](Json& item) {
                        ++shaped;
                        // Cuts the element down to its id. The object check matters, because
                        // item["id"] on the plain number 3 would throw.
                        if (item.is_object()) item = Json{{"id", item["id"]}};
                      }};
    auto rest = parse_json(c.text, &sink);
    ASSERT_TRUE(rest.ok()) << rest.error();
    EXPECT_EQ(compact_json(*rest), c.rest);
    // Must stop here on a mismatch, because the loop below indexes both lists by the same count.
    ASSERT_EQ(items.size(), c.items.size());
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(compact_json(items[i]), c.items[i]);
    EXPECT_GE(shaped, items.size());
  }
}

TEST(JsonParse, LossyReadsBrokenBytesAsReplacementCharacters) {
  // The b is written as \x62 because a plain b after \xFF would be read as part of that escape.
  auto v = parse_json_lossy("{\"name\":\"a\xFF\x62\"}");
  ASSERT_TRUE(v.ok()) << v.error();
  EXPECT_EQ((*v)["name"], "a\xEF\xBF\xBD" "b");
  v = parse_json_lossy(R"({"name":"ok"})");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ((*v)["name"], "ok");
  // The strict reader refuses the very bytes that the lossy one repairs; the lossy one in turn
  // mends only bytes, not syntax, so the cut-off object below still fails.
  EXPECT_FALSE(parse_json("{\"name\":\"a\xFF\"}").ok());
  EXPECT_FALSE(parse_json_lossy("{\"name\":").ok());
}

}  // namespace

namespace {

TEST(JsonWriter, PrettyFromCompactTextIsThePrettyText) {
  // Layout made from text has to know where strings begin and end. Braces, commas and colons
  // inside them must not break lines, and a quote after an escaped backslash, as in "\\", does
  // close the string.
  const char* const documents[] = {
      R"({})", R"([])", R"(1)", R"("a")", R"(null)",
      R"({"a":{},"b":[],"c":[{}],"d":[[]],"e":{"f":{}}})",
      R"({"s":"with \"quotes\", {braces}, [brackets], colons: and \\ backslashes\\","t":"\\"})",
      R"({"u":"é ☃ \u0001 \n\t","n":[1,-2,3.5,1e-7,1e300,0.0,true,false,null]})",
      R"([{"name":"A","position":[0,0],"parameters":{"assignments":{"assignments":[{"id":"x","value":"={{ $json.a }}"}]}}}])",
  };
  for (const char* text : documents) {
    Json v = fixture::parse(text);
    EXPECT_EQ(pretty_json_from_compact(compact_json(v)), pretty_json(v)) << text;
  }
}

}  // namespace

namespace {

// Same value and the same number kinds at every depth.
void expect_same_tree(const Json& a, const Json& b, const std::string& where) {
  // The kinds are compared first because the library's == converts between numbers and would
  // accept 1 for 1.0.
  ASSERT_EQ(a.type(), b.type()) << where;
  if (a.is_object()) {
    // Equal sizes are needed before the walk, as its end is tested on the first iterator only.
    ASSERT_EQ(a.size(), b.size()) << where;
    auto ia = a.items().begin();
    auto ib = b.items().begin();
    for (; ia != a.items().end(); ++ia, ++ib) {
      // Members are matched by position, so the same members in another order count as a
      // difference.
      ASSERT_EQ(ia.key(), ib.key()) << where;
      expect_same_tree(ia.value(), ib.value(), where + "." + ia.key());
    }
  } else if (a.is_array()) {
    ASSERT_EQ(a.size(), b.size()) << where;
    for (std::size_t i = 0; i < a.size(); ++i) expect_same_tree(a[i], b[i], where + "[" + std::to_string(i) + "]");
  } else {
    EXPECT_EQ(a, b) << where;
  }
}

// The reader gives the library's values, number kinds and member order for every document,
// and refuses every broken one.
TEST(JsonParse, ReadsWhatTheLibraryReads) {
  // The integers sit on both sides of the 64-bit limits: i and k still fit, while j and l are one
  // beyond and must become doubles just as the library makes them.
  const char* const documents[] = {
      R"({"a":1,"b":-1,"c":0,"d":-0,"e":1.5,"f":-0.0,"g":1e2,"h":1E-2,"i":18446744073709551615,
          "j":18446744073709551616,"k":-9223372036854775808,"l":-9223372036854775809,"m":123456789012345678901234567890})",
      R"({"s":"plain","t":"esc \" \\ \/ \b \f \n \r \t","u":"\u00e9\u0000\uD83D\uDE00","v":"é☃😀"})",
      R"({"dup":1,"x":2,"dup":3})",
      R"( [ 1 , [ ] , { } , [ [ ] ] , true , false , null ] )",
      "\t\n\r {\"a\" : [ {\"b\" : { } } ] } \n",
      R"("top")", "42", "-7", "3.25", "true", "null",
  };
  for (const char* text : documents) {
    auto ours = parse_json(text);
    ASSERT_TRUE(ours.ok()) << text << ": " << ours.error();
    expect_same_tree(*ours, Json::parse(text), text);
  }
  // Each text breaks one rule of the grammar or of the number range, among them a leading zero, a
  // lone surrogate, a raw newline in a string and text after the value.
  const char* const broken[] = {
      "", " ", "{", "[1,]", "{\"a\":1,}", "01", "1.", ".5", "+1", "-", "1e", "1e+", "tru", "nul", "[1 2]",
      "{\"a\" 1}", "{1:2}", "\"\\x\"", "\"\\uD800\"", "\"\\uDC00\"", "\"\\uD800\\u0041\"", "\"a\nb\"", "\"open",
      "1e400", "[1] x", "{\"a\":1}}",
  };
  for (const char* text : broken) {
    auto ours = parse_json(text);
    ASSERT_FALSE(ours.ok()) << text;
    EXPECT_FALSE(ours.error().empty()) << text;
  }
  // A message names where the text broke.
  auto v = parse_json("{\"a\":tru}");
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "parse error at line 1, column 6: expected a value, found 'tru'");
}

}  // namespace

namespace {

// Builds that many lists inside each other, so nested(2) is [[]].
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// What a caller of a list page ends up holding: every element shaped, minus those the reader
// dropped again.
struct PageRead {
  bool ok = false;
  std::vector<std::string> delivered;  // compact text, in delivery order
  std::vector<std::string> items;
};

// Reads one page and records two views of it: what the shape function was handed, less what was
// taken back, and what the item list holds at the end. The two agree only if every withdrawal was
// announced through the sink's last callback.
PageRead read_page(const std::string& text, JsonReader reader) {
  PageRead out;
  std::vector<Json> items;
  JsonItemSink sink{"data", &items, [&](Json& item) { out.delivered.push_back(compact_json(item)); },
                    [&](std::size_t n) {
                      // Without this check a count larger than the record would wrap the unsigned
                      // subtraction below.
                      ASSERT_LE(n, out.delivered.size());
                      // Withdrawn items are the latest ones delivered, so the record is cut at its
                      // end.
                      out.delivered.resize(out.delivered.size() - n);
                    }};
  // The lossy entry is used so that pages with broken bytes can be read, while the reader argument
  // picks the implementation.
  auto doc = parse_json_lossy(text, &sink, reader);
  out.ok = doc.ok();
  for (const auto& item : items) out.items.push_back(compact_json(item));
  return out;
}

// The usual reader (ours, with the library where ours gives up on a number) and the library
// alone give the same items, in the same order, each delivered once; or both refuse the page.
TEST(JsonReaders, AgreeOnEveryListPage) {
  struct Case {
    std::string name, text;
    bool ok;
  };
  // The nesting cases count the page's own brackets: the object and its list are two levels, so
  // nested(510) makes 512, while a bare list is one and takes nested(511). A number such as 1e-400
  // is too small for a double and brings in the library after items may already have been
  // delivered, which must not leave them twice.
  const Case cases[] = {
      {"plain page", R"({"data":[{"id":"a"},{"id":"b"}],"nextCursor":null})", true},
      {"a number too small after two items", R"({"data":[{"id":"a"},{"id":"b"},{"id":"c","n":1e-400}]})", true},
      {"too small in a bare list", R"([{"id":"a"},-1e-400,{"id":"b"}])", true},
      {"subnormal numbers", R"({"data":[1,5e-324,2.2250738585072014e-308,4.9e-324]})", true},
      {"too large a number", R"({"data":[{"id":"a"},1e400]})", false},
      {"too small, then broken", R"({"data":[1,1e-400,2)", false},
      {"negative zero", R"({"data":[-0,-0.0,0]})", true},
      {"huge integers", R"({"data":[18446744073709551615,18446744073709551616,-9223372036854775808,
                                      -9223372036854775809,123456789012345678901234567890]})", true},
      {"512 levels", "{\"data\":[" + nested(510) + "]}", true},
      {"513 levels", "{\"data\":[" + nested(511) + "]}", false},
      {"512 levels in a bare list", "[" + nested(511) + "]", true},
      {"513 levels in a bare list", "[" + nested(512) + "]", false},
      {"escaped NUL and surrogate pairs", R"({"data":["a\u0000b","\ud83d\ude00","\uD834\uDD1E"]})", true},
      {"a lone high surrogate", R"({"data":["ok","\ud83d"]})", false},
      {"a lone low surrogate", R"({"data":["ok","\ude00x"]})", false},
      {"invalid UTF-8 reads as U+FFFD", "{\"data\":[\"a\xff\",\"\xc3\x28\",\"ok\"]}", true},
      {"a repeated list member", R"({"data":[1,2],"data":[3]})", true},
      {"a repeated member after a number too small", R"({"data":[1,1e-400],"data":[3,4]})", true},
      {"cut short", R"({"data":[{"id":"a"},{"id":"b)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PageRead usual = read_page(c.text, JsonReader::usual);
    const PageRead library = read_page(c.text, JsonReader::library);
    EXPECT_EQ(usual.ok, c.ok);
    EXPECT_EQ(library.ok, c.ok);
    if (!c.ok) {
      // A refused page leaves nothing behind: items handed over before the error, such as the one
      // in front of 1e400, must have been withdrawn again.
      EXPECT_TRUE(usual.delivered.empty());
      EXPECT_TRUE(library.delivered.empty());
      continue;
    }
    EXPECT_EQ(usual.items, library.items);
    // Catches a double delivery or a missed withdrawal. For [1,2] followed by a repeated [3], both
    // sides must hold just 3.
    EXPECT_EQ(usual.delivered, usual.items);
    EXPECT_EQ(library.delivered, library.items);
  }
}

// A parse error names the place and what was expected; it quotes a few characters outside
// strings, and never the inside of one.
TEST(JsonParse, ErrorsNameThePlaceAndQuoteNoString) {
  struct Case {
    std::string name, text, error;
  };
  // Shared by the short unclosed string in the table and the huge one at the end; it describes the
  // fault without any of the string's characters.
  const std::string unclosed = "the string that starts here is not closed; expected '\"' before the end of the text";
  // Lines and columns start at 1, and columns count characters rather than bytes: in {"éé":x} the
  // x is at column 7, though it is the ninth byte. An unclosed string is reported at its opening
  // quote, a bad escape or control character at its own place, and a long word is quoted up to 32
  // characters.
  const Case cases[] = {
      {"a bad literal", R"({"a":tru})", "parse error at line 1, column 6: expected a value, found 'tru'"},
      {"the end of the text", R"({"a":)", "parse error at line 1, column 6: expected a value, found the end of the text"},
      {"empty text", "", "parse error at line 1, column 1: expected a value, found the end of the text"},
      {"a secret cut short", "{\n  \"apiKey\": \"sk-live-0123456789abcdef",
       "parse error at line 2, column 13: " + unclosed},
      {"a missing comma", "{\"a\":1\n \"b\":2}",
       "parse error at line 2, column 2: expected ',' or '}' after an object member, found a string"},
      {"a missing colon", R"({"key" 1})", "parse error at line 1, column 8: expected ':' after a member name, found '1'"},
      {"a bare member name", R"({key:1})", "parse error at line 1, column 2: expected a member name, found 'key'"},
      {"a trailing comma", "[1,]", "parse error at line 1, column 4: expected a value, found ']'"},
      {"a missing bracket", "[1 2]", "parse error at line 1, column 4: expected ',' or ']' after an array element, found '2'"},
      {"text after the value", "{} x", "parse error at line 1, column 4: expected the end of the text after the value, found 'x'"},
      {"a control character in a string", "[\"pass\tword\"]",
       "parse error at line 1, column 7: the control character U+0009 in a string; expected it written as an escape"},
      {"a bad escape", R"(["pass\qword"])",
       "parse error at line 1, column 7: invalid escape in a string; expected one of \\\" \\\\ \\/ \\b \\f \\n \\r \\t \\u"},
      {"a short \\u escape", R"(["\u12"])", "parse error at line 1, column 3: invalid \\u escape in a string; expected four hexadecimal digits"},
      {"a lone low surrogate", R"(["\udc00"])",
       "parse error at line 1, column 3: invalid \\u escape in a string; expected a high surrogate before a low one"},
      {"a bad number", "[1.e5]", "parse error at line 1, column 2: invalid number '1.e5'; expected a digit after '.'"},
      {"a long word is cut", "[" + std::string(100, 'w') + "]",
       "parse error at line 1, column 2: expected a value, found '" + std::string(32, 'w') + "...'"},
      {"columns count characters", "{\"\xc3\xa9\xc3\xa9\":x}", "parse error at line 1, column 7: expected a value, found 'x'"},
      {"too deep", nested(513), "parse error at line 1, column 513: recursion limit exceeded; expected at most 512 levels of nesting"},
      {"a number too large", "[1,\n1e400]",
       "parse error at line 2, column 1: number overflow; expected a number within the range of a double"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto v = parse_json(c.text);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error(), c.error);
  }
  // An unterminated string of 10 MiB costs a line, not a copy of the string.
  std::string huge = "{\"data\":[{\"code\":\"" + std::string(10 << 20, 's');
  auto v = parse_json(huge);
  ASSERT_FALSE(v.ok());
  EXPECT_EQ(v.error(), "parse error at line 1, column 18: " + unclosed);
}

}  // namespace

}  // namespace json_test
