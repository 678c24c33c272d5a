#pragma once

#include <QString>

// A byte count as a German file manager writes it: decimal units (1 kB is 1,000 bytes) with a
// decimal comma, "999 Byte" below a kilobyte, whole kilobytes below a megabyte, one decimal above.
QString fileSizeText(qint64 bytes);
