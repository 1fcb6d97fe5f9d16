/*
 * Carries out the page's HTTP requests with libcurl: the page opens a request and gets its id,
 * sends it, reads the body over a channel, and may cancel in between. Sending starts a detached
 * thread whose Transfer makes one Hop after another, checking each redirect against the scope
 * captured at opening. The final head answers the send call; body bytes wait in the Request until
 * a reader names its channel, then go straight there. Service and thread meet in the Request,
 * under its mutex, and in the shared Registry. setup() must run before any request, and shutdown()
 * stops the transfers.
 */
#include "services/http_service.h"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "manifest/manifest.h"
#include "manifest/permissions.h"
#include "services/call_args.h"
#include "services/http_scope.h"
#include "text.h"

namespace moravel::services {
namespace {

constexpr long kConnectTimeoutMs = 30'000;
// Both timeouts are set on an easy handle, and every hop gets a new one, so they start again at
// each redirect.
constexpr long kTotalTimeoutMs = 120'000;
// Five redirects mean at most six requests: the first one and five that follow.
constexpr int kMaxRedirects = 5;
// Body bytes kept while the page has not asked for them yet; past this the
// transfer pauses until it does.
constexpr std::size_t kUnreadBodyLimit = std::size_t{256} << 10;
constexpr const char* kCancelled = "request cancelled";
// How long shutdown waits for transfers to notice that they are stopped.
constexpr auto kShutdownWait = std::chrono::seconds(5);

using Clock = std::chrono::steady_clock;

// Empty unless the test build has routed the service to a server of its own.
struct TestRoute {
    std::string connect_to;  // libcurl's "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT"
    std::string ca_file;
};

// A function-local static without a lock. Transfer threads read it in run_hop(), so it has to be
// set before the first request is sent.
TestRoute& test_route() {
    static TestRoute route;
    return route;
}

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// --- Small helpers -----------------------------------------------------------

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Packs three bytes into 24 bits and writes them as four 6-bit digits. A rest of one or two bytes
// is filled up with zero bits and marked with "=". For example "Ma" gives n = 0x4D6100, the digits
// 19, 22 and 4, and so "TWE=".
std::string base64_encode(std::string_view bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The cast to an unsigned byte comes first; a plain char of 0x80 or more could be negative
        // and would set all the higher bits.
        const auto n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) |
                       (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) | std::uint8_t(bytes[i + 2]);
        out += kBase64Alphabet[n >> 18];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += kBase64Alphabet[(n >> 6) & 63];
        out += kBase64Alphabet[n & 63];
    }
    if (const auto rest = bytes.size() - i; rest > 0) {
        std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
        if (rest == 2) n |= std::uint32_t(std::uint8_t(bytes[i + 1])) << 8;
        out += kBase64Alphabet[n >> 18];
        out += kBase64Alphabet[(n >> 12) & 63];
        out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The reverse of base64_encode(), strict about form: the length must be a multiple of four, white
// space is refused, and "=" may stand only at the very end. Empty text gives an empty string, not
// std::nullopt.
std::optional<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    auto value = [](char c) -> int {
        if (c >= 'A' && c <= 'Z') return c - 'A';
        if (c >= 'a' && c <= 'z') return c - 'a' + 26;
        if (c >= '0' && c <= '9') return c - '0' + 52;
        if (c == '+') return 62;
        if (c == '/') return 63;
        return -1;
    };
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Counts the "=" in the last group only. In an earlier group the padding stays 0, so an
        // "=" there reaches value() and fails as an unknown character.
        const int pad = last ? (text[i + 3] == '=') + (text[i + 2] == '=') : 0;
        // Catches a last group like "ab=c", where the third character is "=" but the fourth is
        // not.
        if (pad == 1 && text[i + 2] == '=') return std::nullopt;
        std::uint32_t n = 0;
        for (int k = 0; k < 4; ++k) {
            // Padded places count as zero bits. "TWE=" has pad 1, so the digits are 19, 22, 4 and
            // 0, and the two bytes written below are "Ma".
            const int v = k >= 4 - pad ? 0 : value(text[i + k]);
            if (v < 0) return std::nullopt;
            n = (n << 6) | std::uint32_t(v);
        }
        out += char(n >> 16);
        if (pad < 2) out += char((n >> 8) & 0xff);
        if (pad < 1) out += char(n & 0xff);
    }
    return out;
}

// Used for method and header names, which go into the request as they are: a space, colon, line
// break or non-ASCII byte fails the check, and so does empty text.
bool is_token(std::string_view text) {
    if (text.empty()) return false;
    for (unsigned char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                        std::string_view("!#$%&'*+-.^_`|~").find(char(c)) != std::string_view::npos;
        if (!ok) return false;
    }
    return true;
}

// Tells run_hop() whether the page set a header itself, so that a default does not override it. A
// header with an empty value counts as present.
bool has_header(const HeaderList& headers, std::string_view name) {
    for (const auto& [n, v] : headers) {
        if (equals_ignoring_case(n, name)) return true;
    }
    return false;
}

