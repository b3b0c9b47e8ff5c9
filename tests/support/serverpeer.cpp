// Broadcast-server peer: see serverpeer.h.
//
// Threads: the peer's own thread polls the control socket, the task socket
// and a wake descriptor, and handles each datagram under lock_; test threads
// read the records and send commands under the same lock and wait on cond_.
#include "tests/support/serverpeer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <poll.h>

#include "core/log.h"
#include "core/udpclient.h"
#include "platform/netsock.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace serverpeer {

std::vector<uint8_t> make_datagram(uint16_t magic, uint16_t cmd, const void *data, int length, uint16_t state,
                                   int32_t sequence, int32_t terminalid)
{
    // A negative length counts as zero, giving just the header and the trailer. Example: length 4
    // gives 4 + CMD_PACKET_OVERHEAD bytes, with data at 16..19 and the trailer at 20.
    if (length < 0)
        length = 0;
    std::vector<uint8_t> out((size_t)length + CMD_PACKET_OVERHEAD, 0);
    // Each field is copied in host byte order; the length field keeps only 16 bits.
    uint16_t len16 = (uint16_t)length;
    memcpy(&out[0], &magic, 2);
    memcpy(&out[2], &cmd, 2);
    memcpy(&out[4], &len16, 2);
    memcpy(&out[6], &state, 2);
    memcpy(&out[8], &sequence, 4);
    memcpy(&out[12], &terminalid, 4);
    // A null data pointer with a positive length leaves the data area zeroed.
    if (length > 0 && data != nullptr)
        memcpy(&out[16], data, (size_t)length);
    out[16 + (size_t)length] = CMD_PACKET_TRAILER;
    return out;
}

displaylist_data make_chunk(int type, int count, int offset, int total, const char *prefix)
{
    displaylist_data chunk;
    // Zeroing first leaves the unused item slots and the tails of the names as zero bytes.
    memset(&chunk, 0, sizeof(chunk));
    chunk.type = (uint16_t)type;
    chunk.count = count;
    chunk.offset = offset;
    chunk.total = total;
    // count is stored as given, but at most DISPLAYLIST_MAXITEMS items are filled. The flag
    // alternates by position in the chunk. Example: offset 62, count 3, prefix "t" gives t62 (flag
    // 0, id 1062), t63 (flag 1, id 1063) and t64 (flag 0, id 1064).
    for (int i = 0; i < count && i < DISPLAYLIST_MAXITEMS; i++) {
        snprintf(chunk.items[i].name, sizeof(chunk.items[i].name), "%s%d", prefix, offset + i);
        chunk.items[i].flag = (uint8_t)(i % 2);
        chunk.items[i].id = 1000 + offset + i;
    }
    return chunk;
}

// Receive buffer the peer asks for on its sockets (bytes): a burst of a few
// thousand status datagrams fits while the peer's thread waits for a core on
// a loaded machine. Without the privilege to force it the system's maximum holds.
static const int kPeerRcvbuf = 4 << 20;

static void give_room(int fd)
{
    // The forced option needs privilege. When it fails, the ordinary option is asked for instead,
    // and its result is not checked.
    if (setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kPeerRcvbuf, sizeof kPeerRcvbuf) != 0)
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kPeerRcvbuf, sizeof kPeerRcvbuf);
}

// nextid_ starts at firstid, so the first heart reply assigns firstid.
Peer::Peer(const Options &options) : options_(options), nextid_(options.firstid) {}

Peer::~Peer()
{
    stop();
}

