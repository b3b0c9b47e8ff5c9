// How long the console's GUI thread does not answer, for the benchmarks that
// drive its real window: a probe thread posts an event to an object on the
// GUI thread every 50 ms and the object notes when each one is answered.
// Every probe answered 100 ms or more after its sending counts as held, from
// its sending to its answer; overlapping waits count once (heldWindow).
// BoxCloser plays the operator who closes each message box as it comes.
//
//   benchprobe::BoxCloser closer;        // on the GUI thread, before its loop
//   benchprobe::Prober probe;
//   probe.start();
//   ... app.exec() ...
//   probe.stop();
//   const benchprobe::Held held = benchprobe::heldWindow(probe.target(), from, to);
//   ... closer.texts() ...
#ifndef KORVANE_BENCH_PROBE_H
#define KORVANE_BENCH_PROBE_H

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QMessageBox>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace benchprobe {

using Clock = std::chrono::steady_clock;
using Span = std::pair<Clock::time_point, Clock::time_point>;

inline qint64 msSince(Clock::time_point start, Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - start).count();
}

// One probe: sent by the probe thread, answered by the GUI thread.
class ProbeEvent : public QEvent
{
public:
    static QEvent::Type kind()
    {
        static const QEvent::Type registered = static_cast<QEvent::Type>(QEvent::registerEventType());
        return registered;
    }
    explicit ProbeEvent(Clock::time_point sent) : QEvent(kind()), sent(sent) {}
    Clock::time_point sent;
};

// Lives on the GUI thread; notes (sent, answered) of every probe.
class ProbeTarget : public QObject
{
public:
    std::vector<Span> answers() const
    {
        std::lock_guard<std::mutex> guard(lock);
        return list;
    }

protected:
    bool event(QEvent *e) override
    {
        if (e->type() != ProbeEvent::kind())
            return QObject::event(e);
        const auto now = Clock::now();
        std::lock_guard<std::mutex> guard(lock);
        list.emplace_back(static_cast<ProbeEvent *>(e)->sent, now);
        return true;
    }

private:
    mutable std::mutex lock;
    std::vector<Span> list;
};

// The probe thread: one probe every 50 ms until stop().
class Prober
{
public:
    Prober() = default;
    ~Prober() { stop(); }
    Prober(const Prober &) = delete;
    Prober &operator=(const Prober &) = delete;

    void start()
    {
        running = true;
        thread = std::thread([this] {
            while (running) {
                QCoreApplication::postEvent(&probeTarget, new ProbeEvent(Clock::now()));
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
        });
    }
    void stop()
    {
        running = false;
        if (thread.joinable())
            thread.join();
    }
    ProbeTarget &target() { return probeTarget; }

private:
    ProbeTarget probeTarget;
    std::atomic<bool> running{false};
    std::thread thread;
};

// The held time within [from, to), the whole length of the blocks that began
// within it (a wait that began inside and ended after `to` counts whole) and
// the blocks that overlap it (times from `from`, in seconds).
struct Held {
    qint64 ms = 0;        // within [from, to)
    qint64 begunMs = 0;   // the whole of the blocks that began within [from, to)
    QStringList blocks;
};

inline Held heldWindow(const ProbeTarget &target, Clock::time_point from, Clock::time_point to)
{
    std::vector<Span> late;
    for (const Span &a : target.answers()) {
        if (a.second - a.first >= std::chrono::milliseconds(100))
            late.push_back(a);
    }
    std::sort(late.begin(), late.end());
    std::vector<Span> blocks;
    for (const Span &a : late) {
        if (!blocks.empty() && a.first <= blocks.back().second)
            blocks.back().second = std::max(blocks.back().second, a.second);
        else
            blocks.push_back(a);
    }
    Held held;
    for (const Span &b : blocks) {
        const auto clippedFrom = std::max(b.first, from), clippedTo = std::min(b.second, to);
        if (clippedTo > clippedFrom)
            held.ms += msSince(clippedFrom, clippedTo);
        if (b.first >= from && b.first < to)
            held.begunMs += msSince(b.first, b.second);
        if (b.second > from && b.first < to)
            held.blocks << QString("%1..%2 s").arg(msSince(from, b.first) / 1000.0, 0, 'f', 1)
                               .arg(msSince(from, b.second) / 1000.0, 0, 'f', 1);
    }
    return held;
}

// The operator closes each box as it comes (within 100 ms): every 100 ms
// the active modal QMessageBox, if any, is closed with done(0) and its text
// noted. Lives on the GUI thread; runs from its construction until stop().
class BoxCloser
{
public:
    BoxCloser()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())) {
                closed << box->text();
                box->done(0);
            }
        });
        timer.start(100);
    }
    BoxCloser(const BoxCloser &) = delete;
    BoxCloser &operator=(const BoxCloser &) = delete;

    // No more boxes closed from here on.
    void stop() { timer.stop(); }
    // The texts of the boxes closed so far, in their order.
    const QStringList &texts() const { return closed; }

private:
    QStringList closed;
    QTimer timer;
};

} // namespace benchprobe

#endif
