/*
 * Decodes receiver status JSON into ReceiverStatus, CastApplication and CastVolume values, then
 * checks the fields, the lookups built on them and the way back to JSON. decodeStatus is the
 * common entry for inline texts, while the first test reads a whole message from the fixtures and
 * decodes just its status member. Together the cases pin down what may be missing, what must be
 * present and how strictly names are matched.
 */
#include "corvane/model/CastAppAvailability.hpp"
#include "corvane/model/ReceiverStatus.hpp"
#include "corvane/model/tests/Fixtures.hpp"
#include "corvane/wire/JSONWriter.hpp"

#include <gtest/gtest.h>

namespace corvane {
namespace {

ReceiverStatus decodeStatus(const std::string& text) { return decodeJSONText<ReceiverStatus>(text); }

TEST(ReceiverStatus, DecodesAReceiverReport) {
  const JSONValue message = JSONReader::read(fixtures::receiverStatusMessage);
  const auto status = decodeJSON<ReceiverStatus>(*message["status"]);
  ASSERT_TRUE(status.applications);
  ASSERT_EQ(status.applications->size(), 2u);
  const auto& backdrop = (*status.applications)[0];
  EXPECT_EQ(backdrop.appId, CastAppID::backdrop);
  EXPECT_EQ(backdrop.statusText, "");
  EXPECT_EQ(backdrop.isIdleScreen, true);
  EXPECT_EQ(status.volume->level, 0.42);
  EXPECT_EQ(status.volume->controlType, CastVolume::ControlType::attenuation);
  EXPECT_EQ(status.volume->stepInterval, 0.05);
  EXPECT_FALSE(status.isActiveInput);

  const auto foreground = status.foregroundApplication();
  ASSERT_TRUE(foreground);
  EXPECT_EQ(foreground->appId, CastAppID::defaultMediaReceiver);
  EXPECT_EQ(foreground->id(), "9f1c55b2-2b64-4c8d-a7a0-222222222222");
  EXPECT_TRUE(foreground->supports(CastNamespace::media));
  // Namespaces match on the exact text: one trailing space is enough to make a different
  // namespace.
  EXPECT_FALSE(foreground->supports(CastNamespace(CastNamespace::media.rawValue() + " ")));
  EXPECT_EQ(status.application(CastAppID::defaultMediaReceiver), foreground);
  // The lookup is case-sensitive, so the lower-case form of an ID that is present finds nothing.
  EXPECT_FALSE(status.application(CastAppID("cc1ad845")));

  // Written back and read again, nothing is lost.
  EXPECT_EQ(decodeStatus(JSONWriter::write(encodeJSON(status))), status);
}

TEST(ReceiverStatus, MinimalAndEmptyStatuses) {
  // These three keys are enough for an application; the other fields stay empty when absent, and
  // supports() answers false without a namespace list.
  const auto minimal = decodeStatus(R"({"applications":[{"appId":"CC1AD845","sessionId":"s1","transportId":"t1"}]})");
  const CastApplication& app = minimal.applications->front();
  EXPECT_FALSE(app.displayName || app.statusText || app.namespaces || app.isIdleScreen || app.launchedFromCloud ||
               app.iconUrl || app.universalAppId);
  EXPECT_FALSE(app.supports(CastNamespace::media));
  EXPECT_FALSE(minimal.volume || minimal.isActiveInput || minimal.isStandBy);

  const auto empty = decodeStatus("{}");
  EXPECT_EQ(empty, ReceiverStatus{});
  EXPECT_FALSE(empty.foregroundApplication());
  EXPECT_FALSE(empty.application(CastAppID::defaultMediaReceiver));
  EXPECT_EQ(decodeStatus(R"({"volume":{"level":1}})").volume->level, 1.0);
  // An explicit null counts as absent for an optional field. For a required one such as sessionId
  // it is an error, as the next test shows.
  EXPECT_FALSE(decodeStatus(R"({"volume":{"controlType":null}})").volume->controlType);
}

TEST(ReceiverStatus, ABadFieldAnywhereFailsTheWholeStatus) {
  // Each text breaks one rule: a required key missing or null, a wrong type, an unknown or wrongly
  // cased enum value, or an array at the top. Nothing is dropped to rescue the rest of the status.
  for (const char* text : {
           R"({"applications":[{"appId":"CC1AD845","transportId":"t1"}]})",
           R"({"applications":[{"appId":"CC1AD845","sessionId":null,"transportId":"t1"}]})",
           R"({"applications":[{"appId":"A","sessionId":"s","transportId":"t","namespaces":[{}]}]})",
           R"({"applications":[{"appId":5,"sessionId":"s","transportId":"t"}]})",
           R"({"volume":{"controlType":"unknown"}})",
           R"({"volume":{"controlType":"Attenuation"}})",
           R"({"isActiveInput":"true"})",
           R"([])",
       }) {
    EXPECT_THROW(decodeStatus(text), JSONDecodingError) << text;
  }
}

TEST(ReceiverStatus, ForegroundSkipsIdleScreensAndLookupTakesTheFirst) {
  const auto status = decodeStatus(R"({"applications":[
      {"appId":"A","sessionId":"a","transportId":"a","isIdleScreen":true},
      {"appId":"CC1AD845","sessionId":"b","transportId":"b"},
      {"appId":"CC1AD845","sessionId":"c","transportId":"c","isIdleScreen":false}]})");
  // Application "a" is skipped as an idle screen. "b" has no isIdleScreen at all and still counts
  // as foreground, and it comes before "c", which says false outright.
  EXPECT_EQ(status.foregroundApplication()->sessionId, "b");
  EXPECT_EQ(status.application(CastAppID::defaultMediaReceiver)->sessionId, "b");
}

TEST(ReceiverModel, ValuesAndTheirJSON) {
  // Empty optionals are left out of the output, not written as null.
  EXPECT_EQ(JSONWriter::write(encodeJSON(CastVolume{0.3, {}, {}, {}})), R"({"level":0.3})");
  EXPECT_EQ(JSONWriter::write(encodeJSON(CastAppID::defaultMediaReceiver)), R"("CC1AD845")");
  EXPECT_THROW(decodeJSON<CastAppID>(JSONValue::object({{"id", "x"}})), JSONDecodingError);
  EXPECT_EQ(CastAppAvailability::fromRawValue("APP_AVAILABLE"), CastAppAvailability::available);
  EXPECT_FALSE(CastAppAvailability::fromRawValue("app_available"));
  EXPECT_FALSE(CastVolume::ControlType::fromRawValue("Master"));
  CastApplication a = decodeJSONText<CastApplication>(R"({"appId":"A","sessionId":"s","transportId":"t"})");
  CastApplication b = a;
  b.statusText = "Now Casting";
  EXPECT_NE(a, b);
  // A changed status text makes the values and their hashes differ but leaves id() alone, so id()
  // can follow an application across updates.
  EXPECT_EQ(a.id(), b.id());
  EXPECT_NE(a.hashValue(), b.hashValue());
}

}  // namespace
}  // namespace corvane
