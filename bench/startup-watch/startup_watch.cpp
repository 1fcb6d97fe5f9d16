// Watches one start of a program under X: when its window is mapped, every
// frame the window shows (taken on each X damage report), and the memory and
// CPU of the program's whole process tree at fixed times after the exec.
//
//   bench_startup_watch [--bar-rows N] [--reference-s S] [--sample S]... [--png PREFIX] -- PROGRAM ARGS...
//   bench_startup_watch --bare -- PROGRAM ARGS...
//
// Frames are compared in two regions: the top rows (the app's top bar) and
// the rest (the content area). The frame on screen at the reference time
// counts as the finished first screen; the figures are the first moments at
// which each region looked as it does there. Prints "key value" lines on
// standard output, times in milliseconds since the exec, memory in KiB.
// With --bare it only runs the program to its end and prints its wall time,
// CPU time and peak RSS. It prints figures only and judges nothing.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
// Zero point of every reported time. Both run functions set it just before they start the program,
// and the steady clock keeps later changes of the system time out of the figures.
Clock::time_point g_start;

double ms_since_start() {
    return std::chrono::duration<double, std::milli>(Clock::now() - g_start).count();
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "bench_startup_watch: %s\n", message.c_str());
    std::exit(2);
}

int g_x_errors = 0;
// Xlib's default handler ends the process on a protocol error. Counting instead lets the run go
// on, and the count is printed with the figures.
int on_x_error(Display*, XErrorEvent*) {
    ++g_x_errors;  // a window gone or resized between report and capture
    return 0;
}

pid_t start_program(char** argv) {
    const pid_t pid = fork();
    if (pid < 0) fail("fork failed");
    if (pid == 0) {
        // execvp returns only on failure. The child then leaves through _exit, so it does not
        // flush stdio buffers or run exit handlers inherited from the parent; the parent sees the
        // failure only as exit status 127.
        execvp(argv[0], argv);
        std::fprintf(stderr, "bench_startup_watch: cannot run %s: %s\n", argv[0], std::strerror(errno));
        _exit(127);
    }
    return pid;
}

// --- process tree --------------------------------------------------------

struct ProcStat {
    pid_t ppid = 0;
    long long own_ticks = 0;       // utime + stime
    long long reaped_ticks = 0;    // cutime + cstime: children already waited for
};

// Gives nullopt when the process has ended between being listed and being read, which callers must
// expect at any time.
std::optional<ProcStat> read_stat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(in, text)) return std::nullopt;
    // The command name may hold spaces and parentheses: fields follow the last ')'.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Skips the parenthesis and the space after it: "12 (a b) S 1 ..." leaves "S 1 ...", so f[0]
    // is "S" and f[1] is the parent, 1.
    std::istringstream fields(text.substr(close + 2));
    std::vector<std::string> f;
    for (std::string s; fields >> s;) f.push_back(s);
    if (f.size() < 15) return std::nullopt;
    // f[0] is field 3 (state): ppid is field 4, utime..cstime are fields 14..17.
    ProcStat st;
    st.ppid = std::stoi(f[1]);
    st.own_ticks = std::stoll(f[11]) + std::stoll(f[12]);
    st.reaped_ticks = std::stoll(f[13]) + std::stoll(f[14]);
    return st;
}

// Reads /proc once into a parent-to-children map, then walks it breadth first. The root always
// comes first in the result, which end_tree relies on. A process whose parent has ended hangs
// under another parent by then and is not found.
std::vector<pid_t> tree_of(pid_t root) {
    std::multimap<pid_t, pid_t> children;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        if (auto st = read_stat(std::stoi(name))) children.emplace(st->ppid, std::stoi(name));
    }
    std::vector<pid_t> out{root};
    // The list grows while it is walked, so it is indexed rather than iterated. With 10 the parent
    // of 11 and 12, and 11 the parent of 13, it becomes 10, 11, 12, 13.
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto [first, last] = children.equal_range(out[i]);
        for (auto it = first; it != last; ++it) out.push_back(it->second);
    }
    return out;
}

std::string comm_of(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string s;
    std::getline(in, s);
    return s;
}

