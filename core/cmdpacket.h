// Wire records of the UDP control protocol.
//
// Every datagram is a cmd_packet: a 16-byte header, `length` data bytes and
// the trailer byte 'Z'. All records are little-endian; they are filled and
// read with memcpy into these structs, never by casting a byte buffer.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/playtypes.h"

#define CMD_MAGIC_TARGET 0xFF55      // our own packets and every terminal's: target table
#define CMD_MAGIC_SERVER 0x55AA      // what the test server puts on its commands (any other value works)
#define CMD_PACKET_HEADER 16         // bytes before the data
#define CMD_PACKET_MAXDATA 1400      // most data bytes a packet may carry when we send it
#define CMD_PACKET_OVERHEAD 17       // header plus trailer
#define CMD_PACKET_BUFSIZE 1420      // size of the receive buffer and of cmd_packet
#define CMD_PACKET_TRAILER 'Z'

// Display-list numbers.
#define DISPLAYLIST_TASK 1
#define DISPLAYLIST_TERMINAL 7

// Command codes of the protocol.
enum cmd_code {
    CMD_HEART = 0,
    CMD_SPEECH = 1,
    CMD_PLAYKEY = 2,
    CMD_STARTPLAY = 3,
    CMD_STOPPLAY = 4,
    CMD_STARTENC = 5,
    CMD_STOPENC = 6,
    CMD_FILE = 7,              // "file" of the server table
    CMD_PLAYCTRL = 8,
    CMD_TARGETFILE = 9,        // "file" of the target table
    CMD_SELECTITEM = 10,
    CMD_DISPLAYLIST = 11,
    CMD_SPEECHCALL = 12,
    CMD_SPEECHRESP = 13,
    CMD_SYNCTERMINAL = 14,
    CMD_SETTERMINAL = 15,
    CMD_POWERCTRL = 16,
    CMD_DATA = 18,
    CMD_STARTLOCAL = 19,
    CMD_ITEMLIST = 22,
    CMD_LOGIN = 25,
    CMD_SYNC = 26,
    CMD_CONFIGTERMINAL = 29,
    CMD_EMPTY32 = 32,
    CMD_LOCALTASK = 33,
    CMD_UPDATEINFO = 34,
    CMD_DATAREQ = 35,
    CMD_PAGINGPREEMPT = 36,
    CMD_PAGINGRESPONSION = 37,
};

// One control packet, header and room for the data plus trailer. The record
// is as large as the receive buffer (1420 bytes); a datagram is length + 17
// bytes of it, the trailer at data[length].
struct cmd_packet {
    uint16_t magic;        // CMD_MAGIC_TARGET when we send; routes the packet on receipt
    uint16_t cmd;          // cmd_code
    uint16_t length;       // number of data bytes
    uint16_t state;        // cmd_error from the peer, 0 normally
    int32_t sequence;      // the sender's running packet number
    int32_t terminalid;    // the sender's id; in heart replies the id assigned to us
    uint8_t data[CMD_PACKET_BUFSIZE - CMD_PACKET_HEADER];
};
static_assert(sizeof(cmd_packet) == CMD_PACKET_BUFSIZE, "cmd_packet fills the receive buffer");
static_assert(offsetof(cmd_packet, magic) == 0, "cmd_packet layout");
static_assert(offsetof(cmd_packet, cmd) == 2, "cmd_packet layout");
static_assert(offsetof(cmd_packet, length) == 4, "cmd_packet layout");
static_assert(offsetof(cmd_packet, state) == 6, "cmd_packet layout");
static_assert(offsetof(cmd_packet, sequence) == 8, "cmd_packet layout");
static_assert(offsetof(cmd_packet, terminalid) == 12, "cmd_packet layout");
static_assert(offsetof(cmd_packet, data) == CMD_PACKET_HEADER, "cmd_packet layout");

#define DISPLAYITEM_NAME_SIZE 33
#define DISPLAYLIST_MAXITEMS 31

// One entry of a display-list chunk, 44 bytes.
struct displayitem {
    char name[DISPLAYITEM_NAME_SIZE];  // NUL-terminated terminal or task name
    uint8_t flag;                      // terminal list: busy; task list: the task's flag
    uint8_t reserved[6];
    int32_t id;                        // terminal id or task id
};
static_assert(sizeof(displayitem) == 44, "displayitem is 44 bytes");
static_assert(offsetof(displayitem, name) == 0, "displayitem layout");
static_assert(offsetof(displayitem, flag) == 33, "displayitem layout");
static_assert(offsetof(displayitem, reserved) == 34, "displayitem layout");
static_assert(offsetof(displayitem, id) == 40, "displayitem layout");

