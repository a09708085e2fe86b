#pragma once

#include <QList>

#include "foundation/UserMessage.h"

class QWidget;

// The one way the program shows a message box. Tests queue the answers, so that no box waits for
// a click; every box shown is logged with its text.
class MessageBox
{
public:
    using Answer = UserMessage::Answer;

    static Answer show(const UserMessage::Box& box, QWidget* parent = nullptr);
    // A warning with Retry and Cancel; true for Retry. A queued Yes or Ok counts as Retry, No as Cancel.
    static bool askRetry(const QString& text, QWidget* parent = nullptr);

    // The next boxes take these answers, in order, instead of waiting for the user.
    static void setNextAnswers(const QList<Answer>& answers);
    static void setNextAnswer(Answer answer);
    // Answers given as text ("yes", "no", "ok", and "retry" and "cancel" for yes and no, separated by
    // commas); false for an unknown word.
    static bool setNextAnswers(const QString& answers);

    // The last box shown, and how many were shown in this run (for tests).
    static UserMessage::Box lastBox();
    static int shownCount();

    // Makes this the handler of the foundation's message boxes.
    static void install();
};