// The resident pages of the whole tree, each counted once: what PSS would
// sum to with nothing else on the machine sharing the libraries. Read from
// pagemap (needs root); -1 when that cannot be read.
long long tree_pages_kb(const std::vector<pid_t>& pids) {
    // Holds physical frame numbers, so a page mapped by several processes of the tree is counted
    // once.
    std::unordered_set<std::uint64_t> frames;
    const long page = sysconf(_SC_PAGESIZE);
    for (pid_t pid : pids) {
        std::ifstream smaps("/proc/" + std::to_string(pid) + "/smaps");
        std::FILE* pagemap = std::fopen(("/proc/" + std::to_string(pid) + "/pagemap").c_str(), "rb");
        if (pagemap == nullptr) return -1;
        unsigned long long from = 0, to = 0;
        std::vector<std::uint64_t> entries;
        for (std::string line; std::getline(smaps, line);) {
            // A mapping's header line sets from and to, which stay valid for the attribute lines
            // below it until the next header.
            if (std::sscanf(line.c_str(), "%llx-%llx ", &from, &to) == 2 && line.find(' ') > line.find('-')) continue;
            long long rss = 0;
            if (std::sscanf(line.c_str(), "Rss: %lld kB", &rss) != 1 || rss == 0) continue;
            const std::size_t count = (to - from) / page;
            entries.resize(count);
            // pagemap holds one 8-byte entry per virtual page. With 4096-byte pages, address
            // 0x5000 is page 5, so its entry starts at byte 40.
            if (std::fseek(pagemap, static_cast<long>(from / page * 8), SEEK_SET) != 0) continue;
            const std::size_t got = std::fread(entries.data(), 8, count, pagemap);
            for (std::size_t i = 0; i < got; ++i) {
                const std::uint64_t e = entries[i];
                // Bit 63 says the page is present in memory and the low 55 bits hold its frame
                // number. Without the privilege the kernel reports every frame number as zero,
                // which leaves a set holding just 0 and is caught after the loop.
                if ((e >> 63) & 1) frames.insert(e & ((1ull << 55) - 1));
            }
        }
        std::fclose(pagemap);
    }
    if (!frames.empty() && *frames.begin() == 0 && frames.size() == 1) return -1;  // PFNs hidden
    return static_cast<long long>(frames.size()) * page / 1024;
}

struct Sample {
    double at_ms = 0;
    int procs = 0;
    long long rss_kb = 0, pss_kb = 0, alone_kb = 0;
    double cpu_ms = 0;
    std::string detail;
};

// Adds up memory and CPU time over the processes alive now. The time is taken before the walk
// through /proc, so it marks the start of the sample, not its end.
Sample sample_tree(pid_t root) {
    Sample s;
    s.at_ms = ms_since_start();
    // Kernel CPU times come in clock ticks; at 100 ticks a second, one tick is 10 ms.
    const double ms_per_tick = 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
    const auto pids = tree_of(root);
    for (pid_t pid : pids) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
        long long rss = -1, pss = -1;
        for (std::string line; std::getline(in, line);) {
            std::istringstream fields(line);
            std::string key;
            long long value = 0;
            // The first line of smaps_rollup is an address range followed by permissions; no
            // number can be read from it, so it is skipped here.
            if (!(fields >> key >> value)) continue;
            if (key == "Rss:") rss = value;
            if (key == "Pss:") pss = value;
        }
        auto st = read_stat(pid);
        // A process that vanished or could not be read is left out as a whole, so the count and
        // the sums describe the same set.
        if (rss < 0 || !st) continue;
        ++s.procs;
        s.rss_kb += rss;
        s.pss_kb += pss;
        // Reaped ticks keep the CPU time of helpers that have already ended and been waited for,
        // which no longer appear in the tree.
        s.cpu_ms += static_cast<double>(st->own_ticks + st->reaped_ticks) * ms_per_tick;
        char line[160];
        std::snprintf(line, sizeof line, "%d:%s:%lld:%lld:%.0f", pid, comm_of(pid).c_str(), rss, pss,
                      static_cast<double>(st->own_ticks + st->reaped_ticks) * ms_per_tick);
        s.detail += s.detail.empty() ? line : std::string(" ") + line;
    }
    s.alone_kb = tree_pages_kb(pids);
    return s;
}

void end_tree(pid_t root) {
    // The tree must be listed before the root is signalled: once the root is gone its children get
    // a new parent and could not be found from it.
    const auto procs = tree_of(root);
    kill(root, SIGTERM);
    // Allows 100 polls of 50 ms, about five seconds, for an orderly exit. After the last one the
    // root is killed and waited for without a limit.
    for (int i = 0; i < 100; ++i) {
        if (waitpid(root, nullptr, WNOHANG) == root) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (i == 99) {
            kill(root, SIGKILL);
            waitpid(root, nullptr, 0);
        }
    }
    // The web view's helpers normally go with the app; what is left of the
    // tree that was seen is ended by pid.
    for (std::size_t i = 1; i < procs.size(); ++i) kill(procs[i], SIGTERM);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    for (std::size_t i = 1; i < procs.size(); ++i) kill(procs[i], SIGKILL);
}

