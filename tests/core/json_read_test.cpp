/*
 * Reads a small sample record through the JSON toolkit and checks both the results and the exact
 * error texts. read_rec and read_item describe the fields once, and the same description then runs
 * over a parsed Value, over raw text with read_text, and over a FlatValue. The helpers
 * value_error, text_error and flat_error turn each route's outcome into a string, so the tests can
 * hold the routes against each other. Errors from text carry a line and column; errors from the
 * other two routes carry none.
 */
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "core/json.h"

namespace norvo::json {
namespace {

// A small record family shaped like the block records, read through the
// toolkit the way feature code reads them.
constexpr std::string_view kKinds[] = {"plain", "fancy", "odd"};
// The order counts: tag() returns an index into this list, which read_item compares with 0 and 1,
// and error messages list the names in this order.
constexpr std::string_view kItemTags[] = {"text", "link"};

struct Item {
  std::string text;
  std::optional<std::string> label;
};

struct Rec {
  std::string id;
  // Holds an index into kKinds, so "fancy" is stored as 1.
  std::size_t kind = 0;
  Value props = Value::object();
  // The string alternative comes first, so a record without a body holds an empty string.
  std::variant<std::string, std::vector<Item>> body;
  std::optional<std::int64_t> count;
};

Item read_item(Node n) {
  // The tag may stand anywhere in the item, so it is looked up before the fields are declared;
  // which fields exist depends on it.
  std::size_t tag = n.tag("type", kItemTags, "internally tagged enum Item");
  // Takes the item whole, since its fields are read after the tag has been found. The price is
  // that field errors point at the item's end and not at the field.
  Node body = n.buffered();
  Item it;
  Fields f(body, tag == 0 ? "struct variant Item::Text" : "struct variant Item::Link");
  f.required("text", it.text);
  // A label is declared for links alone. On a text item it would be an undeclared key and be
  // skipped, as "type" itself is in this pass.
  if (tag == 1) f.optional("label", it.label);
  f.read();
  return it;
}

Rec read_rec(Node n) {
  Rec r;
  // The calls only declare fields; the callbacks run inside read(). The order of declaration
  // matters twice: it is the order of elements when a record comes as an array, and it decides
  // which missing field is named first, so an empty object complains about id.
  Fields(n, "struct Rec")
      .required("id",
                [&](Node v) {
                  r.id = v.string();
                  // Tests for the prefix at position 0. Failing through the node lets a read from
                  // text add the position of this value.
                  if (r.id.rfind("id_", 0) != 0) v.fail("[VALIDATION_ERROR] Identificador inválido.");
                })
      .required("kind", [&](Node v) { r.kind = v.variant(kKinds); })
      .defaulted("props", [&](Node v) { r.props = v.object(); })
      .defaulted("body",
                 [&](Node v) {
                   if (v.is_string()) {
                     r.body = v.string();
                     return;
                   }
                   // The body has no tag, so its shape decides: a string was handled above, and
                   // anything else must be a list of items. The detailed error of a failed item is
                   // replaced by one general message. Because the value is buffered first, the
                   // position is the end of the list: column 93 in the refusal table is its
                   // closing bracket.
                   try {
                     r.body = v.buffered().list<Item>(read_item);
                   } catch (const DecodeError&) {
                     v.fail("data did not match any variant of untagged enum Body");
                   }
                 })
      .optional("count", r.count)
      .read();
  return r;
}

std::string value_error(const Value& v) {
  try {
    read_rec(v);
  } catch (const ParseError&) {
    // No refusal case expects this text, so an error of the wrong kind fails the comparison.
    return "unexpected ParseError";
  } catch (const DecodeError& e) {
    EXPECT_FALSE(e.has_position());
    // Without a position, what() has nothing to add to the bare message.
    EXPECT_EQ(e.message(), e.what());
    return e.what();
  }
  return "accepted";
}

std::string text_error(std::string_view text) {
  try {
    read_text(text, read_rec);
  } catch (const ParseError& e) {
    EXPECT_TRUE(e.has_position());
    return e.what();
  }
  return "accepted";
}

TEST(JsonRecord, ReadsFromValueAndFromText) {
  const char* text =
      R"({"zzz":[1,{"q":2}],"kind":"fancy","id":"id_1","props":{"b":1,"a":[2.0]},)"
      R"("body":[{"type":"text","text":"oi"},{"text":"x","type":"link","label":"L"}],"count":-3})";
  // The same text goes through the Value route and the direct text route, and both records must
  // pass the same checks.
  for (const Rec& r : {read_rec(parse(text)), read_text(text, read_rec)}) {
    EXPECT_EQ(r.id, "id_1");
    EXPECT_EQ(r.kind, 1u);
    // The keys come out sorted although b was written first, and 2.0 stays a floating-point
    // number.
    EXPECT_EQ(write(r.props), R"({"a":[2.0],"b":1})");
    const auto& items = std::get<std::vector<Item>>(r.body);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].text, "oi");
    EXPECT_FALSE(items[0].label);
    // This item has its "type" after its "text", which shows that the tag need not come first.
    EXPECT_EQ(items[1].label, "L");
    EXPECT_EQ(r.count, -3);
  }
  // Defaults when absent; null counts as absent for an optional field.
  Rec r = read_text(R"({"id":"id_2","kind":"odd","count":null})", read_rec);
  EXPECT_TRUE(r.props.empty());
  EXPECT_FALSE(r.count);
  EXPECT_EQ(std::get<std::string>(r.body), "");
}

