// The job loop shared by the editor's three file workers (transcoder,
// splitter, merger). Each worker lives in a QThread of its own; the GUI
// thread initialises a job, emits a queued start and may pause or stop it.
//
// Start and stop cannot race: a successful init marks the job as started
// (under the mutex) before the owner emits the queued start, and a stop
// clears that mark, so a start that arrives after a stop returns at once and
// a stop never waits for a loop that will not come. The loop sleeps only
// while paused and emits progress only when the shown percentage changes.
#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QWaitCondition>

#include <atomic>

// What a finished job left behind: the output's frame count against the
// frames the inputs promised, and the result of the tool's end().
struct JobReport {
    QString output;
    int written = 0;
    int expected = 0;
    int endResult = 0;
    bool complete() const { return endResult == 0 && written >= expected; }
};

class ObjectJob : public QObject {
    Q_OBJECT

public:
    ~ObjectJob() override;

    void setPause(bool pause);
    // True from a successful init until the loop has ended.
    bool isBusy();
    // The report of the last job that ran to its end; read after its finish
    // signal arrived.
    JobReport lastReport();

signals:
    void signal_percent(float percent);

protected:
    explicit ObjectJob(QObject* parent = nullptr);

    // The worker's init calls this after its tool's init returned 0: the
    // output path and the number of frames the output should get.
    void armJob(const QString& output, int expected);
    // The loop; the worker's start slot calls it in the worker thread.
    void runLoop();
    // Ends the loop, waits until it has left the tool, then ends the tool.
    // Harmless when no loop runs; may run more than once.
    void stopJob();

    virtual void processOneFrame() = 0;
    virtual float toolPercentage() = 0;
    virtual int endTool() = 0;
    virtual void emitFinished() = 0;

private:
    QMutex mutex;
    QWaitCondition changed;
    std::atomic<bool> running{false};
    std::atomic<bool> paused{false};
    bool pending = false;  // armed, loop not entered yet
    bool active = false;   // the loop is inside the tool
    QString output;
    int expected = 0;
    JobReport report;
};

// Number of frames a recording's header holds, 0 when it does not open.
int recordingFrameCount(const QString& path);
