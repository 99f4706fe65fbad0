/*
 * Turns note blocks into Markdown text and Markdown text back into blocks. Reading splits the text
 * into lines, recognises one block at a time and gathers plain lines into a paragraph until
 * something else flushes it; text outside code fences then goes through an inline parser that
 * yields marked runs and links to notes known by title. One work meter is passed through all of
 * this, counting steps and the JSON size of the result, and it can end the conversion by throwing.
 * Writing goes from note to block to inline item and produces forms that the reader recognises,
 * apart from placeholders such as those for images.
 */
#include "agents/markdown.h"

#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/locid.h>

#include <algorithm>
#include <optional>
#include <set>
#include <tuple>
#include <unordered_map>

#include <fmt/format.h>

#include "core/ids.h"
#include "core/text.h"
#include "notes/notes.h"

namespace norvo::agents {
namespace {

using db::BlockNodeDto;
using db::BlockType;
using db::InlineContentDto;
using db::InlineLink;
using db::InlineList;
using db::InlineText;
using db::TextMarkDto;
using db::TextMarkType;
using json::Value;

// The root locale keeps the result independent of the machine's language. The mapping may lengthen
// the text, as "ß" becomes "SS".
std::string upper_full(std::string_view text) {
  icu::UnicodeString u =
      icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toUpper(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

// Gives 0 for a property that is missing, of another type or unreadable, so callers clamp or
// replace the result to get their own default.
std::int64_t int_property(const Value& properties, const char* name) {
  if (!properties.is_object()) return 0;
  auto it = properties.find(name);
  if (it == properties.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > static_cast<std::uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<std::int64_t>(u);
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // Written as a negated range test so that NaN fails it too. The bound lies just under the
    // 64-bit limit, which keeps the cast defined; 2.7 then becomes 2.
    if (!(d > -9.2e18 && d < 9.2e18)) return 0;
    return static_cast<std::int64_t>(d);
  }
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
    if (i == s.size()) return 0;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
      if (s[i] < '0' || s[i] > '9') return 0;
      // Tests before multiplying, so v * 10 plus the digit cannot overflow. A number too large
      // gives 0, as does one with a stray character: "+3" gives 3 and "3a" gives 0.
      if (v > (INT64_MAX - (s[i] - '0')) / 10) return 0;
      v = v * 10 + (s[i] - '0');
    }
    return negative ? -v : v;
  }
  return 0;
}

const std::string* text_property(const Value& properties, const char* name) {
  if (!properties.is_object()) return nullptr;
  auto it = properties.find(name);
  return it != properties.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

// Markup the editor may leave in a text content: tags and link markers.
std::string plain_block_text(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size();) {
    if (text[i] == '<') {
      const std::size_t close = text.find('>', i + 1);
      // A "<" with no ">" after it ends the text there, so "a < b" leaves "a".
      if (close == std::string_view::npos) break;
      i = close + 1;
      continue;
    }
    out.push_back(text[i++]);
  }
  constexpr std::string_view kLinkMark = "🔗";
  std::string kept;
  kept.reserve(out.size());
  for (std::size_t p = 0; p < out.size();) {
    // Comparing bytes is enough, because a whole UTF-8 sequence cannot match from the middle of
    // another character.
    if (out.compare(p, kLinkMark.size(), kLinkMark) == 0) {
      p += kLinkMark.size();
      continue;
    }
    kept.push_back(out[p++]);
  }
  return std::string(trim_white_space(kept));
}

bool has_mark(const InlineText& t, TextMarkType type) {
  if (!t.marks) return false;
  return std::any_of(t.marks->begin(), t.marks->end(), [&](const TextMarkDto& m) { return m.type == type; });
}

bool is_list_item(BlockType t) {
  return t == BlockType::BulletListItem || t == BlockType::TaskItem || t == BlockType::OrderedListItem;
}

// Bullets and tasks share a family and may follow each other without a blank line between them; 0
// marks a block that is no list item. note_markdown compares the families of neighbours.
int list_family(BlockType t) {
  if (t == BlockType::BulletListItem || t == BlockType::TaskItem) return 1;
  if (t == BlockType::OrderedListItem) return 2;
  return 0;
}

// ---- inline parsing ----------------------------------------------------

bool is_alnum(char32_t c) {
  const auto u = static_cast<UChar32>(c);
  // Every Unicode number category counts, so "²" is a word character to the underscore rules just
  // as a letter is.
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC) || u_isdigit(u) ||
         (U_GET_GC_MASK(u) & U_GC_N_MASK) != 0;
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_scalar(text, pos);
    // A malformed sequence becomes one replacement character, so each element is one code point
    // and the parser can look at a neighbour by index.
    out.push_back(c == kInvalidScalar ? U'\uFFFD' : c);
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// The bytes of a text written as a JSON string: quotes, escapes and all.
std::size_t json_string_bytes(std::string_view text) {
  std::size_t n = 2;
  for (const unsigned char c : text) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      n += 2;
    } else if (c < 0x20) {
      n += 6;
    } else {
      n += 1;
    }
  }
  return n;
}

// The compact JSON of a text run without its text: {"text":"","type":"text"}
// and, with marks, "marks":[{"type":"…"},…], before the text.
std::size_t text_run_bytes(const std::vector<TextMarkType>& marks) {
  // The braces, names and commas take 23 bytes once the two quotes of the empty text are left out;
  // json_string_bytes counts those two.
  std::size_t n = 23;
  if (marks.empty()) return n;
  // "marks":[] and its comma take 11 bytes, each {"type":""} another 11 plus the name, and the
  // marks are parted by one comma fewer than their number.
  n += 11 + (marks.size() - 1);
  for (auto m : marks) n += 11 + to_text(m).size();
  return n;
}

