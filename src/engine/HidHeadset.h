#pragma once

#include <QObject>
#include <QSet>
#include <QString>
#include <QTimer>
#include <functional>
#include <memory>

#include "platform/hid/HidBackend.h"
#include "platform/hid/HidReportDescriptor.h"

// What the headset asks of the program; every entry may be left empty.
struct HidHeadsetActions
{
    std::function<void()> redial; // the keypad's redial command
    // The keypad's microphone button set to the state and its handler run.
    std::function<void(bool muted)> setMicrophoneMuted;
    std::function<void()> callKeypadNumber; // calls the number in the keypad's box
    // Answers the call of the first (oldest) ringing window, when a ringing window exists.
    std::function<void()> answerRingingCall;
    std::function<void()> hangupAllCalls; // sparing calls on local hold
    std::function<void()> declineNewestRingingCall;
    // A line for the stack's log (sender "Hid", level 3); the receiver drops it while the stack is down.
    std::function<void(const QString& line)> log;
    // A telephony device was found but cannot be used; said once per device and reason.
    std::function<void(const QString& path, const QString& reason)> unavailable;
};

// The USB telephony headset: picks the device, follows its hook switch, redial and mute controls,
// and drives its lamps (off-hook, ring, mute). Lives on the window thread; the device is polled
// every 200 ms there. A headset plugged in again is opened again while it is wanted.
class HidHeadset : public QObject
{
    Q_OBJECT

public:
    static constexpr int TIMER_HID = 1322;
    static constexpr int PollIntervalMs = 200;

    // Usage page 0x0B (telephony) and 0x08 (lamps).
    static constexpr quint16 PageTelephony = 0x0b;
    static constexpr quint16 PageLeds = 0x08;
    static constexpr quint16 UsageHandset = 0x04;
    static constexpr quint16 UsageHeadset = 0x05;
    static constexpr quint16 UsageHookSwitch = 0x20;
    static constexpr quint16 UsageFlash = 0x21;
    static constexpr quint16 UsageRedial = 0x24;
    static constexpr quint16 UsagePhoneMute = 0x2f;
    static constexpr quint16 LedOnLine = 0x2a;
    static constexpr quint16 LedOffHook = 0x17;
    static constexpr quint16 LedRing = 0x18;
    static constexpr quint16 LedMute = 0x09;

    explicit HidHeadset(std::unique_ptr<HidBackend> backend, QObject* parent = nullptr);
    ~HidHeadset() override;

    void setActions(HidHeadsetActions actions);
    // Another device access in place of the system's (an open device is closed first, its lamps
    // left alone).
    void setBackend(std::unique_ptr<HidBackend> backend);

    // Opens the preferred telephony device and starts the poll; an open device stays as it is.
    void HidOpenDevice();
    // Stops the poll and closes the device; with lampsOff the lamps are switched off first, and the
    // device is no longer wanted (a re-plugged one stays closed).
    void HidCloseDevice(bool lampsOff);
    // Sends the lamp state: 0 all lamps, 0x17 on-line and off-hook, 0x18 ring, 0x09 mute.
    void HidUpdateLeds(quint16 usage, quint16 usage2);
    // One poll: reads at most one report and acts on it.
    void HidPollTimerProc();

    // The lamps of the call handling: the off-hook and ring states wanted now. Each state that
    // changes is logged and sent; both at once in one update.
    void setCallLamps(bool offHook, bool ring);
    // The mute lamp follows the keypad's microphone mute; logged and sent only when it changes.
    void setMuteLamp(bool muted);

    // A hidraw node appeared (udev): opened when the headset is wanted and none is open.
    void deviceAdded(const QString& path);

    bool isOpen() const;
    bool pollActive() const;
    QString devicePath() const;

    // Lamp state written by the call handling and the keypad.
    bool hidOffHook = false;
    bool hidRing = false;
    bool hidMute = false;
    // What was last seen of the device.
    bool hidHookState = false;
    bool hidRedialState = false;
    bool hidHookAbsolute = false;
    bool hidRedialAbsolute = false;
    bool hidMuteAbsolute = false;
    bool hidRejectArmed = false;
    // The output report carrying each lamp: -1 none, 0 the one report of a device without report ids.
    int hidOnLineReportId = -1;
    int hidOffHookReportId = -1;
    int hidRingReportId = -1;
    int hidMuteReportId = -1;

    // A line for the stack's log under the headset's sender.
    void log(const QString& line) const;

private:
    void handleReport(const QByteArray& report);
    void sayUnavailable(const QString& path, const QString& reason);

    std::unique_ptr<HidBackend> m_backend;
    HidHeadsetActions m_actions;
    HidReportDescriptor m_descriptor;
    QString m_path;
    QTimer m_poll; // TIMER_HID
    bool m_wanted = false;
    QSet<QString> m_said; // path and reason already told
};