// Returns a view into the caller's text, so the text must outlive it. Line breaks are cut only at
// the end, where libcurl leaves them on header lines.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The reason text for a status line that carries none (HTTP/2 and later).
std::string standard_reason(long status) {
    // Built once, at the first call, and only read afterwards, so transfer threads can share it.
    static const std::map<long, const char*> reasons{{200, "OK"},
                                                     {201, "Created"},
                                                     {202, "Accepted"},
                                                     {203, "Non-Authoritative Information"},
                                                     {204, "No Content"},
                                                     {205, "Reset Content"},
                                                     {206, "Partial Content"},
                                                     {300, "Multiple Choices"},
                                                     {301, "Moved Permanently"},
                                                     {302, "Found"},
                                                     {303, "See Other"},
                                                     {304, "Not Modified"},
                                                     {307, "Temporary Redirect"},
                                                     {308, "Permanent Redirect"},
                                                     {400, "Bad Request"},
                                                     {401, "Unauthorized"},
                                                     {402, "Payment Required"},
                                                     {403, "Forbidden"},
                                                     {404, "Not Found"},
                                                     {405, "Method Not Allowed"},
                                                     {406, "Not Acceptable"},
                                                     {408, "Request Timeout"},
                                                     {409, "Conflict"},
                                                     {410, "Gone"},
                                                     {411, "Length Required"},
                                                     {412, "Precondition Failed"},
                                                     {413, "Payload Too Large"},
                                                     {414, "URI Too Long"},
                                                     {415, "Unsupported Media Type"},
                                                     {416, "Range Not Satisfiable"},
                                                     {418, "I'm a teapot"},
                                                     {422, "Unprocessable Entity"},
                                                     {425, "Too Early"},
                                                     {426, "Upgrade Required"},
                                                     {429, "Too Many Requests"},
                                                     {431, "Request Header Fields Too Large"},
                                                     {451, "Unavailable For Legal Reasons"},
                                                     {500, "Internal Server Error"},
                                                     {501, "Not Implemented"},
                                                     {502, "Bad Gateway"},
                                                     {503, "Service Unavailable"},
                                                     {504, "Gateway Timeout"},
                                                     {505, "HTTP Version Not Supported"}};
    const auto it = reasons.find(status);
    // An unlisted status gives an empty reason, which the page then receives as statusText.
    return it == reasons.end() ? std::string() : it->second;
}

// A Location header resolved against the address it came from.
std::string resolve_location(const std::string& base, const std::string& location) {
    // Setting a second URL on a handle that already has one makes libcurl resolve it as relative
    // to the first. With a base path of "/x/y", the location "../z" becomes "/z". If anything here
    // fails, the location is returned as it came, and run() still puts that text through
    // admit_url().
    CURLU* url = curl_url();
    std::string result = location;
    if (url != nullptr && curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK) {
            result = text;
            curl_free(text);
        }
    }
    curl_url_cleanup(url);
    return result;
}

// --- Requests ----------------------------------------------------------------

struct Request {
    // Stays 0 until open() registers the request; real ids start at 1.
    std::uint64_t id = 0;
    std::string method;
    std::string url;  // as admitted by the scope
    HeaderList headers;
    std::optional<std::string> body;
    manifest::Scope scope;  // every redirect hop is checked against it

    // The fields above are filled in by open() before the transfer thread exists and do not change
    // afterwards, so the thread reads them without this lock.
    std::mutex mutex;
    // Guarded by mutex:
    bool sent = false;
    // Wherever this is set, finished is set with it, so the transfer stops and says nothing more
    // to the page.
    bool cancelled = false;
    // Set just before the page gets the head. From then on an ending is reported through the
    // channel and no longer through send_reply.
    bool head_answered = false;
    bool finished = false;  // nothing more goes to the page
    // The answer owed to the page's send call. Whoever gives it swaps it out under the mutex
    // first, so the head, a failure and a cancel cannot each answer the same call.
    std::optional<shell::Responder> send_reply;
    // Empty until read_body() is called. It decides where on_body() puts each chunk: into unread,
    // or out to the page.
    std::optional<std::uint64_t> channel;
    std::string unread;  // body received before a reader came
    // Set by on_body() when unread is full; libcurl then holds the transfer until run_hop() lets
    // it go on.
    bool paused = false;
    // The reader's wish to go on. Only the transfer's own thread may touch its easy handle, so
    // read_body() sets this flag and run_hop() acts on it.
    bool resume = false;
    // Kept for a reader that comes after the transfer has ended; read_body() turns it into the
    // closing event.
    std::optional<std::string> outcome;  // the transfer ended: empty, or the error
    // Null before the transfer starts and again before the handle is destroyed. It is read and
    // used under the mutex, so a wakeup cannot reach a handle that is already gone.
    CURLM* multi = nullptr;              // to wake the transfer's loop
    Clock::time_point opened_at = Clock::now();
    // Has a meaning only once head_answered is true.
    Clock::time_point head_at;
};

// Lock order: a request's mutex may be held while taking the registry's,
// never the other way round.
struct Registry {
    // Set in setup(); transfers emit their channel events through it.
    shell::ShellContext* context = nullptr;
    services::HttpLimits limits;
    std::mutex mutex;
    std::map<std::uint64_t, std::shared_ptr<Request>> requests;
    // Counts up and is never set back, so an id is not reused after its request is gone.
    std::uint64_t last_id = 0;
    // Set by shutdown(), after which open() refuses new requests.
    bool closed = false;
    // Transfer threads still running.
    int transfers = 0;
    // Notified when a transfer thread ends; shutdown() waits on it for the count to reach zero.
    std::condition_variable transfers_changed;

    // The caller gets a share of its own, so the request stays alive even if another thread
    // removes it right afterwards.
    std::shared_ptr<Request> find(std::uint64_t id) {
        std::lock_guard lock(mutex);
        const auto it = requests.find(id);
        return it == requests.end() ? nullptr : it->second;
    }
    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex);
        requests.erase(id);
    }
    // Returns a copy so that callers can lock each request after this mutex is released, as the
    // lock order demands.
    std::vector<std::shared_ptr<Request>> all() {
        std::lock_guard lock(mutex);
        std::vector<std::shared_ptr<Request>> list;
        for (const auto& [id, request] : requests) list.push_back(request);
        return list;
    }
};