constexpr std::u32string_view kEscapable = U"\\`*_~[]()#>+-.!|{}";

constexpr std::size_t kNone = std::u32string::npos;

// One character as the root locale's full lower case maps it where it is
// not a word's last letter: on its own, but for the dotted capital I, which
// becomes two, and the sigma, whose final form depends on its neighbours and
// is therefore folded to the plain one on both sides of a comparison. Texts
// whose full lower cases are equal fold equal, character by character.
void fold_into(char32_t c, std::u32string& out) {
  if (c == 0x130) {
    out.push_back(U'i');
    out.push_back(0x307);
    return;
  }
  char32_t lower = static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
  if (lower == 0x3C2) lower = 0x3C3;
  out.push_back(lower);
}

// The titles' keys folded and reversed, as a trie: one walk back from where
// a link's target ends meets every start from which the target could name a
// note, however many openers share that end.
class TitleTrie {
 public:
  explicit TitleTrie(const TitleMap& titles) {
    nodes_.emplace_back();
    for (const auto& [key, _] : titles) {
      std::u32string folded;
      for (char32_t c : decode(key)) fold_into(c, folded);
      std::size_t node = 0;
      for (auto it = folded.rbegin(); it != folded.rend(); ++it) {
        // The new node's number is the current size of nodes_, so the node must be appended right
        // after the edge is inserted. "ana" and "lana" share the path a-n-a when reversed, and one
        // walk back over "lana" meets both.
        auto [edge, fresh] = edges_.try_emplace(edge_key(node, *it), nodes_.size());
        if (fresh) nodes_.emplace_back();
        node = edge->second;
      }
      nodes_[node] = true;
    }
  }
  // The node after `c`, or kNone.
  std::size_t child(std::size_t node, char32_t c) const {
    auto it = edges_.find(edge_key(node, c));
    return it == edges_.end() ? kNone : it->second;
  }
  bool ends_a_title(std::size_t node) const { return nodes_[node]; }

 private:
  static std::uint64_t edge_key(std::size_t node, char32_t c) {
    // A code point is below 2^21, so the low 21 bits hold the character and node numbers above
    // them cannot collide with it.
    return (static_cast<std::uint64_t>(node) << 21) | static_cast<std::uint64_t>(c);
  }
  std::vector<bool> nodes_;  // whether a title ends there
  std::unordered_map<std::uint64_t, std::size_t> edges_;
};

// The map, and its trie made the first time a link is tried: once per
// conversion, however many blocks it has.
class Titles {
 public:
  explicit Titles(const TitleMap& map) : map(map) {}
  const TitleTrie& trie() {
    if (!trie_) trie_.emplace(map);
    return *trie_;
  }
  // A reference, so the caller's map must outlive this object and stay unchanged once the trie has
  // been built from it.
  const TitleMap& map;

 private:
  std::optional<TitleTrie> trie_;
};

// The first position at or after a given one where a test holds. A parse
// asks with positions that only grow, so every character is looked at once
// over all the questions (an earlier position is still answered right, by
// looking again).
class Ahead {
 public:
  template <class Test>
  std::size_t next(std::size_t from, std::size_t size, Test&& test, WorkMeter& meter) {
    // The last answer still holds while the new position lies between the last question and its
    // answer. Asked from 3 and found at 10, a question from 7 gives 10 at once, while one from 11
    // scans again. Each object must therefore be used with one test and one size.
    if (asked_ != kNone && from >= asked_ && (found_ == kNone || from <= found_)) return found_;
    std::size_t j = from;
    while (j < size && !test(j)) ++j;
    meter.step(j - from + 1);
    asked_ = from;
    found_ = j < size ? j : kNone;
    return found_;
  }

 private:
  std::size_t asked_ = kNone;
  std::size_t found_ = kNone;
};

class InlineParser {
 public:
  // Indexes the backtick runs by length before parsing, so a closing run is found by binary
  // search. For "`a``b`" length 1 has the starts 0 and 5 and length 2 has 2, so the first backtick
  // closes at 5.
  InlineParser(std::u32string_view s, Titles& titles, WorkMeter& meter) : s_(s), titles_(titles), meter_(meter) {
    for (std::size_t i = 0; i < s_.size();) {
      meter_.step();
      if (s_[i] != U'`') {
        ++i;
        continue;
      }
      const std::size_t start = i;
      while (i < s_.size() && s_[i] == U'`') ++i;
      runs_[i - start].push_back(start);
    }
  }

  InlineList run() {
    parse(0, s_.size(), 0);
    // Moves the result out, so a parser serves one run.
    return std::move(out_);
  }

 private:
  std::size_t run_length(std::size_t i, std::size_t end, char32_t c) const {
    std::size_t j = i;
    while (j < end && s_[j] == c) ++j;
    meter_.step(j - i);
    return j - i;
  }

  // The first run of exactly k backticks starting at or after `from` and
  // ending by `end`.
  std::optional<std::size_t> backtick_close(std::size_t from, std::size_t k, std::size_t end) const {
    auto it = runs_.find(k);
    if (it == runs_.end()) return std::nullopt;
    // The constructor adds the starts from left to right, so each list is sorted as lower_bound
    // requires.
    auto pos = std::lower_bound(it->second.begin(), it->second.end(), from);
    if (pos == it->second.end() || *pos + k > end) return std::nullopt;
    return *pos;
  }

