#include "phonebook/ContactFileWriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <condition_variable>
#include <mutex>

#include "foundation/OffThread.h"
#include "phonebook/ContactFile.h"
#include "platform/ini/ProfileIni.h"

namespace {

Q_LOGGING_CATEGORY(lcContactFile, "velmarodin.phonebook.contactfile")

// A free name next to the contact file for a copy kept aside.
QString backupPath(const QString& path)
{
    const QFileInfo info(path);
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString base = info.dir().filePath(info.completeBaseName() + QStringLiteral("-backup-") + stamp);
    QString candidate = base + QStringLiteral(".xml");
    for (int n = 2; QFileInfo::exists(candidate); ++n) {
        candidate = base + u'-' + QString::number(n) + QStringLiteral(".xml");
    }
    return candidate;
}

} // namespace

// What the worker and the window thread share: whether a write runs, for finish() to wait on.
struct ContactFileWriter::Shared
{
    std::mutex mutex;
    std::condition_variable finished;
    bool running = false;
    Result result;
};

ContactFileWriter::ContactFileWriter(QObject* parent)
    : QObject(parent)
    , m_shared(std::make_shared<Shared>())
{
}

ContactFileWriter::~ContactFileWriter()
{
    finish();
}

void ContactFileWriter::setFailed(std::function<void(const QString& path)> failed)
{
    m_failed = std::move(failed);
}

bool ContactFileWriter::busy() const
{
    return m_running || m_waiting.has_value() || m_unsaved;
}

void ContactFileWriter::write(Job job)
{
    if (m_unsaved) {
        job.keepAside = job.keepAside || m_current.keepAside;
        m_unsaved = false;
    }
    if (m_waiting) {
        job.keepAside = job.keepAside || m_waiting->keepAside;
        m_waiting.reset();
    }
    if (m_running) {
        m_waiting = std::move(job);
        return;
    }
    start(std::move(job));
}

void ContactFileWriter::start(Job job)
{
    m_running = true;
    m_current = job;
    const quint64 sequence = ++m_sequence;
    {
        const std::lock_guard<std::mutex> lock(m_shared->mutex);
        m_shared->running = true;
    }
    const QString path = job.path;
    runOffThread(
        this,
        [shared = m_shared, job = std::move(job)] {
            const Result result = writeNow(job);
            {
                const std::lock_guard<std::mutex> lock(shared->mutex);
                shared->running = false;
                shared->result = result;
            }
            shared->finished.notify_all();
            return result;
        },
        [this, sequence, path](Result result) { onDone(sequence, result, path); });
}

void ContactFileWriter::onDone(quint64 sequence, Result result, const QString& path)
{
    // finish() may have taken this write over already.
    if (!m_running || sequence != m_sequence) {
        return;
    }
    m_running = false;
    // A newer list waiting behind a failed write is tried next; its own result is the one told.
    const bool tell = !result.written && !m_waiting;
    if (!result.written) {
        qCWarning(lcContactFile) << "contacts: the contact file could not be written:" << path;
        if (m_waiting) {
            m_waiting->keepAside = m_waiting->keepAside || result.keepAsideLeft;
        } else {
            // Kept for the next save or the end of the run; not tried again at once.
            m_current.keepAside = m_current.keepAside || result.keepAsideLeft;
            m_unsaved = true;
        }
    }
    if (m_waiting) {
        Job next = std::move(*m_waiting);
        m_waiting.reset();
        start(std::move(next));
    }
    if (tell && m_failed) {
        m_failed(path);
    }
}

bool ContactFileWriter::finish()
{
    bool ok = true;
    if (m_running) {
        std::unique_lock<std::mutex> lock(m_shared->mutex);
        m_shared->finished.wait(lock, [this] { return !m_shared->running; });
        m_running = false;
        if (!m_shared->result.written) {
            m_current.keepAside = m_current.keepAside || m_shared->result.keepAsideLeft;
            m_unsaved = true;
        }
    }
    if (m_waiting) {
        if (m_unsaved) {
            m_waiting->keepAside = m_waiting->keepAside || m_current.keepAside;
        }
        m_current = std::move(*m_waiting);
        m_waiting.reset();
        m_unsaved = true;
    }
    if (m_unsaved) {
        // The newest list, once more here and now: the run is ending.
        const Result result = writeNow(m_current);
        ok = result.written;
        m_current.keepAside = m_current.keepAside || result.keepAsideLeft;
        m_unsaved = !ok;
    }
    return ok;
}

ContactFileWriter::Result ContactFileWriter::writeNow(const Job& job)
{
    Result result;
    const QByteArray bytes = ContactFile::Join(job.elements);
    QString movedTo; // where a file this run did not load was moved, when it could not be copied
    if (job.keepAside && QFileInfo::exists(job.path)) {
        QFile existing(job.path);
        const bool same =
            existing.open(QIODevice::ReadOnly) && existing.size() == bytes.size() && existing.readAll() == bytes;
        existing.close();
        if (!same) {
            // A copy, so that the file stays in place should the write below fail; a file that
            // cannot be read is moved aside instead.
            const QString backup = backupPath(job.path);
            if (!QFile::copy(job.path, backup)) {
                if (!QFile::rename(job.path, backup)) {
                    qCWarning(lcContactFile) << "contacts: cannot keep the contact file aside; not saving";
                    result.keepAsideLeft = true;
                    return result;
                }
                movedTo = backup;
            }
            qCInfo(lcContactFile) << "contacts: kept the previous contact file as" << backup;
        }
    }
    if (!ProfileIni::replaceFile(job.path, bytes)) {
        if (!movedTo.isEmpty()) {
            QFile::rename(movedTo, job.path);
            result.keepAsideLeft = true;
        }
        return result;
    }
    result.written = true;
    return result;
}
