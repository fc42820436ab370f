/*
 * Reads typed values out of a command's JSON payload, or says in one sentence why it cannot. The
 * required readers get the value through member, check its JSON type and word a refusal with
 * refuse and describe_json_value. The optional ones ask is_none first and then go the same way, so
 * a present value of the wrong type is still refused. The path readers also resolve each text to
 * the file it stands for. Reading stops at the first failure, and no partial list is returned.
 */
#include "commands/args.h"

#include <fmt/format.h>

#include "core/json_read.h"
#include "files/shown_names.h"

namespace dorvane::commands {

// Signed and unsigned integers are read by their own type, since neither type holds the whole
// range of the other. Strings and floats go through dump, which quotes and escapes a string and
// keeps the ".0" of 1.0.
std::string describe_json_value(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", v.dump());
    case Json::value_t::string: return fmt::format("string {}", v.dump());
    case Json::value_t::array: return "a sequence";
    case Json::value_t::object: return "a map";
    default: return "a value";
  }
}

// A missing id gives "invalid args `id` for command `cancel_job`: command cancel_job missing
// required key id".
std::string ArgReader::refuse(std::string_view key, std::string_view detail) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, m_command, detail);
}

// The pointer leads into the payload, so it is good only while that JSON stays unchanged. A null
// member is returned like any other value; the readers then refuse it by type.
Result<const Json*> ArgReader::member(std::string_view key) const {
  if (m_payload.bytes) {
    return fail(refuse(key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                                        m_command, key)));
  }
  if (m_payload.too_deep) {
    return fail(refuse(key, fmt::format("command {} expected a value for key {} but the payload nests deeper than {} "
                                        "levels",
                                        m_command, key, kMaxPayloadDepth)));
  }
  if (m_payload.json && m_payload.json->is_object()) {
    const auto it = m_payload.json->find(key);
    if (it != m_payload.json->end()) return &*it;
  }
  // An absent payload and one that is not an object end here too, reported as a missing key.
  return fail(refuse(key, fmt::format("command {} missing required key {}", m_command, key)));
}

bool ArgReader::is_none(std::string_view key) const {
  if (m_payload.bytes || m_payload.too_deep) return false;  // let the reader produce the refusal
  // Where member would report a missing key, an optional argument just counts as not given.
  if (!m_payload.json || !m_payload.json->is_object()) return true;
  const auto it = m_payload.json->find(key);
  return it == m_payload.json->end() || it->is_null();
}

Result<std::string> ArgReader::text(std::string_view key) const {
  auto m = member(key);
  if (!m) return fail(std::move(m.error()));
  const Json& v = **m;
  if (!v.is_string())
    return fail(refuse(key, fmt::format("invalid type: {}, expected a string", describe_json_value(v))));
  return v.get<std::string>();
}

Result<bool> ArgReader::boolean(std::string_view key) const {
  auto m = member(key);
  if (!m) return fail(std::move(m.error()));
  const Json& v = **m;
  if (!v.is_boolean())
    return fail(refuse(key, fmt::format("invalid type: {}, expected a boolean", describe_json_value(v))));
  return v.get<bool>();
}

Result<uint64_t> ArgReader::u64(std::string_view key) const {
  auto m = member(key);
  if (!m) return fail(std::move(m.error()));
  const Json& v = **m;
  // Has to come first, because is_number_integer is true for unsigned numbers as well. A float is
  // refused by type even when whole, such as 1.0.
  if (v.is_number_unsigned()) return v.get<uint64_t>();
  if (v.is_number_integer()) {
    // nlohmann keeps non-negative integers as unsigned, so a signed one here is negative.
    return fail(refuse(key, fmt::format("invalid value: {}, expected u64", describe_json_value(v))));
  }
  return fail(refuse(key, fmt::format("invalid type: {}, expected u64", describe_json_value(v))));
}

Result<int64_t> ArgReader::i64(std::string_view key) const {
  auto m = member(key);
  if (!m) return fail(std::move(m.error()));
  const Json& v = **m;
  if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<int64_t>();
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // 9223372036854775807 still fits; one more is refused, as an int64_t cannot hold it.
    if (u <= static_cast<uint64_t>(INT64_MAX)) return static_cast<int64_t>(u);
    return fail(refuse(key, fmt::format("invalid value: {}, expected i64", describe_json_value(v))));
  }
  return fail(refuse(key, fmt::format("invalid type: {}, expected i64", describe_json_value(v))));
}

