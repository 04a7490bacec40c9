#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <link.h>

// Every test process runs without a display, in Beijing time (the learners' zone, and one without
// daylight saving), whatever the machine is set to.
inline void setUpTestProcessEnvironment() {
    // A test run in a real desktop session (the screen reader over AT-SPI) names its platform.
    const char* platform = getenv("WELKO_TEST_PLATFORM");
    setenv("QT_QPA_PLATFORM", platform && *platform ? platform : "offscreen", 1);
    setenv("QT_MEDIA_BACKEND", "gstreamer", 1);
    setenv("TZ", "Asia/Shanghai", 1);
    setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 1);
    // The stand-in runs on this machine beside the other tests: on a busy one, the time it takes to
    // take a connection is not what a test looks at (those that are set their own time-out).
    setenv("WELKO_CONNECT_TIMEOUT_MS", "60000", 1);
    tzset();
}

namespace test {

// Tells readers outside the process (the screen-reader test's, through the file named by
// WELKO_TESTS_DONE_FILE) that the tests have ended: what the process then spends ending (Qt's and the
// libraries' teardown, the leak check, which stops every thread) is not a program that stopped
// answering while a learner used it.
inline void markTestsDone() {
    const char* path = getenv("WELKO_TESTS_DONE_FILE");
    if (!path || !*path)
        return;
    if (FILE* f = fopen(path, "w"))
        fclose(f);
}

// Keeps the graphics driver the web engine opened (through glvnd: libGLX_mesa and its *_dri.so) mapped
// until the process ends. The window system's teardown unloads it, and the driver keeps a small block
// of its own in a global it never frees: once the library is gone nothing points at the block, and the
// leak check at exit reports it with no frame it can name (128 bytes, "<unknown module>", in the real
// desktop session only, where the web engine makes a GLX context). Left mapped, the block stays
// reachable from the driver's data, as it is in the program itself until it exits.
inline void keepGraphicsDriversLoaded() {
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void*) {
            const char* name = info->dlpi_name;
            if (name && (strstr(name, "_dri.so") || strstr(name, "libGLX_mesa.so")))
                dlopen(name, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
            return 0;
        },
        nullptr);
}

// The machine's zone for one test (a TZ name such as "UTC"); Beijing time again afterwards.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ScopedTimeZone() {
        setenv("TZ", "Asia/Shanghai", 1);
        tzset();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;
};

} // namespace test
