#include <pulse/pulseaudio.h>

#include <cstdlib>
#include <string>
#include <utility>

#include "platform/audio/AudioCaptureError.hpp"
#include "platform/audio/SystemAudioCapture.hpp"
#include "platform/runtime/ApplicationIdentity.hpp"

namespace quillmere::platform {

namespace {

using Kind = AudioCaptureError::Kind;

CaptureFormat captureFormatOf(const pa_sample_spec& spec) {
  CaptureFormat format;
  format.linearPCM = spec.format != PA_SAMPLE_ALAW && spec.format != PA_SAMPLE_ULAW;
  format.floatSamples = spec.format == PA_SAMPLE_FLOAT32LE || spec.format == PA_SAMPLE_FLOAT32BE;
  // 8-bit formats have no byte order (-1): native for our purpose.
  format.nativeByteOrder = pa_sample_format_is_ne(spec.format) != 0;
  format.bitsPerChannel = static_cast<unsigned>(pa_sample_size_of_format(spec.format) * 8);
  format.channels = spec.channels;
  format.sampleRate = spec.rate;
  return format;
}

struct OutputFacts {
  std::uint32_t rate = 0;
  std::string monitor;
};

// The default output's monitor as one PulseAudio recording stream, on a
// threaded main loop whose thread is the capture thread. Every libpulse call
// outside that thread holds the loop's lock; the loop thread holds it while it
// runs our callbacks, so `consumer_` is written and read under it.
class PulseAudioCapture final : public SystemAudioCapture {
 public:
  explicit PulseAudioCapture(const CaptureRequest& request);
  ~PulseAudioCapture() override;
  PulseAudioCapture(const PulseAudioCapture&) = delete;
  PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

  CaptureFormat format() const override { return format_; }
  void start(Consumer consumer) override;

 private:
  class Locked {
   public:
    explicit Locked(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~Locked() { pa_threaded_mainloop_unlock(loop_); }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

   private:
    pa_threaded_mainloop* loop_;
  };

  void connect();
  std::string defaultOutput();
  OutputFacts outputFacts(const std::string& output);
  void openStream(const OutputFacts& output);
  template <typename Done>
  void waitFor(Done done);
  void await(pa_operation* operation);
  [[noreturn]] void fail(Kind kind, const std::string& step) const;
  void teardown();

  static void wake(void* data) {
    pa_threaded_mainloop_signal(static_cast<PulseAudioCapture*>(data)->loop_, 0);
  }
  static void readable(pa_stream* stream, std::size_t, void* data);

  CaptureRequest request_;
  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_time_event* deadline_ = nullptr;
  pa_stream* stream_ = nullptr;
  bool timedOut_ = false;
  bool started_ = false;
  CaptureFormat format_;
  Consumer consumer_;
};

PulseAudioCapture::PulseAudioCapture(const CaptureRequest& request) : request_(request) {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_)
    throw AudioCaptureError(Kind::serverFailure, "The sound server's event loop could not be made.");
  try {
    if (pa_threaded_mainloop_start(loop_) < 0) {
      throw AudioCaptureError(Kind::serverFailure, "The sound server's event loop could not start.");
    }
    Locked locked(loop_);
    connect();
    const std::string output = defaultOutput();
    openStream(outputFacts(output));
  } catch (...) {
    // Whatever was made, in reverse order; nothing has been started yet.
    teardown();
    throw;
  }
}

PulseAudioCapture::~PulseAudioCapture() {
  teardown();
}

void PulseAudioCapture::connect() {
  pa_proplist* properties = pa_proplist_new();
  pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, std::string(applicationName).c_str());
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, std::string(applicationIdentifier).c_str());
  pa_proplist_sets(properties, PA_PROP_APPLICATION_ICON_NAME, std::string(applicationIdentifier).c_str());
  context_ = pa_context_new_with_proplist(pa_threaded_mainloop_get_api(loop_),
                                          std::string(applicationName).c_str(), properties);
  pa_proplist_free(properties);
  if (!context_)
    throw AudioCaptureError(Kind::serverFailure, "The sound server connection could not be made.");
  pa_context_set_state_callback(
      context_, [](pa_context*, void* data) { wake(data); }, this);
  deadline_ = pa_context_rttime_new(
      context_, PA_USEC_INVALID,
      [](pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* self = static_cast<PulseAudioCapture*>(data);
        self->timedOut_ = true;
        wake(self);
      },
      this);
  if (!deadline_) fail(Kind::serverFailure, "The sound server connection could not be made");
  // A visualizer never starts a sound server of its own.
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    fail(Kind::noServer, "No sound server answers");
  }
  pa_context_state_t state = PA_CONTEXT_UNCONNECTED;
  waitFor([&] {
    state = pa_context_get_state(context_);
    return state == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(state);
  });
  if (state != PA_CONTEXT_READY) fail(Kind::noServer, "No sound server answers");
}