TEST(JsonRecord, RefusalTexts) {
  // The column tells how far the reader had got. A missing field is noticed at the closing brace,
  // so {} gives column 2. A wrong number is noticed once it is read: the 5 in {"id":5 is column 7.
  // A wrong list or map is refused before it is opened, so the column stays on the colon, 6.
  struct Case {
    const char* text;
    const char* message;  // as read from a Value
    const char* position; // suffix when read from text
  } cases[] = {
      {R"({})", "missing field `id`", " at line 1 column 2"},
      {R"({"kind":"plain"})", "missing field `id`", " at line 1 column 16"},
      {R"({"id":"id_1"})", "missing field `kind`", " at line 1 column 13"},
      {R"({"id":null,"kind":"plain"})", "invalid type: null, expected a string", " at line 1 column 10"},
      {R"({"id":true,"kind":"plain"})", "invalid type: boolean `true`, expected a string", " at line 1 column 10"},
      {R"({"id":5,"kind":"plain"})", "invalid type: integer `5`, expected a string", " at line 1 column 7"},
      {R"({"id":-1.5,"kind":"plain"})", "invalid type: floating point `-1.5`, expected a string", " at line 1 column 10"},
      {R"({"id":1.0,"kind":"plain"})", "invalid type: floating point `1.0`, expected a string", " at line 1 column 9"},
      {R"({"id":[1],"kind":"plain"})", "invalid type: sequence, expected a string", " at line 1 column 6"},
      {R"({"id":{},"kind":"plain"})", "invalid type: map, expected a string", " at line 1 column 6"},
      {R"({"id":"bad","kind":"plain"})", "[VALIDATION_ERROR] Identificador inválido.", " at line 1 column 11"},
      {R"({"id":"id_1","kind":"Plain"})", "unknown variant `Plain`, expected one of `plain`, `fancy`, `odd`",
       " at line 1 column 27"},
      {R"({"id":"id_1","kind":7})", "invalid type: integer `7`, expected string or map", " at line 1 column 21"},
      {R"({"id":"id_1","kind":"odd","props":null})", "invalid type: null, expected a map", " at line 1 column 38"},
      {R"({"id":"id_1","kind":"odd","props":"x"})", "invalid type: string \"x\", expected a map",
       " at line 1 column 37"},
      {R"({"id":"id_1","kind":"odd","count":1.5})", "invalid type: floating point `1.5`, expected i64",
       " at line 1 column 37"},
      {R"({"id":"id_1","kind":"odd","count":18446744073709551615})",
       "invalid value: integer `18446744073709551615`, expected i64", " at line 1 column 54"},
      {R"({"id":"id_1","kind":"odd","body":null})", "data did not match any variant of untagged enum Body",
       " at line 1 column 37"},
      {R"({"id":"id_1","kind":"odd","body":[{"type":"text","text":"a","marks":{"x":1}},{"type":"nope"}]})",
       "data did not match any variant of untagged enum Body", " at line 1 column 93"},
      {R"("id_1")", "invalid type: string \"id_1\", expected struct Rec", " at line 1 column 6"},
      {R"(["id_1"])", "invalid length 1, expected struct Rec with 5 elements", " at line 1 column 8"},
      {R"(["id_1","odd",{},"",null,1])", "invalid length 6, expected fewer elements in array",
       " at line 1 column 27"},
  };
  // Each case runs twice: read from a Value the message must match as it stands, and read from
  // text the same message must be followed by the position.
  for (const auto& c : cases) {
    EXPECT_EQ(value_error(parse(c.text)), c.message) << c.text;
    EXPECT_EQ(text_error(c.text), std::string(c.message) + c.position) << c.text;
  }
  // Later errors inside the record come after earlier ones in reading order.
  EXPECT_EQ(text_error(R"({"kind":"x","id":5})"),
            "unknown variant `x`, expected one of `plain`, `fancy`, `odd` at line 1 column 11");
}

