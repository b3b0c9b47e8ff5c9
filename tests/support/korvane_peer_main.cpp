// korvane_peer: a stand-in broadcast server for trying the console on one
// machine (a test tool, not part of the console).
//
// Listens on 127.0.0.2 at the control port, registers the console, serves
// display list 7 (terminals) and 1 (running tasks) and receives the task
// notifications on port 8886. The terminals come from a TSV file ("id<TAB>
// name<TAB>flag" per line, the output of `mariadb --batch
// --skip-column-names`) or straight from the MariaDB database through the
// `mariadb` client (run without a shell; the password is passed in its
// environment, never on the command line), read again every --refresh
// seconds and at once after a task notification or a task stop.
//
// List 1 holds what it runs, as a broadcast server's own task list does,
// never what the database says at a later reload: the tasks running when it
// starts (the database's rows in state 1 or 3, or the tasks file's rows),
// and each task a start notification ("task?state=3&id=N") tells it to
// start, until a task stop (task control TASKCTRL_STOP) ends it. A row set
// to state 3 without a notification is not listed. The names are the
// database's (taskname), read again with the terminals. A stop takes the
// task out of list 1 at once and, with the database, sets its state to 0 (a
// task in state 1 or 3 only), so that the console can start it again.
// Nothing is played, no terminal is driven.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <chrono>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "tests/support/serverpeer.h"

namespace {

struct Settings {
    serverpeer::Options peer;
    std::string terminals_file, tasks_file;
    std::string db_socket, db_host, db_port, db_user = "root", db_name = "audioserver";
    int refresh = 5;
    bool verbose = false;
};

void usage(const char *argv0)
{
    fprintf(stderr,
            "usage: %s [options]\n"
            "  --ip ADDR            address to listen on (default 127.0.0.2)\n"
            "  --port N             control port (default 8888)\n"
            "  --task-port N        task notification port (default 8886, -1 off)\n"
            "  --first-id N         id given to the first terminal that registers (default 100)\n"
            "  --http-port N        HTTP port announced in heart replies (default 8090)\n"
            "  --terminals FILE     list 7 from a TSV file (id, name, busy flag)\n"
            "  --tasks FILE         the tasks running at start from a TSV file (id, name, flag)\n"
            "  --db-socket PATH     read the terminals, the tasks running at start and the task\n"
            "                       names from MariaDB through this socket\n"
            "  --db-host H --db-port N   ... or through TCP\n"
            "  --db-user U          database user (default root); the password is taken from\n"
            "                       the environment variable KORVANE_PEER_DB_PASSWORD\n"
            "  --db-name NAME       database (default audioserver)\n"
            "  --refresh S          seconds between reloads of the terminals and task names (default 5)\n"
            "  -v                   print every received packet\n"
            "The task list holds the tasks running at start and those the console started\n"
            "(task notifications), until stopped. A task stop from the console ends the task:\n"
            "it leaves the list, and its state becomes 0 in the database.\n",
            argv0);
}

bool parse_int(const char *text, int *out)
{
    char *end = nullptr;
    errno = 0;
    long v = strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < -1 || v > 65535 * 1000L)
        return false;
    *out = (int)v;
    return true;
}

bool parse_args(int argc, char **argv, Settings *s)
{
    s->peer.port = 8888;
    s->peer.taskport = 8886;
    s->peer.firstid = 100;
    s->peer.endtasks = true;
    s->peer.runtasks = true;
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto value = [&](const char **out) {
            if (i + 1 >= argc)
                return false;
            *out = argv[++i];
            return true;
        };
        const char *v = nullptr;
        int n = 0;
        if (a == "-v") {
            s->verbose = true;
        } else if (a == "-h" || a == "--help") {
            return false;
        } else if (!value(&v)) {
            fprintf(stderr, "korvane_peer: %s needs a value\n", a.c_str());
            return false;
        } else if (a == "--ip") {
            s->peer.ip = v;
        } else if (a == "--port" || a == "--task-port" || a == "--first-id" || a == "--http-port" ||
                   a == "--refresh") {
            if (!parse_int(v, &n)) {
                fprintf(stderr, "korvane_peer: %s: not a number: %s\n", a.c_str(), v);
                return false;
            }
            if (a == "--port") s->peer.port = n;
            if (a == "--task-port") s->peer.taskport = n;
            if (a == "--first-id") s->peer.firstid = n;
            if (a == "--http-port") s->peer.httpport = n;
            if (a == "--refresh") s->refresh = n > 0 ? n : 5;
        } else if (a == "--terminals") {
            s->terminals_file = v;
        } else if (a == "--tasks") {
            s->tasks_file = v;
        } else if (a == "--db-socket") {
            s->db_socket = v;
        } else if (a == "--db-host") {
            s->db_host = v;
        } else if (a == "--db-port") {
            s->db_port = v;
        } else if (a == "--db-user") {
            s->db_user = v;
        } else if (a == "--db-name") {
            s->db_name = v;
        } else {
            fprintf(stderr, "korvane_peer: unknown option %s\n", a.c_str());
            return false;
        }
    }
    return true;
}

