// Requests to the server: byte-exact packets for every request the console
// and the work-state machine send, and the selection list's limits.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/playerctrl.h"
#include "core/udpclient.h"
#include "core/webhandle.h"
#include "tests/support/serverpeer.h"

using namespace std::chrono_literals;

namespace {

// A datagram written byte by byte, independently of the structs.
class Golden {
public:
    // Lays out a datagram little-endian: 0xFF55 at 0, the command at 2, the data length at 4, a
    // zero state at 6, the sequence number at 8, the terminal id at 12, the data from 16, and 'Z'
    // right after it. Length 16 gives 33 bytes with 'Z' at 32.
    Golden(uint16_t cmd, size_t length, int32_t seq, int32_t tid) : bytes_(length + 17, 0)
    {
        put16(0, 0xFF55);
        put16(2, cmd);
        put16(4, (uint16_t)length);
        put16(6, 0);
        put32(8, seq);
        put32(12, tid);
        bytes_[16 + length] = 'Z';
    }
    // Data offsets are counted from the start of the data, i.e. byte 16 of the datagram.
    Golden &data8(size_t off, uint8_t v)
    {
        bytes_[16 + off] = v;
        return *this;
    }
    Golden &data16(size_t off, uint16_t v)
    {
        put16(16 + off, v);
        return *this;
    }
    Golden &data32(size_t off, int32_t v)
    {
        put32(16 + off, v);
        return *this;
    }
    Golden &datatext(size_t off, const char *t)
    {
        // Copies the text without its terminator; the bytes after it stay zero from the
        // constructor.
        memcpy(&bytes_[16 + off], t, strlen(t));
        return *this;
    }
    const std::vector<uint8_t> &bytes() const { return bytes_; }

private:
    // Low byte first: 0xFF55 is stored as 0x55, 0xFF.
    void put16(size_t off, uint16_t v)
    {
        bytes_[off] = (uint8_t)v;
        bytes_[off + 1] = (uint8_t)(v >> 8);
    }
    void put32(size_t off, int32_t v)
    {
        // Shifting the unsigned copy avoids shifting a negative value; -1 is stored as four 0xFF
        // bytes.
        uint32_t u = (uint32_t)v;
        for (int i = 0; i < 4; i++)
            bytes_[off + i] = (uint8_t)(u >> (8 * i));
    }
    std::vector<uint8_t> bytes_;
};

class RequestsTest : public ::testing::Test {
protected:
    // The peer neither answers heartbeats nor serves lists, so only the requests under test
    // arrive; terminal id 7 and sendseq 100 make the first header carry sequence 100 and id 7.
    void SetUp() override
    {
        serverpeer::Options opt;
        opt.answerheart = false;
        opt.servelists = false;
        peer_.reset(new serverpeer::Peer(opt));
        ASSERT_TRUE(peer_->start_with_free_core_port());
        core_.reset(new serverpeer::CoreSetup(peer_->ip(), peer_->port()));
        playerctrl_reset_for_test();
        configmgr_set_terminalid(7);
        configmgr_get_config()->sendseq = 100;
    }
    void TearDown() override
    {
        core_.reset();
        peer_.reset();
        playerctrl_reset_for_test();
    }
    // The next datagram the peer receives.
    std::vector<uint8_t> next()
    {
        // Waits up to 5 seconds for one datagram more than already seen; on a timeout it returns
        // an empty vector, which then fails the caller's comparison, and seen_ stays where it was.
        size_t want = seen_ + 1;
        EXPECT_TRUE(peer_->wait_for([&](const std::vector<serverpeer::Received> &r) { return r.size() >= want; },
                                    5s));
        auto recs = peer_->received();
        if (recs.size() < want)
            return {};
        seen_ = want;
        return recs[want - 1].bytes;
    }
    std::unique_ptr<serverpeer::Peer> peer_;
    std::unique_ptr<serverpeer::CoreSetup> core_;
    size_t seen_ = 0;
};

TEST_F(RequestsTest, DisplayListRequest)
{
    ASSERT_EQ(0, udpclient_request_displaylist(DISPLAYLIST_TERMINAL));
    std::vector<uint8_t> got = next();
    // 1380 bytes of data plus the 17 bytes of header and trailer.
    EXPECT_EQ(1397u, got.size());
    EXPECT_EQ(Golden(11, 1380, 100, 7).data16(0, 7).bytes(), got);
    EXPECT_NE(std::string::npos, core_->log_text().find("]dislpayitem:0,7\n"));
}

TEST_F(RequestsTest, SelectionListIsCutTo173AndChangesTheCallersRecord)
{
    selectlist_data list;
    memset(&list, 0, sizeof(list));
    list.id = 55;
    list.count = 200;
    for (int i = 0; i < SELECTLIST_MAXENTRIES; i++)
        list.entries[i].id = 1000 + i;
    ASSERT_EQ(0, udpclient_send_selectlist(SELECT_SEEKCALL, &list));
    EXPECT_EQ(173, list.count);
    EXPECT_EQ(-1, list.id);
    EXPECT_EQ(SELECT_SEEKCALL, list.type);
    // 173 entries of 8 bytes after a 16-byte list header give the 1400 bytes of data; entry i's id
    // sits at data offset 16 + 8i + 4.
    Golden g(10, 1400, 100, 7);
    g.data32(0, 3).data32(4, -1).data8(8, 9).data32(12, 173);
    for (int i = 0; i < 173; i++)
        g.data32(16 + 8 * (size_t)i + 4, 1000 + i);
    EXPECT_EQ(g.bytes(), next());
}

TEST_F(RequestsTest, SelectionIdKeptOnlyForMonitors)
{
    struct {
        int type;
        int32_t want_id;
    } cases[] = {
        {SELECT_SEEKCALL, -1},       {SELECT_SEEKCALL_NEXT, -1}, {SELECT_SPEECH, -1},
        {SELECT_TERMINALMONITOR, 42}, {SELECT_TASKMONITOR, 42},
    };
    // Each request takes the next sequence number, starting from the 100 set in SetUp.
    int32_t seq = 100;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.type);
        selectlist_data list;
        memset(&list, 0, sizeof(list));
        list.id = 42;
        list.count = 2;
        list.entries[0].id = 5;
        list.entries[1].id = 6;
        ASSERT_EQ(0, udpclient_send_selectlist(c.type, &list));
        // 16 bytes of list header plus 2 entries of 8 bytes.
        Golden g(10, 32, seq++, 7);
        g.data32(0, c.type).data32(4, c.want_id).data8(8, 9).data32(12, 2).data32(20, 5).data32(28, 6);
        EXPECT_EQ(g.bytes(), next());
    }
}

