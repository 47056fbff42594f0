/*
 * Converts one picture record to and from JSON.
 */
#include "corvane/model/CastImage.hpp"

#include "corvane/model/URLText.hpp"

namespace corvane {

JSONValue CastImage::toJSON() const {
  return JSONObjectBuilder().put("url", url).put("width", width).put("height", height).build();
}

CastImage CastImage::fromJSON(const JSONValue& json) {
  const auto& object = requireObject(json);
  CastImage image;
  image.url = requiredField<std::string>(object, "url");
  // The URL text is checked on reading only: an unacceptable one fails the image here, while
  // toJSON() writes url as it stands.
  if (!isAcceptableURLText(image.url)) throw JSONDecodingError("\"url\": not a valid URL");
  image.width = optionalField<std::int64_t>(object, "width");
  image.height = optionalField<std::int64_t>(object, "height");
  return image;
}

}  // namespace corvane
