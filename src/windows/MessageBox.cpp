/*
 * Shows modal message boxes and turns the clicked button into an answer, or takes the answer from
 * a queue without opening a dialog. The queue, the last box and the count are function-local
 * statics, so they belong to the whole process and outlive any one box. install() routes the
 * foundation's messages into show(), and the setNextAnswers overloads fill the queue that both
 * show() and askRetry() use up from the front.
 */
#include "windows/MessageBox.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPushButton>

namespace {
Q_LOGGING_CATEGORY(lcMessageBox, "velmarodin.messagebox")
} // namespace

namespace {

QList<MessageBox::Answer>& queued()
{
    static QList<MessageBox::Answer> answers;
    return answers;
}

UserMessage::Box& last()
{
    static UserMessage::Box box;
    return box;
}

int& shown()
{
    static int count = 0;
    return count;
}

QMessageBox::Icon iconOf(UserMessage::Icon icon)
{
    switch (icon) {
    case UserMessage::Icon::Information:
        return QMessageBox::Information;
    case UserMessage::Icon::Warning:
        return QMessageBox::Warning;
    case UserMessage::Icon::Error:
        return QMessageBox::Critical;
    case UserMessage::Icon::Question:
        return QMessageBox::Question;
    case UserMessage::Icon::None:
        break;
    }
    return QMessageBox::NoIcon;
}

} // namespace

MessageBox::Answer MessageBox::show(const UserMessage::Box& box, QWidget* parent)
{
    qCInfo(lcMessageBox).noquote() << "message box:" << box.text;
    // Recorded before the queue is looked at, so a box answered from the queue counts as shown
    // too.
    last() = box;
    ++shown();
    if (!queued().isEmpty()) {
        // One queued answer serves one box and is returned as it is, without a check against the
        // box's buttons: a queued Yes is returned even for a box that has only Ok.
        const Answer answer = queued().takeFirst();
        qCInfo(lcMessageBox) << "answered" << (answer == Answer::Yes ? "yes" : answer == Answer::No ? "no" : "ok");
        return answer;
    }
    QMessageBox dialog(iconOf(box.icon),
                       box.caption.isEmpty() ? QStringLiteral("Velmarodin") : box.caption,
                       box.text,
                       QMessageBox::NoButton,
                       parent);
    // Texts may carry what a server or a peer sent: never read as markup.
    dialog.setTextFormat(Qt::PlainText);
    if (box.systemModal) {
        dialog.setWindowModality(Qt::ApplicationModal);
    }
    if (box.buttons == UserMessage::Buttons::YesNo) {
        QPushButton* yes = dialog.addButton(QMessageBox::Yes);
        QPushButton* no = dialog.addButton(QMessageBox::No);
        dialog.setDefaultButton(box.defaultNo ? no : yes);
        // Esc and the close box then count as a click on No. The default button only decides what
        // Enter does, so defaultNo leaves this unchanged.
        dialog.setEscapeButton(no);
        dialog.exec();
        return dialog.clickedButton() == yes ? Answer::Yes : Answer::No;
    }
    dialog.addButton(QMessageBox::Ok);
    dialog.exec();
    return Answer::Ok;
}

bool MessageBox::askRetry(const QString& text, QWidget* parent)
{
    qCInfo(lcMessageBox).noquote() << "message box:" << text;
    if (!queued().isEmpty()) {
        const bool retry = queued().takeFirst() != Answer::No;
        qCInfo(lcMessageBox) << "answered" << (retry ? "retry" : "cancel");
        return retry;
    }
    QMessageBox dialog(QMessageBox::Warning, QStringLiteral("Velmarodin"), text, QMessageBox::NoButton, parent);
    QPushButton* retry = dialog.addButton(QMessageBox::Retry);
    QPushButton* cancel = dialog.addButton(QMessageBox::Cancel);
    dialog.setDefaultButton(retry);
    dialog.setEscapeButton(cancel);
    dialog.exec();
    return dialog.clickedButton() == retry;
}

void MessageBox::setNextAnswers(const QList<Answer>& answers)
{
    // Replaces the queue: answers left over from before are dropped, and an empty list makes the
    // next box wait for the user again.
    queued() = answers;
}

void MessageBox::setNextAnswer(Answer answer)
{
    queued() = {answer};
}

bool MessageBox::setNextAnswers(const QString& answers)
{
    // Built aside, so an unknown word leaves the old queue as it was: "yes,maybe" changes nothing,
    // while " Yes,,no" queues Yes and No. Text without any word empties the queue and returns
    // true.
    QList<Answer> list;
    for (const QString& word : answers.split(u',', Qt::SkipEmptyParts)) {
        const QString w = word.trimmed().toLower();
        if (w == u"yes" || w == u"retry") {
            list.append(Answer::Yes);
        } else if (w == u"no" || w == u"cancel") {
            list.append(Answer::No);
        } else if (w == u"ok") {
            list.append(Answer::Ok);
        } else {
            return false;
        }
    }
    queued() = list;
    return true;
}

UserMessage::Box MessageBox::lastBox()
{
    return last();
}

int MessageBox::shownCount()
{
    return shown();
}

void MessageBox::install()
{
    // The handler is given only the box, so these dialogs have no parent window.
    UserMessage::setHandler([](const UserMessage::Box& box) { return MessageBox::show(box, nullptr); });
}
