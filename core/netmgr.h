// Network management of the terminal core: writes and runs the network
// script when the server sets a new MAC address, and the helpers of the
// network set-up (route to the server's network, random MAC text).
#pragma once

#include <cstddef>

struct terminal_config;

// Default folder of the network script and the script's file name.
#define NETMGR_DEFAULT_SCRIPT_DIR "/home/etc"
#define NETMGR_SCRIPT_NAME "networking"
// "config.ini" key (group "config") that names the folder.
#define NETMGR_SCRIPT_DIR_KEY "scriptdir"

// Writes the network script from the record's ip, netmask and mac (each must
// parse as such) to an owner-only (0700) temporary file renamed into place,
// then runs it. Returns 0, or -1 when nothing was run.
int netmgr_write_script(terminal_config *config);

// Adds the route to the server's network when it differs from ours; 0.
int netmgr_add_route(const char *serverip, const char *ownip);

// "56:43:" (locally administered, unicast) and four hexadecimal pairs from
// the system's random source; buf holds at least 18 bytes.
void netmgr_random_mac(char *buf);

// No address query exists: returns -1.
int netmgr_get_address(void);

// Setting: the folder the network script is written in. A folder set here
// wins; otherwise "config.ini" key "scriptdir", else NETMGR_DEFAULT_SCRIPT_DIR.
// -1 for a null, empty or too long folder.
int netmgr_set_script_dir(const char *dir);
// The script's full path into buf; returns buf.
char *netmgr_get_script_path(char *buf, size_t size);

// Tests only: back to the default folder.
void netmgr_reset_for_test(void);
