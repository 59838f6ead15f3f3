#include "app_callback.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

#include <simdjson.h>

#include "app_plot.h"
#include "store_record.h"
#include "upload_intake.h"

#include "base/json_text.h"

using web::Decline;
using web::Outputs;
using web::Update_result;
using web::Value;

namespace {

struct Bad_input : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A small JSON input parsed whole. Throws Bad_input when it is not one
// well-formed JSON document.
struct Small_json {
  explicit Small_json(const Value& value) {
    if (value.form() != Value::Form::json || parser.parse(value.bytes()).get(root)) throw Bad_input("malformed input");
  }
  simdjson::dom::parser parser;
  simdjson::dom::element root;
};

// The text of a JSON string input; no value for null; Bad_input for anything else.
std::optional<std::string> optional_text(const Value& value) {
  Small_json input(value);
  if (input.root.is_null()) return std::nullopt;
  std::string_view text;
  if (input.root.get_string().get(text)) throw Bad_input("expected a text");
  return std::string(text);
}

// The store's value: the record that the upload writes in its binary form, or
// JSON; no record when the store holds none (null or an empty map).
std::optional<Store_record> read_store(const Value& value) {
  if (value.form() == Value::Form::binary && value.codec() == store_codec) return read_store_binary(value.bytes());
  if (value.form() != Value::Form::json) throw Bad_input("the store holds a record or JSON");
  return read_store_json(value.bytes());
}
constexpr web::Codec<std::optional<Store_record>> store_record_codec{store_codec, read_store};

// The store's record, decoded once per request and shared by every binding
// of the request.
const std::optional<Store_record>& record_in(const Value& store) { return store.decoded(store_record_codec); }

// The upload: saves the file, reads both lists and returns the store record,
// or null when the visit list cannot be read. Never declines.
namespace upload {
Update_result update(const Value& contents) {
  if (contents.is_null()) return Outputs{"null"};
  std::optional<std::string> uploaded;
  if (contents.form() == Value::Form::file) {
    uploaded = upload_history_file(contents.bytes(), std::filesystem::current_path());
  } else {
    // A JSON text; null spelt with white space around it is null all the same.
    std::optional<std::string> text = optional_text(contents);
    if (!text) return Outputs{"null"};
    uploaded = upload_history(*text, std::filesystem::current_path());
  }
  if (!uploaded) return Outputs{"null"};
  Outputs outputs;  // not Outputs{...}: an initializer list would copy the record
  outputs.emplace_back(std::move(*uploaded), store_record_codec);
  return outputs;
}
}  // namespace upload

// The domain ranking: the sites visited most, as many as the count box says.
namespace domain_ranking {
Count_box_value count_box_value(const Value& value, std::string& text) {
  std::string_view json = base::trim_json_blanks(value.bytes());
  if (value.form() != Value::Form::json || json.empty()) throw Bad_input("malformed count");
  if (json.front() == '-' || (json.front() >= '0' && json.front() <= '9')) {
    // Kept as its source text: a count may be longer than any machine number.
    for (char c : json) {
      if (!std::isdigit(static_cast<unsigned char>(c)) && !std::strchr("+-.eE", c)) throw Bad_input("malformed number");
    }
    return {Count_box_value::Kind::number, json};
  }
  Small_json input(value);
  std::string_view decoded;
  if (input.root.get_string().get(decoded)) return {};
  text.assign(decoded);
  return {Count_box_value::Kind::text, text};
}

Update_result update(const Value& count, const Value& store) {
  const std::optional<Store_record>& record = record_in(store);
  if (!record) return Decline{};
  std::string text;
  return Outputs{figure_json(plot_bar_website_count_rank(count_box_value(count, text), record->history_data))};
}
}  // namespace domain_ranking

// The daily visits.
namespace daily_visits {
Update_result update(const Value& store) {
  const std::optional<Store_record>& record = record_in(store);
  if (!record) return Decline{};
  return Outputs{figure_json(plot_scatter_website_count_rank(record->history_data))};
}
}  // namespace daily_visits

// The date dropdown's options: every report day of the history.
namespace date_options {
Update_result update(const Value& store) {
  const std::optional<Store_record>& record = record_in(store);
  if (!record) return Decline{};
  return Outputs{date_options_json(get_history_date_time(record->history_data))};
}
}  // namespace date_options

// The date dropdown's value: the first option, the earliest day.
namespace date_value {
Update_result update(const Value& options) {
  Small_json input(options);
  simdjson::dom::array list;
  if (input.root.is_null()) return Decline{};
  if (input.root.get_array().get(list)) throw Bad_input("options must be a list");
  if (list.size() == 0) return Decline{};
  simdjson::dom::element value;
  if (list.at(0)["value"].get(value)) throw Bad_input("an option needs a value");
  return Outputs{simdjson::to_string(value)};
}
}  // namespace date_value

// The visits of the chosen day by hour. The day is tested before the store.
namespace hourly_visits {
Update_result update(const Value& day, const Value& store) {
  std::optional<std::string> chosen = optional_text(day);
  if (!chosen || chosen->empty()) return Decline{};
  const std::optional<Store_record>& record = record_in(store);
  if (!record) return Decline{};
  return Outputs{figure_json(plot_scatter_website_diff_time(*chosen, record->history_data))};
}
}  // namespace hourly_visits

// The two page tables.
namespace count_table {
Update_result update(const Value& store) {
  const std::optional<Store_record>& record = record_in(store);
  if (!record) return Decline{};
  return Outputs{table_rows_json(table_data_url_count_rank(record->history_data))};
}
}  // namespace count_table

namespace time_table {
Update_result update(const Value& store) {
  const std::optional<Store_record>& record = record_in(store);
  if (!record) return Decline{};
  return Outputs{table_rows_json(table_data_url_time_rank(record->history_data))};
}
}  // namespace time_table

// The keyword chart and the search engine donut, always together. A search
// list that failed to read draws both as for no searches, so the page never
// shows the searches of an earlier history beside this one's visits.
namespace search_words {
Update_result update(const Value& store) {
  if (store.is_null()) return Decline{};
  const std::optional<Store_record>& record = record_in(store);
  if (!record) throw Bad_input("the store holds no search list");
  auto [keywords, engines] = plot_bar_search_word_count_rank(record->search_word.value_or(Search_list{}));
  return Outputs{figure_json(keywords), figure_json(engines)};
}
}  // namespace search_words

}  // namespace

