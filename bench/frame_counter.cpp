// Counts a program's presented frames from outside its code: preloaded (LD_PRELOAD) in front of
// GLFW, it stores the number of glfwSwapBuffers calls so far, as 8 bytes, in the file named by
// GEOQUILL_BENCH_FRAMES. startup_probe reads it before and after an idle interval.
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

struct GLFWwindow;

extern "C" void glfwSwapBuffers(GLFWwindow* window) {
    using Swap = void (*)(GLFWwindow*);
    static const auto next = reinterpret_cast<Swap>(dlsym(RTLD_NEXT, "glfwSwapBuffers"));
    static const int fd = [] {
        const char* path = std::getenv("GEOQUILL_BENCH_FRAMES");
        return path != nullptr ? open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600) : -1;
    }();
    static std::uint64_t frames = 0;
    ++frames;
    if (fd >= 0) (void)pwrite(fd, &frames, sizeof frames, 0);
    next(window);
}
