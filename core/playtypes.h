// Work states, the play and encode descriptor and the command-state codes.
//
// Shared by the terminal core (work-state machine, configuration store,
// command handlers, requests) and by the encoder. The work-state number is
// at once the task type of a descriptor, the work-state byte of the status
// block and the value carried by a stop report.
#pragma once

#include <cstddef>
#include <cstdint>

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__,
              "wire records are little-endian and copied as they lie in memory");

// Work states of the terminal (also the task types of a startplay descriptor).
enum terminal_workstate {
    TERMINAL_WORKSTATE_IDLE = 0,
    TERMINAL_WORKSTATE_PLAY = 1,              // stream play ordered by the server, may start paused
    TERMINAL_WORKSTATE_TALK = 2,              // talking: encoder with the default output of type 2
    TERMINAL_WORKSTATE_STREAMPLAY = 3,        // stream play
    TERMINAL_WORKSTATE_TIMERPLAY = 4,         // stream play, may start paused
    TERMINAL_WORKSTATE_ENCODE = 5,            // encoding
    TERMINAL_WORKSTATE_DEFENCODE = 6,         // encoding
    TERMINAL_WORKSTATE_LOCALPLAY = 7,         // local play
    TERMINAL_WORKSTATE_FILEPLAY = 8,          // local file or prompt play
    TERMINAL_WORKSTATE_SPEECHREQUEST = 9,     // a speech request from another terminal arrived
    TERMINAL_WORKSTATE_SPEECHRESPONSION = 10, // our own speech request awaits its answer
    TERMINAL_WORKSTATE_PAGING = 11,           // paging
    TERMINAL_WORKSTATE_PLAY12 = 12,           // stream play
    TERMINAL_WORKSTATE_ENCODE13 = 13,         // further encoding state
    TERMINAL_WORKSTATE_DISABLE = 14,          // idle with the device disabled
    TERMINAL_WORKSTATE_ENCODE15 = 15,         // further encoding state
    TERMINAL_WORKSTATE_ERROR = 16,            // error state
    TERMINAL_WORKSTATE_17 = 17,
    TERMINAL_WORKSTATE_18 = 18,
    TERMINAL_WORKSTATE_PAGINGLIKE = 19,       // paging-like
    TERMINAL_WORKSTATE_ENCODE20 = 20,         // further encoding state
    TERMINAL_WORKSTATE_PAGINGSTART = 21,      // paging start: encoder to the paging address
    TERMINAL_WORKSTATE_PAGINGRECV = 22,       // paging reception
    TERMINAL_WORKSTATE_23 = 23,
    TERMINAL_WORKSTATE_RECORD = 24,           // encoding into a local file named by the time
    TERMINAL_WORKSTATE_LOCALTASK = 25,        // left alone by the console's stop
    TERMINAL_WORKSTATE_PAGINGRESPONSION = 26, // paging responsion, entered only from 11
    TERMINAL_WORKSTATE_LOCALFILE2 = 27,       // second kind of local file play
};

// Command-state codes: the error a peer puts into cmd_packet.state.
enum cmd_error {
    CMD_ERROR_OK = 0,
    CMD_ERROR_BUSY = 1,
    CMD_ERROR_OUTTIME = 2,
    CMD_ERROR_NOPRIORITY = 3,
    CMD_ERROR_NOSUPORT = 4,
    CMD_ERROR_FALIURE = 5,      // the encoder cannot start
    CMD_ERROR_STATEERROR = 6,   // the console stopped work state 16
    CMD_ERROR_NODEVICE = 7,
    CMD_ERROR_SEEKREPEAT = 8,
    CMD_ERROR_ISLOCK = 9,
    CMD_ERROR_MAXSELECT = 10,
    CMD_ERROR_NOSELECT = 11,
    CMD_ERROR_NODEV = 12,
    CMD_ERROR_FILENOFIND = 13,
    CMD_ERROR_RETURN = 14,
    CMD_ERROR_DEINFO = 15,
    CMD_ERROR_MAX = 16,         // number of codes with a prompt file
};

// Prompt file of each command-state code 0..15.
inline constexpr const char *errorprompt_table[CMD_ERROR_MAX] = {
    "/home/music/errorok.mp3",
    "/home/music/errorbusy.mp3",
    "/home/music/errorouttime.mp3",
    "/home/music/errornopriority.mp3",
    "/home/music/errornosuport.mp3",
    "/home/music/errorfaliure.mp3",
    "/home/music/errorstateerror.mp3",
    "/home/music/errornodevice.mp3",
    "/home/music/errorseekrepeat.mp3",
    "/home/music/errorislock.mp3",
    "/home/music/errormaxselect.mp3",
    "/home/music/errornoselect.mp3",
    "/home/music/errornodev.mp3",
    "/home/music/errorfilenodfind.mp3",
    "/home/music/errorretuen.mp3",
    "/home/music/errordeinfo.mp3",
};

// Stream types of a descriptor.
enum { STREAMTYPE_NETWORK = 2, STREAMTYPE_FILE = 3 };

#define STARTPLAY_NAME_SIZE 256

// The 544-byte play and encode descriptor (data of startplay, stopplay and
// startenc; argument of the work-state machine and of the encoder).
struct startplay {
    int32_t reqflag;                     // 1 in our own paging request; only logged
    uint8_t reserved0[2];
    uint16_t tag;                        // only logged, in hexadecimal
    int32_t duration;                    // duration of a file stream
    uint16_t samplerate;                 // Hz; 0 takes the configured rate
    uint16_t aux;                        // only logged by the encoder
    int32_t bitrate;                     // channels x samplerate x 4 by default
    uint8_t tasktype;                    // terminal_workstate to enter / stopped state
    uint8_t reserved1;
    uint8_t codec;                       // 1 IMA ADPCM, else MS ADPCM
    uint8_t reserved2;
    uint8_t streamtype;                  // 2 network stream, 3 file stream
    uint8_t ispause;                     // nonzero: type 1 or 4 starts paused
    uint8_t reserved3[2];
    uint8_t cmdstate;                    // command state to hold after the start
    uint8_t volume;                      // 0 keeps the current one; above 100 counts as 100
    uint8_t reserved4;
    uint8_t channels;                    // 0 means 2
    char filename[STARTPLAY_NAME_SIZE];  // output name or stream address
    char name[STARTPLAY_NAME_SIZE];      // input name: "1" capture device, "paging"
};
static_assert(sizeof(startplay) == 544, "startplay is 544 bytes");
static_assert(offsetof(startplay, reqflag) == 0, "startplay layout");
static_assert(offsetof(startplay, tag) == 6, "startplay layout");
static_assert(offsetof(startplay, duration) == 8, "startplay layout");
static_assert(offsetof(startplay, samplerate) == 12, "startplay layout");
static_assert(offsetof(startplay, aux) == 14, "startplay layout");
static_assert(offsetof(startplay, bitrate) == 16, "startplay layout");
static_assert(offsetof(startplay, tasktype) == 20, "startplay layout");
static_assert(offsetof(startplay, codec) == 22, "startplay layout");
static_assert(offsetof(startplay, streamtype) == 24, "startplay layout");
static_assert(offsetof(startplay, ispause) == 25, "startplay layout");
static_assert(offsetof(startplay, cmdstate) == 28, "startplay layout");
static_assert(offsetof(startplay, volume) == 29, "startplay layout");
static_assert(offsetof(startplay, channels) == 31, "startplay layout");
static_assert(offsetof(startplay, filename) == 32, "startplay layout");
static_assert(offsetof(startplay, name) == 288, "startplay layout");