// The error of a read through FlatValue, which must be the Value's own.
std::string flat_error(std::string_view text) {
  const auto flat = FlatValue::read(text);
  // FlatValue::read gives nothing for text it does not take. The callers compare with value_error,
  // whose results do not include this word, so a declined text shows up as a mismatch.
  if (!flat) return "declined";
  try {
    read_rec(flat->root());
  } catch (const DecodeError& e) {
    EXPECT_FALSE(e.has_position());
    return e.what();
  }
  return "accepted";
}

TEST(JsonRecord, FlatTextReadsExactlyAsItsValue) {
  const char* text =
      R"({"zzz":[1,{"q":2}],"kind":"fancy","id":"id_1","props":{"b":1,"a":[2.0]},)"
      R"("body":[{"type":"text","text":"oi"},{"text":"x","type":"link","label":"L"}],"count":-3})";
  const auto flat = FlatValue::read(text);
  ASSERT_TRUE(flat);
  const Rec r = read_rec(flat->root());
  EXPECT_EQ(r.id, "id_1");
  EXPECT_EQ(write(r.props), R"({"a":[2.0],"b":1})");
  EXPECT_EQ(std::get<std::vector<Item>>(r.body)[1].label, "L");
  EXPECT_EQ(r.count, -3);
  ASSERT_TRUE(flat->member("props"));
  // A member taken out alone must become the same Value that the whole record's reader stored in
  // props.
  EXPECT_EQ(write(flat->member("props")->value()), R"({"a":[2.0],"b":1})");
  // A key that is not there gives an empty result, not an error.
  EXPECT_FALSE(flat->member("nada"));

  // Every refusal as from the Value, and when a record holds several faults
  // the one met first in key order, as the Value meets it.
  for (const char* c : {R"({})", R"({"id":null,"kind":"plain"})", R"({"id":-1.5,"kind":"plain"})",
                        R"({"id":"bad","kind":"plain"})", R"({"id":"id_1","kind":"Plain"})",
                        R"({"id":"id_1","kind":"odd","count":18446744073709551615})",
                        R"({"id":"id_1","kind":"odd","body":[{"type":"text","text":"a","marks":{"x":1}},{"type":"nope"}]})",
                        R"(["id_1","odd",{},"",null,1])", R"({"kind":"x","id":5})", R"({"zz":1,"kind":7,"id":[]})",
                        R"({"id":"id_\u00e9","kind":"odd","props":{"\u00e9":1,"e":2}})"}) {
    // For {"kind":"x","id":5} the text reader names kind, which it meets first. In key order id
    // comes before kind, so here both routes have to complain about the integer 5.
    EXPECT_EQ(flat_error(c), value_error(parse(c))) << c;
  }
}