// Whether the page has left a request alone for too long: never sent, or a
// response whose body nobody asked for. The request's mutex is held.
bool abandoned(const Request& request, const services::HttpLimits& limits, Clock::time_point now) {
    // The order of the tests matters: an unsent request is timed from its opening, a sent one only
    // from its head. A request still waiting for its head is not abandoned, since libcurl's own
    // timeouts limit that phase.
    if (request.finished) return false;
    if (!request.sent) return now - request.opened_at > limits.unsent_lifetime;
    return request.head_answered && !request.channel && now - request.head_at > limits.unread_lifetime;
}

// Stops a request without telling the page; its rid becomes unknown. The
// request's mutex is held.
void drop(Registry& registry, Request& request) {
    // No reply is left hanging: an unsent request has none yet, and one whose head was answered
    // has already used it. The caller must hold its own share of the request, because remove() may
    // release the last other one while its mutex is locked.
    request.cancelled = request.finished = true;
    // Swapping with a temporary gives the memory back at once; clear() could keep the capacity.
    std::string().swap(request.unread);
    registry.remove(request.id);
    if (request.multi != nullptr) curl_multi_wakeup(request.multi);
}

// Whole multiples of 1048576 bytes are shown in MiB: 2097152 becomes "2 MiB", while 1500 becomes
// "1500 bytes".
std::string body_too_large(const std::string& url, std::size_t limit) {
    constexpr std::size_t kMiB = std::size_t{1} << 20;
    const std::string size =
        limit % kMiB == 0 ? std::to_string(limit / kMiB) + " MiB" : std::to_string(limit) + " bytes";
    return "the response from " + url + " is larger than " + size + "; it was not read";
}

// The last event on a channel. An empty outcome stands for success, so each failure needs a text
// that is not empty.
nlohmann::json end_event(const std::string& outcome) {
    if (outcome.empty()) return {{"end", true}};
    return {{"error", outcome}};
}

// One transfer of a request, hop by hop, on a worker thread.
class Transfer {
public:
    // Takes shares of both objects, so they last as long as the detached thread needs them, even
    // after the service is gone.
    Transfer(std::shared_ptr<Registry> registry, std::shared_ptr<Request> request)
        : registry_(std::move(registry)), request_(std::move(request)) {}

    void run();

private:
    // The state of one request on the wire. Each redirect starts with a fresh one, so headers,
    // status and byte count do not carry over, and libcurl hands it back to the callbacks as their
    // user pointer.
    struct Hop {
        Transfer* transfer = nullptr;
        CURL* easy = nullptr;
        std::string url;
        std::string reason;
        HeaderList headers;
        std::optional<std::string> location;
        std::optional<std::string> redirect;  // the next hop's address
        long status = 0;
        // Set once a head has been accepted as the answer for the page; interim, redirecting and
        // oversized responses leave it false.
        bool head_done = false;
        // Counts the bytes passed on or stored. A chunk refused by a pause is not counted.
        std::size_t body_bytes = 0;
        bool too_large = false;  // the body passed the limit and was not read on
    };

    // Both callbacks are static because libcurl calls plain functions. Returning less than the
    // given length makes it end the transfer with an error, which is how they stop one on purpose.
    static size_t on_header(char* buffer, size_t size, size_t count, void* user);
    static size_t on_body(char* data, size_t size, size_t count, void* user);
    // Runs one hop until it ends, is cancelled or turns out to redirect.
    CURLcode run_hop(Hop& hop, const std::string& method, const std::optional<std::string>& body,
                     const HeaderList& headers, char* error_text);
    void answer_head(Hop& hop);
    // Reports how the transfer ended; an empty text means success.
    void finish(std::string outcome);
    // Takes the request's mutex, which is not recursive, so it must not be called while that mutex
    // is held.
    bool cancelled() {
        std::lock_guard lock(request_->mutex);
        return request_->cancelled;
    }

    std::shared_ptr<Registry> registry_;
    std::shared_ptr<Request> request_;
    CURLM* multi_ = nullptr;
};

