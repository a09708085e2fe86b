/*
 * Turns the button reports of a USB telephony headset into call actions and sends the lamp state
 * back to it. Opening picks a device, reads its report descriptor, notes how its controls report
 * and which output report carries each lamp, then starts the poll timer; a tick reads at most one
 * report and hands it to handleReport. The call handling writes its state through setCallLamps and
 * setMuteLamp, and the same fields also decide what a hook movement means. They outlive the
 * device, so a headset opened during a call shows that call.
 */
#include "engine/HidHeadset.h"

#include <QList>
#include <QLoggingCategory>
#include <QStringList>

namespace {
Q_LOGGING_CATEGORY(lcHid, "velmarodin.hid")

QString hex16(quint16 value)
{
    return QString::asprintf("%04hx", value);
}

} // namespace

HidHeadset::HidHeadset(std::unique_ptr<HidBackend> backend, QObject* parent)
    : QObject(parent)
    , m_backend(std::move(backend))
{
    m_poll.setInterval(PollIntervalMs);
    connect(&m_poll, &QTimer::timeout, this, &HidHeadset::HidPollTimerProc);
}

HidHeadset::~HidHeadset()
{
    // No lamp report is sent here; an owner that wants the call lamps off calls
    // HidCloseDevice(true) first.
    m_poll.stop();
    if (m_backend) {
        m_backend->close();
    }
}

void HidHeadset::setActions(HidHeadsetActions actions)
{
    m_actions = std::move(actions);
}

void HidHeadset::setBackend(std::unique_ptr<HidBackend> backend)
{
    // Passing false keeps m_wanted, so a later deviceAdded can open a headset through the new
    // backend. Nothing is opened here.
    HidCloseDevice(false);
    m_backend = std::move(backend);
}

bool HidHeadset::isOpen() const
{
    // True implies a non-null m_backend; the poll and the lamp update rely on this before they
    // dereference it.
    return m_backend && m_backend->isOpen();
}

bool HidHeadset::pollActive() const
{
    return m_poll.isActive();
}

QString HidHeadset::devicePath() const
{
    return m_path;
}

void HidHeadset::log(const QString& line) const
{
    qCDebug(lcHid).noquote() << line;
    if (m_actions.log) {
        m_actions.log(line);
    }
}

void HidHeadset::sayUnavailable(const QString& path, const QString& reason)
{
    // The set is not cleared on close, so a headset that fails the same way at each plugging in is
    // reported once, while a new reason for the same path is told again.
    const QString key = path + u'\n' + reason;
    if (m_said.contains(key)) {
        return;
    }
    m_said.insert(key);
    qCWarning(lcHid).noquote() << "headset" << path << "cannot be used:" << reason;
    if (m_actions.unavailable) {
        m_actions.unavailable(path, reason);
    }
}

