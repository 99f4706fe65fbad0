/*
 * Pins down the exact text the JSON writer produces and the exact input the parser accepts. Trees
 * are built as `Value` or `Ordered`, written, and compared byte for byte; other cases go through
 * `parse` first and are then inspected, written back or expected to throw. Writer and parser are
 * held to each other: floats must survive the trip with type and sign, and canonical text must
 * come back unchanged. Refusals are checked by exception type and, for parsing, by line and
 * column. The tests share no state, so their order doesn't matter.
 */
#include "core/json.h"

#include <cmath>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace norvo::json {
namespace {

// The same four members are filled in the same order twice. `Ordered` must keep the insertion
// order, `Value` must sort by key, so choosing the type chooses the bytes written.
TEST(JsonWrite, KeyOrderFollowsTheValueKind) {
  Ordered rec;
  rec["id"] = "blk_1";
  rec["type"] = "paragraph";
  rec["properties"] = Ordered::object();
  rec["content"] = "";
  EXPECT_EQ(write(rec), R"({"id":"blk_1","type":"paragraph","properties":{},"content":""})");

  Value val;
  val["id"] = "blk_1";
  val["type"] = "paragraph";
  val["properties"] = Value::object();
  val["content"] = "";
  EXPECT_EQ(write(val), R"({"content":"","id":"blk_1","properties":{},"type":"paragraph"})");

  // Byte order, not locale or case-folded order; bytes above 0x7F sort last.
  Value bytes = {{"b", 1}, {"a", 2}, {"B", 3}, {"\xC3\xA9", 4}, {"_", 5}};
  // The first bytes decide: B is 0x42, _ is 0x5F, a is 0x61, b is 0x62 and the accented letter
  // starts with 0xC3. A signed char comparison would wrongly put that last one first.
  EXPECT_EQ(write(bytes), "{\"B\":3,\"_\":5,\"a\":2,\"b\":1,\"\xC3\xA9\":4}");
}

TEST(JsonWrite, EscapesOnlyWhatMustBeEscaped) {
  struct Case {
    // A std::string rather than a char pointer, because one input starts with a NUL byte and needs
    // its explicit length of 3.
    std::string in;
    std::string out;
  } cases[] = {
      {"plain", R"("plain")"},
      {"quote\" back\\", R"("quote\" back\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x00\x01\x1f", 3), R"("\u0000\u0001\u001f")"},
      {"\x7f", "\"\x7f\""},
      {"a/b", R"("a/b")"},
      {"ação ✓ 😀", "\"ação ✓ 😀\""},
      {"\u2028", "\"\u2028\""},
      // Ill-formed UTF-8: each maximal bad part becomes one U+FFFD.
      {"a\xFFz", "\"a\xEF\xBF\xBDz\""},
      {"\xE2\x9C", "\"\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
  };
  // Both tree types must escape alike. DEL, the slash and U+2028 pass through untouched. A cut-off
  // sequence such as E2 9C is one bad part and gives one U+FFFD, while ED A0 80 gives three, since
  // A0 can't follow ED and each byte is then bad alone.
  for (const auto& c : cases) {
    EXPECT_EQ(write(Value(c.in)), c.out) << c.out;
    EXPECT_EQ(write(Ordered(c.in)), c.out) << c.out;
  }
  // Keys get the same treatment as string values.
  EXPECT_EQ(write(Value{{"a\"\n", 1}}), R"({"a\"\n":1})");
}

// A record written member by member has the bytes of its tree.
TEST(JsonWrite, TheStreamingWriterGivesTheTreeBytes) {
  Ordered tree;
  tree["id"] = "a\"b\n\x01é\xFF";
  tree["n"] = -5;
  tree["f"] = 1.0;
  tree["big"] = 1e21;
  tree["none"] = nullptr;
  tree["yes"] = true;
  tree["list"] = Ordered::array({1, Ordered::object(), Ordered::array()});
  // A sorted `Value` inside an `Ordered` tree: its members come out as a, then z, although the
  // members around it keep insertion order.
  tree["free"] = Value{{"z", 1}, {"a", {2.5, "x"}}};
  tree["tail"] = "";
  std::string out;
  Writer w(out);
  // The calls must follow the tree's insertion order, since the text is built as they come. An
  // empty optional has to give null, and `raw` takes text that is already JSON, here an empty
  // string with its quotes.
  w.begin_object()
      .key("id").string("a\"b\n\x01é\xFF")
      .key("n").integer(-5)
      .key("f").number(1.0)
      .key("big").number(1e21)
      .key("none").optional_string(std::nullopt)
      .key("yes").boolean(true)
      .key("list").begin_array().integer(1).begin_object().end_object().begin_array().end_array().end_array()
      .key("free").value(Value{{"z", 1}, {"a", {2.5, "x"}}})
      .key("tail").raw("\"\"")
      .end_object();
  EXPECT_EQ(out, write(tree));
  // Runs after the comparison because it writes to the same `out`.
  EXPECT_THROW(Writer(out).number(std::nan("")), WriteError);
}

