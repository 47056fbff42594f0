// The "chromecast" dispatcher with a scripted receiver: which bodies it takes,
// which sentence wins when several could, the busy rule, discovery and the
// three shapes of the status.
#include "cast-bridge/CastTexts.hpp"
#include "cast-bridge/tests/support/BridgeHarness.hpp"

namespace quillmere::cast::testing {
namespace {

class Dispatcher : public BridgeHarness {
 protected:
  // Loads a link that plays, so the bridge has current media.
  void loadALink() {
    const json status = value({{"action", "load"}, {"track", newTrackID()}, {"url", "http://radio.example/live.mp3"},
                               {"autoplay", "true"}});
    ASSERT_EQ(status["state"], "PLAYING") << status.dump();
  }
};

TEST_F(Dispatcher, BodiesMustBeDictionariesOfStringsWithAnAction) {
  for (const json& body : {json::parse(R"({"action": "status", "volume": 0.5})"), json::parse(R"({"value": "1"})"),
                           json("status"), json::parse(R"(["status"])"), json::parse(R"({"action": true})")}) {
    EXPECT_EQ(error(body), texts::invalidRequest) << body.dump();
  }
  EXPECT_EQ(value({{"action", "status"}}), json::parse(R"({"connected": false})"));
}

TEST_F(Dispatcher, WhichSentenceAnUnknownOrInvalidActionGets) {
  // Not connected: every command after "connect" asks for a receiver first.
  for (const char* action : {"rewind", "play", "volume", "beginFile", "load"}) {
    EXPECT_EQ(error({{"action", action}}), texts::chooseFirst) << action;
  }
  EXPECT_EQ(error({{"action", "connect"}, {"id", "nowhere"}}), texts::deviceGone);
  EXPECT_EQ(error({{"action", "connect"}}), texts::deviceGone);

  connect();
  for (const json& body : {json{{"action", "rewind"}}, json{{"action", "play"}}, json{{"action", "seek"}, {"value", "-1"}},
                           json{{"action", "volume"}, {"value", "1.5"}}, json{{"action", "volume"}, {"value", "loud"}},
                           json{{"action", "volume"}, {"value", "nan"}}}) {
    EXPECT_EQ(error(body), texts::selectTrackToPlay) << body.dump();
  }
  loadALink();
  EXPECT_EQ(error({{"action", "rewind"}}), texts::unknownAction);
  EXPECT_EQ(error({{"action", "volume"}, {"value", "1.5"}}), texts::unknownAction);
  EXPECT_EQ(error({{"action", "volume"}, {"value", "0.5 "}}), texts::unknownAction);
  EXPECT_EQ(error({{"action", "seek"}, {"value", "-1"}}), texts::invalidPosition);
  EXPECT_EQ(error({{"action", "seek"}, {"value", "inf"}}), texts::invalidPosition);
  EXPECT_EQ(error({{"action", "seek"}}), texts::invalidPosition);
  EXPECT_NEAR(value({{"action", "seek"}, {"value", "0"}})["position"].get<double>(), 0.0, 0.5);
  EXPECT_EQ(value({{"action", "volume"}, {"value", "0"}})["volume"], 0.0);
  EXPECT_EQ(value({{"action", "volume"}, {"value", "1"}})["volume"], 1.0);
}

TEST_F(Dispatcher, OnlyCastFailuresSpeakInTheirOwnWordsAndNoFailureLeavesTheBridgeBusy) {
  connect();
  loadALink();
  session->failing = {"play"};
  EXPECT_EQ(error({{"action", "play"}}), texts::cannotReach);
  session->failing = {"load"};
  EXPECT_EQ(error({{"action", "load"}, {"track", newTrackID()}, {"url", "http://radio.example/a.mp3"}}),
            texts::streamFailed);
  // A library error inside a load that is not a link's gets the "load" sentence.
  const std::string track = libraryTrack("song.mp3");
  session->failing = {};
  sharesFail = true;
  EXPECT_EQ(error({{"action", "load"}, {"track", newTrackID()}, {"url", track}}), texts::cannotOpenAudio);
  sharesFail = false;
  session->failing = {"pause"};
  EXPECT_EQ(error({{"action", "pause"}}), texts::selectTrackToPlay) << "the failed load forgot the media";
  EXPECT_EQ(value({{"action", "status"}})["state"], "ERROR");
  session->failing = {};
  loadALink();
  EXPECT_EQ(value({{"action", "pause"}})["state"], "PAUSED");
}

TEST_F(Dispatcher, WhileACommandRunsOnlyDiscoveryDevicesAndStatusAnswer) {
  connect();
  session->held = {"load"};
  auto load = send({{"action", "load"}, {"track", newTrackID()}, {"url", "http://radio.example/a.mp3"}});
  ASSERT_TRUE(runUntil([&] { return session->countOf("load") == 1; }));
  EXPECT_EQ(value({{"action", "status"}})["state"], "READY");
  EXPECT_EQ(value({{"action", "discover"}}), true);
  EXPECT_EQ(value({{"action", "devices"}})["devices"].size(), 0u);
  EXPECT_EQ(value({{"action", "stopDiscovery"}}), true);
  for (const char* action : {"pause", "disconnect", "connect", "volume", "whatever"}) {
    EXPECT_EQ(error({{"action", action}}), texts::busy) << action;
  }
  EXPECT_FALSE(load->answered);
  session->release("load");
  ASSERT_TRUE(runUntil([&] { return load->answered; }));
  EXPECT_EQ(load->value.value_or(json())["state"], "PLAYING");
  EXPECT_EQ(value({{"action", "pause"}})["state"], "PAUSED") << "busy is cleared";
}

TEST_F(Dispatcher, DiscoveryListsWhatTheLastEventFoundAndOneSentenceForEveryProblem) {
  EXPECT_EQ(value({{"action", "devices"}}), json::parse(R"({"devices": [], "error": ""})"));
  value({{"action", "discover"}});
  const auto lounge = deviceNamed("lounge", "Lounge");
  discoveries.back().yield(corvane::CastDiscoveryEvent::waiting("Daemon not running"));
  ASSERT_TRUE(runUntil([&] { return value({{"action", "devices"}})["error"] != ""; }));
  EXPECT_EQ(value({{"action", "devices"}}),
            json({{"devices", json::array()}, {"error", std::string(texts::discoveryUnavailable)}}));
  discoveries.back().yield(corvane::CastDiscoveryEvent::devicesFound({device, lounge}));
  ASSERT_TRUE(runUntil([&] { return value({{"action", "devices"}})["error"] == ""; }));
  EXPECT_EQ(value({{"action", "devices"}})["devices"],
            json::parse(R"([{"id": "kitchen", "name": "Kitchen"}, {"id": "lounge", "name": "Lounge"}])"));

  // After a stop the list stays, and later news no longer changes it.
  value({{"action", "stopDiscovery"}});
  discoveries.back().yield(corvane::CastDiscoveryEvent::devicesFound({}));
  runUntil([] { return false; }, 50ms);
  EXPECT_EQ(value({{"action", "devices"}})["devices"].size(), 2u);

  // A new browse starts empty: the old ids are not offered until found again.
  value({{"action", "discover"}});
  EXPECT_EQ(value({{"action", "devices"}})["devices"].size(), 0u);
  EXPECT_EQ(error({{"action", "connect"}, {"id", "lounge"}}), texts::deviceGone);
  discoveries.back().yield(corvane::CastDiscoveryEvent::failed("browser failed"));
  ASSERT_TRUE(runUntil([&] { return value({{"action", "devices"}})["error"] != ""; }));
}

TEST_F(Dispatcher, TheStatusHasThreeShapes) {
  EXPECT_EQ(value({{"action", "status"}}), json::parse(R"({"connected": false})"));
  connect();
  const json idle = value({{"action", "status"}});
  EXPECT_EQ(idle, json::parse(R"({"connected": true, "device": "Kitchen", "id": "kitchen", "track": null,
                                  "state": "READY", "reason": "", "position": 0, "duration": null,
                                  "volume": 1.0, "muted": false})"));
  EXPECT_TRUE(idle["position"].is_number_integer());

  const std::string track = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
  const json playing = value({{"action", "load"}, {"track", track}, {"url", "http://radio.example/a.mp3"},
                              {"autoplay", "true"}, {"duration", "212.5"}, {"position", "10"}});
  EXPECT_EQ(playing["track"], track) << "kept as the page wrote it";
  EXPECT_EQ(playing["duration"], 212.5);
  // The position moves on with the time since the receiver's report.
  session->statusDate = std::chrono::system_clock::now() - 3s;
  const double position = value({{"action", "status"}})["position"];
  EXPECT_GE(position, 12.9);
  EXPECT_LE(position, 14.0);
  session->status->media->duration = 200.0;
  EXPECT_EQ(value({{"action", "status"}})["duration"], 200.0) << "the receiver's own duration wins";

  // Idle with a reason, as the receiver wrote them.
  session->status->playerState = corvane::PlayerState::unknown("DONE_PLAYING");
  session->status->idleReason = corvane::IdleReason::fromRawValue("FINISHED");
  const json finished = value({{"action", "status"}});
  EXPECT_EQ(finished["state"], "DONE_PLAYING");
  EXPECT_EQ(finished["reason"], "FINISHED");

  // The receiver dropped the connection.
  session->connected = false;
  const json lost = value({{"action", "status"}});
  EXPECT_EQ(lost, json({{"connected", false}, {"error", "The connection to Kitchen was lost."}}));
  EXPECT_EQ(value({{"action", "status"}}), lost) << "every poll says the same";
  value({{"action", "disconnect"}});
  EXPECT_EQ(value({{"action", "status"}}), json::parse(R"({"connected": false})"));
}

TEST_F(Dispatcher, VolumeMuteAndAnotherSendersMedia) {
  connect();
  session->muted = true;
  value({{"action", "volume"}, {"value", "0"}});
  EXPECT_TRUE(session->muted) << "0 leaves a muted receiver muted";
  value({{"action", "volume"}, {"value", "0.4"}});
  EXPECT_FALSE(session->muted) << "a level above 0 unmutes first";
  EXPECT_EQ(session->calls.back(), "setVolume 0.400000");
  EXPECT_EQ(session->calls[session->calls.size() - 2], "setMuted false");
  EXPECT_EQ(value({{"action", "mute"}, {"value", "true"}})["muted"], true);
  EXPECT_EQ(value({{"action", "mute"}, {"value", "TRUE"}})["muted"], false);
  EXPECT_EQ(value({{"action", "mute"}})["muted"], false);

  loadALink();
  session->show(corvane::MediaStatus::make(99, corvane::PlayerState::playing, 1.0));
  const json replaced = value({{"action", "status"}});
  EXPECT_EQ(replaced["track"], nullptr);
  EXPECT_EQ(replaced["state"], "READY");
  EXPECT_EQ(error({{"action", "pause"}}), texts::selectTrackToPlay);
}

TEST_F(Dispatcher, DisconnectStopsOnlyTheApplicationThisBridgeStartedWhileItShowsOurMediaOrNothing) {
  struct Case {
    const char* name;
    const char* receiverSession;
    bool anotherSendersMedia;
    bool stops;
  };
  const Case cases[] = {
      {"our media", "app-session-1", false, true},
      {"another sender's media", "app-session-1", true, false},
      {"another sender's application", "app-session-9", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    session->calls.clear();
    session->applicationSession.reset();
    connect();
    loadALink();
    corvane::CastApplication application;
    application.appId = corvane::CastAppID::defaultMediaReceiver;
    application.sessionId = c.receiverSession;
    session->receiver.applications = std::vector<corvane::CastApplication>{application};
    if (c.anotherSendersMedia) session->show(corvane::MediaStatus::make(50, corvane::PlayerState::playing, 0.0));
    EXPECT_EQ(value({{"action", "disconnect"}}), json::parse(R"({"connected": false})"));
    EXPECT_EQ(session->countOf("stopApplication"), c.stops ? 1u : 0u);
    EXPECT_FALSE(session->connected);
  }
  // A receiver that cannot answer keeps the connection and every field.
  connect();
  loadALink();
  session->failing = {"receiverStatus"};
  EXPECT_EQ(error({{"action", "disconnect"}}), texts::cannotReach);
  EXPECT_EQ(value({{"action", "status"}})["state"], "PLAYING");
}

TEST_F(Dispatcher, ConnectingAgainReleasesTheOldReceiverFirst) {
  connect();
  loadALink();
  session->failing = {"connect"};
  EXPECT_EQ(error({{"action", "connect"}, {"id", "kitchen"}}), texts::cannotReach);
  EXPECT_EQ(value({{"action", "status"}}), json::parse(R"({"connected": false})"));
  EXPECT_EQ(session->countOf("disconnect"), 2u) << "each connect disconnects first";
  session->failing = {};
  EXPECT_EQ(value({{"action", "connect"}, {"id", "kitchen"}})["connected"], true);
}

}  // namespace
}  // namespace quillmere::cast::testing
