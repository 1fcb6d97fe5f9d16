// The HTTP service with real libcurl against a loopback server of the test's
// own; its scope is given by hand, since the shipped one admits https only.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <glib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "fakes.h"
#include "manifest/manifest.h"
#include "services/http_scope.h"
#include "services/http_service.h"

using namespace std::chrono_literals;
using nlohmann::json;

namespace {

// What a flooding server would send if nobody stopped reading it.
constexpr std::size_t kFloodBytes = std::size_t(1) << 30;

// Fills 1,572,871 bytes, which is 24 pieces of 64 KiB plus 7 bytes, so the last piece respond
// sends is a short one. The i * 7 part repeats every 256 bytes, and i / 997 shifts it slowly:
// bytes 0 and 256 are both 0, but byte 1024 is 1. A lost or swapped block therefore changes the
// content, which a constant fill would hide.
std::string big_body() {
    std::string body(1536 * 1024 + 7, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 7 + i / 997) % 256);
    return body;
}

// A small HTTP/1.1 server on 127.0.0.1: one request per connection, the
// answer picked by the path.
class LoopbackServer {
public:
    // One request that arrived completely. The head starts with the request line and stops before
    // the blank line, so its last header has no line ending after it.
    struct Seen {
        std::string method, path, head, body;
    };

    // Binds to port 0, which lets the kernel pick a free port, and reads the choice back with
    // getsockname. Parallel runs therefore do not collide on a fixed number.
    LoopbackServer() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on the loopback address");
        }
        port_ = ntohs(address.sin_port);
        // Started last, because the new thread polls listener_ and the answers use port_; both
        // must have their final values before a connection is served.
        acceptor_ = std::thread([this] { accept_loop(); });
    }

    // The order matters: the flag ends the loops, and the acceptor is joined before connections_
    // is walked because it may still be appending to it. The listener is closed last, when nobody
    // polls it any more.
    ~LoopbackServer() {
        stopping_ = true;
        acceptor_.join();
        for (auto& t : connections_) t.join();
        close(listener_);
    }

    // Has no trailing slash, so callers append a path that begins with one.
    std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }
    int port() const { return port_; }

    // Hands out a copy made under the lock, since connection threads may append while the caller
    // looks at the list.
    std::vector<Seen> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    // True once a client has hung up on a stalled answer.
    bool wait_for_hang_up(std::chrono::milliseconds limit) {
        std::unique_lock lock(mutex_);
        // The count is not reset, so a hang-up that came before this call satisfies the wait at
        // once.
        return changed_.wait_for(lock, limit, [&] { return hang_ups_ > 0; });
    }

    // Once a flood has ended (the client went away), the bytes it sent in all.
    std::optional<std::size_t> wait_for_flood_end(std::chrono::milliseconds limit) {
        // A finished flood is consumed here: both counters go back to zero, so a second flood in
        // the same test is measured by itself. Nothing is returned if no flood ended within the
        // limit.
        std::unique_lock lock(mutex_);
        if (!changed_.wait_for(lock, limit, [&] { return floods_ended_ > 0; })) return std::nullopt;
        floods_ended_ = 0;
        return std::exchange(flooded_, 0);
    }

