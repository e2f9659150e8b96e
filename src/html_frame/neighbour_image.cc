/*
 * Decides whether a path requested by a previewed HTML document may be answered with an image from
 * its folder, and reads that image. The path is split and decoded, the extension picks a content
 * type, and the joined path is canonicalised and held against the folder before the file is
 * opened. The bytes must then agree with the extension, by signature for raster formats and by an
 * expat parse for SVG. A refusal at any step comes back as the same empty result, so callers do
 * not learn the reason.
 */
#include "html_frame/neighbour_image.h"

#include <expat.h>

#include <algorithm>
#include <cstring>

#include "fs/path_rules.h"
#include "image_assets/file_io.h"
#include "image_assets/scheme_io.h"

namespace app_lib::html_frame {

namespace {

// Changes only a to z, so the bytes of multi-byte UTF-8 characters stay intact and the locale
// plays no part.
std::string ascii_upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

// Expects valid UTF-8, where C2 is followed by 80..BF; that is why an upper bound alone picks out
// the C1 range.
bool has_control_character(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    // As a signed char, a byte from 0x80 up would be negative and wrongly count as below 0x20.
    auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7f) return true;
    // U+0080..U+009F are encoded as C2 80..C2 9F.
    if (b == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return true;
  }
  return false;
}

// Windows reserves these names whatever their case or extension: "aux .x.png" is cut at the first
// dot to "aux ", loses the space and matches as AUX.
bool is_reserved_device_name(std::string_view segment) {
  std::string stem(segment.substr(0, segment.find('.')));
  while (!stem.empty() && stem.back() == ' ') stem.pop_back();
  stem = ascii_upper(stem);
  for (const char* name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (stem == name) return true;
  for (const char* prefix : {"COM", "LPT"}) {
    if (stem.rfind(prefix, 0) != 0) continue;
    // "LPT9" leaves "9" and is refused, "LPT0" is not. The superscripts take two bytes in UTF-8,
    // so they are compared as whole strings.
    std::string rest = stem.substr(3);
    if (rest.size() == 1 && rest[0] >= '1' && rest[0] <= '9') return true;
    // Superscript one, two and three count as digits there.
    if (rest == "\xc2\xb9" || rest == "\xc2\xb2" || rest == "\xc2\xb3") return true;
  }
  return false;
}

// The segment must not be empty, because back() needs a character; neighbour_segments turns empty
// ones away first.
bool strict_name_refused(std::string_view segment) {
  if (segment.find_first_of("\\:<>\"|?*") != std::string_view::npos) return true;
  if (has_control_character(segment)) return true;
  // Windows drops trailing spaces and dots, so "a.png." would name the same file as "a.png".
  if (segment.back() == ' ' || segment.back() == '.') return true;
  return is_reserved_device_name(segment);
}

bool starts_with(std::string_view bytes, std::string_view prefix) {
  return bytes.size() >= prefix.size() && bytes.substr(0, prefix.size()) == prefix;
}

// Reads four bytes without a bounds check; the caller must have made sure they exist.
uint32_t be32(std::string_view b, size_t at) {
  return (static_cast<uint32_t>(static_cast<unsigned char>(b[at])) << 24) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16) |
         (static_cast<uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8) |
         static_cast<uint32_t>(static_cast<unsigned char>(b[at + 3]));
}

// The file-type box of an ISO media file names AVIF as its major brand or
// among its compatible ones.
bool is_avif(std::string_view b) {
  // Sixteen bytes cover the box size, "ftyp", the major brand and the minor version, so the fixed
  // reads below stay in range.
  if (b.size() < 16 || b.substr(4, 4) != "ftyp") return false;
  uint32_t box = be32(b, 0);
  if (box < 16 || box > b.size()) return false;
  auto avif_brand = [&b](size_t at) { return b.substr(at, 4) == "avif" || b.substr(at, 4) == "avis"; };
  if (avif_brand(8)) return true;
  // Compatible brands start at 16, after the minor version at 12. A box of 24 bytes has two, read
  // at 16 and 20.
  for (size_t at = 16; at + 4 <= box; at += 4)
    if (avif_brand(at)) return true;
  return false;
}

// State shared by the expat callbacks through the user data pointer. It holds the parser so that a
// callback can stop it.
struct SvgScan {
  XML_Parser parser = nullptr;
  int depth = 0;
  bool seen_root = false;
  bool refused = false;

  void refuse() {
    // The flag decides the verdict, not depth: after a stop expat may still report the end of an
    // empty element whose start was never counted.
    refused = true;
    XML_StopParser(parser, XML_FALSE);
  }
};

void XMLCALL svg_start(void* data, const XML_Char* name, const XML_Char**) {
  auto* scan = static_cast<SvgScan*>(data);
  // Depth is zero only outside the root. The parser does no namespace processing, so a prefixed
  // root arrives as "svg:svg" and does not match.
  if (scan->depth == 0) {
    if (scan->seen_root || std::strcmp(name, "svg") != 0) return scan->refuse();
    scan->seen_root = true;
  }
  ++scan->depth;
}

void XMLCALL svg_end(void* data, const XML_Char*) { --static_cast<SvgScan*>(data)->depth; }

// A document type declaration is where entity expansion (and its bombs) and
// external references come from: none is allowed.
void XMLCALL svg_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  static_cast<SvgScan*>(data)->refuse();
}

}  // namespace