void HidHeadset::HidOpenDevice()
{
    // Set before the outcome is known: after a failed or empty search, deviceAdded can still try
    // again.
    m_wanted = true;
    if (isOpen()) {
        log(QStringLiteral("Device already opened"));
        return;
    }
    if (!m_backend) {
        return;
    }
    const QList<HidDeviceInfo> devices = m_backend->enumerate();
    // Points into devices, which is const and lives to the end of the method, so the pointer stays
    // valid.
    const HidDeviceInfo* chosen = nullptr;
    for (const HidDeviceInfo& dev : devices) {
        log(QStringLiteral("Device Found %1:%2 (usage: %3:%4)")
                .arg(hex16(dev.vendorId), hex16(dev.productId), hex16(dev.usagePage), hex16(dev.usage)));
        log(QStringLiteral("  Manufacturer: %1").arg(dev.manufacturer));
        log(QStringLiteral("  Product:      %1").arg(dev.product));
        if (dev.usagePage != PageTelephony) {
            continue;
        }
        // The first telephony device, unless a handset or headset comes later: the last of those wins.
        if (chosen == nullptr || dev.usage == UsageHandset || dev.usage == UsageHeadset) {
            // Usages 0x01, 0x05, 0x01 in this order choose the second entry: it replaces the first
            // as a headset, and the third is neither first nor a handset or headset.
            chosen = &dev;
        }
    }
    if (chosen == nullptr) {
        log(QStringLiteral("Telephony Device not found"));
        return;
    }
    log(QStringLiteral("Device Selected %1:%2 (usage: %3:%4)")
            .arg(hex16(chosen->vendorId), hex16(chosen->productId), hex16(chosen->usagePage), hex16(chosen->usage)));
    const QString path = chosen->path;
    QString error;
    if (!m_backend->open(path, &error)) {
        log(QStringLiteral("hid_open_path() returned error"));
        sayUnavailable(path, error);
        return;
    }
    m_descriptor = HidReportDescriptor::parse(m_backend->reportDescriptor(&error));
    // The device is already open here, so an unusable descriptor has to close it again. A read
    // error from the backend is reported in preference to the parser's own message.
    if (!m_descriptor.valid()) {
        log(QStringLiteral("hid_open_path() returned error"));
        sayUnavailable(path,
                       error.isEmpty()
                           ? QStringLiteral("its report descriptor is unusable: %1").arg(m_descriptor.error())
                           : error);
        m_backend->close();
        return;
    }
    m_path = path;
    const HidReportDescriptor& d = m_descriptor;
    const QList<HidButtonCap> inputCaps = d.buttonCaps(HidReportType::Input);
    const QList<HidButtonCap> outputCaps = d.buttonCaps(HidReportType::Output);
    const QList<HidButtonCap> featureCaps = d.buttonCaps(HidReportType::Feature);
    log(QString::asprintf("Device Opened %02hhx %02hhx /iof-rl %d %d %d /nlc %d /ni-bvd %d %d %d /no-bvd %d %d %d "
                          "/nf-bvd %d %d %d",
                          quint8(d.usagePage()),
                          quint8(d.usage()),
                          d.reportLength(HidReportType::Input),
                          d.reportLength(HidReportType::Output),
                          d.reportLength(HidReportType::Feature),
                          d.collectionCount(),
                          int(inputCaps.size()),
                          d.valueCapCount(HidReportType::Input),
                          d.dataIndexCount(HidReportType::Input),
                          int(outputCaps.size()),
                          d.valueCapCount(HidReportType::Output),
                          d.dataIndexCount(HidReportType::Output),
                          int(featureCaps.size()),
                          d.valueCapCount(HidReportType::Feature),
                          d.dataIndexCount(HidReportType::Feature)));

    // Everything of the device is its own: a second headset inherits nothing of the first.
    hidHookAbsolute = hidMuteAbsolute = hidRedialAbsolute = false;
    hidOnLineReportId = hidOffHookReportId = hidRingReportId = hidMuteReportId = -1;
    hidRejectArmed = false;
    const auto capLine = [](const HidButtonCap& c) {
        return QString::asprintf("%02hhx %d %d %d %d %d %d %02hhx %02hhx %02hhx",
                                 quint8(c.usagePage),
                                 c.reportId,
                                 c.absolute ? 1 : 0,
                                 0,
                                 0,
                                 0,
                                 0,
                                 quint8(c.usage),
                                 quint8(c.usage),
                                 quint8(c.usage));
    };
    log(QStringLiteral("Input ButtonCaps %1:").arg(inputCaps.size()));
    for (const HidButtonCap& c : inputCaps) {
        log(capLine(c));
        if (c.usagePage != PageTelephony) {
            continue;
        }
        // An absolute control reports its present state, a relative one only the press, which
        // handleReport turns into a toggle. When a usage occurs in several caps, the last one
        // decides.
        switch (c.usage) {
        case UsageHookSwitch:
            hidHookAbsolute = c.absolute;
            break;
        case UsagePhoneMute:
            hidMuteAbsolute = c.absolute;
            break;
        case UsageRedial:
            hidRedialAbsolute = c.absolute;
            break;
        default:
            break;
        }
    }
    log(QStringLiteral("Output ButtonCaps %1:").arg(outputCaps.size()));
    for (const HidButtonCap& c : outputCaps) {
        log(capLine(c));
        if (c.usagePage != PageLeds) {
            continue;
        }
        // A lamp the device does not list keeps the id -1 and is left out of the updates.
        switch (c.usage) {
        case LedOnLine:
            hidOnLineReportId = c.reportId;
            break;
        case LedOffHook:
            hidOffHookReportId = c.reportId;
            break;
        case LedRing:
            hidRingReportId = c.reportId;
            break;
        case LedMute:
            hidMuteReportId = c.reportId;
            break;
        default:
            break;
        }
    }
    // Drops reports queued before this point, so that an old button press does not start or end a
    // call. A failure is logged and the device is used all the same.
    if (!m_backend->flush()) {
        log(QStringLiteral("FlushQueue failed"));
    }
    hidRedialState = false;
    // The switch starts out in agreement with the call state. With a call up it counts as lifted,
    // so the next press of a relative switch toggles it to on-hook and ends the call instead of
    // trying to start one.
    hidHookState = hidOffHook;
    HidUpdateLeds(0, 0);
    m_poll.start();
}

void HidHeadset::HidCloseDevice(bool lampsOff)
{
    m_poll.stop();
    // lampsOff marks a deliberate close. The states are cleared first because HidUpdateLeds builds
    // its reports from them, and the update precedes the close because it does nothing without an
    // open device.
    if (lampsOff) {
        m_wanted = false;
        hidOffHook = false;
        hidRing = false;
        HidUpdateLeds(0, 0);
    }
    if (isOpen()) {
        log(QStringLiteral("Device Closed"));
        m_backend->close();
    }
    m_path.clear();
}

