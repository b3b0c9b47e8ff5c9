// The terminal core against the broadcast-server peer on loopback, with its
// real UDP thread: registration, a 1,024-entry terminal list fetched chunk by
// chunk into a store registered as the console registers its own, and the
// server's encoder commands reaching the live encoder, whose feed arrives at
// a feed receiver.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/log.h"
#include "core/playerctrl.h"
#include "core/servercmd.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "encoder/audioencode.h"
#include "encoder/avcommon.h"
#include "platform/cmdrunner.h"
#include "platform/pthreadmgr.h"
#include "platform/wavein.h"
#include "support/core_fixture.h"
#include "support/feedreceiver.h"
#include "support/serverpeer.h"

namespace {

using namespace std::chrono_literals;

// A display-list store with the console's rules: rows per list (at most
// the first 1,024 of a list), the end row, completion when offset + count
// reaches the total; one lock and one condition for all lists.
struct Store {
    struct Row {
        std::string name;
        int8_t flag = 0;
        int32_t id = 0;
    };
    std::mutex lock;
    std::condition_variable cond;
    std::vector<Row> rows[11];
    int total[11] = {0};
    bool complete[11] = {false};
    int chunks = 0;

    int put(const displaylist_data *c)
    {
        std::lock_guard<std::mutex> guard(lock);
        chunks++;
        if (c->total < 0 || c->type > 10 || c->offset < 0 || c->offset > c->total || c->count < 0 ||
            c->count > 31) {
            cond.notify_all();
            return 0;
        }
        // A list longer than 1,024 rows keeps its first 1,024.
        const int kept = c->total < 1024 ? c->total : 1024;
        std::vector<Row> &r = rows[c->type];
        if ((int)r.size() < kept + 1)
            r.assign((size_t)kept + 1, Row());
        total[c->type] = kept;
        for (int i = 0; i < c->count && c->offset + i < kept; i++) {
            const displayitem &it = c->items[i];
            r[(size_t)(c->offset + i)] = {std::string(it.name, strnlen(it.name, sizeof it.name)), (int8_t)it.flag,
                                          it.id};
        }
        if (c->offset + c->count <= kept)
            r[(size_t)(c->offset + c->count)].name.clear();
        if (c->offset + c->count >= c->total) {
            complete[c->type] = true;
            cond.notify_all();
        }
        return 1;
    }
    static Store *instance;
    static int sink(const displaylist_data *c) { return instance->put(c); }
};
Store *Store::instance;

class PeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/korvane_dlpeer_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        ASSERT_TRUE(feed_.start(FeedReceiver::Mode::Accept));
        serverpeer::Options o;
        o.httpport = feed_.port();
        peer_ = std::make_unique<serverpeer::Peer>(o);
        ASSERT_TRUE(peer_->start_with_free_core_port());
        std::string ini = dir_ + "/config.ini";
        corefixture::write_config(ini, peer_->port(), dir_, 60);
        configmgr_reset_for_test();
        udpclient_reset_for_test();
        playerctrl_reset_for_test();
        configmgr_set_config_file(ini.c_str());
        configmgr_init();
        udpclient_set_periods(200, 200);
        Store::instance = &store_;
        servercmd_set_displaylist_handler(Store::sink);
        ASSERT_EQ(udpclient_start(&udp_thread), 0);
        ASSERT_TRUE(wait_until([] { return configmgr_get_terminalid() == 7; }, 5s));
    }
    void TearDown() override
    {
        udpclient_stop(&udp_thread);
        pthreadmgr_join(&udp_thread);
        encode_stop();
        encode_wait(5000);
        servercmd_set_displaylist_handler(nullptr);
        udpclient_reset_for_test();
        peer_->stop();
        feed_.stop();
        playerctrl_reset_for_test();
        configmgr_reset_for_test();
        log_reset_for_test();
        std::filesystem::remove_all(dir_);
    }
    std::string log_text()
    {
        std::ifstream f(dir_ + "/serverlog.log");
        std::string s((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        return s;
    }
    template <typename F> static bool wait_until(F cond, std::chrono::milliseconds timeout)
    {
        auto end = std::chrono::steady_clock::now() + timeout;
        while (!cond()) {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    std::string dir_;
    FeedReceiver feed_;
    std::unique_ptr<serverpeer::Peer> peer_;
    Store store_;
};

TEST_F(PeerTest, TerminalListOf1024EntriesArrivesIn34Chunks)
{
    std::vector<serverpeer::Item> items;
    for (int i = 0; i < 1024; i++) {
        char name[40];
        std::snprintf(name, sizeof name, "terminal-%04d-%s", i, i == 5 ? "abcdefghijklmnopqrst" : "x");
        items.push_back({name, (uint8_t)(i % 3 == 0), 1000 + i});
    }
    peer_->set_list(DISPLAYLIST_TERMINAL, items);

    // As the console's pages do: lock, request, wait for the completed list.
    std::unique_lock<std::mutex> lock(store_.lock);
    ASSERT_EQ(udpclient_request_displaylist(DISPLAYLIST_TERMINAL), 0);
    ASSERT_TRUE(store_.cond.wait_for(lock, 5000ms, [&] { return store_.complete[DISPLAYLIST_TERMINAL]; }));

    EXPECT_EQ(store_.chunks, 34);
    EXPECT_EQ(peer_->chunks_sent(), 34u);
    const std::vector<Store::Row> &rows = store_.rows[DISPLAYLIST_TERMINAL];
    ASSERT_EQ(rows.size(), 1025u);
    for (int i = 0; i < 1024; i++) {
        std::string want = items[i].name.substr(0, 32);
        EXPECT_EQ(rows[i].name, want) << i;
        EXPECT_EQ(rows[i].id, 1000 + i) << i;
        EXPECT_EQ(rows[i].flag, i % 3 == 0 ? 1 : 0) << i;
    }
    EXPECT_TRUE(rows[1024].name.empty());
    lock.unlock();

    // The terminal's echoes asked for offsets 31, 62, ... 1023, each once.
    std::vector<serverpeer::Received> echoes = peer_->received_cmd(CMD_DISPLAYLIST);
    ASSERT_EQ(echoes.size(), 34u);  // the request and 33 echoes
    for (size_t k = 1; k < echoes.size(); k++) {
        displaylist_data d;
        std::memcpy(&d, echoes[k].packet.data, sizeof d);
        EXPECT_EQ(d.offset, (int)(31 * k));
        EXPECT_EQ(d.count, 0);
        EXPECT_EQ(echoes[k].packet.terminalid, 7);
    }
}

TEST_F(PeerTest, TerminalListOf1500EntriesCompletesAndTheStoreKeepsTheFirst1024)
{
    std::vector<serverpeer::Item> items;
    for (int i = 0; i < 1500; i++)
        items.push_back({"t" + std::to_string(i), 0, 5000 + i});
    peer_->set_list(DISPLAYLIST_TERMINAL, items);

    std::unique_lock<std::mutex> lock(store_.lock);
    ASSERT_EQ(udpclient_request_displaylist(DISPLAYLIST_TERMINAL), 0);
    ASSERT_TRUE(store_.cond.wait_for(lock, 10000ms, [&] { return store_.complete[DISPLAYLIST_TERMINAL]; }))
        << "chunks stored: " << store_.chunks;
    EXPECT_EQ(store_.chunks, 49);  // 48 chunks of 31 and one of 12
    const std::vector<Store::Row> &rows = store_.rows[DISPLAYLIST_TERMINAL];
    ASSERT_EQ(rows.size(), 1025u);
    EXPECT_EQ(rows[0].id, 5000);
    EXPECT_EQ(rows[1023].name, "t1023");
    EXPECT_EQ(rows[1023].id, 6023);
    EXPECT_TRUE(rows[1024].name.empty());
    lock.unlock();
    EXPECT_EQ(peer_->chunks_sent(), 49u) << "the whole exchange ran";
    EXPECT_EQ(peer_->received_cmd(CMD_DISPLAYLIST).size(), 49u);  // the request and 48 echoes
}

TEST_F(PeerTest, ListWithAnErrorStateWakesNobodyAndKeepsTheRows)
{
    peer_->set_list(DISPLAYLIST_TASK, {{"task-a", 1, 11}, {"task-b", 0, 12}});
    {
        std::unique_lock<std::mutex> lock(store_.lock);
        udpclient_request_displaylist(DISPLAYLIST_TASK);
        ASSERT_TRUE(store_.cond.wait_for(lock, 5000ms, [&] { return store_.complete[DISPLAYLIST_TASK]; }));
        store_.complete[DISPLAYLIST_TASK] = false;
    }
    peer_->set_list_state(DISPLAYLIST_TASK, 9);
    udpclient_request_displaylist(DISPLAYLIST_TASK);
    ASSERT_TRUE(wait_until(
        [] {
            int c = 0;
            playerctrl_get_cmdstate(&c);
            return c == 9;
        },
        5s));
    std::lock_guard<std::mutex> guard(store_.lock);
    EXPECT_EQ(store_.chunks, 1);
    EXPECT_EQ(store_.rows[DISPLAYLIST_TASK][0].name, "task-a");
    EXPECT_EQ(store_.rows[DISPLAYLIST_TASK][1].name, "task-b");
}

TEST_F(PeerTest, EncoderCommandsOfTheServerStartAndStopTheLiveFeed)
{
    ASSERT_EQ(avcommon_init(), 0);
    wavein_set_backend("sine");
    startplay sp;
    std::memset(&sp, 0, sizeof sp);
    sp.tasktype = TERMINAL_WORKSTATE_ENCODE;
    ASSERT_TRUE(peer_->send_command(CMD_STARTENC, &sp, sizeof sp));
    ASSERT_TRUE(feed_.wait_request(5000)) << "no feed request\n" << log_text();
    EXPECT_NE(feed_.request_line().find("/feed7.ffm"), std::string::npos) << feed_.request_line();
    EXPECT_TRUE(feed_.wait_body(286 * 4, 5000));
    EXPECT_EQ(playerctrl_get_workstate(), TERMINAL_WORKSTATE_ENCODE);
    EXPECT_EQ(encode_get_state(), ENCODE_STATE_RUNNING);

    ASSERT_TRUE(peer_->send_command(CMD_STOPENC, nullptr, 0));
    EXPECT_EQ(encode_wait(5000), 0);
    EXPECT_TRUE(feed_.wait_closed(5000));
    EXPECT_TRUE(wait_until([] { return playerctrl_get_workstate() == 0; }, 5s));
    wavein_set_backend(nullptr);
}

}  // namespace
