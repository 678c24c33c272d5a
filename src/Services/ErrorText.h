#pragma once

#include <QString>

#include <exception>

// The German text of a failure for the status line, whichever layer threw it: the error types'
// own descriptions, a standard exception's message, or "Unbekannter Fehler.".
QString errorText(const std::exception_ptr &error);