// Data of command 11: a display-list request or chunk, 1380 bytes.
struct displaylist_data {
    uint16_t type;       // display-list number
    uint16_t reserved;   // 0 in requests; not read
    int32_t count;       // entries carried in this chunk (at most 31)
    int32_t offset;      // row index of this chunk's first entry
    int32_t total;       // rows of the whole list
    displayitem items[DISPLAYLIST_MAXITEMS];
};
static_assert(sizeof(displaylist_data) == 1380, "displaylist_data is 1380 bytes");
static_assert(offsetof(displaylist_data, type) == 0, "displaylist_data layout");
static_assert(offsetof(displaylist_data, reserved) == 2, "displaylist_data layout");
static_assert(offsetof(displaylist_data, count) == 4, "displaylist_data layout");
static_assert(offsetof(displaylist_data, offset) == 8, "displaylist_data layout");
static_assert(offsetof(displaylist_data, total) == 12, "displaylist_data layout");
static_assert(offsetof(displaylist_data, items) == 16, "displaylist_data layout");

// Selection types of selectlist_data.
#define SELECT_SEEKCALL 3
#define SELECT_SPEECH 4
#define SELECT_SEEKCALL_NEXT 10
#define SELECT_TERMINALMONITOR 12
#define SELECT_TASKMONITOR 13

#define SELECTLIST_MAXENTRIES 173

// One entry of a selection list, 8 bytes.
struct selectlist_entry {
    int32_t code;   // 0 in the console's lists; the speech request puts a code in its first byte
    int32_t id;     // terminal id
};
static_assert(sizeof(selectlist_entry) == 8, "selectlist_entry is 8 bytes");
static_assert(offsetof(selectlist_entry, code) == 0, "selectlist_entry layout");
static_assert(offsetof(selectlist_entry, id) == 4, "selectlist_entry layout");

// Data of command 10: a selection request, 16 + 8 x count bytes (at most 1400).
struct selectlist_data {
    int32_t type;          // SELECT_*
    int32_t id;            // monitored terminal/task, requested terminal; else -1
    uint8_t priority;      // the terminal's priority
    uint8_t reserved[3];
    int32_t count;         // entries that follow, at most 173
    selectlist_entry entries[SELECTLIST_MAXENTRIES];
};
static_assert(sizeof(selectlist_data) == 16 + 8 * SELECTLIST_MAXENTRIES, "selectlist_data is 1400 bytes");
static_assert(sizeof(selectlist_data) == CMD_PACKET_MAXDATA, "selectlist_data fills a packet");
static_assert(offsetof(selectlist_data, type) == 0, "selectlist_data layout");
static_assert(offsetof(selectlist_data, id) == 4, "selectlist_data layout");
static_assert(offsetof(selectlist_data, priority) == 8, "selectlist_data layout");
static_assert(offsetof(selectlist_data, reserved) == 9, "selectlist_data layout");
static_assert(offsetof(selectlist_data, count) == 12, "selectlist_data layout");
static_assert(offsetof(selectlist_data, entries) == 16, "selectlist_data layout");

// Control codes of taskctrl_data.
#define TASKCTRL_STOP 2

// Data of command 26: a task control request, 16 bytes.
struct taskctrl_data {
    int32_t ctrl;    // TASKCTRL_STOP
    int32_t id;      // task id; below 1 replaced by our own terminal id
    int32_t args;
    int32_t value;   // the task row's flag byte
};
static_assert(sizeof(taskctrl_data) == 16, "taskctrl_data is 16 bytes");
static_assert(offsetof(taskctrl_data, ctrl) == 0, "taskctrl_data layout");
static_assert(offsetof(taskctrl_data, id) == 4, "taskctrl_data layout");
static_assert(offsetof(taskctrl_data, args) == 8, "taskctrl_data layout");
static_assert(offsetof(taskctrl_data, value) == 12, "taskctrl_data layout");

// Kinds of playctrl_data.
#define PLAYCTRL_PAUSE 2      // pause value from the server; progress in our reports
#define PLAYCTRL_PROGRESS 2
#define PLAYCTRL_SEEK 5

// Data of command 8 (play control and our progress/seek reports), 16 bytes.
struct playctrl_data {
    int32_t kind;
    int32_t reserved0;
    int32_t reserved1;
    int32_t value;
};
static_assert(sizeof(playctrl_data) == 16, "playctrl_data is 16 bytes");
static_assert(offsetof(playctrl_data, kind) == 0, "playctrl_data layout");
static_assert(offsetof(playctrl_data, reserved0) == 4, "playctrl_data layout");
static_assert(offsetof(playctrl_data, reserved1) == 8, "playctrl_data layout");
static_assert(offsetof(playctrl_data, value) == 12, "playctrl_data layout");

// Data of command 13 (speech response), 44 bytes.
struct speechresp_data {
    int32_t requestid;
    int32_t terminalid;
    int32_t result;          // 0 accepted, else a cmd_error
    uint8_t reserved[32];
};
static_assert(sizeof(speechresp_data) == 44, "speechresp_data is 44 bytes");
static_assert(offsetof(speechresp_data, requestid) == 0, "speechresp_data layout");
static_assert(offsetof(speechresp_data, terminalid) == 4, "speechresp_data layout");
static_assert(offsetof(speechresp_data, result) == 8, "speechresp_data layout");
static_assert(offsetof(speechresp_data, reserved) == 12, "speechresp_data layout");