bool Peer::start()
{
    // A second start() keeps the running sockets and thread.
    if (running_)
        return true;
    char err[128];
    sock_ = netsock_open_udp(options_.ip.c_str(), options_.port);
    if (sock_ < 0) {
        fprintf(stderr, "serverpeer: bind %s:%d: %s\n", options_.ip.c_str(), options_.port,
                netsock_strerror(errno, err, sizeof(err)));
        return false;
    }
    // With port 0 the system picks the port; reading it back gives the real number for port().
    port_ = netsock_local_port(sock_);
    give_room(sock_);
    if (options_.taskport >= 0) {
        tasksock_ = netsock_open_udp(options_.ip.c_str(), options_.taskport);
        // Only a fixed task port that is in use triggers a move, at most 64 times. The control
        // socket is closed and start() reruns on the new address, so both sockets share it.
        if (tasksock_ < 0 && errno == EADDRINUSE && options_.moveiftaken && options_.taskport > 0
            && moves_ < 64) {
            // 127.<100..163>.<pid>: no other process of the same kind picks it.
            const unsigned pid = (unsigned)getpid();
            // Example: pid 70000 on the first move gives 127.100.17.112.
            options_.ip = "127." + std::to_string(100 + moves_++) + "." + std::to_string((pid >> 8) & 255) + "." +
                          std::to_string(pid & 255);
            netsock_close(sock_);
            sock_ = -1;
            return start();
        }
        if (tasksock_ < 0) {
            fprintf(stderr, "serverpeer: bind %s:%d: %s\n", options_.ip.c_str(), options_.taskport,
                    netsock_strerror(errno, err, sizeof(err)));
            netsock_close(sock_);
            sock_ = -1;
            return false;
        }
        // taskport_ stays -1 when the task socket is off.
        taskport_ = netsock_local_port(tasksock_);
        give_room(tasksock_);
    }
    // The wake descriptor lets stop() end poll() early instead of waiting out its time-out.
    wakefd_ = netsock_wake_create();
    {
        std::lock_guard<std::mutex> guard(lock_);
        // Reset under the lock, so a peer that was stopped can start again; run() reads it under
        // the same lock.
        stopping_ = false;
    }
    running_ = true;
    // running_ is touched only by start() and stop(), never by run().
    thread_ = std::thread(&Peer::run, this);
    return true;
}

bool Peer::start_with_free_core_port(const std::string &coreip)
{
    // Each attempt binds a free control port, then checks that the same number binds on coreip. If
    // it does not, the peer stops and tries again, up to 50 times. The probe closes at once, so
    // the port is known to be free only at that moment.
    for (int attempt = 0; attempt < 50; attempt++) {
        options_.port = 0;
        // A failure to bind the peer itself ends the search.
        if (!start())
            return false;
        int probe = netsock_open_udp(coreip.c_str(), port_);
        if (probe >= 0) {
            netsock_close(probe);
            return true;
        }
        stop();
    }
    return false;
}

void Peer::stop()
{
    if (!running_)
        return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        stopping_ = true;
    }
    // stopping_ is already set, so run() returns on this wake. The join must finish before the
    // sockets close, because run() still polls them.
    netsock_wake_signal(wakefd_);
    thread_.join();
    running_ = false;
    netsock_close(sock_);
    netsock_close(tasksock_);
    netsock_close(wakefd_);
    // Reset to -1 so that after a restart with the task port off, run() does not poll a closed
    // descriptor.
    sock_ = tasksock_ = wakefd_ = -1;
}

void Peer::run()
{
    // 64 KiB holds any UDP datagram, so none is cut short on receipt.
    std::vector<uint8_t> buf(65536);
    for (;;) {
        struct pollfd fds[3];
        int nfds = 0;
        // The slot order is fixed (0 wake, 1 control, 2 task); the checks below index by it.
        fds[nfds++] = {wakefd_, POLLIN, 0};
        fds[nfds++] = {sock_, POLLIN, 0};
        if (tasksock_ >= 0)
            fds[nfds++] = {tasksock_, POLLIN, 0};
        // poll wakes at least once a second, and sooner when a delayed chunk comes due, so delayed
        // chunks leave on time even with no traffic.
        int timeout = 1000;
        {
            std::lock_guard<std::mutex> guard(lock_);
            const int next = send_due_locked();
            if (next >= 0 && next < timeout)
                timeout = next;
        }
        int r = poll(fds, (nfds_t)nfds, timeout);
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Checked after poll, under the lock, so a stop ends the loop before any datagram is
            // handled. Due chunks are sent here as well, because poll may have slept until one
            // came due.
            if (stopping_)
                return;
            send_due_locked();
        }
        // Time-outs (0) and errors (-1) go back to polling.
        if (r <= 0)
            continue;
        char ip[NETSOCK_ADDR_SIZE];
        int port = 0;
        if (fds[1].revents & POLLIN) {
            // Each socket is read at most once per wake, so a burst drains over several turns of
            // the loop.
            long n = netsock_recvfrom(sock_, buf.data(), buf.size(), ip, &port, true);
            if (n > 0)
                handle_control(buf.data(), (size_t)std::min<long>(n, (long)buf.size()), ip, port);
        }
        if (nfds > 2 && (fds[2].revents & POLLIN)) {
            long n = netsock_recvfrom(tasksock_, buf.data(), buf.size() - 1, ip, &port, true);
            if (n > 0)
                handle_task(buf.data(), (size_t)std::min<long>(n, (long)buf.size() - 1), ip);
        }
    }
}