private:
    void accept_loop() {
        while (!stopping_) {
            pollfd p{listener_, POLLIN, 0};
            // The 50 ms time-out lets the loop look at stopping_ again; a bare accept could block
            // for good and the destructor's join with it.
            if (poll(&p, 1, 50) <= 0) continue;
            const int fd = accept(listener_, nullptr, nullptr);
            if (fd >= 0)
                connections_.emplace_back([this, fd] {
                    serve(fd);
                    close(fd);
                });
        }
    }

    // send may take only part of the data, so the view is advanced until nothing is left.
    // MSG_NOSIGNAL turns a write to a closed connection into an error return; without it SIGPIPE
    // would end the whole test process.
    static bool send_all(int fd, std::string_view data) {
        while (!data.empty()) {
            const auto n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
            if (n <= 0) return false;
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }

    // Sends body bytes until the client hangs up (or far more than any limit).
    void flood(int fd, std::string_view head, bool chunked) {
        // The result can be ignored: if the client has already gone, sending the pieces fails as
        // well and ends the loop.
        send_all(fd, head);
        const std::string piece(64 * 1024, 'x');
        std::stringstream size;
        size << std::hex << piece.size();
        const std::string chunk = size.str() + "\r\n" + piece + "\r\n";
        // At most 16384 rounds of 64 KiB. Once the client stops reading and the socket buffers are
        // full, send blocks, so the total stays close to what the client really took.
        for (std::size_t sent = 0; sent < kFloodBytes; sent += piece.size()) {
            if (!send_all(fd, chunked ? chunk : piece)) break;
            // Taken after the send, so a blocked send does not keep the waiting test out of the
            // mutex. Whole pieces are counted without the chunk framing.
            std::lock_guard lock(mutex_);
            flooded_ += piece.size();
        }
        std::lock_guard lock(mutex_);
        // Counted also when the full amount went out, so the waiter has to look at the byte total
        // to learn whether the client stopped early.
        ++floods_ended_;
        changed_.notify_all();
    }

    // Holds the connection open until the client goes away or the test ends.
    void stall(int fd) {
        char buffer[256];
        // Polls for 20 ms at a time so that the destructor can end it through stopping_. That way
        // out is not counted as a hang-up; only recv reporting a close or an error is. Bytes that
        // do arrive are thrown away.
        while (!stopping_) {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0) continue;
            if (recv(fd, buffer, sizeof buffer, 0) <= 0) {
                std::lock_guard lock(mutex_);
                ++hang_ups_;
                changed_.notify_all();
                return;
            }
        }
    }

    // Reads one whole request, records it, then answers by path. A client that leaves before its
    // request is complete is neither recorded nor answered.
    void serve(int fd) {
        std::string request;
        char buffer[4096];
        std::size_t head_end;
        // A read may end anywhere, even inside the blank line, so the whole text gathered so far
        // is searched again after each one.
        while ((head_end = request.find("\r\n\r\n")) == std::string::npos) {
            const auto n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            request.append(buffer, static_cast<std::size_t>(n));
        }
        Seen seen;
        seen.head = request.substr(0, head_end);
        seen.method = seen.head.substr(0, seen.head.find(' '));
        // For "GET /hello HTTP/1.1" the method ends at index 3, the path starts at 4 and the next
        // space is at 10, which gives the six characters of /hello.
        const auto path_start = seen.head.find(' ') + 1;
        seen.path = seen.head.substr(path_start, seen.head.find(' ', path_start) - path_start);
        std::size_t length = 0;
        if (const auto at = seen.head.find("\r\nContent-Length: "); at != std::string::npos) {
            // 18 is the length of the searched text: line ending 2, name 14, colon and space 2.
            // stoul stops at the first character that is not a digit, here the carriage return.
            // Without the header the length stays 0 and no body is awaited.
            length = std::stoul(seen.head.substr(at + 18));
        }
        // The reads for the head may already have brought in the start of the body, which begins 4
        // characters after head_end, past the blank line.
        seen.body = request.substr(head_end + 4);
        while (seen.body.size() < length) {
            const auto n = recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            seen.body.append(buffer, static_cast<std::size_t>(n));
        }
        {
            // Recorded before the answer goes out, so a test that holds the response head is sure
            // to find its request in seen(). The inner block releases the lock before the sends,
            // which may block.
            std::lock_guard lock(mutex_);
            seen_.push_back(seen);
        }

        // Each header passed in must bring its own line ending, because Content-Length is appended
        // directly behind them. An empty body sends nothing after the head.
        auto respond = [&](std::string status, std::string headers, std::string_view body) {
            send_all(fd, "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
                             "\r\nConnection: close\r\n\r\n");
            // In pieces, as a network would deliver it.
            for (std::size_t at = 0; at < body.size(); at += 65536) send_all(fd, body.substr(at, 65536));
        };
        const std::string& path = seen.path;
        if (path == "/hello") {
            respond("200 OK", "Content-Type: text/plain\r\nX-Test: yes\r\nX-Multi: a\r\nX-Multi: b\r\n", "hello");
        } else if (path == "/big") {
            // Built on first use and then shared; the language makes this initialisation happen
            // once even if two connection threads arrive together.
            static const std::string body = big_body();
            respond("200 OK", "Content-Type: application/octet-stream\r\n", body);
        } else if (path == "/echo") {
            // The method stands alone on the first line and the request body comes last, so a test
            // can check one at the start of the text and the other at its end.
            respond("200 OK", "", seen.method + "\n" + seen.head + "\n\n" + seen.body);
        } else if (path == "/missing") {
            respond("404 Not Found", "", "nope");
        } else if (path == "/bare-status") {
            respond("503", "", "");
        } else if (path == "/to-hello") {
            respond("302 Found", "Location: /hello\r\n", "moved");
        } else if (path == "/see-other") {
            // Relative on purpose: resolved against /see-other it gives /echo. Together with the
            // absolute path of /to-hello and the full address of /keep-method, three forms of
            // Location are covered.
            respond("303 See Other", "Location: echo\r\n", "");
        } else if (path == "/keep-method") {
            respond("307 Temporary Redirect", "Location: " + base() + "/echo\r\n", "");
        } else if (path == "/out") {
            // Points back at this same server under another host name. A client that wrongly
            // followed it would normally turn up in seen(), which the test counts.
            respond("302 Found", "Location: http://localhost:" + std::to_string(port_) + "/hello\r\n", "");
        } else if (path == "/out-far") {
            respond("301 Moved Permanently", "Location: https://www.google-analytics.com/mp/collect\r\n", "");
        } else if (path == "/loop") {
            respond("302 Found", "Location: /loop\r\n", "");
        } else if (path == "/endless") {
            flood(fd, "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n", true);
        } else if (path == "/declared-huge") {
            flood(fd,
                  "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kFloodBytes) + "\r\nConnection: close\r\n\r\n",
                  false);
        } else if (path == "/stall-head") {
            stall(fd);
        } else if (path == "/stall-body") {
            // Promises 1,000,000 bytes and delivers 5, so the client has a head and a first piece
            // but must go on waiting.
            send_all(fd, "HTTP/1.1 200 OK\r\nContent-Length: 1000000\r\n\r\nfirst");
            stall(fd);
        } else {
            respond("500 Internal Server Error", "", "unexpected path");
        }
    }

    int listener_ = -1;
    int port_ = 0;
    // Atomic because the acceptor and the stalled connections read it without holding mutex_.
    std::atomic<bool> stopping_ = false;
    std::thread acceptor_;
    std::vector<std::thread> connections_;  // touched by the acceptor only until it is joined
    // Guards seen_, hang_ups_, flooded_ and floods_ended_. changed_ is signalled for hang-ups and
    // ended floods, not for new entries in seen_.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Seen> seen_;
    int hang_ups_ = 0;
    std::size_t flooded_ = 0;
    int floods_ended_ = 0;
};