TEST(JsonWrite, NumbersHaveOneFixedForm) {
  struct Case {
    Value in;
    const char* out;
  } cases[] = {
      {Value(0), "0"},
      {Value(-5), "-5"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(std::numeric_limits<std::uint64_t>::max()), "18446744073709551615"},
      {Value(9007199254740991), "9007199254740991"},
      {Value(1.0), "1.0"},
      {Value(-1.0), "-1.0"},
      {Value(0.0), "0.0"},
      {Value(-0.0), "-0.0"},
      {Value(1.5), "1.5"},
      {Value(0.1), "0.1"},
      {Value(1.15), "1.15"},
      {Value(123.25), "123.25"},
      {Value(0.001), "0.001"},
      {Value(1e-5), "0.00001"},
      {Value(1e-6), "1e-6"},
      {Value(1.5e-7), "1.5e-7"},
      {Value(1e15), "1000000000000000.0"},
      {Value(1e16), "1e16"},
      {Value(1e21), "1e21"},
      {Value(1.2345e300), "1.2345e300"},
      {Value(-2.5e-300), "-2.5e-300"},
      {Value(5e-324), "5e-324"},
      {Value(1.7976931348623157e308), "1.7976931348623157e308"},
      {Value(123456789.125), "123456789.125"},
  };
  // Whole floats keep ".0" so they stay distinct from integers. Plain decimals are expected at
  // 1e-5 and 1e15, exponents at 1e-6 and 1e16, with no plus sign or padding zeros in the exponent.
  for (const auto& c : cases) EXPECT_EQ(write(c.in), c.out);
}

TEST(JsonWrite, FloatsReadBackAsTheSameFloat) {
  // 1e16 - 2 is the largest double below 1e16, just under the switch to exponent form; 5e-324 is
  // the smallest positive one.
  const double samples[] = {1.0,   0.1,   1.0 / 3,  2.0 / 3e10, 1e21,   1.5e-7, 123456789012345680000.0,
                            1e-5,  1e-6,  1e16 - 2, 4.35,       1e100,  -0.0,   5e-324};
  for (double d : samples) {
    Value back = parse(write(Value(d)));
    // Without the ".0", 1.0 would be read back as an integer and fail here.
    ASSERT_TRUE(back.is_number_float()) << write(Value(d));
    EXPECT_EQ(back.get<double>(), d);
    // -0.0 == 0.0 is true, so the value check alone would miss a lost sign.
    EXPECT_EQ(std::signbit(back.get<double>()), std::signbit(d));
  }
}

// JSON has no spelling for NaN or infinity, so the writer throws instead of putting null in their
// place, also when the number sits inside an object.
TEST(JsonWrite, NonFiniteFloatsAreRefused) {
  EXPECT_THROW(write(Value(std::nan(""))), WriteError);
  EXPECT_THROW(write(Value{{"a", std::numeric_limits<double>::infinity()}}), WriteError);
  EXPECT_THROW(write(Ordered(-std::numeric_limits<double>::infinity())), WriteError);
}

TEST(JsonWrite, CompactNesting) {
  Value v = parse(R"({"z":[1,{"y":null,"x":[true,false]},[]],"a":{}})");
  EXPECT_EQ(write(v), R"({"a":{},"z":[1,{"x":[true,false],"y":null},[]]})");
}