// A success holds at least one segment, which lets allowed_neighbour_image call back(). An empty
// path or a trailing slash ends in an empty segment and is refused.
std::optional<std::vector<std::string>> neighbour_segments(std::string_view relative_path,
                                                           bool strict_names) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t slash = relative_path.find('/', start);
    std::string_view raw = relative_path.substr(start, slash == std::string_view::npos ? slash : slash - start);
    auto segment = image_assets::percent_decode_utf8(raw);
    // Tested after decoding, so "%2E%2E" is caught as "..".
    if (!segment || segment->empty() || *segment == "." || *segment == "..") return std::nullopt;
    // The split already consumed plain slashes; one found here was written as %2F.
    if (segment->find('/') != std::string::npos || segment->find('\0') != std::string::npos)
      return std::nullopt;
    if (strict_names && strict_name_refused(*segment)) return std::nullopt;
    out.push_back(std::move(*segment));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

std::optional<std::string> neighbour_content_type(std::string_view file_name) {
  size_t dot = file_name.rfind('.');
  // A leading dot marks a hidden file, not an extension, so ".png" has no type.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(file_name.substr(dot + 1));
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (ext == "png") return "image/png";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "gif") return "image/gif";
  if (ext == "webp") return "image/webp";
  if (ext == "avif") return "image/avif";
  if (ext == "svg") return "image/svg+xml";
  return std::nullopt;
}

std::optional<std::string> sniffed_image_type(std::string_view b) {
  if (starts_with(b, "\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts_with(b, "\xff\xd8\xff")) return "image/jpeg";
  if (starts_with(b, "GIF87a") || starts_with(b, "GIF89a")) return "image/gif";
  if (b.size() >= 12 && starts_with(b, "RIFF") && b.substr(8, 4) == "WEBP") return "image/webp";
  if (is_avif(b)) return "image/avif";
  return std::nullopt;
}

bool svg_is_acceptable(std::string_view bytes) {
  SvgScan scan;
  scan.parser = XML_ParserCreate(nullptr);
  if (!scan.parser) return false;
  XML_SetUserData(scan.parser, &scan);
  XML_SetElementHandler(scan.parser, svg_start, svg_end);
  XML_SetStartDoctypeDeclHandler(scan.parser, svg_doctype);
  // Expat reports undefined entities, text or a second element after the
  // root, and unbalanced tags as errors of its own.
  bool parsed = true;
  // XML_Parse takes its length as an int; feeding 1 MiB at a time keeps the cast in range.
  constexpr size_t kChunk = 1 << 20;
  size_t at = 0;
  // The body runs once even for empty input, so expat gets its final call and reports the missing
  // root.
  do {
    size_t n = std::min(kChunk, bytes.size() - at);
    bool last = at + n == bytes.size();
    if (XML_Parse(scan.parser, bytes.data() + at, static_cast<int>(n), last ? XML_TRUE : XML_FALSE) !=
        XML_STATUS_OK) {
      parsed = false;
      break;
    }
    at += n;
  } while (at < bytes.size());
  XML_ParserFree(scan.parser);
  return parsed && !scan.refused && scan.seen_root && scan.depth == 0;
}

std::optional<NeighbourImage> allowed_neighbour_image(fs::FileSystem& files,
                                                      const std::string& directory,
                                                      std::string_view relative_path, bool strict_names) {
  auto segments = neighbour_segments(relative_path, strict_names);
  if (!segments) return std::nullopt;
  auto type = neighbour_content_type(segments->back());
  if (!type) return std::nullopt;

  std::string joined = directory;
  for (const auto& segment : *segments) {
    joined = fs::join_path(joined, segment);
    // With strict names every component is examined without following it, so even a link that
    // stays inside the folder is refused.
    if (strict_names) {
      auto status = files.stat(joined, false);
      if (!status.ok() || status->is_symlink()) return std::nullopt;
    }
  }
  // Links inside the folder may lead anywhere inside it, never out of it.
  auto canonical = files.canonicalize(joined);
  // The prefix comparison holds only if `directory` is itself canonical.
  if (!canonical.ok() || !fs::path_starts_with(canonical.value(), directory)) return std::nullopt;

  // Opened without following any link, so a link swapped in after the
  // canonicalisation is refused rather than followed.
  auto file = image_assets::file_io::open_without_links(files, canonical.value());
  if (!file.ok()) return std::nullopt;
  // The size comes from the opened file, not from the path, and is checked before reading, so at
  // most 50 MiB and one byte are requested.
  uint64_t size = file->stat.size;
  if (size > kMaxNeighbourImageBytes) return std::nullopt;
  // One byte past the size: a file that grew since it was opened is refused.
  auto bytes = fs::read_all(files, file->fd.get(), 0, size + 1);
  if (!bytes.ok() || bytes->size() > size) return std::nullopt;

  // SVG is text without a fixed signature, so it is parsed. For the others the signature must name
  // the same type: JPEG bytes in "a.png" are refused.
  if (*type == "image/svg+xml") {
    if (!svg_is_acceptable(bytes.value())) return std::nullopt;
  } else if (sniffed_image_type(bytes.value()) != type) {
    return std::nullopt;
  }
  return NeighbourImage{std::move(bytes).value(), *type};
}

}  // namespace app_lib::html_frame