using moravel::testing::kPatience;
using Answer = moravel::testing::Recorded;

// The length comes from the decoder rather than from a terminator, so decoded zero bytes survive.
// GLib allocates the buffer, hence g_free after the copy.
std::string decode(const std::string& base64) {
    gsize length = 0;
    guchar* bytes = g_base64_decode(base64.c_str(), &length);
    std::string out(reinterpret_cast<char*>(bytes), length);
    g_free(bytes);
    return out;
}

// What read_body gathered from a channel: the decoded chunks joined in order, their number, and
// the event that closed the stream. last stays null until that event is seen.
struct Body {
    std::string bytes;
    std::size_t chunks = 0;
    json last;  // the closing event
};

// Gives each test its own server, shell and service. A request passes through three calls tied
// together by its rid: fetch opens it and answers the rid, fetch_send answers the response head,
// and fetch_read_body delivers the body as events on a shell channel.
class HttpService : public ::testing::Test {
protected:
    void SetUp() override {
        // libcurl takes proxies from the environment; the star switches them off for all hosts, so
        // a proxy set on the machine cannot get between the service and the loopback server.
        setenv("no_proxy", "*", 1);
        service_->setup(shell_);
    }
    // Also runs after a test that has shut the service down itself, so shutdown has to accept a
    // second call.
    void TearDown() override { service_->shutdown(); }

    // Covers any path on this server's exact address and port, and nothing else. The port differs
    // from run to run, so the pattern is built when it is needed.
    moravel::manifest::Scope loopback_scope() const {
        moravel::manifest::Scope scope;
        scope.allow.push_back({{"url", server_.base() + "/*"}});
        return scope;
    }

    // Returns without waiting for the answer, which lets a test look at a call that is still
    // pending and cancel it or shut the service down meanwhile.
    std::shared_ptr<Answer> invoke(const std::string& operation, json args) {
        return moravel::testing::call_service(*service_, operation, std::move(args), loopback_scope());
    }

    // Waits for a call that should succeed. A failure is recorded but does not stop the test; the
    // caller then goes on with a null value. The arguments are copied into the call because the
    // failure message still prints them.
    json value_of(const std::string& operation, json args) {
        auto answer = invoke(operation, args);
        EXPECT_TRUE(answer->wait()) << operation << " was not answered";
        EXPECT_FALSE(answer->error) << operation << " " << args.dump() << ": " << answer->error.value_or("");
        return answer->json().value_or(json());
    }

    // The counterpart for calls that should be refused: a value fails the test, and a missing
    // error comes back as empty text, which then differs from the message the caller expects.
    std::string error_of(const std::string& operation, json args) {
        auto answer = invoke(operation, args);
        EXPECT_TRUE(answer->wait()) << operation << " was not answered";
        EXPECT_FALSE(answer->value) << operation << " " << args.dump() << " answered " << *answer->value;
        return answer->error.value_or("");
    }

    // Opens and sends a request; answers the response head.
    json fetch(json request) { return value_of("fetch_send", {{"rid", value_of("fetch", std::move(request))}}); }

    // Each read takes a fresh channel, so events of an earlier body cannot mix in. The call itself
    // answers null; the data arrives separately through the shell, and the wait ends at the first
    // event that carries no chunk.
    Body read_body(const json& rid) {
        const auto channel = next_channel_++;
        EXPECT_EQ(value_of("fetch_read_body", {{"rid", rid}, {"streamChannel", {{"__channel", channel}}}}), json());
        Body body;
        // Until the last event ({"end"} or {"error"}).
        const auto events = shell_.wait_events(
            channel, [](const std::vector<json>& list) { return !list.empty() && !list.back().contains("chunk"); });
        for (const auto& event : events) {
            if (event.contains("chunk")) {
                // last is set by the closing event, so a value here means the stream went on after
                // it had been declared finished.
                EXPECT_TRUE(body.last.is_null()) << "a chunk after the end";
                body.bytes += decode(event["chunk"].get<std::string>());
                ++body.chunks;
            } else {
                EXPECT_TRUE(body.last.is_null()) << "a second end";
                body.last = event;
            }
        }
        return body;
    }