void app_callback_function(web::Application& app) {
  const web::Property store{"store_memory_history_data", "data"};
  auto one = [](auto update) { return [update](std::span<const Value> in) { return update(in[0]); }; };
  auto two = [](auto update) { return [update](std::span<const Value> in) { return update(in[0], in[1]); }; };
  web::register_binding(app, {store}, {{"dcc_upload_file", "contents"}}, one(upload::update));
  web::register_binding(app, {{"graph_website_count_rank", "figure"}}, {{"input_website_count_rank", "value"}, store},
                        two(domain_ranking::update));
  web::register_binding(app, {{"graph_day_count_rank", "figure"}}, {store}, one(daily_visits::update));
  web::register_binding(app, {{"dropdown_time_1", "options"}}, {store}, one(date_options::update));
  web::register_binding(app, {{"dropdown_time_1", "value"}}, {{"dropdown_time_1", "options"}}, one(date_value::update));
  web::register_binding(app, {{"graph_day_diff_time_count", "figure"}}, {{"dropdown_time_1", "value"}, store},
                        two(hourly_visits::update));
  web::register_binding(app, {{"table_url_count_rank", "data"}}, {store}, one(count_table::update));
  web::register_binding(app, {{"table_url_time_rank", "data"}}, {store}, one(time_table::update));
  web::register_binding(app, {{"graph_search_word_count_rank", "figure"}, {"graph_search_engine_count_rank", "figure"}},
                        {store}, one(search_words::update));
}
