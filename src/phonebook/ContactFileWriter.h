#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

// Writes the contact file off the window thread, one write at a time. A save asked for while one
// runs waits behind it, and a newer one replaces the waiting one (each holds the whole list), so
// the file always ends with the newest list. finish() completes everything on the calling thread,
// for the end of the run. A write that fails is reported through the failure callback.
class ContactFileWriter : public QObject
{
    Q_OBJECT

public:
    struct Job
    {
        QString path;
        // The contacts' element lines in the file's order; the worker joins them.
        std::vector<QByteArray> elements;
        // The file on disk is not one this run read or wrote: keep it aside before replacing it.
        bool keepAside = false;
    };
    struct Result
    {
        bool written = false;
        // Nothing was kept aside: the next write must still try.
        bool keepAsideLeft = false;
    };

    explicit ContactFileWriter(QObject* parent = nullptr);
    ~ContactFileWriter() override;

    // Called on the window thread with the contact file's path when a write failed.
    void setFailed(std::function<void(const QString& path)> failed);
    void write(Job job);
    // A write runs or waits, or the last one failed.
    bool busy() const;
    // Waits for the running write, then writes here what is still unsaved (the waiting list, or
    // the one that failed). False when the newest list could not be written.
    bool finish();

    // The write itself, as the worker runs it.
    static Result writeNow(const Job& job);

private:
    struct Shared;

    void start(Job job);
    void onDone(quint64 sequence, Result result, const QString& path);

    std::shared_ptr<Shared> m_shared;
    std::function<void(const QString& path)> m_failed;
    Job m_current; // the list being written, or the last one that failed
    std::optional<Job> m_waiting;
    bool m_running = false;
    bool m_unsaved = false; // m_current failed and nothing newer came
    quint64 m_sequence = 0;
};