// libcurl calls this once for each header line, including the status line and the blank line at
// the end. Headers are collected until that blank line, where the head is judged: ignored,
// followed as a redirect, refused for its size, or given to the page.
size_t Transfer::on_header(char* buffer, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const size_t length = size * count;
    if (hop.transfer->cancelled()) return 0;
    if (hop.head_done) return length;  // trailers
    std::string_view line = trim(std::string_view(buffer, length));
    if (line.starts_with("HTTP/")) {
        // A new head: an interim 1xx one may come before the real one.
        hop.headers.clear();
        // A Location from an interim head must not turn the final response into a redirect.
        hop.location.reset();
        // The reason starts after the second space: "HTTP/1.1 404 Not Found" gives "Not Found". A
        // trimmed "HTTP/2 200" has no second space, so the reason stays empty and answer_head()
        // fills it in.
        const auto code_start = line.find(' ');
        const auto reason_start =
            code_start == std::string_view::npos ? std::string_view::npos : line.find(' ', code_start + 1);
        hop.reason = reason_start == std::string_view::npos ? "" : std::string(trim(line.substr(reason_start)));
        return length;
    }
    if (!line.empty()) {
        // A line that starts with a blank continues the previous header's value and is joined to
        // it by one space. The raw buffer is tested because trim() has already cut the blank from
        // line.
        if ((buffer[0] == ' ' || buffer[0] == '\t') && !hop.headers.empty()) {
            auto& value = hop.headers.back().second;
            value += value.empty() ? "" : " ";
            value += line;
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            hop.headers.emplace_back(std::string(line.substr(0, colon)), std::string(trim(line.substr(colon + 1))));
            // If several Location headers come, the last one counts.
            if (equals_ignoring_case(hop.headers.back().first, "location")) hop.location = hop.headers.back().second;
        }
        return length;
    }
    // The blank line ends a head.
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &hop.status);
    // After an interim head the real one follows, and its status line clears what was collected.
    if (hop.status < 200) return length;
    // Other 3xx codes, such as 300 and 304, go to the page like any response, and so does a
    // redirect without a Location.
    const bool redirect =
        hop.status == 301 || hop.status == 302 || hop.status == 303 || hop.status == 307 || hop.status == 308;
    if (redirect && hop.location) {
        // Never read a redirect's body: stop here and decide on the next hop.
        hop.redirect = resolve_location(hop.url, *hop.location);
        // libcurl reports this stop as an error, so run() has to look at hop.redirect before it
        // looks at the result.
        return 0;
    }
    // A body declared longer than the limit is not read at all. With a
    // content coding the declared length is not what would be read.
    curl_off_t declared = -1;
    const bool coded = std::any_of(hop.headers.begin(), hop.headers.end(), [](const auto& header) {
        return equals_ignoring_case(header.first, "content-encoding") &&
               !equals_ignoring_case(header.second, "identity");
    });
    // libcurl gives -1 when no length was declared. The test for a positive value comes before the
    // cast, which would turn -1 into a huge number; such a body is limited by on_body() as it
    // arrives.
    if (!coded && curl_easy_getinfo(hop.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &declared) == CURLE_OK &&
        declared > 0 && static_cast<std::uint64_t>(declared) > hop.transfer->registry_->limits.max_body_bytes) {
        // The page has not had the head yet, so finish() will reject the send call with the size
        // message.
        hop.too_large = true;
        return 0;
    }
    // Must be set before body bytes arrive, because on_body() throws away whatever comes without
    // it.
    hop.head_done = true;
    hop.transfer->answer_head(hop);
    return length;
}

// Receives the body in chunks and either emits them, stores them for a later reader, or pauses the
// transfer when the store is full.
size_t Transfer::on_body(char* data, size_t size, size_t count, void* user) {
    auto& hop = *static_cast<Hop*>(user);
    const size_t length = size * count;
    if (!hop.head_done) return length;
    // Memory stays bounded whatever the server sends: past the limit nothing
    // more is read.
    if (hop.body_bytes + length > hop.transfer->registry_->limits.max_body_bytes) {
        // Here the page already has the head, so the error reaches it through the channel, at once
        // or when a reader comes.
        hop.too_large = true;
        return 0;
    }
    Request& request = *hop.transfer->request_;
    std::lock_guard lock(request.mutex);
    // Covers a cancel that arrives between two chunks: nothing may follow the closing event.
    if (request.cancelled || request.finished) return 0;
    if (request.channel) {
        // Emitted under the lock, so chunks keep their order against the
        // unread bytes that a reader flushes when it comes.
        hop.transfer->registry_->context->emit_channel_event(
            *request.channel, {{"chunk", base64_encode(std::string_view(data, length))}});
        // Counted for a direct reader too, so the size limit covers the whole body, however it is
        // split between store and channel.
        hop.body_bytes += length;
        return length;
    }
    if (request.unread.size() + length > kUnreadBodyLimit) {
        // The store holds 262144 bytes. With 250000 already there, a chunk of 16384 would make
        // 266384, so the transfer pauses. libcurl delivers the same chunk again after the pause,
        // so it is neither stored nor counted here.
        request.paused = true;
        return CURL_WRITEFUNC_PAUSE;
    }
    request.unread.append(data, length);
    hop.body_bytes += length;
    return length;
}

// Builds the response object first, without the lock, then records that the head is out and
// answers the send call.
void Transfer::answer_head(Hop& hop) {
    nlohmann::json headers = nlohmann::json::array();
    for (const auto& [name, value] : hop.headers) headers.push_back({name, value});
    const nlohmann::json head{{"status", hop.status},
                              {"statusText", hop.reason.empty() ? standard_reason(hop.status) : hop.reason},
                              {"url", hop.url},
                              {"headers", std::move(headers)},
                              {"rid", request_->id}};
    std::optional<shell::Responder> reply;
    {
        std::lock_guard lock(request_->mutex);
        // Set before the page gets its answer, so a read_body() call made in reply to it finds the
        // head answered.
        request_->head_answered = true;
        request_->head_at = Clock::now();
        reply.swap(request_->send_reply);
    }
    // Resolved after the mutex is released. The reply is empty if a cancel took it first, and then
    // the page hears nothing more.
    if (reply) reply->resolve(head);
}

// Reports the end in one of three ways: it rejects the send call if no head went out, closes the
// channel if a reader is there, or stores the outcome for a reader still to come. After a cancel
// or a drop it does nothing.
void Transfer::finish(std::string outcome) {
    std::optional<shell::Responder> reply;
    {
        std::lock_guard lock(request_->mutex);
        if (request_->cancelled || request_->finished) return;
        if (!request_->head_answered) {
            reply.swap(request_->send_reply);
            request_->finished = true;
            // The request mutex is held while remove() takes the registry's, which is the
            // permitted order.
            registry_->remove(request_->id);
        } else {
            // Without a reader the request stays registered, so that read_body() can still deliver
            // the stored bytes and this outcome. If nobody comes, release_abandoned() drops it
            // during a later call.
            request_->outcome = outcome;
            if (request_->channel) {
                // Gone before the page hears of the end.
                request_->finished = true;
                registry_->remove(request_->id);
                registry_->context->emit_channel_event(*request_->channel, end_event(outcome));
            }
        }
    }
    if (reply) reply->reject(outcome.empty() ? "the server sent no response" : std::move(outcome));
}

