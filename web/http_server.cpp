// The HTTP transport on Boost.Beast: one I/O thread runs every connection as a
// chain of asynchronous reads and writes. Beast parses the request heads and
// the body framing; this file holds the deadlines, the body buffer and the
// routing of a request to the application's handlers. It is the only unit
// that includes Asio and Beast, which are slow to compile.
#include "web/http_server.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>

#include "base/fault_ahead.h"
#include "base/huge_pages.h"

namespace web {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = boost::system::error_code;

// A request head longer than this is refused; browsers send a few hundred bytes.
constexpr std::uint32_t max_head_size = 16 << 10;
// Body bytes are read from the socket up to `body_read_size` a call (Beast's
// most) and passed on to the body this many at a time.
constexpr std::size_t body_read_size = std::size_t{64} << 10;
constexpr std::size_t body_piece_size = std::size_t{1} << 20;
// An answer is written this many bytes at a time, each write within the write
// deadline: a client must take at least 1 MiB in 30 s.
constexpr std::size_t answer_slice_size = std::size_t{1} << 20;

// The buffer of the largest recent request body, kept for the next large
// body. Memory that the process frees goes back to the host of our virtual
// machines within seconds, and the first touch of it afterwards costs about
// 2 ms a megabyte: 0.4 s for a body of 200 MB, which a page may send with
// every request. One buffer is kept, so what stays resident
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
      base::advise_huge_pages(buffer.data(), buffer.capacity());
    }
    return buffer;
  }

  // Keeps the buffer if it is larger than the one kept; frees the other. What
  // the buffer held is wiped first, so no request's bytes outlive its answer
  // (a small cost beside receiving the body).
  void give_back(std::string& buffer) {
    std::memset(buffer.data(), 0, buffer.size());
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

// The path of an origin-form request target: the query dropped and every
// percent escape decoded. No value for a target that is not a path or holds a
// broken escape. (Boost 1.74 has no URL library; this is all the decoding the
// server needs.)
std::optional<std::string> request_path(std::string_view target) {
  target = target.substr(0, target.find('?'));
  if (target.empty() || target.front() != '/') return std::nullopt;
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string path;
  for (std::size_t i = 0; i < target.size(); ++i) {
    if (target[i] != '%') {
      path += target[i];
      continue;
    }
    if (i + 2 >= target.size() || hex(target[i + 1]) < 0 || hex(target[i + 2]) < 0) return std::nullopt;
    path += static_cast<char>(hex(target[i + 1]) * 16 + hex(target[i + 2]));
    i += 2;
  }
  return path;
}

struct Server_context {
  const Http_handlers& handlers;
  bool debug;
};

// One connection, from its first request head to its close. Every step runs
// on the I/O thread; only a reply to a handed-off request comes from another
// thread, and it is posted back to the I/O thread before it touches anything.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(tcp::socket socket, const Server_context& context) : stream_(std::move(socket)), context_(context) {}

  void start() { read_head(); }

 private:
  void read_head() {
    parser_.emplace();
    parser_->header_limit(max_head_size);
    // No limit on the body (boost::none would compare below every length in Boost 1.74).
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    stream_.expires_after(head_deadline);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code error, std::size_t) { self->on_head(error); });
  }

  void on_head(error_code error) {
    if (error) {
      // A client that left or ran out of time is closed without a word; a
      // head that breaks the protocol gets a 400 first.
      if (error.category() == http::make_error_code(http::error::bad_target).category() &&
          error != http::error::end_of_stream && error != http::error::partial_message) {
        keep_alive_ = false;
        version_ = 11;
        return send(text_answer(400, "bad request"));
      }
      return close();
    }
    const auto& request = parser_->get();
    keep_alive_ = request.keep_alive();
    version_ = request.version();
    head_only_ = request.method() == http::verb::head;
    const std::optional<std::string> path = request_path({request.target().data(), request.target().size()});
    if (!path) {
      keep_alive_ = false;
      return send(text_answer(400, "bad request"));
    }
    if (request.method() == http::verb::get || request.method() == http::verb::head) {
      if (!parser_->is_done()) keep_alive_ = false;  // a body that is never read ends the connection
      Http_answer answer;
      try {
        answer = context_.handlers.get(*path);
      } catch (const std::exception& failure) {
        if (context_.debug) std::fprintf(stderr, "request failed: %s\n", failure.what());
        answer = text_answer(500, "server error");
      }
      return send(std::move(answer));
    }
    if (request.method() == http::verb::post && *path == context_.handlers.post_path) return begin_body();
    if (!parser_->is_done()) keep_alive_ = false;
    if (request.method() == http::verb::post) return send(text_answer(404, "not found"));
    send(text_answer(405, "method not allowed"));
  }

  // Reads a body into one buffer sized to its Content-Length up front, with
  // simdjson's padding behind it, so a large body never grows: each piece is
  // copied in once as it arrives.
  void begin_body() {
    const std::uint64_t declared = parser_->content_length().value_or(0);
    try {
      if (declared > body_.max_size() - simdjson::SIMDJSON_PADDING) throw std::length_error("body too large");
      body_ = kept_body.take(static_cast<std::size_t>(declared) + simdjson::SIMDJSON_PADDING);
    } catch (const std::exception&) {
      keep_alive_ = false;
      return send(text_answer(400, "bad request"));
    }
    ahead_.emplace(body_.data(), body_.capacity());
    piece_ = std::make_unique<char[]>(body_piece_size);
    // Beast reads as much as the buffer holds, up to 64 KiB a call: a buffer
    // left at the size of a head would take a large body a kilobyte at a time.
    buffer_.reserve(body_read_size);
    window_end_ = std::chrono::steady_clock::now() + body_window;
    window_bytes_ = 0;
    if (beast::iequals(parser_->get()[http::field::expect], "100-continue")) {
      static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(write_deadline);
      asio::async_write(stream_, asio::buffer(go_on.data(), go_on.size()),
                        [self = shared_from_this()](error_code error, std::size_t) {
                          if (error) return self->drop_body();
                          self->read_body();
                        });
      return;
    }
    read_body();
  }

  void read_body() {
    if (parser_->is_done()) return body_done();
    auto& piece = parser_->get().body();
    piece.data = piece_.get();
    piece.size = body_piece_size;
    stream_.expires_at(window_end_);
    http::async_read_some(stream_, buffer_, *parser_,
                          [self = shared_from_this()](error_code error, std::size_t) { self->on_body(error); });
  }

  void on_body(error_code error) {
    if (error == http::error::need_buffer) error = {};
    // A body cut short (the client went away, sent less than it declared or
    // too slowly) is never run.
    if (error) return drop_body();
    const std::size_t got = body_piece_size - parser_->get().body().size;
    if (body_.size() + got > body_.capacity()) ahead_.reset();  // the buffer moves as it grows
    body_.append(piece_.get(), got);
    if (ahead_) ahead_->filled(body_.size());
    // The minimum rate: each window must bring its share of bytes, or the rest.
    window_bytes_ += got;
    if (window_bytes_ >= body_window_bytes) {
      window_end_ = std::chrono::steady_clock::now() + body_window;
      window_bytes_ = 0;
    }
    read_body();
  }

  void drop_body() {
    ahead_.reset();
    piece_.reset();
    give_back_body(body_);
    close();
  }

  void body_done() {
    ahead_.reset();
    piece_.reset();
    buffer_.shrink_to_fit();
    if (body_.capacity() < body_.size() + simdjson::SIMDJSON_PADDING) {
      body_.reserve(body_.size() + simdjson::SIMDJSON_PADDING);
    }
    // The client waits for the answer; the deadline starts again when it is written.
    stream_.expires_never();
    Reply reply = [self = shared_from_this()](Http_answer answer) {
      asio::post(self->stream_.get_executor(),
                 [self, answer = std::move(answer)]() mutable { self->send(std::move(answer)); });
    };
    try {
      context_.handlers.post(std::move(body_), std::move(reply));
    } catch (const std::exception& failure) {
      if (context_.debug) std::fprintf(stderr, "request failed: %s\n", failure.what());
      send(text_answer(500, "server error"));
    }
  }

  void send(Http_answer answer) {
    answer_ = std::move(answer);
    std::size_t length = 0;
    for (std::string_view piece : answer_.pieces) length += piece.size();
    http::response<http::empty_body> head{static_cast<http::status>(answer_.status), version_ == 10 ? 10u : 11u};
    head.set(http::field::content_type, beast::string_view(answer_.content_type));
    if (!answer_.cache_control.empty()) head.set(http::field::cache_control, beast::string_view(answer_.cache_control));
    head.content_length(length);
    head.keep_alive(keep_alive_);
    std::ostringstream text;
    text << head.base();
    head_text_ = std::move(text).str();
    slices_ = {head_text_};
    if (!head_only_) slices_.insert(slices_.end(), answer_.pieces.begin(), answer_.pieces.end());
    next_slice_ = 0;
    write_slices();
  }

  // Writes what is left of the answer, a slice at a time, each write
  // within the write deadline.
  void write_slices() {
    std::vector<asio::const_buffer> buffers;
    std::size_t taken = 0;
    while (next_slice_ < slices_.size() && taken < answer_slice_size) {
      std::string_view& slice = slices_[next_slice_];
      const std::size_t size = std::min(slice.size(), answer_slice_size - taken);
      buffers.emplace_back(slice.data(), size);
      taken += size;
      slice.remove_prefix(size);
      if (slice.empty()) ++next_slice_;
    }
    if (buffers.empty()) return answered();
    stream_.expires_after(write_deadline);
    asio::async_write(stream_, buffers, [self = shared_from_this()](error_code error, std::size_t) {
      if (error) return self->close();
      self->write_slices();
    });
  }

  void answered() {
    answer_ = {};
    slices_.clear();
    if (!keep_alive_) return close();
    read_head();
  }

  void close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  beast::tcp_stream stream_;
  const Server_context& context_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::buffer_body>> parser_;
  bool keep_alive_ = false;
  bool head_only_ = false;
  unsigned version_ = 11;

  std::string body_;
  std::unique_ptr<char[]> piece_;
  std::optional<base::Fault_ahead> ahead_;
  std::chrono::steady_clock::time_point window_end_;
  std::size_t window_bytes_ = 0;

  Http_answer answer_;
  std::string head_text_;
  std::vector<std::string_view> slices_;
  std::size_t next_slice_ = 0;
};

