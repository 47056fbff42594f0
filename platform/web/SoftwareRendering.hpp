#pragma once

#include <filesystem>

namespace quillmere::platform {

// Whether a GPU driver offers programs that draw a render node among
// `devices`; without one only a software GL is left.
bool hasGpuRenderNode(const std::filesystem::path& devices = "/dev/dri");

// Without a GPU render node, GTK is asked to draw the windows with cairo
// unless GSK_RENDERER already names a renderer. GTK's GL renderer on a
// software GL runs a rasterizer thread per core for every frame the page shows:
// measured while playing with the window shown, cairo costs about a quarter
// less CPU and 70 MB less memory. Called before GTK starts (it reads the
// variable once, when it opens the display).
void preferCairoWithoutGpu(const std::filesystem::path& devices = "/dev/dri");

// Without a GPU render node the program composes every frame of a window in
// memory, in buffers the size of the window. glibc hands such buffers back to
// the system when they are freed, so each frame faulted its pages in anew: a
// third of the main thread's time while playing with the window shown. Large
// allocations are kept on the heap instead, and the heap is trimmed only once
// it has more than 128 MB free (measured: no change in memory over 20 tracks).
void keepFrameBuffersWithoutGpu(const std::filesystem::path& devices = "/dev/dri");

}  // namespace quillmere::platform
