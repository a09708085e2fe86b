// Judges an arbitrary update-server answer.
#include <QByteArray>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "foundation/UpdateNotice.h"

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const UpdateNotice notice =
        UpdateNotice::read(200, body, QStringLiteral("3.22.4"), QStringLiteral("velmarodin.test"));
    // The length limit is checked for every result, a failed reading included.
    check(notice.notes.size() <= UpdateNotice::MaxNotesLength);
    if (notice.result == UpdateNotice::Result::Newer) {
        // Only a trusted https address under the domain, with a version above the running one.
        check(UpdateNotice::trustedDownload(notice.url, QStringLiteral("velmarodin.test")));
        check(notice.url.startsWith(QStringLiteral("https:"), Qt::CaseInsensitive));
        // The number is the running version 3.22.4 with one byte for each part: 03, 16 (22 in
        // decimal), 04 and 00. An equal version must not count as newer.
        check(*UpdateNotice::versionNumber(notice.version) > 0x03160400u);
    }
    // Every result except Failed rests on a comparison of versions, so the version in the notice
    // must be readable.
    if (notice.result != UpdateNotice::Result::Failed) {
        check(UpdateNotice::versionNumber(notice.version).has_value());
    }
    return 0;
}