class Listener {
 public:
  Listener(asio::io_context& io, tcp::acceptor& acceptor, const Server_context& context)
      : acceptor_(acceptor), retry_(io), context_(context) {}

  void accept() {
    acceptor_.async_accept([this](error_code error, tcp::socket socket) {
      if (error) {
        // Out of descriptors or memory for now: try again shortly rather than spin.
        retry_.expires_after(std::chrono::milliseconds(100));
        retry_.async_wait([this](error_code) { accept(); });
        return;
      }
      error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      std::make_shared<Session>(std::move(socket), context_)->start();
      accept();
    });
  }

 private:
  tcp::acceptor& acceptor_;
  asio::steady_timer retry_;
  const Server_context& context_;
};

}  // namespace

Http_answer text_answer(unsigned status, std::string text, std::string content_type) {
  auto owned = std::make_shared<const std::string>(std::move(text));
  return {.status = status, .content_type = std::move(content_type), .owner = owned, .pieces = {*owned}};
}

void give_back_body(std::string& body) { kept_body.give_back(body); }

void serve_http(const std::string& host, int port, const Http_handlers& handlers, bool debug,
                const std::function<void(int port)>& on_listening) {
  const std::string where = host + ":" + std::to_string(port);
  error_code error;
  const asio::ip::address address = asio::ip::make_address(host, error);
  if (error) throw std::runtime_error("cannot listen on " + where + ": not an IP address");
  if (port < 0 || port > 65535) throw std::runtime_error("cannot listen on " + where + ": no such port");

  asio::io_context io(1);
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  // SO_REUSEADDR lets a restarted server take its port from connections still
  // closing; unlike port sharing, it never lets two listeners hold one port.
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error("cannot listen on " + where + ": " + error.message());

  const Server_context context{handlers, debug};
  Listener listener(io, acceptor, context);
  listener.accept();
  on_listening(acceptor.local_endpoint().port());
  io.run();
  throw std::runtime_error("the server stopped");
}

}  // namespace web