void Peer::handle_control(const uint8_t *bytes, size_t n, const std::string &ip, int port)
{
    Received rec;
    rec.bytes.assign(bytes, bytes + n);
    // The copy goes into a zeroed packet, so a short datagram leaves the rest zero and the checks
    // below read defined bytes.
    memset(&rec.packet, 0, sizeof(rec.packet));
    memcpy(&rec.packet, bytes, std::min(n, sizeof(rec.packet)));
    // Valid needs a full header and trailer, no more than the packet buffer, enough bytes for the
    // stated length, and the trailer right after the data. Example: length 8 needs n >= 8 +
    // CMD_PACKET_OVERHEAD and data[8] == CMD_PACKET_TRAILER.
    rec.valid = n >= CMD_PACKET_OVERHEAD && n <= CMD_PACKET_BUFSIZE &&
                n >= (size_t)rec.packet.length + CMD_PACKET_OVERHEAD &&
                rec.packet.data[rec.packet.length] == CMD_PACKET_TRAILER;
    rec.ip = ip;
    rec.port = port;
    rec.when = std::chrono::steady_clock::now();

    std::lock_guard<std::mutex> guard(lock_);
    // Every datagram, valid or not, makes its sender the default target of send_command, send_raw
    // and forget_terminal.
    termip_ = ip;
    termport_ = port;
    received_.push_back(rec);
    if (rec.valid) {
        switch (rec.packet.cmd) {
        case CMD_HEART:
        case CMD_SYNCTERMINAL:
            if (options_.answerheart)
                reply_heart_locked(ip, port);
            break;
        case CMD_DISPLAYLIST:
            if (options_.servelists)
                serve_list_locked(rec.packet, ip, port);
            break;
        case CMD_SYNC:
            // Runs when either task option is on. The task leaves list 1 in both cases, but the
            // stop is queued only under endtasks.
            if (options_.endtasks || options_.runtasks)
                task_control_locked(rec.packet);
            break;
        default:
            break;
        }
    }
    // Notified for every datagram, valid or not, because predicates of wait_for see all the
    // records.
    cond_.notify_all();
}

void Peer::task_control_locked(const cmd_packet &pkt)
{
    // Payloads too short for a task control are ignored, as are controls other than a stop and ids
    // below 1.
    if (pkt.length < sizeof(taskctrl_data))
        return;
    taskctrl_data ctrl;
    memcpy(&ctrl, pkt.data, sizeof(ctrl));
    if (ctrl.ctrl != TASKCTRL_STOP || ctrl.id < 1)
        return;
    std::vector<Item> &tasks = lists_[DISPLAYLIST_TASK];
    tasks.erase(std::remove_if(tasks.begin(), tasks.end(), [&](const Item &it) { return it.id == ctrl.id; }),
                tasks.end());
    // A repeated stop of the same id is queued once.
    if (options_.endtasks && std::find(stops_.begin(), stops_.end(), ctrl.id) == stops_.end())
        stops_.push_back(ctrl.id);
}

void Peer::set_run_tasks(bool on)
{
    std::lock_guard<std::mutex> guard(lock_);
    options_.runtasks = on;
}

