// Feeds arbitrary bytes to both JSON readers and the record toolkit, and
// checks the writers' promises on whatever was read.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/json.h"

namespace {

using namespace norvo::json;

void check(bool ok) {
  if (!ok) std::abort();
}

constexpr std::string_view kKinds[] = {"a", "b", "c"};

// Touches every accessor once; each either answers or throws DecodeError.
void walk(Node n, int depth) {
  check(!n.unexpected().empty());
  try {
    switch (n.type()) {
      case Type::Array:
        n.each([&](Node item) { walk(item, depth + 1); });
        break;
      case Type::Object:
        n.members([&](const Node::Member& m) { walk(m.value, depth + 1); });
        Fields(n, "struct F")
            .required("id", [](Node v) { (void)v.string(); })
            .optional("n", [](Node v) { (void)v.int32(); })
            .defaulted("k", [](Node v) { (void)v.variant(kKinds); })
            .optional("m", [](Node v) { (void)v.object(); })
            .read();
        break;
      case Type::Integer:
        (void)n.int64();
        break;
      case Type::Float:
        (void)n.number();
        break;
      default:
        (void)n.string();
    }
  } catch (const DecodeError& e) {
    check(!e.message().empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Any string writes as valid JSON text that reads back as one string.
  std::string as_string = write(Value(std::string(text)));
  check(parse(as_string).is_string());

  bool parsed = false;
  Value value;
  try {
    value = parse(text);
    parsed = true;
  } catch (const ParseError& e) {
    check(e.line() >= 1);
  }

  if (parsed) {
    // The fixed form is a fixed point and keeps integers and floats apart.
    std::string once = write(value);
    Value again = parse(once);
    check(same(value, again));
    check(write(again) == once);
    walk(Node(value), 0);
  }

  // What the flat reader takes, the strict reader takes too, as the same
  // value; and the record toolkit meets the same failures over both.
  if (auto flat = FlatValue::read(text)) {
    check(parsed);
    check(same(flat->root().value(), value));
    check(write(flat->root().value()) == write(value));
    std::string from_flat, from_value;
    try {
      walk(flat->root(), 0);
      Fields(flat->root(), "struct F").required("id", [](Node v) { (void)v.string(); }).read();
    } catch (const DecodeError& e) {
      from_flat = e.what();
    }
    try {
      walk(Node(value), 0);
      Fields(Node(value), "struct F").required("id", [](Node v) { (void)v.string(); }).read();
    } catch (const DecodeError& e) {
      from_value = e.what();
    }
    check(from_flat == from_value);
  }

  try {
    Document doc(text);
    // The record reader sees what the strict reader sees, repeats aside.
    if (parsed) check(same(doc.root().value(), value));
    walk(doc.root(), 0);
  } catch (const ParseError& e) {
    check(!parsed);
  }
  return 0;
}
