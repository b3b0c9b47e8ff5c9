// Broadcast-server peer for tests and for the korvane_peer program.
//
// Listens on one address (default 127.0.0.2) at the control port and, when
// enabled, on the task-notification port (default 8886). Its own thread
// answers announces and heartbeats with a heart reply that assigns a
// terminal id and carries the HTTP port, serves display lists in chunks of
// at most 31 entries following the terminal's echoes, and records every
// datagram it receives. Tests read the records and wait for conditions with
// time-outs; every call is thread-safe.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/cmdpacket.h"
#include "core/webhandle.h"

namespace serverpeer {

struct Options {
    std::string ip = "127.0.0.2";    // address the peer listens on
    int port = 0;                    // control port; 0 picks a free one
    int taskport = -1;               // task notifications: -1 off, 0 any free port, else that port
    // With a fixed taskport: when another process (another run of the suites
    // on this machine) holds it on ip, listen on an address of this process's
    // own in 127.0.0.0/8 instead; ip() then names it.
    bool moveiftaken = false;
    int32_t firstid = 7;             // id given to the first terminal that registers
    int32_t httpport = 8090;         // HTTP port carried by every heart reply
    int32_t port2 = 32773;           // second figure of every heart reply
    uint16_t magic = CMD_MAGIC_SERVER;  // magic of the peer's own commands
    bool answerheart = true;         // answer announces and heartbeats
    bool servelists = true;          // answer display-list requests
    // Act on task stops as a broadcast server does: a task control with
    // TASKCTRL_STOP (command 26) ends the task. It leaves the task list
    // (list 1) at once, and its id waits in take_task_stops() for whoever
    // keeps the tasks (the korvane_peer program writes its state). Until
    // taken, the id stays out of every task list set. A start notification
    // ("task?state=3&id=N") of a task whose stop was not taken yet takes
    // the stop back.
    bool endtasks = false;
    // List what it runs, as a broadcast server does: a start notification
    // ("task?state=3&id=N", N > 0) of a task not in list 1 adds it there
    // (named by set_task_name, else "task N", flag 0), and a task stop
    // (command 26, TASKCTRL_STOP) takes it out again. List 1 then holds the
    // tasks set with set_list and those it was told to start, until stopped.
    bool runtasks = false;
};

// One display-list row the peer serves.
struct Item {
    std::string name;   // at most 32 characters are sent
    uint8_t flag = 0;
    int32_t id = 0;
};

// One datagram received on the control port.
struct Received {
    std::vector<uint8_t> bytes;   // as received
    cmd_packet packet;            // the bytes copied into a zeroed packet
    bool valid = false;           // length and trailer check passed
    std::string ip;               // sender
    int port = 0;
    std::chrono::steady_clock::time_point when;
};

// One task notification received on the task port.
struct Task {
    std::string text;        // the datagram as text
    int state = -1;          // parsed from "task?state=%d&id=%d" (-1 when it does not parse)
    int id = -1;
    std::string ip;
};

class Peer {
public:
    explicit Peer(const Options &options = Options());
    ~Peer();
    Peer(const Peer &) = delete;
    Peer &operator=(const Peer &) = delete;

    // Binds the sockets and starts the peer's thread; false (with a message
    // on standard error) when a socket cannot be bound.
    bool start();
    // Starts at a free control port that is also free on coreip, so that a
    // core bound there can use the same port number (tries a few ports).
    bool start_with_free_core_port(const std::string &coreip = "127.0.0.1");
    // Ends the thread and closes the sockets; harmless when not started.
    void stop();

    int port() const { return port_; }
    int taskport() const { return taskport_; }
    const std::string &ip() const { return options_.ip; }

    // Display lists served (type: list number).
    void set_list(int type, const std::vector<Item> &items);
    // A nonzero state makes every chunk of the list carry it (an error code).
    void set_list_state(int type, uint16_t state);
    // Options::endtasks.
    void set_end_tasks(bool on);
    // Options::runtasks.
    void set_run_tasks(bool on);
    // The name list 1 gives task `id` once it is started (Options::runtasks);
    // a task listed already takes it at once.
    void set_task_name(int32_t id, const std::string &name);
    // The rows of list `type` as served now.
    std::vector<Item> list(int type) const;
    // Ids of the tasks stopped since the last call, in the order of the
    // stops (see Options::endtasks).
    std::vector<int32_t> take_task_stops();
    void set_answer_heart(bool on);
    // Off: display-list requests and echoes go unanswered (recorded all the same).
    void set_serve_lists(bool on);
    // Every display-list chunk leaves `ms` after the request or echo it
    // answers (a slow link); 0 answers at once.
    void set_list_delay(int ms);

    // Forgets the terminal at ip:port: the next registration assigns a new id
    // (the previous one plus 1). With notify it also sends set terminal
    // subcommand 2 so that the terminal drops its id and registers again.
    void forget_terminal(bool notify = true);

