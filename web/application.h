// The application object of the framework and the server that runs it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "web/binding.h"
#include "web/page.h"

namespace web {

// Everything the server needs to serve one page and its bindings. Built once
// at start-up and only read while the server runs.
struct Application {
  std::filesystem::path root;  // holds the `assets` folder
  std::string title;
  std::string language;              // BCP 47 tag of the page's texts, such as "zh-CN"; empty declares none
  std::vector<std::string> styles;   // stylesheet addresses the page links
  std::vector<std::string> scripts;  // classic scripts the page loads before the runtime
  Element layout;
  std::vector<Binding> bindings;
};

// The application whose `assets` folder lies in `root`.
Application create_application(std::filesystem::path root);

// Has the page take the framework's own stylesheet and scripts (the runtime,
// its components and the chart and number-format libraries) from this server.
void serve_framework_styles(Application& app);
void serve_framework_scripts(Application& app);

void register_binding(Application& app, std::vector<Property> outputs, std::vector<Property> inputs, Update update);

// Serves the application until the process ends: the page at "/", the
// framework's files under "/_web/", the assets folder under "/assets/" and
// update requests at "/_update". Port 0 takes any free port. Writes one line
// naming the address to standard error once listening. Throws
// std::runtime_error when a binding names an id that the page lacks, or when
// the address cannot be bound. With `debug` on, the reason of a failed update
// is written to standard error; it never reaches the page.
void run_server(const Application& app, const std::string& host, int port, bool debug);

}  // namespace web