TEST(JsonParse, KeepsIntegersAndFloatsApart) {
  // The spelling decides the kind: 1e2 is a float though its value is whole. The last number is
  // 2^64, one more than an unsigned 64-bit integer holds, so it falls back to a float instead of
  // failing.
  Value v = parse(R"([1, 1.0, -1, 1e2, 18446744073709551615, -9223372036854775808, 18446744073709551616])");
  EXPECT_TRUE(v[0].is_number_integer());
  EXPECT_TRUE(v[1].is_number_float());
  EXPECT_EQ(v[2].get<std::int64_t>(), -1);
  EXPECT_TRUE(v[3].is_number_float());
  EXPECT_EQ(v[4].get<std::uint64_t>(), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(v[5].get<std::int64_t>(), std::numeric_limits<std::int64_t>::min());
  EXPECT_TRUE(v[6].is_number_float());
  EXPECT_FALSE(same(v[0], v[1]));
  EXPECT_TRUE(same(parse("[1,{\"a\":2.5}]"), parse("[1, {\"a\": 2.5}]")));
  // Signed and unsigned storage of one number count as the same, unlike 1 and 1.0.
  EXPECT_TRUE(same(Value(5), Value(5u)));
  // Converted to 64 unsigned bits, -1 becomes exactly this maximum, so a comparison by plain cast
  // would call them equal.
  EXPECT_FALSE(same(Value(-1), Value(std::numeric_limits<std::uint64_t>::max())));
}

TEST(JsonParse, RoundTripsToTheSameText) {
  const char* texts[] = {
      R"({"a":[1,-2,3.5,1e21,1.5e-7,"x\n\"",null,true,false],"b":{"c":{}},"d":[]})",
      "\"ação \\u0001 😀 /\"",
      "18446744073709551615",
      "[[[[]]]]",
  };
  // Works only for texts already in the writer's form: compact, with sorted keys and its own
  // number spelling.
  for (const char* t : texts) EXPECT_EQ(write(parse(t)), t);
  // Escapes the writer does not produce come back in its own form.
  EXPECT_EQ(write(parse(R"("\/\u00e9\ud83d\ude00\u001F")")), "\"/é😀\\u001f\"");
  EXPECT_EQ(write(parse(" { \"b\" : 1 ,\n\"a\" : 2 } \n")), R"({"a":2,"b":1})");
}

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The column is that of the byte where the parser gives up. For the repeated `a` this is the
// closing quote of the second key, byte 10. An object counts as a level too: after the 5 bytes of
// its opening and key, the 128th bracket is level 129, at column 133.
TEST(JsonParse, RefusesWithMessageAndPosition) {
  struct Case {
    std::string text;
    std::string what;
  } cases[] = {
      {R"({"a":1,"a":2})", "duplicate key `a` at line 1 column 10"},
      {"{\"a\":{\"b\":1,\n  \"b\":2}}", "duplicate key `b` at line 2 column 5"},
      {nested(129), "recursion limit exceeded at line 1 column 129"},
      {"{\"a\":" + nested(128) + "}", "recursion limit exceeded at line 1 column 133"},
      {"1e400", "number out of range at line 1 column 5"},
      {"[-1e400]", "number out of range at line 1 column 7"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
  };
  for (const auto& c : cases) {
    try {
      parse(c.text);
      ADD_FAILURE() << "accepted: " << c.text;
    } catch (const ParseError& e) {
      if (c.what.find(" at line ") != std::string::npos) {
        EXPECT_EQ(e.what(), c.what);
      }
      EXPECT_TRUE(e.has_position());
      EXPECT_EQ(std::string(e.what()),
                e.message() + " at line " + std::to_string(e.line()) + " column " + std::to_string(e.column()));
    }
  }
  // 128 levels is the deepest nesting accepted.
  EXPECT_NO_THROW(parse(nested(128)));
  // Keys need to be unique only within their own object.
  EXPECT_NO_THROW(parse(R"({"a":1,"b":{"a":2}})"));
}

// Ill-formed UTF-8 is refused here, although the writer replaces it with U+FFFD. Unpaired
// surrogate escapes, raw control characters and comments are refused as well. Empty input must
// still report a position.
TEST(JsonParse, RefusesMalformedText) {
  const std::string texts[] = {
      "",
      "   ",
      "[1] x",
      "{} {}",
      "[1,]",
      "{\"a\":1,}",
      "{'a':1}",
      "[01]",
      "[1.]",
      "[.5]",
      "[+1]",
      "NaN",
      "[Infinity]",
      "\"\t\"",
      "\"a\xFF\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x9C\"",
      R"("\ud800")",
      R"("\udc00")",
      R"("\ud800\u0041")",
      R"("\x")",
      "// c\n1",
      "[1 2]",
      "\"abc",
  };
  for (const auto& t : texts) {
    try {
      parse(t);
      ADD_FAILURE() << "accepted: " << t;
    } catch (const ParseError& e) {
      EXPECT_NE(std::string(e.what()).find(" at line 1 column "), std::string::npos) << e.what();
      // The offending token is not echoed back.
      EXPECT_EQ(std::string(e.what()).find("last read"), std::string::npos) << e.what();
    }
  }
}

TEST(JsonParse, PositionCountsLinesAndBytes) {
  try {
    parse("{\n  \"a\": 1,\n  \"b\": tru}");
    FAIL();
  } catch (const ParseError& e) {
    EXPECT_EQ(e.line(), 3u);
    // Column 11 is the closing brace, met where the final letter of `true` was due.
    EXPECT_EQ(e.column(), 11u);
  }
}

TEST(JsonWrite, PrettyIndentsTwoBlanksPerLevel) {
  const Value v = parse(R"({"b":[1,{"x":"a\nb"}],"a":{},"c":[],"d":1.5})");
  // Empty containers stay on one line at any level, keys are still sorted, and no line break
  // follows the last brace.
  EXPECT_EQ(write_pretty(v),
            "{\n"
            "  \"a\": {},\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {\n"
            "      \"x\": \"a\\nb\"\n"
            "    }\n"
            "  ],\n"
            "  \"c\": [],\n"
            "  \"d\": 1.5\n"
            "}");
  EXPECT_EQ(write_pretty(Value("só")), "\"só\"");
  EXPECT_EQ(write_pretty(Value::array()), "[]");
}

}  // namespace
}  // namespace norvo::json
