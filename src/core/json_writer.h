#pragma once

// Compact JSON text written straight into one string, byte for byte as the
// JSON library dumps the same value (its escapes, text beyond ASCII as it
// is, its shortest form of numbers, invalid UTF-8 replaced). Large answers
// (a tree scan of 40,000 notes, a search with thousands of hits) are
// written this way instead of building a tree of JSON values first.
//
// Not thread-safe; one writer per answer.

#include <cstdint>
#include <string>
#include <string_view>

namespace app_lib {

// Appends `s` as a quoted JSON string with the JSON library's escapes,
// copying the runs that need none whole. Answers true when `s` holds a byte
// beyond ASCII. REQUIRES: `s` is valid UTF-8 (the caller checks; the writer
// below falls back to the library for text that is not).
bool append_json_string(std::string& out, std::string_view s);

class JsonTextWriter {
 public:
  explicit JsonTextWriter(size_t reserve = 0) { out_.reserve(reserve); }

  // An object's key; the next value follows it without a comma.
  void key(std::string_view name) {
    comma();
    first_ = true;
    string(name);
    out_ += ':';
    first_ = true;
  }
  // '{' or '[' and their closing brackets.
  void open(char bracket) {
    comma();
    out_ += bracket;
    first_ = true;
  }
  void close(char bracket) {
    out_ += bracket;
    first_ = false;
  }
  void string(std::string_view s);
  // A JSON string holding exactly these UTF-16 code units: pairs and other
  // text beyond ASCII as UTF-8, a lone surrogate as its \u escape (which
  // JSON.parse gives back as that unit).
  void utf16_string(std::u16string_view s);
  void number(double v);
  void number(uint64_t v);
  void boolean(bool v) {
    comma();
    out_ += v ? "true" : "false";
  }
  // A key and its value.
  void field(std::string_view name, std::string_view value) {
    key(name);
    string(value);
  }
  void field(std::string_view name, double value) {
    key(name);
    number(value);
  }
  void field(std::string_view name, uint64_t value) {
    key(name);
    number(value);
  }
  void field(std::string_view name, bool value) {
    key(name);
    boolean(value);
  }
  std::string take() { return std::move(out_); }

 private:
  void comma() {
    if (!first_) out_ += ',';
    first_ = false;
  }
  std::string out_;
  bool first_ = true;
};

}  // namespace app_lib
