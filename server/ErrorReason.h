#pragma once

#include <QString>

#include <exception>

namespace desk {

// Why a step failed, in the words a desk worker reads in a box or a prompt: the server cannot be
// reached, did not answer in time, answered with an error (with its HTTP status), or answered
// something that cannot be read; the local data file cannot be used; anything else is unexpected.
// The error's own text (libcurl's reason, the URL) is for the log only: see shownReason.
QString plainReason(const std::exception &error);

// plainReason, after writing `context` and the error's own text to standard error, where the
// details of every failure a worker is shown are kept.
QString shownReason(const char *context, const std::exception &error);

} // namespace desk
