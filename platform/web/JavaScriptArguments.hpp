#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>

#include "platform/text/Utf8Text.hpp"

typedef struct _GVariant GVariant;

namespace quillmere::platform {

// Named arguments of an asynchronous JavaScript call. WebKit accepts only
// strings, numbers and dictionaries here (booleans, lists and null are refused
// at call time), so the type admits nothing else: a list travels as JSON text
// and a boolean as a number, and the page's function body decodes them.
class JavaScriptArguments {
 public:
  JavaScriptArguments& set(std::string name, std::string value);
  JavaScriptArguments& set(std::string name, const char* value) { return set(std::move(name), std::string(value)); }
  // A large text goes to the view as it is, without a copy.
  JavaScriptArguments& set(std::string name, Utf8Text value);
  JavaScriptArguments& set(std::string name, double value);
  JavaScriptArguments& set(std::string name, std::int64_t value);
  JavaScriptArguments& set(std::string name, int value) { return set(std::move(name), std::int64_t{value}); }
  JavaScriptArguments& set(std::string name, JavaScriptArguments dictionary);

  bool empty() const { return values_.empty(); }
  // A new floating a{sv} variant, or nullptr when there are no arguments.
  GVariant* toVariant() const;

 private:
  using Value =
      std::variant<std::string, Utf8Text, double, std::int64_t, std::shared_ptr<JavaScriptArguments>>;
  std::map<std::string, Value> values_;
};

}  // namespace quillmere::platform
