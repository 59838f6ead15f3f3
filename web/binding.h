// Update bindings: ordered output and input properties and the `update`
// function that turns input values into output values, or declines.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <simdjson.h>

#include "web/json.h"

namespace web {

// One property of one page element, such as {"store", "data"}.
struct Property {
  std::string id;
  std::string name;
};

class Value;

// A binary form of values of type T: the name that travels with its bytes and
// the function that reads a value back into a T (the value as bindings
// receive it: these bytes, or whatever else the property may hold). An update
// writes bytes in this form through Output(bytes, codec); the bindings that
// receive them read them through Value::decoded(codec), which gives the T.
// A codec name is 1 to 64 characters of letters, digits, '.', '_' and '-'.
template <class T>
struct Codec {
  std::string_view name;
  T (*decode)(const Value& value);
};

// An input value as the page sent it. JSON values arrive as their JSON text; a
// file that the page holds arrives as its own bytes with its media type, so
// large files are never escaped nor encoded, and data_url() gives the data URL
// that the page holds for it to bindings that want that text; a binary value
// arrives as the bytes that an update wrote, with the name of its codec.
class Value {
 public:
  enum class Form { json, file, binary };

  // `label` is the codec of a binary value, the media type of a file.
  Value(Form form, simdjson::padded_string_view bytes, std::string_view label = {})
      : form_(form), bytes_(bytes), label_(label) {}

  Form form() const { return form_; }
  // With simdjson's padding readable behind its end, as its parsers need.
  simdjson::padded_string_view bytes() const { return bytes_; }
  // The codec of a binary value; empty for the other forms.
  std::string_view codec() const { return form_ == Form::binary ? label_ : std::string_view(); }
  // The media type of a file; empty for the other forms.
  std::string_view media_type() const { return form_ == Form::file ? label_ : std::string_view(); }
  // "data:MEDIA_TYPE;base64,<payload>" for a file, made anew at each call.
  std::string data_url() const;
  bool is_null() const { return form_ == Form::json && bytes_ == "null"; }

  // Decodes the value with `codec` once per request and hands the result to
  // every binding of the request that receives this same value. Safe to call
  // from bindings that run side by side. Throws std::logic_error when the
  // value was decoded with another codec before.
  template <class T>
  const T& decoded(const Codec<T>& codec) const {
    // A function pointer of another type is another function: the key tells T.
    const auto key = reinterpret_cast<void (*)()>(codec.decode);
    std::call_once(memo_->once, [&] {
      memo_->value = std::make_shared<const T>(codec.decode(*this));
      memo_->key = key;
    });
    if (memo_->key != key) throw std::logic_error("a value decoded with two codecs");
    return *static_cast<const T*>(memo_->value.get());
  }

 private:
  struct Memo {
    std::once_flag once;
    void (*key)() = nullptr;  // the decode function that made `value`
    std::shared_ptr<const void> value;
  };
  Form form_;
  simdjson::padded_string_view bytes_;
  std::string_view label_;
  std::shared_ptr<Memo> memo_ = std::make_shared<Memo>();
};

// What an update returns instead of values when it has nothing to show. The
// outputs keep their values; the message is neither shown nor logged.
struct Decline {
  std::string_view message = "cancel the callback";
};

// One output of a run: a JSON value, or bytes in a binary form named by its
// codec. The framework and the page never read binary bytes: the page keeps
// them as they are and sends them back verbatim, so only the application's own
// code knows the codec.
struct Output {
  Output(json::Json json) : bytes(std::move(json.text)) {}
  Output(std::string json) : bytes(std::move(json)) {}
  Output(const char* json) : bytes(json) {}
  template <class T>
  Output(std::string bytes, const Codec<T>& codec) : bytes(std::move(bytes)), codec(codec.name) {}

  std::string bytes;
  std::string codec;  // empty for JSON
};

// Whether `name` is a well-formed codec name.
bool is_codec_name(std::string_view name);

// One output per declared output of the binding, in their order.
using Outputs = std::vector<Output>;
using Update_result = std::variant<Outputs, Decline>;
using Update = std::function<Update_result(std::span<const Value> inputs)>;

struct Binding {
  std::vector<Property> outputs;
  std::vector<Property> inputs;
  Update update;
};

// Runs a binding's update on values that the page sent. An exception that
// escapes the update fails this run alone; the caller reports it to the page
// without details.
enum class Outcome { values, decline, error };
struct Run_result {
  Outcome outcome;
  Outputs outputs;
  std::string error;  // why the run failed; for the server's own log only
};
Run_result run(const Binding& binding, std::span<const Value> inputs);

}  // namespace web
