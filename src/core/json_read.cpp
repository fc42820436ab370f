#include "core/json_read.h"

#include <exception>
#include <string>
#include <vector>

namespace dorvane {
namespace {

// Builds the tree from the parser's events, as the library's own builder does, but
// counts the nesting: a container that would open beyond the limit is replaced by null
// and everything inside it is only counted, never stored.
class DepthLimitedBuilder {
 public:
  explicit DepthLimitedBuilder(size_t max_depth) : m_max_depth(max_depth) {}

  bool null() { return scalar(Json(nullptr)); }
  bool boolean(bool v) { return scalar(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return scalar(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return scalar(Json(v)); }
  bool number_float(Json::number_float_t v, const std::string&) { return scalar(Json(v)); }
  bool string(std::string& v) { return scalar(Json(std::move(v))); }
  bool binary(Json::binary_t& v) { return scalar(Json::binary(std::move(v))); }

  bool start_object(size_t) { return open(Json::object()); }
  bool start_array(size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(std::string& k) {
    if (m_skipping == 0) m_key = std::move(k);
    return true;
  }

  bool parse_error(size_t, const std::string&, const std::exception&) {
    m_invalid = true;
    return false;
  }

  JsonRead finish(bool parsed) {
    if (!parsed || m_invalid) return {Json(nullptr), JsonFault::invalid};
    return {std::move(m_root), m_too_deep ? JsonFault::too_deep : JsonFault::none};
  }

 private:
  // Puts a finished value where the parser is; returns where it now lives.
  Json* place(Json v) {
    if (m_open.empty()) {
      m_root = std::move(v);
      return &m_root;
    }
    Json& parent = *m_open.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    Json& slot = parent[m_key];
    slot = std::move(v);
    return &slot;
  }

  bool scalar(Json v) {
    if (m_skipping == 0) place(std::move(v));
    return true;
  }

  bool open(Json container) {
    if (m_skipping > 0) {
      ++m_skipping;
    } else if (m_open.size() >= m_max_depth) {
      m_too_deep = true;
      place(Json(nullptr));
      m_skipping = 1;
    } else {
      // Pointers into a parent stay valid: nothing is added to a parent while a child of
      // it is open.
      m_open.push_back(place(std::move(container)));
    }
    return true;
  }

  bool close() {
    if (m_skipping > 0) {
      --m_skipping;
    } else {
      m_open.pop_back();
    }
    return true;
  }

  size_t m_max_depth;
  Json m_root;
  std::vector<Json*> m_open;  // the containers being filled, outermost first
  std::string m_key;          // the member name the next value of an object goes under
  size_t m_skipping = 0;      // nesting inside a left-out value
  bool m_too_deep = false;
  bool m_invalid = false;
};

}  // namespace

JsonRead read_json(std::string_view text, size_t max_depth) {
  DepthLimitedBuilder builder(max_depth);
  try {
    const bool parsed = Json::sax_parse(text, &builder);
    return builder.finish(parsed);
  } catch (const std::exception&) {
    return {Json(nullptr), JsonFault::invalid};
  }
}

}  // namespace dorvane
