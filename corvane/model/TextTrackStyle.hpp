/*
 * Describes a text track style and the fixed texts its four enumerations accept. Each traits
 * struct pairs a Case list with a table of texts and is handed to ClosedStringEnum, which does the
 * matching. All style fields are optional, so a style can state a few choices and leave the others
 * out of the JSON.
 */
#pragma once

#include "corvane/wire/JSONCoding.hpp"
#include "corvane/wire/OpenStringEnum.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace corvane {

// The texts follow the order of Case, so dropShadow, which is 2, has "DROP_SHADOW" at index 2; a
// new case needs its text at the same position, and the array size raised.
struct TextTrackEdgeTypeTraits {
  enum Case { none, outline, dropShadow, raised, depressed };
  static constexpr std::array<std::string_view, 5> rawValues{"NONE", "OUTLINE", "DROP_SHADOW", "RAISED", "DEPRESSED"};
};
struct TextTrackWindowTypeTraits {
  enum Case { none, normal, roundedCorners };
  static constexpr std::array<std::string_view, 3> rawValues{"NONE", "NORMAL", "ROUNDED_CORNERS"};
};
struct TextTrackFontGenericFamilyTraits {
  enum Case { sansSerif, monospacedSansSerif, serif, monospacedSerif, casual, cursive, smallCapitals };
  static constexpr std::array<std::string_view, 7> rawValues{
      "SANS_SERIF", "MONOSPACED_SANS_SERIF", "SERIF", "MONOSPACED_SERIF", "CASUAL", "CURSIVE", "SMALL_CAPITALS"};
};
// boldItalic comes before italic in both lists; moving one alone would break the pairing.
struct TextTrackFontStyleTraits {
  enum Case { normal, bold, boldItalic, italic };
  static constexpr std::array<std::string_view, 4> rawValues{"NORMAL", "BOLD", "BOLD_ITALIC", "ITALIC"};
};

// How the receiver draws text tracks. Strict, and its enumerations are closed:
// a text outside their tables fails the style.
struct TextTrackStyle {
  using EdgeType = ClosedStringEnum<TextTrackEdgeTypeTraits>;
  using WindowType = ClosedStringEnum<TextTrackWindowTypeTraits>;
  using FontGenericFamily = ClosedStringEnum<TextTrackFontGenericFamilyTraits>;
  using FontStyle = ClosedStringEnum<TextTrackFontStyleTraits>;

  std::optional<std::string> foregroundColor;
  std::optional<std::string> backgroundColor;
  std::optional<EdgeType> edgeType;
  std::optional<std::string> edgeColor;
  std::optional<WindowType> windowType;
  std::optional<std::string> windowColor;
  std::optional<std::int64_t> windowRoundedCornerRadius;
  // An infinite value can be stored, but encoding the style then throws.
  std::optional<double> fontScale;
  std::optional<std::string> fontFamily;
  std::optional<FontGenericFamily> fontGenericFamily;
  std::optional<FontStyle> fontStyle;

  // Defaulted equality compares the optionals, so an absent field differs from one set to "NONE".
  friend bool operator==(const TextTrackStyle&, const TextTrackStyle&) = default;
  std::size_t hashValue() const {
    // A field added to the struct joins equality by itself but has to be added here by hand.
    return hashFields(foregroundColor, backgroundColor, edgeType, edgeColor, windowType, windowColor,
                      windowRoundedCornerRadius, fontScale, fontFamily, fontGenericFamily, fontStyle);
  }

  JSONValue toJSON() const;
  static TextTrackStyle fromJSON(const JSONValue& json);
};

}  // namespace corvane
