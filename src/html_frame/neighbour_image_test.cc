/*
 * Exercises the image gate at three depths. Tables cover the path, type and SVG checks as plain
 * functions, a temporary folder shows the whole gate against real links and special files, and a
 * fake file system changes a file between two of the gate's steps. The whole-gate tests run
 * without strict names, so the Windows rules are covered by the segment table alone.
 */
#include "html_frame/neighbour_image.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "shell/fs_posix.h"
#include "testing/fake_file_system.h"

namespace app_lib::html_frame {
namespace {

// The length is given because the NULs would otherwise end the string. The gate looks only at the
// eight signature bytes, so the start of a header is enough to pass as PNG.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
const std::string kJpeg = "\xff\xd8\xff\xe0\0\x10JFIF";
const std::string kSvg = "<svg xmlns=\"http://www.w3.org/2000/svg\"><rect width=\"1\" height=\"1\"/></svg>";

TEST(NeighbourSegments, RefusesEmptyDotAndEncodedSeparatorSegments) {
  // Rows with strict off show the rules that hold on every platform. "a:b.png" appears both ways
  // to show that only strict names refuse the colon, and "lpt0.png" and "console.png" are near
  // misses that must still pass.
  struct Case {
    const char* path;
    bool strict;
    std::optional<std::vector<std::string>> segments;
  } cases[] = {
      {"a.png", false, {{"a.png"}}},
      {"img/a%20b.png", false, {{"img", "a b.png"}}},
      {"%C3%A9t%C3%A9.png", false, {{"\xc3\xa9t\xc3\xa9.png"}}},
      {"100%.png", false, {{"100%.png"}}},  // a lone "%" is kept as it is
      {"a%2Fb.png", false, std::nullopt},
      {"a%2fb.png", false, std::nullopt},
      {"../a.png", false, std::nullopt},
      {"img/%2E%2E/a.png", false, std::nullopt},
      {"./a.png", false, std::nullopt},
      {"img//a.png", false, std::nullopt},
      {"img/", false, std::nullopt},
      {"", false, std::nullopt},
      {"a%00.png", false, std::nullopt},
      {"a%FF.png", false, std::nullopt},  // not UTF-8 once decoded
      {"a:b.png", false, {{"a:b.png"}}},
      {"a:b.png", true, std::nullopt},
      {"a%5Cb.png", true, std::nullopt},
      {"a%3F.png", true, std::nullopt},
      {"a%01.png", true, std::nullopt},
      {"a%C2%85.png", true, std::nullopt},  // U+0085, a C1 control
      {"a.png.", true, std::nullopt},
      {"a.png%20", true, std::nullopt},
      {"con.png", true, std::nullopt},
      {"CONOUT$.png", true, std::nullopt},
      {"aux%20.x.png", true, std::nullopt},
      {"Lpt9.png", true, std::nullopt},
      {"com%C2%B9.png", true, std::nullopt},
      {"lpt0.png", true, {{"lpt0.png"}}},
      {"console.png", true, {{"console.png"}}},
      {"img/icon.png", true, {{"img", "icon.png"}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(neighbour_segments(c.path, c.strict), c.segments) << c.path << " strict=" << c.strict;
}

TEST(NeighbourContent, TypeComesFromTheExtensionAndMustMatchTheBytes) {
  // Neither ".png" nor "png" has an extension: one has nothing before its only dot, the other has
  // no dot.
  struct Name {
    const char* name;
    std::optional<std::string> type;
  } names[] = {
      {"a.png", "image/png"}, {"a.PNG", "image/png"},   {"a.jpg", "image/jpeg"}, {"a.JPEG", "image/jpeg"},
      {"a.gif", "image/gif"}, {"a.webp", "image/webp"}, {"a.avif", "image/avif"}, {"a.svg", "image/svg+xml"},
      {"a.bmp", std::nullopt}, {"a.ico", std::nullopt}, {"a.html", std::nullopt}, {".png", std::nullopt},
      {"png", std::nullopt},
  };
  for (const auto& n : names) EXPECT_EQ(neighbour_content_type(n.name), n.type) << n.name;

  // In the AVIF rows the first four bytes are the box length: 0x14 is 20 bytes with one compatible
  // brand, 0x18 is 24 with two, and 0x40 claims 64 bytes where 16 exist. The literals are split
  // after the length because a hex escape would swallow the "f" of "ftyp" as another digit.
  struct Bytes {
    std::string bytes;
    std::optional<std::string> type;
  } bytes[] = {
      {kPng, "image/png"},
      {kJpeg, "image/jpeg"},
      {"GIF89a\x01\0", "image/gif"},
      {"GIF87a\x01\0", "image/gif"},
      {std::string("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
      {std::string("\0\0\0\x14" "ftypavif\0\0\0\0" "mif1", 20), "image/avif"},
      {std::string("\0\0\0\x18" "ftypmif1\0\0\0\0" "mif1avif", 24), "image/avif"},
      {std::string("\0\0\0\x14" "ftypheic\0\0\0\0" "mif1", 20), std::nullopt},
      {std::string("\0\0\0\x40" "ftypavif\0\0\0\0", 16), std::nullopt},  // box longer than the file
      {"\x89PNG\r\n", std::nullopt},
      {"RIFF\x10\0\0\0WAVE", std::nullopt},
      {kSvg, std::nullopt},
      {"", std::nullopt},
  };
  // PrintToString escapes the unprintable bytes, so a failing row stays readable.
  for (const auto& b : bytes) EXPECT_EQ(sniffed_image_type(b.bytes), b.type) << ::testing::PrintToString(b.bytes);
}

TEST(SvgCheck, AcceptsOneSvgRootAndNothingThatDeclaresOrExpands) {
  // The rows are refused along two ways: the handlers stop at a document type or a wrong root,
  // while expat itself reports undefined entities, stray text and unbalanced tags. The expansion
  // row is stopped at its declaration, before &b; could grow to 40 characters.
  struct Case {
    const char* name;
    std::string svg;
    bool accepted;
  } cases[] = {
      {"plain", kSvg, true},
      {"declaration, comments, instruction, CDATA",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c --><?xml-stylesheet href=\"s.css\"?>\n"
       "<svg><style><![CDATA[rect{fill:red}]]></style></svg>\n<!-- after -->\n",
       true},
      {"script inside passes the check", "<svg><script>alert(1)</script></svg>", true},
      {"predefined and character references", "<svg><text>&lt;&gt;&amp;&quot;&apos;&#65;&#x42;</text></svg>", true},
      {"document type declaration", "<!DOCTYPE svg><svg/>", false},
      {"entity expansion",
       "<!DOCTYPE svg [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><svg>&b;</svg>", false},
      {"custom entity", "<svg>&custom;</svg>", false},
      {"root html", "<html><svg/></html>", false},
      {"prefixed root", "<svg:svg xmlns:svg=\"http://www.w3.org/2000/svg\"/>", false},
      {"second root", "<svg/><svg/>", false},
      {"text before the root", "x<svg/>", false},
      {"text after the root", "<svg/>x", false},
      {"end tag first", "</svg>", false},
      {"unclosed", "<svg><g></svg>", false},
      {"truncated", "<svg><rect/>", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(svg_is_acceptable(c.svg), c.accepted) << c.name;
}

// The gate against a real folder: links, FIFOs and sizes as the disk has them.
class NeighbourImageOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/pellimar-frames-XXXXXX";
    ASSERT_TRUE(mkdtemp(tmpl));
    // The gate compares canonical paths with the directory it is given. Where /tmp is itself a
    // link, an unresolved root would make every image look as if it lay outside.
    root = std::filesystem::canonical(tmpl).string();
    // The served folder sits one level below the root, so files outside it can still be created
    // and removed with the test.
    dir = root + "/site";
    std::filesystem::create_directories(dir + "/img");
  }
  // remove_all deletes links without following them, so the "up" link back to the root does no
  // harm.
  void TearDown() override { std::filesystem::remove_all(root); }

  void write(const std::string& rel, const std::string& bytes) {
    // The temporary stream is closed at the end of the statement, so the bytes are on file before
    // the gate opens it. The parent folder must exist.
    std::ofstream(dir + "/" + rel, std::ios::binary) << bytes;
  }
  std::optional<NeighbourImage> get(const std::string& rel) {
    return allowed_neighbour_image(files, dir, rel, false);
  }

  shell::PosixFileSystem files;
  std::string root, dir;
};

TEST_F(NeighbourImageOnDisk, ServesImagesInsideTheFolderOnly) {
  write("img/a.png", kPng);
  write("img/photo.JPG", kJpeg);
  // Extension and bytes disagree on purpose: the name says PNG, the signature says JPEG.
  write("jpeg-inside.png", kJpeg);
  write("pic.svg", kSvg);
  write("doctype.svg", "<!DOCTYPE svg><svg/>");
  std::ofstream(root + "/outside.png", std::ios::binary) << kPng;
  std::filesystem::create_symlink(dir + "/img/a.png", dir + "/inner-link.png");
  std::filesystem::create_symlink(root + "/outside.png", dir + "/outer-link.png");
  // A link to a folder: "up/outside.png" has two harmless segments, and only canonicalising
  // reveals that it leaves the site.
  std::filesystem::create_symlink(root, dir + "/up");
  // This folder and the FIFO below carry an allowed extension, so they pass the name checks and
  // are refused for not being regular files.
  std::filesystem::create_directory(dir + "/folder.png");
  ASSERT_EQ(mkfifo((dir + "/pipe.png").c_str(), 0600), 0);

  struct Case {
    const char* rel;
    std::optional<std::string> type;
  } cases[] = {
      {"img/a.png", "image/png"},
      {"img/photo.JPG", "image/jpeg"},
      {"pic.svg", "image/svg+xml"},
      {"inner-link.png", "image/png"},  // a link that stays inside is followed
      {"jpeg-inside.png", std::nullopt},
      {"doctype.svg", std::nullopt},
      {"outer-link.png", std::nullopt},
      {"up/outside.png", std::nullopt},
      {"img%2Fa.png", std::nullopt},
      {"img/../img/a.png", std::nullopt},
      {"../outside.png", std::nullopt},
      {"folder.png", std::nullopt},
      {"pipe.png", std::nullopt},  // refused at once, the open does not wait for a writer
      {"missing.png", std::nullopt},
      {"img/a.png.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    auto image = get(c.rel);
    // A refusal becomes nullopt, so accepted and refused rows use the same comparison.
    EXPECT_EQ(image ? std::optional<std::string>(image->content_type) : std::nullopt, c.type) << c.rel;
  }
  auto png = get("img/a.png");
  ASSERT_TRUE(png);
  EXPECT_EQ(png->bytes, kPng);
}

TEST_F(NeighbourImageOnDisk, FiftyMebibytesIsTheLimit) {
  // The limit is inclusive: 52428800 bytes pass and 52428801 do not. Growing the file fills it
  // with zeros and leaves the PNG signature in front, so size alone separates the two.
  for (auto [name, size] : {std::pair{"limit.png", kMaxNeighbourImageBytes},
                            std::pair{"over.png", kMaxNeighbourImageBytes + 1}}) {
    write(name, kPng);
    std::filesystem::resize_file(dir + "/" + name, size);  // sparse: cheap to make
  }
  auto limit = get("limit.png");
  ASSERT_TRUE(limit);
  EXPECT_EQ(limit->bytes.size(), kMaxNeighbourImageBytes);
  EXPECT_FALSE(get("over.png"));
}

TEST(NeighbourImage, ALinkSwappedInAfterTheCheckIsNotFollowed) {
  testing::FakeFileSystem files;
  files.add_file("/site/a.png", kPng);
  files.add_file("/private/secret.png", kPng);
  // Shows that the image is accepted while nothing interferes, so the later refusal can be put
  // down to the swap.
  ASSERT_TRUE(allowed_neighbour_image(files, "/site", "a.png", false));

  // Between canonicalisation and open another program replaces the image
  // with a link out of the folder.
  bool swapped = false;
  // The target outside also holds PNG bytes, so the content check could not be what refuses it.
  // The flag limits the swap to the first open.
  files.on_call = [&](testing::FakeFileSystem::Op op, const std::string& path) {
    if (op == testing::FakeFileSystem::Op::kOpen && path == "/site/a.png" && !swapped) {
      swapped = true;
      files.add_symlink("/site/a.png", "/private/secret.png");
    }
  };
  EXPECT_FALSE(allowed_neighbour_image(files, "/site", "a.png", false));
  // Without this the test would also pass if the gate had refused before reaching the open.
  EXPECT_TRUE(swapped);
}

}  // namespace
}  // namespace app_lib::html_frame
