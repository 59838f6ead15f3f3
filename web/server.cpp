#include <algorithm>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>

#include <httplib.h>
#include <simdjson.h>

#include "web/application.h"
#include "web/cascade.h"
#include "web/huge_pages.h"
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
      {"plotly-basic.min.js", fs::path(QUORVEL_NODE_MODULES) / "plotly.js-basic-dist-min/plotly-basic.min.js"},
      {"d3-format.min.js", fs::path(QUORVEL_NODE_MODULES) / "d3-format/dist/d3-format.min.js"},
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

  std::string html =
      "<!DOCTYPE html>\n<html" + (app.language.empty() ? "" : " lang=\"" + escape_html(app.language) + "\"") +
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

// Replies with `body` at a known length. cpp-httplib compresses replies set
// with set_content when the browser accepts Brotli, at about 1 MB/s; a content
// provider with a known length is sent as it is.
void reply(httplib::Response& res, std::shared_ptr<const std::string> body, const std::string& type) {
  std::size_t size = body->size();
  res.set_content_provider(size, type, [body](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    return sink.write(body->data() + offset, std::min<std::size_t>(length, 1 << 20));
  });
}

void reply_file(httplib::Response& res, const std::optional<fs::path>& file) {
  if (!file) {
    res.status = 404;
    return;
  }
  std::ifstream in(*file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  if (!in && !in.eof()) {
    res.status = 404;
    return;
  }
  res.set_header("Cache-Control", "no-cache");
  reply(res, std::make_shared<const std::string>(std::move(content).str()), content_type_of(*file));
}

std::string_view after(std::string_view path, std::string_view prefix) { return path.substr(prefix.size()); }

// The buffer of the largest recent request body, kept for the next large
// body. Memory that the process frees goes back to the host of our virtual
// machines within seconds, and the first touch of it afterwards costs about
// 2 ms a megabyte: 0.4 s for the store of a million visits, which the page
// sends with every report request. One buffer is kept, so what stays resident
// while the server is idle is bounded by the largest body.
class Kept_body {
 public:
  // An empty buffer of at least `capacity` bytes.
  std::string take(std::size_t capacity) {
    std::string buffer;
    if (capacity >= min_kept) {
      std::lock_guard lock(lock_);
      if (kept_.capacity() >= capacity) buffer.swap(kept_);
    }
    if (buffer.capacity() < capacity) {
      buffer.reserve(capacity);
      advise_huge_pages(buffer.data(), buffer.capacity());
    }
    return buffer;
  }

  // Keeps the buffer if it is larger than the one kept; frees the other.
  void give_back(std::string& buffer) {
    buffer.clear();
    if (buffer.capacity() >= min_kept && buffer.capacity() <= max_kept) {
      std::lock_guard lock(lock_);
      if (buffer.capacity() > kept_.capacity()) kept_.swap(buffer);
    }
    std::string().swap(buffer);
  }

 private:
  static constexpr std::size_t min_kept = std::size_t{4} << 20;
  static constexpr std::size_t max_kept = std::size_t{1} << 30;
  std::mutex lock_;
  std::string kept_;
};

Kept_body kept_body;

// Reads a request body into one buffer sized to its Content-Length up front,
// with simdjson's padding behind it, so a large body is never copied or grown.
std::string read_body(const httplib::Request& req, const httplib::ContentReader& content_reader) {
  std::string body;
  std::size_t declared = 0;
  std::string length = req.get_header_value("Content-Length");
  if (!length.empty()) {
    auto [end, error] = std::from_chars(length.data(), length.data() + length.size(), declared);
    if (error != std::errc() || end != length.data() + length.size()) throw Bad_request("bad Content-Length");
  }
  try {
    body = kept_body.take(declared + simdjson::SIMDJSON_PADDING);
  } catch (const std::exception&) {
    throw Bad_request("body larger than memory");
  }
  Fault_ahead ahead(body.data(), body.capacity());
  bool whole = content_reader([&](const char* data, std::size_t size) {
    body.append(data, size);
    ahead.filled(body.size());
    return true;
  });
  // A body cut short (the client went away, or sent less than it declared)
  // is never run, even where what arrived parses.
  if (!whole || (!length.empty() && body.size() != declared)) throw Bad_request("incomplete body");
  if (body.capacity() < body.size() + simdjson::SIMDJSON_PADDING) body.reserve(body.size() + simdjson::SIMDJSON_PADDING);
  return body;
}

void handle_update(const Application& app, bool debug, const httplib::Request& req, httplib::Response& res,
                   const httplib::ContentReader& content_reader) {
  std::string body;
  Update_request request;
  try {
    body = read_body(req, content_reader);
    request = parse_update_request(body, app.bindings);
  } catch (const Bad_request& error) {
    if (debug) std::fprintf(stderr, "bad update request: %s\n", error.what());
    res.status = 400;
    res.set_content("bad request", "text/plain");
    return;
  }
  std::vector<Performed_run> results = run_cascade(app.bindings, request);
  if (debug) {
    for (const Performed_run& run : results) {
      if (run.result.outcome == Outcome::error) {
        std::fprintf(stderr, "update %zu failed: %s\n", run.binding, run.result.error.c_str());
      }
    }
  }
  // The request's values are no longer needed: free them before the answer,
  // which may be as large, is sent.
  request = {};
  kept_body.give_back(body);

  auto answer = std::make_shared<Update_answer>(make_update_answer(std::move(results)));
  res.set_header("Cache-Control", "no-store");
  res.set_content_provider(
      answer->size(), "application/octet-stream",
      [answer](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        // Find the piece that holds `offset`: the head, then each part in turn.
        std::string_view piece = answer->head;
        std::size_t start = 0;
        std::size_t next = 0;
        while (offset >= start + piece.size()) {
          start += piece.size();
          if (next == answer->parts.size()) return false;
          piece = answer->parts[next++];
        }
        std::size_t from = offset - start;
        return sink.write(piece.data() + from, std::min({length, piece.size() - from, std::size_t{1} << 20}));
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
  const fs::path runtime = QUORVEL_WEB_RUNTIME;

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(8); };
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(100);

  server.Get("/", [page](const httplib::Request&, httplib::Response& res) {
    res.set_header("Cache-Control", "no-cache");
    reply(res, page, "text/html; charset=utf-8");
  });
  server.Get("/assets/(.*)", [assets](const httplib::Request& req, httplib::Response& res) {
    reply_file(res, find_served_file(assets, after(req.path, "/assets/")));
  });
  server.Get("/_web/runtime/(.*)", [runtime](const httplib::Request& req, httplib::Response& res) {
    reply_file(res, find_served_file(runtime, after(req.path, runtime_prefix)));
  });
  server.Get("/_web/vendor/(.*)", [](const httplib::Request& req, httplib::Response& res) {
    std::string_view name = after(req.path, vendor_prefix);
    for (const auto& [known, path] : vendor_files()) {
      if (name == known) return reply_file(res, path);
    }
    res.status = 404;
  });
  server.Post("/_update", [&app, debug](const httplib::Request& req, httplib::Response& res,
                                        const httplib::ContentReader& content_reader) {
    handle_update(app, debug, req, res, content_reader);
  });
  server.set_exception_handler([debug](const httplib::Request&, httplib::Response& res, std::exception_ptr error) {
    if (debug) {
      try {
        std::rethrow_exception(error);
      } catch (const std::exception& e) {
        std::fprintf(stderr, "request failed: %s\n", e.what());
      } catch (...) {
      }
    }
    res.status = 500;
    res.set_content("server error", "text/plain");
  });

  int bound = port;
  if (port == 0) {
    bound = server.bind_to_any_port(host);
  } else if (!server.bind_to_port(host, port)) {
    bound = -1;
  }
  if (bound < 0) throw std::runtime_error("cannot listen on " + host + ":" + std::to_string(port));
  std::fprintf(stderr, "serving on http://%s:%d/\n", host.c_str(), bound);
  std::fflush(stderr);
  if (!server.listen_after_bind()) throw std::runtime_error("server stopped listening");
}

}  // namespace web