  // One bit per mark type, so same_marks finds bold with italic equal to italic with bold.
  static unsigned mask_of(const std::vector<TextMarkType>& marks) {
    unsigned m = 0;
    for (auto t : marks) m |= 1u << static_cast<unsigned>(t);
    return m;
  }
  static bool same_marks(const InlineText& t, const std::vector<TextMarkType>& marks) {
    unsigned a = 0;
    if (t.marks) {
      for (const auto& m : *t.marks) a |= 1u << static_cast<unsigned>(m.type);
    }
    return a == mask_of(marks);
  }

  void add_text(std::string text, const std::vector<TextMarkType>& marks) {
    if (!out_.empty()) {
      if (auto* last = std::get_if<InlineText>(&out_.back()); last != nullptr && same_marks(*last, marks)) {
        // Joining neighbours with equal marks adds no new JSON object, so the two quotes are taken
        // off the count: they were counted with the run being extended.
        meter_.produced(json_string_bytes(text) - 2);
        last->text += text;
        return;
      }
    }
    meter_.produced((out_.empty() ? 0 : 1) + text_run_bytes(marks) + json_string_bytes(text));
    InlineText t;
    t.text = std::move(text);
    if (!marks.empty()) {
      std::vector<TextMarkDto> list;
      for (auto m : marks) list.push_back(TextMarkDto{m, std::nullopt});
      t.marks = std::move(list);
    }
    out_.push_back(std::move(t));
  }

  // Must be called before marks_ changes or another item is appended, so the buffered text gets
  // the marks in force when it was read and keeps its place in the list.
  void emit() {
    if (buf_.empty()) return;
    add_text(encode(buf_), marks_);
    buf_.clear();
  }

  void add_marks(std::initializer_list<TextMarkType> added) {
    for (auto m : added) {
      // Bold inside bold adds nothing, and the caller's resize to the earlier size then removes
      // nothing.
      if (std::find(marks_.begin(), marks_.end(), m) == marks_.end()) marks_.push_back(m);
    }
  }

  struct Close {
    std::size_t at;
    std::size_t length;
  };

  // Searches for a closing run that found none, by mark character and
  // required length: the earliest start each failed from. They hold for one
  // range (one parse call) only, as no other range ends where it ends.
  struct Failures {
    std::size_t from[3][4] = {{kNone, kNone, kNone, kNone}, {kNone, kNone, kNone, kNone}, {kNone, kNone, kNone, kNone}};
    static int index(char32_t c) { return c == U'*' ? 0 : c == U'_' ? 1 : 2; }
  };

  // The closing run of an emphasis opener of `c`; a search that found
  // nothing is remembered, so a text full of unclosed openers is read in
  // linear time.
  std::optional<Close> find_close(char32_t c, std::size_t from, std::size_t end, std::size_t required,
                                  Failures& failures) {
    std::size_t* failed = failures.from[Failures::index(c)];
    for (std::size_t r = 1; r <= required; ++r) {
      // A failure for a shorter length also rules out the longer ones, since a run long enough for
      // those would have closed the shorter one too.
      if (failed[r] != kNone && failed[r] <= from) return std::nullopt;
    }
    for (std::size_t j = from; j < end;) {
      meter_.step();
      const char32_t ch = s_[j];
      if (ch == U'`') {
        // A code span is skipped whole, so the star inside the backticks of "*a `*` b*" does not
        // close the emphasis. A run without its partner is passed over as text.
        const std::size_t k = run_length(j, end, U'`');
        if (auto q = backtick_close(j + k, k, end)) {
          j = *q + k;
        } else {
          j += k;
        }
        continue;
      }
      if (ch == U'\\') {
        j += 2;
        continue;
      }
      if (ch == c) {
        const std::size_t len = run_length(j, end, c);
        // An underscore followed by a letter or number does not close, so "_a_b_" ends at its last
        // character. The stars in "*a*b" have no such rule.
        const bool after_ok = c != U'_' || j + len >= s_.size() || !is_alnum(s_[j + len]);
        // The closing run must leave something between and must not follow a blank: "*a * b*"
        // closes at the last star. It may be longer than required, and parse decides what the
        // surplus becomes.
        if (j > from && len >= required && !is_white_space(s_[j - 1]) && after_ok) return Close{j, len};
        j += len;
        continue;
      }
      ++j;
    }
    // In "*a *b *c" the first search fails from 1, so those of the second and third star, from 4
    // and 7, return without scanning.
    failed[required] = std::min(failed[required], from);
    return std::nullopt;
  }

  // The starts from which the text up to `end` folds to a title, walking
  // back no further than `low`; kept for the openers that share that end.
  const std::vector<std::size_t>& title_starts(std::size_t low, std::size_t end) {
    // Openers sharing an end come with a growing low, so the first walk already covers the later
    // ones. Starts below the new low may stay in the list, as the caller looks for one exact
    // position.
    if (starts_end_ == end && low >= starts_low_) return starts_;
    starts_.clear();
    starts_low_ = low;
    starts_end_ = end;
    const TitleTrie& trie = titles_.trie();
    std::u32string folded;
    std::size_t node = 0;
    for (std::size_t q = end; q > low && node != kNone;) {
      --q;
      meter_.step();
      folded.clear();
      fold_into(s_[q], folded);
      // One character may fold to two, so its folded form is also walked backwards. A title is
      // accepted after the whole character, not in the middle of it.
      for (auto it = folded.rbegin(); it != folded.rend() && node != kNone; ++it) node = trie.child(node, *it);
      if (node != kNone && trie.ends_a_title(node)) starts_.push_back(q);
    }
    return starts_;  // descending
  }