// Rows "id<TAB>name<TAB>flag"; malformed lines are skipped.
std::vector<serverpeer::Item> parse_rows(const std::string &text)
{
    std::vector<serverpeer::Item> items;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream ls(line);
        std::string field;
        while (std::getline(ls, field, '\t'))
            f.push_back(field);
        if (f.size() < 2)
            continue;
        serverpeer::Item it;
        char *end = nullptr;
        long id = strtol(f[0].c_str(), &end, 10);
        if (end == f[0].c_str())
            continue;
        it.id = (int32_t)id;
        it.name = f[1];
        it.flag = f.size() > 2 ? (uint8_t)atoi(f[2].c_str()) : 0;
        items.push_back(it);
    }
    return items;
}

bool read_file(const std::string &path, std::string *out)
{
    std::ifstream in(path);
    if (!in)
        return false;
    std::stringstream ss;
    ss << in.rdbuf();
    *out = ss.str();
    return true;
}

// Runs the mariadb client (no shell) with one query; its output in *out.
bool run_query(const Settings &s, const std::string &query, std::string *out)
{
    std::vector<std::string> args = {"mariadb", "--no-defaults", "--batch", "--skip-column-names"};
    if (!s.db_socket.empty()) {
        args.push_back("--protocol=socket");
        args.push_back("--socket=" + s.db_socket);
    } else {
        args.push_back("--protocol=tcp");
        args.push_back("--host=" + (s.db_host.empty() ? std::string("127.0.0.1") : s.db_host));
        if (!s.db_port.empty())
            args.push_back("--port=" + s.db_port);
    }
    args.push_back("--user=" + s.db_user);
    args.push_back("--database=" + s.db_name);
    args.push_back("--execute=" + query);

    // Everything the child needs is made before the fork: the peer's thread
    // may hold the allocator's lock at that moment, and a child that
    // allocated (setenv) would wait for it for ever.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    std::vector<std::string> envtext;
    for (char **e = environ; *e != nullptr; e++)
        if (strncmp(*e, "MYSQL_PWD=", 10) != 0)
            envtext.push_back(*e);
    if (const char *pw = getenv("KORVANE_PEER_DB_PASSWORD"))
        envtext.push_back(std::string("MYSQL_PWD=") + pw);
    std::vector<char *> envp;
    for (std::string &e : envtext)
        envp.push_back(&e[0]);
    envp.push_back(nullptr);

    int fds[2];
    if (pipe2(fds, O_CLOEXEC) < 0)
        return false;
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        dup2(fds[1], 1);   // the duplicate keeps no close-on-exec
        execvpe("mariadb", argv.data(), envp.data());
        _exit(127);
    }
    close(fds[1]);
    out->clear();
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof(buf))) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            out->append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool use_db(const Settings &s)
{
    return !s.db_socket.empty() || !s.db_host.empty();
}

// Ends the stopped tasks in the database (the peer has taken them out of
// list 1). A task whose state could not be written stays in *ended and is
// tried again at the next call, unless it is started again first.
void end_tasks(const Settings &s, const std::vector<int32_t> &stops, std::set<int32_t> *ended)
{
    for (int32_t id : stops) {
        printf("korvane_peer: task %d stopped\n", (int)id);
        if (use_db(s))
            ended->insert(id);
    }
    for (auto it = ended->begin(); it != ended->end();) {
        // The id is an integer printed in decimal: nothing of the datagram
        // reaches the statement as text.
        char sql[128];
        snprintf(sql, sizeof(sql), "UPDATE task SET state = 0 WHERE taskid = %d AND state IN (1, 3)", (int)*it);
        std::string out;
        if (run_query(s, sql, &out)) {
            it = ended->erase(it);
        } else {
            fprintf(stderr, "korvane_peer: cannot end task %d in the database (tried again)\n", (int)*it);
            ++it;
        }
    }
}

// Reads the rows of a TSV file or of a query; false (said when report) when
// they cannot be read.
bool read_rows(const Settings &s, const std::string &file, const std::string &query, const char *what,
               bool report, std::vector<serverpeer::Item> *items)
{
    std::string text;
    const bool ok = !file.empty() ? read_file(file, &text) : run_query(s, query, &text);
    if (!ok) {
        if (report)
            fprintf(stderr, "korvane_peer: cannot read the %s\n", what);
        return false;
    }
    *items = parse_rows(text);
    return true;
}