std::string PulseAudioCapture::defaultOutput() {
  struct Answer {
    PulseAudioCapture* self = nullptr;
    std::string output;
  } answer;
  answer.self = this;
  await(pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* answer = static_cast<Answer*>(data);
        if (info && info->default_sink_name) answer->output = info->default_sink_name;
        wake(answer->self);
      },
      &answer));
  if (answer.output.empty())
    throw AudioCaptureError(Kind::noDefaultOutput, "The sound server has no default output.");
  return answer.output;
}

OutputFacts PulseAudioCapture::outputFacts(const std::string& output) {
  struct Answer {
    PulseAudioCapture* self = nullptr;
    bool found = false;
    OutputFacts facts;
  } answer;
  answer.self = this;
  await(pa_context_get_sink_info_by_name(
      context_, output.c_str(),
      [](pa_context*, const pa_sink_info* info, int, void* data) {
        auto* answer = static_cast<Answer*>(data);
        if (info) {
          answer->found = true;
          answer->facts.rate = info->sample_spec.rate;
          if (info->monitor_source_name) answer->facts.monitor = info->monitor_source_name;
        }
        wake(answer->self);
      },
      &answer));
  if (!answer.found || answer.facts.monitor.empty()) {
    throw AudioCaptureError(Kind::noDefaultOutput,
                            "The default output \"" + output + "\" cannot be listened to.");
  }
  return answer.facts;
}

void PulseAudioCapture::openStream(const OutputFacts& output) {
  // The server mixes every channel layout down to stereo for us, at the
  // output's own rate so nothing is resampled.
  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, output.rate, 2};
  pa_channel_map stereo;
  pa_channel_map_init_stereo(&stereo);
  stream_ = pa_stream_new(context_, request_.streamName.c_str(), &spec, &stereo);
  if (!stream_) fail(Kind::serverFailure, "The recording stream could not be made");
  pa_stream_set_state_callback(
      stream_, [](pa_stream*, void* data) { wake(data); }, this);
  pa_stream_set_read_callback(stream_, readable, this);

  pa_buffer_attr buffering;
  buffering.maxlength = static_cast<std::uint32_t>(-1);
  buffering.tlength = static_cast<std::uint32_t>(-1);
  buffering.prebuf = static_cast<std::uint32_t>(-1);
  buffering.minreq = static_cast<std::uint32_t>(-1);
  buffering.fragsize = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(request_.blockDuration.count()) * PA_USEC_PER_MSEC, &spec));
  // Paused until start(); never moved to another source (when the output
  // goes away the stream ends instead of quietly recording a microphone); and
  // an idle output may still suspend: listening must not keep it awake.
  const auto flags =
      static_cast<pa_stream_flags_t>(PA_STREAM_START_CORKED | PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                     PA_STREAM_DONT_INHIBIT_AUTO_SUSPEND);
  if (pa_stream_connect_record(stream_, output.monitor.c_str(), &buffering, flags) < 0) {
    fail(Kind::serverFailure, "The output's monitor could not be opened");
  }
  pa_stream_state_t state = PA_STREAM_UNCONNECTED;
  waitFor([&] {
    state = pa_stream_get_state(stream_);
    return state == PA_STREAM_READY || !PA_STREAM_IS_GOOD(state);
  });
  if (state != PA_STREAM_READY) fail(Kind::serverFailure, "The output's monitor could not be opened");
  format_ = captureFormatOf(*pa_stream_get_sample_spec(stream_));
}