// Sets up an easy handle for one address, drives it on this thread until it ends or the request is
// cancelled, and frees what it made. The verdict on the response is left in hop; the returned code
// alone does not tell a redirect from a failure.
CURLcode Transfer::run_hop(Hop& hop, const std::string& method, const std::optional<std::string>& body,
                           const HeaderList& headers, char* error_text) {
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return CURLE_OUT_OF_MEMORY;
    hop.easy = easy;

    curl_slist* list = nullptr;
    for (const auto& [name, value] : headers) {
        // "Name;" is how libcurl sends a header with an empty value.
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        // libcurl copies the line, so the temporary string may go; the list itself must last until
        // the transfer is over.
        list = curl_slist_append(list, line.c_str());
    }
    // libcurl would call any body a form; only the page's own type is sent.
    const bool sends_body = method != "GET" && method != "HEAD";
    // A name with nothing after the colon tells libcurl to leave out the header it would add
    // itself.
    if (sends_body && !has_header(headers, "content-type")) list = curl_slist_append(list, "Content-Type:");
    // Leaves out "Expect: 100-continue", with which libcurl could hold back a larger body while it
    // waits for the server's consent.
    if (!has_header(headers, "expect")) list = curl_slist_append(list, "Expect:");

    curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    // libcurl must not follow redirects on its own, or the next address would be fetched without
    // passing admit_url().
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Keeps libcurl from using signals for its timeouts, which does not go together with several
    // threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, kTotalTimeoutMs);
    curl_easy_setopt(easy, CURLOPT_ACCEPT_ENCODING, "");
    // Behind a proxy tunnel, the proxy's reply to CONNECT would otherwise reach on_header() and be
    // taken for the server's head.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    // The buffer belongs to run() and outlives the handle; libcurl writes into it while the
    // transfer runs.
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_text);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    curl_slist* connect_to = nullptr;
    if (const auto& route = test_route(); !route.connect_to.empty()) {
        connect_to = curl_slist_append(nullptr, route.connect_to.c_str());
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, connect_to);
        curl_easy_setopt(easy, CURLOPT_CAINFO, route.ca_file.c_str());
        // With no certificate directory set, the authorities come from the test's own file.
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
    }
    if (!has_header(headers, "user-agent")) {
        static const std::string agent = std::string("moravel-http/") + manifest::kVersion;
        curl_easy_setopt(easy, CURLOPT_USERAGENT, agent.c_str());
    }
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop);
    if (method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else if (method == "HEAD") {
        // Tells libcurl that no body follows; with only the method's name changed it would wait
        // for one.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else {
        // Methods other than GET and HEAD always send a body, maybe empty.
        static const std::string empty;
        const std::string& data = body ? *body : empty;
        // The size is given explicitly because the data may contain NUL characters, which would
        // end it early if libcurl measured it.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(data.size()));
        // libcurl keeps this pointer and does not copy the data. The bytes belong to run()'s body
        // or to the static string, and both outlive the handle.
        curl_easy_setopt(easy, CURLOPT_POSTFIELDS, data.data());
        // Replaces the word POST in the request line but keeps the sending of a body, so PUT,
        // PATCH or DELETE work the same way.
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
    }

    CURLcode result = CURLE_OK;
    curl_multi_add_handle(multi_, easy);
    // Each round lets libcurl work, checks for the end, looks at the request's flags under the
    // mutex, then sleeps until there is something to do.
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi_, &running) != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            int queued = 0;
            // The result of a finished transfer comes only as a message from the multi handle, so
            // the queue is read before leaving.
            while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
                if (message->msg == CURLMSG_DONE && message->easy_handle == easy) result = message->data.result;
            }
            break;
        }
        bool resume = false;
        int wait_ms = 1000;
        {
            std::lock_guard lock(request_->mutex);
            const auto now = Clock::now();
            // Nobody asked for the body in time: the transfer and its thread end.
            if (abandoned(*request_, registry_->limits, now)) drop(*registry_, *request_);
            if (request_->cancelled) {
                // The value hardly matters: run() asks cancelled() before it looks at the result.
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            if (request_->head_answered && !request_->channel) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    request_->head_at + registry_->limits.unread_lifetime - now);
                // Sleeps no longer than the reader's time limit, and at most a second. With 250 ms
                // left it waits 251, because abandoned() needs the limit to be exceeded, not just
                // reached; a limit already past gives 1, and five seconds left give 1000.
                wait_ms = static_cast<int>(std::clamp<std::int64_t>(left.count() + 1, 1, wait_ms));
            }
            if (request_->resume) {
                // Cleared before the transfer goes on, since on_body() may run inside
                // curl_easy_pause() and set paused again; clearing afterwards would lose that.
                request_->resume = request_->paused = false;
                resume = true;
            }
        }
        if (resume) {
            // May call on_body at once, so not under the lock.
            curl_easy_pause(easy, CURLPAUSE_CONT);
            // Goes back to curl_multi_perform() without sleeping, so the released transfer moves
            // on at once.
            continue;
        }
        // Woken early by cancel, by a reader coming, or by libcurl's timers.
        curl_multi_poll(multi_, nullptr, 0, wait_ms, nullptr);
    }
    // The easy handle leaves the multi handle before it is destroyed, and the lists are freed last
    // because the handle refers to them until then.
    curl_multi_remove_handle(multi_, easy);
    curl_easy_cleanup(easy);
    curl_slist_free_all(list);
    curl_slist_free_all(connect_to);
    hop.easy = nullptr;
    return result;
}

