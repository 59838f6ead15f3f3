#include "web/cascade.h"

#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <simdjson.h>

namespace web {
namespace {

using Key = std::pair<std::string, std::string>;

Key key_of(const Property& property) { return {property.id, property.name}; }

// Who reads and who writes each property.
struct Wiring {
  std::map<Key, std::vector<std::size_t>> readers;
  std::map<Key, std::size_t> writer;

  explicit Wiring(const std::vector<Binding>& bindings) {
    for (std::size_t b = 0; b < bindings.size(); ++b) {
      for (const Property& input : bindings[b].inputs) readers[key_of(input)].push_back(b);
      for (const Property& output : bindings[b].outputs) writer[key_of(output)] = b;
    }
  }
};

}  // namespace

std::vector<Performed_run> run_cascade(const std::vector<Binding>& bindings, const Update_request& request) {
  const Wiring wiring(bindings);
  std::map<Key, Value> known;
  for (const Page_value& page_value : request.page_values) {
    known.insert_or_assign(key_of(page_value.property), request.values[page_value.value]);
  }

  // Outputs become inputs of later runs, which view them in place: a deque
  // keeps every run where it is while more are added.
  std::deque<Performed_run> performed;
  std::set<std::size_t> pending;

  auto perform = [&](std::size_t binding, std::vector<Value> inputs) {
    performed.push_back({binding, run(bindings[binding], inputs)});
    Run_result& result = performed.back().result;
    if (result.outcome != Outcome::values) return;
    for (std::size_t i = 0; i < result.outputs.size(); ++i) {
      std::string& output = result.outputs[i];
      if (output.capacity() - output.size() < simdjson::SIMDJSON_PADDING) {
        output.reserve(output.size() + simdjson::SIMDJSON_PADDING);
      }
      Key key = key_of(bindings[binding].outputs[i]);
      known.insert_or_assign(key, Value(Value::Form::json, output));
      if (auto readers = wiring.readers.find(key); readers != wiring.readers.end()) {
        pending.insert(readers->second.begin(), readers->second.end());
      }
    }
  };

  for (const Run_request& run : request.runs) {
    std::vector<Value> inputs;
    for (std::size_t index : run.inputs) inputs.push_back(request.values[index]);
    perform(run.binding, std::move(inputs));
  }

  // A pending binding runs once no other pending binding writes one of its
  // inputs; the page follows the same rule, so the order is the page's order.
  for (;;) {
    std::vector<std::size_t> wave;
    for (std::size_t binding : pending) {
      bool ready = true;
      for (const Property& input : bindings[binding].inputs) {
        auto writer = wiring.writer.find(key_of(input));
        bool written_later = writer != wiring.writer.end() && writer->second != binding && pending.contains(writer->second);
        if (written_later || !known.contains(key_of(input))) ready = false;
      }
      if (ready) wave.push_back(binding);
    }
    if (wave.empty()) break;
    for (std::size_t binding : wave) pending.erase(binding);
    for (std::size_t binding : wave) {
      std::vector<Value> inputs;
      for (const Property& input : bindings[binding].inputs) inputs.push_back(known.at(key_of(input)));
      perform(binding, std::move(inputs));
    }
  }
  // Bindings still pending lack an input here; the page runs them itself.
  return {std::make_move_iterator(performed.begin()), std::make_move_iterator(performed.end())};
}

}  // namespace web
