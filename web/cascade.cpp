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

  // Records a run's result; its written outputs become known values and make
  // their readers pending.
  auto record = [&](std::size_t binding, Run_result run_result) {
    performed.push_back({binding, std::move(run_result)});
    Run_result& result = performed.back().result;
    if (result.outcome != Outcome::values) return;
    for (std::size_t i = 0; i < result.outputs.size(); ++i) {
      Output& output = result.outputs[i];
      if (output.bytes.capacity() - output.bytes.size() < simdjson::SIMDJSON_PADDING) {
        output.bytes.reserve(output.bytes.size() + simdjson::SIMDJSON_PADDING);
      }
      Key key = key_of(bindings[binding].outputs[i]);
      const simdjson::padded_string_view bytes(output.bytes);
      known.insert_or_assign(key, output.codec.empty() ? Value(Value::Form::json, bytes)
                                                       : Value(Value::Form::binary, bytes, output.codec));
      if (auto readers = wiring.readers.find(key); readers != wiring.readers.end()) {
        pending.insert(readers->second.begin(), readers->second.end());
      }
    }
  };

  for (const Run_request& run_request : request.runs) {
    std::vector<Value> inputs;
    for (std::size_t index : run_request.inputs) inputs.push_back(request.values[index]);
    record(run_request.binding, run(bindings[run_request.binding], inputs));
  }

  // The scheduling rule of cascade.h: the pending bindings whose inputs no
  // other pending binding writes, and are all known, run as the next wave.
  for (;;) {
    std::vector<std::size_t> wave;
    for (std::size_t binding : pending) {
      bool ready = true;
      for (const Property& input : bindings[binding].inputs) {
        auto writer = wiring.writer.find(key_of(input));
        bool written_later =
            writer != wiring.writer.end() && writer->second != binding && pending.contains(writer->second);
        if (written_later || !known.contains(key_of(input))) ready = false;
      }
      if (ready) wave.push_back(binding);
    }
    if (wave.empty()) break;
    for (std::size_t binding : wave) pending.erase(binding);
    std::vector<std::vector<Value>> inputs(wave.size());
    for (std::size_t i = 0; i < wave.size(); ++i) {
      for (const Property& input : bindings[wave[i]].inputs) inputs[i].push_back(known.at(key_of(input)));
    }
    for (std::size_t i = 0; i < wave.size(); ++i) record(wave[i], run(bindings[wave[i]], inputs[i]));
  }
  // Bindings still pending lack an input here; the page runs them itself.
  return {std::make_move_iterator(performed.begin()), std::make_move_iterator(performed.end())};
}

}  // namespace web
