/*
 * Checks makeJpegThumbnail from outside: each test feeds it encoded bytes and judges the optional
 * result. Input comes from the fixture folder, which is set up once for the suite, or from
 * pictures drawn in memory and encoded through libvips. A returned thumbnail is decoded again with
 * libvips into its size, the presence of EXIF data and the redness near its top and bottom, so
 * orientation can be judged without comparing whole images.
 */
#include <gtest/gtest.h>

#include <unistd.h>
#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "library/tests/TagFixtures.hpp"
#include "platform/media/ArtworkThumbnail.hpp"

namespace quillmere::platform {
namespace {

namespace fs = std::filesystem;

class ArtworkThumbnailTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { folder_ = library::testing::tagFixtures(); }

  // A file that cannot be opened gives an empty Bytes, because the stream iterator then equals the
  // end iterator at once.
  static Bytes read(const char* name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  struct Decoded {
    int width = 0, height = 0;
    bool exif = false;
    double topRed = 0, bottomRed = 0;  // mean red of the top and bottom rows
  };

  // Uses EXPECT rather than ASSERT because gtest's fatal assertions can only return from functions
  // without a result. FF D8 is the marker that opens a JPEG. If decoding fails, the zero sizes
  // returned make the caller's size checks fail too.
  static Decoded decode(const Bytes& jpeg) {
    EXPECT_GE(jpeg.size(), 3u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    VipsImage* image = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
    EXPECT_NE(image, nullptr);
    if (!image) return {};
    Decoded d{vips_image_get_width(image), vips_image_get_height(image),
              vips_image_get_typeof(image, VIPS_META_EXIF_NAME) != 0};
    // Cuts out a strip one pixel high, keeps band 0, which is red in an RGB picture, and averages
    // it over the whole width.
    const auto rowRed = [&](int y) {
      VipsImage* band = nullptr;
      VipsImage* row = nullptr;
      double mean = 0;
      vips_extract_area(image, &row, 0, y, d.width, 1, nullptr);
      vips_extract_band(row, &band, 0, nullptr);
      vips_avg(band, &mean, nullptr);
      g_object_unref(band);
      g_object_unref(row);
      return mean;
    };
    // Samples two rows in from each edge: rows 2 and 253 for a height of 256. The picture must be
    // at least 3 rows high for both rows to exist.
    d.topRed = rowRed(2);
    d.bottomRed = rowRed(d.height - 3);
    g_object_unref(image);
    return d;
  }

  // A JPEG whose stored left half is red and right half blue, tagged with an
  // EXIF orientation.
  static Bytes splitPicture(int width, int height, int orientation) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * width + x) * 3];
        // With a width of 1200, columns 0 to 599 have red 230 and columns 600 to 1199 have red 20.
        // The tests' limits of 200 and 60 leave room for JPEG loss and scaling.
        p[0] = x < width / 2 ? 230 : 20;
        p[1] = 20;
        p[2] = x < width / 2 ? 20 : 230;
      }
    }
    // libvips does not copy this memory, so pixels must stay alive until the image is released
    // below.
    VipsImage* image = vips_image_new_from_memory(pixels.data(), pixels.size(), width, height, 3, VIPS_FORMAT_UCHAR);
    image->Type = VIPS_INTERPRETATION_sRGB;
    // Sets the tag alone; the stored pixels are not turned. That leaves the turning to the code
    // under test.
    vips_image_set_int(image, VIPS_META_ORIENTATION, orientation);
    void* buffer = nullptr;
    size_t length = 0;
    EXPECT_EQ(vips_jpegsave_buffer(image, &buffer, &length, nullptr), 0);
    g_object_unref(image);
    // The buffer was allocated by GLib, so it is copied into Bytes and then given back with
    // g_free.
    Bytes jpeg(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + length);
    g_free(buffer);
    return jpeg;
  }

  static inline fs::path folder_;
};

TEST_F(ArtworkThumbnailTest, LongerSideAtMost256AndNeverEnlarged) {
  struct Case {
    const char* file;
    int width, height;
  } cases[] = {{"wide.jpg", 256, 128}, {"rotated.jpg", 128, 256}, {"small.png", 100, 50}};
  for (const auto& c : cases) {
    const auto thumbnail = makeJpegThumbnail(read(c.file));
    // Stops the test here, since decode below dereferences the optional.
    ASSERT_TRUE(thumbnail) << c.file;
    const auto d = decode(*thumbnail);
    EXPECT_EQ(d.width, c.width) << c.file;
    EXPECT_EQ(d.height, c.height) << c.file;
  }
}

TEST_F(ArtworkThumbnailTest, TurnsARotatedPictureUprightAndStripsMetadata) {
  const auto thumbnail = makeJpegThumbnail(read("rotated.jpg"));
  ASSERT_TRUE(thumbnail);
  const auto d = decode(*thumbnail);
  // Stored left red, right blue; orientation 6 puts the red half on top.
  EXPECT_GT(d.topRed, 200);
  EXPECT_LT(d.bottomRed, 60);
  // The turn is already in the pixels, so an orientation tag left behind could make a viewer turn
  // the picture a second time.
  EXPECT_FALSE(d.exif);
}

TEST_F(ArtworkThumbnailTest, LargeJpegsShrinkWhileDecodingAndStayUpright) {
  // Large enough for the decoder to scale by 1/2 and 1/8; orientation 6 turns
  // the red half to the top, 8 to the bottom.
  struct Case {
    // Orientations 6 and 8 swap the sides before scaling: 1000x700 becomes 700x1000, and 700 * 256
    // / 1000 = 179.2 gives 179. Likewise 2400x2000 becomes 2000x2400, and 2000 * 256 / 2400 =
    // 213.3 gives 213.
    int width, height, orientation;
    int thumbnailWidth, thumbnailHeight;
    bool redOnTop;
  } cases[] = {{1200, 600, 6, 128, 256, true}, {1000, 700, 8, 179, 256, false}, {2400, 2000, 6, 213, 256, true}};
  for (const auto& c : cases) {
    const auto thumbnail = makeJpegThumbnail(splitPicture(c.width, c.height, c.orientation));
    ASSERT_TRUE(thumbnail) << c.width;
    const auto d = decode(*thumbnail);
    EXPECT_EQ(d.width, c.thumbnailWidth) << c.width;
    EXPECT_EQ(d.height, c.thumbnailHeight) << c.width;
    EXPECT_GT(c.redOnTop ? d.topRed : d.bottomRed, 200) << c.width;
    EXPECT_LT(c.redOnTop ? d.bottomRed : d.topRed, 60) << c.width;
    EXPECT_FALSE(d.exif) << c.width;
  }
}

TEST_F(ArtworkThumbnailTest, BytesThatAreNoPictureGiveNothing) {
  EXPECT_FALSE(makeJpegThumbnail(read("broken.jpg")));
  EXPECT_FALSE(makeJpegThumbnail({}));
  // A picture cut short after its header is not a thumbnail either.
  auto cut = read("wide.jpg");
  cut.resize(40);
  EXPECT_FALSE(makeJpegThumbnail(cut));
  // Formats outside the still-image decoders (here SVG, which can name other files) are refused.
  const std::string svg = "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'><rect width='10' height='10'/></svg>";
  // The SVG is well formed and has a size, so the refusal must come from its format and not from
  // damage.
  EXPECT_FALSE(makeJpegThumbnail(asBytes(svg)));
}

}  // namespace
}  // namespace quillmere::platform
