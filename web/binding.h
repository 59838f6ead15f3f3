// Update bindings: ordered output and input properties and the `update`
// function that turns input values into output values, or declines.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace web {

// One property of one page element, such as {"store", "data"}.
struct Property {
  std::string id;
  std::string name;
};

// An input value as the page sent it. JSON values arrive as their JSON text; a
// file that the page holds arrives as its data URL, a text, unquoted, so large
// texts are never escaped.
// `bytes` always has at least 64 readable bytes after its end, as simdjson needs.
class Value {
 public:
  enum class Form { json, text };

  Value(Form form, std::string_view bytes) : form_(form), bytes_(bytes) {}
  // A value whose decoded form is already at hand, as a std::shared_ptr<const T>
  // for the T that decoded<T> will ask for.
  Value(Form form, std::string_view bytes, std::any decoded) : Value(form, bytes) {
    if (decoded.has_value()) std::call_once(memo_->once, [&] { memo_->value = std::move(decoded); });
  }

  Form form() const { return form_; }
  std::string_view bytes() const { return bytes_; }
  bool is_null() const { return form_ == Form::json && bytes_ == "null"; }

  // Decodes the value once per request with `decode(value)` and hands the
  // result to every binding of the request that receives this same value.
  // Safe to call from bindings that run side by side.
  template <class T, class Decode>
  const T& decoded(Decode&& decode) const {
    std::call_once(memo_->once, [&] { memo_->value = std::make_shared<const T>(decode(*this)); });
    return *std::any_cast<std::shared_ptr<const T>>(memo_->value);
  }

 private:
  struct Memo {
    std::once_flag once;
    std::any value;
  };
  Form form_;
  std::string_view bytes_;
  std::shared_ptr<Memo> memo_ = std::make_shared<Memo>();
};

// What an update returns instead of values when it has nothing to show. The
// outputs keep their values; the message is neither shown nor logged.
struct Decline {
  std::string_view message = "cancel the callback";
};

// One output of a run: its JSON text and, when the update has it at hand, the
// value that the text decodes to, as a std::shared_ptr<const T> for the T
// that its readers ask Value::decoded for. Bindings that this output feeds
// in the same request then take that value instead of decoding the text.
struct Output {
  Output(std::string json) : json(std::move(json)) {}
  Output(const char* json) : json(json) {}
  template <class T>
  Output(std::string json, std::shared_ptr<const T> value) : json(std::move(json)), decoded(std::move(value)) {}

  std::string json;
  std::any decoded;
};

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