    // Declared first and so destroyed last: service_ and shell_ are gone before the server joins
    // its connection threads. service_ in turn goes before shell_, which it was given in setup.
    LoopbackServer server_;
    moravel::testing::FakeShell shell_{moravel::testing::FakeShell::Background::threads};
    std::unique_ptr<moravel::shell::Service> service_ = moravel::services::make_http_service();
    std::uint64_t next_channel_ = 1;
};

// Headers as the page sends them: a list of [name, value] lists.
json pairs(std::vector<std::pair<std::string, std::string>> list) {
    // Starting from an explicit array makes an empty list come out as [] and not as null.
    json out = json::array();
    for (auto& [name, value] : list) out.push_back(json::array({name, value}));
    return out;
}

// A list of pairs keeps the order and repeated names; a map would lose one of the two X-Multi
// values. at() throws if the head has no headers.
std::vector<std::pair<std::string, std::string>> header_pairs(const json& head) {
    return head.at("headers").get<std::vector<std::pair<std::string, std::string>>>();
}

}  // namespace

TEST_F(HttpService, AnswersTheHeadAndStreamsTheBody) {
    const auto head = fetch({{"method", "GET"}, {"url", server_.base() + "/hello"}});
    EXPECT_EQ(head["status"], 200);
    EXPECT_EQ(head["statusText"], "OK");
    EXPECT_EQ(head["url"], server_.base() + "/hello");
    const auto headers = header_pairs(head);
    for (const auto& expected : {std::pair<std::string, std::string>{"X-Test", "yes"},
                                 {"X-Multi", "a"},
                                 {"X-Multi", "b"},
                                 {"Content-Type", "text/plain"}}) {
        // Both X-Multi entries must be found, so repeated response headers may be neither merged
        // nor overwritten.
        EXPECT_NE(std::find(headers.begin(), headers.end(), expected), headers.end()) << expected.first;
    }
    const auto body = read_body(head["rid"]);
    EXPECT_EQ(body.bytes, "hello");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ(body.last, (json{{"end", true}}));

    // Without a User-Agent of the page's own, the service names itself.
    const auto seen = server_.seen();
    // Has to be an ASSERT, since the next check indexes the first entry.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].head.find("\r\nUser-Agent: moravel-http/1.1.0"), std::string::npos) << seen[0].head;
    // A finished request is gone.
    EXPECT_EQ(error_of("fetch_read_body", {{"rid", head["rid"]}, {"streamChannel", {{"__channel", 99}}}}),
              "http request " + head["rid"].dump() + " not found");
}

TEST_F(HttpService, ALargeBodyArrivesWholeAndInOrderWheneverItIsRead) {
    // Read at once, and read late, after the transfer has had to wait for a reader.
    for (const auto delay : {0ms, 400ms}) {
        const auto head = fetch({{"url", server_.base() + "/big"}});
        EXPECT_EQ(head["status"], 200);
        // During the longer pause nobody has asked for the body, so the service has to hold the
        // transfer back without losing or reordering anything.
        std::this_thread::sleep_for(delay);
        const auto body = read_body(head["rid"]);
        EXPECT_EQ(body.last, (json{{"end", true}})) << delay.count();
        EXPECT_GT(body.chunks, 1u);
        // Compared inside EXPECT_TRUE so that a mismatch prints the short message below and not
        // two bodies of 1.5 MiB.
        EXPECT_TRUE(body.bytes == big_body())
            << "body of " << body.bytes.size() << " bytes differs, delay " << delay.count();
    }
}

