#include <gtest/gtest.h>

#include <unistd.h>
#include <vips/vips.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "library/tests/TagFixtures.hpp"
#include "platform/media/ArtworkThumbnail.hpp"

namespace quillmere::platform {
namespace {

namespace fs = std::filesystem;

class ArtworkThumbnailTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { folder_ = library::testing::tagFixtures(); }

  static Bytes read(const char* name) {
    std::ifstream in(folder_ / name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }

  struct Decoded {
    int width = 0, height = 0;
    bool exif = false;
    double topRed = 0, bottomRed = 0;  // mean red of the top and bottom rows
  };

  static Decoded decode(const Bytes& jpeg) {
    EXPECT_GE(jpeg.size(), 3u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    VipsImage* image = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
    EXPECT_NE(image, nullptr);
    if (!image) return {};
    Decoded d{vips_image_get_width(image), vips_image_get_height(image),
              vips_image_get_typeof(image, VIPS_META_EXIF_NAME) != 0};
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
    d.topRed = rowRed(2);
    d.bottomRed = rowRed(d.height - 3);
    g_object_unref(image);
    return d;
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
  EXPECT_FALSE(d.exif);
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
  EXPECT_FALSE(makeJpegThumbnail(asBytes(svg)));
}

}  // namespace
}  // namespace quillmere::platform
