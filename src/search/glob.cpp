#include "search/glob.h"

#include <fmt/format.h>

#include "core/utf8.h"
#include "search/case_fold.h"

namespace dorvane::search {
namespace {

using Kind = GlobToken::Kind;

GlobToken token(Kind k) {
  GlobToken t;
  t.kind = k;
  return t;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string to_utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) append_utf8(out, c);
  return out;
}

// One element of a parsed glob: a token, or a group of alternatives (never nested).
struct Item {
  GlobToken token;
  bool group = false;
  std::vector<std::vector<GlobToken>> alternatives;
};

class Parser {
 public:
  Parser(std::u32string_view glob, const std::string& text, bool case_sensitive)
      : m_glob(glob), m_text(text), m_cs(case_sensitive) {}

  Result<std::vector<Item>> parse() {
    while (m_pos < m_glob.size()) {
      const char32_t c = m_glob[m_pos++];
      Status s;
      switch (c) {
        case '?': push(token(Kind::Any)); break;
        case '*': s = star(); break;
        case '[': s = char_class(); break;
        case '{':
          if (m_in_group) return error("nested alternate groups are not allowed");
          m_in_group = true;
          m_group.clear();
          m_group.emplace_back();
          break;
        case '}':
          if (!m_in_group) return error("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
          m_in_group = false;
          close_group();
          break;
        case ',':
          if (m_in_group) m_group.emplace_back();
          else push(literal(c));
          break;
        case '\\':
          if (m_pos >= m_glob.size()) return error("dangling '\\'");
          push(literal(m_glob[m_pos++]));
          break;
        default: push(literal(c)); break;
      }
      if (!s) return fail(std::move(s.error()));
      m_prev = c;
    }
    if (m_in_group) return error("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
    return std::move(m_items);
  }

 private:
  std::unexpected<std::string> error(std::string_view description) const {
    return fail(fmt::format("error parsing glob '{}': {}", m_text, description));
  }

  GlobToken literal(char32_t c) const {
    GlobToken t = token(Kind::Literal);
    t.c = m_cs ? c : fold_char(c);
    return t;
  }

  void push(GlobToken t) {
    if (m_in_group) m_group.back().push_back(std::move(t));
    else {
      Item it;
      it.token = std::move(t);
      m_items.push_back(std::move(it));
    }
  }

  void close_group() {
    Item group;
    group.group = true;
    group.alternatives = std::move(m_group);
    m_items.push_back(std::move(group));
    m_group = {};
  }

  bool at_run_start() const { return m_in_group ? m_group.back().empty() : m_items.empty(); }

  // "**" counts only as a whole path component. File names hold no "/", so of its
  // meanings only these remain: the whole glob matches every name; at the start it
  // stands for no characters at all; after a "/" anything may follow, but the "/" before
  // it already keeps every name out.
  Status star() {
    if (m_pos >= m_glob.size() || m_glob[m_pos] != '*') {
      push(token(Kind::Star));
      return {};
    }
    ++m_pos;
    const bool end = m_pos >= m_glob.size();
    const char32_t next = end ? 0 : m_glob[m_pos];
    const bool ends_component = end || next == '/' || (m_in_group && (next == ',' || next == '}'));
    if (at_run_start() && ends_component) {
      if (next == '/') ++m_pos;
      if (m_items.empty() && !m_in_group && end) push(token(Kind::Star));
      return {};
    }
    if (m_prev == '/' && ends_component) {
      if (next == '/') ++m_pos;
      push(token(Kind::Star));
      return {};
    }
    return error("invalid use of **; must be one path component");
  }

  Status char_class() {
    GlobToken t = token(Kind::Class);
    if (m_pos < m_glob.size() && (m_glob[m_pos] == '!' || m_glob[m_pos] == '^')) {
      t.negated = true;
      ++m_pos;
    }
    bool first = true, in_range = false, closed = false;
    auto extend = [&](char32_t hi) -> Status {
      auto& r = t.ranges.back();
      r.second = hi;
      if (r.second < r.first)
        return error(fmt::format("invalid range; '{}' > '{}'", to_utf8(std::u32string(1, r.first)),
                                 to_utf8(std::u32string(1, r.second))));
      return {};
    };
    while (m_pos < m_glob.size()) {
      const char32_t c = m_glob[m_pos++];
      if (c == ']' && !first) {
        closed = true;
        break;
      }
      if (c == '-' && !first) {
        if (in_range) {
          if (auto s = extend('-'); !s) return s;
          in_range = false;
        } else {
          in_range = true;
        }
      } else if (in_range) {
        if (auto s = extend(c); !s) return s;
        in_range = false;
      } else {
        t.ranges.emplace_back(c, c);
      }
      first = false;
    }
    if (!closed) return error("unclosed character class; missing ']'");
    if (in_range) t.ranges.emplace_back('-', '-');  // a trailing "-" is itself
    push(std::move(t));
    return {};
  }

  std::u32string_view m_glob;
  const std::string& m_text;
  bool m_cs;
  size_t m_pos = 0;
  char32_t m_prev = 0;
  bool m_in_group = false;
  std::vector<std::vector<GlobToken>> m_group;
  std::vector<Item> m_items;
};

// How much of the set one token takes: a class counts its ranges as well, since every run
// that holds it keeps a copy of them.
size_t size_of(const GlobToken& t) { return 1 + t.ranges.size(); }

size_t size_of(const std::vector<GlobToken>& run) {
  size_t n = 0;
  for (const GlobToken& t : run) n += size_of(t);
  return n;
}

// Every token run a parsed glob stands for, one per choice of alternatives. `size` is what
// the runs of the set take so far; both limits are checked before anything is built, so a
// short pattern that would write out to gigabytes is refused at once.
Status expand(const std::vector<Item>& items, std::vector<std::vector<GlobToken>>& runs, size_t& size) {
  const auto too_many = [] { return fail(fmt::format("the patterns stand for more than {} globs", kMaxGlobRuns)); };
  const auto too_large = [] {
    return fail(fmt::format("the patterns stand for more than {} characters once their alternatives are written out",
                            kMaxGlobSize));
  };
  // First the count and the size of what the items write out to, without building it. The
  // count stays within kMaxGlobRuns, so neither product can overflow.
  size_t count = 1, total = 0;  // total: the size of all `count` runs together
  for (const Item& it : items) {
    if (!it.group) {
      total += count * size_of(it.token);
    } else {
      if (count * it.alternatives.size() + runs.size() > kMaxGlobRuns) return too_many();
      size_t alts = 0;
      for (const auto& alt : it.alternatives) alts += size_of(alt);
      total = total * it.alternatives.size() + count * alts;
      count *= it.alternatives.size();
    }
    if (total > kMaxGlobSize - size) return too_large();
  }
  if (count + runs.size() > kMaxGlobRuns) return too_many();
  std::vector<std::vector<GlobToken>> acc(1);
  for (const Item& it : items) {
    if (!it.group) {
      for (auto& r : acc) r.push_back(it.token);
      continue;
    }
    std::vector<std::vector<GlobToken>> next;
    next.reserve(acc.size() * it.alternatives.size());
    for (const auto& r : acc)
      for (const auto& alt : it.alternatives) {
        auto n = r;
        n.insert(n.end(), alt.begin(), alt.end());
        next.push_back(std::move(n));
      }
    acc = std::move(next);
  }
  for (auto& r : acc) runs.push_back(std::move(r));
  size += total;
  return {};
}

bool class_has(const GlobToken& t, char32_t c, bool case_sensitive) {
  bool in = false;
  for (const auto& [lo, hi] : t.ranges) {
    if (case_sensitive ? (c >= lo && c <= hi) : fold_in_range(c, lo, hi)) {
      in = true;
      break;
    }
  }
  return in != t.negated;
}

}  // namespace

std::vector<std::string> split_patterns(std::string_view patterns) {
  std::vector<std::string> pieces;
  std::u32string all, piece;
  decode_lossy(patterns, all);
  size_t start = 0;
  for (size_t i = 0; i <= all.size(); ++i) {
    if (i < all.size() && all[i] != ';') continue;
    size_t a = start, b = i;
    while (a < b && is_white_space(all[a])) ++a;
    while (b > a && is_white_space(all[b - 1])) --b;
    start = i + 1;
    if (a == b) continue;
    piece.assign(all, a, b - a);
    if (piece.find_first_of(U"*?[") == std::u32string::npos) piece = U"*" + piece + U"*";
    pieces.push_back(to_utf8(piece));
  }
  return pieces;
}

Result<GlobSet> GlobSet::compile(std::string_view patterns, bool case_sensitive) {
  GlobSet set;
  set.m_case_sensitive = case_sensitive;
  set.m_pieces = split_patterns(patterns);
  if (set.m_pieces.empty()) set.m_pieces.push_back("*");
  std::u32string cps;
  size_t size = 0;
  for (const std::string& piece : set.m_pieces) {
    decode_lossy(piece, cps);
    auto items = Parser(cps, piece, case_sensitive).parse();
    if (!items) return fail(std::move(items.error()));
    if (auto s = expand(*items, set.m_runs, size); !s) return fail(std::move(s.error()));
  }
  for (const auto& run : set.m_runs)
    if (run.size() == 1 && run[0].kind == Kind::Star) set.m_all = true;
  return set;
}

bool GlobSet::match_run(const std::vector<GlobToken>& run, const std::u32string& name) const {
  // Greedy match with one backtracking point, the last "*": every other token takes
  // exactly one character, so this finds a match whenever there is one.
  size_t p = 0, n = 0, star_p = SIZE_MAX, star_n = 0;
  const size_t m = run.size();
  while (n < name.size()) {
    if (p < m) {
      const GlobToken& t = run[p];
      if (t.kind == Kind::Star) {
        star_p = p++;
        star_n = n;
        continue;
      }
      const char32_t c = name[n];
      const bool ok = t.kind == Kind::Any || (t.kind == Kind::Literal && t.c == c) ||
                      (t.kind == Kind::Class && class_has(t, c, m_case_sensitive));
      if (ok) {
        ++p, ++n;
        continue;
      }
    }
    if (star_p == SIZE_MAX) return false;
    p = star_p + 1;
    n = ++star_n;
  }
  while (p < m && run[p].kind == Kind::Star) ++p;
  return p == m;
}

bool GlobSet::matches(std::string_view name) const {
  if (m_all) return true;
  std::u32string& s = m_scratch;
  if (is_ascii(name)) {
    s.resize(name.size());
    for (size_t i = 0; i < name.size(); ++i) {
      char32_t c = static_cast<unsigned char>(name[i]);
      if (!m_case_sensitive && c >= 'A' && c <= 'Z') c += 32;
      s[i] = c;
    }
  } else {
    decode_lossy(name, s);
    if (!m_case_sensitive)
      for (char32_t& c : s) c = fold_char(c);
  }
  for (const auto& run : m_runs)
    if (match_run(run, s)) return true;
  return false;
}

}  // namespace dorvane::search
