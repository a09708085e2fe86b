#pragma once

#include <QString>
#include <functional>

// Message boxes asked for by code that has no windows of its own. The window layer installs the
// handler that shows them; without one the box is only logged and its safe answer taken (OK, or
// No for a question).
namespace UserMessage {

enum class Icon
{
    None,
    Information,
    Warning,
    Error,
    Question,
};

enum class Buttons
{
    Ok,
    YesNo,
};

enum class Answer
{
    Ok,
    Yes,
    No,
};

struct Box
{
    QString text;
    QString caption; // empty: the product name
    Icon icon = Icon::None;
    Buttons buttons = Buttons::Ok;
    bool defaultNo = false; // the second button is the default
    bool systemModal = false;
};

using Handler = std::function<Answer(const Box&)>;

void setHandler(Handler handler);
Answer show(const Box& box);

} // namespace UserMessage
