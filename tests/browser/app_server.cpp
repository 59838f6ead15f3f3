// The application as ./serve runs it, on a loopback port of the test's choice
// (0 picks a free one), so browser tests can run side by side.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "app.h"

int main(int argc, char** argv) {
  try {
    web::Application app = build_application();
    web::run_server(app, "127.0.0.1", argc > 1 ? std::atoi(argv[1]) : 0, false);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "app_server: %s\n", error.what());
    return 1;
  }
}