// One element that is not a string refuses the whole list, and the text names the list's key, not
// the position. An empty array gives an empty list.
Result<std::vector<std::string>> ArgReader::texts(std::string_view key) const {
  auto m = member(key);
  if (!m) return fail(std::move(m.error()));
  const Json& v = **m;
  if (!v.is_array())
    return fail(refuse(key, fmt::format("invalid type: {}, expected a sequence", describe_json_value(v))));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    if (!e.is_string())
      return fail(refuse(key, fmt::format("invalid type: {}, expected a string", describe_json_value(e))));
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Absent and null give an empty optional, while "" is a value and is returned as one.
Result<std::optional<std::string>> ArgReader::optional_text(std::string_view key) const {
  if (is_none(key)) return std::optional<std::string>{};
  auto t = text(key);
  if (!t) return fail(std::move(t.error()));
  return std::optional<std::string>{std::move(*t)};
}

Result<std::optional<uint64_t>> ArgReader::optional_u64(std::string_view key) const {
  if (is_none(key)) return std::optional<uint64_t>{};
  auto n = u64(key);
  if (!n) return fail(std::move(n.error()));
  return std::optional<uint64_t>{*n};
}

Result<std::string> ArgReader::path(std::string_view key) const {
  auto t = text(key);
  if (!t) return t;
  // An error of the resolver is returned as it is, without the wording refuse adds.
  return files::resolve_shown_path(*t);
}

Result<std::vector<std::string>> ArgReader::paths(std::string_view key) const {
  auto list = texts(key);
  if (!list) return list;
  for (std::string& p : *list) {
    auto resolved = files::resolve_shown_path(p);
    if (!resolved) return fail(std::move(resolved.error()));
    // Replaced in place, so the order and count of the argument are kept.
    p = std::move(*resolved);
  }
  return list;
}

// Absent or null gives no value, but an empty array gives an empty list, so the caller can tell
// the two apart.
Result<std::optional<std::vector<Pair>>> ArgReader::optional_pairs(std::string_view key) const {
  if (is_none(key)) return std::optional<std::vector<Pair>>{};
  auto m = member(key);
  if (!m) return fail(std::move(m.error()));
  const Json& v = **m;
  if (!v.is_array())
    return fail(refuse(key, fmt::format("invalid type: {}, expected a sequence", describe_json_value(v))));
  std::vector<Pair> out;
  out.reserve(v.size());
  for (const Json& e : v) {
    if (!e.is_object())
      return fail(refuse(key, fmt::format("invalid type: {}, expected struct Pair", describe_json_value(e))));
    Pair p;
    // src is handled fully before dst, so a pair lacking both is refused for src. Other members of
    // the object are ignored.
    for (const char* field : {"src", "dst"}) {
      const auto it = e.find(field);
      if (it == e.end()) return fail(refuse(key, fmt::format("missing field `{}`", field)));
      if (!it->is_string())
        return fail(refuse(key, fmt::format("invalid type: {}, expected a string", describe_json_value(*it))));
      auto resolved = files::resolve_shown_path(it->get<std::string>());
      if (!resolved) return fail(std::move(resolved.error()));
      (std::string_view(field) == "src" ? p.src : p.dst) = std::move(*resolved);
    }
    out.push_back(std::move(p));
  }
  return std::optional<std::vector<Pair>>{std::move(out)};
}

// Returns a position in the name table, from which enumeration takes the enum value. Names are
// compared exactly, so case counts.
Result<size_t> ArgReader::enum_value(std::string_view key, size_t count,
                                     const std::function<std::string_view(size_t)>& name_at) const {
  auto m = member(key);
  if (!m) return fail(std::move(m.error()));
  const Json& v = **m;
  // Built before the checks because both refusals list it. Three names read "`a`, `b` or `c`".
  std::string accepted;
  for (size_t i = 0; i < count; ++i) {
    if (i) accepted += i + 1 == count ? " or " : ", ";
    accepted += fmt::format("`{}`", name_at(i));
  }
  if (!v.is_string())
    return fail(refuse(key, fmt::format("invalid type: {}, expected one of {}", describe_json_value(v), accepted)));
  const std::string s = v.get<std::string>();
  for (size_t i = 0; i < count; ++i)
    if (name_at(i) == s) return i;
  return fail(refuse(key, fmt::format("unknown variant `{}`, expected one of {}", s, accepted)));
}

}  // namespace dorvane::commands