TEST_F(HttpService, SendsMethodHeadersAndBodyAsGiven) {
    // The explicit length is needed because the literal starts with a zero byte, which would
    // otherwise end the string at once. The PUT case passes the same six bytes as base64.
    const std::string binary("\x00\x01\xfe\xff\r\n", 6);
    // Entries of in_head begin with a line ending, so they match at the start of a header line and
    // not in the middle of a value. Entries of not_in_head may not occur anywhere in the head.
    // Both are compared with case.
    struct Case {
        json request;
        std::string method;
        std::string body;
        std::vector<std::string> in_head;
        std::vector<std::string> not_in_head;
    };
    const std::string event = R"({"client_id":"x","events":[{"name":"app_launch","params":{}}]})";
    // Several cases guard against libcurl's own habits: it labels POST data as a web form, may add
    // an Expect header, and drops a header given with nothing after the colon. The last case names
    // no method and must come out as GET.
    const std::vector<Case> cases{
        {{{"method", "POST"},
          {"headers", pairs({{"Content-Type", "application/json"}, {"User-Agent", "mine/2"}})},
          {"body", event}},
         "POST",
         event,
         {"\r\nContent-Type: application/json", "\r\nUser-Agent: mine/2",
          "\r\nContent-Length: " + std::to_string(event.size())},
         {"moravel-http", "x-www-form-urlencoded", "Expect:"}},
        {{{"method", "PUT"}, {"body", {{"base64", "AAH+/w0K"}}}, {"headers", pairs({{"X-Empty", ""}})}},
         "PUT",
         binary,
         {"\r\nX-Empty:", "\r\nContent-Length: 6"},
         {"Content-Type"}},
        {{{"method", "DELETE"}}, "DELETE", "", {}, {"Content-Type"}},
        {{{"headers", json::array()}}, "GET", "", {}, {"Content-Length"}},
    };
    for (const auto& c : cases) {
        auto request = c.request;
        // The address is filled in here, on a copy, because the table is constant and the server's
        // port is not part of it.
        request["url"] = server_.base() + "/echo";
        const auto head = fetch(request);
        EXPECT_EQ(head["status"], 200);
        read_body(head["rid"]);
        // The newest entry belongs to this case: requests run one after another, and the server
        // records each before answering it.
        const auto seen = server_.seen().back();
        EXPECT_EQ(seen.method, c.method);
        EXPECT_TRUE(seen.body == c.body) << c.method;
        for (const auto& text : c.in_head) {
            EXPECT_NE(seen.head.find(text), std::string::npos) << text << "\n" << seen.head;
        }
        for (const auto& text : c.not_in_head) {
            EXPECT_EQ(seen.head.find(text), std::string::npos) << text << "\n" << seen.head;
        }
    }
}

// fetch goes through value_of, which fails the test on an error, so a 404 or 503 has to arrive as
// an ordinary response head.
TEST_F(HttpService, StatusesOutsideTwoHundredAreResponsesWithTheirReason) {
    auto head = fetch({{"url", server_.base() + "/missing"}});
    EXPECT_EQ(head["status"], 404);
    EXPECT_EQ(head["statusText"], "Not Found");
    EXPECT_EQ(read_body(head["rid"]).bytes, "nope");
    // A status line without a reason gets the standard one.
    head = fetch({{"url", server_.base() + "/bare-status"}});
    EXPECT_EQ(head["status"], 503);
    EXPECT_EQ(head["statusText"], "Service Unavailable");
}

TEST_F(HttpService, RedirectsAreFollowedOnlyWithinTheScope) {
    auto head = fetch({{"url", server_.base() + "/to-hello"}});
    EXPECT_EQ(head["status"], 200);
    EXPECT_EQ(head["url"], server_.base() + "/hello");
    EXPECT_EQ(read_body(head["rid"]).bytes, "hello");

    // See Other turns a POST into a GET without its body; 307 keeps both.
    head = fetch({{"method", "POST"}, {"url", server_.base() + "/see-other"}, {"body", "data"}});
    // The first line of the /echo answer is the method the server saw after the redirect.
    EXPECT_EQ(read_body(head["rid"]).bytes.substr(0, 4), "GET\n");
    head = fetch({{"method", "POST"}, {"url", server_.base() + "/keep-method"}, {"body", "data"}});
    const auto echoed = read_body(head["rid"]).bytes;
    EXPECT_EQ(echoed.substr(0, 5), "POST\n");
    EXPECT_EQ(echoed.substr(echoed.size() - 4), "data");

    // Six requests have arrived by now, two for each followed redirect. The two refused ones may
    // add only themselves, making eight.
    const auto before = server_.seen().size();
    for (const auto& [path, target] :
         {std::pair<std::string, std::string>{"/out", "http://localhost:" + std::to_string(server_.port()) + "/hello"},
          {"/out-far", "https://www.google-analytics.com/mp/collect"}}) {
        // The opened address is within the scope, so fetch succeeds; the refusal can come only
        // from fetch_send, once the Location is known. The message names the target, not the
        // address that was opened.
        const auto rid = value_of("fetch", {{"url", server_.base() + path}});
        EXPECT_EQ(error_of("fetch_send", {{"rid", rid}}), "url not allowed on the configured scope: " + target);
    }
    // Only the two redirecting requests reached the server, not their targets.
    EXPECT_EQ(server_.seen().size(), before + 2);

    // Every hop stays within the scope here, so only the limit on the number of redirects can end
    // it. The message carries the address being requested.
    const auto rid = value_of("fetch", {{"url", server_.base() + "/loop"}});
    EXPECT_EQ(error_of("fetch_send", {{"rid", rid}}),
              "error sending request for url (" + server_.base() + "/loop): too many redirects");
}

