/*
 * A program built outside this source tree against the installed driver: the header comes from
 * the include path that find_package(VarnokDrive) or pkg-config gives, the library from the
 * system's library folder. It plays the module itself, so it needs no serial line: one version
 * query, whose command frame must be the protocol's bytes and whose answer must come out as text.
 * Exit status 0 when all of that holds, 1 otherwise.
 */
#include <varnok_drive.h>

#include <stdio.h>
#include <string.h>

/* GetDvcInfo on the line: STX, LEN 00 02, type 31, code 11, BCC 20, ETX. */
static const uint8_t kCommand[] = {0x02, 0x00, 0x02, 0x31, 0x11, 0x20, 0x03};
/* The answer: LEN 22; status 00 00, a 16-byte device id, text length 3, "PKG"; BCC, ETX. */
static const uint8_t kAnswer[] = {0x02, 0x00, 0x16,                               /* STX, LEN */
                                  0x00, 0x00,                                     /* status */
                                  0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, /* device id */
                                  0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, 0xA0, /* (skipped) */
                                  0x03, 'P',  'K',  'G',                          /* text */
                                  0x5F, 0x03};                                    /* BCC, ETX */

static uint8_t g_sent[VARNOK_FRAME_SIZE];
static uint32_t g_sent_count;
static int g_receives;

static uint8_t VARNOK_CALLBACK Send(const uint8_t* bytes, uint32_t count) {
    if (count <= sizeof g_sent) {
        memcpy(g_sent, bytes, count);
        g_sent_count = count;
    }
    return 0;
}

static uint8_t VARNOK_CALLBACK Receive(uint8_t* buffer, uint32_t maximum) {
    ++g_receives;
    if (maximum < sizeof kAnswer) {
        return 1;
    }
    memcpy(buffer, kAnswer, sizeof kAnswer);
    return 0;
}

static void VARNOK_CALLBACK Delay(uint32_t milliseconds) {
    (void)milliseconds;
}

int main(void) {
    OutSideRegister(Send, Receive, Delay);
    uint8_t text[250];
    uint8_t length = 0;
    const uint8_t result = GetDvcInfo(text, &length);

    int failed = 0;
    if (g_sent_count != sizeof kCommand || memcmp(g_sent, kCommand, sizeof kCommand) != 0) {
        fprintf(stderr, "consumer: the command frame is not 02 00 02 31 11 20 03 (%u bytes sent)\n",
                (unsigned)g_sent_count);
        failed = 1;
    }
    if (g_receives != 1) {
        fprintf(stderr, "consumer: %d receives, not 1\n", g_receives);
        failed = 1;
    }
    if (result != 0 || length != 3 || memcmp(text, "PKG", 3) != 0) {
        fprintf(stderr,
                "consumer: GetDvcInfo gave result %u, text length %u; expected 0 and \"PKG\"\n",
                (unsigned)result, (unsigned)length);
        failed = 1;
    }
    if (!failed) {
        printf("consumer: GetDvcInfo through the installed driver: \"%.*s\"\n", (int)length, text);
    }
    return failed;
}