  bool try_link(std::size_t& i, std::size_t end) {
    const std::size_t from = i + 2;
    const std::size_t size = s_.size();
    // The scans here run to the end of the whole text and not to the range's end, so the
    // remembered answers stay valid across nested parse calls.
    const std::size_t close =
        closes_.next(from, size, [&](std::size_t j) { return s_[j] == U']' && j + 1 < size && s_[j + 1] == U']'; }, meter_);
    // Both closing brackets must lie inside the range being parsed, so a link cannot reach past
    // the emphasis that contains it.
    if (close == kNone || close + 1 >= end) return false;
    if (breaks_.next(from, size, [&](std::size_t j) { return s_[j] == U'\n'; }, meter_) < close) return false;
    const std::size_t start = non_blanks_.next(from, size, [&](std::size_t j) { return !is_white_space(s_[j]); }, meter_);
    if (start >= close) return false;  // blank between the brackets
    const std::size_t bar = bars_.next(from, size, [&](std::size_t j) { return s_[j] == U'|'; }, meter_);
    const std::size_t target_end = std::min(bar, close);
    std::string target;
    if (start < target_end) {
      // Openers that share a target end reuse the trimmed end, so a long stretch of trailing
      // blanks is walked once.
      if (trimmed_for_ != target_end) {
        trimmed_for_ = target_end;
        trimmed_end_ = target_end;
        while (trimmed_end_ > start && is_white_space(s_[trimmed_end_ - 1])) {
          --trimmed_end_;
          meter_.step();
        }
      }
      const auto& starts = title_starts(start, trimmed_end_);
      // The list is in descending order, hence std::greater. A miss returns before the target is
      // copied or lower-cased, which keeps rows of brackets that name no note cheap.
      if (!std::binary_search(starts.begin(), starts.end(), start, std::greater<>())) return false;
      target = encode(s_.substr(start, trimmed_end_ - start));
      meter_.step(target.size());
    }
    // The map decides, because the trie's folding is looser about the sigma. A target left empty,
    // as in [[|x]], skips the trie and is looked up as an empty key.
    auto it = titles_.map.find(to_lower_full(target));
    if (it == titles_.map.end()) return false;
    const std::string display =
        bar < close ? std::string(trim_white_space(encode(s_.substr(bar + 1, close - bar - 1)))) : std::string();
    emit();
    // {"targetNoteId":"","targetNoteTitle":"","type":"internal_link"} and
    // "displayText":"", before them.
    meter_.produced((out_.empty() ? 0 : 1) + 59 + json_string_bytes(it->second.first) +
                    json_string_bytes(it->second.second) + (display.empty() ? 0 : 15 + json_string_bytes(display)));
    InlineLink link;
    // The id and the title come from the map, so [[ana]] yields a link carrying the title as the
    // note spells it.
    link.target_note_id = it->second.first;
    link.target_note_title = it->second.second;
    if (!display.empty()) link.display_text = display;
    out_.push_back(std::move(link));
    i = close + 2;
    return true;
  }

  void parse(std::size_t begin, std::size_t end, int depth) {
    Failures failures;
    std::size_t i = begin;
    while (i < end) {
      meter_.step();
      const char32_t c = s_[i];
      if (c == U'*' || c == U'_' || c == U'~') {
        const std::size_t r = run_length(i, end, c);
        bool opener = false;
        std::size_t required = r;
        const bool followed = i + r < end && !is_white_space(s_[i + r]);
        if (c == U'~') {
          // Strike takes exactly two tildes; one, or three and more, stay text.
          opener = r == 2 && followed;
        } else {
          // Four or more marks open nothing. An underscore after a letter or number opens nothing
          // either, which leaves "snake_case_name" whole.
          opener = r >= 1 && r <= 3 && followed && (c != U'_' || i == 0 || !is_alnum(s_[i - 1]));
        }
        // At the nesting limit the marks are copied as text, which bounds the recursion of parse.
        if (opener && depth < kMaxMarkNesting) {
          if (auto close = find_close(c, i + r, end, required, failures)) {
            emit();
            const std::size_t saved = marks_.size();  // marks are only ever added at the end
            if (c == U'~') {
              add_marks({TextMarkType::Strike});
            } else if (r == 1) {
              add_marks({TextMarkType::Italic});
            } else if (r == 2) {
              add_marks({TextMarkType::Bold});
            } else {
              add_marks({TextMarkType::Bold, TextMarkType::Italic});
            }
            // Surplus closing marks are left inside the range: in "*a**" the italic text is "a*",
            // and reading goes on after the whole run.
            parse(i + r, close->at + close->length - required, depth + 1);
            // The inner call has emitted its buffer by now, so dropping the marks here cannot
            // strip them from its text.
            marks_.resize(saved);
            i = close->at + close->length;
            continue;
          }
        }
        buf_.append(r, c);
        i += r;
        continue;
      }
      if (c == U'[' && i + 1 < end && s_[i + 1] == U'[') {
        // On refusal a single bracket is consumed, so the next one gets its turn: in "[[[Ana]]"
        // the first try looks for "[Ana" and the second finds "Ana".
        if (try_link(i, end)) continue;
        buf_.push_back(c);
        ++i;
        continue;
      }
      if (c == U'\\') {
        // Before any other character, or at the end of the range, the backslash stays in the text.
        if (i + 1 < end && kEscapable.find(s_[i + 1]) != std::u32string_view::npos) {
          buf_.push_back(s_[i + 1]);
          i += 2;
        } else {
          buf_.push_back(c);
          ++i;
        }
        continue;
      }
      if (c == U'`') {
        const std::size_t k = run_length(i, end, U'`');
        if (auto q = backtick_close(i + k, k, end)) {
          std::u32string_view code = s_.substr(i + k, *q - (i + k));
          // One blank is taken from each side when the fence has several backticks, so "`` a`b ``"
          // gives "a`b". inline_to_markdown writes that form for code holding a backtick.
          if (k > 1 && code.size() >= 2 && code.front() == U' ' && code.back() == U' ') {
            code = code.substr(1, code.size() - 2);
          }
          emit();
          // A copy, because the code mark applies to this span alone while marks_ goes on for the
          // text after it.
          std::vector<TextMarkType> marks = marks_;
          if (std::find(marks.begin(), marks.end(), TextMarkType::Code) == marks.end()) {
            marks.push_back(TextMarkType::Code);
          }
          add_text(encode(code), marks);
          i = *q + k;
        } else {
          // The whole run is consumed, so the rest of it is not tried again as a shorter opener.
          buf_.append(k, U'`');
          i += k;
        }
        continue;
      }
      buf_.push_back(c);
      ++i;
    }
    // Writes the tail while this range's marks still apply; the caller removes them after the
    // return.
    emit();
  }

