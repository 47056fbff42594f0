#include <gtest/gtest.h>

#include "app/QuillmereRelease.hpp"
#include "app/UpdateRules.hpp"

namespace quillmere::app {
namespace {

using namespace std::chrono_literals;
using Kind = UpdateNotice::Kind;

TEST(QuillmereRelease, VersionsAreThreePiecesOfDigits) {
  EXPECT_EQ(QuillmereRelease::versionComponents("1.2.3"), (std::vector<std::int64_t>{1, 2, 3}));
  // Pieces are compared as numbers, so a leading zero disappears.
  EXPECT_EQ(QuillmereRelease::versionComponents("01.2.3"), (std::vector<std::int64_t>{1, 2, 3}));
  // The long piece does not fit in 64 bits and must be refused, not wrapped. Spaces and plus signs
  // are listed because common number parsers accept them.
  for (const char* bad : {"1.2", "1.2.3.4", "1..3", "1.2a.3", "v1.2.3", "1.2.3-beta", "", "1.2.99999999999999999999",
                          "1.2. 3", "1.2.+3"}) {
    EXPECT_FALSE(QuillmereRelease::versionComponents(bad)) << bad;
  }
}

TEST(QuillmereRelease, NewerComparesPieceByPiece) {
  // Compared as text, 1.10.0 would sort before 1.9.9; as numbers, 10 is greater than 9.
  EXPECT_TRUE(QuillmereRelease::isNewer("1.10.0", "1.9.9"));
  EXPECT_TRUE(QuillmereRelease::isNewer("1.2.10", "1.2.9"));
  EXPECT_FALSE(QuillmereRelease::isNewer("1.2.3", "1.2.3"));
  EXPECT_FALSE(QuillmereRelease::isNewer("1.2.3", "1.2.4"));
  // An empty running version cannot be compared, so nothing counts as newer than it.
  EXPECT_FALSE(QuillmereRelease::isNewer("2.0.0", ""));
}

TEST(QuillmereRelease, TheAnswerMustCarryAThreePartVersion) {
  // Further fields in the answer are ignored.
  EXPECT_EQ(QuillmereRelease::decode(R"({"version":"1.4.0","notes":"x"})").version, "1.4.0");
  for (const char* bad : {R"({"version":1.4})", R"({"name":"1.4.0"})", R"(["1.4.0"])", R"({"version":"1.4"})", "<html>"}) {
    // Every kind of bad answer must surface as std::runtime_error or a type derived from it; a
    // parser exception outside that family would fail here.
    EXPECT_THROW(QuillmereRelease::decode(bad), std::runtime_error) << bad;
  }
  // The site already ends in a slash, and the path is joined without a second one.
  EXPECT_EQ(QuillmereRelease::downloadURL("https://quillmere.app/", "1.4.0"),
            "https://quillmere.app/downloads/Quillmere-1.4.0-Linux.tar.gz");
}

TEST(QuillmereRelease, AReplacementSiteIsHttpsOrLoopbackHttpOrIgnored) {
  const std::string site = "https://quillmere.app/";
  for (const char* good : {"https://updates.example/", "https://updates.example/beta/", "http://127.0.0.1:9/",
                           "http://127.8.0.1:8080/x/", "http://localhost:41000/", "http://[::1]:8080/"}) {
    EXPECT_EQ(QuillmereRelease::siteFrom(good, site), good) << good;
  }
  for (const char* bad : {"http://updates.example/", "http://192.168.1.5/", "http://127.0.0.1.example.com/",
                          "ftp://127.0.0.1/", "https://updates.example", "https://updates.example/beta",
                          "https://updates.example/?q=1/", "https://updates.example/#/", "https:///", "not a url/", "",
                          "javascript:alert(1)//"}) {
    EXPECT_EQ(QuillmereRelease::siteFrom(std::string(bad), site), site) << bad;
  }
  EXPECT_EQ(QuillmereRelease::siteFrom(std::nullopt, site), site);
}

TEST(UpdateRules, AutomaticChecksWaitForTheStoredDateUnlessItIsPastOrFarAhead) {
  const auto now = UpdateRules::Clock::now();
  EXPECT_TRUE(UpdateRules::automaticCheckDue(true, std::nullopt, now));
  EXPECT_FALSE(UpdateRules::automaticCheckDue(true, now + 2h, now));
  // Successful checks schedule only 24 hours ahead, so a date 25 hours away cannot be a normal
  // one, for instance after the clock was set back. It is disregarded, since otherwise checks
  // could stall for a long time.
  EXPECT_TRUE(UpdateRules::automaticCheckDue(true, now + 25h, now));
  EXPECT_TRUE(UpdateRules::automaticCheckDue(true, now - 1s, now));
  // With the first argument false no check is due, even where a missing date would otherwise make
  // it so.
  EXPECT_FALSE(UpdateRules::automaticCheckDue(false, std::nullopt, now));
}

TEST(UpdateRules, NoticesForTheRunningVersion) {
  EXPECT_EQ(UpdateRules::noticeFor("1.9.9", "1.10.0"), (UpdateNotice{Kind::update, "1.10.0"}));
  EXPECT_EQ(UpdateRules::noticeFor("1.2.3", "1.2.3").kind, Kind::current);
  EXPECT_EQ(UpdateRules::noticeFor("", "9.9.9").kind, Kind::current) << "no running version: never an update";
}

TEST(UpdateRules, WhatAFinishedCheckLeavesWaiting) {
  const UpdateNotice update{Kind::update, "2.0.0"};
  const UpdateNotice current{Kind::current, {}};
  // The second field is false for a notice from a manual check and true for one from an automatic
  // check.
  const PendingNotice manualCurrent{current, false};
  // A manual check always reports, a failure as the fixed message.
  EXPECT_EQ(UpdateRules::afterCheck(std::nullopt, true, current, true, std::nullopt), manualCurrent);
  // An empty result stands for a failed check. A manual one reports it, while the same failure in
  // an automatic check leaves nothing waiting.
  EXPECT_EQ(UpdateRules::afterCheck(std::nullopt, true, std::nullopt, true, std::nullopt),
            (PendingNotice{{Kind::unavailable, updateUnavailableMessage}, false}));
  // The last argument is the version announced before. It silences an automatic check that finds
  // the same version, but not a manual one.
  EXPECT_EQ(UpdateRules::afterCheck(std::nullopt, true, update, true, "2.0.0"), (PendingNotice{update, false}))
      << "a manual check announces a version again";
  // Automatic checks announce each new version once and nothing else.
  EXPECT_EQ(UpdateRules::afterCheck(std::nullopt, false, update, true, std::nullopt), (PendingNotice{update, true}));
  EXPECT_EQ(UpdateRules::afterCheck(std::nullopt, false, update, true, "2.0.0"), std::nullopt);
  EXPECT_EQ(UpdateRules::afterCheck(std::nullopt, false, current, true, std::nullopt), std::nullopt);
  EXPECT_EQ(UpdateRules::afterCheck(std::nullopt, false, std::nullopt, true, std::nullopt), std::nullopt);
  // The same new version as in the announcing case above, but with the fourth argument false the
  // automatic check leaves nothing.
  EXPECT_EQ(UpdateRules::afterCheck(std::nullopt, false, update, false, std::nullopt), std::nullopt);
  // The user asked for the waiting notice, so an automatic result must not replace it, even with a
  // real update.
  EXPECT_EQ(UpdateRules::afterCheck(manualCurrent, false, update, true, std::nullopt), manualCurrent)
      << "a waiting manual notice stays";
}

TEST(UpdateRules, AlertTexts) {
  auto update = UpdateRules::alertFor({Kind::update, "1.4.0"}, "1.3.0", "quillmere.app");
  EXPECT_EQ(update.message, "Quillmere 1.4.0 is available");
  EXPECT_EQ(update.informative, "You\u2019re using version 1.3.0. Download the new Linux archive from quillmere.app.");
  EXPECT_EQ(update.buttons, (std::vector<std::string>{"Download Update", "Later"}));
  // An index into the buttons: Escape means Later, so dismissing the dialog does not start a
  // download.
  EXPECT_EQ(update.escapeButton, 1);
  auto current = UpdateRules::alertFor({Kind::current, {}}, "", "quillmere.app");
  EXPECT_EQ(current.message, "Quillmere is up to date");
  EXPECT_EQ(current.informative, "You\u2019re using version .");
  auto unavailable = UpdateRules::alertFor({Kind::unavailable, updateUnavailableMessage}, "1.3.0", "quillmere.app");
  EXPECT_EQ(unavailable.message, "Update check unavailable");
  EXPECT_EQ(unavailable.informative, "Couldn\u2019t reach the Quillmere update service. Try again in a moment.");
}

}  // namespace
}  // namespace quillmere::app
