// The floor under the stop's figures: a process asleep in poll() on an eventfd is woken
// and writes the six bytes of a stop to a pseudo-terminal; the time from the eventfd write
// to the far side's read, as bench_stop times korvan-cli's stop, with nothing of the
// program in between. Prints the median, p99, the slowest round and how many took over
// 5 ms. Run by hand: bench_stop_floor [ROUNDS] (600, as many as the stop table's cases).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <random>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>
#include <vector>
int main(int argc, char** argv) {
    int rounds = argc > 1 ? atoi(argv[1]) : 600;
    int m = posix_openpt(O_RDWR | O_NOCTTY);
    grantpt(m);
    unlockpt(m);
    termios t{};
    tcgetattr(m, &t);
    cfmakeraw(&t);
    tcsetattr(m, TCSANOW, &t);
    int s = open(ptsname(m), O_RDWR | O_NOCTTY);
    tcgetattr(s, &t);
    cfmakeraw(&t);
    tcsetattr(s, TCSANOW, &t);
    std::vector<double> ms;
    std::mt19937 r(1);
    for (int i = 0; i < rounds; ++i) {
        int e = eventfd(0, 0);
        pid_t c = fork();
        if (c == 0) {
            pollfd p{e, POLLIN, 0};
            poll(&p, 1, -1);
            write(s, "{CS31}", 6);
            _exit(0);
        }
        std::this_thread::sleep_for(
            std::chrono::milliseconds(std::uniform_int_distribution<int>(5, 50)(r)));
        auto start = std::chrono::steady_clock::now();
        uint64_t one = 1;
        write(e, &one, 8);
        char buf[16];
        int got = 0;
        while (got < 6) {
            pollfd p{m, POLLIN, 0};
            poll(&p, 1, -1);
            got += read(m, buf, sizeof buf);
        }
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count());
        waitpid(c, nullptr, 0);
        close(e);
    }
    std::sort(ms.begin(), ms.end());
    printf("rounds %d median %.2f ms p99 %.2f ms max %.2f ms over5 %ld\n", rounds,
           ms[ms.size() / 2], ms[ms.size() * 99 / 100], ms.back(),
           (long)std::count_if(ms.begin(), ms.end(), [](double v) { return v > 5; }));
}
