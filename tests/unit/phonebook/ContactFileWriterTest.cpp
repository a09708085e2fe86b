#include "phonebook/ContactFileWriter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QtCore/qtestsupport_core.h>
#include <gtest/gtest.h>

#include "phonebook/ContactFile.h"
#include "phonebook/Contacts.h"
#include "support/CoreApplication.h"

namespace {

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The numbers in the contact file, sorted (new contacts take the top row, so the file's order is
// not the order they were added in).
QStringList numbersIn(const QString& path)
{
    std::vector<Contact> read;
    QStringList numbers;
    if (ContactFile::Parse(readAll(path), read)) {
        for (const Contact& c : read) {
            numbers.append(c.number);
        }
    }
    numbers.sort();
    return numbers;
}

// An address book that saves off the window thread, as the program's does.
class ContactFileWriterTest : public ::testing::Test
{
protected:
    ContactFileWriterTest()
    {
        ensureCoreApplication("unit_phonebook");
        contacts = std::make_unique<Contacts>();
        contacts->setContactFile(path);
        contacts->setSaveOffThread(true);
        contacts->setSaveFailed([this](const QString& failedPath) {
            failures.append(failedPath);
            failedOnAppThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        });
    }

    void add(const QString& number)
    {
        Contact c;
        c.number = number;
        contacts->AddToList(c, false);
    }
    // Until the writer has nothing running or waiting (or a failure was told).
    bool settled()
    {
        return QTest::qWaitFor([this] { return !contacts->saving() || !failures.isEmpty(); }, 10000);
    }

    QTemporaryDir dir;
    QString path = dir.filePath("Contacts.xml");
    std::unique_ptr<Contacts> contacts;
    QStringList failures;
    bool failedOnAppThread = false;
};

TEST_F(ContactFileWriterTest, ASaveReturnsAtOnceAndReachesTheFile)
{
    add("100");
    ASSERT_TRUE(contacts->SaveXml());
    // The write is the worker's; its end comes back through the event loop.
    EXPECT_TRUE(contacts->saving());
    ASSERT_TRUE(settled());
    EXPECT_FALSE(contacts->saving());
    EXPECT_EQ(numbersIn(path), QStringList{"100"});
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ContactFileWriterTest, SavesWhileOneRunsEndWithTheNewestList)
{
    add("100");
    contacts->SaveXml();
    add("200");
    contacts->SaveXml(); // waits behind the first
    add("300");
    contacts->SaveXml(); // replaces the waiting one
    ASSERT_TRUE(settled());
    EXPECT_EQ(numbersIn(path), (QStringList{"100", "200", "300"}));
    EXPECT_TRUE(failures.isEmpty());
}

TEST_F(ContactFileWriterTest, TheEndOfTheRunFinishesARunningAndAWaitingSave)
{
    add("100");
    contacts->SaveXml();
    add("200");
    contacts->SaveXml();
    // No event loop turns: the run ends with one write on the worker and one waiting.
    EXPECT_TRUE(contacts->finishSaving());
    EXPECT_FALSE(contacts->saving());
    EXPECT_EQ(numbersIn(path), (QStringList{"100", "200"}));
    // The running write's late answer changes nothing.
    QCoreApplication::processEvents();
    EXPECT_FALSE(contacts->saving());
    EXPECT_EQ(numbersIn(path), (QStringList{"100", "200"}));
}

TEST_F(ContactFileWriterTest, DestroyingTheAddressBookWritesWhatIsWaiting)
{
    add("100");
    contacts->SaveXml();
    add("200");
    contacts->SaveXml();
    contacts.reset();
    EXPECT_EQ(numbersIn(path), (QStringList{"100", "200"}));
}

TEST_F(ContactFileWriterTest, AFailedWriteIsToldOnTheWindowThreadAndKeptForTheEnd)
{
    const QString folder = dir.filePath("later");
    const QString inFolder = folder + "/Contacts.xml";
    contacts->setContactFile(inFolder);
    add("100");
    ASSERT_TRUE(contacts->SaveXml());
    ASSERT_TRUE(QTest::qWaitFor([this] { return !failures.isEmpty(); }, 10000));
    EXPECT_EQ(failures, QStringList{inFolder});
    EXPECT_TRUE(failedOnAppThread);
    // Unsaved, not forgotten: the end of the run tries the list again.
    EXPECT_TRUE(contacts->saving());
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(contacts->finishSaving());
    EXPECT_EQ(numbersIn(inFolder), QStringList{"100"});
}

TEST_F(ContactFileWriterTest, AWriteThatFailsAtTheEndIsReported)
{
    contacts->setContactFile(dir.filePath("missing/Contacts.xml"));
    add("100");
    contacts->SaveXml();
    EXPECT_FALSE(contacts->finishSaving());
}

TEST_F(ContactFileWriterTest, ADamagedFileIsStillKeptAsideBeforeTheFirstWrite)
{
    {
        QFile damaged(path);
        ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
        damaged.write("<contacts><contact number=");
    }
    contacts->LoadContacts();
    add("100");
    contacts->SaveXml();
    add("200");
    contacts->SaveXml();
    ASSERT_TRUE(settled());
    const QStringList kept = QDir(dir.path()).entryList({"Contacts-backup-*.xml"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_EQ(readAll(dir.filePath(kept.first())), "<contacts><contact number=");
    EXPECT_EQ(numbersIn(path), (QStringList{"100", "200"}));
}

} // namespace