// --- frames --------------------------------------------------------------

struct Frame {
    double at_ms;
    std::uint64_t bar, content;
    bool blank;                  // one colour all over
    std::vector<std::uint32_t> pixels;  // kept only when pictures are asked for
};

// Mixes in one pixel at a time, so both colour and position count. The mask drops the unused top
// byte of a 24-bit pixel, which could otherwise make equal pictures differ. An empty row range
// gives the constant start value.
std::uint64_t hash_rows(const XImage* image, int from, int to) {
    std::uint64_t h = 1469598103934665603ull;
    for (int y = from; y < to; ++y) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
        for (int x = 0; x < image->width; ++x) {
            h ^= row[x] & 0xffffffu;
            h *= 1099511628211ull;
        }
    }
    return h;
}

// Compares every third pixel of every third row with the top left one, which reads about a ninth
// of the picture.
bool one_colour(const XImage* image) {
    const auto first = *reinterpret_cast<const std::uint32_t*>(image->data) & 0xffffffu;
    for (int y = 0; y < image->height; y += 3) {
        const auto* row = reinterpret_cast<const std::uint32_t*>(image->data + y * image->bytes_per_line);
        for (int x = 0; x < image->width; x += 3)
            if ((row[x] & 0xffffffu) != first) return false;
    }
    return true;
}

void save_png(const Frame& frame, int width, int height, const std::string& path) {
    std::vector<guchar> rgb(static_cast<std::size_t>(width) * height * 3);
    for (std::size_t i = 0; i < frame.pixels.size(); ++i) {
        // A pixel holds red, green and blue from high to low: 0x112233 becomes the bytes 0x11,
        // 0x22, 0x33.
        rgb[i * 3] = (frame.pixels[i] >> 16) & 0xff;
        rgb[i * 3 + 1] = (frame.pixels[i] >> 8) & 0xff;
        rgb[i * 3 + 2] = frame.pixels[i] & 0xff;
    }
    // The pixbuf uses the vector's memory without copying it, so rgb must stay alive until the
    // pixbuf is released.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(rgb.data(), GDK_COLORSPACE_RGB, FALSE, 8, width, height,
                                                 width * 3, nullptr, nullptr);
    gdk_pixbuf_save(pixbuf, path.c_str(), "png", nullptr, nullptr);
    g_object_unref(pixbuf);
}

struct Options {
    int bar_rows = 56;
    double reference_ms = 3000;
    // Must be in ascending order, as the watch loop takes them one after another and reads the
    // last as the latest; main sorts them.
    std::vector<double> samples_ms;
    std::string png_prefix;
    bool bare = false;
    double map_timeout_ms = 30000;
    int poll_ms = 0;  // also take a frame this often, damage or not
};

int run_bare(char** argv) {
    g_start = Clock::now();
    const pid_t pid = start_program(argv);
    int status = 0;
    rusage usage{};
    // wait4 also returns the resource use of this child, including descendants it has waited for
    // itself.
    wait4(pid, &status, 0, &usage);
    const double wall = ms_since_start();
    const double cpu = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
    // A program ended by a signal is shown the way shells do it, as 128 plus the signal number:
    // SIGKILL, 9, gives 137.
    std::printf("exit %d\nwall_ms %.1f\ncpu_ms %.1f\nmax_rss_kb %ld\n",
                WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), wall, cpu, usage.ru_maxrss);
    return 0;
}