// Values as parse() reads them, and what FlatValue leaves to parse().
TEST(JsonRecord, FlatTextTakesOnlyPlainValidJson) {
  for (const char* text :
       {R"({"a":[1,-0,0.5,-2.5e-7,1E+21,18446744073709551615,-9223372036854775808,true,false,null],"b":{}})",
        R"(["\"\\\/\b\f\n\r\t\u0000\u00e9\ud83d\ude00","é🐉", "", [], [[{}]]])", " \t\n{\"k\" : \"v\" }\r\n",
        R"({"z":1,"a":2,"\u0061b":3})", "7", "\"x\""}) {
    const auto flat = FlatValue::read(text);
    ASSERT_TRUE(flat) << text;
    const Value v = flat->root().value();
    // Equality and the written text are both checked, so the two Values must agree in content and
    // in the way they print.
    EXPECT_TRUE(same(v, parse(text))) << text;
    EXPECT_EQ(write(v), write(parse(text))) << text;
  }
  // 129 nested lists are well-formed JSON but deeper than FlatValue accepts.
  std::string deep(129, '[');
  deep += std::string(129, ']');
  for (const std::string& text :
       {std::string(R"({"a":1,"a":2})"), std::string(R"({"\u0061":1,"a":2})"), deep, std::string("\xEF\xBB\xBF{}"),
        std::string("18446744073709551616"), std::string("-9223372036854775809"), std::string("1e400"),
        std::string("1e-400"), std::string(R"("\ud800")"), std::string(R"("\udc00x")"), std::string("\"\xC3\""),
        std::string("\"\xED\xA0\x80\""), std::string("\"a\x01\""), std::string("01"), std::string("1."),
        std::string("+1"), std::string("[1,]"), std::string("{} x"), std::string("/**/1"), std::string(""),
        std::string("nul"), std::string(R"("\x")")}) {
    EXPECT_FALSE(FlatValue::read(text)) << text;
  }
}

TEST(JsonRecord, RepeatedKeysOnlyExistInText) {
  EXPECT_EQ(text_error(R"({"id":"id_1","kind":"odd",
"id":"id_2"})"),
            "duplicate field `id` at line 2 column 4");
  // A repeated key that the record does not declare is skipped like any
  // unknown key, and inside a free map the later value wins.
  Rec r = read_text(R"({"x":1,"x":2,"id":"id_1","kind":"odd","props":{"a":1,"a":2}})", read_rec);
  EXPECT_EQ(write(r.props), R"({"a":2})");
  // The strict reader refuses every repeat.
  EXPECT_THROW(parse(R"({"x":1,"x":2})"), ParseError);
}

TEST(JsonRecord, ArrayFormFillsFieldsInOrder) {
  // Two elements are enough, because the fields after kind have defaults or are optional; with id
  // alone the array is refused as too short.
  Rec r = read_rec(parse(R"(["id_1","fancy"])"));
  EXPECT_EQ(r.kind, 1u);
  // The elements fill id, kind, props, body and count in the order read_rec declares them, and a
  // null for count leaves it empty.
  r = read_text(R"(["id_1","fancy",{"k":true},"t",null])", read_rec);
  EXPECT_EQ(write(r.props), R"({"k":true})");
  EXPECT_EQ(std::get<std::string>(r.body), "t");
  EXPECT_FALSE(r.count);
}

