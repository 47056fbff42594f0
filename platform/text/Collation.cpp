#include "platform/text/Collation.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>

#include "platform/text/EnvironmentLocale.hpp"

namespace quillmere::platform {

struct LocalizedCollator::State {
  std::unique_ptr<icu::Collator> collator;
};

namespace {

std::unique_ptr<icu::Collator> makeCollator(const icu::Locale& locale) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
  }
  // Secondary strength: letters and accents decide; case and width are
  // ignored (they are tertiary differences in ICU).
  collator->setStrength(icu::Collator::SECONDARY);
  collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
  return collator;
}

}  // namespace

LocalizedCollator::LocalizedCollator() : state_(new State{makeCollator(environmentLocale("LC_COLLATE"))}) {}

LocalizedCollator::LocalizedCollator(const char* locale) : state_(new State{makeCollator(icu::Locale(locale))}) {}

LocalizedCollator::~LocalizedCollator() = default;
LocalizedCollator::LocalizedCollator(LocalizedCollator&&) noexcept = default;
LocalizedCollator& LocalizedCollator::operator=(LocalizedCollator&&) noexcept = default;

int LocalizedCollator::compare(std::string_view a, std::string_view b) const {
  UErrorCode status = U_ZERO_ERROR;
  // compareUTF8 reads malformed sequences as U+FFFD.
  const auto result = state_->collator->compareUTF8(icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
                                                    icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

int localizedStandardCompare(std::string_view a, std::string_view b) {
  static const LocalizedCollator collator;
  return collator.compare(a, b);
}

}  // namespace quillmere::platform
