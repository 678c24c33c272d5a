#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

// What every error type of the program derives from: each carries a German text meant for the
// user, so turning any failure into what the status line shows is one catch (errorText) that a
// new error type cannot slip past.
class QuorvaneError : public std::exception {
public:
    virtual QString description() const = 0;
    // The description in UTF-8, for test output; types with a log form of their own override it.
    const char *what() const noexcept override;

private:
    mutable QByteArray m_what;
};