// Runs on the transfer's own thread. It repeats run_hop() until a response is final or something
// fails, then reports once through finish(). All hops share one multi handle, so a connection can
// be reused between them.
void Transfer::run() {
    multi_ = curl_multi_init();
    if (multi_ == nullptr) {
        finish("error sending request for url (" + request_->url + "): out of memory");
        return;
    }
    {
        std::lock_guard lock(request_->mutex);
        // From here on a cancel, a reader or shutdown can wake the loop; one that came earlier has
        // left its flag, which run_hop() checks before it first sleeps.
        request_->multi = multi_;
    }

    // Working copies, because a redirect may change the method, body, headers and address.
    std::string method = request_->method;
    std::optional<std::string> body = request_->body;
    HeaderList headers = request_->headers;
    std::string url = request_->url;
    for (int hops = 0;; ++hops) {
        Hop hop;
        hop.transfer = this;
        hop.url = url;
        char error_text[CURL_ERROR_SIZE] = {};
        const CURLcode result = run_hop(hop, method, body, headers, error_text);
        // Whoever cancelled has already told the page, or there is nobody to tell, so no outcome
        // is reported.
        if (cancelled()) break;
        // Comes before the test of result, as a redirect ends its hop with an error code on
        // purpose.
        if (hop.redirect) {
            const auto next = admit_url(request_->scope, *hop.redirect);
            if (!next) {
                finish(url_refusal(*hop.redirect));
                break;
            }
            // hops counts from 0, so a redirect in the sixth response (hops is 5) ends the
            // request. The scope is checked first, so an address outside it is reported as such
            // even then.
            if (hops == kMaxRedirects) {
                finish("error sending request for url (" + url + "): too many redirects");
                break;
            }
            // As browsers do: See Other always, and the older two for POST,
            // turn into a GET without the body.
            if ((hop.status == 303 && method != "HEAD") ||
                ((hop.status == 301 || hop.status == 302) && method == "POST")) {
                // The body's type goes together with the body. After a 307 or 308 nothing is
                // changed, and the same method and body are sent again.
                method = "GET";
                body.reset();
                std::erase_if(headers,
                              [](const auto& header) { return equals_ignoring_case(header.first, "content-type"); });
            }
            // Takes the address in the form admit_url() returned, which is the one that was
            // checked.
            url = *next;
            continue;
        }
        // Also tested before result, since the oversized body was stopped by making libcurl fail.
        if (hop.too_large) {
            finish(body_too_large(url, registry_->limits.max_body_bytes));
        } else if (result == CURLE_OK && !hop.head_done) {
            finish("error sending request for url (" + url + "): the server sent no response");
        } else if (result != CURLE_OK) {
            // The buffer was zeroed for this hop, so a first character of NUL means libcurl wrote
            // no details and the general text for the code is used.
            const std::string detail = error_text[0] != '\0' ? std::string(error_text) : curl_easy_strerror(result);
            finish("error sending request for url (" + url + "): " + detail);
        } else {
            finish("");
        }
        break;
    }

    {
        std::lock_guard lock(request_->mutex);
        // Cleared under the mutex before the cleanup, so a cancel or a reader that comes now finds
        // null and does not wake a destroyed handle.
        request_->multi = nullptr;
    }
    curl_multi_cleanup(multi_);
}

// --- The service -------------------------------------------------------------

class HttpService final : public shell::Service {
public:
    // Registers the four operations the page can call. The handlers capture nothing, so they
    // convert to the plain function pointer that add() takes.
    explicit HttpService(services::HttpLimits limits) {
        registry_->limits = limits;
        add("fetch", [](HttpService& self, shell::PageCall call, const manifest::Scope& scope) {
            self.open(std::move(call), scope);
        });
        add("fetch_send",
            [](HttpService& self, shell::PageCall call, const manifest::Scope&) { self.send(std::move(call)); });
        add("fetch_read_body",
            [](HttpService& self, shell::PageCall call, const manifest::Scope&) { self.read_body(std::move(call)); });
        add("fetch_cancel",
            [](HttpService& self, shell::PageCall call, const manifest::Scope&) { self.cancel(std::move(call)); });
    }

    std::string_view name() const override { return "http"; }

    void setup(shell::ShellContext& context) override {
        static std::once_flag once;
        // libcurl's global setup must happen before its other functions run on several threads;
        // the flag keeps it to once per process, even with more than one service.
        std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
        registry_->context = &context;
    }

    void shutdown() override {
        std::map<std::uint64_t, std::shared_ptr<Request>> requests;
        {
            std::lock_guard lock(registry_->mutex);
            // Set in the same locked step that takes the requests away, so an open() running at
            // the same time either lands in the map taken here or is refused.
            registry_->closed = true;
            requests.swap(registry_->requests);
        }
        // The page is gone: stop every transfer and tell nobody.
        for (auto& [id, request] : requests) {
            // The registry's mutex is free again by now, so taking each request's mutex keeps the
            // lock order.
            std::lock_guard lock(request->mutex);
            request->cancelled = request->finished = true;
            if (request->multi != nullptr) curl_multi_wakeup(request->multi);
        }
        // They notice at once; a transfer stuck inside libcurl is not waited
        // for beyond this, so closing the window never hangs.
        std::unique_lock lock(registry_->mutex);
        // The wait releases the registry's mutex, which the ending threads need to lower the
        // count.
        registry_->transfers_changed.wait_for(lock, kShutdownWait, [&] { return registry_->transfers == 0; });
    }

private:
    // Every operation takes an object and first lets go of what the page left.
    using Operation = void (*)(HttpService&, shell::PageCall, const manifest::Scope&);
    void add(std::string_view operation, Operation handler) {
        add_operation(operation, [this, operation, handler](shell::PageCall call, const manifest::Scope& scope) {
            if (!call.args.is_object()) {
                // Raises the error inside with_args(), as the handlers do for their arguments, so
                // this refusal is answered in the same way as theirs.
                with_args(call, [](const CallArgs& args) { args.fail("expected an object"); });
                return;
            }
            // Runs before the handler, so a request whose time is up is already unknown when its
            // id is looked up, and its place no longer counts in open().
            release_abandoned();
            handler(*this, std::move(call), scope);
        });
    }