    // Sends a command to the terminal (the last one heard from, or ip:port
    // when given). magic 0: the peer's own magic. Returns false on a failed send.
    bool send_command(uint16_t cmd, const void *data, int length, uint16_t state = 0, uint16_t magic = 0,
                      int32_t terminalid = 0, const std::string &ip = "", int port = -1);
    // Sends raw bytes to the terminal.
    bool send_raw(const void *bytes, size_t n, const std::string &ip = "", int port = -1);

    // Where the terminal was last heard from ("" / -1 before any datagram).
    std::string terminal_ip() const;
    int terminal_port() const;
    // The id assigned to the terminal (-1 while none).
    int32_t assigned_id() const;

    std::vector<Received> received() const;
    std::vector<Received> received_cmd(int cmd) const;
    size_t count_cmd(int cmd) const;
    std::vector<Task> tasks() const;
    void clear();

    // Waits until pred holds over the records (checked at every new datagram)
    // or timeout passes; returns whether it holds.
    bool wait_for(const std::function<bool(const std::vector<Received> &)> &pred,
                  std::chrono::milliseconds timeout);
    // Waits until at least count valid packets of command cmd were received.
    bool wait_cmd(int cmd, size_t count, std::chrono::milliseconds timeout);
    // Waits until at least count task notifications were received.
    bool wait_tasks(size_t count, std::chrono::milliseconds timeout);
    // The task notifications received so far, into *out: a marker ("marker",
    // left out of *out) sent last to the task port from a socket of the
    // caller's own arrives after every earlier one. False when the marker
    // did not come within timeout (*out then holds what came).
    bool tasks_until_marker(std::vector<Task> *out, std::chrono::milliseconds timeout);

    // Display-list chunks sent so far (one per request or echo served).
    size_t chunks_sent() const;

private:
    void run();
    void handle_control(const uint8_t *bytes, size_t n, const std::string &ip, int port);
    void handle_task(const uint8_t *bytes, size_t n, const std::string &ip);
    bool send_packet_locked(cmd_packet &pkt, const std::string &ip, int port);
    void reply_heart_locked(const std::string &ip, int port);
    void serve_list_locked(const cmd_packet &req, const std::string &ip, int port);
    // A task control from the terminal (Options::endtasks).
    void task_control_locked(const cmd_packet &pkt);
    // Sends the delayed chunks that are due; returns the ms until the next one
    // (-1 when none waits).
    int send_due_locked();

    struct Delayed {
        std::chrono::steady_clock::time_point due;
        cmd_packet pkt;
        std::string ip;
        int port;
    };

    Options options_;
    int sock_ = -1;
    int moves_ = 0;   // addresses moved to (moveiftaken)
    int tasksock_ = -1;
    int wakefd_ = -1;
    int port_ = 0;
    int taskport_ = -1;
    std::thread thread_;
    bool running_ = false;

    mutable std::mutex lock_;
    std::condition_variable cond_;
    std::vector<Received> received_;
    std::vector<Task> tasks_;
    std::map<int, std::vector<Item>> lists_;
    std::map<int, uint16_t> liststate_;
    std::string termip_;
    int termport_ = -1;
    int32_t nextid_ = 7;
    int32_t assigned_ = -1;
    int32_t sequence_ = 1;
    size_t chunks_ = 0;
    int listdelay_ = 0;             // ms (set_list_delay)
    std::vector<Delayed> delayed_;  // chunks waiting for their time, in order
    std::vector<int32_t> stops_;    // tasks stopped and not yet taken (take_task_stops)
    std::map<int32_t, std::string> tasknames_;   // set_task_name
    bool stopping_ = false;
};

// Sets the terminal core up to talk to a peer: resets the core's settings,
// UDP client and log folder, writes "config.ini" in a fresh temporary folder
// (ipaddr and port of the peer, bindaddr, debug, logdir = that folder) and
// runs configmgr_init. The destructor stops the UDP thread when it runs,
// resets the core and removes the folder.
class CoreSetup {
public:
    CoreSetup(const std::string &serverip, int port, const std::string &bindaddr = "127.0.0.1", int debug = 1,
              const std::string &extra = "");
    ~CoreSetup();
    CoreSetup(const CoreSetup &) = delete;
    CoreSetup &operator=(const CoreSetup &) = delete;

    const std::string &dir() const { return dir_; }
    // The log file's text ("" when none was written).
    std::string log_text() const;
    void clear_log() const;

private:
    std::string dir_;
};

// A display-list chunk of list `type`: `count` entries from row `offset` of
// a list of `total`, named prefix + row number, ids 1000 + row number, odd
// rows flagged 1.
displaylist_data make_chunk(int type, int count, int offset, int total, const char *prefix = "t");

// Builds a datagram: header, data and trailer (length + 17 bytes).
std::vector<uint8_t> make_datagram(uint16_t magic, uint16_t cmd, const void *data, int length, uint16_t state = 0,
                                   int32_t sequence = 0, int32_t terminalid = 0);

}  // namespace serverpeer