  std::u32string_view s_;
  Titles& titles_;
  WorkMeter& meter_;
  std::map<std::size_t, std::vector<std::size_t>> runs_;  // backtick runs by length
  Ahead closes_, breaks_, non_blanks_, bars_;  // "]]", line breaks, non-blanks, "|"
  std::size_t trimmed_for_ = kNone, trimmed_end_ = 0;  // a target's end without its trailing blanks
  std::vector<std::size_t> starts_;
  std::size_t starts_low_ = kNone, starts_end_ = kNone;
  InlineList out_;
  std::u32string buf_;
  std::vector<TextMarkType> marks_;
};

// ---- block parsing -----------------------------------------------------

std::string_view trim_start(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!is_white_space(next_scalar(s, next))) break;
    pos = next;
  }
  return s.substr(pos);
}

std::string_view trim_end(std::string_view s) {
  const std::string_view t = trim_white_space(s);
  // Blank input is answered first, so the pointer subtraction below is made for a view that lies
  // inside s. Leading blanks are kept.
  if (t.empty()) return {};
  return s.substr(0, static_cast<std::size_t>(t.data() - s.data()) + t.size());
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

class BlockBuilder {
 public:
  BlockBuilder(const TitleMap& titles, const Clock& clock, Random& random, WorkMeter& meter)
      : titles_(titles), clock_(clock), random_(random), meter(meter) {}

  void add(BlockType type, Value properties, db::BlockContentDto content) {
    BlockNodeDto b;
    // The clock and the random source are passed in, so they decide the id along with
    // new_block_id.
    b.id = new_block_id(clock_, random_);
    // {"content":[…],"id":"","properties":…,"type":""}; what the content
    // holds was counted as it was made.
    meter.produced((blocks.empty() ? 0 : 1) + 42 + json_string_bytes(b.id) + json::write(properties).size() +
                   json_string_bytes(to_text(type)));
    b.type = type;
    // The properties are moved after the count above has written them out; moving them earlier
    // would measure an empty value.
    b.properties = std::move(properties);
    b.content = std::move(content);
    blocks.push_back(std::move(b));
  }
  db::BlockContentDto inline_content(std::string_view text) {
    // The parser keeps a view of this string, so it needs a name and must live until run returns.
    const std::u32string decoded = decode(text);
    return db::BlockContentDto(InlineParser(decoded, titles_, meter).run());
  }
  void flush() {
    if (pending.empty()) return;
    // A paragraph of one line (an agent's whole text, often) is read where
    // it stands, without a copy.
    std::string joined;
    std::string_view text = pending.front();
    if (pending.size() > 1) {
      for (std::size_t i = 0; i < pending.size(); ++i) {
        if (i > 0) joined += "\n";
        joined += pending[i];
      }
      text = joined;
    }
    db::BlockContentDto content = inline_content(trim_white_space(text));
    // Clearing comes after the content is made, because text may be the view held in pending.
    pending.clear();
    add(BlockType::Paragraph, Value::object(), std::move(content));
  }

  std::vector<BlockNodeDto> blocks;
  std::vector<std::string_view> pending;  // into the text being converted

 private:
  // Held for the builder's whole life, so every block shares the one trie.
  Titles titles_;
  const Clock& clock_;
  Random& random_;

 public:
  WorkMeter& meter;
};

bool is_divider(std::string_view t) {
  std::string compact;
  for (std::size_t pos = 0; pos < t.size();) {
    const std::size_t at = pos;
    // Blanks between the marks are ignored, so "- - -" and "* * *" are dividers as much as "---"
    // is.
    if (!is_white_space(next_scalar(t, pos))) compact.append(t.substr(at, pos - at));
  }
  if (compact.size() < 3) return false;
  const char first = compact[0];
  if (first != '-' && first != '*' && first != '_') return false;
  return std::all_of(compact.begin(), compact.end(), [&](char c) { return c == first; });
}

// A list item's line: true when it is one, with what the block takes.
bool list_item(std::string_view line, BlockType& type, Value& properties, std::string_view& text) {
  std::size_t run = 0, tabs = 0;
  while (run < line.size() && (line[run] == ' ' || line[run] == '\t')) {
    if (line[run] == '\t') ++tabs;
    ++run;
  }
  // A tab counts as one level and so do two spaces; an odd space is dropped. Three spaces give
  // level 1, and a tab with two spaces gives 2.
  const std::size_t level = tabs + (run - tabs) / 2;
  const std::string_view rest = line.substr(run);
  properties = Value::object();
  if (starts_with(rest, "- ") || starts_with(rest, "* ") || starts_with(rest, "+ ")) {
    const std::string_view body = rest.substr(2);
    if (starts_with(body, "[ ] ") || starts_with(body, "[x] ") || starts_with(body, "[X] ")) {
      type = BlockType::TaskItem;
      properties["checked"] = body[1] != ' ';
      text = body.substr(4);
    } else if (body == "[ ]" || body == "[x]" || body == "[X]") {
      type = BlockType::TaskItem;
      properties["checked"] = body[1] != ' ';
      text = {};
    } else {
      type = BlockType::BulletListItem;
      text = body;
    }
  } else {
    std::size_t digits = 0;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    // Nine digits at most keep the number far from overflow, and a longer one leaves the line to
    // the paragraph.
    if (digits < 1 || digits > 9) return false;
    const std::string_view after = rest.substr(digits);
    if (!starts_with(after, ". ") && !starts_with(after, ") ")) return false;
    std::int64_t order = 0;
    for (std::size_t i = 0; i < digits; ++i) order = order * 10 + (rest[i] - '0');
    type = BlockType::OrderedListItem;
    // 0 and 1 both become 1, the same floor that block_to_markdown uses when it writes the number.
    properties["order"] = order < 2 ? 1 : order;
    text = after.substr(2);
  }
  if (level > 0) properties["indent"] = std::min<std::size_t>(level, 8);
  return true;
}

}  // namespace

