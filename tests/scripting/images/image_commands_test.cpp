// The image and resource operations as pages reach them, on the headless
// platform with its PNG decoder: their arguments, the image limits, files,
// and which document may reach, close and keep an image.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "scripting/base64.h"
#include "scripting/images/image.h"
#include "tests/scripting/images/test_png.h"
#include "tests/scripting/local_pages_fixture.h"

namespace kesta::scripting {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

std::string base64_of(const std::vector<uint8_t>& bytes) { return base64::encode(bytes); }

// Adds to the local pages fixture a temporary folder for each test and helpers that write files
// and make images. Requests without a label and document come from window "main" and its document
// "doc-main"; tests about ownership pass "second" and "doc-second" instead.
class ImageRequests : public LocalPages {
 protected:
  void SetUp() override {
    build();
    // mkdtemp replaces the six X in place, so this must be a writable array and not a pointer to a
    // literal. The folder is set after the check: if creation fails, gtest skips the test body but
    // still runs TearDown.
    char pattern[] = "/tmp/kesta-image-test-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override { fs::remove_all(folder); }

  std::string write_file(const std::string& name, const std::vector<uint8_t>& bytes) {
    const fs::path path = folder / name;
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file, so a request that gets the returned path sees the whole content.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // A new image of the document `document` in `label`, by its identifier.
  uint64_t make_image(const std::string& label = "main", const std::string& document = "doc-main") {
    auto id = request("image:from_rgba",
                      {{"rgba", base64_of(std::vector<uint8_t>(2 * 3 * 4, 7))}, {"width", 2}, {"height", 3}},
                      label, document);
    // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
    // one. On failure the caller gets 0, which is no valid identifier, as they start at 1.
    EXPECT_TRUE(id) << error_of(id);
    return id ? id->get<uint64_t>() : 0;
  }

  fs::path folder;
};

TEST_F(ImageRequests, WrongOrMissingArgumentsAreErrorAnswers) {
  // An `error` of nullptr means that the refusal counts and the wording is left open.
  struct Case {
    const char* operation;
    Json args;
    const char* error;
  };
  const std::string big_side = std::to_string(MAX_IMAGE_SIDE + 1);
  const Case cases[] = {
      {"image:from_bytes", Json::object(),
       "\"bytes\" must be a base64 string or a list of whole numbers from 0 to 255"},
      {"image:from_bytes",
       {{"bytes", 12}},
       "\"bytes\" must be a base64 string or a list of whole numbers from 0 to 255"},
      {"image:from_bytes",
       {{"bytes", {1, 256}}},
       "\"bytes\" must be a base64 string or a list of whole numbers from 0 to 255"},
      {"image:from_bytes", {{"bytes", "not base64!"}}, nullptr},
      {"image:from_bytes", {{"bytes", ""}}, "the image data is empty"},
      {"image:from_path", Json::object(), "\"path\" must be a string"},
      {"image:from_path", {{"path", true}}, "\"path\" must be a string"},
      {"image:from_path", {{"path", "icons/kesta.png"}}, "\"path\" must be an absolute path"},
      {"image:from_rgba",
       {{"width", 1}, {"height", 1}},
       "\"rgba\" must be a base64 string or a list of whole numbers from 0 to 255"},
      {"image:from_rgba",
       {{"rgba", "AAAAAA=="}, {"height", 1}},
       "\"width\" must be a whole number from 1 to 4096"},
      {"image:from_rgba",
       {{"rgba", "AAAAAA=="}, {"width", 1}, {"height", 0}},
       "\"height\" must be a whole number from 1 to 4096"},
      {"image:from_rgba",
       {{"rgba", "AAAAAA=="}, {"width", 1.5}, {"height", 1}},
       "\"width\" must be a whole number from 1 to 4096"},
      {"image:from_rgba",
       {{"rgba", "AAAAAA=="}, {"width", "1"}, {"height", 1}},
       "\"width\" must be a whole number from 1 to 4096"},
      {"image:size", Json::object(), "\"rid\" must be a whole number from 1 to 9007199254740992"},
      {"image:size", {{"rid", "1"}}, "\"rid\" must be a whole number from 1 to 9007199254740992"},
      {"image:rgba", {{"rid", 0}}, "\"rid\" must be a whole number from 1 to 9007199254740992"},
      {"image:rgba", {{"rid", 77}}, "this page has no image 77"},
      {"resources:close", Json::object(), "\"rid\" must be a whole number from 1 to 9007199254740992"},
      {"resources:close", {{"rid", -1}}, "\"rid\" must be a whole number from 1 to 9007199254740992"},
      {"resources:close",
       {{"rid", Json::array()}},
       "\"rid\" must be a whole number from 1 to 9007199254740992"},
  };
  for (const auto& c : cases) {
    auto answer = request(c.operation, c.args);
    // Checked with ASSERT, since error() may be read only when there is no value.
    ASSERT_FALSE(answer) << c.operation << " " << c.args.dump();
    if (c.error) {
      EXPECT_EQ(answer.error().message, c.error) << c.operation << " " << c.args.dump();
    }
  }
  // A refused request must not leave a resource behind, not even one whose other arguments were
  // good.
  EXPECT_EQ(scripts().resources().size(), 0u);
}

TEST_F(ImageRequests, TheLimitsHoldThroughTheOperations) {
  struct Case {
    const char* what;
    Json args;
    const char* error;
  };
  // A 2x2 image needs 2 * 2 * 4 = 16 bytes, so 15 and 17 miss it by one on either side. The side
  // of 4097 is stopped earlier, by the argument reader, which is why its message names "width" and
  // not the image's size.
  const Case cases[] = {
      {"too few bytes",
       {{"rgba", base64_of(std::vector<uint8_t>(15))}, {"width", 2}, {"height", 2}},
       "the RGBA data holds 15 bytes; a 2x2 image needs 16"},
      {"too many bytes",
       {{"rgba", base64_of(std::vector<uint8_t>(17))}, {"width", 2}, {"height", 2}},
       "the RGBA data holds 17 bytes; a 2x2 image needs 16"},
      {"a side too long",
       {{"rgba", "AAAAAA=="}, {"width", MAX_IMAGE_SIDE + 1}, {"height", 1}},
       "\"width\" must be a whole number from 1 to 4096"},
  };
  for (const auto& c : cases) {
    auto answer = request("image:from_rgba", c.args);
    ASSERT_FALSE(answer) << c.what;
    EXPECT_EQ(answer.error().message, c.error) << c.what;
  }
  // Pixels or encoded data beyond what one request may carry never reach
  // the operation (files may be bigger: see below).
  auto big = request("image:from_bytes", {{"bytes", std::string(platform::MAX_SCRIPT_REQUEST_BYTES, 'A')}});
  ASSERT_FALSE(big);
  // The text alone has as many characters as a whole request may have bytes; the JSON around it
  // takes the request over the limit.
  EXPECT_EQ(big.error().message, "invalid request: it is too large");
  // A PNG whose header announces more pixels than allowed.
  test::PngContent huge;
  // One row of 4097 pixels: small in bytes and in total pixels, so the side length is what gets it
  // refused.
  huge.width = MAX_IMAGE_SIDE + 1;
  huge.height = 1;
  huge.rows.assign(size_t{huge.width} * 4, 0);
  auto announced = request("image:from_bytes", {{"bytes", base64_of(test::write_png(huge))}});
  ASSERT_FALSE(announced);
  // Just the size is looked for, so the words around it may change without breaking this test.
  EXPECT_NE(announced.error().message.find("4097x1 pixels"), std::string::npos) << announced.error().message;
  // Five numbers from 0 to 255 are valid as an argument, so this refusal has to come from a later
  // step than the argument checks.
  auto garbage = request("image:from_bytes", {{"bytes", Json::array({1, 2, 3, 4, 5})}});
  EXPECT_FALSE(garbage);
  EXPECT_EQ(scripts().resources().size(), 0u);
}

// Makes the same PNG into an image in three ways and expects equal answers, so a fault in one way
// of handing over the data shows up against the others. The PNG's rows are already RGBA and can be
// compared with the decoded pixels as they are.
TEST_F(ImageRequests, AnImageReadsBackAsItWasMade) {
  const test::PngContent png = test::rgba_3x2();
  const std::vector<uint8_t> encoded = test::write_png(png);
  const std::string path = write_file("three.png", encoded);
  auto from_bytes = request("image:from_bytes", {{"bytes", base64_of(encoded)}});
  auto from_list = request("image:from_bytes", {{"bytes", Json(encoded)}});
  auto from_path = request("image:from_path", {{"path", path}});
  // Pointers, so that the results are not copied. One `*` gives the result, the second the
  // identifier in it.
  for (const auto* made : {&from_bytes, &from_list, &from_path}) {
    ASSERT_TRUE(*made) << error_of(*made);
    EXPECT_EQ(*request("image:size", {{"rid", **made}}), Json({{"width", 3}, {"height", 2}}));
    EXPECT_EQ((*request("image:rgba", {{"rid", **made}}))["rgba"], base64_of(png.rows));
  }
  // Pixels in, the same pixels out.
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 250, 251, 252, 253};
  auto from_rgba = request("image:from_rgba", {{"rgba", Json(pixels)}, {"width", 1}, {"height", 2}});
  ASSERT_TRUE(from_rgba);
  EXPECT_EQ(*request("image:rgba", {{"rid", *from_rgba}}),
            Json({{"width", 1}, {"height", 2}, {"rgba", base64_of(pixels)}}));
  // Three images from the PNG and one from pixels: asking for size or pixels neither closes an
  // image nor makes another.
  EXPECT_EQ(scripts().resources().size(), 4u);
}

TEST_F(ImageRequests, OnlyARegularFileOfBoundedSizeIsRead) {
  // Nobody writes to this FIFO. An ordinary blocking open for reading would wait for a writer, so
  // a mistake here could show as a test that hangs rather than one that fails.
  const std::string fifo = (folder / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string sparse = (folder / "sparse.png").string();
  {
    // The stream closes at the end of the line, before the file is resized. Growing it sets the
    // size to 16777217 bytes, one over the limit, without writing that much data.
    std::ofstream(sparse).put('x');
    fs::resize_file(sparse, MAX_ENCODED_IMAGE_BYTES + 1);
  }
  // Exactly at the limit, 16777216 zero bytes: the pair with the sparse file shows that the bound
  // is inclusive.
  const std::string fits = write_file("fits.png", std::vector<uint8_t>(MAX_ENCODED_IMAGE_BYTES, 0));
  struct Case {
    std::string path;
    std::string error;
  };
  // /dev/zero has no end, so a reader that went by content until end of file would not finish. The
  // error messages carry the path, and for a missing file also the system's reason.
  const Case cases[] = {
      {folder.string(), folder.string() + " is not a regular file"},
      {fifo, fifo + " is not a regular file"},
      {"/dev/zero", "/dev/zero is not a regular file"},
      {(folder / "missing.png").string(),
       "cannot read " + (folder / "missing.png").string() + ": No such file or directory"},
      {sparse, sparse + " holds more than 16777216 bytes; at most that many are read"},
  };
  for (const auto& c : cases) {
    auto answer = request("image:from_path", {{"path", c.path}});
    ASSERT_FALSE(answer) << c.path;
    EXPECT_EQ(answer.error().message, c.error);
  }
  // A file of the largest size is read whole and handed to the decoder,
  // which finds no PNG in it; a /proc file, which claims no size, too.
  for (const std::string& path : {fits, std::string("/proc/self/status")}) {
    auto answer = request("image:from_path", {{"path", path}});
    // Both files fail, as neither holds a PNG. What matters is the reason: the check below rules
    // out a refusal for size.
    ASSERT_FALSE(answer) << path;
    EXPECT_EQ(answer.error().message.find("holds more"), std::string::npos) << answer.error().message;
  }
  EXPECT_EQ(scripts().resources().size(), 0u);
}

TEST_F(ImageRequests, AnImageIsItsDocumentsAloneAndClosesOnce) {
  const uint64_t mine = make_image();
  const uint64_t theirs = make_image("second", "doc-second");
  // The other document neither sees nor closes it.
  auto seen = request("image:size", {{"rid", mine}}, "second", "doc-second");
  ASSERT_FALSE(seen);
  EXPECT_EQ(seen.error().message, "this page has no image " + std::to_string(mine));
  // Closing what belongs to another document is answered with false and is not an error; the next
  // line shows that the image is still there for its owner.
  EXPECT_EQ(*request("resources:close", {{"rid", mine}}, "second", "doc-second"), Json(false));
  EXPECT_TRUE(request("image:size", {{"rid", mine}}));
  // Its own document closes it, once; an identifier never given out closes
  // nothing.
  EXPECT_EQ(*request("resources:close", {{"rid", mine}}), Json(true));
  EXPECT_EQ(*request("resources:close", {{"rid", mine}}), Json(false));
  EXPECT_EQ(*request("resources:close", {{"rid", 999999}}), Json(false));
  auto closed = request("image:rgba", {{"rid", mine}});
  ASSERT_FALSE(closed);
  // The same words as for another document's image, so the message does not tell a closed
  // identifier from a foreign one.
  EXPECT_EQ(closed.error().message, "this page has no image " + std::to_string(mine));
  EXPECT_TRUE(request("image:size", {{"rid", theirs}}, "second", "doc-second"));
  EXPECT_EQ(scripts().resources().size(), 1u);
}

TEST_F(ImageRequests, AResourceOfAnotherKindIsNamedAsSuch) {
  // The menu is put in directly, in the name of the window and document that request() uses by
  // default. The page that asks therefore owns it, and its kind is the one reason left to refuse.
  ScriptCall call;
  call.window_label = "main";
  call.document = "doc-main";
  call.operation = "menu:new";
  // The payload is a mere int; the refusal below has to follow from the kind given here, not from
  // the object.
  auto menu = scripts().hold(call, ResourceKind::menu, std::make_shared<int>(1));
  ASSERT_TRUE(menu);
  auto answer = request("image:size", {{"rid", *menu}});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "resource " + std::to_string(*menu) + " is a menu, not an image");
  // resources:close releases any kind.
  EXPECT_EQ(*request("resources:close", {{"rid", *menu}}), Json(true));
}

TEST_F(ImageRequests, AFloodOfTheLargestImagesStopsAtTheBoundsAndAReloadFreesThem) {
  // 64 KiB of PNG that decodes to 64 MiB of pixels, as a page would send.
  test::PngContent largest;
  largest.width = MAX_IMAGE_SIDE;
  largest.height = MAX_IMAGE_SIDE;
  largest.rows.assign(size_t{largest.width} * largest.height * 4, 0);
  const Json args{{"bytes", base64_of(test::write_png(largest))}};
  const ResourceLimits limits;
  // 4096 * 4096 * 4 = 67108864 bytes for each image. With the bounds named in the messages below,
  // 134217728 and 268435456, one document can hold two, and the other document two more before the
  // pages' shared bound is reached.
  const size_t each = size_t{MAX_IMAGE_SIDE} * MAX_IMAGE_SIDE * 4;
  const size_t per_document = limits.image_bytes_per_document / each;
  // With a count of zero the filling loop would do nothing and the refusals would prove little.
  ASSERT_GE(per_document, 1u);
  for (size_t i = 0; i < per_document; ++i) ASSERT_TRUE(request("image:from_bytes", args)) << i;
  // Repeated, so that a refused image that was still counted or kept would be noticed in the later
  // counts.
  for (int flood = 0; flood < 20; ++flood) {
    auto refused = request("image:from_bytes", args);
    ASSERT_FALSE(refused);
    // rfind with position 0 matches at the start only, so this is a prefix test; more text may
    // follow the number.
    EXPECT_EQ(refused.error().message.rfind(
                  "image:from_bytes: a page's images may hold at most 134217728 bytes", 0),
              0u)
        << refused.error().message;
  }
  // The other window's document fills what is left for all pages.
  const size_t left = (limits.image_bytes_per_app - per_document * each) / each;
  for (size_t i = 0; i < left; ++i)
    ASSERT_TRUE(request("image:from_bytes", args, "second", "doc-second")) << i;
  app().add_window("third");
  app().show_page("third", LOCAL_PAGE, "doc-third");
  // This document holds no image yet and is far from its own bound, so the refusal has to come
  // from the bound shared by all pages.
  auto all = request("image:from_bytes", args, "third", "doc-third");
  ASSERT_FALSE(all);
  EXPECT_EQ(
      all.error().message.rfind("image:from_bytes: the pages' images may hold at most 268435456 bytes", 0),
      0u)
      << all.error().message;
  // A reload is a new document: everything the old one made goes.
  app().show_page("main", LOCAL_PAGE, "doc-reloaded");
  // What remains belongs to the second window. The request after it shows that the bytes were
  // given back to both bounds, not just that the entries vanished.
  EXPECT_EQ(scripts().resources().size(), left);
  EXPECT_TRUE(request("image:from_bytes", args, "main", "doc-reloaded"));
}

TEST_F(ImageRequests, AnotherDocumentInTheWindowReleasesTheImages) {
  const uint64_t first = make_image();
  make_image();
  const uint64_t other_window = make_image("second", "doc-second");
  ASSERT_EQ(scripts().resources().size(), 3u);
  app().show_page("main", LOCAL_PAGE, "doc-next");
  EXPECT_EQ(scripts().resources().size(), 1u);
  // The window is the same but the document is not, so the old identifier means nothing to the new
  // page.
  EXPECT_FALSE(request("image:size", {{"rid", first}}, "main", "doc-next"));
  EXPECT_TRUE(request("image:size", {{"rid", other_window}}, "second", "doc-second"));
  // The same document at another address keeps what it made.
  const uint64_t kept = make_image("main", "doc-next");
  // A change marked same_document, here to a fragment of the page, must not count as a new
  // document, or a page would lose its images by following a link within itself.
  app().show_page("main", std::string(LOCAL_PAGE) + "#part", "doc-next",
                  platform::headless::HeadlessApp::DocumentChange::same_document);
  EXPECT_TRUE(request("image:size", {{"rid", kept}}, "main", "doc-next"));
  // A window that goes takes its document's images along.
  app().close_window("second");
  // Of all the images made here, just `kept` is left: those of "doc-main" went with the page
  // change, the second window's with its window.
  EXPECT_EQ(scripts().resources().size(), 1u);
}

}  // namespace
}  // namespace kesta::scripting
