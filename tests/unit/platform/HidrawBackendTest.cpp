/*
 * Tests how a report descriptor is looked up in sysfs and how the hidraw backend behaves when a
 * node cannot be opened. The path table builds a small sysfs tree in a temporary folder and passes
 * its root to ReadHidrawDescriptor, so the lookup needs no real device.
 */
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <ostream>

#include "platform/hid/HidBackend.h"
#include "support/NamedCase.h"

namespace {

struct PathCase
{
    const char* name;
    const char* path;
    bool read;
};

VELMARODIN_NAMED_CASE_PRINTER(PathCase);

class HidrawDescriptorPath : public ::testing::TestWithParam<PathCase>
{
};

// Only /dev/hidrawN names are looked up in sysfs, whatever a listing hands over.
TEST_P(HidrawDescriptorPath, ReadsOnlyHidrawNodes)
{
    QTemporaryDir sys;
    ASSERT_TRUE(QDir(sys.path()).mkpath(QStringLiteral("class/hidraw/hidraw7/device")));
    QFile file(sys.filePath(QStringLiteral("class/hidraw/hidraw7/device/report_descriptor")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray::fromHex("050b0905a101c0"));
    // Closing flushes the bytes, which the copy and the lookup below read by file name.
    file.close();
    ASSERT_TRUE(QDir(sys.path()).mkpath(QStringLiteral("class/hidraw/evil/device")));
    // The second folder holds a valid descriptor too, so /dev/evil has to fail because of its name
    // and not because the file is missing.
    QFile::copy(file.fileName(), sys.filePath(QStringLiteral("class/hidraw/evil/device/report_descriptor")));

    QString error;
    const QByteArray bytes = ReadHidrawDescriptor(QString::fromLatin1(GetParam().path), &error, sys.path());
    EXPECT_EQ(!bytes.isEmpty(), GetParam().read) << error.toStdString();
    // A reason is given exactly when no bytes are returned.
    EXPECT_EQ(error.isEmpty(), GetParam().read);
    if (GetParam().read) {
        EXPECT_EQ(bytes.toHex(), QByteArray("050b0905a101c0"));
    }
}

INSTANTIATE_TEST_SUITE_P(Paths,
                         HidrawDescriptorPath,
                         ::testing::Values(PathCase{"HidrawNode", "/dev/hidraw7", true},
                                           PathCase{"MissingNode", "/dev/hidraw8", false},
                                           PathCase{"OtherName", "/dev/evil", false},
                                           PathCase{"OutsideDev", "/tmp/hidraw7", false},
                                           PathCase{"Climbing", "/dev/../hidraw7/../evil", false},
                                           PathCase{"Empty", "", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(HidrawBackend, MissingNodeFailsWithReason)
{
    auto backend = CreateHidrawBackend();
    QString error;
    EXPECT_FALSE(backend->open(QStringLiteral("/dev/hidraw-none-here"), &error));
    EXPECT_FALSE(backend->isOpen());
    EXPECT_FALSE(error.isEmpty());
    QByteArray report;
    // Reading and writing on a backend that did not open give -1 rather than 0, and read is called
    // with a null error pointer.
    EXPECT_EQ(backend->read(report, nullptr), -1);
    EXPECT_EQ(backend->write(QByteArray(2, '\0')), -1);
}

} // namespace
