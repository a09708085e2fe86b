#include "foundation/StackState.h"

std::atomic<bool> sipReady{false};
std::atomic<int> sipStackState{0};

namespace {
StackHooks& hooks()
{
    static StackHooks instance;
    return instance;
}
} // namespace

void setStackHooks(StackHooks h)
{
    hooks() = std::move(h);
}

const StackHooks& stackHooks()
{
    return hooks();
}
