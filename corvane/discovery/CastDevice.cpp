/*
 * Builds receiver values either from a plain host and port or from a browsed service with its TXT
 * record. On the service path an empty TXT value counts as missing, so id and name fall back to
 * the service name while model and status stay unset. Capability text that is not a plain 64-bit
 * number gives 0 rather than an error.
 */
#include "corvane/discovery/CastDevice.hpp"

#include <charconv>

namespace corvane {

namespace {

std::optional<std::string> presentValue(const std::map<std::string, std::string>& txt, const char* key) {
  const auto found = txt.find(key);
  if (found == txt.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

// An optional sign and ASCII digits, nothing else, within 64 bits; anything else is 0.
std::int64_t capabilityBits(const std::string& text) {
  std::string_view rest = text;
  const bool negative = !rest.empty() && rest.front() == '-';
  // At most one sign comes off: "+-5" leaves "-5", whose '-' then fails the digit check.
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) rest.remove_prefix(1);
  if (rest.empty()) return 0;
  for (const char c : rest)
    if (c < '0' || c > '9') return 0;
  // Parsed with its sign, so the most negative 64-bit value still fits.
  const std::string_view number = negative ? std::string_view(text) : rest;
  std::int64_t value = 0;
  // from_chars takes a leading '-' but no '+', hence `rest` for unsigned text.
  // "12345678901234567890" passes the digit check but is out of range, so it ends as 0.
  const auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (error != std::errc() || end != number.data() + number.size()) return 0;
  return value;
}

}  // namespace

CastDevice::CastDevice(std::string id, std::string name, std::optional<std::string> modelName,
                       Capabilities capabilities, std::optional<std::string> statusText, NetworkEndpoint endpoint,
                       std::map<std::string, std::string> txtRecord)
    : id(std::move(id)),
      name(std::move(name)),
      modelName(std::move(modelName)),
      capabilities(capabilities),
      statusText(std::move(statusText)),
      endpoint(std::move(endpoint)),
      txtRecord(std::move(txtRecord)) {}

CastDevice CastDevice::fromHost(const std::string& host, std::uint16_t port, std::optional<std::string> name) {
  NetworkEndpoint endpoint = NetworkEndpoint::hostPort(host, port);
  // Read back before the endpoint is moved from below, so id and endpoint carry the same port.
  const std::uint16_t actualPort = endpoint.asHostPort()->port;
  return CastDevice(host + ":" + std::to_string(actualPort), name.value_or(host), std::nullopt, defaultCapabilities,
                    std::nullopt, std::move(endpoint));
}

CastDevice CastDevice::fromService(const NetworkEndpoint& serviceEndpoint,
                                   const std::map<std::string, std::string>& txt) {
  const auto* service = serviceEndpoint.asService();
  const std::string serviceName = service ? service->name : std::string();
  const auto ca = presentValue(txt, "ca");
  // For an endpoint that is no service the fallback is empty, so without TXT values id and name
  // are both "".
  return CastDevice(presentValue(txt, "id").value_or(serviceName), presentValue(txt, "fn").value_or(serviceName),
                    presentValue(txt, "md"), Capabilities{{ca ? capabilityBits(*ca) : 0}}, presentValue(txt, "rs"),
                    serviceEndpoint, txt);
}

std::string CastDevice::description() const { return modelName ? name + " (" + *modelName + ")" : name; }

}  // namespace corvane
