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

// The network set-up of the terminal, in order: the web configuration link;
// the interface MAC (a random one when the record has none); the address by
// DHCP or the record's fixed address; the network script; the gateway or
// the route to the server's network; the server's address, looked up with
// "host" when the record holds a name (the first IPv4 address of a "has
// address" line of the answer; without one the server address stays). Every value that reaches a command is
// checked first (addresses parse, the MAC is six pairs, the server name and
// the DHCP argument hold only host-name characters); a refused value is
// logged and nothing runs (-1). Returns 0, or -1 when refused or when the
// record has no MAC or own address.
int netmgr_setup(terminal_config *config);

// Own address taken when the record's is too short to be one.
#define NETMGR_DEFAULT_OWNIP "192.168.1.200"
// File in the script folder that the server-name lookup writes.
#define NETMGR_DNSINFO_NAME "dnsinfo"
// Pause of the set-up before it asks for a server name and after the DHCP
// client (milliseconds; default 1000). Negative values count as 0.
#define NETMGR_DEFAULT_SETUP_WAIT_MS 1000
void netmgr_set_setup_wait(int ms);

// Adds the route to the server's network when it differs from ours; 0.
int netmgr_add_route(const char *serverip, const char *ownip);

// "56:43:" (locally administered, unicast) and four hexadecimal pairs from
// the system's random source; buf holds at least 18 bytes.
void netmgr_random_mac(char *buf);

// Entry point of a network device driver this machine does not have:
// does nothing and returns 0.
int netmgr_init(void);

// No address query exists: returns -1.
int netmgr_get_address(void);

// Setting: the folder the network script is written in. A folder set here
// wins; otherwise "config.ini" key "scriptdir", else NETMGR_DEFAULT_SCRIPT_DIR.
// -1 for a null, empty or too long folder.
int netmgr_set_script_dir(const char *dir);
// The script's full path into buf; returns buf.
char *netmgr_get_script_path(char *buf, size_t size);

// Path of a file in the script folder into buf; returns buf.
char *netmgr_get_file_path(const char *name, char *buf, size_t size);

// Tests only: back to the default folder and pause.
void netmgr_reset_for_test(void);
