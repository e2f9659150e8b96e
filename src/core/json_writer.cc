/*
 * Writes JSON values straight into an output string, leaving the JSON library only the unusual
 * cases. Each value method calls comma() first and then appends its text. UTF-8 strings are copied
 * in runs between escapes, UTF-16 strings are converted unit by unit, and whole numbers take a
 * short path.
 */
#include "core/json_writer.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace app_lib {

namespace {

// Well-formed UTF-8: no overlong forms, surrogates or values past U+10FFFF.
bool well_formed_utf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    size_t n = 0;
    // These bounds apply to the second byte only; later ones use the full 0x80..0xBF range.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) n = 0;
    else if (c >= 0xC2 && c <= 0xDF) n = 1;
    else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      // E0 A0 starts at U+0800, so anything lower would be overlong. The ED limit stops before the
      // surrogates, F0 90 starts at U+10000 and F4 8F ends at U+10FFFF.
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    for (size_t k = 1; k <= n; ++k) {
      // The string ends in the middle of a sequence.
      if (i + k >= s.size()) return false;
      const auto b = static_cast<unsigned char>(s[i + k]);
      if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return false;
    }
    i += n + 1;
  }
  return true;
}

}  // namespace

namespace {

constexpr char kHex[] = "0123456789abcdef";

// The JSON library's escape of a quote, a backslash or a control character.
void append_escape(std::string& out, unsigned char c) {
  switch (c) {
    case '"': out += "\\\""; break;
    case '\\': out += "\\\\"; break;
    case '\b': out += "\\b"; break;
    case '\f': out += "\\f"; break;
    case '\n': out += "\\n"; break;
    case '\r': out += "\\r"; break;
    case '\t': out += "\\t"; break;
    default:
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
  }
}

}  // namespace

// Appends bytes from 0x80 up unchecked and returns whether there were any, so the caller validates
// only when needed.
bool append_json_string(std::string& out, std::string_view s) {
  out += '"';
  size_t plain = 0;
  bool beyond_ascii = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) beyond_ascii = true;
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    // For a"b this flushes a, the escape follows, and b is left for the append after the loop.
    out.append(s, plain, i - plain);
    plain = i + 1;
    append_escape(out, c);
  }
  out.append(s, plain, std::string_view::npos);
  out += '"';
  return beyond_ascii;
}

void JsonTextWriter::string(std::string_view s) {
  comma();
  // Taken after comma(), so cutting back to it drops the string but keeps the separator.
  const size_t start = out_.size();
  // A stray byte gets the library's own replacement.
  if (append_json_string(out_, s) && !well_formed_utf8(s)) {
    out_.resize(start);
    out_ += nlohmann::json(std::string(s)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
}

void JsonTextWriter::utf16_string(std::u16string_view s) {
  comma();
  out_ += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    const uint32_t u = s[i];
    if (u < 0x80) {
      const char c = static_cast<char>(u);
      if (u >= 0x20 && c != '"' && c != '\\') out_ += c;
      else append_escape(out_, static_cast<unsigned char>(u));
      continue;
    }
    uint32_t cp = u;
    if (u >= 0xD800 && u <= 0xDFFF) {
      const bool pair = u <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF;
      if (!pair) {
        out_ += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4) out_ += kHex[(u >> shift) & 15];
        continue;
      }
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600. The increment consumes the low half,
      // which must not be visited again.
      cp = 0x10000 + ((u - 0xD800) << 10) + (s[++i] - 0xDC00);
    }
    if (cp < 0x800) {
      out_ += static_cast<char>(0xC0 | (cp >> 6));
    } else if (cp < 0x10000) {
      out_ += static_cast<char>(0xE0 | (cp >> 12));
      out_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    } else {
      out_ += static_cast<char>(0xF0 | (cp >> 18));
      out_ += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out_ += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    }
    // Last continuation byte, shared by all three lengths: U+00E9 ends as C3 A9.
    out_ += static_cast<char>(0x80 | (cp & 0x3F));
  }
  out_ += '"';
}

void JsonTextWriter::number(double v) {
  comma();
  // Whole numbers, the common case (milliseconds), without the general
  // formatter, which writes them with ".0" as well.
  if (v >= 0 && v < 1e15 && !std::signbit(v) && v == static_cast<double>(static_cast<int64_t>(v))) {
    // The range test runs before the cast, which is undefined for values int64_t cannot hold. NaN
    // fails it, and the sign test leaves -0.0 to the library.
    char buf[24];
    out_.append(buf, std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(v)).ptr);
    out_ += ".0";
    return;
  }
  out_ += nlohmann::json(v).dump();
}

void JsonTextWriter::number(uint64_t v) {
  comma();
  // The largest value has 20 digits, so the conversion always fits. to_chars adds no terminator;
  // its ptr marks the end.
  char buf[24];
  out_.append(buf, std::to_chars(buf, buf + sizeof buf, v).ptr);
}

}  // namespace app_lib