// List 7, the terminals.
void load_terminals(const Settings &s, serverpeer::Peer &peer, bool report)
{
    std::vector<serverpeer::Item> items;
    if ((s.terminals_file.empty() && !use_db(s))
        || !read_rows(s, s.terminals_file,
                      "SELECT id, terminalname, IF(taskstate > 0, 1, 0) FROM terminal ORDER BY id", "terminals",
                      report, &items))
        return;
    if (report)
        printf("korvane_peer: %zu terminals in list %d\n", items.size(), DISPLAYLIST_TERMINAL);
    peer.set_list(DISPLAYLIST_TERMINAL, items);
}

// List 1 at start: the tasks running then. False when they could not be
// read (said when report).
bool load_running(const Settings &s, serverpeer::Peer &peer, bool report)
{
    std::vector<serverpeer::Item> items;
    if (s.tasks_file.empty() && !use_db(s))
        return true;
    if (!read_rows(s, s.tasks_file, "SELECT taskid, taskname, 0 FROM task WHERE state IN (1, 3) ORDER BY taskid",
                   "tasks", report, &items))
        return false;
    printf("korvane_peer: %zu tasks in list %d\n", items.size(), DISPLAYLIST_TASK);
    peer.set_list(DISPLAYLIST_TASK, items);
    for (const serverpeer::Item &it : items)
        peer.set_task_name(it.id, it.name);
    return true;
}

// The tasks in list 1 take their names from the database (a task started
// here was named "task N" until then).
void name_tasks(const Settings &s, serverpeer::Peer &peer)
{
    if (!use_db(s))
        return;
    std::string ids;
    for (const serverpeer::Item &it : peer.list(DISPLAYLIST_TASK))
        ids += (ids.empty() ? "" : ",") + std::to_string(it.id);   // numbers it formats itself
    std::vector<serverpeer::Item> rows;
    if (ids.empty() || !read_rows(s, "", "SELECT taskid, taskname, 0 FROM task WHERE taskid IN (" + ids + ")",
                                  "task names", false, &rows))
        return;
    for (const serverpeer::Item &it : rows)
        peer.set_task_name(it.id, it.name);
}

}  // namespace

int main(int argc, char **argv)
{
    Settings s;
    if (!parse_args(argc, argv, &s)) {
        usage(argv[0]);
        return 2;
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the peer's thread inherits the mask

    serverpeer::Peer peer(s.peer);
    if (!peer.start())
        return 1;
    printf("korvane_peer: control %s:%d, task notifications %s:%d\n", peer.ip().c_str(), peer.port(),
           peer.ip().c_str(), peer.taskport());
    std::set<int32_t> ended;   // tasks stopped here and not (yet) ended in the database
    load_terminals(s, peer, true);
    // Read again at each reload until read, while nothing was started or
    // stopped here (after that, what it was told holds).
    bool running_read = load_running(s, peer, true);
    fflush(stdout);

    size_t shown = 0, tasks_shown = 0;
    auto loaded = std::chrono::steady_clock::now();
    for (;;) {
        // Looks for stops and notifications five times a second; reads the
        // terminals and task names at once after one, else every --refresh
        // seconds.
        struct timespec ts = {0, 200 * 1000 * 1000};
        int sig = sigtimedwait(&set, nullptr, &ts);
        if (sig == SIGINT || sig == SIGTERM)
            break;
        bool now = false;
        std::vector<serverpeer::Task> tasks = peer.tasks();
        for (; tasks_shown < tasks.size(); tasks_shown++) {
            printf("korvane_peer: task notification \"%s\" from %s\n", tasks[tasks_shown].text.c_str(),
                   tasks[tasks_shown].ip.c_str());
            if (tasks[tasks_shown].state == 3)
                ended.erase(tasks[tasks_shown].id);   // started again
            now = true;
        }
        std::vector<int32_t> stops = peer.take_task_stops();
        if (!stops.empty())
            now = true;
        if (now)
            running_read = true;
        const auto at = std::chrono::steady_clock::now();
        if (now || at - loaded >= std::chrono::seconds(s.refresh)) {
            end_tasks(s, stops, &ended);
            if (!running_read)
                running_read = load_running(s, peer, false);
            load_terminals(s, peer, false);
            name_tasks(s, peer);
            loaded = at;
        }
        if (s.verbose) {
            std::vector<serverpeer::Received> recs = peer.received();
            for (; shown < recs.size(); shown++)
                printf("korvane_peer: cmd %d len %d id %d from %s:%d%s\n", recs[shown].packet.cmd,
                       recs[shown].packet.length, recs[shown].packet.terminalid, recs[shown].ip.c_str(),
                       recs[shown].port, recs[shown].valid ? "" : " (invalid)");
        }
        fflush(stdout);
    }
    peer.stop();
    return 0;
}
