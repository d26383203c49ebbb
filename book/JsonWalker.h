#pragma once
// A JSON reader that walks a document without building it: the caller says, value by value,
// which parts to walk into, which to pass over and which to keep. A kept value is built as a
// small tree with only the keys the caller names and at most a budget of values, and handed
// over whole; memory then grows with what is kept, never with the document.

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace bf {

// Object members keep the document's order: "the first language of a map" depends on it.
using Json = nlohmann::ordered_json;

class JsonWalker : public nlohmann::json_sax<Json> {
 public:
  // One container the walk is in, and where in it: the key of the member under way, or the
  // index of the item under way.
  struct Step {
    bool array = false;
    std::string key;
    std::size_t index = 0;
  };
  using Path = std::vector<Step>;
  enum class Kind { kObject, kArray, kScalar };
  enum class Visit { kWalk, kSkip, kKeep };

  explicit JsonWalker(int maxDepth, std::size_t keepBudget = 20000)
      : m_maxDepth(maxDepth), m_keepBudget(keepBudget) {}

  bool TooDeep() const { return m_tooDeep; }
  bool Stopped() const { return m_stopped; }
  // The reader's message without its "[json.exception...] " tag; empty when none.
  std::string Error() const;

  bool null() final { return Scalar(Json(nullptr)); }
  bool boolean(bool value) final { return Scalar(Json(value)); }
  bool number_integer(number_integer_t value) final { return Scalar(Json(value)); }
  bool number_unsigned(number_unsigned_t value) final { return Scalar(Json(value)); }
  bool number_float(number_float_t value, const string_t&) final { return Scalar(Json(value)); }
  bool string(string_t& value) final { return Scalar(Json(std::move(value))); }
  bool binary(binary_t&) final { return Scalar(Json()); }
  bool start_object(std::size_t) final { return Start(Kind::kObject); }
  bool key(string_t& key) final;
  bool end_object() final { return End(); }
  bool start_array(std::size_t) final { return Start(Kind::kArray); }
  bool end_array() final { return End(); }
  bool parse_error(std::size_t, const std::string&, const Json::exception& error) final;

 protected:
  // What to do with the value that starts at `path` (empty: the document itself).
  virtual Visit OnValue(const Path& path, Kind kind) = 0;
  // A value kept, whole as far as the keys and the budget allow.
  virtual void OnKept(const Path& path, Json&& value) = 0;
  // Which keys a kept object keeps; every key is kept below a key that FreeBelow names (a
  // language map).
  virtual bool Keeps(std::string_view) const { return true; }
  virtual bool FreeBelow(std::string_view) const { return false; }
  // Ends the walk after the current value; the read then reports Stopped().
  void Stop() { m_stopped = true; }

 private:
  bool Scalar(Json&& value);
  bool Start(Kind kind);
  bool End();
  void Advance();
  // A value inside the one being kept.
  bool KeepValue(Json&& value, bool container);

  const int m_maxDepth;
  const std::size_t m_keepBudget;
  int m_depth = 0;
  bool m_tooDeep = false;
  bool m_stopped = false;
  std::string m_error;
  Path m_path;       // the containers walked into
  int m_skipped = 0;  // depth inside a container passed over

  // The value being kept.
  bool m_keeping = false;
  Json m_kept;
  std::vector<Json*> m_open;      // its containers under way
  std::vector<bool> m_free;       // whether each keeps every key
  std::string m_key;              // the member under way
  bool m_dropNext = false;        // the member under way is not kept
  int m_dropped = 0;              // depth inside a container not kept
  std::size_t m_keptValues = 0;
};

}  // namespace bf
