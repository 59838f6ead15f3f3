// The HTTP transport of the framework: one I/O thread serves every connection,
// so a connection that idles or trickles costs a socket and no thread. The
// application's handlers decide where the work of a request runs.
//
// Every client is held to deadlines: a request head must arrive whole within
// `head_deadline` of the connection opening or of the previous answer; a body
// must deliver at least `body_window_bytes` (or its rest) in every
// `body_window`; an answer must be taken at least a megabyte (or its rest) in
// every `write_deadline`. A client that breaks them is closed, and nothing it
// sent is kept or run.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace web {

inline constexpr std::chrono::seconds head_deadline{10};
inline constexpr std::chrono::seconds body_window{10};
inline constexpr std::size_t body_window_bytes = std::size_t{64} << 10;
inline constexpr std::chrono::seconds write_deadline{30};

// An answer: always sent with a known Content-Length, as it is (never
// compressed). `pieces` are sent back to back; `owner` keeps what they view
// alive until they are sent.
struct Http_answer {
  unsigned status = 200;
  std::string content_type = "text/plain";
  std::string cache_control;  // no header when empty
  std::shared_ptr<const void> owner;
  std::vector<std::string_view> pieces;
};

// An answer of one text it owns.
Http_answer text_answer(unsigned status, std::string text, std::string content_type = "text/plain");

// Sends the answer of a request that was handed off; may be called from any
// thread, once.
using Reply = std::function<void(Http_answer)>;

struct Http_handlers {
  // Answers a GET (or HEAD) of `path` (percent-decoded, without the query). Runs
  // on the I/O thread, so it must be quick: a file, the page.
  std::function<Http_answer(std::string_view path)> get;
  // The one path that takes POST bodies.
  std::string post_path;
  // Takes a whole POST body to `post_path`: one buffer sized to its
  // Content-Length, with simdjson's padding readable behind its end. Runs on
  // the I/O thread: it must hand the work off and answer through `reply`.
  std::function<void(std::string body, Reply reply)> post;
};

// Gives the buffer of a body back once its request no longer needs it, so that
// the next large body finds it ready (see Kept_body in http_server.cpp).
void give_back_body(std::string& body);

// Listens on `host` (an IP address) and `port` (0 takes a free one) with a
// backlog for many clients opening at once, and without sharing the port with
// another process. Calls `on_listening` with the bound port, then serves until
// the process ends. Throws std::runtime_error naming the address and port when
// they cannot be bound.
void serve_http(const std::string& host, int port, const Http_handlers& handlers, bool debug,
                const std::function<void(int port)>& on_listening);

}  // namespace web
