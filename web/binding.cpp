#include "web/binding.h"

namespace web {

Run_result run(const Binding& binding, std::span<const Value> inputs) {
  try {
    Update_result result = binding.update(inputs);
    if (std::holds_alternative<Decline>(result)) return {Outcome::decline, {}};
    Outputs outputs = std::get<Outputs>(std::move(result));
    if (outputs.size() != binding.outputs.size()) return {Outcome::error, {}, "wrong number of outputs"};
    return {Outcome::values, std::move(outputs), {}};
  } catch (const std::exception& error) {
    return {Outcome::error, {}, error.what()};
  } catch (...) {
    return {Outcome::error, {}, "unknown exception"};
  }
}

}  // namespace web
