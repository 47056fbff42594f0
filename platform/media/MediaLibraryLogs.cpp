/*
 * Turns off FFmpeg's logging and discards libvips messages up to warning level.
 */
#include "platform/media/MediaLibraryLogs.hpp"

extern "C" {
#include <libavutil/log.h>
}
#include <glib.h>

namespace quillmere::platform {
namespace {

void dropMessage(const gchar*, GLogLevelFlags, const gchar*, gpointer) {}

}  // namespace

void silenceMediaLibraryLogs() {
  av_log_set_level(AV_LOG_QUIET);
  // The mask leaves out error and critical, so this handler never receives those.
  g_log_set_handler("VIPS", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO |
                                                        G_LOG_LEVEL_DEBUG),
                    dropMessage, nullptr);
}

}  // namespace quillmere::platform