std::string inline_to_markdown(const InlineContentDto& item, bool inside_code) {
  if (const auto* link = std::get_if<InlineLink>(&item)) {
    std::string display;
    if (link->display_text) {
      const std::string_view d = trim_white_space(*link->display_text);
      // A display text equal to the title adds nothing and is left out, giving [[Ana]] and not
      // [[Ana|Ana]].
      if (!d.empty() && d != trim_white_space(link->target_note_title)) display = std::string(d);
    }
    // Brackets inside code would be read back as literal text, so only the visible words are
    // written there.
    if (inside_code) return display.empty() ? link->target_note_title : display;
    if (display.empty()) return "[[" + link->target_note_title + "]]";
    return "[[" + link->target_note_title + "|" + display + "]]";
  }
  const auto& run = std::get<InlineText>(item);
  if (inside_code || run.text.empty() || !run.marks || run.marks->empty()) return run.text;
  // Blanks at the edges are moved outside the marks: bold " a " becomes " **a** ". The parser
  // opens nothing before a blank and closes nothing after one.
  const std::string_view core = trim_white_space(run.text);
  if (core.empty()) return run.text;
  const std::size_t lead = static_cast<std::size_t>(core.data() - run.text.data());
  std::string wrapped(core);
  // Code goes innermost, since marks written inside backticks would be read as part of the code.
  // Bold goes outermost, so bold italic comes out as "***a***", which parse reads as both.
  if (has_mark(run, TextMarkType::Code)) {
    wrapped = wrapped.find('`') != std::string::npos ? "`` " + wrapped + " ``" : "`" + wrapped + "`";
  }
  if (has_mark(run, TextMarkType::Strike)) wrapped = "~~" + wrapped + "~~";
  if (has_mark(run, TextMarkType::Italic)) wrapped = "*" + wrapped + "*";
  if (has_mark(run, TextMarkType::Bold)) wrapped = "**" + wrapped + "**";
  return run.text.substr(0, lead) + wrapped + run.text.substr(lead + core.size());
}