void PulseAudioCapture::start(Consumer consumer) {
  Locked locked(loop_);
  if (started_) return;
  started_ = true;
  consumer_ = std::move(consumer);
  struct Answer {
    PulseAudioCapture* self = nullptr;
    bool succeeded = false;
  } answer;
  answer.self = this;
  await(pa_stream_cork(
      stream_, 0,
      [](pa_stream*, int success, void* data) {
        auto* answer = static_cast<Answer*>(data);
        answer->succeeded = success != 0;
        wake(answer->self);
      },
      &answer));
  if (!answer.succeeded) fail(Kind::serverFailure, "The output's monitor could not start");
}

void PulseAudioCapture::readable(pa_stream* stream, std::size_t, void* data) {
  auto* self = static_cast<PulseAudioCapture*>(data);
  for (;;) {
    const void* bytes = nullptr;
    std::size_t size = 0;
    if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
    // A hole (a length without data) is skipped: the reader gets only samples
    // that were really played.
    if (bytes && self->consumer_) {
      const CaptureBuffer buffer{self->format_.channels, size, bytes};
      self->consumer_(std::span<const CaptureBuffer>(&buffer, 1));
    }
    pa_stream_drop(stream);
  }
}

template <typename Done>
void PulseAudioCapture::waitFor(Done done) {
  timedOut_ = false;
  const auto limit = static_cast<pa_usec_t>(request_.answerLimit.count()) * PA_USEC_PER_MSEC;
  pa_context_rttime_restart(context_, deadline_, pa_rtclock_now() + limit);
  while (!done()) {
    if (timedOut_) throw AudioCaptureError(Kind::timedOut, "The sound server did not answer in time.");
    pa_threaded_mainloop_wait(loop_);
  }
  pa_context_rttime_restart(context_, deadline_, PA_USEC_INVALID);
}

void PulseAudioCapture::await(pa_operation* operation) {
  if (!operation) fail(Kind::serverFailure, "The sound server refused a request");
  try {
    waitFor([&] { return pa_operation_get_state(operation) != PA_OPERATION_RUNNING; });
  } catch (...) {
    pa_operation_cancel(operation);
    pa_operation_unref(operation);
    throw;
  }
  const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
  pa_operation_unref(operation);
  if (!done) fail(Kind::serverFailure, "The sound server broke off a request");
}

void PulseAudioCapture::fail(Kind kind, const std::string& step) const {
  const int code = context_ ? pa_context_errno(context_) : 0;
  throw AudioCaptureError(kind, step + ": " + pa_strerror(code) + ".", code);
}

void PulseAudioCapture::teardown() {
  if (!loop_) return;
  // The loop cannot stop itself: a capture released on its own thread would
  // wait for that thread forever. Nothing on it holds a capture.
  if (pa_threaded_mainloop_in_thread(loop_)) std::abort();
  {
    Locked locked(loop_);
    if (stream_) {
      pa_stream_set_read_callback(stream_, nullptr, nullptr);
      pa_stream_set_state_callback(stream_, nullptr, nullptr);
      pa_stream_disconnect(stream_);
      pa_stream_unref(stream_);
      stream_ = nullptr;
    }
    if (deadline_) {
      pa_threaded_mainloop_get_api(loop_)->time_free(deadline_);
      deadline_ = nullptr;
    }
    if (context_) {
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      context_ = nullptr;
    }
  }
  pa_threaded_mainloop_stop(loop_);
  pa_threaded_mainloop_free(loop_);
  loop_ = nullptr;
}

}  // namespace

std::unique_ptr<SystemAudioCapture> openSystemAudioCapture(const CaptureRequest& request) {
  return std::make_unique<PulseAudioCapture>(request);
}

}  // namespace quillmere::platform