TEST_F(HttpService, AddressesOutsideTheScopeAreRefusedBeforeAnythingIsSent) {
    // All are refused by fetch, before any send. Apart from the first, each differs from the
    // allowed address in one point: the host name, though it means the same machine, the port, a
    // user name before the host, or the scheme.
    for (const std::string& url :
         std::vector<std::string>{"https://www.google-analytics.com/mp/collect?measurement_id=G-X&api_secret=y",
                                  "http://localhost:" + std::to_string(server_.port()) + "/hello",
                                  "http://127.0.0.1:" + std::to_string(server_.port() + 1) + "/hello",
                                  "http://u@127.0.0.1:" + std::to_string(server_.port()) + "/hello",
                                  "https://127.0.0.1:" + std::to_string(server_.port()) + "/hello"}) {
        EXPECT_EQ(error_of("fetch", {{"method", "POST"}, {"url", url}, {"body", "{}"}}),
                  "url not allowed on the configured scope: " + url);
    }
    EXPECT_TRUE(server_.seen().empty());
}

TEST_F(HttpService, BadArgumentsAreRejectedClearly) {
    const auto url = server_.base() + "/hello";
    // Each entry pairs arguments with the exact message expected. The header cases show that a
    // line break in a value is refused, since it would start a header of its own, and that
    // forbidden names are matched whatever their case.
    const std::vector<std::pair<json, std::string>> opens{
        {json::array({url}), "invalid arguments for http|fetch: expected an object"},
        {json::object(), "invalid arguments for http|fetch: url must be text"},
        {{{"url", 5}}, "invalid arguments for http|fetch: url must be text"},
        {{{"url", url}, {"method", "GE T"}}, "invalid arguments for http|fetch: method must be an HTTP method name"},
        {{{"url", url}, {"method", ""}}, "invalid arguments for http|fetch: method must be an HTTP method name"},
        {{{"url", url}, {"headers", json::array({json::array({"X-A"})})}},
         "invalid arguments for http|fetch: headers must be a list of [name, value]"},
        {{{"url", url}, {"headers", pairs({{"X-A", "b\r\nHost: evil"}})}}, "invalid header: X-A"},
        {{{"url", url}, {"headers", pairs({{"X A", "b"}})}}, "invalid header: X A"},
        {{{"url", url}, {"headers", pairs({{"host", "evil.com"}})}}, "header not allowed: host"},
        {{{"url", url}, {"headers", pairs({{"Content-Length", "3"}})}}, "header not allowed: Content-Length"},
        {{{"url", url}, {"body", "x"}}, "a GET request cannot have a body"},
        {{{"url", url}, {"method", "HEAD"}, {"body", "x"}}, "a HEAD request cannot have a body"},
        {{{"url", url}, {"method", "POST"}, {"body", {{"base64", "not base64!"}}}},
         "invalid arguments for http|fetch: body.base64 is not base64"},
        {{{"url", url}, {"method", "POST"}, {"body", 12}},
         "invalid arguments for http|fetch: body must be a text or {\"base64\": text}"},
    };
    for (const auto& [args, error] : opens) EXPECT_EQ(error_of("fetch", args), error) << args.dump();

    EXPECT_EQ(error_of("fetch_send", {{"rid", 4242}}), "http request 4242 not found");
    // A number written as text is not converted; it counts as a malformed argument and not as an
    // unknown request.
    EXPECT_EQ(error_of("fetch_send", {{"rid", "1"}}),
              "invalid arguments for http|fetch_send: rid must be a request id");
    EXPECT_EQ(error_of("fetch_read_body", {{"rid", 4242}, {"streamChannel", {{"__channel", 1}}}}),
              "http request 4242 not found");

    // Walks one request through its stages: before the send there is no response to read, and
    // after it a second send is refused. The read with a malformed channel must leave the response
    // intact, as the proper read that follows still gets the whole body.
    const auto rid = value_of("fetch", {{"url", url}});
    EXPECT_EQ(error_of("fetch_read_body", {{"rid", rid}, {"streamChannel", {{"__channel", 1}}}}),
              "http request " + rid.dump() + " has no response yet");
    const auto head = value_of("fetch_send", {{"rid", rid}});
    EXPECT_EQ(error_of("fetch_send", {{"rid", rid}}), "http request " + rid.dump() + " was already sent");
    EXPECT_EQ(error_of("fetch_read_body", {{"rid", rid}, {"streamChannel", 3}}),
              "invalid arguments for http|fetch_read_body: streamChannel must be a channel");
    EXPECT_EQ(read_body(head["rid"]).bytes, "hello");
    // The one valid send is all the server saw, so none of the refused calls reached the network.
    EXPECT_TRUE(server_.seen().size() == 1);
}

