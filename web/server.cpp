#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <stdexcept>

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "web/application.h"
#include "web/cascade.h"
#include "web/http_server.h"
#include "web/static_files.h"
#include "web/update_protocol.h"

namespace web {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view runtime_prefix = "/_web/runtime/";
constexpr std::string_view vendor_prefix = "/_web/vendor/";

// The chart and number-format libraries, by the name the page asks for.
const std::vector<std::pair<std::string, fs::path>>& vendor_files() {
  static const std::vector<std::pair<std::string, fs::path>> files{
      {"plotly-basic.min.js", fs::path(WEB_NODE_MODULES_DIR) / "plotly.js-basic-dist-min/plotly-basic.min.js"},
      {"d3-format.min.js", fs::path(WEB_NODE_MODULES_DIR) / "d3-format/dist/d3-format.min.js"},
  };
  return files;
}

void check_bindings(const Application& app) {
  std::vector<std::string> known = ids(app.layout);
  std::set<std::string> id_set(known.begin(), known.end());
  if (id_set.size() != known.size()) throw std::runtime_error("the page repeats an id");
  std::set<std::pair<std::string, std::string>> outputs;
  for (const Binding& binding : app.bindings) {
    for (const Property& property : binding.inputs) {
      if (!id_set.contains(property.id)) throw std::runtime_error("binding input names unknown id " + property.id);
    }
    for (const Property& property : binding.outputs) {
      if (!id_set.contains(property.id)) throw std::runtime_error("binding output names unknown id " + property.id);
      if (!outputs.insert({property.id, property.name}).second) {
        throw std::runtime_error("two bindings write " + property.id + "." + property.name);
      }
    }
  }
}

std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// Every stylesheet of the assets folder, as page addresses, in name order.
std::vector<std::string> asset_stylesheets(const fs::path& assets) {
  std::vector<std::string> sheets;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(assets, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    if (it->is_regular_file() && it->path().extension() == ".css") {
      sheets.push_back("/assets/" + fs::relative(it->path(), assets).generic_string());
    }
  }
  std::sort(sheets.begin(), sheets.end());
  return sheets;
}

// The page: the title, the stylesheets, and the page tree and binding list as
// JSON for the runtime, which renders the tree and runs the bindings.
std::string page_html(const Application& app) {
  std::string config = "{\"layout\":" + to_json(app.layout) + ",\"bindings\":[";
  for (std::size_t i = 0; i < app.bindings.size(); ++i) {
    if (i) config += ',';
    auto properties = [&](const std::vector<Property>& list) {
      config += '[';
      for (std::size_t j = 0; j < list.size(); ++j) {
        if (j) config += ',';
        config += '[';
        json::append_string(config, list[j].id);
        config += ',';
        json::append_string(config, list[j].name);
        config += ']';
      }
      config += ']';
    };
    config += "{\"outputs\":";
    properties(app.bindings[i].outputs);
    config += ",\"inputs\":";
    properties(app.bindings[i].inputs);
    config += '}';
  }
  config += "]}";
  // Inside a script element "</" would end it early; "<\/" is the same JSON.
  for (std::size_t at = config.find("</"); at != std::string::npos; at = config.find("</", at + 3)) {
    config.replace(at, 2, "<\\/");
  }

  std::string html = "<!DOCTYPE html>\n<html" +
                     (app.language.empty() ? "" : " lang=\"" + escape_html(app.language) + "\"") +
                     ">\n<head>\n<meta charset=\"utf-8\">\n"
                     "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n<title>" +
                     escape_html(app.title) + "</title>\n";
  std::vector<std::string> styles = asset_stylesheets(app.root / "assets");
  styles.insert(styles.begin(), app.styles.begin(), app.styles.end());
  for (const std::string& style : styles) html += "<link rel=\"stylesheet\" href=\"" + escape_html(style) + "\">\n";
  html += "</head>\n<body>\n<div id=\"_web-root\"></div>\n<script type=\"application/json\" id=\"_web-config\">" +
          config + "</script>\n";
  for (const std::string& script : app.scripts) html += "<script src=\"" + escape_html(script) + "\"></script>\n";
  html += "<script type=\"module\" src=\"/_web/runtime/runtime.js\"></script>\n</body>\n</html>\n";
  return html;
}

// An answer of `body` as it is, at its known length.
Http_answer shared_answer(std::shared_ptr<const std::string> body, std::string type, std::string cache_control) {
  return {.status = 200,
          .content_type = std::move(type),
          .cache_control = std::move(cache_control),
          .owner = body,
          .pieces = {*body}};
}

Http_answer file_answer(const std::optional<fs::path>& file) {
  if (!file) return text_answer(404, "not found");
  std::ifstream in(*file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in && !in.eof()) return text_answer(404, "not found");
  return shared_answer(std::make_shared<const std::string>(std::move(content).str()), content_type_of(*file),
                       "no-cache");
}

std::string_view after(std::string_view path, std::string_view prefix) { return path.substr(prefix.size()); }

// Where update requests run, away from the I/O thread that answers page loads
// and static files. Requests that carry a file (whose updates may take
// seconds) run in a lane of their own: however many arrive, they wait there
// and never hold the threads that answer the other update requests.
struct Update_lanes {
  boost::asio::thread_pool updates{4};
  boost::asio::thread_pool files{2};
};

// A request body and the request parsed from it, which views into it.
struct Update_job {
  std::string body;
  Update_request request;
};

void run_update(const Application& app, bool debug, Update_job& job, const Reply& reply) {
  try {
    std::vector<Performed_run> results = run_cascade(app.bindings, job.request);
    if (debug) {
      for (const Performed_run& run : results) {
        if (run.result.outcome == Outcome::error) {
          std::fprintf(stderr, "update %zu failed: %s\n", run.binding, run.result.error.c_str());
        }
      }
    }
    // The request's values are no longer needed: free them before the answer,
    // which may be as large, is sent.
    job.request = {};
    give_back_body(job.body);

    auto answer = std::make_shared<const Update_answer>(make_update_answer(std::move(results)));
    Http_answer http{.status = 200,
                     .content_type = "application/octet-stream",
                     .cache_control = "no-store",
                     .owner = answer,
                     .pieces = {answer->head}};
    http.pieces.insert(http.pieces.end(), answer->parts.begin(), answer->parts.end());
    reply(std::move(http));
  } catch (const std::exception& error) {
    if (debug) std::fprintf(stderr, "request failed: %s\n", error.what());
    reply(text_answer(500, "server error"));
  }
}

// Parses an update request on the update pool and runs it there, or in the
// file lane when it carries a file. A body cut short never gets here.
void take_update(const Application& app, bool debug, Update_lanes& lanes, std::string body, Reply reply) {
  boost::asio::post(lanes.updates, [&app, debug, &lanes, body = std::move(body), reply = std::move(reply)]() mutable {
    auto job = std::make_unique<Update_job>();
    job->body = std::move(body);
    try {
      // The transport leaves simdjson's padding behind the body.
      job->request = parse_update_request(simdjson::padded_string_view(job->body), app.bindings);
    } catch (const Bad_request& error) {
      if (debug) std::fprintf(stderr, "bad update request: %s\n", error.what());
      give_back_body(job->body);
      return reply(text_answer(400, "bad request"));
    } catch (const std::exception& error) {
      if (debug) std::fprintf(stderr, "request failed: %s\n", error.what());
      give_back_body(job->body);
      return reply(text_answer(500, "server error"));
    }
    const auto is_file = [](const Value& value) { return value.form() == Value::Form::file; };
    if (std::ranges::none_of(job->request.values, is_file)) return run_update(app, debug, *job, reply);
    boost::asio::post(lanes.files, [&app, debug, job = std::move(job), reply = std::move(reply)]() mutable {
      run_update(app, debug, *job, reply);
    });
  });
}

}  // namespace

