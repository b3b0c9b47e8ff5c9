// A small HTTP receiver standing in for the broadcast server's live-feed
// input. It listens on a loopback address (127.0.0.2 by default, an
// ephemeral port unless one is given), takes one connection at a time and
// records the request line, the header lines and every body byte with the
// wall-clock time it arrived. It never answers: the feed's client writes
// and does not read.
//
// Modes:
//   Accept  read everything until the client closes
//   Refuse  no listener: the port is bound but not listening, so a connect
//           is reset at once
//   Close   read the request and close_after body bytes, then close the
//           connection (later writes of the client fail)
//   Stall   accept, never read a byte; the connection stays open until
//           stop
//   Reply   read the request and close_after body bytes, send the reply
//           text (set_reply) and go on reading: a server refusing the feed
//           while it keeps the connection open
//   ReplyClose  the same, then end its side of the connection (FIN) and
//           drain what still comes
//   Slow    read the request, then one body byte per second
//   Pause   read the request and close_after body bytes, read nothing for
//           pause_ms (set_pause), then read everything as Accept does
//   Unanswered  listen without ever accepting, the backlog filled by a
//           connection of our own, so a client's connect waits unanswered
//   Reset   read the request and close_after body bytes, then reset the
//           connection (RST)
//
// One thread of its own; the recorded fields are guarded by a mutex and
// every wait takes a time-out.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class FeedReceiver {
public:
    enum class Mode { Accept, Refuse, Close, Stall, Reply, ReplyClose, Slow, Reset, Unanswered, Pause };

    struct Arrival {
        size_t end;          // body bytes received up to and including this read
        int64_t time_us;     // wall clock (microseconds since 1970)
        int connection = 0;  // the connection it came on (1 = the first)
    };

    FeedReceiver() = default;
    ~FeedReceiver();
    FeedReceiver(const FeedReceiver &) = delete;
    FeedReceiver &operator=(const FeedReceiver &) = delete;

    // Starts listening; false with a message in error() on failure.
    bool start(Mode mode, const char *addr = "127.0.0.2", uint16_t port = 0,
               size_t close_after = 0, int rcvbuf = 0);
    void stop();

    // Keep the body (default) or only count it (long runs). Before start.
    void set_keep_body(bool keep) { keep_body_ = keep; }
    // Bytes sent back in the Reply modes. Before start.
    void set_reply(const std::string &reply) { reply_ = reply; }
    // How long the Pause mode stops reading. Before start.
    void set_pause(int ms) { pause_ms_ = ms; }

    uint16_t port() const { return port_; }
    const std::string &error() const { return error_; }
    // "http://ADDR:PORT/feedID.ffm"
    std::string feed_url(int id) const;

    // Waits (at most timeout_ms) until the request head arrived.
    bool wait_request(int timeout_ms);
    // Waits until at least n body bytes arrived.
    bool wait_body(size_t n, int timeout_ms);
    // Waits until the connection ended (client closed, or we closed it).
    bool wait_closed(int timeout_ms);
    // Waits until a connection was accepted (any mode but Refuse).
    bool wait_connected(int timeout_ms);

    std::string request_line();
    std::vector<std::string> headers();
    std::string header(const std::string &name);   // value, "" when absent
    std::vector<uint8_t> body();
    std::vector<Arrival> arrivals();
    size_t body_size();
    int connections();

private:
    void run();
    void serve(int fd);

    Mode mode_ = Mode::Accept;
    std::string addr_;
    uint16_t port_ = 0;
    size_t close_after_ = 0;
    bool keep_body_ = true;
    int pause_ms_ = 1000;
    std::string reply_ = "HTTP/1.0 404 Not Found\r\nContent-Type: text/html\r\n\r\n<html>no such feed</html>";
    size_t counted_ = 0;         // body bytes received while not keeping them
    int listen_fd_ = -1;
    int filler_fd_ = -1;         // Unanswered: the connection filling the backlog
    int wake_[2] = {-1, -1};
    std::thread thread_;
    std::string error_;

    std::mutex mutex_;
    std::condition_variable cond_;
    bool have_request_ = false;
    bool closed_ = false;
    int connections_ = 0;
    std::string request_line_;
    std::vector<std::string> headers_;
    std::vector<uint8_t> body_;
    std::vector<Arrival> arrivals_;
};

// ---- Reading a received feed back ------------------------------------------

// One frame of a feed as the program's FFM demuxer returns it.
struct FeedFrame {
    std::vector<uint8_t> data;
    int64_t pts;                // microseconds (wall clock of the encoder's start + offset)
    int64_t pos;                // byte position of its packet in the body
};

struct FeedContents {
    int ret = 0;                // last demuxer result (AVERROR_EOF at a clean end)
    int codec_id = 0;
    int sample_rate = 0;
    int channels = 0;
    int frame_size = 0;
    std::vector<FeedFrame> frames;
};

// Demuxes an FFM body with the program's FFM demuxer.
FeedContents feed_demux(const std::vector<uint8_t> &body);

// Decodes the frames with the media library's decoder for codec_id (block
// alignment = each frame's size) into interleaved 16-bit samples. Returns
// false when the decoder refuses a frame.
bool feed_decode(const FeedContents &feed, std::vector<int16_t> *samples);
