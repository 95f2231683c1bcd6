/*
 * varnok-example: a minimal host of the VARNOK driver (libvarnok_drive.so).
 *
 *   varnok-example [-r RATE] DEVICE [version | beep | antenna-on | antenna-off]
 *
 * Opens the serial device DEVICE (for example /dev/ttyUSB0) raw 8N1 at RATE bit/s (9600, 19200,
 * 38400, 57600 or 115200; default 57600), gives the driver three transport functions and runs one
 * command, by default reading the module's version text. Exit status: 0 success, 1 the command
 * failed (no answer or a module error), 2 bad usage or the device could not be opened.
 */
#define _DEFAULT_SOURCE /* cfmakeraw, CRTSCTS */

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include "varnok_drive.h"

/* How long a receive waits for the first byte of an answer, and how long a quiet line after it
 * means that the answer is complete. */
#define FIRST_BYTE_TIMEOUT_MS 500
#define QUIET_LINE_MS 50

/* The transport functions get no context, so the port lives here. */
static int g_port = -1;

/* Writes every byte, then waits until they have left the port. */
static uint8_t PortSend(const uint8_t* bytes, uint32_t count) {
    while (count > 0) {
        ssize_t written = write(g_port, bytes, count);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1; /* the driver will see no answer */
        }
        bytes += written;
        count -= (uint32_t)written;
    }
    return tcdrain(g_port) == 0 ? 0 : 1;
}

/* Stores what arrives, at most `maximum` bytes, until the line stays quiet. */
static uint8_t PortReceive(uint8_t* buffer, uint32_t maximum) {
    uint32_t received = 0;
    struct pollfd port = {.fd = g_port, .events = POLLIN};
    while (received < maximum) {
        int ready = poll(&port, 1, received == 0 ? FIRST_BYTE_TIMEOUT_MS : QUIET_LINE_MS);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            break; /* time-out or error: keep what came */
        }
        ssize_t n = read(g_port, buffer + received, maximum - received);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break; /* hang-up */
        }
        received += (uint32_t)n;
    }
    return received > 0 ? 0 : 1;
}

static void PortDelay(uint32_t milliseconds) {
    struct timespec left = {.tv_sec = milliseconds / 1000,
                            .tv_nsec = (long)(milliseconds % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

static int RateConstant(long rate, speed_t* speed) {
    static const struct {
        long rate;
        speed_t speed;
    } kRates[] = {
        {9600, B9600}, {19200, B19200}, {38400, B38400}, {57600, B57600}, {115200, B115200}};
    for (size_t i = 0; i < sizeof kRates / sizeof kRates[0]; ++i) {
        if (kRates[i].rate == rate) {
            *speed = kRates[i].speed;
            return 1;
        }
    }
    return 0;
}

/* Opens the device raw, 8 data bits, no parity, 1 stop bit, no flow control. */
static int OpenPort(const char* device, speed_t speed) {
    int fd = open(device, O_RDWR | O_NOCTTY);
    if (fd < 0) {
        return -1;
    }
    struct termios settings;
    if (tcgetattr(fd, &settings) != 0) {
        close(fd);
        return -1;
    }
    cfmakeraw(&settings);
    settings.c_cflag &= ~(tcflag_t)(CSTOPB | PARENB | CRTSCTS);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    if (cfsetispeed(&settings, speed) != 0 || cfsetospeed(&settings, speed) != 0 ||
        tcsetattr(fd, TCSANOW, &settings) != 0) {
        close(fd);
        return -1;
    }
    tcflush(fd, TCIOFLUSH);
    return fd;
}

static int Usage(void) {
    fprintf(stderr,
            "usage: varnok-example [-r RATE] DEVICE [version|beep|antenna-on|antenna-off]\n");
    return 2;
}

int main(int argc, char** argv) {
    long rate = 57600;
    int opt;
    while ((opt = getopt(argc, argv, "r:")) != -1) {
        if (opt != 'r') {
            return Usage();
        }
        rate = strtol(optarg, NULL, 10);
    }
    if (optind >= argc || argc - optind > 2) {
        return Usage();
    }
    const char* device = argv[optind];
    const char* command = optind + 1 < argc ? argv[optind + 1] : "version";
    speed_t speed;
    if (!RateConstant(rate, &speed)) {
        fprintf(stderr, "unsupported rate %ld\n", rate);
        return 2;
    }

    g_port = OpenPort(device, speed);
    if (g_port < 0) {
        fprintf(stderr, "cannot open %s: %s\n", device, strerror(errno));
        return 2;
    }
    OutSideRegister(PortSend, PortReceive, PortDelay);

    uint8_t result;
    if (strcmp(command, "version") == 0) {
        uint8_t text[250]; /* the most GetDvcInfo ever writes */
        uint8_t length = 0;
        result = GetDvcInfo(text, &length);
        if (result == 0) {
            printf("version: %.*s\n", (int)length, (const char*)text);
        }
    } else if (strcmp(command, "beep") == 0) {
        result = SET_Beep(100, 1);
    } else if (strcmp(command, "antenna-on") == 0) {
        result = RF_OPEN();
    } else if (strcmp(command, "antenna-off") == 0) {
        result = RF_OFF();
    } else {
        close(g_port);
        return Usage();
    }
    close(g_port);

    if (result != 0) {
        fprintf(stderr, "%s failed: no answer or a module error\n", command);
        return 1;
    }
    if (strcmp(command, "version") != 0) {
        printf("%s: ok\n", command);
    }
    return 0;
}