int run_watched(const Options& opt, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) fail("cannot open the display");
    XSetErrorHandler(on_x_error);
    int damage_event = 0, damage_error = 0;
    // The server assigns extension event numbers at run time, so damage events are recognised by
    // adding this base to XDamageNotify.
    if (!XDamageQueryExtension(display, &damage_event, &damage_error)) fail("the X server has no DAMAGE");
    if (!XShmQueryExtension(display)) fail("the X server has no MIT-SHM");
    const Window root = DefaultRootWindow(display);
    // The pointer away from the window, so that nothing shows a hover look.
    XWarpPointer(display, None, root, 0, 0, 0, 0, 0, 0);
    // Makes the server report windows mapped directly under the root, whichever client owns them.
    // This and the XSync after it come before the program starts, so that even a very early window
    // is noticed.
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);

    g_start = Clock::now();
    const pid_t pid = start_program(argv);

    Window window = 0;
    double mapped_ms = -1;
    int width = 0, height = 0;
    // The shared image keeps a pointer to this structure, so it has to live as long as the image.
    XShmSegmentInfo shm{};
    XImage* image = nullptr;
    Damage damage = 0;
    std::vector<Frame> frames;
    std::vector<Sample> samples;
    std::size_t next_sample = 0;
    bool exited = false;
    // The watch lasts until the later of the two: a reference at 3000 and samples at 1000 and 5000
    // end it at 5000.
    const double end_ms = std::max(opt.reference_ms, opt.samples_ms.empty() ? 0.0 : opt.samples_ms.back());

    // Grabs the window and keeps the picture only if a region differs from the last one kept. Each
    // stored frame therefore marks the first capture of a new look, and frames stay in time order.
    auto capture = [&] {
        if (image == nullptr) return;
        const double at = ms_since_start();
        if (!XShmGetImage(display, window, image, 0, 0, AllPlanes)) return;
        Frame f{at, hash_rows(image, 0, std::min(opt.bar_rows, height)),
                hash_rows(image, std::min(opt.bar_rows, height), height), one_colour(image), {}};
        if (!frames.empty() && frames.back().bar == f.bar && frames.back().content == f.content) return;
        if (!opt.png_prefix.empty()) {
            // Copied row by row because a line of the image may be longer than its visible pixels.
            f.pixels.resize(static_cast<std::size_t>(width) * height);
            for (int y = 0; y < height; ++y)
                std::memcpy(&f.pixels[static_cast<std::size_t>(y) * width], image->data + y * image->bytes_per_line,
                            static_cast<std::size_t>(width) * 4);
        }
        frames.push_back(std::move(f));
    };

    while (true) {
        const double now = ms_since_start();
        // At most one sample is taken per pass; if sampling made the next one overdue, the
        // following pass takes it at once.
        if (next_sample < opt.samples_ms.size() && now >= opt.samples_ms[next_sample]) {
            samples.push_back(sample_tree(pid));
            ++next_sample;
        }
        if (now >= end_ms && next_sample >= opt.samples_ms.size()) break;
        // This waitpid also reaps the program, so exited must keep end_tree from signalling a pid
        // that is no longer ours.
        if (!exited && waitpid(pid, nullptr, WNOHANG) == pid) {
            exited = true;
            std::printf("exited_early_ms %.1f\n", now);
            break;
        }
        // Matters only when the reference or a sample lies beyond the timeout; otherwise the check
        // above ends the loop first. mapped_ms then stays -1.
        if (window == 0 && now > opt.map_timeout_ms) break;

        // Xlib may already have read events into its own queue, where poll cannot see them, so the
        // queue is emptied before waiting on the socket.
        while (XPending(display) > 0) {
            XEvent event;
            XNextEvent(display, &event);
            if (event.type == MapNotify && window == 0 && event.xmap.event == root) {
                XWindowAttributes attrs;
                if (!XGetWindowAttributes(display, event.xmap.window, &attrs)) continue;
                // Small helper windows are passed over, and the depth has to match the 24-bit
                // image created below.
                if (attrs.width < 200 || attrs.height < 200 || attrs.depth != 24) continue;
                window = event.xmap.window;
                mapped_ms = ms_since_start();
                width = attrs.width;
                height = attrs.height;
                image = XShmCreateImage(display, attrs.visual, 24, ZPixmap, nullptr, &shm, width, height);
                if (image == nullptr || image->bits_per_pixel != 32) fail("cannot make a shared image");
                shm.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image->bytes_per_line) * height,
                                   IPC_CREAT | 0600);
                shm.shmaddr = image->data = static_cast<char*>(shmat(shm.shmid, nullptr, 0));
                shm.readOnly = False;
                XShmAttach(display, &shm);
                // Only marks the segment for removal: it lives on while attached and disappears
                // with the last detach, even if this program ends early.
                shmctl(shm.shmid, IPC_RMID, nullptr);
                // NonEmpty sends one report when the damage goes from none to some; the next comes
                // only after XDamageSubtract has cleared it.
                damage = XDamageCreate(display, window, XDamageReportNonEmpty);
                XSync(display, False);
                // The first frame is taken right at mapping, without waiting for a damage report.
                capture();
            } else if (event.type == damage_event + XDamageNotify && window != 0) {
                // Take what is on screen now; later drawing reports again.
                XDamageSubtract(display, damage, None, None);
                // The round trip brings in reports already sent. They can be dropped, because the
                // capture that follows shows their drawing too.
                XSync(display, False);
                while (XCheckTypedEvent(display, damage_event + XDamageNotify, &event)) {
                }
                capture();
            }
        }
        double wait = end_ms - ms_since_start();
        if (next_sample < opt.samples_ms.size()) wait = std::min(wait, opt.samples_ms[next_sample] - ms_since_start());
        pollfd fd{ConnectionNumber(display), POLLIN, 0};
        // The wait is cut to 50 ms by default, since the program's exit does not wake the poll:
        // with 120 ms to the next sample, the loop still looks again after 50. With a polling
        // interval set, a timeout also takes a frame.
        if (poll(&fd, 1, std::clamp(static_cast<int>(wait), 0, opt.poll_ms > 0 ? opt.poll_ms : 50)) == 0 &&
            opt.poll_ms > 0)
            capture();
    }

    std::printf("pid %d\n", pid);
    std::printf("mapped_ms %.1f\n", mapped_ms);
    std::printf("window %dx%d\n", width, height);
    std::printf("frames %zu\n", frames.size());
    std::printf("x_errors %d\n", g_x_errors);
    // The reference: the last frame taken at or before the reference time.
    const Frame* reference = nullptr;
    // Frames are in time order, so the last match is the latest. With no frame early enough,
    // reference stays null and the screen figures are left out.
    for (const auto& f : frames)
        if (f.at_ms <= opt.reference_ms) reference = &f;
    if (reference != nullptr) {
        const Frame* first_drawn = nullptr;
        const Frame* bar = nullptr;
        const Frame* content = nullptr;
        // Ends at the reference, which matches itself, so bar and content are always set
        // afterwards; first_drawn stays null if all frames so far were blank. If frame 2 has the
        // final bar and frame 3 also the final content, bar_ms comes from 2 and screen_ms from 3.
        for (const auto& f : frames) {
            if (first_drawn == nullptr && !f.blank) first_drawn = &f;
            if (bar == nullptr && f.bar == reference->bar) bar = &f;
            // The bar must match as well, so screen_ms is never earlier than bar_ms.
            if (content == nullptr && f.content == reference->content && f.bar == reference->bar) content = &f;
            if (&f == reference) break;
        }
        std::printf("first_drawn_ms %.1f\n", first_drawn ? first_drawn->at_ms : -1.0);
        std::printf("bar_ms %.1f\n", bar->at_ms);
        std::printf("screen_ms %.1f\n", content->at_ms);
        // Looks at all frames, so a value above the reference time shows that the window still
        // changed afterwards.
        std::printf("last_change_ms %.1f\n", frames.back().at_ms);
        std::printf("content_hash %016llx\n", static_cast<unsigned long long>(reference->content));
        std::printf("bar_hash %016llx\n", static_cast<unsigned long long>(reference->bar));
        if (!opt.png_prefix.empty()) {
            for (const auto& f : frames) {
                char name[64];
                // Zero padding makes the names sort by time: 412.3 ms gives "-000412.png".
                std::snprintf(name, sizeof name, "-%06.0f.png", f.at_ms);
                save_png(f, width, height, opt.png_prefix + name);
            }
        }
    }
    for (const auto& s : samples) {
        std::printf("sample %.0f procs %d rss_kb %lld pss_kb %lld cpu_ms %.0f alone_kb %lld\n", s.at_ms, s.procs, s.rss_kb,
                    s.pss_kb, s.cpu_ms, s.alone_kb);
        std::printf("detail %.0f %s\n", s.at_ms, s.detail.c_str());
    }
    std::fflush(stdout);
    if (!exited) end_tree(pid);
    if (image != nullptr) {
        XShmDetach(display, &shm);
        shmdt(shm.shmaddr);
    }
    XCloseDisplay(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    int i = 1;
    // Moves the shared index on to the value, so the loop's own step then lands on the next
    // option.
    auto value = [&](const char* name) -> std::string {
        if (i + 1 >= argc) fail(std::string(name) + " needs a value");
        return argv[++i];
    };
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            // Steps past the "--" so that argv + i starts at the program. That tail still ends in
            // argv's null pointer, which execvp needs.
            ++i;
            break;
        }
        if (a == "--bar-rows") opt.bar_rows = std::stoi(value("--bar-rows"));
        else if (a == "--reference-s") opt.reference_ms = std::stod(value("--reference-s")) * 1000;
        else if (a == "--sample") opt.samples_ms.push_back(std::stod(value("--sample")) * 1000);
        else if (a == "--png") opt.png_prefix = value("--png");
        else if (a == "--bare") opt.bare = true;
        else if (a == "--poll-ms") opt.poll_ms = std::stoi(value("--poll-ms"));
        else fail("unknown option " + a);
    }
    if (i >= argc) fail("no program given after --");
    std::sort(opt.samples_ms.begin(), opt.samples_ms.end());
    return opt.bare ? run_bare(argv + i) : run_watched(opt, argv + i);
}