TEST(JsonRecord, InternallyTaggedItems) {
  struct Case {
    const char* item;
    const char* what;
  } cases[] = {
      {R"({"text":"a"})", "missing field `type` at line 1 column 12"},
      {R"({"type":"text","type":"link"})", "duplicate field `type` at line 1 column 21"},
      {R"({"type":"nope","text":"a"})", "unknown variant `nope`, expected `text` or `link` at line 1 column 14"},
      {R"({"type":1})", "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
      {R"("text")", "invalid type: string \"text\", expected internally tagged enum Item at line 1 column 6"},
      // Fields of the variant are read from the item taken whole: errors sit at its end.
      {R"({"type":"link","text":5,"label":"x"})", "invalid type: integer `5`, expected a string at line 1 column 36"},
      {R"({"type":"text"})", "missing field `text` at line 1 column 15"},
  };
  for (const auto& c : cases) {
    try {
      read_text(c.item, read_item);
      // Records the failure without leaving the function, so the remaining cases still run.
      ADD_FAILURE() << "accepted: " << c.item;
    } catch (const ParseError& e) {
      EXPECT_EQ(std::string(e.what()), c.what);
    }
  }
}

TEST(JsonRecord, UnknownFieldsCanBeRefused) {
  // Unlike read_rec, this reader refuses keys it does not declare.
  auto read = [](Node n) {
    std::string a, b, c;
    Fields(n, "struct P").required("a", a).required("b", b).required("c", c).deny_unknown().read();
  };
  // Empty text fails in the parser before any field is looked at, so the message is a syntax error
  // at column 0 and not a wrong type.
  EXPECT_EQ(text_error(""), "syntax error while parsing value - unexpected end of input; expected '[', '{', or a literal at line 1 column 0");
  try {
    read_text(R"({"a":"1","zz":2})", read);
    FAIL();
  } catch (const ParseError& e) {
    // The unknown key is reported at its own end, column 13, although b and c are missing as well:
    // missing fields are not judged until the object has been read through.
    EXPECT_STREQ(e.what(), "unknown field `zz`, expected one of `a`, `b`, `c` at line 1 column 13");
  }
  try {
    read(parse(R"({"q":1})"));
    FAIL();
  } catch (const DecodeError& e) {
    EXPECT_STREQ(e.what(), "unknown field `q`, expected one of `a`, `b`, `c`");
  }
}

TEST(JsonRecord, ScalarsAndTheirRanges) {
  Value v = parse(R"([-1, 4294967295, 4294967296, 2147483648, 7, 2.5, "a\"\n\u0001b"])");
  Node n(v);
  // 4294967295 is the largest value a uint32 holds; the element after it is one more and is
  // refused below.
  EXPECT_EQ(Node(v[1]).uint32(), 4294967295u);
  EXPECT_EQ(Node(v[4]).int32(), 7);
  // number() also takes an integer and returns it as floating point.
  EXPECT_EQ(Node(v[4]).number(), 7.0);
  EXPECT_EQ(Node(v[5]).number(), 2.5);
  auto message = [](auto&& f) {
    try {
      f();
    } catch (const DecodeError& e) {
      return std::string(e.what());
    }
    return std::string("accepted");
  };
  // Two kinds of refusal: an integer outside the range is an "invalid value", as -1 is for u64,
  // while a number of the wrong kind is an "invalid type", as 2.5 is for i64.
  EXPECT_EQ(message([&] { Node(v[0]).uint64(); }), "invalid value: integer `-1`, expected u64");
  EXPECT_EQ(message([&] { Node(v[2]).uint32(); }), "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(message([&] { Node(v[3]).int32(); }), "invalid value: integer `2147483648`, expected i32");
  EXPECT_EQ(message([&] { Node(v[5]).int64(); }), "invalid type: floating point `2.5`, expected i64");
  EXPECT_EQ(message([&] { Node(v[6]).boolean(); }),
            "invalid type: string \"a\\\"\\n\\u{1}b\", expected a boolean");
  EXPECT_EQ(message([&] { n.object(); }), "invalid type: sequence, expected a map");
  EXPECT_EQ(n.size(), 7u);
}

}  // namespace
}  // namespace norvo::json
