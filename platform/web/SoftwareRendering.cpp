#include "platform/web/SoftwareRendering.hpp"

#include <malloc.h>
#include <stdlib.h>

#include <string>

namespace quillmere::platform {

bool hasGpuRenderNode(const std::filesystem::path& devices) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(devices, error)) {
    if (entry.path().filename().string().rfind("renderD", 0) == 0) return true;
  }
  return false;
}

void preferCairoWithoutGpu(const std::filesystem::path& devices) {
  if (hasGpuRenderNode(devices)) return;
  // Not overwritten: a renderer someone chose stays.
  ::setenv("GSK_RENDERER", "cairo", 0);
}

void keepFrameBuffersWithoutGpu(const std::filesystem::path& devices) {
  if (hasGpuRenderNode(devices)) return;
  // glibc's largest threshold for serving an allocation from the heap.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 128 << 20);
}

}  // namespace quillmere::platform