TEST_F(HttpService, ANetworkFailureRejectsTheSendWithTheCause) {
    // A port nobody listens on, inside the scope.
    const int spare = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(spare, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    getsockname(spare, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/x";

    moravel::manifest::Scope scope;
    scope.allow.push_back({{"url", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/*"}});
    // Called directly because invoke would pass the scope of server_, which does not include this
    // port.
    auto answer = moravel::testing::call_service(*service_, "fetch", {{"url", url}}, scope);
    ASSERT_TRUE(answer->wait());
    // An ASSERT, because the rid is taken out of the answer just below.
    ASSERT_TRUE(answer->value);
    const auto error = error_of("fetch_send", {{"rid", *answer->json()}});
    close(spare);
    // Only the beginning is compared; what follows the colon describes the cause and may vary in
    // wording.
    EXPECT_TRUE(error.starts_with("error sending request for url (" + url + "): ")) << error;
    // error_of sends with the scope of server_, which does not cover this port. The failure must
    // still be one of the network, so the scope given when the request was opened is what counts.
    EXPECT_EQ(error.find("not allowed"), std::string::npos);
}

TEST_F(HttpService, CancelEndsAWaitingSendOrABodyMidStream) {
    // No head yet: the send rejects.
    auto rid = value_of("fetch", {{"url", server_.base() + "/stall-head"}});
    auto send = invoke("fetch_send", {{"rid", rid}});
    // Still unanswered after 200 ms, which shows that the cancel below meets a pending send and
    // not a finished one.
    EXPECT_FALSE(send->wait(200ms));
    EXPECT_EQ(value_of("fetch_cancel", {{"rid", rid}}), json());
    ASSERT_TRUE(send->wait());
    EXPECT_EQ(send->error, "request cancelled");
    EXPECT_TRUE(server_.wait_for_hang_up(kPatience)) << "the connection stayed open";

    // Half a body: the channel's last event is the cancellation.
    rid = value_of("fetch", {{"url", server_.base() + "/stall-body"}});
    const auto head = value_of("fetch_send", {{"rid", rid}});
    EXPECT_EQ(head["status"], 200);
    const auto channel = next_channel_++;
    EXPECT_EQ(value_of("fetch_read_body", {{"rid", rid}, {"streamChannel", {{"__channel", channel}}}}), json());
    // Waits for the first chunk before cancelling; otherwise the cancel could come before any data
    // and the stream would not be cut in the middle.
    ASSERT_TRUE(shell_.wait_for_events(channel, 1));
    EXPECT_EQ(value_of("fetch_cancel", {{"rid", rid}}), json());
    // The events are read only when the shell has gone idle, so a late extra event would be
    // noticed by the count of two.
    EXPECT_TRUE(shell_.wait_idle(kPatience));
    const auto events = shell_.events(channel);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(decode(events[0]["chunk"]), "first");
    EXPECT_EQ(events[1], (json{{"error", "request cancelled"}}));

    // Cancelling what has ended, or never was, is harmless; an opened but
    // unsent request is dropped.
    EXPECT_EQ(value_of("fetch_cancel", {{"rid", rid}}), json());
    EXPECT_EQ(value_of("fetch_cancel", {{"rid", 777}}), json());
    rid = value_of("fetch", {{"url", server_.base() + "/hello"}});
    EXPECT_EQ(value_of("fetch_cancel", {{"rid", rid}}), json());
    EXPECT_EQ(error_of("fetch_send", {{"rid", rid}}), "http request " + rid.dump() + " not found");
}

// Leaves two transfers open at different stages, one still without a head and one with its body
// unread, and expects shutdown to end both.
TEST_F(HttpService, ShutdownStopsRequestsInFlight) {
    const auto rid = value_of("fetch", {{"url", server_.base() + "/stall-head"}});
    const auto send = invoke("fetch_send", {{"rid", rid}});
    const auto body_rid = value_of("fetch", {{"url", server_.base() + "/stall-body"}});
    value_of("fetch_send", {{"rid", body_rid}});
    EXPECT_FALSE(send->wait(200ms));

    service_->shutdown();
    // Both transfers end on their own, well before any time-out of theirs.
    EXPECT_TRUE(shell_.wait_idle(kPatience));
    EXPECT_TRUE(server_.wait_for_hang_up(kPatience));
    // After shutdown new requests are turned away too, with the same error a cancelled one gets.
    EXPECT_EQ(error_of("fetch", {{"url", server_.base() + "/hello"}}), "request cancelled");
}

TEST_F(HttpService, RequestsLeftAloneAreReleasedAndTransfersNeverTakeTheSharedWorkers) {
    // The fixture's service is stopped before it is replaced, and the new one needs a setup call
    // of its own. The one-second limits keep the waits below short.
    service_->shutdown();
    service_ = moravel::services::make_http_service({1s, 1s, 64});
    service_->setup(shell_);

    // Three requests are abandoned at different stages: opened but not sent, sent with a body that
    // stalls, and sent with a short body that nobody reads.
    const auto unsent = value_of("fetch", {{"url", server_.base() + "/hello"}});
    const auto stalled = value_of("fetch", {{"url", server_.base() + "/stall-body"}});
    EXPECT_EQ(value_of("fetch_send", {{"rid", stalled}})["status"], 200);
    const auto unread = value_of("fetch", {{"url", server_.base() + "/hello"}});
    EXPECT_EQ(value_of("fetch_send", {{"rid", unread}})["status"], 200);
    // The count must stay at zero even with transfers open, so they run without the shell's
    // background workers.
    EXPECT_EQ(shell_.background_calls(), 0);

    // The transfer whose body nobody asks for ends by itself, with no call
    // from the page, and hangs up on the server.
    EXPECT_TRUE(server_.wait_for_hang_up(kPatience)) << "the unread response still holds its connection";
    // Goes just past the one-second limits, counted from after the hang-up, so that all three
    // requests have had time to be released.
    std::this_thread::sleep_for(1100ms);
    for (const auto& rid : {unsent, stalled, unread}) {
        const auto channel = next_channel_++;
        EXPECT_EQ(error_of("fetch_read_body", {{"rid", rid}, {"streamChannel", {{"__channel", channel}}}}),
                  "http request " + rid.dump() + " not found");
        // A refused read reports through its answer alone and puts nothing on the channel.
        EXPECT_EQ(shell_.events(channel), std::vector<json>());
    }
    EXPECT_EQ(error_of("fetch_send", {{"rid", unsent}}), "http request " + unsent.dump() + " not found");

    // Requests opened and never sent are bounded in number meanwhile.
    service_->shutdown();
    // The long limits rule out a release by time, so only the bound of 3 unsent requests is at
    // work in what follows.
    service_ = moravel::services::make_http_service({60s, 60s, 3});
    service_->setup(shell_);
    std::vector<json> opened;
    for (int i = 0; i < 3; ++i) opened.push_back(value_of("fetch", {{"url", server_.base() + "/hello"}}));
    EXPECT_EQ(error_of("fetch", {{"url", server_.base() + "/hello"}}),
              "too many http requests opened and not sent (3)");
    // Cancelling one of the three frees its place, and the next fetch is accepted again.
    value_of("fetch_cancel", {{"rid", opened[0]}});
    const auto again = value_of("fetch", {{"url", server_.base() + "/hello"}});
    EXPECT_EQ(value_of("fetch_send", {{"rid", again}})["status"], 200);
    EXPECT_EQ(read_body(again).bytes, "hello");
    EXPECT_EQ(shell_.background_calls(), 0);
}

TEST_F(HttpService, ABodyPastTheLimitIsNotReadFurtherAndEndsWithAClearError) {
    const std::string too_large = " is larger than 4 MiB; it was not read";
    // Declared too long: the send fails before any of the body is read.
    auto rid = value_of("fetch", {{"url", server_.base() + "/declared-huge"}});
    EXPECT_EQ(error_of("fetch_send", {{"rid", rid}}),
              "the response from " + server_.base() + "/declared-huge" + too_large);
    auto sent = server_.wait_for_flood_end(kPatience);
    ASSERT_TRUE(sent) << "the server was not hung up on";
    // A loose bound, since socket buffers take in more than the client reads. It is still far
    // below the 1 GiB that a client reading to the end would receive.
    EXPECT_LT(*sent, std::size_t(64) << 20);

    // Of no declared length: what comes up to the limit reaches the page, then the error.
    rid = value_of("fetch", {{"url", server_.base() + "/endless"}});
    const auto head = value_of("fetch_send", {{"rid", rid}});
    EXPECT_EQ(head["status"], 200);
    const auto body = read_body(rid);
    EXPECT_EQ(body.last, (json{{"error", "the response from " + server_.base() + "/endless" + too_large}}));
    // The limit is 4,194,304 bytes. The exact amount delivered is left open, as it depends on how
    // the data was divided on arrival.
    EXPECT_LE(body.bytes.size(), std::size_t(4) << 20);
    // Only the filler character may appear; a length line or line ending from the chunked framing
    // in the page's data would show up here.
    EXPECT_EQ(body.bytes, std::string(body.bytes.size(), 'x'));
    sent = server_.wait_for_flood_end(kPatience);
    ASSERT_TRUE(sent) << "the server was not hung up on";
    EXPECT_LT(*sent, std::size_t(64) << 20);
}

TEST_F(HttpService, ABodyOfExactlyTheLimitIsReadWhole) {
    const auto size = big_body().size();
    // The body has 1,572,871 bytes. A limit of just that must let it through, and one of 1,572,870
    // must refuse it, which pins the comparison down to a single byte.
    for (const auto& [limit, whole] : {std::pair{size, true}, std::pair{size - 1, false}}) {
        service_->shutdown();
        moravel::services::HttpLimits limits;
        limits.max_body_bytes = limit;
        service_ = moravel::services::make_http_service(limits);
        service_->setup(shell_);
        const auto rid = value_of("fetch", {{"url", server_.base() + "/big"}});
        if (whole) {
            value_of("fetch_send", {{"rid", rid}});
            const auto body = read_body(rid);
            EXPECT_EQ(body.last, (json{{"end", true}}));
            EXPECT_TRUE(body.bytes == big_body());
        } else {
            // The server declares the length, so the refusal comes with the send already. This
            // limit is no whole number of MiB, and the message gives it in bytes.
            EXPECT_EQ(error_of("fetch_send", {{"rid", rid}}), "the response from " + server_.base() +
                                                                  "/big is larger than " + std::to_string(limit) +
                                                                  " bytes; it was not read");
        }
    }
}
