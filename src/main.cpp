// The server: every IPv4 interface, port 8090. Uploaded files are saved under
// data/ in the working directory.
#include <cstdio>
#include <exception>

#include "app.h"

int main() {
  try {
    web::Application app = build_application();
    web::run_server(app, "0.0.0.0", 8090, false);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvel: %s\n", error.what());
    return 1;
  }
}
