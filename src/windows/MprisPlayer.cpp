/*
 * Offers an MPRIS media player on the D-Bus session bus so that the desktop's media keys reach the
 * program, although nothing is played. One exported object carries two adaptors, for the root and
 * the player interface, and they hand their calls to MprisPlayer. setEnabled registers the object
 * and then a bus name; release takes both back. A non-empty m_serviceName marks the player as
 * enabled, and calls are passed on only in that state.
 */
#include "windows/MprisPlayer.h"

#include <QCoreApplication>
#include <QDBusAbstractAdaptor>
#include <QDBusConnectionInterface>
#include <QDBusObjectPath>
#include <QLoggingCategory>
#include <QStringList>
#include <QVariantMap>

#include "windows/KeyboardShortcuts.h"

namespace {
Q_LOGGING_CATEGORY(lcMpris, "velmarodin.mediakeys")
} // namespace

namespace {

const QString kServiceName = QStringLiteral("org.mpris.MediaPlayer2.velmarodin");

} // namespace

// org.mpris.MediaPlayer2: who the player is.
class MprisRootAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
    Q_PROPERTY(bool CanQuit READ canQuit)
    Q_PROPERTY(bool CanRaise READ canRaise)
    Q_PROPERTY(bool HasTrackList READ hasTrackList)
    Q_PROPERTY(QString Identity READ identity)
    Q_PROPERTY(QString DesktopEntry READ desktopEntry)
    Q_PROPERTY(QStringList SupportedUriSchemes READ supportedUriSchemes)
    Q_PROPERTY(QStringList SupportedMimeTypes READ supportedMimeTypes)

public:
    MprisRootAdaptor(QObject* object, MprisPlayer& player)
        : QDBusAbstractAdaptor(object)
        , m_player(player)
    {
    }
    bool canQuit() const
    {
        return false;
    }
    bool canRaise() const
    {
        return true;
    }
    bool hasTrackList() const
    {
        return false;
    }
    QString identity() const
    {
        return QStringLiteral("Velmarodin");
    }
    QString desktopEntry() const
    {
        return QStringLiteral("velmarodin");
    }
    QStringList supportedUriSchemes() const
    {
        return {};
    }
    QStringList supportedMimeTypes() const
    {
        return {};
    }

public Q_SLOTS:
    void Raise()
    {
        m_player.raise();
    }
    // The method has to exist for the interface, but canQuit reports false, so it does nothing.
    void Quit()
    {
    }

private:
    // The reference stays valid because the adaptor belongs to an object that the player owns and
    // deletes.
    MprisPlayer& m_player;
};

// org.mpris.MediaPlayer2.Player: the keys. Nothing plays, so the state never changes.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
    Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
    Q_PROPERTY(double Rate READ rate WRITE setRate)
    Q_PROPERTY(QVariantMap Metadata READ metadata)
    Q_PROPERTY(double Volume READ volume WRITE setVolume)
    Q_PROPERTY(qlonglong Position READ position)
    Q_PROPERTY(double MinimumRate READ rate)
    Q_PROPERTY(double MaximumRate READ rate)
    Q_PROPERTY(bool CanGoNext READ no)
    Q_PROPERTY(bool CanGoPrevious READ no)
    Q_PROPERTY(bool CanPlay READ yes)
    Q_PROPERTY(bool CanPause READ yes)
    Q_PROPERTY(bool CanSeek READ no)
    Q_PROPERTY(bool CanControl READ yes)

public:
    MprisPlayerAdaptor(QObject* object, MprisPlayer& player)
        : QDBusAbstractAdaptor(object)
        , m_player(player)
    {
    }
    QString playbackStatus() const
    {
        return QStringLiteral("Stopped");
    }
    // Also read for MinimumRate and MaximumRate, which makes 1.0 the only rate on offer.
    double rate() const
    {
        return 1.0;
    }
    // The property is declared writable, so a setter must exist; the value is dropped.
    void setRate(double)
    {
    }
    QVariantMap metadata() const
    {
        return {};
    }
    double volume() const
    {
        return 1.0;
    }
    void setVolume(double)
    {
    }
    qlonglong position() const
    {
        return 0;
    }
    // Shared reader for the abilities that are on: play, pause and control. Desktops look at these
    // before they send keys to a player.
    bool yes() const
    {
        return true;
    }
    bool no() const
    {
        return false;
    }