void Peer::set_task_name(int32_t id, const std::string &name)
{
    std::lock_guard<std::mutex> guard(lock_);
    tasknames_[id] = name;
    // A task that is already listed is renamed at once; later starts in handle_task use the stored
    // name.
    for (Item &it : lists_[DISPLAYLIST_TASK])
        if (it.id == id)
            it.name = name;
}

void Peer::set_end_tasks(bool on)
{
    std::lock_guard<std::mutex> guard(lock_);
    options_.endtasks = on;
    // Turning it off drops the pending stops, so set_list no longer filters their ids.
    if (!on)
        stops_.clear();
}

std::vector<Item> Peer::list(int type) const
{
    std::lock_guard<std::mutex> guard(lock_);
    auto it = lists_.find(type);
    // Returns a copy, read outside the lock. An unknown type gives an empty list without creating
    // an entry.
    return it == lists_.end() ? std::vector<Item>() : it->second;
}

std::vector<int32_t> Peer::take_task_stops()
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<int32_t> out;
    // The swap empties stops_ under the lock, so each stop is taken once.
    out.swap(stops_);
    return out;
}

void Peer::handle_task(const uint8_t *bytes, size_t n, const std::string &ip)
{
    Task task;
    task.text.assign(reinterpret_cast<const char *>(bytes), n);
    task.ip = ip;
    int state = 0, id = 0;
    char tail = 0;
    // Exactly two conversions must succeed. Any trailing character fills %c, making the count 3,
    // so state and id stay -1. Example: "task?state=3&id=5" parses; "task?state=3&id=5x" does not.
    if (sscanf(task.text.c_str(), "task?state=%d&id=%d%c", &state, &id, &tail) == 2) {
        task.state = state;
        task.id = id;
    }
    std::lock_guard<std::mutex> guard(lock_);
    // Started again before its stop was taken: the stop is void.
    if (task.state == 3)
        stops_.erase(std::remove(stops_.begin(), stops_.end(), task.id), stops_.end());
    // A server that runs what it is told: the started task is listed.
    if (options_.runtasks && task.state == 3 && task.id > 0) {
        // A start of a task that is already listed adds nothing, so repeated starts leave one row.
        std::vector<Item> &running = lists_[DISPLAYLIST_TASK];
        if (std::none_of(running.begin(), running.end(), [&](const Item &it) { return it.id == task.id; })) {
            auto name = tasknames_.find(task.id);
            Item item;
            // Example: id 12 with no name set becomes "task 12".
            item.name = name != tasknames_.end() ? name->second : "task " + std::to_string(task.id);
            item.id = task.id;
            running.push_back(item);
        }
    }
    // Every notification is recorded, parsed or not, the marker included.
    tasks_.push_back(task);
    cond_.notify_all();
}

bool Peer::send_packet_locked(cmd_packet &pkt, const std::string &ip, int port)
{
    // One byte must stay free for the trailer after the data.
    if (pkt.length > sizeof(pkt.data) - 1)
        return false;
    // Every packet sent here, replies and commands alike, takes the next sequence number, starting
    // at 1.
    pkt.sequence = sequence_++;
    pkt.data[pkt.length] = CMD_PACKET_TRAILER;
    size_t n = (size_t)pkt.length + CMD_PACKET_OVERHEAD;
    // Only the header, data and trailer are sent. A partial send counts as a failure.
    return netsock_sendto(sock_, ip.c_str(), port, &pkt, n) == (long)n;
}

void Peer::reply_heart_locked(const std::string &ip, int port)
{
    // Assigned at the first reply and kept until forget_terminal resets it; the next assignment
    // takes the following number, e.g. 7, then 8.
    if (assigned_ == -1)
        assigned_ = nextid_++;
    cmd_packet pkt;
    memset(&pkt, 0, sizeof(pkt));
    pkt.magic = options_.magic;
    pkt.cmd = CMD_HEART;
    pkt.length = sizeof(terminal_status);
    pkt.terminalid = assigned_;
    terminal_status st;
    memset(&st, 0, sizeof(st));
    snprintf(st.name, sizeof(st.name), "%s", "server");
    st.port = options_.httpport;
    st.port2 = options_.port2;
    st.terminalid = assigned_;
    memcpy(pkt.data, &st, sizeof(st));
    send_packet_locked(pkt, ip, port);
}

