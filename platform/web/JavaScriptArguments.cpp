#include "platform/web/JavaScriptArguments.hpp"

#include <glib.h>

namespace quillmere::platform {

JavaScriptArguments& JavaScriptArguments::set(std::string name, std::string value) {
  values_[std::move(name)] = std::move(value);
  return *this;
}

JavaScriptArguments& JavaScriptArguments::set(std::string name, Utf8Text value) {
  values_[std::move(name)] = std::move(value);
  return *this;
}

JavaScriptArguments& JavaScriptArguments::set(std::string name, double value) {
  values_[std::move(name)] = value;
  return *this;
}

JavaScriptArguments& JavaScriptArguments::set(std::string name, std::int64_t value) {
  values_[std::move(name)] = value;
  return *this;
}

JavaScriptArguments& JavaScriptArguments::set(std::string name, JavaScriptArguments dictionary) {
  // A class cannot hold itself by value inside its own variant, hence the pointer. Copies of the
  // outer arguments share the nested dictionary.
  values_[std::move(name)] = std::make_shared<JavaScriptArguments>(std::move(dictionary));
  return *this;
}

namespace {

struct ToVariant {
  // GVariant strings must be UTF-8; bad sequences become U+FFFD rather than
  // aborting the call (file names are bytes and need not be valid text).
  GVariant* operator()(const std::string& text) const {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
      return g_variant_new_string(text.c_str());
    }
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    return g_variant_new_take_string(valid);
  }
  // The variant reads the text's own bytes (valid UTF-8 and ending in the NUL
  // that std::string keeps after its last character) and holds the text until
  // WebKit lets the variant go.
  GVariant* operator()(const Utf8Text& text) const {
    auto* held = new std::shared_ptr<const std::string>(text.shared());
    if (!*held) held->reset(new std::string());
    const std::string& bytes = **held;
    return g_variant_new_from_data(
        G_VARIANT_TYPE_STRING, bytes.c_str(), bytes.size() + 1, TRUE,
        [](gpointer data) { delete static_cast<std::shared_ptr<const std::string>*>(data); }, held);
  }
  GVariant* operator()(double number) const { return g_variant_new_double(number); }
  GVariant* operator()(std::int64_t number) const { return g_variant_new_int64(number); }
  GVariant* operator()(const std::shared_ptr<JavaScriptArguments>& dictionary) const {
    GVariant* inner = dictionary->toVariant();
    return inner ? inner : g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0);
  }
};

}  // namespace

GVariant* JavaScriptArguments::toVariant() const {
  if (values_.empty()) return nullptr;
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a{sv}"));
  for (const auto& [name, value] : values_) {
    // The builder takes over the floating variant made by the visitor.
    g_variant_builder_add(&builder, "{sv}", name.c_str(), std::visit(ToVariant{}, value));
  }
  return g_variant_builder_end(&builder);
}

}  // namespace quillmere::platform
