// Loaded into the sandbox program by the tests (LD_PRELOAD), it holds the
// program back before it does anything, its report on the tool included,
// until a byte comes through the FIFO named by SANDBOX_HOLD_FIFO (or its
// writers have gone). The tool started afterwards inherits neither name.
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

namespace {

[[gnu::constructor]] void hold_back() {
    // NOLINTBEGIN(concurrency-mt-unsafe): the program has one thread yet
    const char* named = ::getenv("SANDBOX_HOLD_FIFO");
    if (named == nullptr) return;
    const std::string fifo(named);
    ::unsetenv("SANDBOX_HOLD_FIFO");
    ::unsetenv("LD_PRELOAD");
    // NOLINTEND(concurrency-mt-unsafe)
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    char byte;
    while (::read(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
}

}  // namespace