    void open(shell::PageCall call, const manifest::Scope& scope);
    void send(shell::PageCall call);
    void read_body(shell::PageCall call);
    void cancel(shell::PageCall call);

    // Drops the requests the page has left alone for too long.
    void release_abandoned() {
        const auto now = Clock::now();
        // Works on the copied list: the registry's mutex is free while each request is locked, and
        // drop() can take it again to remove the entry.
        for (const auto& request : registry_->all()) {
            std::lock_guard lock(request->mutex);
            if (abandoned(*request, registry_->limits, now)) drop(*registry_, *request);
        }
    }

    // A null result means the call has already been answered, so callers just return.
    std::shared_ptr<Request> find_request(shell::PageCall& call) {
        std::optional<std::uint64_t> rid;
        with_args(call, [&](const CallArgs& args) { rid = request_id(args); });
        if (!rid) return nullptr;
        auto request = registry_->find(*rid);
        if (!request) call.responder.reject("http request " + std::to_string(*rid) + " not found");
        return request;
    }

    static std::uint64_t request_id(const CallArgs& args) { return args.id("rid", "a request id"); }

    std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
};

// Checks everything the page gave and registers the request without any network traffic. A failed
// check answers the call and leaves nothing behind; success answers with the id that the other
// operations take as "rid".
void HttpService::open(shell::PageCall call, const manifest::Scope& scope) {
    const auto& args = call.args;
    std::optional<std::string> url;
    with_args(call, [&](const CallArgs& read) { url = read.text("url"); });
    if (!url) return;
    // The scope comes first: an address outside it is refused whatever else
    // the request says.
    auto admitted = admit_url(scope, *url);
    if (!admitted) {
        call.responder.reject(url_refusal(*url));
        return;
    }

    auto request = std::make_shared<Request>();
    request->url = std::move(*admitted);
    request->scope = scope;
    request->method = "GET";
    // An explicit null counts as a missing argument here, and likewise for the headers and the
    // body.
    if (const auto method = args.find("method"); method != args.end() && !method->is_null()) {
        if (!method->is_string() || !is_token(method->get_ref<const std::string&>())) {
            call.responder.reject("invalid arguments for http|fetch: method must be an HTTP method name");
            return;
        }
        request->method = method->get<std::string>();
    }
    if (const auto headers = args.find("headers"); headers != args.end() && !headers->is_null()) {
        if (!headers->is_array()) {
            call.responder.reject("invalid arguments for http|fetch: headers must be a list of [name, value]");
            return;
        }
        for (const auto& header : *headers) {
            if (!header.is_array() || header.size() != 2 || !header[0].is_string() || !header[1].is_string()) {
                call.responder.reject("invalid arguments for http|fetch: headers must be a list of [name, value]");
                return;
            }
            const auto& name = header[0].get_ref<const std::string&>();
            const auto& value = header[1].get_ref<const std::string&>();
            // The length 3 is spelled out because the set contains a NUL, at which a plain literal
            // would end. A line break in a value would start another header line.
            if (!is_token(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
                call.responder.reject("invalid header: " + name);
                return;
            }
            // The address and the body decide these, nothing else.
            for (const char* reserved : {"host", "content-length", "transfer-encoding"}) {
                // Compared without regard to case, so "Host" and "HOST" are refused as well.
                if (equals_ignoring_case(name, reserved)) {
                    call.responder.reject("header not allowed: " + name);
                    return;
                }
            }
            request->headers.emplace_back(name, std::string(trim(value)));
        }
    }
    if (const auto body = args.find("body"); body != args.end() && !body->is_null()) {
        if (body->is_string()) {
            request->body = body->get<std::string>();
        } else if (body->is_object() && body->contains("base64") && (*body)["base64"].is_string()) {
            // Binary bodies come as base64, since the arguments are JSON and its strings hold
            // text.
            request->body = base64_decode((*body)["base64"].get_ref<const std::string&>());
            if (!request->body) {
                call.responder.reject("invalid arguments for http|fetch: body.base64 is not base64");
                return;
            }
        } else {
            call.responder.reject("invalid arguments for http|fetch: body must be a text or {\"base64\": text}");
            return;
        }
        // Applies to an empty text as well, because any body that is given sets request->body.
        // run_hop() sends none for these two methods.
        if (request->method == "GET" || request->method == "HEAD") {
            call.responder.reject("a " + request->method + " request cannot have a body");
            return;
        }
    }

    {
        std::lock_guard lock(registry_->mutex);
        if (registry_->closed) {
            call.responder.reject(kCancelled);
            return;
        }
        std::size_t unsent = 0;
        // Counted and inserted under one lock, so two calls cannot both take the last free place.
        // With a limit of 3, two unsent requests let another in and three do not.
        for (const auto& [id, other] : registry_->requests) unsent += other->sent ? 0 : 1;
        if (unsent >= registry_->limits.max_unsent) {
            call.responder.reject("too many http requests opened and not sent (" + std::to_string(unsent) + ")");
            return;
        }
        request->id = ++registry_->last_id;
        registry_->requests.emplace(request->id, request);
    }
    // The page gets the id only after the request is in the map, so a send that follows at once
    // will find it.
    call.responder.resolve(request->id);
}

// Marks the request as sent, keeps the responder for the transfer to answer, and starts the
// thread. The call stays open until the head, a failure or a cancel answers it.
void HttpService::send(shell::PageCall call) {
    auto request = find_request(call);
    if (!request) return;
    {
        std::lock_guard lock(request->mutex);
        if (request->sent) {
            call.responder.reject("http request " + std::to_string(request->id) + " was already sent");
            return;
        }
        request->sent = true;
        // Stored before the thread starts, so the transfer finds a reply to give however quickly
        // it ends.
        request->send_reply.emplace(std::move(call.responder));
    }
    // A thread of its own: a slow server or an unread body must not hold a
    // worker that file calls wait for.
    {
        std::lock_guard lock(registry_->mutex);
        // Counted before the thread exists; if the thread counted itself, shutdown() could see
        // zero while one was just starting.
        ++registry_->transfers;
    }
    try {
        // Captures shares of the registry and the request but not the service, because a detached
        // thread may outlive it.
        std::thread([registry = registry_, request] {
            Transfer(registry, request).run();
            // The Transfer is already destroyed here, so a count of zero means that no transfer is
            // still working.
            std::lock_guard lock(registry->mutex);
            --registry->transfers;
            registry->transfers_changed.notify_all();
        }).detach();
    } catch (const std::system_error& error) {
        {
            std::lock_guard lock(registry_->mutex);
            // The thread that would have lowered the count never started, so it is taken back
            // here.
            --registry_->transfers;
        }
        std::optional<shell::Responder> reply;
        {
            std::lock_guard lock(request->mutex);
            request->finished = true;
            // Empty if a cancel has answered the send call in the meantime; then there is nothing
            // left to reject.
            reply.swap(request->send_reply);
            registry_->remove(request->id);
        }
        if (reply) reply->reject(std::string("cannot start the request: ") + error.what());
    }
}

// Attaches the page's channel to the body. Stored bytes go out first, then either the stored
// ending or a signal to a paused transfer. One lock covers all of it, so on_body() cannot slip a
// newer chunk in between.
void HttpService::read_body(shell::PageCall call) {
    auto request = find_request(call);
    if (!request) return;
    std::optional<std::uint64_t> channel;
    with_args(call, [&](const CallArgs& args) { channel = args.channel("streamChannel"); });
    if (!channel) return;
    {
        std::lock_guard lock(request->mutex);
        // Before the head there is nothing to read: the send call is still open, and a failure
        // would be reported there.
        if (!request->head_answered) {
            call.responder.reject("http request " + std::to_string(request->id) + " has no response yet");
            return;
        }
        if (request->channel) {
            call.responder.reject("the body of http request " + std::to_string(request->id) + " is already being read");
            return;
        }
        // From here on on_body() emits directly, and abandoned() no longer counts this request as
        // left alone.
        request->channel = *channel;
        auto& context = *registry_->context;
        if (!request->unread.empty()) {
            context.emit_channel_event(*request->channel, {{"chunk", base64_encode(request->unread)}});
            std::string().swap(request->unread);
        }
        if (request->outcome) {
            // Bytes and ending are both delivered, so the request is done and its id becomes
            // unknown.
            request->finished = true;
            registry_->remove(request->id);
            context.emit_channel_event(*request->channel, end_event(*request->outcome));
        } else if (request->paused) {
            request->resume = true;
            // Cuts the loop's sleep short, so that it sees the flag without waiting out its
            // interval.
            if (request->multi != nullptr) curl_multi_wakeup(request->multi);
        }
    }
    call.responder.resolve(nullptr);
}

// Ends a request in whatever state it is: unsent, waiting for its head, or delivering its body. An
// unknown id is answered with success, so cancelling twice does no harm.
void HttpService::cancel(shell::PageCall call) {
    std::optional<std::uint64_t> rid;
    with_args(call, [&](const CallArgs& args) { rid = request_id(args); });
    if (!rid) return;
    // A request that has ended already has nothing left to cancel.
    auto request = registry_->find(*rid);
    if (!request) {
        call.responder.resolve(nullptr);
        return;
    }
    std::optional<shell::Responder> reply;
    {
        std::lock_guard lock(request->mutex);
        // Removed even when already finished; erasing an id that is not there does nothing.
        registry_->remove(request->id);
        if (!request->finished) {
            request->cancelled = request->finished = true;
            reply.swap(request->send_reply);
            // A page that is reading learns of the cancel through its channel, one still waiting
            // for the head through the rejected send call below.
            if (request->channel) registry_->context->emit_channel_event(*request->channel, {{"error", kCancelled}});
            if (request->multi != nullptr) curl_multi_wakeup(request->multi);
        }
    }
    // Both answers are given after the mutex is released; the send call's comes first.
    if (reply) reply->reject(kCancelled);
    call.responder.resolve(nullptr);
}

}  // namespace

std::unique_ptr<shell::Service> make_http_service(HttpLimits limits) { return std::make_unique<HttpService>(limits); }

void route_service_for_tests(std::string from, std::string to, std::string ca_file) {
    // Joins the two "HOST:PORT" halves into libcurl's four-part form. Later hops read the route as
    // they start.
    test_route() = TestRoute{from + ":" + to, std::move(ca_file)};
}

}  // namespace moravel::services