std::string block_to_markdown(const BlockNodeDto& block) {
  std::string text;
  if (block.content.is_text()) {
    // Content held as a single string may carry editor markup, which is stripped here; content
    // held as items is written with its marks and links.
    text = plain_block_text(block.content.text());
  } else {
    const bool code = block.type == BlockType::CodeBlock;
    for (const auto& item : block.content.items()) text += inline_to_markdown(item, code);
  }
  const Value& props = block.properties;
  std::string prefix;
  if (is_list_item(block.type)) {
    // Clamped to the range that list_item produces, and written as two spaces a level so it reads
    // back to the same indent.
    const std::int64_t indent = std::clamp<std::int64_t>(int_property(props, "indent"), 0, 8);
    prefix.assign(static_cast<std::size_t>(indent) * 2, ' ');
  }
  // Puts the quote sign before each further line; without it the reader would end the quote at the
  // first line break.
  const auto quoted = [&] {
    std::string q;
    for (char c : text) {
      if (c == '\n') {
        q += "\n> ";
      } else {
        q.push_back(c);
      }
    }
    return q;
  };
  switch (block.type) {
    case BlockType::Paragraph: return text;
    case BlockType::Heading: {
      // A missing or unreadable level arrives as 0 and becomes 1.
      const std::int64_t level = std::clamp<std::int64_t>(int_property(props, "level"), 1, 6);
      return std::string(static_cast<std::size_t>(level), '#') + " " + text;
    }
    case BlockType::BulletListItem: return prefix + "- " + text;
    case BlockType::OrderedListItem: {
      std::int64_t order = int_property(props, "order");
      if (order < 2) order = 1;
      return prefix + std::to_string(order) + ". " + text;
    }
    case BlockType::TaskItem: {
      // The presence test must come first, because props is const and indexing it cannot add a
      // missing name. Anything but a boolean true writes an open box.
      const bool checked = props.is_object() && props.contains("checked") && props["checked"].is_boolean() &&
                           props["checked"].get<bool>();
      return prefix + (checked ? "- [x] " : "- [ ] ") + text;
    }
    case BlockType::CodeBlock: {
      const std::string* language = text_property(props, "language");
      return "```" + (language ? *language : std::string("text")) + "\n" + text + "\n```";
    }
    case BlockType::Callout: {
      const std::string* variant = text_property(props, "variant");
      // The kind stands alone on its line and the text starts on the next, so the reader finds no
      // title there and takes the text from the following lines.
      return "> [!" + (variant ? upper_full(*variant) : std::string("NOTE")) + "]\n> " + quoted();
    }
    case BlockType::Blockquote: return "> " + quoted();
    case BlockType::Divider: return "---";
    case BlockType::Table:
    case BlockType::TableRow:
    case BlockType::TableCell: return text.empty() ? std::string("[tabela]") : text;
    case BlockType::Image: {
      const std::string* alt = text_property(props, "alt");
      if (alt) {
        const std::string_view a = trim_white_space(*alt);
        if (!a.empty()) return "[imagem: " + std::string(a) + "]";
      }
      return "[imagem]";
    }
  }
  return text;
}

std::string note_markdown(const std::vector<BlockNodeDto>& blocks) {
  std::string out;
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    if (i > 0) {
      const int a = list_family(blocks[i - 1].type), b = list_family(blocks[i].type);
      // Items of one family sit on adjacent lines. Everything else needs the blank line, without
      // which two paragraphs would be read back as one.
      out += a != 0 && a == b ? "\n" : "\n\n";
    }
    out += block_to_markdown(blocks[i]);
  }
  return out;
}

TitleMap title_map_from_listing(const Value& listing) {
  TitleMap map;
  if (!listing.is_array()) return map;
  for (const auto& note : listing) {
    if (!note.is_object()) continue;
    auto id = note.find("id");
    auto title = note.find("title");
    if (id == note.end() || title == note.end() || !id->is_string() || !title->is_string()) continue;
    // Keys use the same lower-casing as the lookup in try_link. Titles differing only in case
    // share a key, and the later one in the listing wins.
    map[to_lower_full(title->get_ref<const std::string&>())] = {id->get<std::string>(), title->get<std::string>()};
  }
  return map;
}

void WorkMeter::refuse() const {
  // The size shown is the running count, so it is as exact as the byte sums made where runs, links
  // and blocks are added.
  throw ToolError(fmt::format("Payload excede o limite máximo de 5 MiB (tamanho: {} bytes).", output_));
}

void WorkMeter::check() {
  // Moves the next question a fixed number of steps ahead, so the abandon check is not asked at
  // every character. With no check given, nothing can call the work off here.
  next_check_ = steps_ + kStepsBetweenChecks;
  if (abandoned_ && abandoned_()) throw CallAbandoned();
}

db::InlineList parse_inline_markdown(std::string_view text, const TitleMap& titles, WorkMeter* meter) {
  WorkMeter own;
  Titles lookup(titles);
  // Decoded into a named string because the parser only views it; the lookup likewise refers to
  // the caller's titles.
  const std::u32string s = decode(text);
  return InlineParser(s, lookup, meter ? *meter : own).run();
}

