#pragma once

#include "server/Connection.hpp"
#include "server/Route.hpp"
#include "server/StreamContext.hpp"

#include <filesystem>
#include <memory>

namespace quillmere::server {

// Decoded samples of a track for the page's gapless player ("?gapless-pcm")
// and its analyser ("?spectrum=<seconds>"). The router has already checked the
// query, the method and the number.

// Runs on `context.workers`; answers on the connection and closes it.
void sendGaplessPCM(std::shared_ptr<Connection> connection, const std::filesystem::path& file,
                    const StreamContext& context);

// Runs on `context.workers`: `window.count` frames from `window.first` (fewer
// at the end and beyond the window size limit), with the track's length in
// "X-Audio-Frames". A decoder left where the window ended serves the next one.
void sendPcmWindow(std::shared_ptr<Connection> connection, const std::filesystem::path& file, PcmWindow window,
                   const StreamContext& context);

// Runs on `context.spectrumQueue`; answers on the connection and closes it.
void sendSpectrum(std::shared_ptr<Connection> connection, const std::filesystem::path& file, double seconds,
                  const StreamContext& context);

}  // namespace quillmere::server
