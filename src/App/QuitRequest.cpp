/*
 * Holds the replaceable question and ending of the run; without them the answer is yes and the
 * application quits.
 */
#include "App/QuitRequest.h"

#include <QCoreApplication>

namespace QuitRequest {

namespace {

Way g_way;

} // namespace

void setWay(Way way)
{
    g_way = std::move(way);
}

bool mayEnd()
{
    return !g_way.mayEnd || g_way.mayEnd();
}

void end()
{
    if (g_way.end)
        g_way.end();
    else
        QCoreApplication::quit();
}

} // namespace QuitRequest