std::vector<BlockNodeDto> markdown_to_blocks(std::string_view text, const TitleMap& titles, const Clock& clock,
                                             Random& random, WorkMeter* meter) {
  WorkMeter own;
  WorkMeter& m = meter ? *meter : own;
  std::string copy;
  std::string_view normalized = text;
  // The text is copied only when it holds a CRLF, and a lone carriage return is kept. The lines
  // and pending paragraphs point into the copy or the input, so both must last until the final
  // flush.
  if (text.find("\r\n") != std::string_view::npos) {
    copy.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
      copy.push_back(text[k]);
    }
    normalized = copy;
  }
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    const std::size_t lf = normalized.find('\n', start);
    lines.push_back(normalized.substr(start, lf == std::string::npos ? std::string::npos : lf - start));
    // The piece after the last line feed is added before leaving, so even an empty text gives one
    // line.
    if (lf == std::string::npos) break;
    start = lf + 1;
  }

  std::size_t i = 0;
  // An opening block between two "---" lines is skipped, its fences included. With no second one,
  // i stays 0 and the first line is read as a divider.
  if (!lines.empty() && trim_white_space(lines[0]) == "---") {
    for (std::size_t j = 1; j < lines.size(); ++j) {
      m.step();
      if (trim_white_space(lines[j]) == "---") {
        i = j + 1;
        break;
      }
    }
  }

  m.produced(2);  // the list's brackets
  BlockBuilder b(titles, clock, random, m);
  while (i < lines.size()) {
    m.step();
    const std::string_view line = lines[i];
    const std::string_view t = trim_white_space(line);
    if (t.empty()) {
      b.flush();
      ++i;
      continue;
    }
    if (starts_with(t, "```") || starts_with(t, "~~~")) {
      b.flush();
      const std::string_view fence = t.substr(0, 3);
      std::string language(trim_white_space(t.substr(3)));
      if (language.empty()) language = "text";
      std::vector<std::string_view> code;
      ++i;
      for (; i < lines.size(); ++i) {
        m.step();
        // Any line starting with the same three characters closes the block, whatever follows
        // them; "~~~" does not close "```". Without a closing line the code runs to the end of the
        // text.
        if (starts_with(trim_start(lines[i]), fence)) {
          ++i;
          break;
        }
        code.push_back(lines[i]);
      }
      db::InlineList content;
      if (!code.empty()) {
        std::string joined;
        for (std::size_t k = 0; k < code.size(); ++k) {
          if (k > 0) joined += "\n";
          joined += code[k];
        }
        // Counted here because code is stored as it stands, with its indentation, and does not
        // pass through add_text.
        m.produced(text_run_bytes({}) + json_string_bytes(joined));
        content.push_back(InlineText{std::move(joined), std::nullopt});
      }
      b.add(BlockType::CodeBlock, Value{{"language", language}}, db::BlockContentDto(std::move(content)));
      continue;
    }
    std::size_t hashes = 0;
    while (hashes < t.size() && t[hashes] == '#') ++hashes;
    // The space is required and seven marks are too many, so "#ideia" and "####### x" stay
    // paragraph text.
    if (hashes >= 1 && hashes <= 6 && hashes < t.size() && t[hashes] == ' ') {
      b.flush();
      b.add(BlockType::Heading, Value{{"level", hashes}}, b.inline_content(trim_white_space(t.substr(hashes))));
      ++i;
      continue;
    }
    // Tested before list items, or "- - -" would become a bullet. After paragraph lines with no
    // blank between, "---" is kept as another line of that paragraph.
    if (b.pending.empty() && is_divider(t)) {
      b.add(BlockType::Divider, Value::object(), db::BlockContentDto(db::InlineList{}));
      ++i;
      continue;
    }
    if (t.front() == '>') {
      b.flush();
      std::vector<std::string> quote;
      for (; i < lines.size(); ++i) {
        m.step();
        const std::string_view q = trim_start(lines[i]);
        // A line without ">" ends the quote. The line that led here has one, so quote gets at
        // least one entry and i moves on.
        if (q.empty() || q.front() != '>') break;
        std::string_view rest = q.substr(1);
        if (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        quote.emplace_back(rest);
      }
      const std::string_view first = trim_white_space(quote.front());
      // Without a closing bracket on the first line the block stays an ordinary quote, marker and
      // all.
      const std::size_t bracket = starts_with(first, "[!") ? first.find(']', 2) : std::string_view::npos;
      std::vector<std::string> parts;
      Value props = Value::object();
      BlockType type = BlockType::Blockquote;
      if (bracket != std::string_view::npos) {
        type = BlockType::Callout;
        props["variant"] = upper_full(first.substr(2, bracket - 2));
        const std::string_view title = trim_white_space(first.substr(bracket + 1));
        // Text after the bracket becomes the first line of the content: "> [!note] Aviso" gives
        // the variant "NOTE" and the text "Aviso".
        if (!title.empty()) parts.emplace_back(title);
        parts.insert(parts.end(), quote.begin() + 1, quote.end());
      } else {
        parts = quote;
      }
      std::string joined;
      for (std::size_t k = 0; k < parts.size(); ++k) {
        if (k > 0) joined += "\n";
        joined += parts[k];
      }
      b.add(type, std::move(props), b.inline_content(trim_white_space(joined)));
      continue;
    }
    BlockType type;
    Value props;
    std::string_view item_text;
    // Gets the untrimmed line, since the leading blanks decide the indent.
    if (list_item(line, type, props, item_text)) {
      b.flush();
      b.add(type, std::move(props), b.inline_content(trim_white_space(item_text)));
      ++i;
      continue;
    }
    // Trailing blanks go now, while leading ones stay on every line but the first, which loses
    // them when flush trims the whole paragraph.
    b.pending.emplace_back(trim_end(line));
    ++i;
  }
  // A paragraph at the end of the text has no blank line after it to flush it.
  b.flush();
  return std::move(b.blocks);
}

std::vector<BlockNodeDto> markdown_to_blocks(ToolContext& context, std::string_view space_id, std::string_view text) {
  const std::string space(space_id);
  // The connection is used just for the listing; parsing it and converting the text happen after
  // run_on_connection returns.
  const std::string listing = context.host.run_on_connection([&](sqlite3* conn) {
    return db::list_notes_json(conn, space, std::nullopt, std::nullopt, false);
  });
  Value notes;
  try {
    notes = json::parse(listing);
  } catch (const std::exception&) {
    // A listing that cannot be parsed costs the links and not the conversion: with no titles
    // known, [[Ana]] stays as typed.
    notes = Value::array();
  }
  // Carries the call's abandon check, so a long conversion can stop partway by throwing.
  WorkMeter meter(context.abandoned);
  return markdown_to_blocks(text, title_map_from_listing(notes), context.host.clock(), context.host.random(), &meter);
}

}  // namespace norvo::agents
