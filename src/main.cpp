// The server: every IPv4 interface, port 8090, unless the options say
// otherwise. Uploaded files are saved under data/ in the working directory.
#include <charconv>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "app.h"

namespace {

constexpr const char* usage =
    "Usage: quorvel [--host ADDRESS] [--port N]\n"
    "Serves the Quorvel page. Uploaded files are saved under data/ in the working directory.\n"
    "\n"
    "  --host ADDRESS  the IP address to listen on (default 0.0.0.0: every IPv4 interface);\n"
    "                  --host 127.0.0.1 keeps the server to this machine alone\n"
    "  --port N        the TCP port to listen on (default 8090; 0 takes a free one)\n"
    "  --help          shows this text and exits\n";

struct Options {
  std::string host = "0.0.0.0";
  int port = 8090;
  bool help = false;
};

// Accepts only a whole decimal text from 0 to 65535. "80x" fails because from_chars stops before
// the x, leaving end short of the text's end. "-1" parses but is rejected as below zero.
std::optional<int> port_number(std::string_view text) {
  int port = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (error != std::errc() || end != text.data() + text.size() || port < 0 || port > 65535) return std::nullopt;
  return port;
}

// The options, or no value after naming the fault on standard error.
std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string_view option = argv[i];
    // --help sets a flag instead of returning, so the remaining options are still checked, and a
    // bad one fails with status 2 even beside --help.
    if (option == "--help" || option == "-h") {
      options.help = true;
      continue;
    }
    std::optional<std::string_view> value;
    // Only a long option splits at its first '=': "--port=80" gives option "--port" and value
    // "80", while "--host=" gives an empty, yet present, value.
    if (const std::size_t equals = option.find('='); option.starts_with("--") && equals != std::string_view::npos) {
      value = option.substr(equals + 1);
      option = option.substr(0, equals);
    }
    if (option != "--host" && option != "--port") {
      std::fprintf(stderr, "quorvel: unknown option %s (see quorvel --help)\n", argv[i]);
      return std::nullopt;
    }
    // Without '=', the value is the next argument. Advancing i consumes it so the loop does not
    // read it as an option, and a value starting with "--" is taken as it stands.
    if (!value) {
      if (i + 1 == argc) {
        std::fprintf(stderr, "quorvel: %s needs a value (see quorvel --help)\n", argv[i]);
        return std::nullopt;
      }
      value = argv[++i];
    }
    if (option == "--host") {
      options.host = std::string(*value);
    } else if (std::optional<int> port = port_number(*value)) {
      options.port = *port;
    } else {
      std::fprintf(stderr, "quorvel: --port needs a number from 0 to 65535, not \"%.*s\"\n",
                   static_cast<int>(value->size()), value->data());
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

// Exits with status 2 on bad options, 0 after the help text, and 1 when building or running the
// server throws.
int main(int argc, char** argv) {
  const std::optional<Options> options = read_options(argc, argv);
  if (!options) return 2;
  if (options->help) {
    std::fputs(usage, stdout);
    return 0;
  }
  // If run_server returns without throwing, main falls off its end and the status is 0.
  try {
    web::Application app = build_application();
    web::run_server(app, options->host, options->port, false);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "quorvel: %s\n", error.what());
    return 1;
  }
}
