// The server's cascade against the cases of the scheduling rule in
// scheduling_vectors.json, which the test of the page's scheduler reads too.
//
// A small stand-in for the page sends each case's runs: the next wave, or what
// of it the server has not run yet, with the page's value of every property
// except those that a binding it still holds pending will write. The runs the
// server performs, request after request, must be the case's runs wave by
// wave.
#include <algorithm>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <simdjson.h>

#include "web/cascade.h"

namespace {

struct Case {
  std::string name;
  std::vector<std::string> names;  // of the bindings, by index
  std::vector<web::Binding> bindings;
  std::vector<std::string> changed;  // property keys; empty at load
  bool load = false;
  std::vector<std::set<std::size_t>> waves;
};

std::string key_of(const web::Property& property) { return property.id + "." + property.name; }

web::Property property_of(std::string_view key) {
  const std::size_t dot = key.find('.');
  return {std::string(key.substr(0, dot)), std::string(key.substr(dot + 1))};
}

std::string text_of(simdjson::dom::element element) { return std::string(std::string_view(element)); }

std::vector<Case> read_cases() {
  simdjson::dom::parser parser;
  simdjson::dom::element vectors = parser.load(SCHEDULING_VECTORS);
  std::vector<Case> cases;
  for (simdjson::dom::element item : vectors["cases"].get_array()) {
    Case c;
    c.name = text_of(item["name"]);
    std::set<std::string> declines;
    for (simdjson::dom::element name : item["declines"].get_array()) declines.insert(text_of(name));
    std::map<std::string, std::size_t> index;
    for (simdjson::dom::element entry : item["bindings"].get_array()) {
      web::Binding binding;
      for (simdjson::dom::element key : entry["inputs"].get_array()) binding.inputs.push_back(property_of(key));
      for (simdjson::dom::element key : entry["outputs"].get_array()) binding.outputs.push_back(property_of(key));
      const std::string name = text_of(entry["name"]);
      const std::size_t outputs = binding.outputs.size();
      const bool declines_always = declines.contains(name);
      // Writes its own name into every output, or declines.
      binding.update = [=](std::span<const web::Value>) -> web::Update_result {
        if (declines_always) return web::Decline{};
        return web::Outputs(outputs, web::Output("\"" + name + "\""));
      };
      index[name] = c.names.size();
      c.names.push_back(name);
      c.bindings.push_back(std::move(binding));
    }
    simdjson::dom::element change = item["change"];
    if (change.is_string()) {
      c.load = std::string_view(change) == "load";
    } else {
      for (simdjson::dom::element key : change.get_array()) c.changed.push_back(text_of(key));
    }
    for (simdjson::dom::element wave : item["runs"].get_array()) {
      std::set<std::size_t>& runs = c.waves.emplace_back();
      for (simdjson::dom::element name : wave.get_array()) runs.insert(index.at(text_of(name)));
    }
    cases.push_back(std::move(c));
  }
  return cases;
}

std::string names_of(const Case& c, const std::vector<std::size_t>& runs) {
  std::string text;
  for (std::size_t run : runs) text += (text.empty() ? "" : ", ") + c.names[run];
  return "[" + text + "]";
}

// The runs, cut into pieces as long as the case's waves, as sets.
std::vector<std::set<std::size_t>> as_waves(const std::vector<std::size_t>& runs,
                                            const std::vector<std::set<std::size_t>>& like) {
  std::vector<std::set<std::size_t>> waves;
  std::size_t at = 0;
  for (const auto& wave : like) {
    const std::size_t end = std::min(runs.size(), at + wave.size());
    waves.emplace_back(runs.begin() + static_cast<std::ptrdiff_t>(at), runs.begin() + static_cast<std::ptrdiff_t>(end));
    at = end;
  }
  if (at < runs.size()) waves.emplace_back(runs.begin() + static_cast<std::ptrdiff_t>(at), runs.end());
  return waves;
}

TEST(Scheduling, TheServerRunsTheCasesInTheOrderOfTheRule) {
  const std::vector<Case> cases = read_cases();
  ASSERT_FALSE(cases.empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The page's values, null until a run writes them; the texts live in a
    // deque so that values viewing them stay valid.
    std::deque<std::string> texts;
    std::map<std::string, simdjson::padded_string_view> page;
    auto padded = [&](std::string text) {
      std::string& kept = texts.emplace_back(std::move(text));
      kept.reserve(kept.size() + simdjson::SIMDJSON_PADDING);
      return simdjson::padded_string_view(kept.data(), kept.size(), kept.capacity());
    };
    std::set<std::size_t> held;  // the bindings the page holds pending
    for (std::size_t b = 0; b < c.bindings.size(); ++b) {
      for (const auto& list : {c.bindings[b].inputs, c.bindings[b].outputs}) {
        for (const web::Property& property : list) page.emplace(key_of(property), padded("null"));
      }
      bool reads_change = std::ranges::any_of(c.bindings[b].inputs, [&](const web::Property& input) {
        return std::ranges::find(c.changed, key_of(input)) != c.changed.end();
      });
      if (c.load || reads_change) held.insert(b);
    }

    std::vector<std::size_t> performed;
    for (int request_count = 0; held.size() > 0; ++request_count) {
      ASSERT_LT(request_count, 100) << "no end";
      // The next runs: what is left of the wave the runs so far stopped in.
      std::size_t at = 0;
      std::size_t wave = 0;
      while (wave < c.waves.size() && at + c.waves[wave].size() <= performed.size()) at += c.waves[wave++].size();
      ASSERT_LT(wave, c.waves.size()) << "more runs than the case lists: held " << held.size();
      std::vector<std::size_t> runs;
      for (std::size_t b : c.waves[wave]) {
        if (std::find(performed.begin() + static_cast<std::ptrdiff_t>(at), performed.end(), b) == performed.end()) {
          ASSERT_TRUE(held.contains(b)) << c.names[b] << " is not pending";
          runs.push_back(b);
        }
      }

      web::Update_request request;
      std::map<std::string, std::size_t> value_index;
      auto value_of = [&](const std::string& key) {
        auto [place, added] = value_index.emplace(key, request.values.size());
        if (added) request.values.emplace_back(web::Value::Form::json, page.at(key));
        return place->second;
      };
      for (std::size_t b : runs) {
        web::Run_request& run = request.runs.emplace_back(web::Run_request{b, {}});
        for (const web::Property& input : c.bindings[b].inputs) run.inputs.push_back(value_of(key_of(input)));
      }
      std::set<std::string> withheld;
      for (std::size_t b : held) {
        if (std::ranges::find(runs, b) != runs.end()) continue;
        for (const web::Property& output : c.bindings[b].outputs) withheld.insert(key_of(output));
      }
      for (const auto& [key, text] : page) {
        if (!withheld.contains(key)) request.page_values.push_back({property_of(key), value_of(key)});
      }

      const std::vector<web::Performed_run> answers = web::run_cascade(c.bindings, request);
      // As the page applies an answer: a binding held pending that ran is
      // done, and each write makes pending the readers that did not run after it.
      for (const web::Performed_run& answer : answers) {
        held.erase(answer.binding);
        performed.push_back(answer.binding);
      }
      for (std::size_t i = 0; i < answers.size(); ++i) {
        const web::Run_result& result = answers[i].result;
        if (result.outcome != web::Outcome::values) continue;
        const auto& outputs = c.bindings[answers[i].binding].outputs;
        for (std::size_t o = 0; o < outputs.size(); ++o) {
          page[key_of(outputs[o])] = padded(result.outputs[o].bytes);
          for (std::size_t reader = 0; reader < c.bindings.size(); ++reader) {
            bool reads = std::ranges::any_of(c.bindings[reader].inputs,
                                             [&](const web::Property& p) { return key_of(p) == key_of(outputs[o]); });
            bool ran_after = std::any_of(answers.begin() + static_cast<std::ptrdiff_t>(i) + 1, answers.end(),
                                         [&](const web::Performed_run& later) { return later.binding == reader; });
            if (reads && !ran_after) held.insert(reader);
          }
        }
      }
    }
    EXPECT_EQ(as_waves(performed, c.waves), c.waves) << "ran " << names_of(c, performed);
  }
}

}  // namespace
