/*
 * SAX callbacks that walk JSON without building it, asking OnValue at each value whether to walk
 * into it, skip it or keep it. Walking tracks a path of keys and array indexes in m_path. Skipping
 * only counts nesting in m_skipped. Keeping builds a Json tree through the stack of open
 * containers m_open, limited by Keeps, kMaxMembers and m_keepBudget, and passes the tree to OnKept
 * when its outermost container closes. Start checks m_depth against m_maxDepth before anything
 * else.
 */
#include "book/JsonWalker.h"

#include <utility>

namespace bf {

namespace {

// Members an object keeps beyond which the rest are dropped: the budget bounds the values,
// this bounds the search each new key makes among its siblings.
constexpr std::size_t kMaxMembers = 1000;

}  // namespace

std::string JsonWalker::Error() const {
  // Strips a leading "[tag] " from the reader's message, so "[json.exception.parse_error.101] x"
  // gives "x"; other messages stay whole.
  const std::size_t tag = m_error.find("] ");
  return m_error.rfind('[', 0) == 0 && tag != std::string::npos ? m_error.substr(tag + 2)
                                                                : m_error;
}

bool JsonWalker::parse_error(std::size_t, const std::string&, const Json::exception& error) {
  m_error = error.what();
  return false;
}

void JsonWalker::Advance() {
  // Moves on to the next index after a value in an array; object members get their step from key()
  // instead.
  if (!m_path.empty() && m_path.back().array) ++m_path.back().index;
}

bool JsonWalker::key(string_t& key) {
  // Skipping tracks nothing, walking stores the key as the path's last step, and keeping decides
  // here whether the member's value will be dropped.
  if (m_skipped > 0) return true;
  if (!m_keeping) {
    m_path.back().key = std::move(key);
    return true;
  }
  if (m_dropped > 0) return true;
  const bool free = m_free.back();
  // The value is dropped when neither a free ancestor nor Keeps accepts the key, or when the
  // object already holds kMaxMembers members.
  m_dropNext = !(free || Keeps(key)) || m_open.back()->size() >= kMaxMembers;
  m_key = std::move(key);
  return true;
}

bool JsonWalker::KeepValue(Json&& value, bool container) {
  if (m_dropped > 0) {
    if (container) ++m_dropped;
    return true;
  }
  Json& parent = *m_open.back();
  // Each kept value, containers included, uses one unit of m_keepBudget; the counter starts at 1
  // for the kept root.
  const bool drop = (parent.is_object() && m_dropNext) || ++m_keptValues > m_keepBudget;
  m_dropNext = false;
  if (drop) {
    // A dropped container sets m_dropped to 1 so its contents are ignored. Nested containers raise
    // the count and End lowers it back to zero.
    if (container) m_dropped = 1;
    return true;
  }
  Json* placed = nullptr;
  if (parent.is_array()) {
    parent.push_back(std::move(value));
    placed = &parent.back();
  } else {
    placed = &(parent[m_key] = std::move(value));
  }
  if (container) {
    // Freedom is inherited, so below a free container every key is kept.
    m_free.push_back(m_free.back() || (parent.is_object() && FreeBelow(m_key)));
    m_open.push_back(placed);
  }
  return true;
}

bool JsonWalker::Scalar(Json&& value) {
  if (m_skipped > 0) return true;
  if (m_keeping) return KeepValue(std::move(value), false);
  switch (OnValue(m_path, Kind::kScalar)) {
    case Visit::kKeep:
      OnKept(m_path, std::move(value));
      break;
    case Visit::kWalk:
    case Visit::kSkip:
      break;
  }
  Advance();
  return !m_stopped;
}

bool JsonWalker::Start(Kind kind) {
  if (++m_depth > m_maxDepth) {
    m_tooDeep = true;
    return false;
  }
  if (m_skipped > 0) {
    ++m_skipped;
    return true;
  }
  Json empty = kind == Kind::kObject ? Json::object() : Json::array();
  if (m_keeping) return KeepValue(std::move(empty), true);
  switch (OnValue(m_path, kind)) {
    case Visit::kWalk:
      m_path.push_back({kind == Kind::kArray, {}, 0});
      break;
    case Visit::kSkip:
      m_skipped = 1;
      break;
    case Visit::kKeep:
      m_keeping = true;
      m_kept = std::move(empty);
      m_open.assign(1, &m_kept);
      // A language map kept whole keeps its languages.
      m_free.assign(1, !m_path.empty() && !m_path.back().array && FreeBelow(m_path.back().key));
      m_dropped = 0;
      m_dropNext = false;
      m_keptValues = 1;
      break;
  }
  return !m_stopped;
}

bool JsonWalker::End() {
  --m_depth;
  if (m_skipped > 0) {
    // A skipped container moves the parent's index only when its outermost End arrives.
    if (--m_skipped == 0) Advance();
    return !m_stopped;
  }
  if (m_keeping) {
    if (m_dropped > 0) {
      --m_dropped;
      return true;
    }
    // Popping the last open container ends keeping: the tree goes to OnKept with the path where it
    // started, and the walk goes on.
    m_open.pop_back();
    m_free.pop_back();
    if (!m_open.empty()) return true;
    m_keeping = false;
    OnKept(m_path, std::move(m_kept));
    m_kept = Json();
    Advance();
    return !m_stopped;
  }
  m_path.pop_back();
  Advance();
  return !m_stopped;
}

}  // namespace bf
