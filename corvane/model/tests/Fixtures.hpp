/*
 * Supplies two complete receiver messages as raw JSON text for tests to parse. Each is a whole
 * envelope with type, request id and status, so a test has to step into "status" before decoding a
 * record. That key holds an object in the first message and an array in the second. Tests compare
 * decoded values with literals, so an edit here may need a matching edit there.
 */
#pragma once

// Payloads shaped like what receivers send: the RECEIVER_STATUS of a receiver
// showing its idle screen with the default media receiver running, and the
// MEDIA_STATUS of a music track playing from a queue.
namespace corvane::fixtures {

// The idle screen is listed first, so a search for the foreground application has to step over it
// to reach the second entry. The status carries neither isActiveInput nor isStandBy, which leaves
// those two optionals empty.
inline constexpr const char* receiverStatusMessage = R"({
  "requestId": 1,
  "status": {
    "applications": [
      {
        "appId": "E8C28D3C", "displayName": "Backdrop", "iconUrl": "https://example.invalid/backdrop.png",
        "isIdleScreen": true, "launchedFromCloud": false,
        "namespaces": [{"name": "urn:x-cast:com.google.cast.debugoverlay"}, {"name": "urn:x-cast:com.google.cast.cac"}],
        "sessionId": "6b3a2f74-7e5c-4b3e-9d0a-111111111111", "statusText": "",
        "transportId": "6b3a2f74-7e5c-4b3e-9d0a-111111111111", "universalAppId": "E8C28D3C"
      },
      {
        "appId": "CC1AD845", "displayName": "Default Media Receiver", "iconUrl": "",
        "isIdleScreen": false, "launchedFromCloud": false,
        "namespaces": [{"name": "urn:x-cast:com.google.cast.cac"}, {"name": "urn:x-cast:com.google.cast.media"}],
        "sessionId": "9f1c55b2-2b64-4c8d-a7a0-222222222222", "statusText": "Now Casting",
        "transportId": "9f1c55b2-2b64-4c8d-a7a0-222222222222", "universalAppId": "CC1AD845",
        "senderConnected": true
      }
    ],
    "userEq": {},
    "volume": {"controlType": "attenuation", "level": 0.42, "muted": false, "stepInterval": 0.05}
  },
  "type": "RECEIVER_STATUS"
})";

// The command value 12303 is 8192 + 4096 + 15: playback rate, track editing and the four lowest
// flags. The empty activeTrackIds is a present list, not a missing one. The item inside "items"
// has a shorter media than the status itself, without metadata or duration.
inline constexpr const char* mediaStatusMessage = R"({
  "type": "MEDIA_STATUS",
  "requestId": 7,
  "status": [
    {
      "mediaSessionId": 1,
      "playbackRate": 1,
      "playerState": "PLAYING",
      "currentTime": 63.218,
      "supportedMediaCommands": 12303,
      "volume": {"level": 1, "muted": false},
      "activeTrackIds": [],
      "media": {
        "contentId": "http://192.168.1.10:41980/share/2f1d/track.flac",
        "contentUrl": "http://192.168.1.10:41980/share/2f1d/track.flac",
        "streamType": "BUFFERED",
        "contentType": "audio/flac",
        "metadata": {
          "metadataType": 3,
          "title": "Harbour Lights",
          "artist": "The Quiet Coast",
          "albumName": "Low Tide",
          "images": [{"url": "http://192.168.1.10:41980/share/2f1d/art.jpg", "width": 600, "height": 600}]
        },
        "duration": 241.56,
        "tracks": [{"trackId": 1, "type": "AUDIO", "language": "en"}],
        "breakClips": [],
        "breaks": []
      },
      "currentItemId": 1,
      "items": [
        {"itemId": 1, "media": {"contentId": "http://192.168.1.10:41980/share/2f1d/track.flac",
                                "contentType": "audio/flac", "streamType": "BUFFERED"},
         "autoplay": true, "startTime": 0, "orderId": 0}
      ],
      "repeatMode": "REPEAT_OFF",
      "queueData": {"repeatMode": "REPEAT_OFF", "shuffle": false, "startIndex": 0},
      "extendedStatus": null
    }
  ]
})";

}  // namespace corvane::fixtures