void Peer::serve_list_locked(const cmd_packet &req, const std::string &ip, int port)
{
    displaylist_data in;
    memset(&in, 0, sizeof(in));
    // A request shorter than displaylist_data leaves the rest zero, so a missing type or offset
    // reads as 0.
    memcpy(&in, req.data, std::min<size_t>(req.length, sizeof(in)));

    // operator[] creates an empty list for an unknown type, which is served with total 0.
    const std::vector<Item> &items = lists_[in.type];
    int32_t total = (int32_t)items.size();
    // offset is clamped to [0, total]. Example: 70 items at offset 62 give count 8; offset 80
    // becomes 70, with count 0.
    int32_t offset = in.offset < 0 ? 0 : in.offset;
    if (offset > total)
        offset = total;
    int32_t count = std::min<int32_t>(DISPLAYLIST_MAXITEMS, total - offset);

    displaylist_data out;
    memset(&out, 0, sizeof(out));
    out.type = in.type;
    out.count = count;
    out.offset = offset;
    out.total = total;
    for (int32_t i = 0; i < count; i++) {
        const Item &it = items[(size_t)(offset + i)];
        // Names are cut to DISPLAYITEM_NAME_SIZE - 1 bytes, leaving a zero terminator from the
        // memset.
        size_t len = std::min(it.name.size(), (size_t)DISPLAYITEM_NAME_SIZE - 1);
        memcpy(out.items[i].name, it.name.data(), len);
        out.items[i].flag = it.flag;
        out.items[i].id = it.id;
    }
    cmd_packet pkt;
    memset(&pkt, 0, sizeof(pkt));
    pkt.magic = options_.magic;
    pkt.cmd = CMD_DISPLAYLIST;
    pkt.length = sizeof(out);
    auto st = liststate_.find(in.type);
    pkt.state = st == liststate_.end() ? 0 : st->second;
    pkt.terminalid = assigned_;
    memcpy(pkt.data, &out, sizeof(out));
    // The queued packet is already built; its sequence number and the chunks_ count are taken only
    // when it is sent.
    if (listdelay_ > 0) {
        delayed_.push_back({std::chrono::steady_clock::now() + std::chrono::milliseconds(listdelay_), pkt, ip, port});
        return;
    }
    if (send_packet_locked(pkt, ip, port))
        chunks_++;
}

int Peer::send_due_locked()
{
    const auto now = std::chrono::steady_clock::now();
    size_t sent = 0;
    // Sends from the front while entries are due and stops at the first that is not. Entries are
    // appended in the order of the requests.
    while (sent < delayed_.size() && delayed_[sent].due <= now) {
        Delayed &d = delayed_[sent++];
        if (send_packet_locked(d.pkt, d.ip, d.port))
            chunks_++;
    }
    // Erased in one go after the loop, so the reference taken inside it stays valid.
    delayed_.erase(delayed_.begin(), delayed_.begin() + (long)sent);
    if (delayed_.empty())
        return -1;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(delayed_.front().due - now).count();
    // The cast truncates, and the extra millisecond keeps poll from waking just before the due
    // time. Example: a chunk due in 4.3 ms gives 4 + 1 = 5.
    return (int)std::max<long long>(0, wait + 1);
}

void Peer::set_serve_lists(bool on)
{
    std::lock_guard<std::mutex> guard(lock_);
    options_.servelists = on;
}

void Peer::set_list_delay(int ms)
{
    std::lock_guard<std::mutex> guard(lock_);
    // A negative delay counts as 0.
    listdelay_ = ms < 0 ? 0 : ms;
}