Application create_application(fs::path root) {
  Application app;
  app.root = std::move(root);
  return app;
}

void serve_framework_styles(Application& app) { app.styles.push_back("/_web/runtime/components.css"); }

void serve_framework_scripts(Application& app) {
  for (const auto& [name, path] : vendor_files()) app.scripts.push_back(std::string(vendor_prefix) + name);
}

void register_binding(Application& app, std::vector<Property> outputs, std::vector<Property> inputs, Update update) {
  app.bindings.push_back({std::move(outputs), std::move(inputs), std::move(update)});
}

void run_server(const Application& app, const std::string& host, int port, bool debug) {
  check_bindings(app);
  auto page = std::make_shared<const std::string>(page_html(app));
  const fs::path assets = app.root / "assets";
  const fs::path runtime = WEB_RUNTIME_DIR;
  // One malloc arena for all threads. A request's memory is taken on the I/O
  // thread and on whichever worker runs it, and each thread's own arena keeps
  // what it frees for that thread alone: with a large value sent with every
  // request the server then grew by some 30 MB a request, to 450 MB after
  // five, where one arena stays at 265 MB. The work of a request is one
  // thread's; the arena's lock costs nothing measurable.
  mallopt(M_ARENA_MAX, 1);
  Update_lanes lanes;

  Http_handlers handlers;
  handlers.get = [&](std::string_view path) -> Http_answer {
    if (path == "/") return shared_answer(page, "text/html; charset=utf-8", "no-cache");
    if (path.starts_with("/assets/")) return file_answer(find_served_file(assets, after(path, "/assets/")));
    if (path.starts_with(runtime_prefix)) return file_answer(find_served_file(runtime, after(path, runtime_prefix)));
    if (path.starts_with(vendor_prefix)) {
      const std::string_view name = after(path, vendor_prefix);
      for (const auto& [known, file] : vendor_files()) {
        if (name == known) return file_answer(file);
      }
    }
    return text_answer(404, "not found");
  };
  handlers.post_path = "/_update";
  handlers.post = [&](std::string body, Reply reply) {
    take_update(app, debug, lanes, std::move(body), std::move(reply));
  };

  serve_http(host, port, handlers, debug, [&](int bound) {
    std::fprintf(stderr, "serving on http://%s:%d/\n", host.c_str(), bound);
    std::fflush(stderr);
  });
}

}  // namespace web