TEST_F(RequestsTest, NegativeSelectionCountSendsAnEmptyList)
{
    selectlist_data list;
    memset(&list, 0, sizeof(list));
    list.count = -3;
    ASSERT_EQ(0, udpclient_send_selectlist(SELECT_SEEKCALL, &list));
    EXPECT_EQ(0, list.count);
    // A negative count is stored back as 0 and sends only the 16-byte list header.
    EXPECT_EQ(Golden(10, 16, 100, 7).data32(0, 3).data32(4, -1).data8(8, 9).bytes(), next());
}

TEST_F(RequestsTest, SpeechRequest)
{
    ASSERT_EQ(0, udpclient_send_selectitem(SELECT_SPEECH, 4, 25));
    EXPECT_EQ(Golden(10, 60, 100, 7).data32(0, 4).data32(4, 25).data8(8, 9).data8(16, 4).data32(20, 25).bytes(),
              next());
}

TEST_F(RequestsTest, TaskControl)
{
    ASSERT_EQ(0, udpclient_send_taskctrl(TASKCTRL_STOP, 31, 0, 1));
    EXPECT_EQ(Golden(26, 16, 100, 7).data32(0, 2).data32(4, 31).data32(12, 1).bytes(), next());
    // An id below 1 is replaced by our own terminal id.
    ASSERT_EQ(0, udpclient_send_taskctrl(TASKCTRL_STOP, 0, 3, 0));
    // The second request carries sequence 101, and our terminal id 7 stands in for the 0 given.
    EXPECT_EQ(Golden(26, 16, 101, 7).data32(0, 2).data32(4, 7).data32(8, 3).bytes(), next());
    EXPECT_NE(std::string::npos, core_->log_text().find("]args=3\n"));
}

TEST_F(RequestsTest, StatusPushAfterVolumeChange)
{
    ASSERT_EQ(0, configmgr_set_volume(40));
    ASSERT_EQ(0, udpclient_send_status());
    std::vector<uint8_t> got = next();
    // 156 bytes of status plus 17 of header and trailer; the pushed data must equal the status
    // block byte for byte, volume at data offset 109 included.
    ASSERT_EQ(156u + 17u, got.size());
    EXPECT_EQ(14, got[2]);
    EXPECT_EQ(40, got[16 + 109]);
    std::vector<uint8_t> status(156);
    memcpy(status.data(), configmgr_get_status(), 156);
    EXPECT_EQ(status, std::vector<uint8_t>(got.begin() + 16, got.begin() + 16 + 156));
}

TEST_F(RequestsTest, PlayControlReport)
{
    ASSERT_EQ(0, udpclient_send_playctrl(PLAYCTRL_SEEK, 30));
    EXPECT_EQ(Golden(8, 16, 100, 7).data32(0, 5).data32(12, 30).bytes(), next());
}

TEST_F(RequestsTest, StopReport)
{
    ASSERT_EQ(0, udpclient_send_stopplay(11));
    EXPECT_EQ(Golden(4, 544, 100, 7).data8(20, 11).bytes(), next());
}

TEST_F(RequestsTest, SpeechResponse)
{
    ASSERT_EQ(0, udpclient_send_speechresponsion(3, 1));
    EXPECT_EQ(Golden(13, 44, 100, 7).data32(0, 3).data32(4, 7).data32(8, 1).bytes(), next());
}

TEST_F(RequestsTest, GenericSenderLimits)
{
    std::vector<uint8_t> big(1401, 1);
    // Lengths over 1400 or below 0 are refused with -1 and send nothing, so the next datagram is
    // the 1400-byte one.
    EXPECT_EQ(-1, udpclient_send_cmd(18, big.data(), 1401));
    EXPECT_EQ(-1, udpclient_send_cmd(18, big.data(), -1));
    EXPECT_EQ(0, udpclient_send_cmd(18, big.data(), 1400));
    std::vector<uint8_t> got = next();
    EXPECT_EQ(1417u, got.size());
    EXPECT_EQ(0, udpclient_send_cmd(32, nullptr, 0));
    // Sequence 101 shows that the refused calls used no sequence number.
    EXPECT_EQ(Golden(32, 0, 101, 7).bytes(), next());
}

TEST_F(RequestsTest, SequenceNumbersRunAcrossRequests)
{
    // Three different kinds of request must carry 100, 101 and 102 in order.
    udpclient_request_displaylist(DISPLAYLIST_TASK);
    udpclient_send_playctrl(PLAYCTRL_PROGRESS, 1);
    udpclient_send_status();
    for (int32_t want = 100; want < 103; want++) {
        std::vector<uint8_t> got = next();
        ASSERT_GE(got.size(), 17u);
        int32_t seq;
        memcpy(&seq, &got[8], 4);
        EXPECT_EQ(want, seq);
    }
}

}  // namespace
