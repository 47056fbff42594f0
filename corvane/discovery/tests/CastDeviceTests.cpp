/*
 * Checks how receivers are built from TXT records and from addresses, how capability text becomes
 * bits, and what equality and hashing cover. The service cases share one helper that varies just
 * the instance name, so a fallback to that name shows up in the result. The option set behind the
 * capabilities is exercised here too.
 */
#include "corvane/discovery/CastDevice.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace corvane {
namespace {

NetworkEndpoint serviceNamed(const std::string& name) {
  return NetworkEndpoint::service({name, "_googlecast._tcp", "local.", std::nullopt, NetworkEndpoint::HostPort{"192.168.1.20", 8009}});
}

TEST(CastDevice, ReadsTheTxtRecordWithTheServiceNameAsFallback) {
  // The empty "id" counts as missing and gives way to "X", while the single space in "rs" is a
  // value and stays. "ve" has no field of its own and is found in the kept record.
  const auto device = CastDevice::fromService(
      serviceNamed("X"), {{"id", ""}, {"fn", "Kitchen"}, {"md", "M1"}, {"rs", " "}, {"ve", "05"}});
  EXPECT_EQ(device.id, "X");
  EXPECT_EQ(device.name, "Kitchen");
  EXPECT_EQ(device.modelName, "M1");
  EXPECT_EQ(device.statusText, " ");
  EXPECT_EQ(device.capabilities.rawValue, 0);
  EXPECT_EQ(device.txtRecord.at("ve"), "05");
  EXPECT_EQ(device.description(), "Kitchen (M1)");

  const auto bare = CastDevice::fromService(serviceNamed("Living Room"), {});
  EXPECT_EQ(bare.id, "Living Room");
  EXPECT_EQ(bare.name, "Living Room");
  EXPECT_FALSE(bare.modelName || bare.statusText);
  EXPECT_EQ(bare.description(), "Living Room");

  // A host endpoint has no instance name to fall back on.
  const auto notAService = CastDevice::fromService(NetworkEndpoint::hostPort("10.0.0.2"), {});
  EXPECT_EQ(notAService.id, "");
  EXPECT_EQ(notAService.name, "");
}

TEST(CastDevice, CapabilitiesFromTheCaValue) {
  // The rejected texts fail in different ways: a space is no digit, a lone sign leaves nothing to
  // parse, and the twenty-digit number does not fit 64 bits.
  const std::pair<const char*, std::int64_t> cases[] = {
      {"5", 5}, {"+5", 5}, {"69", 69}, {"32", 32}, {"-1", -1}, {"abc", 0}, {" 5", 0}, {"+", 0}, {"-", 0},
      {"+-5", 0}, {"5 ", 0}, {"12345678901234567890", 0}, {"", 0},
  };
  for (const auto& [text, bits] : cases) {
    EXPECT_EQ(CastDevice::fromService(serviceNamed("X"), {{"ca", text}}).capabilities.rawValue, bits) << text;
  }
  // 69 is 64 + 4 + 1: the video output bit (1) is set and the group bit (32) is not.
  const auto video = CastDevice::fromService(serviceNamed("X"), {{"ca", "69"}});
  EXPECT_TRUE(video.supportsVideo());
  EXPECT_FALSE(video.isGroup());
  EXPECT_TRUE(CastDevice::fromService(serviceNamed("X"), {{"ca", "32"}}).isGroup());
  // In two's complement -1 has every bit set, so any capability asked for is there.
  const auto all = CastDevice::fromService(serviceNamed("X"), {{"ca", "-1"}});
  EXPECT_TRUE(all.isGroup() && all.supportsVideo());

  CastDevice::Capabilities set{{CastDevice::Capabilities::audioOut}};
  // insert() reports whether anything was new: 4 is already in the set, while 1 is added next and
  // makes it 5.
  EXPECT_FALSE(set.insert(CastDevice::Capabilities::audioOut));
  EXPECT_TRUE(set.insert(CastDevice::Capabilities::videoOut));
  EXPECT_EQ(set.remove(CastDevice::Capabilities::audioIn), std::nullopt);
  // The argument is 4 | 8 = 12, but the set 5 holds just the 4 of it; that part is returned and 1
  // remains.
  EXPECT_EQ(set.remove(CastDevice::Capabilities::audioOut | 8)->rawValue, 4);
  EXPECT_EQ(set.rawValue, 1);
  // Updating 1 with 3 returns the 1 that was already there and leaves 3.
  EXPECT_EQ(set.update(3)->rawValue, 1);
  EXPECT_EQ(set.rawValue, 3);
}

TEST(CastDevice, FromHostNamesItByAddress) {
  const auto device = CastDevice::fromHost("192.168.1.20");
  EXPECT_EQ(device.id, "192.168.1.20:8009");
  EXPECT_EQ(device.name, "192.168.1.20");
  EXPECT_EQ(device.capabilities, CastDevice::defaultCapabilities);
  EXPECT_EQ(device.endpoint.asHostPort()->port, 8009);
  EXPECT_TRUE(device.txtRecord.empty());
  EXPECT_EQ(CastDevice::fromHost("h", 8010, "Den").name, "Den");
  EXPECT_EQ(CastDevice::fromHost("h", 8010).id, "h:8010");
}

TEST(CastDevice, EqualityTakesEveryFieldAndIgnoresTxtOrder) {
  std::map<std::string, std::string> forward{{"id", "a"}, {"fn", "K"}};
  std::map<std::string, std::string> backward;
  backward.emplace("fn", "K");
  backward.emplace("id", "a");
  const auto a = CastDevice::fromService(serviceNamed("X"), forward);
  const auto b = CastDevice::fromService(serviceNamed("X"), backward);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a.hashValue(), b.hashValue());
  // Same id but another status text: the inequality is what lets a changed receiver count as a new
  // device list in CastDeviceBrowser.
  auto changed = a;
  changed.statusText = "Now Casting";
  EXPECT_NE(changed, a);
  EXPECT_EQ(changed.id, a.id);
  // a and b fall together as equal values with equal hashes, so two of the three remain.
  EXPECT_EQ(std::unordered_set<CastDevice>({a, b, changed}).size(), 2u);
}

}  // namespace
}  // namespace corvane
