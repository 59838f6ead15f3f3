// The scheduling rule: the order in which bindings run after a change. The
// page (web/runtime/scheduler.js) and the server (run_cascade) both keep it;
// tests/web/scheduling_vectors.json holds cases of it, which the tests of both
// read.
//
//  1. A binding is pending from a change of one of its inputs, by the user or
//     by a run that wrote it, until it runs; at page load every binding is
//     pending. A run that declines or fails writes nothing and so makes
//     nothing pending.
//  2. A pending binding runs once no binding that writes one of its inputs is
//     pending or running. A chain thus runs in order, and a binding fed by
//     several others waits for all of them and runs once for them all.
//  3. The bindings ready at the same moment run together, as one wave. None
//     of them writes what another reads, so their order within the wave is
//     free: the page sends a wave as one request, the server runs a wave in
//     the order of the application's bindings.
//
// The server's part: it runs the runs that the page asked for, in request
// order, then by the rule every binding that their written outputs make
// pending, as long as every input those bindings read is known here (written
// in this request, or sent along with the page's current values). The page
// sends no value that a binding pending or under way in another request will
// write, so a binding left without a value waits for the page, which runs it
// itself. The page then applies all answers at once and sends no value back
// that the server already had.
#pragma once

#include <vector>

#include "web/update_protocol.h"

namespace web {

std::vector<Performed_run> run_cascade(const std::vector<Binding>& bindings, const Update_request& request);

}  // namespace web
