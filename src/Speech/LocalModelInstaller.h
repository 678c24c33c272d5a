#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <functional>

// Downloads and installs on-device speech models. Main thread only (the transfer runs in Qt's
// network thread).
namespace LocalModelInstaller {

// What a downloaded model file must be before it is installed: its SHA-1, as the engine's model
// list publishes it, and its exact size where that is known (0: not known, the digest decides).
struct ExpectedFile {
    qint64 size = 0;
    QByteArray sha1Hex;
};

// The model hub's folder of whisper.cpp's ggml files.
inline const QString defaultBaseURL = QStringLiteral("https://huggingface.co/ggerganov/whisper.cpp/resolve/main");

// How long a download may receive nothing before it is given up. A slow or briefly interrupted
// connection keeps going; a dead one would otherwise hold the one install that may run until
// the program ends.
inline constexpr int transferStallTimeoutMs = 30'000;

// <base>/<ggml file of the model id>
QUrl downloadURL(const QString &baseURL, const QString &modelName);

// Removes everything in the downloads folder but the staging folders of installs running now:
// what an install cut off by a kill or a crash left there. Runs at start and before each download.
void emptyDownloadsFolder();

// Installs the model `modelName` from `url`. When its folder is already usable, reports 1.0 once
// and returns it. Otherwise the downloads folder is emptied, the file goes into a fresh staging
// folder there, is checked against `expected` and only then replaces the model folder; the staging
// folder is gone afterwards, whatever the outcome. `progress` gets the fraction received, ending with
// 1.0. Returns the model folder. Throws LocalTranscriptionError, or HttpTransportError when the
// server gave no answer or the transfer received nothing for `stallTimeoutMs`.
QCoro::Task<QString> downloadAndInstall(QString modelName, QUrl url, ExpectedFile expected,
                                        std::function<void(double)> progress,
                                        int stallTimeoutMs = transferStallTimeoutMs);

} // namespace LocalModelInstaller
