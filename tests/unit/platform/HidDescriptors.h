#pragma once

#include <QByteArray>

// Report descriptors for the headset tests, as hex bytes (blanks ignored).
namespace HidDescriptors {

inline QByteArray bytes(const char* hex)
{
    return QByteArray::fromHex(QByteArray(hex).replace(' ', "").replace('\n', ""));
}

// The boot keyboard of the HID class definition: no report ids, a key array, five lamps out.
inline constexpr const char* BootKeyboard = "05 01 09 06 A1 01 05 07 19 E0 29 E7 15 00 25 01 75 01 95 08 81 02"
                                            " 95 01 75 08 81 01 95 05 75 01 05 08 19 01 29 05 91 02 95 01 75 03 91 01"
                                            " 95 06 75 08 15 00 25 65 05 07 19 00 29 65 81 00 C0";

// The boot mouse of the HID class definition: three buttons, relative X and Y.
inline constexpr const char* BootMouse = "05 01 09 02 A1 01 09 01 A1 00 05 09 19 01 29 03 15 00 25 01 95 03 75 01 81 02"
                                         " 95 01 75 05 81 01 05 01 09 30 09 31 15 81 25 7F 75 08 95 02 81 06 C0 C0";

// A headset numbering its reports: report 1 hook switch (absolute), phone mute and flash
// (relative, toggles), redial (absolute); report 2 four lamps; report 3 a consumer volume
// control in a second top-level collection.
inline constexpr const char* HeadsetWithIds = "05 0B 09 05 A1 01 85 01 15 00 25 01 75 01 95 01"
                                              " 09 20 81 22 09 2F 81 06 09 21 81 06 09 24 81 22 95 04 81 01"
                                              " 85 02 05 08 09 17 09 18 09 09 09 2A 95 04 91 22 95 04 91 01 C0"
                                              " 05 0C 09 01 A1 01 85 03 15 00 25 01 09 E9 09 EA 75 01 95 02 81 06"
                                              " 95 06 81 01 C0";

// A handset without report ids: hook switch and mute as states, the phone keys 0-9, * and # as
// an array (logical 1-12), lamps off-hook, mute and ring.
inline constexpr const char* HandsetNoIds = "05 0B 09 04 A1 01 15 00 25 01 75 01 95 01 09 20 81 02 09 2F 81 02"
                                            " 95 02 81 01 19 B0 29 BB 15 01 25 0C 75 04 95 01 81 00"
                                            " 05 08 15 00 25 01 75 01 95 03 09 17 09 09 09 18 91 02 95 05 91 01 C0";

// Usages with their own page (32-bit items) declared under another page, and a vendor byte
// between Push and Pop, which must not leak its report size.
inline constexpr const char* ExtendedPushPop = "05 01 09 00 A1 01 15 00 25 01 75 01 95 01"
                                               " A4 75 08 06 00 FF 09 01 26 FF 00 81 02 B4"
                                               " 0B 20 00 0B 00 81 02 0B 2F 00 0B 00 81 06 95 06 81 03 C0";

// A speakerphone (usage 0x01) of the telephony page with one hook switch, report id 5.
inline constexpr const char* Speakerphone = "05 0B 09 01 A1 01 85 05 15 00 25 01 75 01 95 01 09 20 81 02"
                                            " 95 07 81 01 C0";

} // namespace HidDescriptors