void Peer::set_list(int type, const std::vector<Item> &items)
{
    std::lock_guard<std::mutex> guard(lock_);
    // The list is replaced whole. Ids of list 1 still waiting in stops_ are dropped from it.
    std::vector<Item> &list = lists_[type];
    list = items;
    // A task stopped and not yet taken is ended, whatever the lists it was
    // read from still say.
    if (type == DISPLAYLIST_TASK && !stops_.empty())
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](const Item &it) {
                                      return std::find(stops_.begin(), stops_.end(), it.id) != stops_.end();
                                  }),
                   list.end());
}

void Peer::set_list_state(int type, uint16_t state)
{
    std::lock_guard<std::mutex> guard(lock_);
    liststate_[type] = state;
}

void Peer::set_answer_heart(bool on)
{
    std::lock_guard<std::mutex> guard(lock_);
    options_.answerheart = on;
}

void Peer::forget_terminal(bool notify)
{
    std::lock_guard<std::mutex> guard(lock_);
    // Only the id is dropped; termip_ and termport_ stay, so the notice goes to the last sender.
    assigned_ = -1;
    if (notify && termport_ >= 0) {
        cmd_packet pkt;
        memset(&pkt, 0, sizeof(pkt));
        pkt.magic = options_.magic;
        pkt.cmd = CMD_SETTERMINAL;
        // Eight data bytes: subcommand 2, then value 0, each 32 bits in host byte order.
        pkt.length = 8;
        int32_t sub = 2, value = 0;
        memcpy(pkt.data, &sub, 4);
        memcpy(pkt.data + 4, &value, 4);
        send_packet_locked(pkt, termip_, termport_);
    }
}

bool Peer::send_command(uint16_t cmd, const void *data, int length, uint16_t state, uint16_t magic,
                        int32_t terminalid, const std::string &ip, int port)
{
    // Checked before locking: the length must leave room for the trailer.
    if (length < 0 || (size_t)length > sizeof(cmd_packet::data) - 1)
        return false;
    std::lock_guard<std::mutex> guard(lock_);
    // An empty ip or a negative port means the last terminal heard from. Before any datagram there
    // is none, and false is returned.
    std::string dip = ip.empty() ? termip_ : ip;
    int dport = port < 0 ? termport_ : port;
    if (dip.empty() || dport < 0)
        return false;
    cmd_packet pkt;
    memset(&pkt, 0, sizeof(pkt));
    pkt.magic = magic ? magic : options_.magic;
    pkt.cmd = cmd;
    pkt.length = (uint16_t)length;
    pkt.state = state;
    pkt.terminalid = terminalid;
    if (length > 0 && data != nullptr)
        memcpy(pkt.data, data, (size_t)length);
    return send_packet_locked(pkt, dip, dport);
}

bool Peer::send_raw(const void *bytes, size_t n, const std::string &ip, int port)
{
    std::lock_guard<std::mutex> guard(lock_);
    std::string dip = ip.empty() ? termip_ : ip;
    int dport = port < 0 ? termport_ : port;
    if (dip.empty() || dport < 0)
        return false;
    // The bytes go out as given, with no sequence number, trailer or length check.
    return netsock_sendto(sock_, dip.c_str(), dport, bytes, n) == (long)n;
}

std::string Peer::terminal_ip() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return termip_;
}

int Peer::terminal_port() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return termport_;
}

int32_t Peer::assigned_id() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return assigned_;
}

std::vector<Received> Peer::received() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return received_;
}

std::vector<Received> Peer::received_cmd(int cmd) const
{
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<Received> out;
    // Only valid packets count for a command; invalid ones show up in received() alone.
    for (const Received &r : received_)
        if (r.valid && r.packet.cmd == cmd)
            out.push_back(r);
    return out;
}

size_t Peer::count_cmd(int cmd) const
{
    std::lock_guard<std::mutex> guard(lock_);
    size_t n = 0;
    for (const Received &r : received_)
        if (r.valid && r.packet.cmd == cmd)
            n++;
    return n;
}

std::vector<Task> Peer::tasks() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return tasks_;
}