public Q_SLOTS:
    void Play()
    {
        m_player.mediaCommand(KeyboardShortcuts::MediaPlay);
    }
    void Pause()
    {
        m_player.mediaCommand(KeyboardShortcuts::MediaPause);
    }
    void PlayPause()
    {
        m_player.mediaCommand(KeyboardShortcuts::MediaPlayPause);
    }
    void Stop()
    {
        m_player.mediaCommand(KeyboardShortcuts::MediaStop);
    }
    // This and the slots below stay empty: the matching abilities are reported as off or there is
    // nothing to open.
    void Next()
    {
    }
    void Previous()
    {
    }
    void Seek(qlonglong)
    {
    }
    void SetPosition(const QDBusObjectPath&, qlonglong)
    {
    }
    void OpenUri(const QString&)
    {
    }

private:
    MprisPlayer& m_player;
};

// m_bus gets its real connection in setEnabled, before anything is registered through it.
MprisPlayer::MprisPlayer(std::function<void(int)> onMediaCommand, QObject* parent)
    : QObject(parent)
    , m_onMediaCommand(std::move(onMediaCommand))
    , m_bus(QString())
{
}

MprisPlayer::~MprisPlayer()
{
    release();
}

bool MprisPlayer::isEnabled() const
{
    return !m_serviceName.isEmpty();
}

QString MprisPlayer::serviceName() const
{
    return m_serviceName;
}

// Returns true when the wanted state is reached, also if it already was. After a failure nothing
// stays registered, so a later call can try again.
bool MprisPlayer::setEnabled(bool enabled, const QDBusConnection& bus)
{
    if (!enabled) {
        release();
        return true;
    }
    if (isEnabled()) {
        return true;
    }
    if (!bus.isConnected()) {
        qCInfo(lcMpris) << "no session bus: media keys not available";
        return false;
    }
    m_bus = bus;
    m_object = new QObject(this);
    // The adaptors attach themselves to m_object as children, so deleting it removes them too.
    // They must exist before registration, which exports the adaptors and not the object's own
    // members.
    new MprisRootAdaptor(m_object, *this);
    new MprisPlayerAdaptor(m_object, *this);
    // The object comes before the name, so a client that sees the name appear already finds a
    // player behind it.
    if (!m_bus.registerObject(QString::fromLatin1(ObjectPath), m_object, QDBusConnection::ExportAdaptors)) {
        qCWarning(lcMpris) << "cannot register the player object:" << m_bus.lastError().message();
        delete m_object;
        m_object = nullptr;
        return false;
    }
    // A second copy of the program (from another folder) takes a name of its own.
    const QStringList names = {
        kServiceName, kServiceName + QStringLiteral(".instance") + QString::number(QCoreApplication::applicationPid())};
    // The plain name is tried first, then one with the process id, such as ".instance4321" for
    // process 4321. Without queueing a taken name is refused at once, and the loop can move on.
    for (const QString& name : names) {
        const auto reply = m_bus.interface()->registerService(
            name, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
        if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
            m_serviceName = name;
            qCInfo(lcMpris).noquote() << "media keys on the session bus as" << name;
            return true;
        }
    }
    qCWarning(lcMpris) << "the player's bus name is taken";
    // Neither name was granted, so the registered object is withdrawn again and isEnabled stays
    // false.
    m_bus.unregisterObject(QString::fromLatin1(ObjectPath));
    delete m_object;
    m_object = nullptr;
    return false;
}

void MprisPlayer::release()
{
    // No object means nothing was registered, so releasing twice, or in the destructor after
    // switching off, does no harm.
    if (!m_object) {
        return;
    }
    if (!m_serviceName.isEmpty()) {
        m_bus.unregisterService(m_serviceName);
        qCInfo(lcMpris) << "media keys released";
    }
    m_bus.unregisterObject(QString::fromLatin1(ObjectPath));
    delete m_object;
    m_object = nullptr;
    // Clearing the name makes isEnabled false and lets a later setEnabled register afresh.
    m_serviceName.clear();
}

void MprisPlayer::mediaCommand(int command)
{
    // A call may still arrive while the name is being given up.
    if (isEnabled() && m_onMediaCommand) {
        m_onMediaCommand(command);
    }
}

// Like the media commands, a request to show the window is dropped once the name is released.
void MprisPlayer::raise()
{
    if (isEnabled()) {
        Q_EMIT raiseRequested();
    }
}

#include "MprisPlayer.moc"