// A report is built from the state of all lamps it carries, not just the changed one. If ring and
// mute share report 2 and both are on, a call with LedRing still lists both usages; sending ring
// alone would leave the mute lamp out of the report.
void HidHeadset::HidUpdateLeds(quint16 usage, quint16 usage2)
{
    if (!isOpen()) {
        return;
    }
    log(QString::asprintf("OUT --- Update LEDs state, Usages: 0x%02hx 0x%02hx ---", usage, usage2));
    const int length = m_descriptor.reportLength(HidReportType::Output);
    log(QStringLiteral("OUT Report length %1").arg(length));
    if (length == 0) {
        return;
    }
    // Zero as usage asks for all lamps, whereas zero as usage2 matches none, since no lamp has
    // that usage. So (0x17, 0) selects off-hook alone and (0x17, 0x18) adds ring.
    const auto asked = [usage, usage2](quint16 which) { return usage == 0 || usage == which || usage2 == which; };
    QList<int> ids;
    const auto add = [&ids](int id) {
        // Lamps sharing a report id give one write: on-line and off-hook both on report 1 leave
        // ids as [1].
        if (id >= 0 && !ids.contains(id)) {
            ids.append(id);
        }
    };
    // The on-line lamp has no request of its own; it follows hidOffHook and is sent along with the
    // off-hook lamp.
    if (asked(LedOffHook)) {
        add(hidOnLineReportId);
        add(hidOffHookReportId);
    }
    if (asked(LedRing)) {
        add(hidRingReportId);
    }
    if (asked(LedMute)) {
        add(hidMuteReportId);
    }
    for (const int id : ids) {
        const quint8 reportId = quint8(id);
        QByteArray report = m_descriptor.newOutputReport(reportId);
        QList<quint16> lamps;
        if (hidOffHook && hidOnLineReportId == id) {
            lamps.append(LedOnLine);
        }
        if (hidOffHook && hidOffHookReportId == id) {
            lamps.append(LedOffHook);
        }
        if (hidRing && hidRingReportId == id) {
            lamps.append(LedRing);
        }
        if (hidMute && hidMuteReportId == id) {
            lamps.append(LedMute);
        }
        const int set = m_descriptor.setUsages(report, PageLeds, lamps);
        QStringList bytes;
        for (const char b : report) {
            bytes.append(QString::asprintf("0x%02hx", quint16(quint8(b))));
        }
        log(QStringLiteral("Report: ") + bytes.join(u' '));
        log(QStringLiteral("OUT set %1 Usage(s), report id %2").arg(set).arg(reportId));
        (void)m_backend->write(report);
    }
}

// With a tick every 200 ms at most five reports are handled per second. A count of zero means that
// nothing arrived, a negative one that the device is lost.
void HidHeadset::HidPollTimerProc()
{
    if (!isOpen()) {
        return;
    }
    QByteArray report;
    QString error;
    const int n = m_backend->read(report, &error);
    if (n == 0) {
        return;
    }
    if (n < 0) {
        // The device is gone (pulled out): nothing more is written to it.
        log(QStringLiteral("hid_read() returned error"));
        // m_wanted and the lamp states survive this close, so a headset plugged in again is opened
        // by deviceAdded and shows the current call.
        HidCloseDevice(false);
        return;
    }
    handleReport(report);
}