void Peer::clear()
{
    std::lock_guard<std::mutex> guard(lock_);
    received_.clear();
    tasks_.clear();
    // chunks_ resets with the records, so chunks_sent() counts from the last clear.
    chunks_ = 0;
}

size_t Peer::chunks_sent() const
{
    std::lock_guard<std::mutex> guard(lock_);
    return chunks_;
}

bool Peer::wait_for(const std::function<bool(const std::vector<Received> &)> &pred,
                    std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock_);
    // pred runs under lock_, once before waiting and on every wake, so it must not call the peer's
    // own locking methods.
    return cond_.wait_for(guard, timeout, [&] { return pred(received_); });
}

bool Peer::wait_cmd(int cmd, size_t count, std::chrono::milliseconds timeout)
{
    return wait_for(
        [&](const std::vector<Received> &recs) {
            size_t n = 0;
            for (const Received &r : recs)
                if (r.valid && r.packet.cmd == cmd)
                    n++;
            return n >= count;
        },
        timeout);
}

bool Peer::wait_tasks(size_t count, std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard(lock_);
    return cond_.wait_for(guard, timeout, [&] { return tasks_.size() >= count; });
}

bool Peer::tasks_until_marker(std::vector<Task> *out, std::chrono::milliseconds timeout)
{
    // before is read first, so wait_tasks waits for one record beyond it. The marker goes to
    // taskport_ on options_.ip, which after a move is the new address.
    const size_t before = tasks().size();
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(taskport_));
    inet_pton(AF_INET, options_.ip.c_str(), &to.sin_addr);
    const char marker[] = "marker";
    sendto(s, marker, sizeof marker - 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
    close(s);
    const bool came = wait_tasks(before + 1, timeout);
    out->clear();
    // The records are not cleared here; callers clear them when they want only new ones.
    for (const Task &t : tasks())
        if (t.text != marker)
            out->push_back(t);
    return came;
}

CoreSetup::CoreSetup(const std::string &serverip, int port, const std::string &bindaddr, int debug,
                     const std::string &extra)
{
    // mkdtemp fills in the X's and makes the folder with owner-only access.
    char tmpl[] = "/tmp/korvane_core_XXXXXX";
    if (mkdtemp(tmpl) != nullptr)
        dir_ = tmpl;
    // The core is reset before the new file exists, so settings from an earlier CoreSetup do not
    // carry over.
    configmgr_reset_for_test();
    udpclient_reset_for_test();
    log_reset_for_test();
    std::string ini = dir_ + "/config.ini";
    {
        // The stream closes at the end of the block, so the file is complete before configmgr
        // reads it.
        std::ofstream out(ini);
        // extra is appended as is inside [config], so it must bring its own line endings.
        out << "[config]\n"
            << "ipaddr=" << serverip << "\n"
            << "port=" << port << "\n"
            << "bindaddr=" << bindaddr << "\n"
            << "debug=" << debug << "\n"
            << "logdir=" << dir_ << "\n"
            << extra;
    }
    configmgr_set_config_file(ini.c_str());
    unsetenv(CONFIGMGR_BINDADDR_ENV);  // the address written above holds
    configmgr_init();
}

CoreSetup::~CoreSetup()
{
    // The UDP thread is stopped and joined first, so no thread still uses the client when it is
    // reset.
    if (udp_thread.started.load()) {
        udpclient_stop(&udp_thread);
        pthreadmgr_join(&udp_thread);
    }
    udpclient_reset_for_test();
    configmgr_reset_for_test();
    log_reset_for_test();
    // Only these two files are removed; any other file left in the folder makes rmdir fail.
    unlink((dir_ + "/config.ini").c_str());
    unlink((dir_ + "/serverlog.log").c_str());
    rmdir(dir_.c_str());
}

std::string CoreSetup::log_text() const
{
    // With no log file the stream reads nothing and the result is "".
    std::ifstream in(dir_ + "/serverlog.log");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void CoreSetup::clear_log() const
{
    // log_text() returns "" until the file is written again.
    unlink((dir_ + "/serverlog.log").c_str());
}

}  // namespace serverpeer
