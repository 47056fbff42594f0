#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/store/tests/TemporaryFolder.hpp"
#include "platform/web/SoftwareRendering.hpp"

namespace quillmere::platform {
namespace {

using testing::TemporaryFolder;

// A /dev/dri of its own holding the named device files.
std::filesystem::path devicesWith(const TemporaryFolder& folder, const std::vector<std::string>& names) {
  const auto devices = folder / "dri";
  std::filesystem::create_directories(devices);
  for (const auto& name : names) std::ofstream(devices / name).put('\0');
  return devices;
}

std::optional<std::string> renderer() {
  const char* value = std::getenv("GSK_RENDERER");
  return value ? std::optional<std::string>(value) : std::nullopt;
}

// GSK_RENDERER as it was before the test, put back after it.
class SavedRenderer : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = renderer(); }
  void TearDown() override {
    if (saved_)
      ::setenv("GSK_RENDERER", saved_->c_str(), 1);
    else
      ::unsetenv("GSK_RENDERER");
  }

 private:
  std::optional<std::string> saved_;
};

TEST(SoftwareRendering, OnlyARenderNodeCountsAsAGpu) {
  struct Case {
    std::vector<std::string> devices;
    bool gpu;
  } cases[] = {
      {{"card0", "renderD128"}, true},
      {{"renderD129"}, true},
      {{"card0"}, false},  // a display controller alone draws nothing
      {{}, false},
  };
  for (const auto& c : cases) {
    TemporaryFolder folder;
    EXPECT_EQ(hasGpuRenderNode(devicesWith(folder, c.devices)), c.gpu) << c.devices.size();
  }
  TemporaryFolder folder;
  EXPECT_FALSE(hasGpuRenderNode(folder / "no-such-folder"));
}

using PreferCairo = SavedRenderer;

TEST_F(PreferCairo, WithoutAGpuGtkIsAskedForCairoUnlessARendererWasChosen) {
  TemporaryFolder folder;
  const auto softwareOnly = devicesWith(folder, {"card0"});
  ::unsetenv("GSK_RENDERER");
  preferCairoWithoutGpu(softwareOnly);
  EXPECT_EQ(renderer(), "cairo");

  ::setenv("GSK_RENDERER", "ngl", 1);
  preferCairoWithoutGpu(softwareOnly);
  EXPECT_EQ(renderer(), "ngl");

  TemporaryFolder gpuFolder;
  ::unsetenv("GSK_RENDERER");
  preferCairoWithoutGpu(devicesWith(gpuFolder, {"card0", "renderD128"}));
  EXPECT_EQ(renderer(), std::nullopt);
}

}  // namespace
}  // namespace quillmere::platform