// Works out redial, mute and hook separately from one report, so a single report can trigger
// several actions. The hook part compares the switch with its last known state and lets hidOffHook
// and hidRing choose the action.
void HidHeadset::handleReport(const QByteArray& report)
{
    const int reportId = m_descriptor.usesReportIds() ? quint8(report.at(0)) : 0;
    log(QStringLiteral("IN --- Received report %1, length %2 bytes ---").arg(reportId).arg(report.size()));
    QList<quint16> usages;
    // A report that cannot be decoded is dropped whole, leaving the hook, mute and rejection state
    // as they were.
    if (!m_descriptor.pressedUsages(report, PageTelephony, usages, 32)) {
        log(QString::asprintf("HidP_GetUsages failed with code 0x%04hx", quint16(0x0011)));
        return;
    }
    log(QStringLiteral("IN get %1 Usage(s):").arg(usages.size()));
    for (const quint16 u : usages) {
        log(QString::asprintf("IN %02hhx", quint8(u)));
    }
    const bool hook = usages.contains(UsageHookSwitch);
    const bool redialPressed = usages.contains(UsageRedial);
    const bool mutePressed = usages.contains(UsagePhoneMute);
    const bool flash = usages.contains(UsageFlash);
    if (flash) {
        log(QStringLiteral("IN Event: Flash (not implemented)"));
    }

    const bool redial = hidRedialAbsolute ? redialPressed : (redialPressed ? !hidRedialState : hidRedialState);
    if (redial) {
        log(QStringLiteral("IN Event: Redial"));
        if (m_actions.redial) {
            m_actions.redial();
        }
    }

    // A relative button toggles on its press: with hidMute true a report holding the usage gives
    // false, and the release report without it leaves the value alone.
    const bool mute = hidMuteAbsolute ? mutePressed : (mutePressed ? !hidMute : hidMute);
    const bool muteChanged = mute != hidMute;
    if (muteChanged) {
        // The action runs before hidMute is stored. If it leads to setMuteLamp, that method still
        // sees the old value and sends the lamp report; stored first, the lamp update would be
        // skipped as unchanged.
        if (m_actions.setMicrophoneMuted) {
            m_actions.setMicrophoneMuted(mute);
        }
        hidMute = mute;
    }

    const bool newHook = hidHookAbsolute ? hook : (hook ? !hidHookState : hidHookState);
    const bool oldHook = hidHookState;
    // A lift with a call already up does nothing but update the hook state. Otherwise hidRing
    // decides between answering and dialling.
    if (!oldHook && newHook) {
        if (!hidOffHook && !hidRing) {
            log(QStringLiteral("IN Event: Outgoing call"));
            if (m_actions.callKeypadNumber) {
                m_actions.callKeypadNumber();
            }
        } else if (!hidOffHook && hidRing) {
            log(QStringLiteral("IN Event: Answer incoming call"));
            if (m_actions.answerRingingCall) {
                m_actions.answerRingingCall();
            }
        }
    } else if (oldHook && !newHook) {
        if (hidOffHook) {
            log(QStringLiteral("IN Event: End call"));
            if (m_actions.hangupAllCalls) {
                m_actions.hangupAllCalls();
            }
        }
    } else if (hidRing) {
        // Only the hook switch or flash declines a ringing call, and only on a second report: a
        // press of mute or redial (or a mere release) is never taken as a rejection.
        if (!(hook || flash) || redial || muteChanged) {
            // hidRejectArmed stays as it is, so a mute press between two hook or flash reports
            // does not restart the count.
            hidHookState = newHook;
            return;
        }
        // Without a hook edge newHook equals the stored state, so returning early loses nothing.
        // Flash sent twice while ringing: the first report arms, the second declines.
        if (!hidRejectArmed) {
            hidRejectArmed = true;
            return;
        }
        log(newHook ? QStringLiteral("IN Event: Reject call during an active call")
                    : QStringLiteral("IN Event: Reject incoming call"));
        if (m_actions.declineNewestRingingCall) {
            m_actions.declineNewestRingingCall();
        }
    }
    hidHookState = newHook;
    // Reached after a hook edge, a report without ringing or a decline; each of them makes the
    // next rejection need two reports again.
    hidRejectArmed = false;
}

// The states are stored before HidUpdateLeds, which reads them. They are also stored with no
// device open, and HidOpenDevice sends them later.
void HidHeadset::setCallLamps(bool offHook, bool ring)
{
    const auto yesNo = [](bool on) { return on ? QStringLiteral("Yes") : QStringLiteral("No"); };
    const bool offHookChanged = offHook != hidOffHook;
    const bool ringChanged = ring != hidRing;
    if (offHookChanged) {
        log(QStringLiteral("Set off-hook: %1").arg(yesNo(offHook)));
        hidOffHook = offHook;
    }
    if (ringChanged) {
        log(QStringLiteral("Set ring: %1").arg(yesNo(ring)));
        hidRing = ring;
    }
    // Answering turns ring off and off-hook on in one call. The joint update lets lamps that share
    // a report change in a single write.
    if (offHookChanged && ringChanged) {
        HidUpdateLeds(LedOffHook, LedRing);
    } else if (offHookChanged) {
        HidUpdateLeds(LedOffHook, 0);
    } else if (ringChanged) {
        HidUpdateLeds(LedRing, 0);
    }
}

void HidHeadset::setMuteLamp(bool muted)
{
    if (muted == hidMute) {
        return;
    }
    log(QStringLiteral("Set mute: %1").arg(muted ? QStringLiteral("Yes") : QStringLiteral("No")));
    hidMute = muted;
    HidUpdateLeds(LedMute, 0);
}

void HidHeadset::deviceAdded(const QString& path)
{
    // The path is only logged: HidOpenDevice enumerates afresh and applies its own preference, so
    // the node that appeared need not be the one opened.
    if (!m_wanted || isOpen()) {
        return;
    }
    qCInfo(lcHid).noquote() << "hidraw node added:" << path;
    HidOpenDevice();
}
