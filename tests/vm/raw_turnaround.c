/* The plain C twin of turnaround.cpp: "{CV}" written and its reply read with write(2),
   poll(2) and read(2) on a raw 9600 8N1 line; prints the median turnaround in µs. */
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

/* Uses the monotonic clock, so a change to the wall clock during a run cannot skew a turnaround. */
static long long now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000000LL + t.tv_nsec / 1000;
}

/* Returns -1, 0 or 1 from two comparisons instead of subtracting, which could overflow for long
   long values. */
static int by_value(const void* a, const void* b) {
    const long long x = *(const long long*)a, y = *(const long long*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: vm_raw_turnaround DEVICE COUNT\n");
        return 2;
    }
    /* A count that is zero, negative or not a number becomes 1, so the median index below always
       exists. */
    const int count = atoi(argv[2]) > 0 ? atoi(argv[2]) : 1;
    const int fd = open(argv[1], O_RDWR | O_NOCTTY);
    struct termios t;
    if (fd < 0 || tcgetattr(fd, &t) != 0) {
        perror(argv[1]);
        return 1;
    }
    cfmakeraw(&t);
    cfsetspeed(&t, B9600);
    /* CLOCAL makes the line ignore modem-control signals, and CREAD turns the receiver on. */
    t.c_cflag |= CLOCAL | CREAD;
    tcsetattr(fd, TCSANOW, &t);
    /* Drops bytes queued before the run, so the first exchange cannot end on a stale ']'. */
    tcflush(fd, TCIOFLUSH);
    long long* us = calloc((size_t)count, sizeof *us);
    for (int i = 0; i < count; ++i) {
        const long long start = now_us();
        if (write(fd, "{CV}", 4) != 4) {
            perror("write");
            return 1;
        }
        char last = 0;
        /* A reply may come over several reads, for example "[12" and then "34]", and the loop ends
           only when a read ends in ']'. */
        while (last != ']') {
            struct pollfd p = {fd, POLLIN, 0};
            char buf[64];
            if (poll(&p, 1, 1000) <= 0) {
                fprintf(stderr, "vm_raw_turnaround: no reply\n");
                return 1;
            }
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                perror("read");
                return 1;
            }
            last = buf[n - 1];
        }
        us[i] = now_us() - start;
    }
    qsort(us, (size_t)count, sizeof *us, by_value);
    /* For an even count such as 4, us[2] is the upper of the two middle values. */
    printf("%lld\n", us[count / 2]);
    return 0;
}
