// Running an update request on the server: the runs the page asked for, then
// every binding that their written outputs feed, in the order the page itself
// would run them, as long as every input those bindings read is known here
// (written in this request, or sent along with the page's current values).
// The page then applies all answers at once and sends no value back that the
// server already had.
#pragma once

#include <vector>

#include "web/update_protocol.h"

namespace web {

std::vector<Performed_run> run_cascade(const std::vector<Binding>& bindings, const Update_request& request);

}  // namespace web
